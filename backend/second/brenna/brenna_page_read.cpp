// The Brenna page: the per-page command sequence, the JPEG header, the
// device-image dump and the chunked page reads of one and two faces.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "brenna_jfif.h"
#include "brenna_scan_func.h"
#include "dravn_paths.h"
#include "log.h"
#include "second_backend.h"
#include "usb_manager.h"

namespace {

// Logs one error line at LOG_LEVEL_ERROR under the caller's function name.
void LogError(const char* function, const char* message) { WriteLog(LOG_LEVEL_ERROR, function, message); }

// Reads four bytes as a big-endian unsigned value, so bytes 00 00 10 68 give 4200. AddJPEGHeader
// takes the page height from sense bytes 23 to 26 this way.
uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

// Counts device-image dumps whose file opened, whether or not the write that followed succeeded.
// Because it is atomic, increments from more than one thread are not lost.
std::atomic<unsigned> g_uiDumpCount{0};

}  // namespace

// Drives one page. It sets the mode and window, then does either the full preparation (sense,
// reservation of unit 2, window) or, for a later feeder page, only a re-sent window. After that
// come the first-page tables, the read and the unit releases. Returns 1 when the read succeeded.
// On 0, m_dwLastErr holds what ended the page, not the error of a clean-up call.
int CBrennaScanFunc::ScanScanner(int first) {
  const char* fn = "CBrennaScanFunc::ScanScanner";
  CLogScope scope(fn);
  // Each early exit logs its text and returns 0, leaving m_dwLastErr as the failing call left it.
  auto fail = [&](const char* text) {
    LogError(fn, text);
    return 0;
  };
  if (!ModeSelect()) return fail("failed to ModeSelect");
  if (!SetWindow()) return fail("failed to SetWindow");
  const AVS_SCAN_PARAMETER& s = m_tScanParam;
  // The sense, the unit reservation and the window again, for a batch's
  // first page or a page without the feeder.
  bool full = true;
  if (first) {
    // A failing ObjectPosition gets one more attempt before the page is given up.
    if (s.byFeeder && !ObjectPosition() && !ObjectPosition()) return fail("failed to ObjectPosition");
    if (!SendLUTTableUnlessReady()) return fail("failed to DoSendLUTTable");
  } else {
    // On later pages the table goes first. A feeder page then needs only its window re-sent with a
    // fresh tag, so the full set-up below is skipped.
    if (!SendLUTTableUnlessReady()) return fail("failed to DoSendLUTTable");
    if (s.byFeeder) {
      PutTag(m_byWindow);
      if (!SetWindow(m_byWindow)) return fail("failed to SetWindow");
      full = false;
    }
  }
  if (full) {
    // Cleared before the sense so that a hardware error or a failed reservation can mark the paper
    // as released.
    m_bPaperReleased = 0;
    UpdateScanParameter();
    RequestSense(0);
    // Errors numerically above end-of-page count as hardware faults. End-of-page and anything
    // below it are cleared on the next line so they don't become this page's verdict.
    if (m_dwLastErr > BRENNA_ERR_END_OF_PAGE) {
      m_bPaperReleased = 1;
      return fail("RequestSense HW error");
    }
    m_dwLastErr = 0;
    if (!ReserveUnit(2)) {
      m_bPaperReleased = 1;
      return fail("failed to ReserveUnit(0x02)");
    }
    PutTag(m_byWindow);
    if (!SetWindow(m_byWindow)) return fail("failed to SetWindow");
  }
  // Only a batch's first page sends the auto-size commands, the JPEG table block and the gamma
  // blocks, and reads calibration. A non-zero window byte 44 adds the auto-size and media steps,
  // and the value 4 also asks for ReadDuplex.
  if (full && first) {
    if (m_byWindow[44] != 0) {
      if (!Send(0x95, s.byAutoSize)) return fail("failed to Send(0x95)");
      if (m_byWindow[44] != 0 && !Send(0x96, s.byAutoSize)) return fail("failed to Send(0x96)");
    }
    PutTag(m_byJpegBlock);
    // The block keeps the two tag bytes PutTag wrote; everything after them comes from the
    // selected table, skipping that table's first two bytes.
    memcpy(m_byJpegBlock + 2, BrennaJpegTable(s.byJpegTable) + 2, sizeof m_byJpegBlock - 2);
    if (!Send(0x8B, 0)) return fail("failed to Send(0x8B)");
    for (auto& gamma : m_byGammaBlock) PutTag(gamma);
    if (!Send(0x81, 0)) return fail("failed to Send(0x81)");
    if (m_byWindow[44] != 0 && !MediaCheck(0, nullptr)) return fail("failed to MediaCheck");
    if (!ReadCalibration(nullptr)) return fail("failed to ReadCalibration");
    if (m_byWindow[44] == 4 && !ReadDuplex(nullptr)) return fail("failed to ReadDuplex");
  } else if (s.bySinglePage) {
    if (!ReadCalibration(nullptr)) return fail("failed to ReadCalibration(Page Scan)");
  }
  if (!ReserveUnit(0)) return fail("failed to ReserveUnit(0x00)");
  // Window byte 44 equal to 4 selects the two-face read; any other value reads one face into the
  // simplex buffer.
  const int read = m_byWindow[44] == 4 ? ReadImageDataDuplex() : ReadImageData();
  const bool autofeed = Prop().AUTOFEED == 1;
  if (read) {
    // The page's own verdict (an all-zero page) survives the releases.
    const uint32_t verdict = m_dwLastErr;
    if (!ReleaseUnit(0)) return fail("failed to ReleaseUnit(0x00)");
    // A cancelled autofeed scan also gives up units 1 and 2. Without the feeder, unit 2 is
    // released after every page.
    if (m_bIsCancel && autofeed) {
      if (!ReleaseUnit(1)) return fail("failed to ReleaseUnit(0x01)");
      if (!ReleaseUnit(2)) return fail("failed to ReleaseUnit(0x02)");
    }
    if (!s.byFeeder) {
      if (!ReleaseUnit(2)) return fail("failed to ReleaseUnit(0x02)");
      m_bPaperReleased = 1;
    }
    // If a release set its own error, that error is kept; otherwise the page's verdict is
    // restored.
    if (m_dwLastErr == 0) m_dwLastErr = verdict;
    return 1;
  }
  const uint32_t verdict = m_dwLastErr;
  // A cancel marks the scan stopped, and the second jam code re-checks the media. Autofeed
  // failures also check the media and give up unit 2, ignoring the results of both calls.
  if (verdict == BRENNA_ERR_CANCELLED) {
    LogError(fn, "StopScan");
    ReleaseUnit(1);
    m_bStopped = 1;
  } else if (verdict == BRENNA_ERR_JAM2) {
    MediaCheck(0, nullptr);
  }
  if (autofeed) {
    MediaCheck(0, nullptr);
    ReleaseUnit(2);
  }
  // What ended the page is what the caller reports, not the clean-up.
  m_dwLastErr = verdict;
  return fail("failed to ReadImageData");
}

