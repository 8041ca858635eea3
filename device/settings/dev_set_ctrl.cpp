/*
 * Reads the scanner's settings image into the shared g_byEEPData buffer, lets callers edit it, and
 * writes it back through dvwc calls looked up by name. The active model picks one write path: some
 * models send the image whole, while the others read the device's current table, merge only the
 * fields flagged in that family's modified-flag arrays, and send the merged table. After a write
 * comes a lock call, then repeated reads of the working and persistent tables until one byte
 * agrees. If the write or commit is known to have failed, the table read before the write is sent
 * back and committed again. readDevSetting must run before edits, and writeDevSetting clears the
 * flags only after a verified write.
 */
#include "dev_set_ctrl.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "dvwc_calls.h"
#include "field_merge.h"
#include "ft_device_group.h"
#include "model_catalog.h"
#include "mqcontrol_context.h"
#include "settings_reach.h"

// The single controller instance that the settings code shares.
CDevSetCtrl g_CDevSetCtrl;

namespace mqcontrol_models {
// Model names matched exactly against the active scanner name; a name in these tables is used only
// through Is().
const char* const kDunmoMe2Cga[2] = {"DunmoCgaM30", "DunmoCgaM50"};
const char* const kShortImage = "ZemblZ350";
const char* const kTavrinPathFull = "DunmoD1200";
const char* const kTavrinPathShort = "DunmoD1600";
const char* const kOlderInkModels[7] = {"DunmoD1200",   "DunmoD1600",   "ZemblZ350",   "Tavrin4LA110",
                                        "Tavrin4LA120", "Tavrin4LA130", "Tavrin4LA140"};
const char* const kFurtherInkModel = "Feyra2F90";
}  // namespace mqcontrol_models

using namespace mqcontrol_models;

