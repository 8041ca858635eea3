// How the Selko class obtains one page: the check of the device at open and
// of the scan properties at start, the scan-parameter record, and the
// command sequence that reads a page's compressed faces piece by piece.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "option_table.h"
#include "selko_scan_func.h"

namespace {

// Paper-size code that means the device sizes the page itself: ModeSelect flags it in byte 4,
// SetWindow then takes the window from the custom page size, and DoCheckPropList skips the
// geometry checks for it.
constexpr int kAutomaticPaperSize = 12;
// Word written at offset 12 of the record by both InitScanParameter and SetWindow, so every window
// sent carries it.
constexpr uint32_t kFixedWord = 0x00040000;
constexpr useconds_t kNameRetryPause = 500 * 1000;
constexpr useconds_t kStatusPause = 100 * 1000;
// Total status queries ScanScanner makes before the start: the first plus up to nine more, each
// 100 ms after the last, while the device state stays nonzero.
constexpr int kStatusAsks = 10;
// Where the compressed page carries its frame size (big-endian height, then
// width), by the record's colour code.
constexpr uint32_t kFrameSizeAt = 230, kFrameSizeAtCode1 = 100;
// A face may bring this many times its raw size before it counts as no page
// the window can give.
constexpr uint64_t kFaceLimitFactor = 4;

// Every error line from this file goes through here at LOG_LEVEL_ERROR, tagged with the calling
// method's name.
void LogError(const char* function, const char* message) { WriteLog(LOG_LEVEL_ERROR, function, message); }

// Little-endian read of a record or status word. p[3] is widened before the shift so that bit 31
// is never shifted through a signed int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Stores v little-endian at byte offset at. Le32 reads it back, e.g. Put32(r, 20, 300) then
// Le32(r.bytes + 20) gives 300.
void Put32(FIT_SCAN_PARAMETER& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r.bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The device scans only at 300 or 600 dpi: 200 gives 300, 301 or 400 gives 600. Windows, buffers
// and the source image record all use this value.
int ScanResolution(int requested) { return requested <= 300 ? 300 : 600; }

// 26 mm and the custom-size limits in 1/1200 inch.
constexpr double kMinLength = 1228.5039653929343;
constexpr double kMaxCustomWidth = 10206.03893294881;
// Longest custom page for requests of 300 dpi or less; kMaxLength600 applies above 300 dpi.
constexpr double kMaxLength300 = 40805.255948089405;
constexpr double kMaxLength600 = 16802.164383561645;

}  // namespace

// --- open ------------------------------------------------------------------------

SANE_Status CSelkoScanFunc::InitDevice() {
  // Checks the device once at open and turns a failure into a SANE status through
  // ConvertToSaneErr, using the code the failed step left.
  const char* fn = "CSelkoScanFunc::InitDevice";
  CLogScope scope(fn);
  if (DoCheckDeviceCondition()) return SANE_STATUS_GOOD;
  LogError(fn, "DoCheckDeviceCondition failed");
  return ConvertToSaneErr(m_dwLastErr);
}

// Opens a connection, asks up to three times for the 16-byte model name with 500 ms between tries,
// and ends the connection on every path. An unknown name and an unanswered query set different
// error codes.
bool CSelkoScanFunc::DoCheckDeviceCondition() {
  const char* fn = "CSelkoScanFunc::DoCheckDeviceCondition";
  CLogScope scope(fn);
  if (!ConnectScanner()) {
    TerminateScanner();
    LogError(fn, "failed to handshaking start(1st)");
    return false;
  }
  unsigned char name[16];
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) usleep(kNameRetryPause);
    // A failed query keeps the connection open for the next try; it is ended only after the third
    // failure.
    if (GetScannerName(name) != 0) continue;
    TerminateScanner();
    if (selko::IsSupportedName(name)) {
      WriteLog(LOG_LEVEL_DEBUG, fn, "support");
      return true;
    }
    m_dwLastErr = SELKO_ERR_UNSUPPORTED;
    LogError(fn, "unsupported scanner");
    return false;
  }
  TerminateScanner();
  m_dwLastErr = SELKO_ERR_NO_NAME;
  LogError(fn, "failed to get scanner's name");
  return false;
}

// --- the scan-parameter record -----------------------------------------------

