// The batch shared by the families: scan thread, sheet list, end of batch, cancel and page serving.
#include "sheet_batch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "large_block.h"
#include "log.h"

namespace {

// How long the application's thread sleeps at most between looks at the
// list; the scan thread wakes it as soon as a sheet is queued or it ends.
constexpr auto kListWait = std::chrono::milliseconds(100);
constexpr useconds_t kSheetPause = 100;  // the scan thread between sheets

// Frees both faces and then the node. free ignores null, so a node that calloc zeroed and that
// MoveSheet never filled can be freed here as well.
void FreeNode(IMAGEDATA_NODE* node) {
  free(node->pFrontData);
  free(node->pBackData);
  free(node);
}

}  // namespace

// The product is taken in 64 bits, so two large ints cannot overflow, and it is then capped at
// UINT32_MAX. For example, 2480 bytes per line times 3508 lines gives 8,699,840. A non-positive
// width or height gives 0.
uint32_t SheetPageBytes(const KELO_IMAGEDATA_PARAMETERS& g) {
  if (g.iBytesPerLine <= 0 || g.iLines <= 0) return 0;
  const uint64_t n = static_cast<uint64_t>(g.iBytesPerLine) * static_cast<uint64_t>(g.iLines);
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// Example: length 500,000, a source of 1000 bytes per line and 800 lines, and minLines 1000. The
// buffer is 1000 × 1000 = 1,000,000 bytes, decoding covers max(800,000, 500,000) = 800,000 of
// them, and only bytes 800,000 to 999,999 are set to 0xFF.
unsigned char* CopyIntoPage(const unsigned char* data, uint32_t length, const KELO_IMAGEDATA_PARAMETERS& src,
                            uint32_t minLines) {
  const uint64_t sourceLines = src.iLines > 0 ? static_cast<uint64_t>(src.iLines) : 0;
  const uint64_t lines = std::max<uint64_t>(minLines, sourceLines);
  const uint64_t bytesPerLine = src.iBytesPerLine > 0 ? static_cast<uint64_t>(src.iBytesPerLine) : 0;
  const uint64_t size = std::max<uint64_t>(lines * bytesPerLine, length);
  // Zero means neither the geometry nor the data has a byte. The SIZE_MAX test matters only where
  // size_t is narrower than 64 bits.
  if (size == 0 || size > SIZE_MAX) return nullptr;
  auto* copy = static_cast<unsigned char*>(AllocateLargeBlock(static_cast<size_t>(size)));
  if (!copy) return nullptr;
  if (data)
    memcpy(copy, data, length);
  else
    memset(copy, 0xFF, length);
  // Decoding covers whichever is larger: the source's own geometry or the copied data. Only the
  // part past that is whitened.
  const uint64_t decoded = std::max<uint64_t>(sourceLines * bytesPerLine, length);
  if (decoded < size) memset(copy + decoded, 0xFF, static_cast<size_t>(size - decoded));
  return copy;
}

// The checks run in this order and the first one that fails is returned: face outside 1..3, mode
// above 2, then x and then y resolution outside 50..600.
const char* FeederPropFault(const KELO_PROP_INFO& p) {
  if (p.SCAN_FACE < 1 || p.SCAN_FACE > 3) return "invalid scan face";
  if (p.SCAN_MODE > 2) return "invalid scan mode";
  if (p.SCAN_RES_X < 50 || p.SCAN_RES_X > 600) return "invalid resolution(x)";
  if (p.SCAN_RES_Y < 50 || p.SCAN_RES_Y > 600) return "invalid resolution(y)";
  return nullptr;
}

// It returns false so that a property check can end with `return RefuseProp(...)`.
bool RefuseProp(const char* function, const char* message) {
  WriteLog(LOG_LEVEL_ERROR, function, message);
  return false;
}

// True when either face, front [0] or back [1], has a non-positive pixel width or line count in
// g_ImgDataInfo.
bool NoPaperGeometry() {
  return g_ImgDataInfo[0].iPixelsPerLine <= 0 || g_ImgDataInfo[0].iLines <= 0 || g_ImgDataInfo[1].iPixelsPerLine <= 0 ||
         g_ImgDataInfo[1].iLines <= 0;
}

// The three log names are built once, so later calls only take c_str() of members. The cancel flag
// is a reference to the one the caller owns.
CSheetBatch::CSheetBatch(CBatchFamily& family, std::atomic<uint32_t>& cancel, const char* name)
    : m_family(family),
      m_bIsCancel(cancel),
      m_sStart(std::string(name) + "::Start"),
      m_sThread(std::string(name) + "::DoScanThreadFunc"),
      m_sRead(std::string(name) + "::ReadPageBuf") {}

CSheetBatch::~CSheetBatch() { FreeQueued(); }

// The thread gets a copy of g_PropInfo taken here. Later starts rebuild the global without
// changing what a running batch scans with. On any failure m_pProp points back at the global.
SANE_Status CSheetBatch::StartThread(bool firstSheet) {
  const char* fn = m_sStart.c_str();
  if (!WantsThread(firstSheet)) return SANE_STATUS_GOOD;
  Join();
  m_tBatchProp = g_PropInfo;
  m_pProp = &m_tBatchProp;
  // This is cleared before the thread exists, so TakeNextSheet cannot mistake the previous batch's
  // end for this one's.
  m_bThreadEnded = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    m_pProp = &g_PropInfo;
    WriteLog(LOG_LEVEL_ERROR, fn, "pthread_attr_init() != 0");
    return SANE_STATUS_INVAL;
  }
  const int created = pthread_create(&m_phandle, &attr, ThreadEntry, this);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    m_pProp = &g_PropInfo;
    WriteLog(LOG_LEVEL_ERROR, fn, "pthread_create() != 0");
    return SANE_STATUS_INVAL;
  }
  m_bThreadStarted = true;
  return SANE_STATUS_GOOD;
}