// Builds m_pbyJPEGImage as a JFIF header followed by the device's stream. The first SetJFIFHeader
// call passes no output buffer and supplies only the header length. The second call fills the
// header with the width from sense bytes 21-22, the four-byte height from 23-26, the scan
// resolutions and the selected table past its first four bytes. Returns 1 with m_dwJPEGImageSize =
// length + header length, or 0 with the image null and its size 0.
int CBrennaScanFunc::AddJPEGHeader(const unsigned char* data, unsigned int length) {
  const char* fn = "CBrennaScanFunc::AddJPEGHeader";
  const int headerLength = SetJFIFHeader(0, 0, 0, 0, 0, 0x11, nullptr, nullptr);
  unsigned char* header = new (std::nothrow) unsigned char[headerLength];
  if (!header) {
    LogError(fn, "header = NULL");
    return 0;
  }
  const unsigned char* tables = BrennaJpegTable(m_tScanParam.byJpegTable) + 4;
  SetJFIFHeader(0, static_cast<unsigned>(m_bySense[21] << 8 | m_bySense[22]), Be32(m_bySense + 23), m_tScanParam.dwXRes,
                m_tScanParam.dwYRes, 0x11, tables, header);
  // The previous image is freed before allocating, so after a failed allocation the member is null
  // rather than stale.
  delete[] m_pbyJPEGImage;
  m_pbyJPEGImage = new (std::nothrow) unsigned char[static_cast<size_t>(length) + headerLength];
  if (!m_pbyJPEGImage) {
    delete[] header;
    m_dwJPEGImageSize = 0;
    LogError(fn, "m_pbyJPEGImage = NULL");
    return 0;
  }
  memcpy(m_pbyJPEGImage, header, headerLength);
  // A zero-length stream leaves an image that is only the header.
  if (length) memcpy(m_pbyJPEGImage + headerLength, data, length);
  m_dwJPEGImageSize = length + headerLength;
  delete[] header;
  return 1;
}