void CSelkoScanFunc::InitScanParameter() {
  // Sets the record's defaults: 300 dpi on both axes and a 2550 by 4200 pixel window, the full
  // width SetWindow uses at 300 dpi. SetWindow and ModeSelect overwrite most of these fields
  // before each scan.
  memset(&m_tScanParameter, 0, sizeof m_tScanParameter);
  m_tScanParameter.bytes[7] = 100;
  m_tScanParameter.bytes[8] = 127;
  Put32(m_tScanParameter, 12, kFixedWord);
  Put32(m_tScanParameter, 20, 300);
  Put32(m_tScanParameter, 24, 300);
  Put32(m_tScanParameter, 36, 2550);
  Put32(m_tScanParameter, 40, 4200);
}

// Writes the feeding fields of the record. Byte 4 flags automatic paper size. Byte 3 is set only
// when DF_ACTION is 1 and MF_OVERLAPPING is on. Without autofeed, byte 2 and the count at offset
// 16 are set to 1.
bool CSelkoScanFunc::ModeSelect() {
  CLogScope scope("CSelkoScanFunc::ModeSelect");
  const KELO_PROP_INFO& p = Prop();
  FIT_SCAN_PARAMETER& r = m_tScanParameter;
  r.bytes[4] = p.PAPER_SIZE == kAutomaticPaperSize ? 1 : 0;
  r.bytes[3] = p.DF_ACTION == 1 && p.MF_OVERLAPPING ? 1 : 0;
  r.bytes[2] = p.AUTOFEED ? 0 : 1;
  Put32(r, 16, p.AUTOFEED ? 0 : 1);
  return true;
}

// Converts the property rectangle, given in 1/1200 inch, to pixels at the scan resolution. With
// automatic size the rectangle is the custom page from the origin. Resolutions go to offsets 20
// and 24, and x, y, width and height go to 28 to 40.
bool CSelkoScanFunc::SetWindow() {
  const char* fn = "CSelkoScanFunc::SetWindow";
  CLogScope scope(fn);
  const KELO_PROP_INFO& p = Prop();
  FIT_SCAN_PARAMETER& r = m_tScanParameter;
  const int64_t R = ScanResolution(p.SCAN_RES_X), Y = ScanResolution(p.SCAN_RES_Y);
  const int64_t W = R == 300 ? 2550 : 5100;
  const bool automatic = p.PAPER_SIZE == kAutomaticPaperSize;
  double left = p.TOP_LEFT_X, top = p.TOP_LEFT_Y, right = p.BOTTOM_RIGHT_X, bottom = p.BOTTOM_RIGHT_Y;
  if (automatic) left = 0, top = 0, right = p.CUST_PAGE_WIDTH, bottom = p.CUST_PAGE_LENGTH;
  Put32(r, 20, static_cast<uint32_t>(R));
  Put32(r, 24, static_cast<uint32_t>(Y));
  r.bytes[5] = 0;
  Put32(r, 12, kFixedWord);
  // Example at 300 dpi: left 1200 gives x = 1200 * 300 / 1200 = 300 pixels. The difference is cast
  // before scaling, so width and height drop any fraction of a 1/1200 unit.
  int64_t x = static_cast<int64_t>(left * R / 1200);
  const int64_t y = static_cast<int64_t>(top * R / 1200);
  int64_t width = static_cast<int64_t>(right - left) * R / 1200;
  int64_t height = static_cast<int64_t>(bottom - top) * R / 1200;
  r.bytes[8] = p.THRESHOLD;
  r.bytes[6] = 0;
  r.bytes[7] = 70;
  // Faces 2 and 3 select both sides, face 1 selects one side, and any other value keeps byte 1
  // from the last window.
  r.bytes[1] = p.SCAN_FACE == 2 || p.SCAN_FACE == 3 ? 1 : p.SCAN_FACE == 1 ? 0 : r.bytes[1];
  int64_t pageWidth;
  if (automatic) {
    // At 300 dpi width grows by 190 pixels and is capped at 2592. Height is held so that height
    // plus 234 does not pass 37504, which caps it at 37270.
    width = std::min(width + R * 762 / 1200, R * 10369 / 1200);
    const int64_t margin = Y * 936 / 1200, limit = Y * 150019 / 1200;
    if (height + margin > limit) height = limit - margin;
    pageWidth = width;
  } else {
    pageWidth = static_cast<int64_t>(p.CUST_PAGE_WIDTH) * R / 1200;
  }
  // Narrow pages are centred in the full width W. Example at 300 dpi: pageWidth 2000 moves x by
  // 1275 - 1000 = 275 pixels.
  if (pageWidth < W) x += static_cast<int64_t>(0.5 * W - static_cast<double>(pageWidth / 2));
  Put32(r, 28, static_cast<uint32_t>(x));
  Put32(r, 32, static_cast<uint32_t>(y));
  Put32(r, 36, static_cast<uint32_t>(width));
  Put32(r, 40, static_cast<uint32_t>(height));
  return true;
}

