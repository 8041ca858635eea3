/*
 * Runs a scanner's device steps in a fixed order and passes the scanned pages to the reader. Every
 * virtual step here does nothing and reports success, except DoCheckReturnError, which passes its
 * code back, so a device class overrides the steps it needs. InitDevice and ScanPrepare return the
 * first code that is not VK_OK, and ScanPapers passes its failures through DoCheckReturnError.
 * With autofeed, Start launches DoScanThreadFunc, which repeats ScanPapers and moves each sheet's
 * scan-side buffers into a node on a linked queue guarded by m_queueLock; Start waits on
 * m_queueChanged and adopts the head node as the reader-side page. Without autofeed Start calls
 * ScanPapers itself, and Cancel stops the thread before freeing pages, queue and spare blocks.
 */
#include "kelo_devctl.h"

#include <sane/sane.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "devctl_codes.h"
#include "log.h"
#include "main_globals.h"

namespace dravnmain {

namespace {

void Trace(const char* function, const char* text) { WriteLog(LOG_LEVEL_TRACE, function, text); }
void Error(const char* function, const char* text) { WriteLog(LOG_LEVEL_ERROR, function, text); }

// Releases a queued sheet completely: both face buffers and then the node. Freeing a null face
// does nothing, so a one-sided sheet needs no check.
void FreeNode(IMAGEDATA_NODE* node) {
  free(node->FrontImageData);
  free(node->BackImageData);
  free(node);
}

}  // namespace

// m_pImgDataInfo points at the global g_ImgDataInfo itself, while m_iDevType copies g_iDevType as
// it stands when the object is built.
KeloDevCtl::KeloDevCtl() : m_pImgDataInfo(&g_ImgDataInfo), m_iDevType(g_iDevType), m_pUsbManager(kelo_usb_manager) {}

KeloDevCtl::~KeloDevCtl() {
  Trace("~KeloDevCtl", "start");
  // Owners cancel before deleting; this only keeps a forgotten thread from
  // outliving the object.
  m_bIsCancel = true;
  // The wait comes before FreePages because, until the thread marks its end, it may still write
  // the scan-side buffers and push nodes.
  WaitThreadEnd();
  // Called only when both the library handle and the function pointer are set.
  if (g_hLibKeloImage && g_FSIP_FREESINCOS) g_FSIP_FREESINCOS();
  FreePages();
  Trace("~KeloDevCtl", "end");
}

// The base reader hands out nothing: it reports success without writing to the buffer or to
// length.
SANE_Status KeloDevCtl::ReadImgBuf(SANE_Byte*, SANE_Int, SANE_Int*) {
  Trace("KeloDevCtl::ReadImgBuf", "start");
  Trace("KeloDevCtl::ReadImgBuf", "end");
  return SANE_STATUS_GOOD;
}
void KeloDevCtl::SetReadImgBufSize() {}
// Steps a device does not implement answer VK_OK, so the ordered sequences in InitDevice,
// ScanPrepare and ScanPapers pass straight through them.
uint32_t KeloDevCtl::DoCreateDevice() { return VK_OK; }
uint32_t KeloDevCtl::DoReleaseDevice() { return VK_OK; }
uint32_t KeloDevCtl::DoCheckDeviceCondition() { return VK_OK; }
uint32_t KeloDevCtl::DoCheckPropList() { return VK_OK; }
uint32_t KeloDevCtl::DoScanModeSetting() { return VK_OK; }
uint32_t KeloDevCtl::DoSetWindowInfo() { return VK_OK; }
// A class without its own translation keeps the failure as it is: turning
// it into success would report a failed sheet as scanned.
uint32_t KeloDevCtl::DoCheckReturnError(uint32_t code) { return code; }
uint32_t KeloDevCtl::DoADFCheck() { return VK_OK; }
uint32_t KeloDevCtl::DoCheckPaperJam() { return VK_OK; }
uint32_t KeloDevCtl::DoSendLUTTable() { return VK_OK; }
uint32_t KeloDevCtl::DoTryLampOn() { return VK_OK; }
uint32_t KeloDevCtl::DoLoadPaper() { return VK_OK; }
uint32_t KeloDevCtl::DoStartScan() { return VK_OK; }
// Leaves all four outputs untouched. ScanPapers nulls and zeroes them just before the call, so the
// base yields a sheet with no faces.
uint32_t KeloDevCtl::DoGetImageData(unsigned char**, uint32_t*, unsigned char**, uint32_t*) { return VK_OK; }
uint32_t KeloDevCtl::DoClearDeviceDataBuf(bool) { return VK_OK; }
uint32_t KeloDevCtl::DoEjectPaper() { return VK_OK; }
uint32_t KeloDevCtl::DoCheckScanReady() { return VK_OK; }
uint32_t KeloDevCtl::DoGetCount(uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return VK_OK; }
uint32_t KeloDevCtl::DoClearCount(uint8_t) { return VK_OK; }
uint32_t KeloDevCtl::DoScanButtonSend(unsigned char*, uint32_t) { return VK_OK; }
uint32_t KeloDevCtl::DoScanButtonRecieve(unsigned char*, uint32_t) { return VK_OK; }
uint32_t KeloDevCtl::ImageProcess(unsigned char**, uint32_t*, unsigned char**, uint32_t*) { return VK_OK; }
uint32_t KeloDevCtl::SetPowerOffTime(uint16_t) { return VK_OK; }
uint32_t KeloDevCtl::DoBatch(bool) { return VK_OK; }

// Checks condition and readiness before creating the device. The first failing step's code is
// returned as is, without DoCheckReturnError, and the end trace is written only on success.
uint32_t KeloDevCtl::InitDevice() {
  static const char* const kTag = "KeloDevCtl::InitDevice";
  Trace(kTag, "start");
  uint32_t result = DoCheckDeviceCondition();
  if (result != VK_OK) return result;
  result = DoCheckScanReady();
  if (result != VK_OK) return result;
  result = DoCreateDevice();
  if (result != VK_OK) return result;
  Trace(kTag, "end");
  return result;
}

uint32_t KeloDevCtl::ScanPrepare() {
  static const char* const kTag = "KeloDevCtl::ScanPrepare";
  Trace(kTag, "start");
  // The cast sends the property as 16 bits, so a power-off entry of -1 from the option table
  // reaches the device as 65535.
  uint32_t result = SetPowerOffTime(static_cast<uint16_t>(m_PropInfo.POWER_OFF_TIME));
  if (result != VK_OK) {
    Error(kTag, "SetPowerOffTime error");
    return result;
  }
  // The readiness check and mode setting run once per batch. m_bFirstScan is cleared only after
  // the LUT and lamp steps below also succeed, so a failure makes the next sheet repeat all four
  // steps; Cancel sets the flag again for the next batch.
  if (m_bFirstScan) {
    if ((result = DoCheckScanReady()) != VK_OK) {
      Error(kTag, "DoCheckScanReady() != VK_OK");
      return result;
    }
    if ((result = DoScanModeSetting()) != VK_OK) {
      Error(kTag, "DoScanModeSetting() != VK_OK");
      return result;
    }
  }
  // Window and feeder checks run for every sheet.
  if ((result = DoSetWindowInfo()) != VK_OK) {
    Error(kTag, "DoSetWindowInfo() != VK_OK");
    return result;
  }
  if ((result = DoADFCheck()) != VK_OK) {
    Error(kTag, "DoADFCheck() != VK_OK");
    return result;
  }
  if (m_bFirstScan) {
    if ((result = DoSendLUTTable()) != VK_OK) {
      Error(kTag, "DoSendLUTTable() != VK_OK");
      return result;
    }
    if ((result = DoTryLampOn()) != VK_OK) {
      Error(kTag, "DoTryLampOn() != VK_OK");
      return result;
    }
    m_bFirstScan = false;
  }
  Trace(kTag, "end");
  return VK_OK;
}

// Static and given the object, so the same per-sheet body serves both Start's manual loop, called
// with this, and the scan thread. Every return clears m_bScanning except the null-argument one.
uint32_t KeloDevCtl::ScanPapers(KeloDevCtl* devctl) {
  static const char* const kTag = "KeloDevCtl::ScanPapers";
  Trace(kTag, "start");
  if (!devctl) {
    Error(kTag, "QV_ERR_CTL_ILLEGAL_PARAM");
    return QV_ERR_CTL_ILLEGAL_PARAM;
  }
  devctl->m_bScanning = true;
  // Retry count and colour-detection result start empty for each sheet, so a node never carries
  // values from the sheet before it.
  devctl->m_bScanSoftCrpRetry = 0;
  devctl->m_AutoColorDetectInfo = AUTO_COLOR_DETECT_INFO{};

  uint32_t code = devctl->ScanPrepare();
  if (code != VK_OK) {
    uint32_t result = devctl->DoCheckReturnError(code);
    devctl->m_bScanning = false;
    Error(kTag, "devctl->ScanPrepare != VK_OK");
    return result;
  }
  code = devctl->DoLoadPaper();
  if (code != VK_OK) {
    uint32_t result = devctl->DoCheckReturnError(code);
    devctl->m_bScanning = false;
    Error(kTag, "devctl->DoLoadPaper != VK_OK");
    return result;
  }

  // A failing DoStartScan skips the fetch. Its code reaches the shared failure path below, which
  // translates it and may clear the device's buffer.
  if ((code = devctl->DoStartScan()) != VK_OK) {
    Error(kTag, "(ulError = devctl->DoStartScan()) != VK_OK");
  } else if (devctl->m_PropInfo.AUTOFEED) {
    // Any earlier scan-side page is released first, so DoGetImageData starts from null pointers
    // and zero sizes. After a node has adopted them, these pointers are already null.
    free(devctl->m_pScanFrontImageData);
    free(devctl->m_pScanBackImageData);
    devctl->m_pScanFrontImageData = devctl->m_pScanBackImageData = nullptr;
    devctl->m_ulScanFrontImageSize = devctl->m_ulScanBackImageSize = 0;
    code = devctl->DoGetImageData(&devctl->m_pScanFrontImageData, &devctl->m_ulScanFrontImageSize,
                                  &devctl->m_pScanBackImageData, &devctl->m_ulScanBackImageSize);
    if (code != VK_OK) Error(kTag, "ulError != VK_OK");
  } else {
    free(devctl->m_pFrontImageData);
    free(devctl->m_pBackImageData);
    devctl->m_pFrontImageData = devctl->m_pBackImageData = nullptr;
    devctl->m_ulFrontImageSize = devctl->m_ulBackImageSize = 0;
    code = devctl->DoGetImageData(&devctl->m_pFrontImageData, &devctl->m_ulFrontImageSize, &devctl->m_pBackImageData,
                                  &devctl->m_ulBackImageSize);
    if (code == VK_OK)
      code = devctl->ImageProcess(&devctl->m_pFrontImageData, &devctl->m_ulFrontImageSize, &devctl->m_pBackImageData,
                                  &devctl->m_ulBackImageSize);
    if (code != VK_OK) Error(kTag, "ulError != VK_OK");
  }
  // The jam check runs only after a sheet succeeded, and its failure takes the same path as any
  // other failure.
  if (code == VK_OK && (code = devctl->DoCheckPaperJam()) != VK_OK) Error(kTag, "devctl->DoCheckPaperJam != VK_OK");
  if (code == VK_OK) {
    devctl->m_bScanning = false;
    Trace(kTag, "end");
    return VK_OK;
  }

  uint32_t result = devctl->DoCheckReturnError(code);
  bool expected = true;
  // After SIGHUP the device is left alone: the line may be going away.
  if (!g_bSigHup.compare_exchange_strong(expected, false)) devctl->DoClearDeviceDataBuf(true);
  devctl->m_bScanning = false;
  Error(kTag, "devctl->m_bScanning = false");
  return result;
}

// Appends at the tail under the lock. notify_all comes after the lock is released, so a woken
// reader does not at once block on the mutex.
void KeloDevCtl::PushNode(IMAGEDATA_NODE* node) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_pImgDataHead) {
      m_pImgDataHead = m_pImgDataTail = node;
    } else {
      m_pImgDataTail->pNext = node;
      m_pImgDataTail = node;
    }
  }
  m_queueChanged.notify_all();
}