// Dumps m_dwJPEGImageSize bytes of data into a timestamped file in the log directory. Returns 1
// only when the file opened and every byte was written, and 0 for a null data pointer or a short
// write.
int CBrennaScanFunc::WriteLogDeviceImage(const unsigned char* data) {
  const char* fn = "CBrennaScanFunc::WriteLogDeviceImage";
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  // Numbers only in the fixed buffer; the folder is joined whole.
  char name[128];
  snprintf(name, sizeof name, "/DevImg_%04d%02d%02d_%02d%02d%02d_%03d.jpg", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(static_cast<uint16_t>(now.tv_usec)));
  const std::string path = std::string(DRAVN_LOG_DIR) + name;
  // A shared, world-writable place: never follow a link planted there.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Once fdopen succeeds it takes over the descriptor, which fclose later closes; only a failed
  // fdopen leaves the descriptor to close here.
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) close(fd);
    LogError(fn, "fp = NULL");
    return 0;
  }
  const bool ok = data && fwrite(data, 1, m_dwJPEGImageSize, file) == m_dwJPEGImageSize;
  fclose(file);
  ++g_uiDumpCount;
  return ok ? 1 : 0;
}

// One chunk of one face into its growing buffer. `state`: 0 reading, 1 the
// face ended (end-of-page sense or a verdict), -1 transport failure.
int CBrennaScanFunc::ReadPageFace(unsigned char*& data, size_t& capacity, size_t& used, bool& first, int& state,
                                  const char* fail) {
  const uint32_t chunk = m_tScanParam.dwChunkSize;
  // Grows only when the next chunk would not fit. With 0x10000-byte chunks, a full 0x10000 buffer
  // becomes 0x20000, then 0x40000, so n chunks cost about log2(n) reallocations.
  if (capacity - used < chunk) {
    // Geometric growth: a long page costs linear time, not one full copy
    // per chunk.
    const size_t grown = std::max(capacity * 2, used + chunk);
    auto* bigger = static_cast<unsigned char*>(realloc(data, grown));
    // On failure the old buffer stays with the caller, who frees it. The face ends with the memory
    // verdict, which makes FinishFace return 0 without reading the sense.
    if (!bigger) {
      m_dwLastErr = BRENNA_ERR_NO_MEMORY;
      LogError("CBrennaScanFunc::ReadImageData", "pInBufTemp == NULL");
      state = 1;
      return 0;
    }
    data = bigger;
    capacity = grown;
  }
  // Each transfer asks for exactly one chunk and counts the whole chunk as used, so the buffer
  // always holds whole chunks.
  if (!DoIo(m_byCmd[BRENNA_READ], data + used, chunk, 0)) {
    LogError("CBrennaScanFunc::ReadImageData", fail);
    state = -1;
    return 0;
  }
  used += chunk;
  // Only the first chunk is judged. A pending error other than end-of-page ends the face at once.
  // A chunk whose first 256 bytes (fewer if the chunk is shorter) are all zero marks the face as
  // an all-zero page.
  if (first) {
    first = false;
    if (m_dwLastErr != 0 && m_dwLastErr != BRENNA_ERR_END_OF_PAGE) {
      state = 1;
      return 1;
    }
    bool zero = true;
    for (uint32_t i = 0; i < 256 && i < chunk && zero; ++i) zero = data[i] == 0;
    if (zero) {
      m_dwLastErr = BRENNA_ERR_ZERO_PAGE;
      state = 1;
      return 1;
    }
  }
  // For later chunks, end-of-page is consumed and ends the face cleanly; any other error ends the
  // face and is left for the caller.
  if (m_dwLastErr == BRENNA_ERR_END_OF_PAGE) {
    m_dwLastErr = 0;
    state = 1;
  } else if (m_dwLastErr != 0) {
    state = 1;
  }
  return 1;
}