// Runs just before the record is sent. With autofeed the count and byte 2 are cleared. Otherwise
// byte 2 records whether a count is set, and for two faces the count is doubled, so 1 becomes 2.
void CSelkoScanFunc::UpdateScanParameter() {
  const KELO_PROP_INFO& p = Prop();
  FIT_SCAN_PARAMETER& r = m_tScanParameter;
  if (p.AUTOFEED) {
    r.bytes[2] = 0;
    Put32(r, 16, 0);
    return;
  }
  const uint32_t count = Le32(r.bytes + 16);
  r.bytes[2] = count != 0 ? 1 : 0;
  if (r.bytes[1]) Put32(r, 16, count * 2);
}

// Builds the identity tone table (entry i holds i) and resets the step tone tables. Nothing here
// talks to the device.
bool CSelkoScanFunc::DoSendLUTTable() {
  CLogScope scope("CSelkoScanFunc::DoSendLUTTable");
  for (int i = 0; i < 256; ++i) m_byToneLUT[i] = static_cast<unsigned char>(i);
  m_Steps.ResetToneTables();
  return true;
}

bool CSelkoScanFunc::SendLUTTableUnlessBuilt() {
  // m_toneLock serialises the build, and an already built table skips it. This method does not set
  // m_bLUTBuilt itself.
  std::lock_guard<std::mutex> tone(m_toneLock);
  return m_bLUTBuilt || DoSendLUTTable();
}

// --- the scan properties ---------------------------------------------------------

bool CSelkoScanFunc::DoCheckPropList() {
  const char* fn = "CSelkoScanFunc::DoCheckPropList";
  CLogScope scope(fn);
  // Reads g_PropInfo directly rather than through Prop(). Every refusal goes through RefuseProp
  // and stops at the first fault found.
  const KELO_PROP_INFO& p = g_PropInfo;
  if (const char* fault = FeederPropFault(p)) return RefuseProp(fn, fault);
  // Geometry is checked only for fixed sizes. Both sides of the rectangle must be at least 26 mm,
  // and custom size 0 is also held to the width and to a length limit that depends on the
  // resolution.
  if (p.PAPER_SIZE != kAutomaticPaperSize) {
    if (NoPaperGeometry()) return RefuseProp(fn, "invalid paper size");
    if (p.BOTTOM_RIGHT_X - p.TOP_LEFT_X < kMinLength || p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y < kMinLength)
      return RefuseProp(fn, "Scan min length < 26mm and scan min height < 26mm");
    if (p.PAPER_SIZE == 0) {
      if (p.CUST_PAGE_WIDTH > kMaxCustomWidth) return RefuseProp(fn, "invalid paper width");
      if (p.SCAN_RES_X <= 300 && p.CUST_PAGE_LENGTH > kMaxLength300)
        return RefuseProp(fn, "invalid paper length(50-300dpi)");
      if (p.SCAN_RES_X > 300 && p.CUST_PAGE_LENGTH > kMaxLength600)
        return RefuseProp(fn, "invalid paper length(>300dpi)");
    }
  }
  // Brightness and contrast take -127..127, binarization 1..3, edge fillers any value of 0 or
  // more, df-action at most 1, and blank-page sensitivity -2..2.
  if (p.BRIGHTNESS < -127 || p.BRIGHTNESS > 127) return RefuseProp(fn, "invalid brightness");
  if (p.CONTRAST < -127 || p.CONTRAST > 127) return RefuseProp(fn, "invalid contrast");
  if (p.BW_MODE < 1 || p.BW_MODE > 3) return RefuseProp(fn, "invalid binarization method");
  if (p.EDGE_FILLER_TOP < 0 || p.EDGE_FILLER_BOTTOM < 0 || p.EDGE_FILLER_LEFT < 0 || p.EDGE_FILLER_RIGHT < 0)
    return RefuseProp(fn, "invalid edge filler");
  if (p.DF_ACTION > 1) return RefuseProp(fn, "invalid df-action");
  if (p.BLANK_PAGE_SKIP_SENSITIVITY < -2 || p.BLANK_PAGE_SKIP_SENSITIVITY > 2)
    return RefuseProp(fn, "invalid blank page skip sensitivity");
  return true;
}

