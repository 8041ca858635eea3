/*
 * Finds the configured scanners on USB through libusb, opens one, and moves data to and from it.
 * GetDeviceList keeps a linked list of device nodes from one listing to the next and copies up to
 * KELO_MAX_USB_DEVICE of them into the fixed array m_tKeloDev; m_iCurIndex picks the record that
 * the transfers and Close use. The open handle is stored in both the record and its node, so a new
 * listing keeps it. Open needs a listing first, and it needs a new one after FreeDeviceList or
 * ReleaseLibusbResource, because those clear every ptDevice. Open takes the exclusive control file
 * before it touches the device, and CloseCurrent gives the file back.
 */
#include "usb_manager.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config_file.h"
#include "log.h"
#include "system_tools.h"

namespace {

// Only per-interface, image and vendor-specific classes count; a device with none of these on any
// alternate setting is never listed.
bool IsScannerInterfaceClass(int cls) {
  return cls == LIBUSB_CLASS_PER_INTERFACE || cls == LIBUSB_CLASS_IMAGE || cls == LIBUSB_CLASS_VENDOR_SPEC;
}

// The errno behind a failed open or claim. libusb keeps the system call's
// errno; its own code tells the same when something has reset errno since.
int OpenErrno(int libusbResult) {
  // errno is read first, before any logging can change it. Example: libusb_open gives
  // LIBUSB_ERROR_ACCESS while errno is 0, so the result is EACCES.
  int err = errno;
  if (err == EPERM || err == EACCES || err == EBUSY) return err;
  if (libusbResult == LIBUSB_ERROR_ACCESS) return EACCES;
  if (libusbResult == LIBUSB_ERROR_BUSY) return EBUSY;
  return err;
}

// SANE status of a failed open or claim, by its errno.
int StatusOfOpenErrno(int err) {
  // EPERM and EACCES map to 11 and EBUSY maps to 3. Any other value, including ENODEV and 0, maps
  // to 9.
  const char* fn = "KeloManagerUsb::Open";
  if (err == EPERM || err == EACCES) {
    WriteLog(LOG_LEVEL_ERROR, fn, "errno == EPERM");
    return 11;  // SANE_STATUS_ACCESS_DENIED
  }
  if (err == EBUSY) {
    WriteLog(LOG_LEVEL_ERROR, fn, "errno == EBUSY");
    return 3;  // SANE_STATUS_DEVICE_BUSY
  }
  return 9;  // SANE_STATUS_IO_ERROR
}

}  // namespace

KeloManagerUsb::KeloManagerUsb(KELO_DEVICE_ROW_LOOKUP lookup, KeloBackendKind kind)
    : m_tExclusive(kind), m_pfnLookup(lookup), m_eKind(kind) {
  // With every record zeroed, no ptHandle is set, so HasHandle stays false until an Open succeeds.
  memset(m_tKeloDev, 0, sizeof m_tKeloDev);
}

KeloManagerUsb::~KeloManagerUsb() {
  // An exit without close or libusb release still gives everything back.
  CloseCurrent();
  ReleaseLibusbResource();
  while (m_pDevList) {
    KELO_USB_DEVICE_NODE* next = m_pDevList->next;
    free(m_pDevList->tDevice.sscDevName);
    free(m_pDevList);
    m_pDevList = next;
  }
  ReleaseShareMemory();
}

KELO_USB_DEVICE_NODE* KeloManagerUsb::FindNode(const char* devName) {
  // The search is linear and by name. Names are unique, because GetDeviceList reuses an existing
  // node when it meets its name again.
  for (KELO_USB_DEVICE_NODE* n = m_pDevList; n; n = n->next)
    if (strcmp(n->tDevice.sscDevName, devName) == 0) return n;
  return nullptr;
}

bool KeloManagerUsb::HasHandle() const {
  // The range check matters because GetDeviceList rebuilds the records and resets m_iCurIndex.
  return m_iCurIndex >= 0 && m_iCurIndex < KELO_MAX_USB_DEVICE && m_tKeloDev[m_iCurIndex].ptHandle != nullptr;
}

// The handle is kept in the record and in its node, so that a listing
// while the device is open does not lose it.
void KeloManagerUsb::ForgetHandle() {
  // The caller must make sure m_iCurIndex names a valid record.
  KELO_USB_DEVICE& dev = m_tKeloDev[m_iCurIndex];
  if (dev.sscDevName)
    if (KELO_USB_DEVICE_NODE* node = FindNode(dev.sscDevName)) node->tDevice.ptHandle = nullptr;
  dev.ptHandle = nullptr;
}