// The batch ends only when the list is empty and the thread has ended or never started. Any sheet
// the thread queued before it failed is therefore taken first.
SANE_Status CSheetBatch::TakeNextSheet() {
  const char* fn = m_sStart.c_str();
  std::unique_lock<std::mutex> list(m_tListLock);
  while (!m_pHead) {
    // The lock is dropped before Join, so it is not held for as long as the thread takes to
    // return.
    if (m_bThreadEnded || !m_bThreadStarted) {
      list.unlock();
      Join();
      return m_family.EndOfBatch();
    }
    if (m_bIsCancel && m_family.CancelEndsTheWait()) {
      WriteLog(LOG_LEVEL_ERROR, fn, "m_bIsCancel == true");
      return SANE_STATUS_CANCELLED;
    }
    // Nothing outside this class can notify m_tListChanged, so the 100 ms bound is what lets a
    // cancel be noticed while no sheet arrives.
    m_tListChanged.wait_for(list, kListWait);
  }
  // The node is unlinked under the lock, but the faces are converted without it, so the scan
  // thread can keep queuing meanwhile.
  IMAGEDATA_NODE* node = m_pHead;
  m_pHead = node->pNext;
  list.unlock();

  // These are copies, because the node is freed before HandOver.
  KELO_IMAGEDATA_PARAMETERS src[2] = {node->tSrcInfo[0], node->tSrcInfo[1]};
  KELO_IMAGEDATA_PARAMETERS dst[2] = {node->tDstInfo[0], node->tDstInfo[1]};
  const JPEGINFO jpeg[2] = {node->tJpegInfo[0], node->tJpegInfo[1]};
  unsigned char* data[2] = {node->pFrontData, node->pBackData};
  unsigned char* pages[2] = {nullptr, nullptr};
  for (int face = 0; face < 2; ++face) {
    if (!data[face]) continue;
    pages[face] = m_family.PageFor(data[face], src[face], jpeg[face]);
    // If the back face fails, the front page already made is freed. If the front fails, pages[0]
    // is still null. PageFor leaves the node's data untouched, so the node can go back to the head
    // with its order kept.
    if (!pages[face]) {
      free(pages[0]);
      // The sheet goes back to the head: the list stays whole for Cancel.
      std::lock_guard<std::mutex> relink(m_tListLock);
      node->pNext = m_pHead;
      m_pHead = node;
      WriteLog(LOG_LEVEL_ERROR, fn, face == 0 ? "m_pImageFront == NULL" : "m_pImageBack == NULL");
      return SANE_STATUS_NO_MEM;
    }
  }
  FreeNode(node);
  return m_family.HandOver(pages, src, dst, jpeg);
}