// Marked under the queue's lock, so a reader that found the queue empty and
// the thread running is asleep before the mark and wakes to it. Whoever sees
// the mark joins the thread before the object can go, so the wake-up after
// it still finds the object.
void KeloDevCtl::MarkThreadEnded() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_bThreadEnded.store(true);
  }
  m_queueChanged.notify_all();
}

IMAGEDATA_NODE* KeloDevCtl::WaitForNode() {
  std::unique_lock<std::mutex> lock(m_queueLock);
  // The thread queues its last sheet before it marks its end: a node still
  // comes before how the thread ended.
  m_queueChanged.wait(lock, [this] { return m_pImgDataHead || ThreadEnded(); });
  return TakeHead();
}

bool KeloDevCtl::HasQueuedNode() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_pImgDataHead != nullptr;
}

// Resetting the tail when the last node leaves keeps it consistent with the head, which is all
// PushNode's empty test looks at.
IMAGEDATA_NODE* KeloDevCtl::TakeHead() {
  IMAGEDATA_NODE* node = m_pImgDataHead;
  if (node) {
    m_pImgDataHead = node->pNext;
    if (!m_pImgDataHead) m_pImgDataTail = nullptr;
  }
  return node;
}

IMAGEDATA_NODE* KeloDevCtl::PopNode() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return TakeHead();
}

