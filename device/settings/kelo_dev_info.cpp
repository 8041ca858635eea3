/*
 * Builds a kelo_dev_info record for the active scanner from three device answers: the standard
 * inquiry, the VPD page and the EEPROM image, each fetched through dvwc calls. OnInitDialog reads
 * them into the object's buffers, dumps them to a file through DevInfoBackUp, and then
 * InitDeviceInformation formats texts and flags into the record. Branches are chosen by the active
 * model name, by FtDeviceGroup family tests and by a per-family ModelRow. Serial numbers pass
 * through the ConvertSerial helpers, and GetErrorCode queries the device's error log. The record
 * is zeroed at construction, so any field a branch skips stays empty or zero.
 */
#include "kelo_dev_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "dvwc_calls.h"
#include "ft_device_group.h"
#include "model_catalog.h"
#include "mqcontrol_context.h"

namespace {

using DvwcFirmVersion = int(const char* device, unsigned char* buffer, unsigned short length);
using DvwcFlashLength = int(const char* device, unsigned short* length);
using DvwcFlash = int(const char* device, unsigned char* buffer, unsigned short size);
using DvwcErrorCount = int(const char* device, unsigned short* count);
using DvwcErrorData = int(const char* device, unsigned char* buffer, unsigned short count);

// The columns of the supported-scanner table that the record reads.
struct ModelRow {
  uint32_t caps;  // 0x01 paper, 0x04 pixel columns, 0x10 interface, 0x100 resolutions
  uint16_t paper;
  // Pixel counts for the window, used in place of VPD bytes 20 and 24 when caps has 0x04.
  uint64_t width, length;
  // Codes 1, 2 and 0x10 pick the interface text in step 12; any other code leaves it unset.
  uint16_t interfaceCode;
  // Masked bit by bit into r.capabilities in step 11.
  uint32_t capabilityWord;
  // Written in order into r.resolution when caps has 0x100, in place of the VPD words.
  uint16_t resolutions[6];
};

// Families not listed take the default row. Zembl's caps 0x105 lacks 0x10, so step 12 returns
// early for it.
ModelRow RowOf(const dravn::CatalogModel& m) {
  using dravn::Family;
  switch (m.family) {
    case Family::Docuvane:
      return {0x115, 5, 5100, 8400, 0x10, 0x0C3, {300, 300, 600, 600, 50, 50}};
    case Family::Tavrin5:
    case Family::Tavrin5E:
    case Family::Saldex3:
    case Family::Gorlan:
      return {0x115, 2, 7016, 9921, 0x10, 0x1F7, {300, 300, 600, 600, 50, 50}};
    case Family::Zembl:
      return {0x105, 3, 1240, 1748, 0, 0x001, {200, 200, 300, 300, 100, 100}};
    case Family::Tavrin3:
    case Family::Tavrin4:
    case Family::Tavrin4LA:
    case Family::Dunmo:
      return {0x115, 1, 5100, 8400, 2, 0x04F, {300, 300, 600, 600, 50, 50}};
    default:
      return {0x115, 1, 5100, 8400, 0x10, 0x007, {300, 300, 600, 600, 50, 50}};
  }
}

// Gives "" when no scanner name is set, so the strcmp calls never see null.
const char* Active() { return g_cpActiveScannerName ? g_cpActiveScannerName : ""; }
// A null name never matches, even though Active itself may be "".
bool Is(const char* name) { return name && std::strcmp(Active(), name) == 0; }
template <size_t N>
bool In(const char* const (&names)[N]) {
  for (const char* n : names)
    if (Is(n)) return true;
  return false;
}
template <size_t N>
bool InCatalog(const dravn::CatalogModel (&models)[N]) {
  // Either written form of a catalogue model counts as a match.
  for (const dravn::CatalogModel& m : models)
    if (Is(m.model) || Is(m.altModel)) return true;
  return false;
}

// The model lists that choose the record's branches.
const char* const kLegacyModel = "QuillQ300";
// These models report memory in KB, taken from the 32-bit VPD word at 34.
const char* const kKbMemoryModels[] = {"ZemblZ350", "QuillQ10", "QuillQ20"};
// When IPC is on board, these models report IPC4 without consulting VPD byte 89.
const char* const kIpc4Models[] = {"Tavrin4LA110", "Tavrin4LA120", "Tavrin4LA130", "Tavrin4LA140", "Tavrin4LA150"};
// These two models read two option units, from VPD bytes 93 and 92.
const char* const kOptionPair[] = {"Tv5E100", "Tv5E150"};
// The model whose flatbed flag is fixed, known by the start of its product text.
const char kFixedFlatbedProduct[] = "DocuvaneRK90";
// The firmware-text list, with the answer's length and whether text 3 is filled.
struct FirmwareModel {
  const char* model;
  unsigned short length;
  bool third;
};
// DunmoD1200 reads a 24-byte answer and fills firmware3; DunmoD1600 reads 16 bytes and leaves
// firmware3 empty.
const FirmwareModel kFirmwareModels[] = {{"DunmoD1200", 24, true}, {"DunmoD1600", 16, false}};

// Returns the entry for the active model, or null, which sends step 2 to the modern or inquiry
// branch.
const FirmwareModel* FirmwareListed() {
  for (const FirmwareModel& f : kFirmwareModels)
    if (Is(f.model)) return &f;
  return nullptr;
}
bool Legacy() { return Is(kLegacyModel); }
// A catalogue model counts as modern unless it is firmware-listed, legacy, Zembl, or Velmorak A, B
// or D. A name outside the catalogue is never modern.
bool Modern() {
  FtDeviceGroup g;
  if (FirmwareListed() || Legacy() || g.IsZembl() || g.IsVelmorakModelA() || g.IsVelmorakModelB() ||
      g.IsVelmorakModelD())
    return false;
  for (const dravn::CatalogModel& m : dravn::kAllModels)
    if (Is(m.model) || Is(m.altModel)) return true;
  return false;
}
// Flag 492 is fixed to 1 for these thirteen qv-series models.
bool Flag492() {
  return InCatalog(dravn::kTavrin3Models) || InCatalog(dravn::kTavrin4Models) || InCatalog(dravn::kDunmoModels) ||
         InCatalog(dravn::kZemblModels);
}
// Chooses "SCSI/USB" over "SCSI-I/SCSI-II" for interface code 2.
bool ScsiUsbModel() { return InCatalog(dravn::kTavrin3Models) || InCatalog(dravn::kTavrin4Models); }

// Matches both written forms and fills the caller's storage, so the returned pointer lives only as
// long as storage. Null for an unknown model, which skips steps 7 to 13.
const ModelRow* FindRow(const char* model, ModelRow* storage) {
  for (const dravn::CatalogModel& m : dravn::kAllModels)
    if (std::strcmp(model, m.model) == 0 || (m.altModel && std::strcmp(model, m.altModel) == 0)) {
      *storage = RowOf(m);
      // The first catalogue match wins.
      return storage;
    }
  return nullptr;
}

// The format attribute lets the compiler check the printf arguments against the format.
template <size_t N>
void Put(char (&field)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
void Put(char (&field)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to N-1 characters and always terminates the field.
  std::vsnprintf(field, N, format, args);
  va_end(args);
}
template <size_t N>
void Copy(char (&field)[N], const unsigned char* from, size_t count) {
  // Example: count 16 into a 9-byte field copies 8 bytes, then the terminator. An embedded zero
  // byte ends the text early.
  const size_t n = std::min(count, N - 1);
  std::memcpy(field, from, n);
  field[n] = '\0';
}

// Example: bytes 0x01 0x2C give 300.
uint16_t Be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
// Three big-endian bytes; used for the 24-bit serial numbers.
uint32_t Be24(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }

}  // namespace

// Writes through the caller's pointer; every field stays zero or empty unless a step below fills
// it.
KeloDevInfo::KeloDevInfo(kelo_dev_info* record)
    : m_record(record), m_image(), m_vpd(), m_inquiry(), m_readSize(0) {
  std::memset(m_record, 0, sizeof *m_record);
}

// Order: inquiry, VPD, the EEPROM size from device value 5, then the EEPROM read. Any failure
// returns 0 before the dump and the record are built.
int KeloDevInfo::OnInitDialog() {
  auto* inquiry = Dvwc<DvwcInquiry2>("dvwc_Inquiry2");
  auto* vpd = Dvwc<DvwcInquiryVpd>("dvwc_InquiryVPD");
  auto* get = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM");
  if (!inquiry || !vpd || !get) return 0;
  // The inquiry answer can be 128 bytes; the record keeps the first 96.
  unsigned char standard[128] = {};
  if (!inquiry(g_cpActiveScanner, standard)) return 0;
  std::memcpy(m_inquiry, standard, sizeof m_inquiry);
  if (!vpd(g_cpActiveScanner, m_vpd, sizeof m_vpd, 0)) return 0;
  // Device value 5 is 512 in every family row, and an unknown model gives -1. The range check
  // keeps the read within the 512-byte buffer.
  const int size = LookupDeviceValue(g_cpActiveScannerName, 5);
  if (size < 1 || size > 512) return 0;
  unsigned char image[512] = {};
  if (!get(g_cpActiveScanner, image, static_cast<unsigned short>(size))) return 0;
  std::memcpy(m_image, image, sizeof m_image);
  // Kept for the dump's size field and to bound its image copy.
  m_readSize = size;
  // A failed dump is ignored; the record is still built.
  DevInfoBackUp();
  InitDeviceInformation(g_cpActiveScannerName);
  return 1;
}

// Fixed layout, with the rest zero: the time at 0, the read size at 20, a constant 100 at 52, the
// image at 260, the inquiry at 1284 and the VPD at 1540. kDumpSize must cover 1540 plus the VPD
// size.
int KeloDevInfo::DevInfoBackUp() {
  std::vector<unsigned char> record(kDumpSize, 0);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int32_t vpdLength = 100;
  std::memcpy(&record[0], &now, sizeof now);
  std::memcpy(&record[20], &m_readSize, sizeof m_readSize);
  std::memcpy(&record[52], &vpdLength, sizeof vpdLength);
  // The clamp keeps the copy within 512 bytes even if m_readSize is out of range.
  std::memcpy(&record[260], m_image, static_cast<size_t>(std::clamp(m_readSize, 0, 512)));
  std::memcpy(&record[1284], m_inquiry, sizeof m_inquiry);
  std::memcpy(&record[1540], m_vpd, sizeof m_vpd);
  // Joined whole: a cut name would be another device's dump.
  const std::string path = std::string(DRAVN_DUMP_DIR) + "/EEP" + (g_cpActiveScanner ? g_cpActiveScanner : "") + ".bin";
  // A shared directory: never follow a link planted at the name.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // The open fails, among other cases, when the name is a symbolic link, because of O_NOFOLLOW.
  if (fd < 0) return 0;
  // A short write counts as failure.
  const bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return written ? 1 : 0;
}

// Walks the 16 product bytes from the end backward and stops at the first byte that is not a
// lowercase letter. It returns 1 only when that trailing lowercase run contains 'i'. Example: a
// product ending in "#ip" gives 'p', then 'i', so 1; a product ending in a space gives 0 at once.
int KeloDevInfo::IsIpcOnBoard() const {
  for (int k = 15; k >= 0; --k) {
    const unsigned char c = m_inquiry[16 + k];
    if (c < 'a' || c > 'z') return 0;
    if (c == 'i') return 1;
  }
  return 0;
}

char KeloDevInfo::ConvertSerialSEQTop(unsigned top) {
  static const char kLetters[] = "ABCDEFGHJKLMNPRTUVWY";
  // Tops 10 to 29 map onto the 20 letters. Example: top 12 gives 'C'. Any other top gives '\0'.
  return top >= 10 && top <= 29 ? kLetters[top - 10] : '\0';
}

// Any byte outside printable ASCII is shown as '$'.
char KeloDevInfo::ConvertSerialASCII(char c) { return c >= 0x20 && c <= 0x7E ? c : '$'; }

// Below 1000000 the sequence is six zero-padded digits, e.g. 42 gives "000042". Otherwise the
// hundred-thousands count picks a letter, e.g. 1234567 has top 12 and gives "C34567". From 3000000
// on there is no letter, so only five digits remain.
void KeloDevInfo::ConvertSerialSEQ(char* out, size_t size, unsigned sequence) {
  if (sequence < 1000000) {
    std::snprintf(out, size, "%06u", sequence);
    return;
  }
  const char top = ConvertSerialSEQTop(sequence / 100000);
  if (top)
    std::snprintf(out, size, "%c%05u", top, sequence % 100000);
  else
    std::snprintf(out, size, "%05u", sequence % 100000);
}

// Example: prefix "ABC", letter 'D' and sequence 1234567 give "ABCDC34567". Without a prefix or a
// letter, the sequence is printed as plain digits.
void KeloDevInfo::ConvertSerial(char* out, size_t size, const char* prefix, char letter, unsigned sequence) {
  if (prefix && prefix[0] && letter) {
    char shown[4] = {};
    // Stops at the prefix's terminator, so a shorter prefix gives shorter text.
    for (int k = 0; k < 3 && prefix[k]; ++k) shown[k] = ConvertSerialASCII(prefix[k]);
    const char series = ConvertSerialASCII(letter);
    // Large sequences skip the letter encoding and print all their digits.
    if (sequence > 2999999) {
      std::snprintf(out, size, "%s%c%06u", shown, series, sequence);
    } else {
      char number[16];
      ConvertSerialSEQ(number, sizeof number, sequence);
      std::snprintf(out, size, "%s%c%s", shown, series, number);
    }
    return;
  }
  std::snprintf(out, size, "%06u", sequence);
}

// Reads the 112-byte VPD head, whose byte 111 gives the extension length, then rereads the full
// page and checks bit 0x08 of byte 120. It then fetches the entry count and 16 bytes per entry.
// The first entry's bytes 9 and 10 become the code, or "00" when both are zero. out needs three
// bytes.
int KeloDevInfo::GetErrorCode(char* out) {
  auto* vpd = Dvwc<DvwcInquiryVpd>("dvwc_InquiryVPD");
  if (!vpd) return 0;
  // 255 is the largest extension a single length byte can announce.
  unsigned char page[112 + 255] = {};
  if (!vpd(g_cpActiveScanner, page, 112, 0)) return 0;
  const int extension = page[111];
  if (extension == 0) return 0;
  const unsigned short length = static_cast<unsigned short>(112 + extension);
  if (!vpd(g_cpActiveScanner, page, length, 0)) return 0;
  // The error-log bit lies past a short extension.
  if (length <= 120 || !(page[120] & 0x08)) return 0;
  auto* count = Dvwc<DvwcErrorCount>("dvwc_GetErrorCodeLength");
  auto* data = Dvwc<DvwcErrorData>("dvwc_GetErrorCodeData");
  unsigned short entries = 0;
  if (!count || !data || !count(g_cpActiveScanner, &entries)) return 0;
  // The count arrives big-endian and is reordered here.
  entries = Be16(reinterpret_cast<unsigned char*>(&entries));
  if (entries == 0) return 0;
  std::vector<unsigned char> log(static_cast<size_t>(entries) * 16, 0);
  // Only the first 16-byte entry is read.
  if (!data(g_cpActiveScanner, log.data(), entries)) return 0;
  if (log[9] || log[10]) {
    out[0] = static_cast<char>(log[9]);
    out[1] = static_cast<char>(log[10]);
    out[2] = '\0';
  } else {
    std::strcpy(out, "00");
  }
  return 1;
}

// legacy, modern and row are fixed at the start and choose every branch below. A null row skips
// steps 7 to 13.
void KeloDevInfo::InitDeviceInformation(const char* model) {
  if (!model) return;
  kelo_dev_info& r = *m_record;
  const unsigned char* vpd = m_vpd;
  FtDeviceGroup g;
  const bool legacy = Legacy();
  const bool modern = Modern();
  ModelRow storage;
  const ModelRow* row = FindRow(model, &storage);

  // 1. Identification; the product text ends at its first "#".
  Copy(r.vendor, m_inquiry + 8, 8);
  Copy(r.product, m_inquiry + 16, 16);
  if (char* hash = std::strchr(r.product, '#')) *hash = '\0';

  // 2. Firmware texts.
  unsigned char firmware[24] = {};
  bool haveFirmware = false;
  auto* version = Dvwc<DvwcFirmVersion>("dvwc_GetFirmVersion");
  if (const FirmwareModel* listed = FirmwareListed()) {
    if (version && version(g_cpActiveScanner, firmware, listed->length)) {
      haveFirmware = true;
      // All three texts receive the same first four bytes.
      Copy(r.firmware1, firmware, 4);
      Copy(r.firmware2, firmware, 4);
      if (listed->third) Copy(r.firmware3, firmware, 4);
    }
  } else if (modern) {
    if (version && version(g_cpActiveScanner, firmware, 16)) {
      haveFirmware = true;
      // The 16-byte answer stays in firmware, so step 10 can take option-unit firmware from its
      // offsets 8 and 12.
      Copy(r.revision, firmware, 4);
    }
  } else {
    // The remaining models take the revision from inquiry bytes 32 to 35.
    Copy(r.revision, m_inquiry + 32, 4);
  }

  // 3. First use.
  if (modern) {
    // Modern models print image bytes 96, 97 and 98 in that order and count as registered when 97
    // and 98 are nonzero.
    if (m_image[97] && m_image[98])
      Put(r.initialUse, "%02d/%02d/%02d", m_image[96], m_image[97], m_image[98]);
    else
      Put(r.initialUse, "%s", "Not Registered");
  } else if (legacy) {
    // Legacy models print three big-endian words in the order 38, 34, 36. The registration test
    // uses only the low bytes 35 and 37.
    if (m_image[35] && m_image[37])
      Put(r.initialUse, "%02d/%02d/%02d", Be16(m_image + 38), Be16(m_image + 34), Be16(m_image + 36));
    else
      Put(r.initialUse, "%s", "Not Registered");
  } else {
    Put(r.initialUse, "%s", "UNKNOWN");
  }

  // 4. Image memory.
  Put(r.imageMemory, "%d MB", (vpd[34] << 4) | (vpd[35] >> 4));

  // 5. Serial number.
  if (legacy) {
    // A zero first byte means no serial was stored.
    if (m_image[46])
      Copy(r.serial, m_image + 46, 10);
    else
      Put(r.serial, "%s", "Not Defined");
  } else if (modern) {
    // The current serial is a 24-bit big-endian value at image byte 100.
    const unsigned current = Be24(m_image + 100);
    std::vector<unsigned char> factory;
    // Support function 6 adds the factory copy from flash for comparison.
    if (LookupSupportFunction(model, 6)) {
      auto* length = Dvwc<DvwcFlashLength>("dvwc_GetFLASHROMLength");
      auto* flash = Dvwc<DvwcFlash>("dvwc_GetFLASHROM");
      unsigned short size = 0;
      // The length arrives big-endian, as the device sends it.
      if (length && flash && length(g_cpActiveScanner, &size) &&
          (size = Be16(reinterpret_cast<unsigned char*>(&size))) >= 103) {
        // At least 103 bytes are needed so the 24-bit read at 100 fits.
        factory.assign(size, 0);
        // A failed read clears the buffer, which skips the comparison.
        if (!flash(g_cpActiveScanner, factory.data(), size)) factory.clear();
      }
    }
    // Support function 5 adds a three-character prefix and a letter, taken from the positions
    // given by device values 3 and 4.
    const bool prefixed = LookupSupportFunction(model, 5) != 0;
    auto prefixOf = [&](const unsigned char* data, size_t size, char* prefix, char* letter) {
      const int at = LookupDeviceValue(model, 3);
      const int letterAt = LookupDeviceValue(model, 4);
      // An unset position (-1) or one past the data leaves the prefix empty or the letter zero,
      // and ConvertSerial then drops the prefixed form.
      if (at >= 0 && static_cast<size_t>(at) + 3 <= size) std::memcpy(prefix, data + at, 3);
      if (letterAt >= 0 && static_cast<size_t>(letterAt) < size) *letter = static_cast<char>(data[letterAt]);
    };
    char prefix[4] = {}, letter = 0, text[32];
    if (prefixed) prefixOf(m_image, sizeof m_image, prefix, &letter);
    ConvertSerial(text, sizeof text, prefixed ? prefix : nullptr, letter, current);
    if (current == 0) {
      Put(r.serial, "%s", "Not Defined");
    } else {
      // The record shows at most 16 characters of the serial.
      std::string shown(text, strnlen(text, 16));
      if (!factory.empty()) {
        const unsigned original = Be24(factory.data() + 100);
        char factoryPrefix[4] = {}, factoryLetter = 0, factoryText[32];
        if (prefixed) prefixOf(factory.data(), factory.size(), factoryPrefix, &factoryLetter);
        ConvertSerial(factoryText, sizeof factoryText, prefixed ? factoryPrefix : nullptr, factoryLetter, original);
        // A factory value of 0 or 0xFFFFFF counts as unset. A differing factory serial is shown in
        // place of the current one, marked with " *".
        if (original != 0 && original != 0xFFFFFF && std::strcmp(factoryText, text) != 0)
          shown = std::string(factoryText, strnlen(factoryText, 16)) + " *";
      }
      Put(r.serial, "%s", shown.c_str());
    }
  }

  // 6. Resolutions, window and paper size.
  static const int kResolutionAt[6] = {5, 7, 10, 12, 14, 16};
  // Six big-endian words from VPD bytes 5, 7, 10, 12, 14 and 16.
  auto fromVpd = [&] {
    for (int k = 0; k < 6; ++k) Put(r.resolution[k], "%u dpi", Be16(vpd + kResolutionAt[k]));
  };
  // Two 32-bit big-endian values from VPD bytes 20 and 24.
  auto windowFromVpd = [&] {
    Put(r.windowWidth, "%lu pixel", static_cast<unsigned long>(Be32(vpd + 20)));
    Put(r.windowLength, "%lu pixel", static_cast<unsigned long>(Be32(vpd + 24)));
  };
  // Set for the Selko, Brenna and Velmorak families, which skip steps 7 to 11.
  bool restSkipped = false;
  if (g.IsSelkoFamily() || g.IsBrenna()) {
    fromVpd();
    windowFromVpd();
    Put(r.paperSize, "%s", "A4/Legal Size");
    restSkipped = true;
  } else if (g.IsVelmorak()) {
    restSkipped = true;
  } else if (row) {
    // caps picks table or VPD per field. Example: Zembl's 0x105 takes resolutions, window and
    // paper from the table.
    if (row->caps & 0x100)
      for (int k = 0; k < 6; ++k) Put(r.resolution[k], "%u dpi", row->resolutions[k]);
    else
      fromVpd();
    if (row->caps & 0x04) {
      Put(r.windowWidth, "%lu pixel", static_cast<unsigned long>(row->width));
      Put(r.windowLength, "%lu pixel", static_cast<unsigned long>(row->length));
    } else {
      windowFromVpd();
    }
    if (row->caps & 0x01) {
      // Paper codes 1, 2, 3 and 5 have texts; any other code gives empty text.
      const char* paper = row->paper == 1   ? "A4/Legal Size"
                          : row->paper == 2 ? "A3/Double Legal Size"
                          : row->paper == 3 ? "A6"
                          : row->paper == 5 ? "A4"
                                            : "";
      Put(r.paperSize, "%s", paper);
    }
  }

  if (!restSkipped && row) {
    // 7. Flags of VPD bytes 28 and 32.
    if (legacy) {
      int32_t* flags[] = {&r.vpd28Bit02, &r.vpd28Bit04, &r.vpd28Bit08, &r.vpd28High, &r.vpd32Bit02,
                          &r.vpd32Bit10, &r.vpd32Bit20, &r.vpd32Bit40, &r.vpd32Bit80};
      // Legacy models get fixed flag values instead of VPD bits.
      const int32_t fixed[] = {1, 1, 1, 1, 1, 0, 0, 1, 1};
      for (int k = 0; k < 9; ++k) *flags[k] = fixed[k];
    } else {
      r.vpd28Bit02 = vpd[28] & 0x02;
      r.vpd28Bit04 = vpd[28] & 0x04;
      r.vpd28Bit08 = vpd[28] & 0x08;
      // This is masked, not shifted: 0xA0 gives 160, and the flag is nonzero when any of the top
      // three bits is set.
      r.vpd28High = vpd[28] & 0xE0;
      r.vpd32Bit02 = vpd[32] & 0x02;
      r.vpd32Bit10 = vpd[32] & 0x10;
      r.vpd32Bit20 = vpd[32] & 0x20;
      // The fixed product is matched by prefix, without its terminator.
      r.vpd32Bit40 = std::strncmp(r.product, kFixedFlatbedProduct, sizeof kFixedFlatbedProduct - 1) == 0
                         ? 1
                         : vpd[32] & 0x40;
      r.vpd32Bit80 = vpd[32] & 0x80;
    }

    // 8. Memory, step counts, nibbles and the image-processing option.
    if (In(kKbMemoryModels)) {
      // Example: 0x00200000 gives 2048 KB.
      Put(r.memory, "%d KB", static_cast<int>(Be32(vpd + 34) / 1024));
    } else if (!legacy) {
      // Bytes are taken in the order 36, 37, 34, 35 and shifted down a nibble. Example: byte 34 =
      // 0x01 with the rest zero gives 16 MB. A result of zero leaves the field empty.
      const unsigned long value =
          (static_cast<unsigned long>(vpd[36]) << 24 | vpd[37] << 16 | vpd[34] << 8 | vpd[35]) >> 4;
      if (value) Put(r.memory, "%lu MB", value);
    }
    for (int k = 0; k < 3; ++k) {
      // Legacy models always show 255 steps. A zero count shows "Use LUT" for entries 0 and 2 on
      // modern models, and "No" otherwise.
      const unsigned steps = legacy ? 255 : vpd[82 + k];
      if (steps)
        Put(r.steps[k], "%u Steps", steps);
      else
        Put(r.steps[k], "%s", k != 1 && modern ? "Use LUT" : "No");
    }
    if (legacy) {
      // Only the high nibbles are set; the low ones keep their zero from the constructor.
      r.vpd86High = 1;
      r.vpd87High = 1;
    } else {
      r.vpd86High = vpd[86] >> 4;
      r.vpd86Low = vpd[86] & 0x0F;
      r.vpd87High = vpd[87] >> 4;
      r.vpd87Low = vpd[87] & 0x0F;
      r.vpd88Bit01 = vpd[88] & 0x01;
      r.vpd89Bit80 = vpd[89] & 0x80;
      r.vpd89Bit40 = vpd[89] & 0x40;
    }
    // No IPC gives "No". The IPC4 models are named outright; the rest choose by VPD byte 89 bit
    // 0x20.
    if (!IsIpcOnBoard())
      Put(r.imageProcessing, "%s", "No");
    else if (In(kIpc4Models))
      Put(r.imageProcessing, "%s", "Yes(IPC4/IPC4d)");
    else
      Put(r.imageProcessing, "%s", vpd[89] & 0x20 ? "Yes(IPC3/IPC3d)" : "Yes(IPC2/IPC2d)");

    // 9. Flags of VPD bytes 88 and 90.
    if (!legacy) {
      // Flags 0 to 5 take bits 0x80 down to 0x04. Flag 6 comes from the model lists, not from VPD,
      // and flag 7 takes bit 0x02.
      const int bits88[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04};
      for (int k = 0; k < 6; ++k) r.vpd88Flags[k] = vpd[88] & bits88[k];
      r.vpd88Flags[6] = Flag492() ? 1 : 0;
      r.vpd88Flags[7] = vpd[88] & 0x02;
      r.vpd90 = vpd[90];
      // The flags take bits 0x80 down to 0x02 and stay zero when the byte is zero.
      if (vpd[90])
        for (int k = 0; k < 7; ++k) r.vpd90Flags[k] = vpd[90] & (0x80 >> k);

      // 10. Option units.
      auto unit = [&](kelo_dev_info::OptionUnit& u, unsigned char b, int firmwareAt) {
        // A unit is present when any of the top three bits is set. The low nibble is kept as a
        // number, not as a flag.
        if (!(b & 0xE0)) return;
        u.present = 1;
        u.details[0] = b & 0x80;
        u.details[1] = b & 0x40;
        u.details[2] = b & 0x20;
        u.details[3] = b & 0x0F;
        // Firmware is copied only when step 2 read an answer.
        if (haveFirmware) Copy(u.firmware, firmware + firmwareAt, 4);
      };
      if (In(kOptionPair)) {
        unit(r.unit[0], vpd[93], 12);
        unit(r.unit[1], vpd[92], 8);
      } else {
        unit(r.unit[0], vpd[92], 8);
      }
    }

    // 11. Model capabilities.
    const uint32_t masks[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x400, 0x80, 0x100, 0x800};
    // Entry 7 takes 0x400 ahead of 0x80 and 0x100. The masked value is stored unnormalised, so a
    // set flag can read 0x800.
    for (int k = 0; k < 11; ++k) r.capabilities[k] = static_cast<int32_t>(row->capabilityWord & masks[k]);
  }

  // 12. Interface and power; 13. the last error code.
  if (!row || !(row->caps & 0x10)) return;
  switch (row->interfaceCode) {
    case 1:
      r.rowInterface = "SCSI";
      break;
    case 2:
      // Code 2 rows cover Tavrin3, Tavrin4, Tavrin4LA and Dunmo; only the first two read as
      // "SCSI/USB".
      r.rowInterface = ScsiUsbModel() ? "SCSI/USB" : "SCSI-I/SCSI-II";
      break;
    case 0x10:
      // Docuvane's row has code 0x10, so it alone reads "USB/LAN".
      r.rowInterface = g.IsDocuvane() ? "USB/LAN" : "USB";
      break;
    default:
      break;
  }
  if (modern || legacy) {
    // The interface byte is VPD 95 on legacy models and 98 otherwise. Its low nibble indexes the
    // texts, and a value above 3 gives empty text.
    const unsigned char b = vpd[legacy ? 95 : 98];
    static const char* const kInterfaces[] = {"SCSI", "USB 1.1", "USB 2.0", "USB 3.0"};
    r.deviceInterface = (b & 0x0F) < 4 ? kInterfaces[b & 0x0F] : "";
    // Bit 0x10 selects the power text, but only for models with support function 4.
    if (LookupSupportFunction(model, 4)) r.powerSupply = b & 0x10 ? "USB Bus Power" : "AC Power";
  }
  // The field is cleared first, so a failed query leaves it empty.
  if (!legacy && !g.IsSelkoFamily()) {
    std::memset(r.errorCode, 0, sizeof r.errorCode);
    char code[3] = {};
    if (GetErrorCode(code)) Put(r.errorCode, "%s", code);
  }
}
