// The Brenna page pipeline: decoding of the wrapped faces, automatic crop,
// colour-fringe correction, blank-page removal, resolution, tone curve and
// the conversion to grey or line art.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "brenna_scan_func.h"
#include "byte_table.h"
#include "edge_filler.h"
#include "image_libs.h"
#include "image_rotate24.h"
#include "log.h"
#include "model_catalog.h"
#include "tone_curve_tenths.h"
#include "wb_crop_into.h"

namespace {

// Failures in this file are logged under this one function name, whichever step they come from.
constexpr char kFunction[] = "CBrennaScanFunc::DoImageProcess";
constexpr int kAutomaticPaperSize = 12;
// These are the codes DoImageProcess and ProcessFace return: parameter, memory, and any other
// failure.
constexpr int kErrParam = 6, kErrMemory = 7, kErrOther = 21;

int Fail(const char* text, int code) {
  WriteLog(LOG_LEVEL_ERROR, kFunction, text);
  return code;
}

// Wraps a 24-bit face for the image library. Resolutions snap to 300 at 300 dpi or below and to
// 600 above, so 400 becomes 600. Right and bottom are the last column and row, so 1000 pixels give
// 999.
_P2IIMG FaceRecord(unsigned char* pixels, const KELO_IMAGEDATA_PARAMETERS& g, const KELO_PROP_INFO& p) {
  _P2IIMG page{};
  page.pImageData = pixels;
  page.nBitsPerPixel = 24;
  page.nWidth = g.iPixelsPerLine;
  page.nHeight = g.iLines;
  page.nBytesPerLine = g.iBytesPerLine;
  page.nImageSize = g.iLines * g.iBytesPerLine;
  page.nXResolution = p.SCAN_RES_X < 301 ? 300 : 600;
  page.nYResolution = p.SCAN_RES_Y < 301 ? 300 : 600;
  page.nRight = g.iPixelsPerLine - 1;
  page.nBottom = g.iLines - 1;
  return page;
}

}  // namespace

