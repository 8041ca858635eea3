// The Brenna batch: the object, the scan parameters and window made from the
// options, what the family gives the shared batch, the read side and cancel.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "brenna_jfif.h"
#include "brenna_scan_func.h"
#include "dravn_paths.h"
#include "image_libs.h"
#include "log.h"
#include "second_backend.h"
#include "usb_manager.h"

namespace {

void LogError(const char* function, const char* message) { WriteLog(LOG_LEVEL_ERROR, function, message); }

// Writes the low 16 bits of v big-endian, high byte first, and drops any higher bits. For example,
// 300 (0x012C) becomes 0x01 then 0x2C.
void SetBe16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
// Writes all 32 bits big-endian as two 16-bit halves, high half first.
void SetBe32(unsigned char* p, uint32_t v) {
  SetBe16(p, v >> 16);
  SetBe16(p + 2, v);
}

// PAPER_SIZE value for automatic size, used by ModeSelect, SetWindow, DoCheckPropList and Start.
// PageServed compares against the literal 12 instead.
constexpr int kAutomaticPaperSize = 12;
// Millimetres in the record's length unit.
constexpr double Mm(double mm) { return mm * 65536.0 / 1387.0; }

// Used only for the debug line in Start that logs the expected face size beside the held data
// size.
uint32_t FaceBytes(const KELO_IMAGEDATA_PARAMETERS& g) { return SheetPageBytes(g); }

// Truncates toward zero. With the "+15 & ~15" or "+7 & ~7" that follow it in the callers, a
// positive count is rounded up to a multiple of 16 or 8.
int Trunc(double v) { return static_cast<int>(v); }

}  // namespace

// --- the object ----------------------------------------------------------------

CBrennaScanFunc::CBrennaScanFunc() {
  // InitScanParameter runs before the tag is drawn and before InitScanParameterBrenna, so the
  // Brenna defaults land on the generic ones. Both switches read from fsip.conf fall back to their
  // defaults (0 and 1) when the file or key is missing.
  m_bFirstPage = 1;
  m_bPaperReleased = 1;
  InitScanParameter();
  m_wTag = static_cast<uint16_t>(rand());
  InitScanParameterBrenna();
  const char* conf = DRAVN_ETC_DIR "/fsip.conf";
  m_bSaveDevImg = DevimgGetPrivateProfileInt("SaveDevImg", 0, conf);
  m_bColorShiftCorrection = DevimgGetPrivateProfileInt("ColorShiftCorrection", 1, conf);
}

CBrennaScanFunc::~CBrennaScanFunc() {
  // No thread outlives the object, nor a page it held.
  m_bIsCancel = 1;
  m_Batch.Join();
  FreeImages();
  delete[] m_pbySimplex;
  delete[] m_pbyFront;
  delete[] m_pbyBack;
  delete[] m_pbyJPEGImage;
  ReleaseKeptBlocks();
}

