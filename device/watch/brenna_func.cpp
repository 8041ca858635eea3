/*
 * Answers a small set of command blocks (test unit ready, inquiry, send diagnostic and receive
 * diagnostic result) for a device reached through BrennaLink, by translating them into the
 * device's own read and send blocks. CommandExec checks the opcode and routes each command.
 * SendDiagnostic either writes an image through SetEEPROMData, sets a first read date, or keeps
 * the request in m_kept; the next ReceiveDiagnosticResult consumes that request and answers from
 * the maintenance image, the firmware version or the error record. Several caches (m_image,
 * m_firm, the inquiry pages) and m_byErrorRecord are shared by the read and send paths. The four
 * command blocks are built once in the constructor and carry the same tag.
 */
#include "brenna_func.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "diag_request.h"
#include "dravn_paths.h"
#include "log.h"
#include "maintenance_image.h"
#include "model_catalog.h"

namespace devwatch {
namespace {

// Handed to the link before every command except TestUnitReady.
constexpr unsigned kTimeOut = 15000;
// Page 0xF0 goes out short of its stored length.
constexpr unsigned kVpdServed = 139;
// The data type whose block is the source of the image, of the counters that get cleared and of
// the timer values that are put back.
constexpr uint16_t kReadData = BRENNA_READ_DATA_TYPE;
// Fits in byte 10 of the sense block, which is the only length byte that DoIo sets for it.
constexpr unsigned kSenseSize = 44;
// Bits of LOG_MODE. Any nonzero mode turns logging on. Bit 2 deletes the old log when the object
// is built, and bit 4 puts a timestamp line before each message.
constexpr int kLogRemove = 2, kLogTime = 4;

// Stores little-endian, unlike the device data, which is read big-endian. For example, 788 (0x314)
// becomes 0x14, 0x03. Only the low 16 bits are kept.
void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

std::string LogPath() { return std::string(DRAVN_LOG_DIR) + "/Brenna.log"; }

// Minutes of the image's sleep byte; 0 when out of range.
uint32_t SleepMinutes(unsigned char code) {
  // A code with bit 7 set counts in 5-minute steps, so 0x83 gives 15. Other codes are minutes as
  // they stand. 0 and 0x80 both mean 15. 0xFF gives 635, which is over 480 and so returns 0, while
  // 0xC0 gives 320. Plain codes stay at 127 or below, so they always pass.
  uint32_t minutes = code & 0x80 ? (code & 0x7Fu) * 5 : code;
  if (minutes == 0) minutes = 15;
  return minutes > 480 ? 0 : minutes;
}

}  // namespace

// LOG_MODE is read as a decimal number. The tag is drawn once per object and goes big-endian into
// bytes 1-2 of each command block and into every exchange.
CBrennaScanFunc::CBrennaScanFunc(BrennaLink& link) : m_link(link) {
  if (const char* mode = getenv("LOG_MODE")) m_iLogMode = static_cast<int>(strtol(mode, nullptr, 10));
  if (m_iLogMode & kLogRemove) unlink(LogPath().c_str());
  m_wTag = static_cast<uint16_t>(rand());
  const unsigned char opcodes[kBlocks] = {0xE2, 0xE3, 0xA8, 0xAA};
  for (int i = 0; i < kBlocks; ++i) {
    m_byCmd[i][0] = opcodes[i];
    BrennaSetBe16(m_byCmd[i] + 1, m_wTag);
  }
}

int CBrennaScanFunc::WriteLogFile(const char* message) const {
  // With logging off, the call reports success without touching the file.
  if (m_iLogMode == 0) return 1;
  if (!CheckFolder(DRAVN_LOG_DIR)) CreateFolder(DRAVN_LOG_DIR);
  // The directory is open to everyone: a link or a pipe planted under the
  // log's name is never written through.
  int fd = open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  struct stat st;
  // The mode is set again on every open, so a log that already exists with other permissions is
  // reset to 0644.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0644) != 0) {
    close(fd);
    return 0;
  }
  std::string text;
  if (m_iLogMode & kLogTime) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "[Time:%04d/%02d/%02d %02d:%02d:%02d]\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    text = stamp;
  }
  text += message;
  // The log text goes out in a single write, and a short write counts as a failure.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok ? 1 : 0;
}