// Runs one crop or blank-page step on slots[face] and updates geometry[face] to match the result.
// White-background crop (0x1000) goes through CutWhiteBackground; black crop (0x0001) and
// blank-page detection (0x0040) go through the control function. Returns 0 on success, and a
// detected blank page leaves the slot null.
int CBrennaScanFunc::DoSelectFunc(int function, unsigned char** slots, int face, KELO_IMAGEDATA_PARAMETERS* geometry) {
  const char* fn = "CBrennaScanFunc::DoSelectFunc";
  CLogScope scope(fn);
  // Rejects any bit outside the three functions. A mix such as 0x1001 passes this test but reaches
  // the unsupported branch below.
  if (function & ~(0x1000 | 0x0040 | 0x0001)) {
    WriteLog(LOG_LEVEL_ERROR, fn, "FSIP_C_ERR_PARAMETER1");
    return FSIP_C_ERR_PARAMETER;
  }
  if (!slots || face < 0 || face > 1 || !slots[face] || !geometry) {
    WriteLog(LOG_LEVEL_ERROR, fn, "FSIP_C_ERR_PARAMETER4");
    return FSIP_C_ERR_PARAMETER;
  }
  KELO_IMAGEDATA_PARAMETERS& g = geometry[face];
  // A face without pixels has no bits per pixel to speak of.
  if (g.iPixelsPerLine <= 0 || g.iLines <= 0) {
    WriteLog(LOG_LEVEL_ERROR, fn, "iPixelsPerLine <= 0");
    return FSIP_C_ERR_PARAMETER;
  }
  fsipctl_request request;
  memset(&request, 0, sizeof request);
  // The crop engines know the family by this short model text.
  memcpy(request.szScanner, "BrennaB", 7);
  if (function == 0x1000) {
    request.dwFlags = FSIPCTL_FUNC_WHITE_BG_CROP;
    // White crop names the side as 1 for the front and 2 for the back; black crop passes 0.
    request.nSide = face + 1;
  } else if (function == 0x0001) {
    request.dwFlags = 0x2000;
    request.nSide = 0;
  } else if (function == 0x0040) {
    request.dwFlags = FSIPCTL_FUNC_BLANK_PAGE;
    request.nDetectLevel = Prop().BLANK_PAGE_SKIP_SENSITIVITY;
  } else {
    WriteLog(LOG_LEVEL_ERROR, fn, "unsupported function");
    return FSIP_C_ERR_NOTSUPPORT;
  }
  if (!g_FSIPCTLFucntion) {
    WriteLog(LOG_LEVEL_ERROR, fn, "g_FSIPCTLFucntion == NULL");
    return 0;
  }
  fsipctl_image input[2] = {}, result[2] = {};
  input[0].pImageData = slots[face];
  // Depth in bits per pixel comes from the row length: 3000-byte rows for 1000 pixels give 24.
  input[0].nResolution = Prop().SCAN_RES_X <= 300 ? 300 : 600;
  input[0].nWidth = g.iPixelsPerLine;
  input[0].nHeight = g.iLines;
  input[0].nDepth = g.iBytesPerLine * 8 / g.iPixelsPerLine;
  input[0].nImageSize = g.iLines * g.iBytesPerLine;
  // The block of the face's last served page, for the white-background
  // cut: it stays ours unless the cut goes into it.
  const KeptBlock& offered = m_CropBlock[face];
  const int rc = function == 0x1000 ? CutWhiteBackground(request, input[0], offered, m_byLUT[1], &result[0])
                                    : g_FSIPCTLFucntion(&request, input, result, m_byLUT[1]);
  const bool crop = function != 0x0040;
  if (rc != 0) {
    WriteLog(LOG_LEVEL_ERROR, fn,
             function == 0x0001 ? "bgcolor black crop error"
             : crop             ? "bgcolor white crop error"
                                : "bpd error");
    return rc;
  }
  if (crop) {
    const fsipctl_image& out = result[0];
    // An empty or zero-sized result is freed, unless it lives in the kept block, which must
    // survive.
    if (!out.pImageData || out.nWidth <= 0 || out.nHeight <= 0 || out.nDepth <= 0) {
      if (out.pImageData != offered.data) free(out.pImageData);
      return FSIP_C_ERR_UNEXPECTED_ERROR;
    }
    if (out.pImageData == m_CropBlock[face].data) m_CropBlock[face].HandOn();
    g.iPixelsPerLine = out.nWidth;
    g.iLines = out.nHeight;
    // Rows are rounded up to whole bytes, so 1001 pixels at depth 1 give 126 bytes.
    g.iBytesPerLine = (out.nWidth * out.nDepth + 7) / 8;
    // A decoding buffer stays for the next sheet.
    if (slots[face] != m_Decoded[face].data) free(slots[face]);
    slots[face] = out.pImageData;
  } else if (result[0].nResult == 1) {
    free(slots[face]);
    slots[face] = nullptr;
  }
  return 0;
}

// Builds the main tone table from brightness and contrast only once. The lock and the ready flag
// make every later call return at once, from any thread.
void CBrennaScanFunc::BuildToneTable() {
  std::lock_guard<std::mutex> tone(m_toneLock);
  if (m_bToneReady) return;
  const KELO_PROP_INFO& p = Prop();
  kelo_steps::ApplyLutContrastBrightness(p.BRIGHTNESS, p.CONTRAST, 230, 10, 16, m_byLUT[0], "CBrennaScanFunc");
  m_bToneReady = 1;
}