// The order matters: ModeSelect and SetWindow fill the record that ScanScanner sends.
// ObjectPosition opens and closes its own connection for the first page only. The final
// ConnectScanner leaves the scanner connected, which ScanScanner requires.
bool CSelkoScanFunc::ScanPrepare() {
  const char* fn = "CSelkoScanFunc::ScanPrepare";
  CLogScope scope(fn);
  if (!ModeSelect()) return LogError(fn, "ModeSelect error"), false;
  if (!SetWindow()) return LogError(fn, "SetWindow error"), false;
  if (!SendLUTTableUnlessBuilt()) return LogError(fn, "DoSendLUTTable error"), false;
  if (m_bFirstPage && !ObjectPosition()) return LogError(fn, "ObjectPosition error"), false;
  if (!ConnectScanner()) {
    TerminateScanner();
    LogError(fn, "failed to handshaking start");
    return false;
  }
  return true;
}

// --- one page -------------------------------------------------------------------

bool CSelkoScanFunc::AllocateBuffers() {
  // Logs under ScanScanner's name because it runs only from there.
  const char* fn = "CSelkoScanFunc::ScanScanner";
  const FIT_SCAN_PARAMETER& r = m_tScanParameter;
  const uint64_t width = Le32(r.bytes + 36), height = Le32(r.bytes + 40);
  const unsigned code = r.bytes[5];
  // Colour codes 5 to 8 pack one bit per pixel, so 2550 x 4200 gives 319 x 4200 = 1,339,800 bytes.
  // Other codes take three bytes per pixel: 32,130,000 bytes.
  uint64_t size = code >= 5 && code <= 8 ? (width + 7) / 8 * height : width * height * 3;
  const uint32_t xr = Le32(r.bytes + 20), yr = Le32(r.bytes + 24);
  // Small pages at 300x300 or 600x600 get three times their raw size. The result is clamped to
  // between 1 and UINT32_MAX / 4 so that it fits dwCapacity.
  if ((xr == 300 && yr == 300 && size < 0x280000) || (xr == 600 && yr == 600 && size < 0xA00000)) size *= 3;
  size = std::max<uint64_t>(std::min<uint64_t>(size, UINT32_MAX / kFaceLimitFactor), 1);
  auto allocate = [&](SelkoFaceBuffer& b, const char* failure) {
    // A buffer that is already large enough is reused and only its fill is reset; its last reply
    // status stays.
    if (b.pbyImage && b.dwCapacity >= size) {
      b.dwFill = 0;
      return true;
    }
    free(b.pbyImage);
    // Resetting after free clears capacity, fill and reply, so a failed malloc leaves no dangling
    // pointer behind.
    b = SelkoFaceBuffer{};
    b.pbyImage = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!b.pbyImage) {
      m_dwLastErr = SELKO_ERR_MEMORY;
      LogError(fn, failure);
      return false;
    }
    b.dwCapacity = static_cast<uint32_t>(size);
    return true;
  };
  // Two faces need both buffers; if the front fails, the back is not tried.
  if (r.bytes[1])
    return allocate(m_stImageDataDuplex[0], "m_stImageDataDuplex.pbyImageFront == NULL") &&
           allocate(m_stImageDataDuplex[1], "m_stImageDataDuplex.pbyImageBack == NULL");
  return allocate(m_stImageDataSimplex, "m_stImageDataSimplex.pbyImageFront == NULL");
}