bool CBrennaScanFunc::DoIo(unsigned char* block, unsigned char* data, unsigned inLength, unsigned outLength) {
  const BrennaResult result = BrennaDoIo(m_link, block, data, inLength, outLength, m_wTag);
  if (result == BrennaResult::Ok) return true;
  // A refusal of the 0xE3 block gets no sense read. The sense data is thrown away, and its own
  // outcome does not change the false that DoIo returns.
  if (result == BrennaResult::CheckCondition && block[0] != 0xE3) {
    // The refusal's sense is read, so that the device holds none for the
    // next command; the command itself failed.
    unsigned char sense[kSenseSize];
    unsigned char* senseBlock = m_byCmd[kSense];
    senseBlock[10] = kSenseSize;
    senseBlock[11] = 0;
    BrennaDoIo(m_link, senseBlock, sense, sizeof sense, 0, m_wTag);
  }
  WriteLogFile("DoIo return FALSE\n");
  return false;
}

// Only four opcodes are served; any other returns 0 and is not logged. Bytes 3-4 give the
// requested length big-endian: 0x01, 0x10 gives 272, and the diagnostic calls get the smaller of
// that and the buffer length. Inquiry ignores that field. TestUnitReady sends nothing and only
// logs.
int CBrennaScanFunc::CommandExec(const unsigned char* cdb, unsigned char* buffer, unsigned length) {
  if (cdb == nullptr || (cdb[0] != 0x00 && buffer == nullptr)) return 0;
  const unsigned requested = static_cast<unsigned>(cdb[3] << 8 | cdb[4]);
  const char* step = nullptr;
  switch (cdb[0]) {
    case 0x00:
      step = "TestUnitReady";
      break;
    case 0x12:
      step = "Inquiry";
      break;
    case 0x1D:
      step = "SendDiagnostic";
      break;
    case 0x1C:
      step = "ReceiveDiagnosticResult";
      break;
    default:
      return 0;
  }
  WriteLogFile(("-In " + std::string(step) + "-\n").c_str());
  int result = 1;
  if (cdb[0] != 0x00) m_link.SetTimeOut(kTimeOut);
  if (cdb[0] == 0x12)
    result = Inquiry(cdb, buffer, length);
  else if (cdb[0] == 0x1D)
    result = SendDiagnostic(buffer, std::min(length, requested));
  else if (cdb[0] == 0x1C)
    result = ReceiveDiagnosticResult(buffer, std::min(length, requested));
  WriteLogFile(("-Out " + std::string(step) + "-\n").c_str());
  return result;
}

// Both inquiry pages are built from the first catalog model's templates and then completed from
// the device's reply. The cache flag is set only here, and Inquiry reads it only to skip the
// device.
bool CBrennaScanFunc::ReadInquiry() {
  unsigned char reply[BRENNA_INQUIRY_MAX + 1];
  unsigned total = 0;
  auto io = [this](unsigned char* b, unsigned char* d, unsigned in, unsigned out) { return DoIo(b, d, in, out); };
  if (BrennaReadInquiry(io, m_byCmd[kInquiry], reply, &total) != BrennaStep::Ok) return false;
  BrennaInquiryTemplates(dravn::kBrennaModels[0].model, m_byStandard, m_byVpd);
  BrennaCompleteInquiry(reply, total, m_byStandard, m_byVpd);
  m_bInquiryCached = true;
  return true;
}

int CBrennaScanFunc::Inquiry(const unsigned char* cdb, unsigned char* buffer, unsigned length) {
  const bool standard = cdb[1] == 0x00;
  // Only the standard page (byte 1 is 0) or VPD page 0xF0 (byte 1 is 1, byte 2 is 0xF0) is served.
  if (!standard && !(cdb[1] == 0x01 && cdb[2] == 0xF0)) {
    WriteLogFile("Inquiry return FALSE 3\n");
    return 0;
  }
  if (!m_bInquiryCached && !ReadInquiry()) {
    WriteLogFile(standard ? "Inquiry return FALSE 1\n" : "Inquiry return FALSE 2\n");
    return 0;
  }
  if (standard)
    memcpy(buffer, m_byStandard, std::min(length, BRENNA_STANDARD_SIZE));
  else
    memcpy(buffer, m_byVpd, std::min(length, kVpdServed));
  return 1;
}

// Each failing step has its own log code; Second falls through to code 2.
int CBrennaScanFunc::ReadData(unsigned char* buffer, uint16_t dataType, unsigned length) {
  auto io = [this](unsigned char* b, unsigned char* d, unsigned in, unsigned out) { return DoIo(b, d, in, out); };
  switch (BrennaReadData(io, m_byCmd[kRead], buffer, dataType, length)) {
    case BrennaStep::Ok:
      return 1;
    case BrennaStep::First:
      WriteLogFile("ReadData return FALSE 1\n");
      return 0;
    case BrennaStep::TooLong:
      WriteLogFile("ReadData return FALSE 3\n");
      return 0;
    case BrennaStep::Second:
      break;
  }
  WriteLogFile("ReadData return FALSE 2\n");
  return 0;
}