// Reads whitespace-separated "key number" pairs and returns the number of the first key that
// matches case-insensitively. If the file cannot be opened or no key matches, it returns fallback;
// for example, a line "SaveDevImg 1" yields 1.
int CBrennaScanFunc::DevimgGetPrivateProfileInt(const char* key, int fallback, const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) return fallback;
  char token[256];
  int value = 0;
  int result = fallback;
  for (;;) {
    const int n = fscanf(file, "%255s%d\n", token, &value);
    if (n == EOF) break;
    if (n == 2 && strcasecmp(token, key) == 0) {
      result = value;
      break;
    }
    if (n != 2) {
      // Skip what is left of a line that is not a key and a number.
      int c;
      while ((c = fgetc(file)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
    }
  }
  fclose(file);
  return result;
}

SANE_Status CBrennaScanFunc::InitDevice() {
  const char* fn = "CBrennaScanFunc::InitDevice";
  CLogScope scope(fn);
  // An injected USB manager takes precedence over the process-wide one.
  KeloManagerUsb* usb = m_pUsb ? m_pUsb : kelo_usb_manager;
  if (usb) usb->SetUsbTimeOut(1000);
  unsigned char scratch[60];
  int rc = BRENNA_ERR_OTHER;
  // rc starts as an error so at least one Inquiry is sent. There are at most three tries, stopping
  // at the first that returns 0. The default timeout is restored before the result is checked, so
  // a failure also leaves it restored.
  for (int i = 0; i < 3 && rc != 0; ++i) rc = Inquiry(1, scratch, sizeof scratch);
  if (usb) usb->SetUsbTimeOut(KELO_USB_DEFAULT_TIMEOUT);
  if (rc != 0) {
    LogError(fn, "Inquiry failed");
    return ConvertToSaneErr(static_cast<uint32_t>(rc));
  }
  return SANE_STATUS_GOOD;
}

void CBrennaScanFunc::InitScanParameter() {
  // Zeroes the whole record, then sets the defaults: feeder on, 300 dpi both ways, 0x40000-byte
  // chunks. The window starts as a copy of the default window bytes.
  memset(&m_tScanParam, 0, sizeof m_tScanParam);
  m_tScanParam.byFeeder = 1;
  m_tScanParam.byJpegTable = 100;
  m_tScanParam.dwChunkSize = 0x40000;
  m_tScanParam.dwXRes = m_tScanParam.dwYRes = 300;
  m_tScanParam.dwWidth = 2550;
  m_tScanParam.dwLength = 4200;
  memcpy(m_byWindow, byDefSetWindowData, sizeof m_byWindow);
}

// --- scan parameters and window --------------------------------------------------

int CBrennaScanFunc::ModeSelect() {
  const KELO_PROP_INFO& p = Prop();
  // Multifeed detection is on only with DF_ACTION 1 and a nonzero MF_OVERLAPPING. Without AUTOFEED
  // the scan is one page. With AUTOFEED the count is 0, which UpdateScanParameter takes as leaving
  // the window's page-count bytes as they were.
  m_tScanParam.byAutoSize = p.PAPER_SIZE == kAutomaticPaperSize;
  m_tScanParam.byMultiFeed = p.DF_ACTION == 1 && p.MF_OVERLAPPING != 0;
  if (!p.AUTOFEED) {
    m_tScanParam.bySinglePage = 1;
    m_tScanParam.dwPageCount = 1;
  } else {
    m_tScanParam.bySinglePage = 0;
    m_tScanParam.dwPageCount = 0;
  }
  return 1;
}

int CBrennaScanFunc::SetWindow() {
  KELO_PROP_INFO& p = Prop();
  AVS_SCAN_PARAMETER& s = m_tScanParam;
  // SCAN_FACE 0 turns the feeder off, 1 is feeder front, 2 is feeder back only and 3 is duplex.
  // Other values leave the flags as they were; DoCheckPropList rejects them before Start gets
  // here.
  switch (p.SCAN_FACE) {
    case 0:
      s.byBackOnly = s.byFeeder = s.byDuplex = 0;
      break;
    case 1:
      s.byFeeder = 1, s.byBackOnly = s.byDuplex = 0;
      break;
    case 2:
      s.byBackOnly = s.byFeeder = 1, s.byDuplex = 0;
      break;
    case 3:
      s.byFeeder = s.byDuplex = 1, s.byBackOnly = 0;
      break;
    default:
      break;
  }
  // The device resolution snaps to 300 or 600, with 300 covering every value up to 300. For
  // example, 200 dpi scans at 300 and 400 dpi at 600.
  const int xres = p.SCAN_RES_X < 301 ? 300 : 600;
  const int yres = p.SCAN_RES_Y > 300 ? 600 : 300;
  s.dwXRes = static_cast<uint32_t>(xres);
  s.dwYRes = static_cast<uint32_t>(yres);
  s.byJpegTable = 5;

  double left, top, areaWidth, areaHeight;
  // With automatic size and the feeder, the scan area becomes the custom page, and the
  // bottom-right corner is written back into the property record. Without the feeder, the existing
  // bottom-right is measured from the origin.
  if (p.PAPER_SIZE == kAutomaticPaperSize) {
    p.TOP_LEFT_X = p.TOP_LEFT_Y = 0;
    if (s.byFeeder) {
      p.BOTTOM_RIGHT_X = p.CUST_PAGE_WIDTH;
      p.BOTTOM_RIGHT_Y = p.CUST_PAGE_LENGTH;
      areaWidth = p.CUST_PAGE_WIDTH, areaHeight = p.CUST_PAGE_LENGTH;
    } else {
      areaWidth = p.BOTTOM_RIGHT_X, areaHeight = p.BOTTOM_RIGHT_Y;
    }
    left = top = 0;
  } else {
    left = p.TOP_LEFT_X, top = p.TOP_LEFT_Y;
    areaWidth = p.BOTTOM_RIGHT_X - p.TOP_LEFT_X;
    areaHeight = p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y;
  }
  // Lengths are scaled by res/1200 into pixels, widths rounded up to 16 and lengths to 8. For
  // example, a custom width of 10200 at 300 dpi gives 2550+15 = 2565, which rounds to 2560. A
  // length of 16800 gives 4200+7 = 4207, which rounds to 4200.
  int pageWidth = Trunc(Trunc(p.CUST_PAGE_WIDTH) * static_cast<double>(xres) / 1200 + 15) & ~15;
  int pageLength = Trunc(yres * static_cast<double>(Trunc(p.CUST_PAGE_LENGTH)) / 1200 + 7) & ~7;
  int width = Trunc(Trunc(areaWidth) * static_cast<double>(xres) / 1200 + 15) & ~15;
  int length = Trunc(yres * static_cast<double>(Trunc(areaHeight)) / 1200 + 7) & ~7;
  // Automatic feeding adds a margin of 0.14·xres pixels and 0.4·yres lines, rounds again and caps
  // the result. At 300 dpi the cap is 2592 by 37624, so a width of 2560 becomes 2560+42+15 = 2617,
  // rounds to 2608 and is capped to 2592.
  if (s.byAutoSize && s.byFeeder) {
    const double marginX = 0.14 * xres, marginY = 0.4 * yres;
    const int maxWidth = Trunc(xres * 10369.0 / 1200 + 15) & ~15;
    const int maxLength = Trunc(yres * 150499.0 / 1200 + 7) & ~7;
    width = std::min(maxWidth, Trunc(width + Trunc(marginX) + 15) & ~15);
    length = std::min(maxLength, Trunc(length + Trunc(marginY) + 7) & ~7);
    pageWidth = std::min(maxWidth, Trunc(pageWidth + Trunc(marginX) + 15) & ~15);
    pageLength = std::min(maxLength, Trunc(pageLength + Trunc(marginY) + 7) & ~7);
  }
  // A negative result, such as a bottom-right left of the top-left, clamps to 0.
  s.dwPageWidth = static_cast<uint32_t>(std::max(0, pageWidth));
  s.dwPageLength = static_cast<uint32_t>(std::max(0, pageLength));
  s.dwWidth = static_cast<uint32_t>(std::max(0, width));
  s.dwLength = static_cast<uint32_t>(std::max(0, length));
  // dwLeft is set only when the page fits the scan width (2560 at 300 dpi, 5104 at 600); otherwise
  // it keeps its earlier value. With the feeder, the page is centred: a 1280-pixel page at 300 dpi
  // gets 1280−640 = 640 added to the left offset.
  const int maxScanWidth = xres == 300 ? 2560 : 5104;
  if (pageWidth <= maxScanWidth) {
    const int centring = s.byFeeder ? Trunc(0.5 * maxScanWidth - (pageWidth >> 1)) : 0;
    s.dwLeft = static_cast<uint32_t>(std::max(0, Trunc(xres * left / 1200 + centring)));
  }
  s.dwTop = static_cast<uint32_t>(std::max(0, Trunc(yres * top / 1200)));
  return 1;
}

void CBrennaScanFunc::UpdateScanParameter() {
  const AVS_SCAN_PARAMETER& s = m_tScanParam;
  // Copies the parameters into the window at fixed big-endian offsets. The x resolution goes
  // twice, width and length go twice, and the line size assumes 3 bytes per pixel.
  unsigned char* w = m_byWindow;
  SetBe16(w + 5, s.dwXRes);
  SetBe32(w + 7, s.dwLeft);
  SetBe32(w + 11, s.dwTop);
  SetBe32(w + 15, s.dwWidth);
  SetBe32(w + 19, s.dwLength);
  SetBe16(w + 23, s.dwXRes);
  SetBe16(w + 25, s.dwYRes);
  SetBe32(w + 27, s.dwWidth);
  SetBe32(w + 31, s.dwLength);
  SetBe32(w + 35, s.dwWidth * 3);
  // Source code in the window: 0 without the feeder, 4 for duplex, 5 for back only, 1 for feeder
  // front.
  w[44] = !s.byFeeder ? 0 : s.byDuplex ? 4 : s.byBackOnly ? 5 : 1;
  if (s.dwPageCount != 0) {
    uint64_t count = s.dwPageCount;
    // Duplex counts two faces per sheet. The 16-bit field is capped at 0xFFFE.
    if (s.byDuplex) count *= 2;
    SetBe16(w + 57, count > 0xFFFF ? 0xFFFE : static_cast<uint32_t>(count));
  }
  if (s.byMultiFeed) w[62] = 0x18;
  // The length limit is 4320 lines at 300 dpi (7+4320.5, truncated, rounded down to 8) and 8648 at
  // 600. A feeder page longer than this sets mode bit 0x10. A single-page scan then clears bit
  // 0x01, leaving 0x10 or 0x00.
  const int limit = static_cast<int>(7 + s.dwXRes * 17282.0 / 1200) & ~7;
  unsigned char mode = (w[44] != 0 && static_cast<int64_t>(limit) < s.dwPageLength) ? 0x11 : 0x01;
  if (s.bySinglePage) mode &= static_cast<unsigned char>(~0x01);
  w[63] = mode;
}

// --- geometry ------------------------------------------------------------------------

int CBrennaScanFunc::GetSrcImageInfo(KELO_IMAGEDATA_PARAMETERS* info) {
  if (!info) {
    LogError("CBrennaScanFunc::GetSrcImageInfo", "pstSrcImageInfo == NULL");
    return 0;
  }
  const KELO_PROP_INFO& p = Prop();
  // This is the geometry of the data as the device sends it. It uses the same 300/600 snapping and
  // 16/8 rounding as SetWindow, 3 bytes per pixel whatever the mode, and the same values for both
  // faces.
  const int dx = p.SCAN_RES_X <= 300 ? 300 : 600, dy = p.SCAN_RES_Y <= 300 ? 300 : 600;
  KELO_IMAGEDATA_PARAMETERS face;
  face.iPixelsPerLine = Trunc(Trunc(p.BOTTOM_RIGHT_X - p.TOP_LEFT_X) * static_cast<double>(dx) / 1200 + 15) & ~15;
  face.iLines = Trunc(Trunc(p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y) * static_cast<double>(dy) / 1200 + 7) & ~7;
  face.iBytesPerLine = 3 * face.iPixelsPerLine;
  face.iFormat = p.SCAN_MODE == 2 ? 1 : 0;
  face.iDepth = p.SCAN_MODE == 0 ? 1 : 8;
  face.iLastFrame = 1;
  info[0] = info[1] = face;
  return 1;
}

int CBrennaScanFunc::GetDstImageInfo(KELO_IMAGEDATA_PARAMETERS* info) {
  if (!info) {
    LogError("CBrennaScanFunc::GetDstImageInfo", "pstDstImageInfo == NULL");
    return 0;
  }
  const KELO_PROP_INFO& p = Prop();
  KELO_IMAGEDATA_PARAMETERS face;
  // This is the geometry at the requested resolution, truncated and not rounded. For example, a
  // width of 10200 at 200 dpi gives 1700 pixels, where the source gives 2560.
  face.iPixelsPerLine = Trunc(Trunc(p.BOTTOM_RIGHT_X - p.TOP_LEFT_X) * static_cast<double>(p.SCAN_RES_X) / 1200);
  face.iLines = Trunc(Trunc(p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y) * static_cast<double>(p.SCAN_RES_Y) / 1200);
  face.iBytesPerLine = 3 * face.iPixelsPerLine;
  face.iFormat = p.SCAN_MODE == 2 ? 1 : 0;
  face.iDepth = p.SCAN_MODE == 0 ? 1 : 8;
  face.iLastFrame = 1;
  info[0] = info[1] = face;
  return 1;
}

int CBrennaScanFunc::DoCheckPropList() {
  const char* fn = "CBrennaScanFunc::DoCheckPropList";
  const KELO_PROP_INFO& p = Prop();
  // Each check logs its text and returns 0. The first failing check ends the run.
  auto fail = [&](const char* text) {
    LogError(fn, text);
    return 0;
  };
  const bool automatic = p.PAPER_SIZE == kAutomaticPaperSize;
  if (p.SCAN_FACE > 3) return fail("invalid scan face");
  if (p.SCAN_MODE > 2) return fail("invalid scan mode");
  if (p.SCAN_RES_X < 50 || p.SCAN_RES_X > 600) return fail("invalid resolution(x)");
  if (p.SCAN_RES_Y < 50 || p.SCAN_RES_Y > 600) return fail("invalid resolution(y)");
  // The size checks apply only without automatic size. Mm(26) is about 1228.5 units, the least
  // width and height of the area.
  if (!automatic && NoPaperGeometry()) return fail("invalid paper size");
  if (!automatic && (p.BOTTOM_RIGHT_X - p.TOP_LEFT_X < Mm(26) || p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y < Mm(26)))
    return fail("Scan min length < 26mm and scan min height < 26mm");
  // Scans that use the feeder need a custom page of at least 114 by 140 mm.
  if (!automatic && p.SCAN_FACE != 0 && (p.CUST_PAGE_WIDTH < Mm(114) || p.CUST_PAGE_LENGTH < Mm(140)))
    return fail("Scan paper length < 114mm or paper length < 140mm");
  // For PAPER_SIZE 0 the width is capped at 216 mm. The length limit depends on the x resolution:
  // 3175 mm up to 200 dpi and 863.6 mm above.
  if (p.PAPER_SIZE == 0 && p.CUST_PAGE_WIDTH > Mm(216)) return fail("invalid paper width");
  if (p.PAPER_SIZE == 0 && p.SCAN_RES_X <= 200 && p.CUST_PAGE_LENGTH > Mm(3175))
    return fail("invalid paper length(50-200dpi)");
  if (p.PAPER_SIZE == 0 && p.SCAN_RES_X > 200 && p.CUST_PAGE_LENGTH > Mm(863.6))
    return fail("invalid paper length(>200dpi)");
  // Automatic size with the feeder off needs bit 0x02 of VPD byte 104.
  if (automatic && p.SCAN_FACE == 0 && !(g_InquiryVPD[104] & 0x02))
    return fail("invalid cropping value (white background flatbed model)");
  if (p.BRIGHTNESS < -127 || p.BRIGHTNESS > 127) return fail("invalid brightness");
  if (p.CONTRAST < -127 || p.CONTRAST > 127) return fail("invalid contrast");
  if (p.BW_MODE == 0 || p.BW_MODE > 3) return fail("invalid binarization method");
  if (p.EDGE_FILLER_TOP < 0 || p.EDGE_FILLER_BOTTOM < 0 || p.EDGE_FILLER_LEFT < 0 || p.EDGE_FILLER_RIGHT < 0)
    return fail("invalid edge filler");
  if (p.DF_ACTION > 1) return fail("invalid df-action");
  if (p.BLANK_PAGE_SKIP_SENSITIVITY < -2 || p.BLANK_PAGE_SKIP_SENSITIVITY > 2)
    return fail("invalid blank page skip sensitivity");
  return 1;
}

int CBrennaScanFunc::DoSendLUTTable() {
  // Fills both tables with the identity mapping, where entry i is i.
  for (int i = 0; i < 256; ++i) m_byLUT[0][i] = m_byLUT[1][i] = static_cast<unsigned char>(i);
  return 1;
}

int CBrennaScanFunc::SendLUTTableUnlessReady() {
  std::lock_guard<std::mutex> tone(m_toneLock);
  // The short-circuit skips the reset once the tone table is ready, and the lock keeps the test
  // and the reset together.
  return m_bToneReady || DoSendLUTTable();
}

// --- the scan thread -------------------------------------------------------------

bool CBrennaScanFunc::ScanSheet() {
  // The sheet counts as scanned only if ScanPapers leaves no last error. Its returned status is
  // not used.
  ScanPapers();
  if (m_dwLastErr == 0) return true;
  LogError("CBrennaScanFunc::DoScanThreadFunc", "Device Error");
  return false;
}

bool CBrennaScanFunc::SheetInfo(KELO_IMAGEDATA_PARAMETERS* src, KELO_IMAGEDATA_PARAMETERS* dst) {
  return GetSrcImageInfo(src) && GetDstImageInfo(dst);
}

// The held faces are copied into the node: they were made with new[].
bool CBrennaScanFunc::MoveSheet(IMAGEDATA_NODE* node, const KELO_IMAGEDATA_PARAMETERS* src,
                                const KELO_IMAGEDATA_PARAMETERS* dst) {
  const int source = Prop().SCAN_FACE;
  struct Move {
    unsigned char** held;
    uint32_t* size;
    uint16_t* dims;
    int side;
  };
  Move moves[2];
  int count = 0;
  // Duplex moves the front and back held buffers. Otherwise the single held buffer goes to side 1
  // for back-only scans and side 0 for the rest. A face with nothing held leaves the node's slot
  // as it was.
  if (source == 3) {
    moves[count++] = {&m_pbyFront, &m_dwFrontSize, m_wFrontDims, 0};
    moves[count++] = {&m_pbyBack, &m_dwBackSize, m_wBackDims, 1};
  } else {
    moves[count++] = {&m_pbySimplex, &m_dwSimplexSize, m_wSimplexDims, source == 2 ? 1 : 0};
  }
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const Move& m = moves[i];
    if (!*m.held) continue;
    auto* copy = static_cast<unsigned char*>(malloc(*m.size));
    // On a failed malloc the held buffer stays owned here, and a face moved earlier stays in the
    // node.
    if (!copy) {
      ok = false;
      break;
    }
    memcpy(copy, *m.held, *m.size);
    (m.side == 0 ? node->pFrontData : node->pBackData) = copy;
    node->tSrcInfo[m.side] = src[m.side];
    node->tDstInfo[m.side] = dst[m.side];
    node->tJpegInfo[m.side] = {*m.size, m.dims[0], m.dims[1]};
    delete[] * m.held;
    *m.held = nullptr;
    *m.size = 0;
  }
  return ok;
}

