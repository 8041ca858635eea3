/*
 * Runs one simulated USB device behind the libusb calls. Most calls take the device mutex, answer
 * NO_DEVICE once the device is gone, use up any matching injected errno fault, and only then ask
 * the model; Guarded turns a model's exception into LIBUSB_ERROR_OTHER. Transfers are numbered per
 * device, and that number picks a scripted fault (hold, unplug, failure, stall, short, time-out)
 * before Deliver and Answer move the bytes. A claim is tracked twice: by handle inside the
 * process, and through the claim lock for other processes. SimScenarioDevices builds the device
 * list from the scenario file and keeps it until the variable or the file changes.
 */
#include "sim_device.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "descriptors.h"
#include "transcript.h"

namespace dravn_sim {
namespace {

// Negative results are libusb error codes and print as their names. Zero and byte counts print as
// numbers.
std::string ResultText(int result) { return result < 0 ? libusb_error_name(result) : std::to_string(result); }

std::string Hex2(unsigned v) {
  char buf[8];
  // Masking to the low byte keeps the text to "0x" plus two digits, which fits the 8-byte buffer
  // with its terminator.
  snprintf(buf, sizeof buf, "0x%02x", v & 0xFF);
  return buf;
}

std::string Hex4(unsigned v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04x", v & 0xFFFF);
  return buf;
}

// A model's exception must not reach the application through a C call.
template <typename Call>
int Guarded(const SimDeviceSpec& spec, Call call) {
  try {
    return call();
  } catch (const std::exception& e) {
    fprintf(stderr, "dravn-sim: %03u:%03u %s model failed: %s\n", spec.bus, spec.address, spec.family.c_str(),
            e.what());
  } catch (...) {
    fprintf(stderr, "dravn-sim: %03u:%03u %s model failed\n", spec.bus, spec.address, spec.family.c_str());
  }
  // Reached only after an exception. A normal return passes the model's value through unchanged.
  return LIBUSB_ERROR_OTHER;
}

// A held transfer: the file tells a test that the program has come this far,
// and the test removes it (or kills the program) to go on.
void HoldWhileFileExists(const std::string& path) {
  // Creating the file tells the test that the transfer is held. If it cannot be created, stat
  // fails at once and no hold happens.
  if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
  struct stat st;
  // 6000 rounds of 10 ms limit the hold to about a minute. After that the transfer goes on even if
  // the file is still there.
  for (int i = 0; i < 6000 && stat(path.c_str(), &st) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool IsIn(const SimTransfer& t) {
  // Direction comes from bit 7 of bmRequestType for control transfers and of the endpoint address
  // otherwise; for example, 0x81 is in and 0x02 is out.
  return (t.kind == SimTransferKind::Control ? t.setup.requestType : t.endpoint) & LIBUSB_ENDPOINT_IN;
}

}  // namespace

SimDevice::SimDevice(SimDeviceSpec spec, std::unique_ptr<SimDeviceModel> model, const std::string& scenarioPath)
    : m_spec(std::move(spec)), m_model(std::move(model)), m_faults(m_spec.faults), m_claimLock(scenarioPath, m_spec) {
  char name[16];
  snprintf(name, sizeof name, "%03u:%03u", m_spec.bus, m_spec.address);
  m_name = name;
  auto latency = m_spec.params.find("latency_ms");
  // A negative latency_ms clamps to 0. Text that does not start with digits parses as 0, so there
  // is no delay.
  if (latency != m_spec.params.end()) m_latencyMs = std::max(0L, strtol(latency->second.c_str(), nullptr, 10));
  // The model gets the device mutex so that it can drop it while it waits. The model is owned
  // here, so the pointer lives exactly as long as the model.
  m_model->m_deviceLock = &m_lock;
}

SimDevice::~SimDevice() = default;

bool SimDevice::Gone() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_gone;
}

int SimDevice::Present() const { return Gone() ? LIBUSB_ERROR_NO_DEVICE : 0; }

int SimDevice::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  int result = 0;
  if (m_gone) {
    result = LIBUSB_ERROR_NO_DEVICE;
  } else {
    // The model's result is discarded, so a present device always reports 0.
    Guarded(m_spec, [&] {
      m_model->Reset();
      return 0;
    });
  }
  Log("reset -> " + ResultText(result));
  return result;
}

int SimDevice::Configuration() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_configuration;
}

// Errno faults match by kind, and the first one with uses left wins. A positive times counts down
// and 0 means spent: with times 2, two calls fail and the third passes. A negative count never
// runs out.
SimFault* SimDevice::TakeErrnoFault(SimFaultKind kind) {
  for (auto& f : m_faults)
    if (f.kind == kind && f.times != 0) {
      if (f.times > 0) --f.times;
      return &f;
    }
  return nullptr;
}