namespace {

// Verification tries three times and pauses 2 s after each mismatch, so a commit that never lands
// costs about 6 s.
constexpr int kVerifyPasses = 3;
constexpr useconds_t kVerifyPauseUs = 2000000;
constexpr int kCommitCheckByte = 328;

// An empty name when no scanner is active, so strcmp is never handed a null.
const char* ActiveName() { return g_cpActiveScannerName ? g_cpActiveScannerName : ""; }

// A null catalog entry (for example a missing altModel) never matches.
bool Is(const char* name) { return name && std::strcmp(ActiveName(), name) == 0; }

// The written forms of a family whose first letter has the given case.
template <size_t N>
bool IsFormOfCase(const dravn::CatalogModel (&models)[N], bool upper) {
  // Both the model and altModel forms count, but only those whose first character has the
  // requested case.
  for (const dravn::CatalogModel& m : models)
    for (const char* form : {m.model, m.altModel})
      if (form && (std::isupper(static_cast<unsigned char>(form[0])) != 0) == upper && Is(form)) return true;
  return false;
}

template <size_t N>
bool IsOneOf(const dravn::CatalogModel (&models)[N]) {
  for (const dravn::CatalogModel& m : models)
    if (Is(m.model) || Is(m.altModel)) return true;
  return false;
}

// Only the forms of the Vantor models that begin with a capital letter.
bool IsUpperVantor() { return IsFormOfCase(dravn::kVantorModels, true); }
bool IsVantorOrPilvo() { return IsUpperVantor() || IsOneOf(dravn::kPilvoModels); }

// The number of image bytes the device's EEPROM read returns for the
// model; a model outside the tables has none.
int ReadSize() {
  // Sizes outside 1..kEepromImageSize, including a zero or negative lookup result for an unknown
  // model, become -1, and every caller treats that as failure.
  int size = LookupDeviceValue(g_cpActiveScannerName, 5);
  return size > 0 && size <= kEepromImageSize ? size : -1;
}

// Settings that a Tavrin-path or RTOS model keeps at its place in the
// default layout are marked in the Pilvo set: carry the fields marked there
// too, or the edit would be dropped while the write reports success.
void MergeDefaultLayoutEdits(const uint8_t* image, uint8_t* table) {
  // Copies the Pilvo layout and zeroes its wordCount and alwaysCount, so the merge works from the
  // Pilvo flags and field list alone.
  MergeLayout marked = kPilvoLayout;
  marked.wordCount = 0;
  marked.alwaysCount = 0;
  MergeFields(marked, g_PilvomodFlags, image, table);
}

enum class Path { Vantor, Pilvo, DunmoMe2, Tavrin, Short, Image255, Image512, RTOS, Other };

// readLength 0 marks a whole-image path that reads nothing first.
struct WritePath {
  Path path;
  int readLength;   // merge paths: the device table read first
  int writeLength;  // 0: what was read from the device (the other models)
};

// The first matching test wins, so the order matters: a Pilvo model never reaches the DunmoMe2
// test. For example, a Ruvik model reads and writes 255 bytes, while a Tavrin4LA model reads 512
// and writes the first 384 of the merged table.
WritePath ChoosePath(int readSize) {
  FtDeviceGroup group;
  if (IsUpperVantor()) return {Path::Vantor, 512, 384};
  if (IsOneOf(dravn::kPilvoModels)) return {Path::Pilvo, 512, 512};
  if (group.IsDunmoMe2()) return {Path::DunmoMe2, 512, 384};
  if (group.IsRuvik() || Is(kTavrinPathShort)) return {Path::Tavrin, 255, 255};
  if (group.IsTavrin4LA() || group.IsDocuvane() || group.IsSaldex() || Is(kTavrinPathFull) || group.IsTavrin3())
    return {Path::Tavrin, 512, 384};
  if (Is(kShortImage)) return {Path::Short, 0, 128};
  if (group.IsVelmorakModelA() || group.IsVelmorakModelB() || group.IsVelmorakModelD()) return {Path::Image255, 0, 255};
  if (group.IsVelmorakModelE() || group.IsVelmorakModelF() || group.IsBrenna() || group.IsSelkoFamily())
    return {Path::Image512, 0, 512};
  if (group.IsRTOS()) return {Path::RTOS, readSize, readSize};
  return {Path::Other, 0, g_nReadEEPSize};
}

// Whole-image paths have nothing to merge and fall to default.
void Merge(Path path, const uint8_t* image, uint8_t* table) {
  switch (path) {
    case Path::Vantor:
      return MergeVantor(g_VantorAmodFlags, g_VantorBmodFlags, image, table);
    case Path::Pilvo:
      return MergeFields(kPilvoLayout, g_PilvomodFlags, image, table);
    case Path::DunmoMe2:
      return MergeFields(kDunmoMe2Layout, g_DunmoMe2modFlags, image, table);
    case Path::Tavrin:
      MergeFields(kTavrin3Layout, g_Tavrin3modFlags, image, table);
      // Tavrin and RTOS also carry the edits marked in the Pilvo flags.
      return MergeDefaultLayoutEdits(image, table);
    case Path::RTOS:
      MergeFields(kRTOSLayout, g_RTOSmodFlags, image, table);
      return MergeDefaultLayoutEdits(image, table);
    default:
      return;
  }
}

// Clears exactly the flag arrays that Merge read for the path. Tavrin and RTOS clear the Pilvo
// flags too, because MergeDefaultLayoutEdits consumed them.
void ClearModified(Path path) {
  switch (path) {
    case Path::Vantor:
      std::memset(g_VantorAmodFlags, 0, sizeof g_VantorAmodFlags);
      std::memset(g_VantorBmodFlags, 0, sizeof g_VantorBmodFlags);
      return;
    case Path::Pilvo:
      std::memset(g_PilvomodFlags, 0, sizeof g_PilvomodFlags);
      return;
    case Path::DunmoMe2:
      std::memset(g_DunmoMe2modFlags, 0, sizeof g_DunmoMe2modFlags);
      return;
    case Path::Tavrin:
      std::memset(g_Tavrin3modFlags, 0, sizeof g_Tavrin3modFlags);
      std::memset(g_PilvomodFlags, 0, sizeof g_PilvomodFlags);
      return;
    case Path::RTOS:
      std::memset(g_RTOSmodFlags, 0, sizeof g_RTOSmodFlags);
      std::memset(g_PilvomodFlags, 0, sizeof g_PilvomodFlags);
      return;
    default:
      return;
  }
}

// The fields the DunmoMe2 default loads replace.
void MarkDunmoMe2Defaults() {
  // Sets the flag bits, so the next write takes these fields from the image instead of from the
  // device.
  uint8_t* f = g_DunmoMe2modFlags;
  f[0] |= 0x07;
  for (int k = 1; k <= 6; ++k) f[k] |= 0x03;
  f[7] |= 0x01;
  f[8] |= 0x01;
  f[9] |= 0x04;
  f[10] |= 0x1F;
  f[11] |= 0x07;
  f[12] |= 0x01;
  f[13] |= 0x01;
  f[14] |= 0x3F;
  f[15] |= 0x01;
  f[16] |= 0x03;
  f[17] |= 0x01;
  f[18] |= 0x03;
  f[19] |= 0x03;
  f[20] |= 0x01;
  // Clears bits 0x06 and then sets 0x03, so 0x01 and 0x02 end set and 0x04 ends clear. For
  // example, 0x06 becomes 0x03.
  f[21] = static_cast<uint8_t>((f[21] & ~0x06) | 0x03);
  f[30] |= 0x01;
  f[31] |= 0x01;
}

// What the device's working table held before a write, to give it back
// when the write, its commit or their verification fails: a failed change
// must leave the scanner as it was.
struct Before {
  // Holds up to the whole image; only the first length bytes are sent back.
  uint8_t table[kEepromImageSize] = {};
  int length = 0;     // bytes to give back; 0: nothing can be
  bool sent = false;  // a write went out
};

// The families whose image write goes straight into their own records,
// where a written-back image cannot restore a cleared counter, and the
// models whose read gives nothing: no table to give back.
bool CanGiveBack() {
  // Selko, Brenna and models whose image cannot be read are excluded, so Before.length stays 0 for
  // them and GiveBack does nothing.
  FtDeviceGroup group;
  return !group.IsSelkoFamily() && !group.IsBrenna() && SettingsImageReadable(g_cpActiveScannerName);
}

int WriteImage(const WritePath& path, Before* before) {
  auto* write = Dvwc<DvwcWriteEeprom>("dvwc_WriteEEPROM");
  auto* get = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM");
  switch (path.path) {
    case Path::Short:
    case Path::Image255:
    case Path::Image512:
    case Path::Other:
      // The image goes out whole: only bytes read from this device may.
      if (path.writeLength <= 0 || path.writeLength > kEepromImageSize || g_nReadEEPSize < path.writeLength) return -1;
      if (!write) return -1;
      if (CanGiveBack()) {
        // A write never goes out over a table that could not be read.
        if (!get || !get(g_cpActiveScanner, before->table, static_cast<unsigned short>(path.writeLength))) return -1;
        before->length = path.writeLength;
      }
      // Marked before the write returns, since a failed write may still have changed part of the
      // table.
      before->sent = true;
      return write(g_cpActiveScanner, g_byEEPData, static_cast<unsigned short>(path.writeLength), 0) ? 0 : -1;
    default:
      break;
  }
  if (path.readLength <= 0) return -1;
  uint8_t table[kEepromImageSize] = {};
  // The device's current table is the merge base; only flagged fields are taken from g_byEEPData.
  if (!get || !get(g_cpActiveScanner, table, static_cast<unsigned short>(path.readLength))) return -1;
  if (CanGiveBack()) {
    std::memcpy(before->table, table, sizeof table);
    // Saves writeLength bytes even though readLength were read, because only writeLength bytes are
    // sent.
    before->length = path.writeLength;
  }
  Merge(path.path, g_byEEPData, table);
  if (!write) return -1;
  before->sent = true;
  const int written = write(g_cpActiveScanner, table, static_cast<unsigned short>(path.writeLength), 0);
  // The merged table holds every edit, so the image may become it whatever
  // the write did.
  std::memcpy(g_byEEPData, table, path.path == Path::RTOS ? static_cast<size_t>(path.readLength) : sizeof table);
  return written ? 0 : -1;
}

// The working table back as it was, committed; whatever of this fails,
// nothing more can be done.
void GiveBack(const Before& before) {
  // Returns when no write went out or no table was saved. The results of the write-back and lock
  // are not checked further.
  if (!before.sent || before.length <= 0) return;
  auto* write = Dvwc<DvwcWriteEeprom>("dvwc_WriteEEPROM");
  auto* lock = Dvwc<DvwcLockEeprom>("dvwc_LockEEPROM");
  if (!write || !write(g_cpActiveScanner, before.table, static_cast<unsigned short>(before.length), 0)) return;
  if (lock) lock(g_cpActiveScanner);
}

// Returns 0 when verified, -1 when the lock fails, a read fails or the check byte never matches,
// and -5 when either read call is missing. The lock runs before the readSize check, so an unknown
// size still commits before it returns -1.
int CommitAndVerify(int readSize) {
  auto* lock = Dvwc<DvwcLockEeprom>("dvwc_LockEEPROM");
  if (lock && !lock(g_cpActiveScanner)) return -1;
  auto* working = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM");
  auto* persistent = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM_Element");
  if (!working || !persistent) return -5;
  if (readSize < 0) return -1;
  const unsigned short size = static_cast<unsigned short>(readSize);
  for (int pass = 0; pass < kVerifyPasses; ++pass) {
    uint8_t a[kEepromImageSize] = {};
    uint8_t b[kEepromImageSize] = {};
    if (!working(g_cpActiveScanner, a, size)) return -1;
    // Each pass refreshes the image from the working table, so the caller sees what the device
    // holds.
    std::memcpy(g_byEEPData, a, size);
    if (!persistent(g_cpActiveScanner, b, size)) return -1;
    if (a[kCommitCheckByte] == b[kCommitCheckByte]) return 0;
    usleep(kVerifyPauseUs);
  }
  // The persistent EEPROM never took the commit.
  return -1;
}

}  // namespace