// When BrennaSendData builds nothing, nothing is sent and the call still answers 1. The send data
// is built from m_byErrorRecord, so callers update that record first.
int CBrennaScanFunc::Send(int dataType, int value) {
  BrennaSendBlock send;
  if (!BrennaSendData(dataType, value, m_byErrorRecord, m_wTag, &send)) return 1;
  BrennaSendCommand(m_byCmd[kSend], send);
  return DoIo(m_byCmd[kSend], send.data, 0, send.length) ? 1 : 0;
}

int CBrennaScanFunc::SendFirstReadDate(const unsigned char* date) {
  BrennaSendBlock send;
  BrennaFirstReadDateData(date, m_wTag, &send);
  BrennaSendCommand(m_byCmd[kSend], send);
  return DoIo(m_byCmd[kSend], send.data, 0, send.length) ? 1 : 0;
}

// Returns 0 on success and 2 on failure, with m_dwLastErr set only for a short buffer. The buffer
// must be longer than 3 bytes.
int CBrennaScanFunc::GetFirmVersion(unsigned char* buffer, unsigned length) {
  if (length <= 3) {
    m_dwLastErr = BRENNA_WATCH_ERR_SHORT_BUFFER;
    WriteLogFile("GetFirmVersion return STATUS_INVALID 1\n");
    return 2;
  }
  unsigned char reply[BRENNA_INQUIRY_MAX + 1];
  unsigned total = 0;
  auto io = [this](unsigned char* b, unsigned char* d, unsigned in, unsigned out) { return DoIo(b, d, in, out); };
  switch (BrennaReadInquiry(io, m_byCmd[kInquiry], reply, &total)) {
    case BrennaStep::Ok:
      break;
    case BrennaStep::TooLong:
      WriteLogFile("GetFirmVersion return STATUS_INVALID 3\n");
      return 2;
    default:
      WriteLogFile("GetFirmVersion return STATUS_INVALID 2\n");
      return 2;
  }
  // The device names where the version lies; it must lie within what came.
  const unsigned at = total >= 14 ? BrennaBe16(reply + 12) : total;
  if (at + 4 > total) {
    WriteLogFile("GetFirmVersion return STATUS_INVALID 4\n");
    return 2;
  }
  // Bytes past the four version bytes are left as 0xFF.
  memset(buffer, 0xFF, length);
  memcpy(buffer, reply + at, 4);
  return 0;
}

// The image is built from the device's read data, not read from settings memory. The length must
// be between 1 and the image size; a shorter length gets the leading part of the image. Returns 0
// or 2.
int CBrennaScanFunc::GetEEPROMData(unsigned char* image, unsigned length) {
  if (!image || length < 1 || length > sizeof m_image) {
    WriteLogFile("GetEEPROMData return STATUS_INVALID 1\n");
    return 2;
  }
  unsigned char data[BRENNA_READ_DATA_SIZE] = {};
  if (!ReadData(data, kReadData, sizeof data)) {
    WriteLogFile("GetEEPROMData return STATUS_INVALID 3\n");
    return 2;
  }
  MaintenanceFields f;
  f.total = BrennaBe32(data + 8) + BrennaBe32(data + 12);
  f.counter60 = BrennaBe32(data + 77);
  f.sleepMinutes = BrennaBe16(data + 74);
  f.autoOffMinutes = BrennaBe16(data + 126);
  f.date[0] = static_cast<unsigned char>(data[43] + 0x30);
  f.date[1] = static_cast<unsigned char>(data[38] + data[39]);
  f.date[2] = static_cast<unsigned char>(data[40] + data[41]);
  memcpy(f.serial, data + 54, sizeof f.serial);
  memcpy(f.word284, data + 50, sizeof f.word284);
  unsigned char built[sizeof m_image];
  FillMaintenanceImage(f, built);
  // This counter is spread over three image fields. For 12345: byte 39 gets (345)/10 = 34, bytes
  // 44-45 get 24, and byte 295 gets 5.
  const uint32_t second = BrennaBe32(data + 16);
  built[39] = static_cast<unsigned char>((second % 500) / 10);
  PutLe16(built + 41, 788);
  PutLe16(built + 44, second / 500);
  built[64] = SleepCode(f.sleepMinutes, true);
  // Bytes 124-125 hold this counter divided by 500, so any count under 500 shows as 0.
  // SetEEPROMData relies on this when it decides to clear.
  PutLe16(built + 124, BrennaBe32(data + 4) / 500);
  built[295] = static_cast<unsigned char>(second % 10);
  auto read = [this](unsigned char* b, uint16_t type, unsigned n) { return ReadData(b, type, n) != 0; };
  // Also refreshes m_byErrorRecord, which later sends are built from.
  if (!BrennaReadErrorRecord(read, m_byErrorRecord)) {
    WriteLogFile("GetEEPROMData return STATUS_INVALID 4\n");
    return 2;
  }
  built[352] = m_byErrorRecord[2];
  memcpy(image, built, length);
  return 0;
}