// Matches the transfer's ordinal exactly. Because the ordinal only grows, each transfer fault can
// fire at most once per device; the first one in scenario order wins.
const SimFault* SimDevice::TransferFault(long k) const {
  for (const auto& f : m_faults)
    if (f.transfer == k) return &f;
  return nullptr;
}

int SimDevice::Open(int* sysErrno) {
  std::lock_guard<std::mutex> lock(m_lock);
  *sysErrno = 0;
  int result;
  if (m_gone) {
    *sysErrno = ENODEV;
    result = LIBUSB_ERROR_NO_DEVICE;
  } else if (const SimFault* f = TakeErrnoFault(SimFaultKind::OpenErrno)) {
    *sysErrno = f->sysErrno;
    result = SimErrnoToLibusb(f->sysErrno);
  } else {
    result = Guarded(m_spec, [&] { return m_model->Open(); });
  }
  Log("open -> " + ResultText(result));
  return result;
}

void SimDevice::Close(const void* handle) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only the claiming handle's close drops the claim and releases the model. The model's Close
  // runs for every handle, even after the device is gone.
  if (m_claimedBy == handle) {
    m_claimedBy = nullptr;
    m_claimLock.Close();
    Guarded(m_spec, [&] {
      m_model->Release();
      return 0;
    });
  }
  Guarded(m_spec, [&] {
    m_model->Close();
    return 0;
  });
  Log("close");
}

int SimDevice::Claim(const void* handle, int interfaceNumber, int* sysErrno) {
  std::lock_guard<std::mutex> lock(m_lock);
  *sysErrno = 0;
  int result;
  if (m_gone) {
    *sysErrno = ENODEV;
    result = LIBUSB_ERROR_NO_DEVICE;
  } else if (interfaceNumber < 0 || interfaceNumber >= static_cast<int>(SimInterfaceClasses(m_spec).size())) {
    *sysErrno = ENOENT;
    result = LIBUSB_ERROR_NOT_FOUND;
  } else if (m_claimedBy == handle) {
    // A handle claiming again asks only the claim lock. It uses up no fault and does not call the
    // model's Claim.
    result = m_claimLock.Take(interfaceNumber);
  } else if (m_claimedBy) {
    // Another handle of this process holds it, as usbfs tells a second
    // claimer.
    *sysErrno = EBUSY;
    result = LIBUSB_ERROR_BUSY;
  } else if (const SimFault* f = TakeErrnoFault(SimFaultKind::ClaimErrno)) {
    *sysErrno = f->sysErrno;
    result = SimErrnoToLibusb(f->sysErrno);
  } else if ((result = m_claimLock.Take(interfaceNumber)) == 0) {
    // Another process holds it otherwise, as the kernel tells a claimer.
    result = Guarded(m_spec, [&] { return m_model->Claim(); });
    // If the model refuses, the cross-process lock taken just above is given back, so a failed
    // claim leaves nothing held.
    if (result == 0)
      m_claimedBy = handle;
    else
      m_claimLock.Release();
  }
  // Any BUSY, including one from the claim lock or the model, gets EBUSY so that the errno matches
  // the code.
  if (result == LIBUSB_ERROR_BUSY) *sysErrno = EBUSY;
  Log("claim " + std::to_string(interfaceNumber) + " -> " + ResultText(result));
  return result;
}

int SimDevice::Release(const void* handle, int interfaceNumber) {
  std::lock_guard<std::mutex> lock(m_lock);
  int result;
  if (interfaceNumber < 0 || interfaceNumber >= static_cast<int>(SimInterfaceClasses(m_spec).size()) ||
      m_claimedBy != handle) {
    result = LIBUSB_ERROR_NOT_FOUND;
  } else {
    m_claimedBy = nullptr;
    m_claimLock.Release();
    Guarded(m_spec, [&] {
      m_model->Release();
      return 0;
    });
    // A release after the device is gone still frees the claim, yet reports NO_DEVICE.
    result = m_gone ? LIBUSB_ERROR_NO_DEVICE : 0;
  }
  Log("release " + std::to_string(interfaceNumber) + " -> " + ResultText(result));
  return result;
}