// Passes g_nReadEEPSize only because ChoosePath needs an argument; the size affects only the RTOS
// path, which is never Tavrin.
bool WritesThroughTavrinMerge() { return ChoosePath(g_nReadEEPSize).path == Path::Tavrin; }

CDevSetCtrl::CDevSetCtrl()
    : m_nInkLifeReset(0),
      m_nCounterSetup(0),
      m_nReserved1(0),
      m_nEndorserReset(0),
      m_nReserved2(0),
      m_nChanged(0),
      m_nInquiryHead(0),
      m_byInquiry(),
      m_byVpd(),
      m_nUsbSpeedChanged(0),
      m_nUsbSpeedPrevious(0) {}

CDevSetCtrl::~CDevSetCtrl() = default;

// Returns -1 when the size is unknown or any required read fails, and 0 once the image, inquiry
// and VPD data are in place.
int CDevSetCtrl::readDevSetting() {
  m_nEndorserReset = 0;
  m_nReserved2 = 0;
  m_nChanged = 0;
  m_nInquiryHead = 0;
  const int size = ReadSize();
  if (size < 0) return -1;
  const int have = g_nReadEEPSize > 0 ? g_nReadEEPSize : 0;
  // Only a buffer shorter than the model's size is read again. For example, with have 128 and size
  // 512, bytes 0..127 keep the caller's data and the rest comes from the device.
  if (have < size) {
    auto* get = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM");
    uint8_t fresh[kEepromImageSize] = {};
    if (!get || !get(g_cpActiveScanner, fresh, static_cast<unsigned short>(size))) return -1;
    // The leading bytes of an earlier, shorter read may hold edits.
    const int end = have == 0 ? size : kEepromImageSize;
    std::memcpy(g_byEEPData + have, fresh + have, static_cast<size_t>(end - have));
    g_nReadEEPSize = size;
  }
  auto* inquiry = Dvwc<DvwcInquiry2>("dvwc_Inquiry2");
  if (!inquiry || !inquiry(g_cpActiveScanner, m_byInquiry)) return -1;
  auto* vpd = Dvwc<DvwcInquiryVpd>("dvwc_InquiryVPD");
  if (!vpd) return -1;
  // The VPD result is not checked, so m_byVpd may keep older contents.
  vpd(g_cpActiveScanner, m_byVpd, sizeof m_byVpd, 0);
  DevInfoBackUp();
  return 0;
}