// Appends one piece to its face's buffer, which grows up to a bound set by
// the window: what lies beyond is no page the window can give.
bool CSelkoScanFunc::StoreReply(const FIT_COMMAND_STATUS& status, const unsigned char* data, uint32_t length) {
  const char* fn = "CSelkoScanFunc::ScanScanner";
  const bool both = m_tScanParameter.bytes[1] != 0;
  // With two faces, the back-face flag picks buffer 1 and anything else picks buffer 0. With one
  // face the flag is ignored.
  SelkoFaceBuffer& b = (status.bytes[1] & selko::kBackFace) && both ? m_stImageDataDuplex[1]
                       : both                                       ? m_stImageDataDuplex[0]
                                                                    : m_stImageDataSimplex;
  if (length) {
    const FIT_SCAN_PARAMETER& r = m_tScanParameter;
    // Limit is 12 times the window pixels plus 1 MiB, at most UINT32_MAX. Example: 2550 x 4200
    // gives 128,520,000 + 1,048,576 = 129,568,576 bytes.
    const uint64_t limit = std::min<uint64_t>(
        kFaceLimitFactor * 3 * std::max<uint64_t>(Le32(r.bytes + 36), 1) * std::max<uint64_t>(Le32(r.bytes + 40), 1) +
            (1u << 20),
        UINT32_MAX);
    const uint64_t need = uint64_t{b.dwFill} + length;
    if (need > limit) {
      m_dwLastErr = SELKO_ERR_IO;
      LogError(fn, "image data exceeds the window");
      return false;
    }
    if (need > b.dwCapacity) {
      // Grows to at least double the capacity, so repeated small pieces cost few reallocations,
      // but never past the limit.
      const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(need, 2 * uint64_t{b.dwCapacity}), limit);
      auto* bigger = static_cast<unsigned char*>(realloc(b.pbyImage, static_cast<size_t>(grown)));
      if (!bigger) {
        m_dwLastErr = SELKO_ERR_MEMORY;
        LogError(fn, "realloc() == NULL");
        return false;
      }
      b.pbyImage = bigger;
      b.dwCapacity = static_cast<uint32_t>(grown);
    }
    memcpy(b.pbyImage + b.dwFill, data, length);
    b.dwFill += length;
  }
  // The face's last status is kept even for a piece with no data. ScanScanner's duplex check reads
  // its page-end flag.
  b.tReply = status;
  if (status.bytes[1] & selko::kPageEnd) {
    // The stream was written before the page's size was known.
    const uint32_t at = m_tScanParameter.bytes[5] == 1 ? kFrameSizeAtCode1 : kFrameSizeAt;
    // Status bytes 8 and 12 hold little-endian width and height. They are written big-endian into
    // the stream, and only when the stream already reaches past the frame field.
    const uint16_t height = Le16(status.bytes + 12), width = Le16(status.bytes + 8);
    if (b.pbyImage && b.dwFill >= at + 4) {
      b.pbyImage[at] = static_cast<unsigned char>(height >> 8);
      b.pbyImage[at + 1] = static_cast<unsigned char>(height);
      b.pbyImage[at + 2] = static_cast<unsigned char>(width >> 8);
      b.pbyImage[at + 3] = static_cast<unsigned char>(width);
    }
  }
  return true;
}