int SimDevice::SetConfiguration(const void*, int value) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_gone) return LIBUSB_ERROR_NO_DEVICE;
  // The configuration cannot change while any handle holds a claim, whichever handle asks.
  if (m_claimedBy) return LIBUSB_ERROR_BUSY;
  // Only the one configuration value is accepted, or 0 and -1 to unconfigure. For example, value 2
  // answers NOT_FOUND and leaves the configuration unchanged.
  if (value == kConfigurationValue)
    m_configuration = kConfigurationValue;
  else if (value == 0 || value == -1)
    m_configuration = 0;
  else
    return LIBUSB_ERROR_NOT_FOUND;
  return 0;
}

int SimDevice::SetAltSetting(const void* handle, int interfaceNumber, int alternate) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_gone) return LIBUSB_ERROR_NO_DEVICE;
  // Only alternate 0 of interface 0 exists, and only the claiming handle may select it. Selecting
  // it changes no state.
  if (interfaceNumber != 0 || m_claimedBy != handle || alternate != 0) return LIBUSB_ERROR_NOT_FOUND;
  return 0;
}

int SimDevice::Transfer(SimTransfer& t) {
  // The latency sleep happens before the lock is taken, so it does not delay other threads' calls
  // on this device.
  if (m_latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_latencyMs));
  std::unique_lock<std::mutex> lock(m_lock);
  // Transfers count from 1, and the count advances even when the device is gone, so a fault's
  // number refers to every transfer attempted.
  long k = ++m_transfers;
  t.actual = 0;
  int result;
  // A gone device takes no more faults.
  const SimFault* f = m_gone ? nullptr : TransferFault(k);
  if (f && f->kind == SimFaultKind::Hold) {
    // Not under the device lock: another thread of the program may go on.
    const std::string path = f->path;
    lock.unlock();
    HoldWhileFileExists(path);
    lock.lock();
    // After a hold, the transfer runs without a fault. If the device went away meanwhile through
    // another thread's transfer, the next check catches it.
    f = nullptr;
  }
  if (m_gone) {
    result = LIBUSB_ERROR_NO_DEVICE;
  } else if (!f) {
    result = Deliver(t, t.length);
  } else {
    switch (f->kind) {
      case SimFaultKind::Gone:
        m_gone = true;
        // An unplugged device's claims go with it: plugged in again, it is
        // free for every process.
        m_claimLock.Release();
        result = LIBUSB_ERROR_NO_DEVICE;
        break;
      case SimFaultKind::Fail:
        result = LIBUSB_ERROR_IO;
        break;
      case SimFaultKind::Stall:
        result = LIBUSB_ERROR_PIPE;
        break;
      case SimFaultKind::Short:
        // With f->bytes 4 and a 64-byte request, Answer sees limit 4, at most 4 bytes move, and
        // the transfer reports success.
        result = Deliver(t, std::min(f->bytes, t.length));
        break;
      case SimFaultKind::Timeout:
        // The partial data moves; the transfer still ends in a time-out.
        if (f->bytes > 0) Deliver(t, std::min(f->bytes, t.length));
        result = LIBUSB_ERROR_TIMEOUT;
        break;
      default:
        result = LIBUSB_ERROR_OTHER;
        break;
    }
  }
  LogTransfer(k, t, result);
  return result;
}

// Moves at most `limit` bytes of the transfer.
int SimDevice::Deliver(SimTransfer& t, int limit) {
  // The model receives the cap as its limit. A success leaves the count in t.actual and returns 0.
  int r = Guarded(m_spec, [&] { return Answer(t, limit); });
  // A device that sends more than the host asked for overflows the request.
  if (r > limit) return LIBUSB_ERROR_OVERFLOW;
  if (r < 0) return r;
  t.actual = r;
  return 0;
}

// The byte count or error of one transfer, from the model or, for the
// standard descriptor requests, from the core.
int SimDevice::Answer(SimTransfer& t, int limit) {
  if (t.kind == SimTransferKind::Control) {
    const SimControlSetup& s = t.setup;
    // Only a standard device-to-host GET_DESCRIPTOR (bmRequestType exactly 0x80) is served from
    // the spec. Class and vendor requests, and every out request, go to the model.
    if (s.requestType != LIBUSB_ENDPOINT_IN || s.request != LIBUSB_REQUEST_GET_DESCRIPTOR)
      return m_model->Control(s, t.data, limit);
    // wValue holds the descriptor type in its high byte and the index in its low byte; for
    // example, 0x0302 asks for string descriptor 2.
    auto bytes = SimRawDescriptor(m_spec, static_cast<uint8_t>(s.value >> 8), static_cast<uint8_t>(s.value & 0xFF));
    // An unknown descriptor answers with a stall.
    if (bytes.empty()) return LIBUSB_ERROR_PIPE;
    // The reply is cut to the host's length, so asking for 9 bytes of an 18-byte descriptor copies
    // 9.
    int n = std::min(limit, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.begin() + n, t.data);
    return n;
  }
  if (t.kind == SimTransferKind::Bulk && t.endpoint == kBulkOutEndpoint) return m_model->BulkOut(t.data, limit);
  if (t.kind == SimTransferKind::Bulk && t.endpoint == kBulkInEndpoint) return m_model->BulkIn(t.data, limit);
  if (t.kind == SimTransferKind::Interrupt && t.endpoint == kInterruptInEndpoint)
    return m_model->InterruptIn(t.data, limit);
  // Covers a bulk endpoint the model lacks, a bulk or interrupt endpoint number it does not use,
  // and any interrupt OUT.
  return LIBUSB_ERROR_IO;  // no such endpoint: usbfs refuses the request
}