// Returns 1 when nothing was edited, 0 after a verified write and ink reset, and otherwise the
// failing stage's code.
int CDevSetCtrl::writeDevSetting(int) {
  if (g_bDevSetEdit)
    m_nChanged = 1;
  else if (!m_nChanged)
    return 1;
  // For this model the ink reset is written as a flagged image field. Clearing m_nInkLifeReset
  // here keeps ResetInkLife from also sending the clear command.
  if (Is(dravn::kDunmoMe2Models[2].model) && m_nInkLifeReset) {
    g_byEEPData[204] = 100;
    g_DunmoMe2modFlags[29] |= 0x01;
    m_nInkLifeReset = 0;
  }
  const int readSize = ReadSize();
  const WritePath path = ChoosePath(readSize);
  Before before;
  int rc = WriteImage(path, &before);
  if (rc == 0) rc = CommitAndVerify(readSize);
  if (rc != 0) {
    // A write known to have failed; one that could not be verified for a
    // missing operation (-5) may well stand.
    if (rc == -1) GiveBack(before);
    return rc;
  }
  // Only now are the edits on the device: a failed write, commit or
  // verification keeps them marked for the next one.
  ClearModified(path.path);
  // Runs after the flags are cleared; a failure here returns -1 while m_nChanged and g_bDevSetEdit
  // stay set.
  if (ResetInkLife() != 0) return -1;
  if (IsVantorOrPilvo()) m_nCounterSetup = 0;
  m_nUsbSpeedChanged = 0;
  m_nChanged = 0;
  g_bDevSetEdit = 0;
  return 0;
}