// first is true for the first page of a batch. It checks the device, sends the record and starts
// the scan. Every call then reads pieces until a page ends on every face in use, or an error, a
// cancel, a stop or an empty hopper ends the batch.
bool CSelkoScanFunc::ScanScanner(bool first) {
  const char* fn = "CSelkoScanFunc::ScanScanner";
  CLogScope scope(fn);
  FIT_COMMAND_STATUS status{};
  if (first) {
    m_bTransferEnd = 0;
    m_dwLastErr = SELKO_ERR_NONE;
    if (!m_bConnected) {
      m_dwLastErr = SELKO_ERR_USB;
      LogError(fn, "not connected");
      return false;
    }
    unsigned char state = 0;
    int asks = 0;
    // CheckScannerStatus also leaves the device's condition code in m_dwLastErr. A state that
    // stays nonzero after the last ask does not fail by itself.
    int rc = CheckScannerStatus(&state);
    while (rc == 0 && state != 0 && ++asks < kStatusAsks) {
      usleep(kStatusPause);
      rc = CheckScannerStatus(&state);
    }
    if (rc != 0) {
      m_dwLastErr = SELKO_ERR_IO;
      LogError(fn, "failed to check scanner status");
      return false;
    }
    if (m_dwLastErr != SELKO_ERR_NONE) {
      // The device state: cover open, paper empty, or a device code.
      LogError(fn, m_dwLastErr == SELKO_ERR_PAPER_EMPTY ? "Paper Empty" : "device state error");
      return false;
    }
    UpdateScanParameter();
    if (!CommandRetry(selko::kSet, selko::kScanParameter, m_tScanParameter.bytes, sizeof m_tScanParameter.bytes,
                      &status, nullptr, nullptr)) {
      // A not-ready code from the retries is kept so that callers can tell it from a refused
      // record.
      if (m_dwLastErr != SELKO_ERR_NOT_READY) m_dwLastErr = SELKO_ERR_PARAMETER;
      LogError(fn, "failed to set scan parameter");
      return false;
    }
    if (!CommandRetry(selko::kControl, selko::kStartScan, nullptr, 0, &status, nullptr, nullptr)) {
      if (m_dwLastErr != SELKO_ERR_NOT_READY) m_dwLastErr = SELKO_ERR_IO;
      LogError(fn, "failed to start scan");
      return false;
    }
  }
  // Buffers are sized from the window just sent. Later pages reuse them or regrow them.
  if (!AllocateBuffers()) return false;

  const bool both = m_tScanParameter.bytes[1] != 0;
  // A nonzero count at offset 16 marks single-page mode, in which an incomplete page end means the
  // hopper ran out.
  const bool singlePage = Le32(m_tScanParameter.bytes + 16) != 0;
  _FIT_CMD_HEADER_ read;
  // One read-image header serves every piece of the page.
  SendCmd(selko::kQuery, selko::kReadImage, 0, &read);
  for (;;) {
    if (m_bIsCancel) {
      m_dwLastErr = SELKO_ERR_CANCELLED;
      break;
    }
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (!USBRW(read, nullptr, &status, &data, &length)) {
      if (m_dwLastErr != SELKO_ERR_MEMORY) m_dwLastErr = SELKO_ERR_IO;
      LogError(fn, "failed to read image");
      break;
    }
    const unsigned char flags = status.bytes[1], code = status.bytes[2];
    bool successful = true;
    // Paper-empty in the piece's status still stores the piece and lets page-end handling run,
    // then stops the loop. Any other nonzero code drops the piece and stops at once.
    if (code == SELKO_ERR_PAPER_EMPTY) {
      m_dwLastErr = SELKO_ERR_PAPER_EMPTY;
      LogError(fn, "Paper Empty");
      successful = false;
    } else if (code != 0) {
      free(data);
      m_dwLastErr = code;
      LogError(fn, "other error code");
      break;
    }
    const bool stored = StoreReply(status, data, length);
    free(data);
    if (!stored) break;
    if (flags & selko::kPageEnd) {
      // Status bytes 14 and 15 zero at page end mean no whole page came.
      const bool complete = Le16(status.bytes + 14) != 0;
      if (!complete && singlePage) {
        m_bTransferEnd = 1;
        WriteLog(LOG_LEVEL_DEBUG, fn, "paper empty(when single page mode)");
        successful = false;
      } else {
        // Pages are counted per face. With two faces the method returns only after both buffers
        // have seen page end, so a front page end alone keeps reading.
        const int face = both && (flags & selko::kBackFace) ? 1 : 0;
        ++m_wPageCount[face];
        if (!both || ((m_stImageDataDuplex[0].tReply.bytes[1] & selko::kPageEnd) &&
                      (m_stImageDataDuplex[1].tReply.bytes[1] & selko::kPageEnd))) {
          WriteLog(LOG_LEVEL_DEBUG, fn,
                   both ? "One or more paper is in a hopper or not(duplex)"
                        : "One or more paper is in a hopper or not(simplex)");
          if (flags & selko::kNoFurtherPage) m_bTransferEnd = 1;
          // A stop asked on the page's last piece still ends the batch: the
          // page is whole and goes on, the stop is sent now and reported
          // after it.
          if (flags & selko::kStopRequested) {
            FIT_COMMAND_STATUS stop{};
            if (CommandRetry(selko::kControl, selko::kStopScan, nullptr, 0, &stop, nullptr, nullptr)) {
              m_bTransferEnd = 1;
              m_bDeviceStop = 1;
              LogError(fn, "stop scan");
            } else {
              LogError(fn, "failed to stop scan");
            }
          }
          // A whole page clears any paper-empty code left from earlier in the loop, so the page is
          // reported as good.
          m_dwLastErr = SELKO_ERR_NONE;
          return true;
        }
      }
    }
    // Only the low four bits of the code are compared here, so this also catches codes whose high
    // bits are set.
    if ((code & 0x0F) == SELKO_ERR_PAPER_EMPTY) {
      m_bTransferEnd = 1;
      WriteLog(LOG_LEVEL_DEBUG, fn, "paper empty");
      if (!(flags & selko::kStopRequested)) break;
    }
    // A stop asked mid-page ends the batch as cancelled once the stop command succeeds. If the
    // command fails, the loop still ends.
    if (flags & selko::kStopRequested) {
      FIT_COMMAND_STATUS stop{};
      if (CommandRetry(selko::kControl, selko::kStopScan, nullptr, 0, &stop, nullptr, nullptr)) {
        m_bTransferEnd = 1;
        m_dwLastErr = SELKO_ERR_CANCELLED;
        LogError(fn, "stop scan");
      } else {
        LogError(fn, "failed to stop scan");
      }
      break;
    }
    if (!successful) break;
  }
  // Every exit from the loop, including cancel and an incomplete single page, counts as failure
  // unless m_dwLastErr is still none.
  if (m_dwLastErr != SELKO_ERR_NONE) {
    LogError(fn, "m_dwLastErr != ERR_NONE");
    return false;
  }
  return true;
}