void CBrennaScanFunc::SetFault(Fault fault) {
  // Any fault other than Parameter is recorded as lack of memory.
  m_dwLastErr = fault == Fault::Parameter ? BRENNA_ERR_PARAM : BRENNA_ERR_NO_MEMORY;
}

// A cancel ends the batch after its sheet; the scanner is told at Cancel.
bool CBrennaScanFunc::AfterSheet() {
  // Returning false stops the batch after this sheet.
  if (!m_bIsCancel) return true;
  LogError("CBrennaScanFunc::DoScanThreadFunc", "cancel operation");
  return false;
}

// The short-circuit means ObjectPosition is not asked after an error.
bool CBrennaScanFunc::MoreSheets() { return m_dwLastErr == 0 && ObjectPosition(); }

// A stop the scanner asked for ends the batch cancelled; a batch that ran
// out of paper ends with no documents.
SANE_Status CBrennaScanFunc::EndOfBatch() {
  // Priority: a scanner stop, then the last error, then out of paper when neither is set. Scanning
  // is cleared on every path.
  uint32_t code = m_bStopped ? BRENNA_ERR_CANCELLED : static_cast<uint32_t>(m_dwLastErr);
  if (code == 0) code = BRENNA_ERR_NO_PAPER;
  m_bScanning = 0;
  LogError("CBrennaScanFunc::Start", "pthread_kill(m_phandle, 0) == ESRCH");
  return ConvertToSaneErr(code);
}