bool CDevSetCtrl::InkResetModel() const {
  FtDeviceGroup group;
  if (group.IsTavrin5() || group.IsGorlan() || group.IsTavrin5E()) return true;
  for (const char* name : kOlderInkModels)
    if (Is(name)) return true;
  return IsVantorOrPilvo() || IsFormOfCase(dravn::kDunmoMe2Models, false) || Is(kFurtherInkModel) ||
         IsOneOf(dravn::kSaldexModels) || IsOneOf(dravn::kTavrin3Models) || IsOneOf(dravn::kTavrin4Models);
}

int CDevSetCtrl::ResetInkLife() {
  // Sends nothing unless a reset is pending and the model supports it; a pending reset on another
  // model stays pending.
  if (!m_nInkLifeReset || !InkResetModel()) return 0;
  if (!ClearRemainingInk(g_cpActiveScanner, IsVantorOrPilvo() ? 1 : 0)) return -1;
  m_nInkLifeReset = 0;
  return 0;
}

// Returns 1 only when both 16-byte commands succeed, and 0 when the call is missing or either
// command fails. Types other than 1 and 2 use the unnumbered commands, which is what
// ResetInkLife's 0 selects.
int CDevSetCtrl::ClearRemainingInk(const char* device, int type) {
  auto* send = Dvwc<DvwcClearRemainInk>("dvwc_ClearRemainInk");
  if (!send) return 0;
  const char* clear = type == 1 ? "CLEAR INK-LIFE 1" : type == 2 ? "CLEAR INK-LIFE 2" : "CLEAR INK-LIFE  ";
  const char* get = type == 1 ? "GET IMP-LIFE 1  " : type == 2 ? "GET IMP-LIFE 2  " : "GET IMP-LIFE    ";
  if (!send(device, reinterpret_cast<const unsigned char*>(clear), 16)) return 0;
  return send(device, reinterpret_cast<const unsigned char*>(get), 16) ? 1 : 0;
}

int CDevSetCtrl::DeviceRestart(const char*) {
  auto* restart = Dvwc<DvwcDeviceRestart>("dvwc_DeviceRestart");
  // A missing restart call counts as 1.
  return restart ? restart(g_cpActiveScanner) : 1;
}

// The second VPD byte counts only for Vantor and Pilvo models.
int CDevSetCtrl::IsEndorserOption() const { return m_byVpd[92] >= 32 || (IsVantorOrPilvo() && m_byVpd[93] >= 32); }

int CDevSetCtrl::IsExistFlatbet() const { return (m_byVpd[32] >> 6) & 1; }

// Reads bit 0x10 of image byte 182, which SetAlarm sets and clears.
int CDevSetCtrl::GetAlarm() const { return (g_byEEPData[182] >> 4) & 1; }

int CDevSetCtrl::SetAlarm(int on) {
  const bool pilvo = IsPilvo();
  // Non-Pilvo models accept only 0 and 1; Pilvo treats any nonzero value as on.
  if (!pilvo && on != 0 && on != 1) return -1;
  if (on)
    g_byEEPData[182] |= 0x10;
  else
    g_byEEPData[182] &= static_cast<uint8_t>(~0x10);
  m_nChanged = 1;
  // Marks bit 0x08 of flag byte 7 in the Pilvo array or in both Vantor arrays, so the next write
  // carries the change.
  if (pilvo) {
    g_PilvomodFlags[7] |= 0x08;
  } else {
    g_VantorAmodFlags[7] |= 0x08;
    g_VantorBmodFlags[7] |= 0x08;
  }
  return 0;
}