void* CSheetBatch::ThreadEntry(void* object) {
  static_cast<CSheetBatch*>(object)->RunThread();
  return nullptr;
}

// Per sheet, the loop scans, reads the geometry, fills a fresh node and appends it, then notifies.
// It leaves on any failure or when the family stops it. Whatever the way out, it then marks the
// end under the lock and notifies, so a waiting TakeNextSheet returns.
void CSheetBatch::RunThread() {
  const char* fn = m_sThread.c_str();
  CLogScope scope(fn);
  for (;;) {
    if (!m_family.ScanSheet()) break;
    KELO_IMAGEDATA_PARAMETERS src[2] = {}, dst[2] = {};
    if (!m_family.SheetInfo(src, dst)) {
      m_family.SetFault(CBatchFamily::Fault::Parameter);
      WriteLog(LOG_LEVEL_ERROR, fn, "failed to get image info");
      break;
    }
    auto* node = static_cast<IMAGEDATA_NODE*>(calloc(1, sizeof(IMAGEDATA_NODE)));
    if (!node) {
      m_family.SetFault(CBatchFamily::Fault::NoMemory);
      WriteLog(LOG_LEVEL_ERROR, fn, "pstImagedata == NULL");
      break;
    }
    if (!m_family.MoveSheet(node, src, dst)) {
      FreeNode(node);
      m_family.SetFault(CBatchFamily::Fault::NoMemory);
      WriteLog(LOG_LEVEL_ERROR, fn, "pstImagedata->pFrontData == NULL");
      break;
    }
    {
      std::lock_guard<std::mutex> list(m_tListLock);
      // The walk to the tail keeps the sheets in the order they were scanned.
      IMAGEDATA_NODE** tail = &m_pHead;
      while (*tail) tail = &(*tail)->pNext;
      *tail = node;
    }
    m_tListChanged.notify_all();
    if (!m_family.AfterSheet()) break;
    // kSheetPause is in microseconds, the unit usleep takes.
    usleep(kSheetPause);
    if (!m_family.MoreSheets()) break;
  }
  {
    std::lock_guard<std::mutex> list(m_tListLock);
    // It is set under the lock so that a waiter cannot check the flag, miss this change, and then
    // sleep through the notify.
    m_bThreadEnded = 1;
  }
  m_tListChanged.notify_all();
}

// Blocks until the thread returns. The flag makes a second call do nothing.
void CSheetBatch::Join() {
  if (!m_bThreadStarted) return;
  pthread_join(m_phandle, nullptr);
  m_bThreadStarted = false;
}

void CSheetBatch::FreeQueued() {
  std::lock_guard<std::mutex> list(m_tListLock);
  while (IMAGEDATA_NODE* node = m_pHead) {
    m_pHead = node->pNext;
    FreeNode(node);
  }
}

// Joining comes first, so the thread cannot append to the list after it has been freed.
void CSheetBatch::Stop() {
  Join();
  FreeQueued();
  m_bThreadEnded = 0;
  m_pProp = &g_PropInfo;
}

// m_dwReadOffset is shared, so only one page is read at a time. Example: remaining 10,000 with
// maxLength 4,096 gives reads of 4096, 4096 and 1808. The last resets the offset to 0, and the
// call after it answers EOF.
SANE_Status CSheetBatch::ReadPage(const unsigned char* page, uint32_t* remaining, SANE_Byte* data, SANE_Int maxLength,
                                  SANE_Int* length) {
  const char* fn = m_sRead.c_str();
  if (!remaining || !data || !length) {
    WriteLog(LOG_LEVEL_DETAIL, fn, "SANE_STATUS_INVAL");
    return SANE_STATUS_INVAL;
  }
  *length = 0;
  // An empty remainder answers EOF before the page is looked at, so a null page at its end is not
  // INVAL.
  if (*remaining == 0) {
    WriteLog(LOG_LEVEL_DEBUG, fn, "end[SANE_STATUS_EOF]");
    return SANE_STATUS_EOF;
  }
  if (!page || maxLength < 0) {
    WriteLog(LOG_LEVEL_DETAIL, fn, "SANE_STATUS_INVAL");
    return SANE_STATUS_INVAL;
  }
  const uint32_t n = std::min(static_cast<uint32_t>(maxLength), *remaining);
  memcpy(data, page + m_dwReadOffset, n);
  if (n < *remaining) {
    m_dwReadOffset += n;
    *remaining -= n;
  } else {
    m_dwReadOffset = 0;
    *remaining = 0;
  }
  *length = static_cast<SANE_Int>(n);
  return SANE_STATUS_GOOD;
}