void* KeloDevCtl::DoScanThreadFunc(void* arg) {
  static const char* const kTag = "KeloDevCtl::DoScanThreadFunc";
  Trace(kTag, "start");
  KeloDevCtl* devctl = static_cast<KeloDevCtl*>(arg);
  if (!devctl) {
    Error(kTag, "devctl == NULL");
    return nullptr;
  }
  uint32_t error = VK_OK;
  for (;;) {
    // A failing sheet ends the batch. The code is kept for Start, which returns it once the queue
    // has been drained.
    error = ScanPapers(devctl);
    if (error != VK_OK) break;
    // A sheet that came back with neither face queues nothing, and the loop goes on to the next
    // sheet.
    if (devctl->m_pScanFrontImageData || devctl->m_pScanBackImageData) {
      // The node adopts the sheet's buffers: a page is never copied on its
      // way to the reader.
      IMAGEDATA_NODE* node = static_cast<IMAGEDATA_NODE*>(malloc(sizeof(IMAGEDATA_NODE)));
      if (!node) {
        Error(kTag, "iamgedata == NULL");
        error = QV_ERR_CTL_NO_MEMORY;
        break;
      }
      node->FrontImageData = devctl->m_pScanFrontImageData;
      // A missing face gets size 0, so a node's size never describes a buffer it does not hold.
      node->FrontImageSize = node->FrontImageData ? devctl->m_ulScanFrontImageSize : 0;
      node->BackImageData = devctl->m_pScanBackImageData;
      node->BackImageSize = node->BackImageData ? devctl->m_ulScanBackImageSize : 0;
      node->ImageDataInfo.tImgDataInfo = devctl->m_ImgDataInfo;
      node->ImageDataInfo.tAutoColorInfo = devctl->m_AutoColorDetectInfo;
      node->SoftCrpRetry = devctl->m_bScanSoftCrpRetry;
      node->pNext = nullptr;
      // Nulling the scan-side pointers hands ownership to the node; otherwise ScanPapers would
      // free the adopted buffers before its next fetch.
      devctl->m_pScanFrontImageData = devctl->m_pScanBackImageData = nullptr;
      devctl->m_ulScanFrontImageSize = devctl->m_ulScanBackImageSize = 0;
      devctl->PushNode(node);
    }
    // Cancellation is checked after the sheet was queued, so the sheet in hand still reaches the
    // reader.
    if (devctl->m_bIsCancel) {
      Trace(kTag, "devctl->m_bIsCancel");
      // A cancelled batch must not look like one that ended well.
      error = SANE_STATUS_CANCELLED;
      break;
    }
    usleep(100);
  }
  // The error is stored before the end mark, so whoever sees the thread ended reads its final
  // code.
  devctl->m_ulThreadError.store(error);
  Trace(kTag, "end");
  devctl->MarkThreadEnded();  // last act: the object may go once the thread is joined
  return nullptr;
}