// The families listed in the third test have no reload, so they return 1 without marking a change.
// Otherwise the reload's result is returned, and a successful reload marks the settings changed.
int CDevSetCtrl::initDevSet2Info() {
  FtDeviceGroup group;
  int loaded;
  if (Is(kDunmoMe2Cga[0]) || Is(kDunmoMe2Cga[1]))
    loaded = reloadDunmoMe2CGA();
  else if (IsFormOfCase(dravn::kDunmoMe2Models, false))
    loaded = reloadDunmoMe2Std();
  else if (!group.IsTavrin4LA() && !group.IsTavrin3() && !group.IsPilvo() && !group.IsSaldex() && !group.IsFeyra2() &&
           !group.IsTavrin5() && !group.IsDocuvane() && !group.IsTavrin5E() && !group.IsGorlan() && !group.IsSaldex3())
    loaded = reloadVantor();
  else
    return 1;
  if (loaded) m_nChanged = 1;
  return loaded;
}

int CDevSetCtrl::reloadDunmoMe2CGA() {
  auto* write = Dvwc<DvwcWriteEeprom>("dvwc_WriteEEPROM");
  auto* get = Dvwc<DvwcGetEeprom>("dvwc_GetEEPROM");
  if (!write || !get) return 0;
  const uint8_t one = 1;
  // The one-byte write at offset 181 goes to the device before the read. If a later step fails,
  // that byte stays as written and the image is left untouched.
  if (!write(g_cpActiveScanner, &one, 1, 181)) return 0;
  uint8_t table[kEepromImageSize] = {};
  if (!get(g_cpActiveScanner, table, sizeof table)) return 0;
  table[181] &= static_cast<uint8_t>(~0x01);
  if (!write(g_cpActiveScanner, &table[181], 1, 181)) return 0;
  std::memcpy(g_byEEPData, table, sizeof table);
  MarkDunmoMe2Defaults();
  return 1;
}

int CDevSetCtrl::reloadDunmoMe2Std() {
  // Starts from the device's default table but keeps byte 48 and the low seven bits of byte 49
  // from the current image.
  auto* get = Dvwc<DvwcGetEeprom>("dvwc_GetDefaultEEPROM");
  uint8_t table[kEepromImageSize] = {};
  if (!get || !get(g_cpActiveScanner, table, sizeof table)) return 0;
  table[202] &= static_cast<uint8_t>(~0x08);
  table[48] = g_byEEPData[48];
  table[49] = static_cast<uint8_t>(g_byEEPData[49] & 0x7F);
  std::memcpy(g_byEEPData, table, sizeof table);
  MarkDunmoMe2Defaults();
  return 1;
}

// Changes only the in-memory image and flags with no device call, so it always returns 1 and
// reaches the scanner only on the next writeDevSetting.
int CDevSetCtrl::reloadVantor() {
  uint8_t* e = g_byEEPData;
  for (int at : {216, 217, 184, 185, 194, 79, 211}) e[at] = 0;
  e[210] &= static_cast<uint8_t>(~0x02);
  e[182] &= static_cast<uint8_t>(~0x80);
  e[207] &= static_cast<uint8_t>(~0x1F);
  e[161] &= 0x0F;
  e[162] &= static_cast<uint8_t>(~0x87);
  e[180] &= static_cast<uint8_t>(~0x02);
  // The same bits go into both Vantor flag arrays, because MergeVantor reads both of them.
  for (uint8_t* f : {g_VantorAmodFlags, g_VantorBmodFlags}) {
    f[0] |= 0x02;
    f[4] |= 0x02;
    f[5] |= 0x03;
    f[6] |= 0x01;
    f[7] |= 0x20;
    f[8] |= 0x01;
    f[9] |= 0x03;
    f[10] |= 0x03;
    f[11] |= 0x03;
    f[12] |= 0x01;
  }
  return 1;
}

// Each query builds a fresh FtDeviceGroup, so it reflects the scanner active at the time of the
// call.
int CDevSetCtrl::IsDunmoMe2() const { return FtDeviceGroup().IsDunmoMe2(); }
int CDevSetCtrl::IsPilvo() const { return FtDeviceGroup().IsPilvo(); }
int CDevSetCtrl::IsSaldex() const { return FtDeviceGroup().IsSaldex(); }
int CDevSetCtrl::IsTavrin4LA() const { return FtDeviceGroup().IsTavrin4LA(); }
int CDevSetCtrl::IsTavrin4() const { return FtDeviceGroup().IsTavrin4(); }
int CDevSetCtrl::IsTavrin3() const { return FtDeviceGroup().IsTavrin3(); }