unsigned char* CBrennaScanFunc::PageFor(const unsigned char* data, const KELO_IMAGEDATA_PARAMETERS& src,
                                        const JPEGINFO& jpeg) {
  return CopyIntoPage(data, jpeg.uiDataSize, src);
}

// With automatic size the face's next crop cuts into the served page's
// block; the larger block of a face stays.
void CBrennaScanFunc::PageServed(int face, unsigned char* page, size_t bytes) {
  // Ownership of the page passes here. It is kept only for face 0 or 1, automatic size with
  // g_FSIPCTLFucntion set, and a size that fits in INT32_MAX; otherwise it is freed at once.
  const bool crops = Prop().PAPER_SIZE == 12 && g_FSIPCTLFucntion;
  if ((face != 0 && face != 1) || !crops || bytes > INT32_MAX) {
    free(page);
    return;
  }
  m_CropBlock[face].Keep(page, bytes);
}

void CBrennaScanFunc::HandDecodeBuffersOn(unsigned char* const* slots) {
  for (int face = 0; face < 2; ++face)
    if (m_Decoded[face].data && slots[face] == m_Decoded[face].data) m_Decoded[face].HandOn();
}

void CBrennaScanFunc::ReleaseKeptBlocks() {
  // Releases both kept blocks of both faces, decode buffers and crop blocks alike.
  for (KeptBlock* kept : {m_Decoded, m_CropBlock})
    for (int face = 0; face < 2; ++face) kept[face].Release();
}