// Decodes each present face and crops it when the paper size is automatic. It then runs
// ProcessFace on each face and publishes the output geometry in g_ImgDataInfo. Every exit goes
// through done, which calls HandDecodeBuffersOn and writes the slots back. The caller therefore
// always gets the current pointers, including null for a dropped face.
int CBrennaScanFunc::DoImageProcess(unsigned char** ppFront, unsigned char** ppBack, KELO_IMAGEDATA_PARAMETERS* src,
                                    KELO_IMAGEDATA_PARAMETERS* dst, const JPEGINFO* jpeg) {
  CLogScope scope(kFunction);
  const KELO_PROP_INFO& p = Prop();
  unsigned char* slots[2] = {*ppFront, *ppBack};
  auto done = [&](int code) {
    HandDecodeBuffersOn(slots);
    *ppFront = slots[0];
    *ppBack = slots[1];
    return code;
  };
  const bool automatic = p.PAPER_SIZE == kAutomaticPaperSize;
  // Before the crop hands the second table to the control layer: from
  // here on the scan thread leaves both tables alone.
  BuildToneTable();

  // Each face is decoded into the buffer kept for it from sheet to sheet;
  // with automatic size the crop cuts the page from it there.
  for (int face = 0; face < 2; ++face) {
    if (!slots[face]) continue;
    const int frameWidth = jpeg[face].usWidth, frameLines = jpeg[face].usHeight;
    // Three bytes per pixel for the decoded frame, with a minimum of one byte so an empty frame
    // still reserves something.
    const size_t need = std::max<size_t>(3 * static_cast<size_t>(frameWidth) * frameLines, 1);
    KeptBlock& kept = m_Decoded[face];
    if (!kept.Reserve(need)) return done(Fail("ucpOutImg == NULL", kErrMemory));
    unsigned char* decoded = ReadDataFromJpegInto(slots[face], jpeg[face], kept.data, kept.size);
    if (!decoded) return done(Fail("ReadDataFromJpeg() == NULL", kErrOther));
    // With automatic size, the compressed buffer is freed and the face continues in the decoded
    // buffer with the frame's own geometry.
    if (automatic) {
      free(slots[face]);
      slots[face] = decoded;
      src[face].iPixelsPerLine = frameWidth;
      src[face].iLines = frameLines;
      src[face].iBytesPerLine = 3 * frameWidth;
      continue;
    }
    // The buffer still holds the compressed stream at its start: what the
    // frame does not cover is white, not stream bytes.
    const size_t bpl = static_cast<size_t>(std::max(0, src[face].iBytesPerLine));
    const int lines = std::max(0, src[face].iLines);
    // For example, 1000 pixels in 3000-byte rows with a 980-pixel frame copy 2940 bytes per row
    // and whiten 60. A 1400-line page from a 1390-line frame leaves its last 10 rows white.
    const int rows = std::min(lines, frameLines);
    const size_t bytes =
        std::min(bpl, 3 * static_cast<size_t>(std::max(0, std::min(src[face].iPixelsPerLine, frameWidth))));
    for (int y = 0; y < rows; ++y) {
      unsigned char* row = slots[face] + static_cast<size_t>(y) * bpl;
      memcpy(row, decoded + static_cast<size_t>(y) * frameWidth * 3, bytes);
      memset(row + bytes, 0xFF, bpl - bytes);
    }
    memset(slots[face] + static_cast<size_t>(rows) * bpl, 0xFF, static_cast<size_t>(lines - rows) * bpl);
  }

  if (automatic) {
    int rc[2] = {0, 0};
    // The black crop runs, on the front only, when inquiry byte 104 has bit 0x02 and SCAN_FACE is
    // 0. Otherwise SCAN_FACE 3 crops both faces, 2 crops only the back, and any other value crops
    // the front.
    if ((g_InquiryVPD[104] & 0x02) && p.SCAN_FACE == 0) {
      if (slots[0]) rc[0] = DoSelectFunc(0x0001, slots, 0, src);
    } else if (p.SCAN_FACE == 3) {
      if (slots[0]) rc[0] = DoSelectFunc(0x1000, slots, 0, src);
      if (slots[1]) rc[1] = DoSelectFunc(0x1000, slots, 1, src);
    } else if (p.SCAN_FACE == 2) {
      if (slots[1]) rc[1] = DoSelectFunc(0x1000, slots, 1, src);
    } else if (slots[0]) {
      rc[0] = DoSelectFunc(0x1000, slots, 0, src);
    }
    HandDecodeBuffersOn(slots);
    // The front's error wins over the back's. Only parameter and memory errors stop the page; any
    // other code leaves that face uncropped and carries on.
    const int code = rc[0] != 0 ? rc[0] : rc[1];
    if (code == FSIP_C_ERR_PARAMETER) return done(Fail("DoSelectFunc Error(parameter error)", kErrParam));
    if (code == FSIP_C_ERR_OUTOFMEMORY) return done(Fail("DoSelectFunc Error(out of memory)", kErrMemory));
    // Cropping changed the source geometry, so the output geometry starts from it.
    dst[0] = src[0];
    dst[1] = src[1];
  }

  // A face that the crop or blank-page step left null is skipped.
  for (int face = 0; face < 2; ++face) {
    if (!slots[face]) continue;
    const int rc = ProcessFace(face, &slots[face], src, dst);
    if (rc != 0) return done(rc);
  }
  g_ImgDataInfo[0] = dst[0];
  g_ImgDataInfo[1] = dst[1];
  return done(0);
}