void SimDevice::Log(const std::string& what) const {
  if (SimTranscriptActive()) SimTranscriptWrite(m_name + " " + what);
}

void SimDevice::LogTransfer(long k, const SimTransfer& t, int result) const {
  // When no transcript is active, the line is never built.
  if (!SimTranscriptActive()) return;
  bool in = IsIn(t);
  std::ostringstream line;
  line << m_name << " #" << k << " ";
  if (t.kind == SimTransferKind::Control) {
    line << "control " << (in ? "in" : "out") << " type=" << Hex2(t.setup.requestType)
         << " req=" << Hex2(t.setup.request) << " value=" << Hex4(t.setup.value) << " index=" << Hex4(t.setup.index);
  } else {
    line << (t.kind == SimTransferKind::Bulk ? "bulk " : "interrupt ") << (in ? "in" : "out")
         << " ep=" << Hex2(t.endpoint);
  }
  // A control transfer answers its byte count, as libusb_control_transfer does.
  int shown = t.kind == SimTransferKind::Control && result == 0 ? t.actual : result;
  line << " len=" << t.length << " actual=" << t.actual << " -> " << ResultText(shown);
  // What the host offered going out, what it received coming in.
  std::string hex = SimHex(t.data, in ? t.actual : t.length);
  if (!hex.empty()) line << " " << hex;
  SimTranscriptWrite(line.str());
}

std::vector<std::shared_ptr<SimDevice>> SimScenarioDevices() {
  // Never destroyed: a scan thread may still use a device while the
  // process exits.
  static auto* mutex = new std::mutex;
  static auto* loadedKey = new std::string;
  static auto* devices = new std::vector<std::shared_ptr<SimDevice>>;
  static bool loaded = false;

  std::lock_guard<std::mutex> lock(*mutex);
  // The scenario is read again on every call, so a changed variable or an edited file takes effect
  // at the next call.
  const char* env = getenv("DRAVN_SIM");
  std::string path = env ? env : "";
  std::string text;
  bool readable = true;
  bool folder = false;
  if (!path.empty()) {
    struct stat st;
    folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::ifstream in(path, std::ios::binary);
    // A folder counts as unreadable even if the stream opens.
    readable = in.is_open() && !folder;
    std::ostringstream s;
    if (readable) s << in.rdbuf();
    text = s.str();
  }
  // The key joins path, readability and the whole content. An unchanged unreadable path does not
  // reload, while any edit, or a switch between readable and unreadable, does.
  std::string key = path + '\n' + (readable ? "r" : "-") + text;
  // Returning the same shared devices keeps their transfer count, fault counts and gone state
  // across calls.
  if (loaded && key == *loadedKey) return *devices;
  loaded = true;
  *loadedKey = key;
  // Devices of the old scenario leave the list, but holders of their shared pointers keep them
  // alive.
  devices->clear();
  if (!readable)
    fprintf(stderr, "dravn-sim: cannot read scenario %s%s; no devices\n", path.c_str(),
            folder ? ": it is a folder" : "");

  std::vector<std::string> messages;
  // Parsing runs even for an unset or unreadable path, on empty text.
  auto specs = SimParseScenario(text, path, &messages);
  for (const auto& m : messages) fprintf(stderr, "dravn-sim: %s\n", m.c_str());
  for (auto& spec : specs) {
    std::string why;
    // A spec whose model cannot be made is skipped, and the rest still load.
    auto model = SimMakeModel(spec, &why);
    if (!model) {
      fprintf(stderr, "dravn-sim: %s:%d: %s; device ignored\n", path.c_str(), spec.line, why.c_str());
      continue;
    }
    devices->push_back(std::make_shared<SimDevice>(std::move(spec), std::move(model), path));
  }
  return *devices;
}

}  // namespace dravn_sim