int KeloManagerUsb::GetDeviceList(int* count) {
  const char* fn = "KeloManagerUsb::GetDeviceList";
  CLogScope scope(fn);
  const bool main = m_eKind == KELO_BACKEND_MAIN;
  if (count == nullptr) {
    WriteLog(LOG_LEVEL_ERROR, fn, "ipDevCount == NULL");
    return 4;
  }
  *count = 0;
  // Every node starts out stale; a node seen again in this listing is cleared below and so
  // survives.
  for (KELO_USB_DEVICE_NODE* n = m_pDevList; n; n = n->next) n->iStale = 1;
  // A listing that fails below must not lose the device that is open: it
  // stays the current record (though not listed) until it is closed.
  const KELO_USB_DEVICE held = HasHandle() ? m_tKeloDev[m_iCurIndex] : KELO_USB_DEVICE{};
  // The held record sits in slot 0, but m_iDevNum is 0, so GetDevice and Open cannot reach it by
  // index.
  m_iCurIndex = 0;
  m_iDevNum = 0;
  memset(m_tKeloDev, 0, sizeof m_tKeloDev);
  m_tKeloDev[0] = held;

  std::vector<kelo_cfg_info> configured;
  // The config file decides which vendor and product pairs are accepted; a device that is not in
  // it is skipped even when the lookup knows it.
  if (SaveConfigFile(&configured) != 0) {
    WriteLog(LOG_LEVEL_ERROR, fn, main ? "failed to read configfile" : "SaveConfigFile error");
    return 4;
  }
  // libusb is started once and stays up until ReleaseLibusbResource.
  if (!m_bLibusbInit) {
    if (libusb_init(nullptr) != 0) {
      WriteLog(LOG_LEVEL_ERROR, fn, main ? "libusb_init failure" : "libusb_init error");
      return 4;
    }
    m_bLibusbInit = true;
  }
  // The previous list is freed with unref set; the loop below refreshes ptDevice in the nodes of
  // devices still present.
  if (m_ptUsbDevList) {
    libusb_free_device_list(m_ptUsbDevList, 1);
    m_ptUsbDevList = nullptr;
  }
  ssize_t listed = libusb_get_device_list(nullptr, &m_ptUsbDevList);
  if (listed < 0) {
    m_ptUsbDevList = nullptr;
    WriteLog(LOG_LEVEL_ERROR, fn, main ? "libusb_get_device_list failure" : "libusb_get_device_list error");
    return 4;
  }

  for (ssize_t d = 0; d < listed; ++d) {
    libusb_device* device = m_ptUsbDevList[d];
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != 0) continue;
    // The loops go through configurations, then interfaces, then alternate settings; named stops
    // all three after the first match.
    bool named = false;  // one node per device, with the first matching interface
    for (int c = 0; c < desc.bNumConfigurations && !named; ++c) {
      libusb_config_descriptor* config = nullptr;
      if (libusb_get_config_descriptor(device, static_cast<uint8_t>(c), &config) != 0) continue;
      for (int i = 0; i < config->bNumInterfaces && !named; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int a = 0; a < itf.num_altsetting && !named; ++a) {
          if (!IsScannerInterfaceClass(itf.altsetting[a].bInterfaceClass)) continue;
          for (const kelo_cfg_info& cfg : configured) {
            if (cfg.iVendorId != desc.idVendor || cfg.iProductId != desc.idProduct) continue;
            KELO_DEVICE_ROW_TEXTS row{};
            if (!m_pfnLookup || !m_pfnLookup(desc.idVendor, desc.idProduct, &row) || !row.pszModel) continue;
            char name[256];
            // The name is the model, then the bus, then the address, each number padded to three
            // digits. Example: bus 1, address 5 gives "MODEL:001:005". Plugged in again at another
            // address, the device gets a new name and a new node.
            snprintf(name, sizeof name, "%s:%03u:%03u", row.pszModel, libusb_get_bus_number(device),
                     libusb_get_device_address(device));
            if (KELO_USB_DEVICE_NODE* node = FindNode(name)) {
              node->iStale = 0;
              // The earlier list, and maybe the device object with it, is gone.
              node->tDevice.ptDevice = device;
              named = true;
              break;
            }
            // A new node also needs the type and vendor texts; a known node does not.
            if (!row.pszType || !row.pszVendor) continue;
            KELO_USB_DEVICE_NODE* node = static_cast<KELO_USB_DEVICE_NODE*>(calloc(1, sizeof *node));
            if (!node) {
              libusb_free_config_descriptor(config);
              WriteLog(LOG_LEVEL_ERROR, fn, "tpKeloDevInfo == NULL");
              return 10;
            }
            KELO_USB_DEVICE& dev = node->tDevice;
            dev.sscDevName = strdup(name);
            if (!dev.sscDevName) {
              free(node);
              libusb_free_config_descriptor(config);
              WriteLog(LOG_LEVEL_ERROR, fn, "tKeloDev.sscDevName == NULL");
              return 10;
            }
            dev.sscDevType = row.pszType;
            dev.iVendorId = desc.idVendor;
            dev.iProductId = desc.idProduct;
            dev.sscVendor = row.pszVendor;
            dev.sscModel = row.pszModel;
            dev.iOutEndpoint = KELO_USB_OUT_ENDPOINT;
            dev.iInEndpoint = KELO_USB_IN_ENDPOINT;
            dev.ptDevice = device;
            dev.iConfigIndex = c;
            dev.iInterfaceIndex = i;
            // New nodes go on the head, so the list runs newest first.
            node->next = m_pDevList;
            m_pDevList = node;
            named = true;
            break;
          }
        }
      }
      // The config descriptor is freed once per configuration, also after a match ends the inner
      // loops early.
      libusb_free_config_descriptor(config);
    }
  }

  // Drop the devices gone since the last listing; an open one stays until
  // it is closed.
  for (KELO_USB_DEVICE_NODE** link = &m_pDevList; *link;) {
    KELO_USB_DEVICE_NODE* node = *link;
    // A stale node that holds a handle is kept, so Close can still find it.
    if (node->iStale && !node->tDevice.ptHandle) {
      *link = node->next;
      free(node->tDevice.sscDevName);
      free(node);
    } else {
      link = &node->next;
    }
  }
  // At most KELO_MAX_USB_DEVICE nodes are copied; the rest stay in the list but are not offered.
  for (KELO_USB_DEVICE_NODE* n = m_pDevList; n && m_iDevNum < KELO_MAX_USB_DEVICE; n = n->next)
    m_tKeloDev[m_iDevNum++] = n->tDevice;
  // Example: node A is created first and then B, so the list is B→A and the copy is [B, A];
  // reversing it gives [A, B].
  ReverseDevInfo();
  // The current record follows the one that holds a handle; when none does, it stays 0.
  for (int i = 0; i < m_iDevNum; ++i)
    if (m_tKeloDev[i].ptHandle) m_iCurIndex = i;

  // An empty result returns 4 with *count left at 0; stale nodes are already freed by then.
  if (m_iDevNum <= 0) {
    WriteLog(LOG_LEVEL_ERROR, fn, "iDevNum <= 0");
    return 4;
  }
  *count = m_iDevNum;
  return 0;
}