// Runs the per-face steps in order: colour-fringe correction, blank-page check, resolution
// conversion or copy into the output geometry, tone table, rotation, edge filling, the mode
// conversion, and inversion for SCAN_MODE 0. The buffer behind *slot is replaced at several steps,
// and d ends with the final geometry. Returns 0, including for a dropped blank page, or one of the
// three error codes.
int CBrennaScanFunc::ProcessFace(int face, unsigned char** slot, KELO_IMAGEDATA_PARAMETERS* src,
                                 KELO_IMAGEDATA_PARAMETERS* dst) {
  const KELO_PROP_INFO& p = Prop();
  KELO_IMAGEDATA_PARAMETERS& s = src[face];
  KELO_IMAGEDATA_PARAMETERS& d = dst[face];
  // A page whose rows already stand where the copy below would put them,
  // with nothing past them to make white, is its own copy.
  const bool sameRows = s.iPixelsPerLine == d.iPixelsPerLine && s.iBytesPerLine == d.iBytesPerLine &&
                        d.iBytesPerLine == 3 * d.iPixelsPerLine && s.iLines >= d.iLines;
  const bool sameResolution = m_tScanParam.dwXRes == p.SCAN_RES_X && m_tScanParam.dwYRes == p.SCAN_RES_Y;
  bool toned = false;
  // Runs only when SCAN_FACE is not 0. If the filter fails, the face stays as it was and the tone
  // table is applied later.
  if (m_bColorShiftCorrection && p.SCAN_FACE != 0) {
    // When nothing reads the page between the filter and the tone table,
    // and the page stays where it is, the table goes over each row as the
    // filter gives it back: a pass over the page less.
    const bool tableToo = !p.BLANK_PAGE_SKIP && sameResolution && sameRows && s.iLines == d.iLines;
    _P2IIMG page = FaceRecord(*slot, s, p);
    _P2IIMG out{};
    if (EraseClrBdrThenMap(&page, &out, tableToo ? m_byLUT[0] : nullptr) == 0) {
      *slot = out.pImageData;
      toned = tableToo;
    }
  }
  if (p.BLANK_PAGE_SKIP) {
    unsigned char* slots[2] = {nullptr, nullptr};
    slots[face] = *slot;
    const int rc = DoSelectFunc(0x0040, slots, face, src);
    if (rc == FSIP_C_ERR_PARAMETER) return Fail("DoSelectFunc FUNC_BPD Error", kErrParam);
    if (rc == FSIP_C_ERR_OUTOFMEMORY) return Fail("DoSelectFunc FUNC_BPD Error", kErrMemory);
    *slot = slots[face];
    // A blank page ends here with success and a null slot.
    if (!*slot) return 0;
  }

  if (sameResolution && sameRows) {
    // the page stays where it is
  } else if (sameResolution) {
    // Same resolution but a different layout: a new page is built in the output geometry, with
    // rows copied once and the uncovered part white.
    const size_t size = static_cast<size_t>(std::max(0, d.iBytesPerLine)) * std::max(0, d.iLines);
    auto* page = static_cast<unsigned char*>(malloc(std::max<size_t>(size, 1)));
    if (!page) return kErrMemory;
    // What the face does not cover is white; the rest is written once.
    const size_t bpl = static_cast<size_t>(std::max(0, d.iBytesPerLine));
    const int rows = std::max(0, std::min(s.iLines, d.iLines));
    const size_t bytes =
        std::min(bpl, 3 * static_cast<size_t>(std::max(0, std::min(s.iPixelsPerLine, d.iPixelsPerLine))));
    for (int y = 0; y < rows; ++y) {
      unsigned char* row = page + static_cast<size_t>(y) * bpl;
      memcpy(row, *slot + static_cast<size_t>(y) * s.iBytesPerLine, bytes);
      memset(row + bytes, 0xFF, bpl - bytes);
    }
    memset(page + static_cast<size_t>(rows) * bpl, 0xFF, size - static_cast<size_t>(rows) * bpl);
    free(*slot);
    *slot = page;
  } else {
    if (p.PAPER_SIZE == kAutomaticPaperSize) {
      // Automatic size derives the output from the resolution ratio. For example, 1000 pixels
      // scanned at 600 for 300 give ceil(1000 / 600 × 300) = 500, with 3 bytes per pixel per row.
      d.iPixelsPerLine =
          static_cast<int>(std::ceil(static_cast<double>(s.iPixelsPerLine) / m_tScanParam.dwXRes * p.SCAN_RES_X));
      d.iLines = static_cast<int>(std::ceil(static_cast<double>(s.iLines) / m_tScanParam.dwYRes * p.SCAN_RES_Y));
      d.iBytesPerLine = 3 * d.iPixelsPerLine;
    }
    unsigned char* page = m_Steps.m_ImageProcess.DoResoConv_Color(*slot, s, d);
    if (!page) return Fail("failed to DoResoConv_Color", kErrMemory);
    free(*slot);
    *slot = page;
  }

  // The tone table runs here unless the fringe filter already mapped each row. The byte count
  // comes from the output geometry.
  if (!toned) MapBytesThrough(m_byLUT[0], *slot, static_cast<size_t>(d.iBytesPerLine) * d.iLines);

  if (p.ROTATION != 0) {
    _P2IIMG page = FaceRecord(*slot, d, p);
    _P2IIMG turned{};
    const int rc = kelo_steps::P2iRotate(&page, p.ROTATION, &turned);
    if (rc == KELO_IP_OUTOFMEMORY) return Fail("P2iRotate memory lack", kErrMemory);
    if (rc != 0) return Fail("failed to rotate the image", kErrOther);
    free(*slot);
    *slot = turned.pImageData;
    // The turned page's width and height replace the output geometry, with rows recomputed at 3
    // bytes per pixel.
    d.iPixelsPerLine = turned.nWidth;
    d.iLines = turned.nHeight;
    d.iBytesPerLine = 3 * turned.nWidth;
  }

  // Edge widths scale with resolution over 1200, so a top value of 120 at 300 dpi fills 30 rows.
  // Nothing is filled when all four widths are 0.
  const int top = static_cast<int>(p.EDGE_FILLER_TOP * p.SCAN_RES_Y / 1200);
  const int bottom = static_cast<int>(p.EDGE_FILLER_BOTTOM * p.SCAN_RES_Y / 1200);
  const int left = static_cast<int>(p.EDGE_FILLER_LEFT * p.SCAN_RES_X / 1200);
  const int right = static_cast<int>(p.EDGE_FILLER_RIGHT * p.SCAN_RES_X / 1200);
  if (top || bottom || left || right) {
    const int rc = kelo_steps::FillEdges(slot, d, top, bottom, left, right, true, "CBrennaScanFunc::DoEdgeFiller");
    if (rc == KELO_IP_PARAMETER) return Fail("DoEdgeFiller ERR_PARAMETER", kErrParam);
    if (rc == KELO_IP_OUTOFMEMORY) return Fail("DoEdgeFiller ERR_2_MEMORY_LACK", kErrMemory);
  }

  const int rc = m_Steps.DoImageProc(slot, &d, p.SCAN_MODE);
  if (rc == FSIP_C_ERR_PARAMETER) return Fail("DoImageProc FSIP_C_ERR_PARAMETER", kErrParam);
  if (rc == FSIP_C_ERR_OUTOFMEMORY) return Fail("DoImageProc FSIP_C_ERR_OUTOFMEMORY", kErrMemory);
  if (rc != 0) return Fail("DoImageProc other error", kErrOther);
  // Mode 0 inverts every byte of the converted page, so 0x00 becomes 0xFF.
  if (p.SCAN_MODE == 0) {
    const size_t n = static_cast<size_t>(d.iBytesPerLine) * d.iLines;
    for (size_t i = 0; i < n; ++i) (*slot)[i] = static_cast<unsigned char>(~(*slot)[i]);
  }
  return 0;
}