// A cancel that arrives during a running batch is answered and left set. Only with no batch
// scanning does a stale cancel get cleared.
SANE_Status CSheetBatch::Begin(std::atomic<uint32_t>& scanning) {
  if (scanning && m_bIsCancel) {
    WriteLog(LOG_LEVEL_ERROR, m_sStart.c_str(), "m_bIsCancel == true");
    return SANE_STATUS_CANCELLED;
  }
  m_bIsCancel = 0;
  scanning = 1;
  // Without a batch running, a start works from the options it was given.
  if (!m_bThreadStarted) m_pProp = &g_PropInfo;
  return SANE_STATUS_GOOD;
}

SANE_Status CSheetBatch::RefuseProps(std::atomic<uint32_t>& scanning) {
  // A running batch stays marked as scanning even when one start's properties are refused.
  if (!m_bThreadStarted) scanning = 0;
  WriteLog(LOG_LEVEL_ERROR, m_sStart.c_str(), "DoCheckPropList failed");
  return SANE_STATUS_INVAL;
}

// The front is served before the back. In duplex, g_bIsReadDoubleBack is set to name the face
// chosen, and ReadFace's source 3 follows it.
bool CSheetBatch::FaceReady(const unsigned char* front, const unsigned char* back, bool duplex) {
  if (front) {
    if (duplex) g_bIsReadDoubleBack = 0;
    WriteLog(LOG_LEVEL_DEBUG, m_sStart.c_str(), "front page end");
    return true;
  }
  if (back) {
    if (duplex) g_bIsReadDoubleBack = 1;
    WriteLog(LOG_LEVEL_DEBUG, m_sStart.c_str(), "back page end");
    return true;
  }
  return false;
}

// The sizes come from g_ImgDataInfo, not from the buffers. m_dwServed keeps them so PageServed is
// told the same size later.
void CSheetBatch::ServeFaces(const unsigned char* front, const unsigned char* back, uint32_t remaining[2]) {
  remaining[0] = front ? SheetPageBytes(g_ImgDataInfo[0]) : 0;
  remaining[1] = back ? SheetPageBytes(g_ImgDataInfo[1]) : 0;
  m_dwServed[0] = remaining[0];
  m_dwServed[1] = remaining[1];
  BeginPage();
}

// Sources 0 and 1 read the front and 2 the back; 3 follows the duplex flag. Example: source 3 with
// the flag at 0 serves the front, and at its end the front is handed back and the flag turns to 1.
SANE_Status CSheetBatch::ReadFace(int source, unsigned char** front, unsigned char** back, uint32_t remaining[2],
                                  SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  *length = 0;
  // Past the end the flag already names the next face: reading on would
  // serve it early, inside this frame.
  if (m_bReadEnd) return SANE_STATUS_EOF;
  bool isBack;
  switch (source) {
    case 0:
    case 1:
      isBack = false;
      break;
    case 2:
      isBack = true;
      break;
    case 3:
      isBack = g_bIsReadDoubleBack != 0;
      break;
    default:
      // Any other source reads nothing and answers success with length 0.
      return SANE_STATUS_GOOD;
  }
  unsigned char** page = isBack ? back : front;
  const SANE_Status status = ReadPage(*page, &remaining[isBack ? 1 : 0], data, maxLength, length);
  if (status != SANE_STATUS_EOF) return status;
  m_bReadEnd = true;
  // With no page there is nothing to hand back, but the end still holds.
  if (!*page) return SANE_STATUS_EOF;
  m_family.PageServed(isBack ? 1 : 0, *page, m_dwServed[isBack ? 1 : 0]);
  *page = nullptr;
  if (source == 3) g_bIsReadDoubleBack = isBack ? 0 : 1;
  return SANE_STATUS_EOF;
}