SANE_Status CBrennaScanFunc::HandOver(unsigned char* pages[2], KELO_IMAGEDATA_PARAMETERS* src,
                                      KELO_IMAGEDATA_PARAMETERS* dst, const JPEGINFO* jpeg) {
  // On success the processed pages stay in the two page members for the read side. On failure both
  // are freed and the pipeline's code is converted.
  m_pImageFront = pages[0];
  m_pImageBack = pages[1];
  const int rc = DoImageProcess(&m_pImageFront, &m_pImageBack, src, dst, jpeg);
  if (rc != 0) {
    FreeImages();
    LogError("CBrennaScanFunc::Start", "failed to scan papers");
    return ConvertToSaneErr(static_cast<uint32_t>(rc));
  }
  return SANE_STATUS_GOOD;
}

// --- Start ---------------------------------------------------------------------

SANE_Status CBrennaScanFunc::Start() {
  const char* fn = "CBrennaScanFunc::Start";
  CLogScope scope(fn);
  // Begin can refuse a call, for instance while a page is still being served. A failed property
  // check records a parameter error before the batch refuses.
  SANE_Status status = m_Batch.Begin(m_bScanning);
  if (status != SANE_STATUS_GOOD) return status;
  if (!DoCheckPropList()) {
    m_dwLastErr = BRENNA_ERR_PARAM;
    return m_Batch.RefuseProps(m_bScanning);
  }
  const int source = Prop().SCAN_FACE;
  auto served = [&]() { return m_Batch.FaceReady(m_pImageFront, m_pImageBack, source == 3); };

  // A batch whose thread was started goes on from it whatever the options
  // say now.
  if (g_PropInfo.AUTOFEED || m_Batch.Started()) {
    // m_bStopped is cleared only when a new thread is wanted. The loop then takes sheets from the
    // thread until a face is ready or a status is not good.
    if (m_Batch.WantsThread(m_bFirstPage != 0)) m_bStopped = 0;
    status = m_Batch.StartThread(m_bFirstPage != 0);
    while (status == SANE_STATUS_GOOD && !served()) status = m_Batch.TakeNextSheet();
    return status;
  }

  // Without automatic feeding each pass scans one sheet synchronously. A failure with no recorded
  // error is reported as I/O.
  while (!served()) {
    if (!ScanSync() || m_dwLastErr != 0) {
      m_bScanning = 0;
      LogError(fn, "failed to ScanSync");
      return ConvertToSaneErr(m_dwLastErr ? static_cast<uint32_t>(m_dwLastErr) : BRENNA_ERR_IO);
    }
    KELO_IMAGEDATA_PARAMETERS src[2] = {}, dst[2] = {};
    if (!GetSrcImageInfo(src) || !GetDstImageInfo(dst)) {
      m_dwLastErr = BRENNA_ERR_PARAM;
      LogError(fn, "failed to get image info");
      return SANE_STATUS_INVAL;
    }
    JPEGINFO jpeg[2] = {};
    if (source == 3) {
      jpeg[0] = {m_dwFrontSize, m_wFrontDims[0], m_wFrontDims[1]};
      jpeg[1] = {m_dwBackSize, m_wBackDims[0], m_wBackDims[1]};
      // The front copy fails before the back is tried. A failed back copy frees the front already
      // made.
      if (m_pbyFront && !(m_pImageFront = CopyHeld(m_pbyFront, m_dwFrontSize, src[0]))) {
        m_dwLastErr = BRENNA_ERR_NO_MEMORY;
        LogError(fn, "m_pImageFront == NULL");
        return SANE_STATUS_NO_MEM;
      }
      if (m_pbyBack && !(m_pImageBack = CopyHeld(m_pbyBack, m_dwBackSize, src[1]))) {
        FreeImages();
        m_dwLastErr = BRENNA_ERR_NO_MEMORY;
        LogError(fn, "m_pImageBack == NULL");
        return SANE_STATUS_NO_MEM;
      }
    } else if (m_pbySimplex) {
      // A simplex scan puts its page on side 1 for back only and side 0 otherwise.
      const int side = source == 2 ? 1 : 0;
      jpeg[side] = {m_dwSimplexSize, m_wSimplexDims[0], m_wSimplexDims[1]};
      char text[64];
      snprintf(text, sizeof text, "uiFrontImageSize=%u, dwJpegSize=%u", FaceBytes(src[side]), m_dwSimplexSize);
      WriteLog(LOG_LEVEL_DEBUG, fn, text);
      unsigned char* copy = CopyHeld(m_pbySimplex, m_dwSimplexSize, src[side]);
      if (!copy) {
        m_dwLastErr = BRENNA_ERR_NO_MEMORY;
        LogError(fn, side == 0 ? "m_pImageFront == NULL" : "m_pImageBack == NULL");
        return SANE_STATUS_NO_MEM;
      }
      (side == 0 ? m_pImageFront : m_pImageBack) = copy;
    }
    // A pipeline failure ends scanning and frees both pages. Otherwise the loop repeats until the
    // batch reports a face ready.
    const int rc = DoImageProcess(&m_pImageFront, &m_pImageBack, src, dst, jpeg);
    if (rc != 0) {
      m_bScanning = 0;
      FreeImages();
      LogError(fn, "failed to DoImageProcess");
      return ConvertToSaneErr(static_cast<uint32_t>(rc));
    }
  }
  return SANE_STATUS_GOOD;
}