// --- geometry of a page ---------------------------------------------------------

namespace {

// Pixel counts come from the property rectangle in 1/1200 inch. Example: 10200 wide at 300 dpi
// gives 2550 pixels. Bytes per line is always three times pixels, whatever the depth: mode 0 is 1
// bit, the others 8, and mode 2 sets format 1.
KELO_IMAGEDATA_PARAMETERS FaceRecord(const KELO_PROP_INFO& p, int resX, int resY) {
  KELO_IMAGEDATA_PARAMETERS face;
  face.iFormat = p.SCAN_MODE == 2 ? 1 : 0;
  face.iLastFrame = 1;
  face.iPixelsPerLine = static_cast<int>(static_cast<int64_t>(p.BOTTOM_RIGHT_X - p.TOP_LEFT_X) * resX / 1200);
  face.iLines = static_cast<int>(static_cast<int64_t>(p.BOTTOM_RIGHT_Y - p.TOP_LEFT_Y) * resY / 1200);
  face.iBytesPerLine = face.iPixelsPerLine * 3;
  face.iDepth = p.SCAN_MODE == 0 ? 1 : 8;
  return face;
}

}  // namespace

// The caller passes room for two records. Both faces get the same record at the resolution
// actually scanned, 300 or 600.
bool CSelkoScanFunc::GetSrcImageInfo(KELO_IMAGEDATA_PARAMETERS* pstSrcImageInfo) const {
  if (!pstSrcImageInfo) {
    LogError("CSelkoScanFunc::GetSrcImageInfo", "pstSrcImageInfo == NULL");
    return false;
  }
  const KELO_PROP_INFO& p = Prop();
  pstSrcImageInfo[0] = FaceRecord(p, ScanResolution(p.SCAN_RES_X), ScanResolution(p.SCAN_RES_Y));
  pstSrcImageInfo[1] = pstSrcImageInfo[0];
  return true;
}

// Same as GetSrcImageInfo but at the resolution requested, so the two differ whenever the request
// is neither 300 nor 600.
bool CSelkoScanFunc::GetDstImageInfo(KELO_IMAGEDATA_PARAMETERS* pstDstImageInfo) const {
  if (!pstDstImageInfo) {
    LogError("CSelkoScanFunc::GetDstImageInfo", "pstDstImageInfo == NULL");
    return false;
  }
  const KELO_PROP_INFO& p = Prop();
  pstDstImageInfo[0] = FaceRecord(p, p.SCAN_RES_X, p.SCAN_RES_Y);
  pstDstImageInfo[1] = pstDstImageInfo[0];
  return true;
}