// Joins only a thread that has already marked its end, so it never waits on a running scan. It
// joins only once, because m_bThreadJoinable is cleared after the join.
void KeloDevCtl::JoinEndedThread() {
  if (m_bThreadJoinable && ThreadEnded()) {
    pthread_join(m_phandle, nullptr);
    m_bThreadJoinable = false;
  }
}

// Polls the end mark every 500 microseconds rather than waiting on the condition variable. If no
// thread was ever created it returns at once.
void KeloDevCtl::WaitThreadEnd() {
  if (!m_bThreadCreated) return;
  while (!ThreadEnded()) usleep(500);
  JoinEndedThread();
}

uint32_t KeloDevCtl::Start() {
  static const char* const kTag = "KeloDevCtl::Start";
  Trace(kTag, "start");
  // A batch whose scan thread runs, or whose sheets or failure still wait,
  // keeps the properties and the feeding it started with: the thread reads
  // them, and a second reader would take its sheets out of order.
  const bool batchGoesOn = m_bThreadCreated && (!ThreadEnded() || HasQueuedNode() || m_ulThreadError.load() != VK_OK);
  // A new batch takes a fresh copy of the global properties; ScanPapers and the thread read only
  // this copy.
  if (!batchGoesOn) m_PropInfo = g_PropInfo;
  m_bScanning = true;
  if (!batchGoesOn && DoCheckPropList() != VK_OK) {
    m_bScanning = false;  // a refused start is no scan: signals end the process again
    Error(kTag, "DoCheckPropList() != VK_OK");
    return QV_ERR_CTL_ILLEGAL_PARAM;
  }
  // Cleared here so a cancel left over from an earlier batch does not stop the new thread after
  // its first sheet.
  m_bIsCancel = false;

  if (!m_PropInfo.AUTOFEED) {
    for (;;) {
      // A page already held from an earlier call is handed out without scanning; otherwise sheets
      // are scanned until one yields a front or back face.
      if (m_pFrontImageData) break;
      if (m_pBackImageData) break;
      uint32_t result = ScanPapers(this);
      if (result != VK_OK) {
        Trace(kTag, "end");
        return result;
      }
    }
  } else {
    JoinEndedThread();
    // A fresh thread starts when none was ever created, or when the last one ended with VK_OK. One
    // that ended with an error is not restarted, so its code keeps surfacing through the null node
    // below until Cancel resets m_ulThreadError.
    if (!m_bThreadCreated || (ThreadEnded() && m_ulThreadError.load() == VK_OK)) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) {
        m_bScanning = false;
        return QV_ERR_CTL_ILLEGAL_PARAM;
      }
      // Error and end mark are reset before pthread_create, so the new thread is not taken as
      // ended because of the old mark.
      m_ulThreadError = VK_OK;
      m_bThreadEnded = false;
      int rc = pthread_create(&m_phandle, &attr, DoScanThreadFunc, this);
      pthread_attr_destroy(&attr);
      if (rc != 0) {
        // A thread that never started counts as ended, so the end tests in EndStart and in later
        // calls to Start do not wait for it.
        m_bThreadEnded = true;
        m_bScanning = false;
        return QV_ERR_CTL_ILLEGAL_PARAM;
      }
      m_bThreadCreated = true;
      m_bThreadJoinable = true;
    }
    // If ImageProcess leaves both faces null, the loop takes the next queued sheet.
    while (!m_pFrontImageData && !m_pBackImageData) {
      IMAGEDATA_NODE* node = WaitForNode();
      if (!node) {
        JoinEndedThread();
        m_bScanning = false;
        WriteLog(LOG_LEVEL_DEBUG, kTag, "pthread_kill(m_phandle, 0) == ESRCH");
        // The queue is empty and the thread has ended, so the stored code is the batch's outcome;
        // after a cancel this is SANE_STATUS_CANCELLED.
        return m_ulThreadError.load();
      }
      m_pFrontImageData = node->FrontImageData;
      m_ulFrontImageSize = node->FrontImageSize;
      m_pBackImageData = node->BackImageData;
      m_ulBackImageSize = node->BackImageSize;
      // The sheet's image parameters go into the global record that GetParameters reads, so they
      // describe the page handed out, not the one the thread is scanning.
      g_ImgDataInfo = node->ImageDataInfo.tImgDataInfo;
      m_AutoColorInfo = node->ImageDataInfo.tAutoColorInfo;
      m_bSoftCrpRetry = node->SoftCrpRetry;
      // Only the node is freed; its buffers now belong to the reader-side fields.
      free(node);
      uint32_t result = ImageProcess(&m_pFrontImageData, &m_ulFrontImageSize, &m_pBackImageData, &m_ulBackImageSize);
      if (result != VK_OK) {
        EndStart();
        Trace(kTag, "end");
        return result;
      }
    }
  }

  EndStart();
  if (m_pFrontImageData) {
    // With source 3 the global flag records which face went out: a front page sets it false and a
    // back-only page sets it true. GetParameters and GetSelectedInfo then use the back face's
    // frame when it is true.
    if (m_PropInfo.SCAN_SOURCE == 3) g_bIsReadDoubleBack = false;
    Trace(kTag, "front page end");
  } else {
    if (m_PropInfo.SCAN_SOURCE == 3) g_bIsReadDoubleBack = true;
    Trace(kTag, "back page end");
  }
  return VK_OK;
}

