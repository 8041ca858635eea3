// The Selko family's maintenance requests: the diagnostic texts answered
// from the scanner's maintenance parameters, over the Selko exchange, each
// inside one connection (handshake ... terminate).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag_request.h"
#include "maintenance_image.h"
#include "scanner_ctrl.h"
#include "stored_answers.h"

namespace devwatch {
namespace {

// Each retried exchange gets kTries attempts with a pause after a failure, then one last attempt
// under kLastTimeOut: 11 attempts at most.
constexpr int kTries = 10;
constexpr unsigned kRetryPause = 1000 * 1000;
// Retries run under the short timeout and the last attempt under the middle one. The long timeout
// is set again before returning.
constexpr unsigned kShortTimeOut = 1000, kLastTimeOut = 15000, kLongTimeOut = 120000;
constexpr size_t kVpdMax = 139;
constexpr size_t kStandardSize = 96;

void SleepPause(unsigned microseconds) { usleep(microseconds); }
// Replaceable through SetSelkoPause so the retry pauses can be changed.
ExclusivePauseFn g_pfnSelkoPause = SleepPause;

// p[3] is widened before the shift, because a value of 0x80 or more shifted 24 bits as an int
// would not fit. Bytes 01 00 00 00 give 1.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void SetLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}


// The parameters the image is built from.
enum : uint16_t { kTotal1 = 0, kTotal2 = 4, kSleep = 60, kAutoOff = 64, kSerial = 168, kDate = 256, kCounter = 260 };

}  // namespace

// A null function puts the usleep pause back.
void SetSelkoPause(ExclusivePauseFn pause) { g_pfnSelkoPause = pause ? pause : SleepPause; }

// A transfer that broke off ends its exchange, but the scanner may still
// hold its reply or wait for the rest of its data, and would take the next
// header as that data: the next exchange starts over a reset pipe.
bool CMqScannerCtrl::SelkoPipeReady() {
  if (m_bSelkoPipeBroken && ResetPipe()) m_bSelkoPipeBroken = false;
  return !m_bSelkoPipeBroken;
}

bool CMqScannerCtrl::BulkOut(const unsigned char* data, uint32_t length, SelkoPhase) {
  // Any failure marks the pipe broken and a success clears the mark, so only the most recent
  // transfer decides whether the next one resets first.
  const bool ok = SelkoPipeReady() && RawWriteData(data, length) == 1;
  m_bSelkoPipeBroken = !ok;
  return ok;
}

bool CMqScannerCtrl::BulkIn(unsigned char* data, uint32_t length, SelkoPhase) {
  unsigned count = 0;
  // A short read counts as a failure: every requested byte must arrive.
  const bool ok = SelkoPipeReady() && RawReadData(data, length, &count) == 1 && count == length;
  m_bSelkoPipeBroken = !ok;
  return ok;
}

bool CMqScannerCtrl::SelkoConnect() {
  // While the flag is set no handshake is sent. A failed SelkoTerminate leaves it set, so the next
  // connect reuses the old connection.
  if (m_iSelkoConnected) return true;
  SetTimeOut(kShortTimeOut);
  bool connected = false;
  for (int i = 0; i < kTries && !connected; ++i) {
    connected = SelkoHandshake(*this, nullptr);
    // The pause also follows the tenth failure, before the last attempt.
    if (!connected) g_pfnSelkoPause(kRetryPause);
  }
  if (!connected) {
    SetTimeOut(kLastTimeOut);
    connected = SelkoHandshake(*this, nullptr);
  }
  SetTimeOut(kLongTimeOut);
  // The long timeout stays set for the exchanges that follow.
  m_iSelkoConnected = connected ? 1 : 0;
  return connected;
}

bool CMqScannerCtrl::SelkoCommand(unsigned char code, unsigned char sub, const unsigned char* out, uint32_t length,
                                  std::vector<unsigned char>* reply) {
  // The header carries the length of out; the command counts as done only when the transfer
  // succeeds and its status is good.
  _FIT_CMD_HEADER_ header;
  SelkoHeader(code, sub, length, &header);
  FIT_COMMAND_STATUS status{};
  unsigned char* data = nullptr;
  uint32_t got = 0;
  const bool ok = SelkoUSBRW(*this, header, out, &status, reply ? &data : nullptr, &got) == SelkoResult::Ok &&
                  SelkoStatusGood(status);
  // The status byte is kept only from a successful command.
  if (ok) m_ucSelkoStatus = status.bytes[3];
  // The reply is filled even on failure, with whatever arrived, and an absent buffer gives an
  // empty reply. The buffer SelkoUSBRW hands back is freed here.
  if (reply) reply->assign(data, data + (data ? got : 0));
  free(data);
  return ok;
}

bool CMqScannerCtrl::SelkoTerminate() {
  // Without a connection nothing is sent and the call succeeds.
  if (!m_iSelkoConnected) return true;
  bool done = false;
  SetTimeOut(kShortTimeOut);
  for (int i = 0; i < kTries && !done; ++i) {
    done = SelkoCommand(selko::kControl, selko::kTerminate, nullptr, 0, nullptr);
    if (!done && i + 1 < kTries) g_pfnSelkoPause(kRetryPause);
  }
  if (!done) {
    SetTimeOut(kLastTimeOut);
    done = SelkoCommand(selko::kControl, selko::kTerminate, nullptr, 0, nullptr);
  }
  SetTimeOut(kLongTimeOut);
  if (done) m_iSelkoConnected = 0;
  return done;
}

int CMqScannerCtrl::GetMaintenanceParam(unsigned char* buffer, uint16_t address, uint16_t length) {
  // Address and length go little-endian: address 260 and length 4 give 04 01 04 00. The call
  // returns 0 on success and 2 on failure.
  const unsigned char request[4] = {static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                                    static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
  std::vector<unsigned char> reply;
  // A reply shorter than asked for is a failure, not a read past its end.
  if (!SelkoCommand(selko::kQuery, selko::kMaintenance, request, sizeof request, &reply) || reply.size() < length)
    return 2;
  memcpy(buffer, reply.data(), length);
  return 0;
}

int CMqScannerCtrl::SetMaintenanceParam(const unsigned char* bytes, uint16_t address, uint16_t length) {
  std::vector<unsigned char> request = {static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                                        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
  // The new value follows the same four-byte address and length prefix.
  request.insert(request.end(), bytes, bytes + length);
  return SelkoCommand(selko::kSet, selko::kMaintenance, request.data(), static_cast<uint32_t>(request.size()),
                      nullptr)
             ? 0
             : 2;
}

int CMqScannerCtrl::SelkoGetFirmVersion(unsigned char* buffer, unsigned length) {
  // Four version characters are written, so a buffer of 3 or fewer bytes is refused.
  if (length <= 3) return 2;
  std::vector<unsigned char> reply;
  // A reply too short to hold the version bytes is a failure, not a read
  // past its end.
  if (!SelkoCommand(selko::kQuery, selko::kName, nullptr, 0, &reply) || reply.size() < 23) return 2;
  char text[5];
  // Each nibble of bytes 21 and 22 becomes one hex digit: 0x12 0x0A give "120a". The rest of the
  // buffer is filled with 0xFF.
  snprintf(text, sizeof text, "%x%x%x%x", reply[21] >> 4, reply[21] & 0x0F, reply[22] >> 4, reply[22] & 0x0F);
  memset(buffer, 0xFF, length);
  memcpy(buffer, text, 4);
  return 0;
}

int CMqScannerCtrl::SelkoGetEEPROMData(unsigned char* image, unsigned length) {
  unsigned char total1[4], total2[4], sleep[4], autoOff[4], serial[16], date[4], counter[4];
  const struct {
    unsigned char* to;
    uint16_t address, length;
  } reads[] = {{total1, kTotal1, 4}, {total2, kTotal2, 4},  {sleep, kSleep, 4},     {autoOff, kAutoOff, 4},
               {serial, kSerial, 16}, {date, kDate, 4},     {counter, kCounter, 4}};
  // Any failed read returns 2 before the image is touched.
  for (const auto& r : reads)
    if (GetMaintenanceParam(r.to, r.address, r.length) != 0) return 2;
  MaintenanceFields f;
  // The total is the sum of two separate counters.
  f.total = Le32(total1) + Le32(total2);
  f.counter60 = Le32(counter);
  f.sleepMinutes = Le32(sleep);
  f.autoOffMinutes = Le32(autoOff);
  memcpy(f.date, date, sizeof f.date);
  // Bytes 4 onward of the 16-byte serial parameter give the serial, and its first four bytes give
  // word284.
  memcpy(f.serial, serial + 4, sizeof f.serial);
  memcpy(f.word284, serial, sizeof f.word284);
  unsigned char built[kMaintenanceImageSize];
  FillMaintenanceImage(f, built);
  // Copies at most the built image's size and clips to the caller's length.
  memcpy(image, built, std::min<size_t>(length, sizeof built));
  return 0;
}

int CMqScannerCtrl::SelkoSetEEPROMData(const unsigned char* image, unsigned length) {
  // Each timer as it was, read just before it is written: a later step that
  // fails puts them back, or the scanner keeps half a change.
  struct Kept {
    uint16_t address;
    unsigned char value[4];
  } kept[2];
  int keptCount = 0;
  // Restores the kept timers last-written first, then reports failure as 2.
  auto failed = [&] {
    while (keptCount > 0) {
      const Kept& k = kept[--keptCount];
      SetMaintenanceParam(k.value, k.address, 4);
    }
    return 2;
  };
  auto writeTimer = [&](uint16_t address, uint32_t minutes) {
    Kept& k = kept[keptCount];
    // A failed read returns before anything is kept or written, so only earlier timers are
    // restored.
    if (GetMaintenanceParam(k.value, address, 4) != 0) return false;
    k.address = address;
    ++keptCount;
    unsigned char value[4];
    SetLe32(value, minutes);
    return SetMaintenanceParam(value, address, 4) == 0;
  };
  // The auto-off timer is written only when the sleep timer is, since both need length above 64.
  // An image of 41 bytes or fewer then changes nothing else.
  if (length > 64) {
    if (!writeTimer(kSleep, SleepMinutesOf(image[64]))) return failed();
    if (length > 280 && !writeTimer(kAutoOff, AutoOffMinutesOf(image[280]))) return failed();
  }
  if (length <= 41) return 0;
  // Both bytes 60 and 61 zero clears the counter parameter.
  if (length > 61 && image[60] == 0 && image[61] == 0) {
    unsigned char value[4];
    SetLe32(value, 0);
    if (SetMaintenanceParam(value, kCounter, 4) != 0) return failed();
  }
  return 0;
}

template <typename Step>
int CMqScannerCtrl::SelkoWithRetries(Step step) {
  // After a failed connect the connected flag is already clear, so this terminate sends nothing.
  if (!SelkoConnect()) {
    SelkoTerminate();
    return 0;
  }
  SetTimeOut(kShortTimeOut);
  for (int i = 0; i < kTries; ++i) {
    // The step returns 0 on success, while this function returns 1 on success.
    if (step() == 0) {
      SetTimeOut(kLongTimeOut);
      SelkoTerminate();
      return 1;
    }
    g_pfnSelkoPause(kRetryPause);
  }
  SetTimeOut(kLastTimeOut);
  const bool ok = step() == 0;
  SetTimeOut(kLongTimeOut);
  SelkoTerminate();
  return ok ? 1 : 0;
}

int CMqScannerCtrl::SelkoSendDiagnostic(const unsigned char* buffer, unsigned length) {
  if (!buffer || length < 16) return 0;
  if (IsWriteText(buffer)) {
    uint32_t declared = 0;
    if (!WriteImageLength(buffer, length, &declared)) return 0;
    if (!SelkoConnect()) {
      SelkoTerminate();
      return 0;
    }
    // The caller's image stays as it came, whatever the write makes of it.
    std::vector<unsigned char> image(buffer + 20, buffer + 20 + declared);
    const int rc = SelkoSetEEPROMData(image.data(), declared);
    SelkoTerminate();
    return rc == 0 ? 1 : 0;
  }
  if (IsText(buffer, "FIRST READ DATE ")) {
    // The new date is four bytes at offset 17, so a request needs 21 bytes.
    if (length < 21) return 0;
    if (!SelkoConnect()) {
      SelkoTerminate();
      return 0;
    }
    unsigned char date[4];
    bool ok = GetMaintenanceParam(date, kDate, 4) == 0;
    // The date is written only while the stored one has a zero in byte 1 or 2; any other stored
    // date is left as it was.
    if (ok && (date[1] == 0 || date[2] == 0)) ok = SetMaintenanceParam(buffer + 17, kDate, 4) == 0;
    SelkoTerminate();
    return ok ? 1 : 0;
  }
  // Any other text is kept for the next receive without contacting the scanner.
  memcpy(m_szSelkoDiagText, buffer, sizeof m_szSelkoDiagText);
  return 1;
}

int CMqScannerCtrl::SelkoReceiveDiagnosticResult(unsigned char* buffer, unsigned length) {
  unsigned char kept[16];
  memcpy(kept, m_szSelkoDiagText, sizeof kept);
  // Cleared first, so a second receive without a new send returns 1 and leaves the buffer
  // unwritten.
  memset(m_szSelkoDiagText, 0, sizeof m_szSelkoDiagText);  // consumed by this receive
  if (IsText(kept, "DEBUG,E2T,RED   ") || IsText(kept, "DEBUG,E2T,RED  W")) {
    if (!buffer) return 0;
    return SelkoWithRetries([&] { return SelkoGetEEPROMData(buffer, length); });
  }
  if (IsText(kept, "GET FIRMVERSION ")) {
    if (!buffer) return 0;
    return SelkoWithRetries([&] { return SelkoGetFirmVersion(buffer, length); });
  }
  return 1;
}

int CMqScannerCtrl::SelkoInquiry(bool vpd, unsigned char* buffer, unsigned length) {
  if (!buffer) return 0;
  if (!SelkoConnect()) {
    SelkoTerminate();
    return 0;
  }
  // The answers come from stored data and not from the scanner, clipped to 139 bytes for VPD and
  // 96 bytes for the standard answer; they are given only after a connection succeeds.
  if (vpd)
    CopyStoredVpd(WatchRoute::Selko, buffer, std::min<unsigned>(length, kVpdMax));
  else
    CopyStoredStandard(GetCurrentDeviceName(), buffer, std::min<unsigned>(length, kStandardSize));
  SelkoTerminate();
  return 1;
}

}  // namespace devwatch