bool CBrennaScanFunc::BuildImage() {
  m_bImageValid = GetEEPROMData(m_image, sizeof m_image) == 0;
  return m_bImageValid;
}

// The length decides which parts apply: over 61 for the counter clears, over 64 for the sleep byte
// 64, 126 or more for bytes 124-125, over 280 for the auto-off byte 280, and over 352 for the
// error record byte. Returns 0 or 2.
int CBrennaScanFunc::SetEEPROMData(const unsigned char* image, unsigned length) {
  if (!image || length == 0) {
    WriteLogFile("SetEEPROMData return STATUS_INVALID 1\n");
    return 2;
  }
  // Both timers are weighed before anything is sent: a value the device
  // cannot take stops the whole write.
  const bool sleep = length > 64, autoOff = length > 280;
  const uint32_t sleepMinutes = sleep ? SleepMinutes(image[64]) : 0;
  if (sleep && sleepMinutes == 0) {
    m_dwLastErr = BRENNA_WATCH_ERR_VALUE;
    WriteLogFile("SetEEPROMData return STATUS_INVALID 2\n");
    return 2;
  }
  uint32_t autoOffMinutes = 0;
  if (autoOff) {
    // '~' means 1 minute. A code with bit 7 set leaves 0. Codes 0-32 give 15-minute steps, so 4
    // gives 60 and 32 gives 480. Codes 33-127 stop the write.
    const unsigned char code = image[280];
    if (code == '~') {
      autoOffMinutes = 1;
    } else if (!(code & 0x80)) {
      if (code >= 33) {
        m_dwLastErr = BRENNA_WATCH_ERR_VALUE;
        WriteLogFile("SetEEPROMData return STATUS_INVALID 4\n");
        return 2;
      }
      autoOffMinutes = code * 15u;
    }
  }
  // What the device holds now: the counters are cleared only from it, and
  // a later step that fails puts the timers back to it, or the scanner
  // keeps half a change.
  unsigned char data[BRENNA_READ_DATA_SIZE] = {};
  // Every timer write needs a length over 64, so whenever a timer is sent this read has already
  // filled data.
  if (length > 61 && !ReadData(data, kReadData, sizeof data)) {
    WriteLogFile("SetEEPROMData return FALSE 1\n");
    return 2;
  }
  int timersSent = 0;
  // Puts the timers back in reverse order from the values read at 126 and 74, and ignores the
  // outcome of the restore. Counters already cleared are not restored.
  auto failed = [&] {
    if (timersSent > 1) Send(6, BrennaBe16(data + 126));
    if (timersSent > 0) Send(5, BrennaBe16(data + 74));
    return 2;
  };
  if (sleep) {
    // Nothing has changed on the device yet, so no restore is needed.
    if (!Send(5, static_cast<int>(sleepMinutes))) {
      WriteLogFile("SetEEPROMData return STATUS_INVALID 3\n");
      return 2;
    }
    timersSent = 1;
  }
  if (autoOff) {
    if (!Send(6, static_cast<int>(autoOffMinutes))) {
      WriteLogFile("SetEEPROMData return STATUS_INVALID 5\n");
      return failed();
    }
    timersSent = 2;
  }
  if (length > 61) {
    // A zero in the image where the device still counts 500 or more means the caller cleared the
    // counter, so one clear is sent. A count under 500 already reads as 0 and sends nothing.
    if (image[60] == 0 && image[61] == 0 && BrennaBe32(data + 77) >= 500 && !Send(4, 0)) {
      WriteLogFile("SetEEPROMData return STATUS_INVALID 6\n");
      return failed();
    }
    if (length >= 126 && image[124] == 0 && image[125] == 0 && BrennaBe32(data + 4) >= 500 && !Send(3, 0)) {
      WriteLogFile("SetEEPROMData return STATUS_INVALID 7\n");
      return failed();
    }
  }
  if (length > 352) {
    // The record goes back only as the device holds it, with byte 2 changed.
    auto read = [this](unsigned char* b, uint16_t type, unsigned n) { return ReadData(b, type, n) != 0; };
    unsigned char record[BRENNA_ERROR_RECORD_SIZE];
    bool ok = BrennaReadErrorRecord(read, record);
    if (ok) {
      memcpy(m_byErrorRecord, record, sizeof record);
      // m_byErrorRecord must hold the changed record before Send, because Send builds its data
      // from it.
      m_byErrorRecord[2] = image[352];
      ok = Send(0xE0, 0) != 0;
    }
    if (!ok) {
      WriteLogFile("SetEEPROMData return STATUS_INVALID 7\n");
      return failed();
    }
  }
  return 0;
}