// A face that ended: wrapped into a JFIF stream when the device said "end of
// page"; 1 kept (or no sense, nothing kept), 0 failure.
int CBrennaScanFunc::FinishFace(unsigned char* data, size_t used, unsigned char*& held, uint32_t& heldSize,
                                uint16_t* dims, const char* memoryLack, const char* deviceError) {
  const char* fn = "CBrennaScanFunc::ReadImageData";
  // A failed buffer growth has already set its verdict, so the sense is not looked at.
  if (m_dwLastErr == BRENNA_ERR_NO_MEMORY) return 0;
  // Without a valid sense there is nothing to wrap. The face counts as done, and the held page
  // keeps what it had.
  if (!SenseIsValid()) return 1;
  // Only sense code 0x8004 with no pending error gets wrapped. Any other code, or a verdict such
  // as the all-zero page, fails the face.
  if (SenseCode() != 0x8004 || m_dwLastErr != 0) {
    LogError(fn, deviceError);
    return 0;
  }
  if (!AddJPEGHeader(data, static_cast<unsigned>(used))) {
    m_dwLastErr = BRENNA_ERR_NO_MEMORY;
    LogError(fn, memoryLack);
    return 0;
  }
  if (m_bSaveDevImg) WriteLogDeviceImage(m_pbyJPEGImage);
  // Ownership moves here: the previous held page is freed and the new JFIF buffer becomes the held
  // one. m_pbyJPEGImage is emptied so ReleaseImageData cannot free the same buffer twice.
  delete[] held;
  held = m_pbyJPEGImage;
  heldSize = m_dwJPEGImageSize;
  m_pbyJPEGImage = nullptr;
  m_dwJPEGImageSize = 0;
  // The height comes from bytes 25-26, the low half of the four-byte height AddJPEGHeader used;
  // bytes 00 00 10 68 give 4200.
  dims[0] = static_cast<uint16_t>(m_bySense[21] << 8 | m_bySense[22]);
  dims[1] = static_cast<uint16_t>(m_bySense[25] << 8 | m_bySense[26]);
  return 1;
}

namespace {
// Writes the chunk length big-endian into bytes 7 to 10 of the read command. 0x40000 gives 00 04
// 00 00, and any other size gives 00 01 00 00, which is 0x10000. That is why the callers then turn
// any other size into 0x10000.
void SetChunkLength(unsigned char* block, uint32_t chunk) {
  block[4] = 0x00;
  block[7] = 0;
  block[8] = chunk == 0x40000 ? 0x04 : 0x01;
  block[9] = block[10] = 0;
}
}  // namespace

// Reads one face chunk by chunk until ReadPageFace ends it, checking for cancel before each chunk.
// It then hands the stream to FinishFace, which moves the wrapped page into m_pbySimplex. The raw
// buffer is freed on every path.
int CBrennaScanFunc::ReadImageData() {
  const char* fn = "CBrennaScanFunc::ReadImageData";
  CLogScope scope(fn);
  SetChunkLength(m_byCmd[BRENNA_READ], m_tScanParam.dwChunkSize);
  // Keeps the parameter in step with the length just written into the command, so buffer growth
  // matches what each read returns.
  if (m_tScanParam.dwChunkSize != 0x40000) m_tScanParam.dwChunkSize = 0x10000;
  size_t capacity = m_tScanParam.dwChunkSize, used = 0;
  unsigned char* data = static_cast<unsigned char*>(malloc(capacity));
  if (!data) {
    m_dwLastErr = BRENNA_ERR_NO_MEMORY;
    LogError(fn, "pbyData == NULL");
    return 0;
  }
  bool first = true;
  int state = 0;
  while (state == 0) {
    if (m_bIsCancel) {
      free(data);
      m_dwLastErr = BRENNA_ERR_CANCELLED;
      LogError(fn, "Operation was cancelled");
      return 0;
    }
    ReadPageFace(data, capacity, used, first, state, "failed to read image");
  }
  // A transport failure keeps whatever m_dwLastErr the read left, and no sense is examined.
  if (state < 0) {
    free(data);
    return 0;
  }
  const int rc = FinishFace(data, used, m_pbySimplex, m_dwSimplexSize, m_wSimplexDims, "Memory Lack", "Device Error");
  free(data);
  return rc;
}