// --- the read side ------------------------------------------------------------------

void CBrennaScanFunc::SetReadImgBufSize() { m_Batch.ServeFaces(m_pImageFront, m_pImageBack, m_dwLeft); }

SANE_Status CBrennaScanFunc::ReadImgBuf(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  const char* fn = "CBrennaScanFunc::ReadImgBuf";
  // A null buffer or length pointer returns before *length is touched. Every later path starts
  // with *length at 0.
  if (!data || !length) {
    LogError(fn, "SANE_STATUS_INVAL");
    return SANE_STATUS_INVAL;
  }
  *length = 0;
  // After a cancel, the pages being served are freed and no more bytes are returned.
  if (m_bIsCancel) {
    FreeImages();
    LogError(fn, "m_bIsCancel == true");
    return SANE_STATUS_CANCELLED;
  }
  // ReadFace reads the served pages through the page pointers and the per-face offsets.
  return m_Batch.ReadFace(Prop().SCAN_FACE, &m_pImageFront, &m_pImageBack, m_dwLeft, data, maxLength, length);
}

// --- Cancel -------------------------------------------------------------------------

void CBrennaScanFunc::FreeImages() {
  // free accepts null, so this is fine when no page is held. The per-face offsets return to 0 and
  // the batch is told the page ended.
  free(m_pImageFront);
  free(m_pImageBack);
  m_pImageFront = m_pImageBack = nullptr;
  m_dwLeft[0] = m_dwLeft[1] = 0;
  m_Batch.EndPage();
}

void CBrennaScanFunc::Cancel() {
  const char* fn = "CBrennaScanFunc::Cancel";
  CLogScope scope(fn);
  {
    // Cleared under the lock, so the next batch resets the tone tables and builds them again.
    std::lock_guard<std::mutex> tone(m_toneLock);
    m_bToneReady = 0;
  }
  g_bIsReadDoubleBack = 0;
  m_bIsCancel = 1;
  // The thread sees the flag before its next chunk; it is ended and joined
  // before anything it uses is freed, and before the device is told.
  m_Batch.Join();
  // The device is told of the cancel only after the thread has been joined.
  CancelRead();
  FreeImages();
  m_dwLastErr = 0;
  m_bPaperReleased = 1;
  m_bFirstPage = 1;
  // Both forms of held pages go, whatever the last scan was.
  m_tScanParam.byDuplex = 1;
  ReleaseImageData();
  m_tScanParam.byDuplex = 0;
  ReleaseImageData();
  InitScanParameter();
  InitScanParameterBrenna();
  m_bScanning = 0;
  m_bStopped = 0;
  ReleaseKeptBlocks();  // the batch is over: no sheet reuses them
  m_Batch.Stop();
}