int CBrennaScanFunc::FirstReadDate(const unsigned char* request, unsigned length) {
  if (length < 20) return 0;  // the date is request bytes 17-19
  // The date is sent only when the device has none: cached image bytes 97 and 98, or device bytes
  // 39 and 41, both nonzero mean it is already set, and the call answers 1 without sending.
  const bool cached = m_bImageValid;
  if (cached) {
    if (m_image[97] != 0 && m_image[98] != 0) return 1;
  } else {
    unsigned char data[BRENNA_READ_DATA_SIZE] = {};
    if (!ReadData(data, kReadData, sizeof data)) {
      // The messages name SendDiagnostic, the only caller of this method.
      WriteLogFile("SendDiagnostic return STATUS_INVALID 2\n");
      return 0;
    }
    if (data[39] != 0 && data[41] != 0) return 1;
  }
  if (!SendFirstReadDate(request + 17)) {
    WriteLogFile(cached ? "SendDiagnostic return FALSE 1\n" : "SendDiagnostic return FALSE 2\n");
    return 0;
  }
  // The cached image no longer holds what the device does.
  m_bImageValid = false;
  return 1;
}

int CBrennaScanFunc::SendDiagnostic(const unsigned char* request, unsigned length) {
  // A write request marks both caches stale before anything is sent; its image starts at byte 20
  // and runs for the declared length. Requests that are not handled here are kept for the next
  // receive, and that receive answers them.
  if (!request || length < 16) return 0;
  if (IsWriteText(request)) {
    m_bImageValid = m_bFirmValid = false;
    uint32_t declared = 0;
    if (!WriteImageLength(request, length, &declared)) return 0;
    return SetEEPROMData(request + 20, declared) == 0 ? 1 : 0;
  }
  if (IsText(request, "FIRST READ DATE ")) return FirstReadDate(request, length);
  return KeepRequest(m_kept, request, length) ? 1 : 0;
}

// The answer is a 16-byte entry: byte 1 is 16, and bytes 9-10 are the first two record bytes. Only
// as much as the length allows is copied.
int CBrennaScanFunc::ErrorLog(unsigned char* buffer, unsigned length) {
  auto read = [this](unsigned char* b, uint16_t type, unsigned n) { return ReadData(b, type, n) != 0; };
  if (!BrennaReadErrorRecord(read, m_byErrorRecord)) {
    WriteLogFile("ReceiveDiagnosticResult return FALSE 2\n");
    return 0;
  }
  unsigned char entry[16] = {};
  entry[1] = 16;
  entry[9] = m_byErrorRecord[0];
  entry[10] = m_byErrorRecord[1];
  memcpy(buffer, entry, std::min<size_t>(length, sizeof entry));
  return 1;
}

int CBrennaScanFunc::ReceiveDiagnosticResult(unsigned char* buffer, unsigned length) {
  if (!buffer) return 0;
  // The buffer is zeroed first, so a request that nothing matches, or a second receive with no
  // send before it, answers zeros and 1.
  memset(buffer, 0, length);
  std::vector<unsigned char> kept;
  kept.swap(m_kept);  // consumed by this receive, whatever it answers
  if (IsReadText(kept)) {
    if (!m_bImageValid && !BuildImage()) return 0;
    memcpy(buffer, m_image, std::min<size_t>(length, sizeof m_image));
  } else if (IsText(kept, "GET FIRMVERSION ")) {
    // A buffer of 3 bytes or less goes to GetFirmVersion uncached, which always refuses it, so the
    // call answers 0.
    if (length <= 3) return GetFirmVersion(buffer, length) == 0 ? 1 : 0;
    if (!m_bFirmValid) {
      m_bFirmValid = GetFirmVersion(m_firm, sizeof m_firm) == 0;
      if (!m_bFirmValid) return 0;
    }
    memcpy(buffer, m_firm, std::min<size_t>(length, sizeof m_firm));
  } else if (IsText(kept, "ERROR LOG       ")) {
    return ErrorLog(buffer, length);
  }
  return 1;
}

}  // namespace devwatch