// A start that hands out a page without scanning, or after the thread has
// ended, is no scan under way: signals must end the process again. A thread
// that still runs sets and clears the flag for each of its sheets.
void KeloDevCtl::EndStart() {
  if (!m_bThreadCreated || ThreadEnded()) m_bScanning = false;
}

// Cancel and the destructor call this only after WaitThreadEnd, since it frees the scan-side
// buffers and drains the queue while taking nothing from the thread.
void KeloDevCtl::FreePages() {
  free(m_pFrontImageData);
  free(m_pBackImageData);
  free(m_pScanFrontImageData);
  free(m_pScanBackImageData);
  m_pFrontImageData = m_pBackImageData = m_pScanFrontImageData = m_pScanBackImageData = nullptr;
  m_ulFrontImageSize = m_ulBackImageSize = m_ulScanFrontImageSize = m_ulScanBackImageSize = 0;
  while (IMAGEDATA_NODE* node = PopNode()) FreeNode(node);
  std::lock_guard<std::mutex> lock(m_spareLock);
  for (KeptBlock& spare : m_Spare) spare.Release();
}

// Looks only at the larger of the two slots, and ties pick slot 0. With slots of 4096 and 8192
// bytes, a minimum of 6000 gets the 8192-byte block with *capacity set to 8192, and a minimum of
// 9000 gets null.
unsigned char* KeloDevCtl::TakeSpareBlock(size_t minimum, size_t* capacity) {
  std::lock_guard<std::mutex> lock(m_spareLock);
  KeptBlock& larger = m_Spare[0].size >= m_Spare[1].size ? m_Spare[0] : m_Spare[1];
  if (!larger.data || larger.size < minimum) return nullptr;
  unsigned char* block = larger.data;
  *capacity = larger.size;
  larger.HandOn();
  return block;
}