void KeloManagerUsb::ReverseDevInfo() {
  for (int i = 0, j = m_iDevNum - 1; i < j; ++i, --j) {
    KELO_USB_DEVICE t = m_tKeloDev[i];
    m_tKeloDev[i] = m_tKeloDev[j];
    m_tKeloDev[j] = t;
  }
}

KELO_USB_DEVICE* KeloManagerUsb::GetDevice(int index) {
  // The index is checked against m_iDevNum, not against the array size.
  if (index < 0 || index >= m_iDevNum) {
    WriteLog(LOG_LEVEL_ERROR, "KeloManagerUsb::GetDevice", "out of range");
    return nullptr;
  }
  return &m_tKeloDev[index];
}

unsigned int KeloManagerUsb::SwitchScanner(const char* devName) {
  // Returns the listed device's product id, or 0 for a null name or a name that is not listed.
  if (!devName) return 0;
  for (int i = 0; i < m_iDevNum; ++i) {
    if (m_tKeloDev[i].sscDevName && strcmp(m_tKeloDev[i].sscDevName, devName) == 0) {
      snprintf(SetMessage(), 4096, "%s is %x", devName, static_cast<unsigned>(m_tKeloDev[i].iProductId));
      WriteLog(LOG_LEVEL_TRACE, "KeloManagerUsb::SwitchScanner", SetMessage());
      return static_cast<unsigned>(m_tKeloDev[i].iProductId);
    }
  }
  return 0;
}