// Reads the front and back faces with their chunks interleaved, each into its own buffer. Once a
// face ends, FinishFace moves it into m_pbyFront or m_pbyBack, and the loop reads only the other
// face. Returns 0 on cancel, on a transport failure, or when FinishFace rejects a face.
int CBrennaScanFunc::ReadImageDataDuplex() {
  const char* fn = "CBrennaScanFunc::ReadImageDataDuplex";
  CLogScope scope(fn);
  SetChunkLength(m_byCmd[BRENNA_READ], m_tScanParam.dwChunkSize);
  if (m_tScanParam.dwChunkSize != 0x40000) m_tScanParam.dwChunkSize = 0x10000;
  struct Face {
    unsigned char* data = nullptr;
    size_t capacity = 0, used = 0;
    bool first = true;
    int state = 0;
    bool finished = false;
  } faces[2];
  for (Face& f : faces) {
    f.capacity = m_tScanParam.dwChunkSize;
    f.data = static_cast<unsigned char*>(malloc(f.capacity));
  }
  // Both buffers are freed whichever allocation failed, since freeing a null pointer does nothing.
  if (!faces[0].data || !faces[1].data) {
    free(faces[0].data);
    free(faces[1].data);
    m_dwLastErr = BRENNA_ERR_NO_MEMORY;
    LogError(fn, "pbyDataFront == NULL || pbyDataBack == NULL");
    return 0;
  }
  int rc = 1;
  int side = 0;
  while (faces[0].state == 0 || faces[1].state == 0) {
    if (m_bIsCancel) {
      m_dwLastErr = BRENNA_ERR_CANCELLED;
      LogError(fn, "Operation was cancelled");
      rc = 0;
      break;
    }
    // The loop condition guarantees the other face is still reading, so switching to it never
    // lands on an ended face.
    if (faces[side].state != 0) side ^= 1;
    Face& f = faces[side];
    ReadPageFace(f.data, f.capacity, f.used, f.first, f.state,
                 side == 0 ? "failed to read image(front)" : "failed to read image(back)");
    if (f.state < 0) {
      rc = 0;
      break;
    }
    if (f.state == 1) {
      // A face without a valid sense stops the read as the simplex one.
      if (!SenseIsValid() && m_dwLastErr != BRENNA_ERR_NO_MEMORY) break;
      const int kept =
          side == 0
              ? FinishFace(f.data, f.used, m_pbyFront, m_dwFrontSize, m_wFrontDims, "Memory Lack(F)", "Device Error(F)")
              : FinishFace(f.data, f.used, m_pbyBack, m_dwBackSize, m_wBackDims, "Memory Lack(B)", "Device Error(B)");
      if (!kept) {
        rc = 0;
        break;
      }
    }
    // Alternates after every chunk, so while both faces are reading the order is front, back,
    // front, back.
    side ^= 1;
  }
  free(faces[0].data);
  free(faces[1].data);
  return rc;
}

// While m_bFirstPage is set, the page gets the first-page set-up; success clears the flag so later
// pages take the shorter path. A failure sets the flag again, so the next page repeats the full
// set-up. It also forces a non-zero error (BRENNA_ERR_IO when none was recorded) and frees the
// held pages.
int CBrennaScanFunc::ScanSync() {
  if (ScanScanner(m_bFirstPage)) {
    m_bFirstPage = 0;
    return 1;
  }
  m_bFirstPage = 1;
  if (m_dwLastErr == 0) {
    m_dwLastErr = BRENNA_ERR_IO;
    LogError("CBrennaScanFunc::ScanSync", "unknown error");
  }
  ReleaseImageData();
  LogError("CBrennaScanFunc::ScanSync", "failed to ScanScanner");
  return 0;
}

// Unlike ScanSync, clears the first-page flag on failure too, and reports m_dwLastErr converted to
// a SANE status.
SANE_Status CBrennaScanFunc::ScanPapers() {
  const int ok = ScanScanner(m_bFirstPage);
  m_bFirstPage = 0;
  if (!ok) ReleaseImageData();
  return ConvertToSaneErr(m_dwLastErr);
}

// The current byDuplex setting decides what is freed: either front and back with their sizes and
// dimensions, or the simplex page and its size (the simplex dimensions are left as they are). The
// wrapped JPEG is freed in both cases.
void CBrennaScanFunc::ReleaseImageData() {
  if (m_tScanParam.byDuplex) {
    delete[] m_pbyFront;
    delete[] m_pbyBack;
    m_pbyFront = m_pbyBack = nullptr;
    m_dwFrontSize = m_dwBackSize = 0;
    m_wFrontDims[0] = m_wFrontDims[1] = m_wBackDims[0] = m_wBackDims[1] = 0;
  } else {
    delete[] m_pbySimplex;
    m_pbySimplex = nullptr;
    m_dwSimplexSize = 0;
  }
  delete[] m_pbyJPEGImage;
  m_pbyJPEGImage = nullptr;
  m_dwJPEGImageSize = 0;
}

// A held page copied into a buffer the pipeline can decode into; the held
// page is freed.
unsigned char* CBrennaScanFunc::CopyHeld(unsigned char*& held, uint32_t& heldSize,
                                         const KELO_IMAGEDATA_PARAMETERS& src) {
  // The held page is freed and zeroed whatever CopyIntoPage returns, so the held slot ends empty
  // even when the copy is null. The caller owns the returned buffer.
  unsigned char* copy = CopyIntoPage(held, heldSize, src);
  delete[] held;
  held = nullptr;
  heldSize = 0;
  return copy;
}