// The block goes into the smaller slot, ties again choosing slot 0, so the larger kept block stays
// where it is.
void KeloDevCtl::GiveSpareBlock(unsigned char* block, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_spareLock);
  (m_Spare[0].size <= m_Spare[1].size ? m_Spare[0] : m_Spare[1]).Keep(block, bytes);
}

void KeloDevCtl::Cancel() {
  static const char* const kTag = "KeloDevCtl::Cancel";
  Trace(kTag, "start");
  // Raised first, so the thread stops after the sheet it holds.
  m_bIsCancel = true;
  g_bIsReadDoubleBack = false;
  // The thread finishes the sheet in hand; nothing is freed under it, and
  // the next batch is marked only once it can no longer start a sheet.
  WaitThreadEnd();
  // The next batch repeats the once-per-batch steps in ScanPrepare.
  m_bFirstScan = true;
  if (DoBatch(false) != VK_OK) Error(kTag, "DoBatch(false) != VK_OK ");
  FreePages();
  m_bScanSoftCrpRetry = 0;
  m_bSoftCrpRetry = 0;
  // With the error reset, the next autofeed Start may create a thread again.
  m_ulThreadError = VK_OK;
  Trace(kTag, "end");
}

SANE_Status KeloDevCtl::ConvertToSaneErr(uint32_t code) {
  static const char* const kTag = "KeloDevCtl::ConvertToSaneErr";
  Trace(kTag, "start");
  SANE_Status status;
  // errno is examined before the code and overrides it. Callers set errno to 0 before the device
  // step, so a value left by earlier calls does not decide the status.
  if (errno == EBUSY) {
    status = SANE_STATUS_DEVICE_BUSY;
  } else if (errno == EPERM || errno == EACCES) {
    status = SANE_STATUS_ACCESS_DENIED;
  } else if (code <= SANE_STATUS_ACCESS_DENIED) {
    status = static_cast<SANE_Status>(code);
  } else {
    switch (code) {
      case QV_ERR_CTL_ILLEGAL_PARAM:
        status = SANE_STATUS_INVAL;
        break;
      case QV_ERR_CTL_NOT_SUPPORT:
        status = SANE_STATUS_UNSUPPORTED;
        break;
      case QV_ERR_CTL_NO_MEMORY:
        status = SANE_STATUS_NO_MEM;
        break;
      case QV_ERR_CTL_TIMEOUT:
        status = SANE_STATUS_DEVICE_BUSY;
        break;
      case QV_ERR_CTL_PAPER_JAM:
      case QV_ERR_CTL_DOUBLE_FEED:
      case QV_ERR_CTL_DATA_NOT_ENOUGH:
        status = SANE_STATUS_JAMMED;
        break;
      case QV_ERR_CTL_COVER_OPEN:
        status = SANE_STATUS_COVER_OPEN;
        break;
      case QV_ERR_CTL_NO_PAPER:
        status = SANE_STATUS_NO_DOCS;
        break;
      case QV_ERR_CTL_STOP_QUICKLY:
        status = SANE_STATUS_CANCELLED;
        break;
      // Any other device-control code is reported as an I/O error.
      default:
        status = SANE_STATUS_IO_ERROR;
        break;
    }
  }
  Trace(kTag, "end");
  return status;
}

}  // namespace dravnmain