int KeloManagerUsb::Open(const char* devName) {
  const char* fn = "KeloManagerUsb::Open";
  CLogScope scope(fn);
  if (!devName) {
    WriteLog(LOG_LEVEL_ERROR, fn, "pDevName == NULL");
    return 4;
  }
  // Taking exclusive control comes first, so every failure below must end it again.
  int status = StartExcusive(devName);
  if (status != 0) {
    WriteLog(LOG_LEVEL_DEBUG, "VkUSBDriver::Open", "failed to excusive");
    return status;
  }
  int index = -1;
  for (int i = 0; i < m_iDevNum && index < 0; ++i)
    if (m_tKeloDev[i].sscDevName && strcmp(m_tKeloDev[i].sscDevName, devName) == 0) index = i;

  int err = ENODEV;
  if (index < 0 || !m_tKeloDev[index].ptDevice) {
    // Not listed, or its libusb device was released since the listing.
    WriteLog(LOG_LEVEL_ERROR, fn, "usb_open() == NULL");
  } else {
    KELO_USB_DEVICE& dev = m_tKeloDev[index];
    libusb_device_handle* handle = nullptr;
    // errno is cleared so that OpenErrno sees only what this call set.
    errno = 0;
    int result = libusb_open(dev.ptDevice, &handle);
    if (result != 0 || !handle) {
      err = OpenErrno(result);
      WriteLog(LOG_LEVEL_ERROR, fn, "libusb_open() == NULL");
    } else {
      // The index and handle are set before the claim, so a failed claim makes ForgetHandle clear
      // the right record and node.
      m_iCurIndex = index;
      dev.ptHandle = handle;
      if (KELO_USB_DEVICE_NODE* node = FindNode(dev.sscDevName)) node->tDevice.ptHandle = handle;
      WriteLog(LOG_LEVEL_DEBUG, fn, "found device");
      errno = 0;
      result = libusb_claim_interface(handle, dev.iInterfaceIndex);
      // On success the exclusive control file is kept until the device is closed.
      if (result == 0) return 0;
      err = OpenErrno(result);
      WriteLog(LOG_LEVEL_ERROR, fn,
               m_eKind == KELO_BACKEND_MAIN ? "usb_claim_interface() < 0" : "libusb_claim_interface() < 0");
      libusb_close(handle);
      ForgetHandle();
    }
  }
  // Example: a name that is not listed leaves err at ENODEV, which gives status 9.
  status = StatusOfOpenErrno(err);
  // Keeping the record would answer every later open of this process busy.
  EndExcusive(devName);
  return status;
}

void KeloManagerUsb::Close() {
  const bool main = m_eKind == KELO_BACKEND_MAIN;
  const char* fn = "KeloManagerUsb::Close";
  WriteLog(main ? LOG_LEVEL_DETAIL : LOG_LEVEL_TRACE, fn, "start");
  CloseCurrent();
  // The other backend kind keeps libusb and its device list across closes.
  if (main) ReleaseLibusbResource();  // the main backend ends its libusb use at every close
  WriteLog(main ? LOG_LEVEL_DETAIL : LOG_LEVEL_TRACE, fn, "end");
}

void KeloManagerUsb::CloseCurrent() {
  // Without a handle nothing happens, so the exclusive file is ended only for a device that is
  // actually open.
  if (!HasHandle()) return;
  KELO_USB_DEVICE& dev = m_tKeloDev[m_iCurIndex];
  libusb_release_interface(dev.ptHandle, dev.iInterfaceIndex);
  libusb_close(dev.ptHandle);
  ForgetHandle();
  // ForgetHandle clears only the handle, so sscDevName is still valid here.
  EndExcusive(dev.sscDevName);
}

void KeloManagerUsb::FreeDeviceList() {
  if (m_ptUsbDevList) {
    libusb_free_device_list(m_ptUsbDevList, 1);
    m_ptUsbDevList = nullptr;
  }
  // What the records and nodes point at may be freed now: an open must list
  // again first.
  for (int i = 0; i < KELO_MAX_USB_DEVICE; ++i) m_tKeloDev[i].ptDevice = nullptr;
  for (KELO_USB_DEVICE_NODE* n = m_pDevList; n; n = n->next) n->tDevice.ptDevice = nullptr;
}

void KeloManagerUsb::ReleaseLibusbResource() {
  CLogScope scope("KeloManagerUsb::ReleaseLibusbResource");
  if (!m_bLibusbInit) return;
  CloseCurrent();  // a handle must not outlive the libusb it belongs to
  FreeDeviceList();
  // Ends libusb's default context, which libusb_init(nullptr) started.
  libusb_exit(nullptr);
  m_bLibusbInit = false;
}

int KeloManagerUsb::RawWriteData(unsigned char* buffer, unsigned int length) {
  const char* fn = "KeloManagerUsb::RawWriteData";
  CLogScope scope(fn);
  // A length above INT_MAX is refused, because libusb takes the length as an int.
  if (!buffer || !HasHandle() || length > static_cast<unsigned>(INT_MAX)) {
    WriteLog(LOG_LEVEL_ERROR, fn, "invalid parameter or device not open");
    return -1;
  }
  const KELO_USB_DEVICE& dev = m_tKeloDev[m_iCurIndex];
  int written = 0;
  int result = libusb_bulk_transfer(dev.ptHandle, static_cast<unsigned char>(dev.iOutEndpoint), buffer,
                                    static_cast<int>(length), &written, static_cast<unsigned>(m_iTimeOut));
  // The timeout is m_iTimeOut milliseconds. A partial write counts as a failure.
  if (result != 0 || static_cast<unsigned>(written) != length) {
    WriteLog(LOG_LEVEL_ERROR, fn, "iResult != 0 || (UInt32) iWriteLen != ulBufferSize");
    return -1;
  }
  return 0;
}

int KeloManagerUsb::RawReadData(unsigned char* buffer, unsigned int length, unsigned int* count) {
  const char* fn = "KeloManagerUsb::RawReadData";
  CLogScope scope(fn);
  if (!buffer || !count || !HasHandle() || length > static_cast<unsigned>(INT_MAX)) {
    WriteLog(LOG_LEVEL_ERROR, fn, "invalid parameter or device not open");
    return -1;
  }
  const KELO_USB_DEVICE& dev = m_tKeloDev[m_iCurIndex];
  int got = 0;
  int result = libusb_bulk_transfer(dev.ptHandle, static_cast<unsigned char>(dev.iInEndpoint), buffer,
                                    static_cast<int>(length), &got, static_cast<unsigned>(m_iTimeOut));
  // A short read fails too, so *count always equals length on success.
  if (result != 0 || static_cast<unsigned>(got) != length) {
    WriteLog(LOG_LEVEL_ERROR, fn, "failed");
    return -1;
  }
  *count = static_cast<unsigned>(got);
  return 0;
}

int KeloManagerUsb::SendControlMsg(unsigned char* buffer, unsigned int length) {
  const char* fn = "KeloManagerUsb::SendControlMsg";
  CLogScope scope(fn);
  // The length field is 16 bits: a longer buffer would go out cut short.
  if (!HasHandle() || length > 0xFFFF || (!buffer && length > 0)) {
    WriteLog(LOG_LEVEL_ERROR, fn, "invalid parameter or device not open");
    return -1;
  }
  // Request type 0x40 is a host-to-device vendor request sent to the device.
  int result = libusb_control_transfer(m_tKeloDev[m_iCurIndex].ptHandle, 0x40, 4, 0, 0, buffer,
                                       static_cast<uint16_t>(length), static_cast<unsigned>(m_iTimeOut));
  if (result < 0 || static_cast<unsigned>(result) != length) {
    WriteLog(LOG_LEVEL_ERROR, fn, "iResult != 0");
    return -1;
  }
  return 0;
}

bool KeloManagerUsb::InitSystemToolPath() {
  const char* fn = "KeloManagerUsb::InitSystemToolPath";
  CLogScope scope(fn);
  // Both tools are searched for even when the first is missing, so each absence is logged.
  bool ps = FindSystemTool("ps", m_szPsPath);
  if (!ps) WriteLog(LOG_LEVEL_ERROR, fn, "system command 'ps' is not found");
  bool grep = FindSystemTool("grep", m_szGrepPath);
  if (!grep) WriteLog(LOG_LEVEL_ERROR, fn, "system command 'grep' is not found");
  return ps && grep;
}

int KeloManagerUsb::StartExcusive(const char* devName) {
  // A null name falls back to the current record's name.
  if (!devName) devName = m_tKeloDev[m_iCurIndex].sscDevName;
  return CreateControlFile(devName);
}

bool KeloManagerUsb::EndExcusive(const char* devName) {
  if (!devName) devName = m_tKeloDev[m_iCurIndex].sscDevName;
  return DeleteControlFile(devName);
}
