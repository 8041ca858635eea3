// The consumables dialog initialisation and the two power timers.
#include <libintl.h>

#include <algorithm>
#include <cstring>

#include "dev_set_ctrl.h"
#include "ft_device_group.h"
#include "model_catalog.h"
#include "mqcontrol_context.h"
#include "quorra_groups.h"
#include "quorra_info.h"
#include "settings_reach.h"

using quorra::Groups;

namespace {

using DvwcModePage = int(const char* device, unsigned char* page, unsigned short length);

// Both long-timer calls exchange a 12-byte page whose byte 6 carries the timer code.
constexpr int kModePageSize = 12;
constexpr unsigned char kLongTimerPage = 0x34;

// Clears the page, then sets the first byte, the long-timer page code at 4, a fixed 0x06 at 5 and
// the code at 6. Sense passes 0x0C first with code 0; select passes 0 first with the new code.
void ModePage(unsigned char* page, unsigned char first, unsigned char code) {
  std::memset(page, 0, kModePageSize);
  page[0] = first;
  page[4] = kLongTimerPage;
  page[5] = 0x06;
  page[6] = code;
}

// A check condition is an answer too: on the models that keep their time in
// the settings memory the page is extra, and the memory write carries it.
bool DeviceAnswered(int result) { return result >= 0 || result == -4; }

// D1, D2 and D3: the long-timer byte of the settings image in minutes; a
// code past the family's limit turns power saving off (-1).
int DecodeD1(unsigned char b) {
  // For example, 0x86 gives 30 minutes, 0x80 gives 5, 0xB0 (step 48) turns power saving off, and
  // any byte without the top bit gives 15.
  if (b < 3 || !(b & 0x80)) return 15;
  const int n = b & 0x7F;
  return n == 0 ? 5 : n < 48 ? n * 5 : -1;
}
// Steps above 11 are capped at 55 minutes rather than turning power saving off, so 0x8C gives 55.
int DecodeD2(unsigned char b) {
  const int n = b & 0x7F;
  if (!(b & 0x80) || n < 3) return 15;
  return n > 11 ? 55 : n * 5;
}
// As D2, except that a step above 11, such as 0x8C, gives -1.
int DecodeD3(unsigned char b) {
  const int n = b & 0x7F;
  if (!(b & 0x80) || n < 3) return 15;
  return n > 11 ? -1 : n * 5;
}

}  // namespace

// The byte's place comes from the model's device value 2; a place outside the image reads as code
// 0.
unsigned char CQuorraInfo::GetPowerOffTime() const {
  const int at = LookupDeviceValue(g_cpActiveScannerName, 2);
  return at >= 0 && at < kEepromImageSize ? g_byEEPData[at] : 0;
}

// Returns 0 only when the place lies outside the image. Writing the same code again succeeds
// without marking the settings edited.
int CQuorraInfo::SetPowerOffTime(unsigned char code) {
  const int at = LookupDeviceValue(g_cpActiveScannerName, 2);
  if (at < 0 || at >= kEepromImageSize) return 0;
  if (g_byEEPData[at] == code) return 1;
  g_byEEPData[at] = code;
  g_bDevSetEdit = 1;
  return 1;
}

int CQuorraInfo::SetPowerSavingEEPROM(uint16_t minutes) {
  const bool mixed = g_cIniInfo.PowerSaving != 0;
  const PowerSavingPlace place = PowerSavingPlaceOf(g_cpActiveScannerName, mixed);
  const int at = place.writeAt;
  // The default encoding is five-minute steps with the top bit set: 30 minutes gives 6|0x80 =
  // 0x86.
  unsigned char value = static_cast<unsigned char>((minutes / 5) | 0x80);
  // Mixed mode stores 14 minutes or less as plain minutes, and a place marked plainMinutes always
  // does.
  if ((mixed && minutes <= 14) || place.plainMinutes) value = static_cast<unsigned char>(minutes);
  // Nothing is written when the model has no write place, yet 1 is returned; only a write at byte
  // 64 marks the settings edited.
  if (at >= 0 && g_byEEPData[at] != value) {
    g_byEEPData[at] = value;
    if (at == 64) g_bDevSetEdit = 1;
  }
  return 1;
}

// An absent entry counts as success with code 0, which InitDialog treats as the 15-minute default.
// A failed answer returns 0 with code 0.
int CQuorraInfo::ModeSense_LongTimer(const char* device, uint16_t* code) {
  *code = 0;
  auto* sense = Dvwc<DvwcModePage>("dvwc_ModeSense_LongTimer");
  if (!sense) return 1;
  unsigned char page[kModePageSize];
  ModePage(page, 0x0C, 0);
  if (!DeviceAnswered(sense(device, page, kModePageSize))) return 0;
  *code = page[6];
  return 1;
}

int CQuorraInfo::ModeSelect_LongTimer(const char* device, uint16_t* minutes) {
  const unsigned m = *minutes;
  unsigned char code;
  // Mixed mode sends up to 14 minutes as plain minutes. Above that the step code is sent and also
  // replaces *minutes, so 30 becomes 0x86 = 134.
  if (g_cIniInfo.PowerSaving != 0) {
    code = m <= 14 ? static_cast<unsigned char>(m) : static_cast<unsigned char>((m / 5) | 0x80);
    if (m > 14) *minutes = code;
  } else {
    Groups q(g_cpActiveScannerName);
    const bool fiveMinuteFloor = q.LA() || q.Docu() || q.T5() || q.Pilvo() || q.Saldex() || q.T4() || q.Selko() ||
                                 q.T5E() || q.Gorlan() || q.Brenna() || q.Saldex3();
    // Five-minute-floor families send 0x81 (one step) for 4 minutes or less. The others send 0x83
    // for 14 or less, and larger times go out as step codes.
    if (fiveMinuteFloor && m <= 4)
      code = 0x81;
    else if (!fiveMinuteFloor && m <= 14)
      code = 0x83;
    else
      code = static_cast<unsigned char>((m / 5) | 0x80);
    *minutes = static_cast<uint16_t>((m / 1280) << 8 | code);
  }
  // In non-mixed mode *minutes now carries the sent code in its low byte, so 30 minutes comes back
  // as 0x86.
  auto* select = Dvwc<DvwcModePage>("dvwc_ModeSelect_LongTimer");
  // A missing entry reports success without sending anything.
  if (!select) return 1;
  unsigned char page[kModePageSize];
  ModePage(page, 0, code);
  return DeviceAnswered(select(device, page, kModePageSize)) ? 1 : 0;
}

int CQuorraInfo::IsInquiryExtendedBytesSupported() const {
  Groups q(g_cpActiveScannerName);
  // These groups always report extended inquiry bytes. Me2, T3 and Feyra2 report them only when
  // the first four firmware-version bytes compare below their limit, and every other model reports
  // 0.
  if (q.LA() || q.Docu() || q.Vantor() || q.Pilvo() || q.T4() || q.Rtos() || q.Zembl() || q.Saldex()) return 1;
  const char* limit = q.Me2() ? "0C00" : q.T3() ? "0B00" : q.Feyra2() ? "0M00" : nullptr;
  if (!limit) return 0;
  return std::memcmp(g_Tavrin3FirmVer, limit, 4) < 0 ? 1 : 0;
}

int CQuorraInfo::IsFirmLot6Supported() {
  // The first answer, including a 0 from a failed inquiry, is cached in m_info and returned from
  // then on.
  if (m_info.firmLotKnown) return m_info.firmLotAnswer;
  Groups q(g_cpActiveScannerName);
  int answer = 0;
  if (q.VC() || q.VE() || q.Ruvik2() || q.VF() || q.Brenna() || q.Selko()) {
    answer = 1;
  } else if (IsInquiryExtendedBytesSupported()) {
    unsigned char vpd[143] = {};
    // Zembl uses bit 0x10 of byte 94; the others use the top bit of byte 118.
    if (InquiryVPD(g_cpActiveScanner, vpd, sizeof vpd)) answer = q.Zembl() ? (vpd[94] & 0x10 ? 1 : 0) : vpd[118] >> 7;
  }
  m_info.firmLotAnswer = answer;
  m_info.firmLotKnown = 1;
  return answer;
}

int CQuorraInfo::InitDialog(const char* model) {
  Groups q(model);
  kelo_quorra_info& r = m_info;
  const bool imprinterModel = q.LA() || q.Docu() || q.T5() || q.L(quorra::L6) || q.L(quorra::L7) || q.Dunmo() ||
                              q.Vantor() || q.Me2() || q.Zembl() || q.Saldex() || q.Ruvik() || q.T3() || q.T4() ||
                              q.T5E() || q.Gorlan();
  if (imprinterModel) {
    unsigned char vpd[100] = {};
    // The top three bits of VPD byte 92, or of byte 93 for Vantor and Pilvo, mark an imprinter.
    if (InquiryVPD(g_cpActiveScanner, vpd, sizeof vpd) &&
        ((vpd[92] & 0xE0) || ((q.Vantor() || q.Pilvo()) && (vpd[93] & 0xE0)))) {
      r.imprinter = 1;
      r.thirdSection = 1;
    }
  }

  if (q.L(quorra::L3)) {
    // Once 96 bytes are read, g_nReadEEPSize is no longer 0. The larger read below is then
    // skipped, and counter decoding runs on this image too.
    if (g_nReadEEPSize == 0) {
      if (!GetEEPROM(g_cpActiveScanner, g_byEEPData, 96)) {
        r.imageReadStatus = 0;
        return -1;
      }
      g_nReadEEPSize = 96;
    }
    r.totalAdf = quorra::U16(g_byEEPData, 32);
    r.totalFlatbed = quorra::U16(g_byEEPData, 38);
    r.rollerLabel = gettext("Pad:");
    r.roller = quorra::U16(g_byEEPData, 56);
    r.pickLabel = gettext("Pick Roller:");
    r.pick = quorra::U16(g_byEEPData, 62);
  }

  unsigned char image[kEepromImageSize];
  if (g_nReadEEPSize == 0) {
    int size = 127;
    if (q.LA() || q.Docu() || q.T5() || q.L(quorra::L2) || q.Me2() || q.Vantor() || q.Pilvo() || q.Saldex() ||
        q.Ruvik() || q.VE() || q.VF() || q.T3() || q.T4() || q.Selko() || q.Gorlan() || q.T5E() || q.Brenna() ||
        q.Saldex3())
      size = 512;
    else if (q.SeriesA() || q.Zembl() || q.Feyra2())
      size = 255;
    // Reading into a zeroed buffer and copying it whole leaves every byte past the read size at
    // zero. A failed read leaves g_byEEPData and its size untouched.
    unsigned char fresh[kEepromImageSize] = {};
    if (!GetEEPROM(g_cpActiveScanner, fresh, static_cast<unsigned short>(size))) {
      r.imageReadStatus = 0;
      return -1;
    }
    std::memcpy(g_byEEPData, fresh, sizeof fresh);
    g_nReadEEPSize = size;
  }
  std::memcpy(image, g_byEEPData, sizeof image);

  SetupAblationCount(model, image);

  if (LookupSupportFunction(model, 0) && IsFirmLot6Supported()) {
    r.powerOffSupported = 1;
    r.powerOffCode = GetPowerOffTime();
    // A set top bit means the power-off timer is inactive. With PowerOffTimer 1 the low bits pick
    // the option: 4, 8 and 32 give 0, 1 and 3, and any other value gives 2.
    r.powerOffActive = (r.powerOffCode & 0x80) ? 0 : 1;
    if (g_cIniInfo.PowerOffTimer == 1) {
      const int low = r.powerOffCode & 0x7F;
      r.powerOffChoice = low == 4 ? 0 : low == 8 ? 1 : low == 32 ? 3 : 2;
    }
  }

  if ((q.T5() || q.L(quorra::L6) || q.L(quorra::L7) || q.Dunmo() || q.Me2() || q.T3() || q.T4() || q.Gorlan() ||
       q.T5E()) &&
      r.imprinter) {
    auto* status = Dvwc<int(const char*, unsigned char*, unsigned short)>("dvwc_GetStatus2");
    unsigned char buffer[12] = {};
    // Byte 10 of the status answer is shown as remaining ink, capped at 100.
    if (status && status(g_cpActiveScanner, buffer, sizeof buffer)) r.remainingInk = std::min<int>(buffer[10], 100);
  }

  const bool powerSavingModel = imprinterModel || q.Pilvo() || q.VC() || q.VE() || q.VF() || q.Selko() ||
                                q.Brenna() || q.Saldex3();
  if (!powerSavingModel) {
    r.powerSavingSection = 0;
    if (q.L(quorra::L4)) r.secondSection = 0;
  } else {
    bool plainCode = false;  // the device's code counted minutes, not 5-minute steps
    auto off = [&] {
      r.powerSavingSupported = 0;
      g_nLongTimerMinutes = 0;
    };
    if (g_cIniInfo.PowerSaving != 0) {
      uint16_t code = 0;
      // Wide families accept step codes up to 47 and the others up to 11; 0x89 gives 45 minutes,
      // while 0x8C turns a narrow family off.
      const int limit = q.Wide() ? 47 : 11;
      if (!ModeSense_LongTimer(g_cpActiveScanner, &code) || code == 0) {
        g_nLongTimerMinutes = 15;
      } else if (!(code & 0x80)) {
        plainCode = true;
        g_nLongTimerMinutes = code >= 3 && code <= 60 ? code : 15;
      } else if ((code & 0x7F) > limit) {
        off();
      } else {
        g_nLongTimerMinutes = (code & 0x7F) * 5;
      }
    } else {
      int minutes = g_nLongTimerMinutes;
      const PowerSavingPlace place = PowerSavingPlaceOf(model, false);
      switch (place.decoding) {
        case PowerSavingDecoding::None:
          break;
        case PowerSavingDecoding::D1:
          minutes = DecodeD1(image[place.readAt]);
          break;
        case PowerSavingDecoding::D2:
          minutes = DecodeD2(image[place.readAt]);
          break;
        // The big-endian value plus one is clamped to 15 and 55 and rounded down to a multiple of
        // five: 0x0021 gives 34 and then 30.
        case PowerSavingDecoding::Zembl: {
          const int v = (image[place.readAt] << 8 | image[place.readAt + 1]) + 1;
          minutes = v < 15 ? 15 : v >= 60 ? 55 : v / 5 * 5;
          break;
        }
        case PowerSavingDecoding::D3: {
          const dravn::CatalogModel& vantor = dravn::kVantorModels[0];
          const bool vantorName = std::strcmp(model ? model : "", vantor.model) == 0 ||
                                  (vantor.altModel && std::strcmp(model ? model : "", vantor.altModel) == 0);
          // Other names send a sense whose answer is discarded; the minutes still come from the
          // image byte.
          if (!vantorName) {
            uint16_t ignored;
            ModeSense_LongTimer(g_cpActiveScanner, &ignored);
          }
          minutes = DecodeD3(image[place.readAt]);
          break;
        }
      }
      if (minutes < 0)
        off();
      else
        g_nLongTimerMinutes = minutes;
    }
    if (g_bPwdProtect) r.powerSavingSupported = 0;

    const int t = g_nLongTimerMinutes;
    const bool selkoLike = q.Selko() || q.Brenna();
    const bool ignoreStar = selkoLike && g_cIniInfo.IgnoreEnergyStar3 == 1;
    // The slider works in step units. Non-mixed current is t/5, so 15 minutes is 3. Mixed keeps a
    // plain-minute value from 3 to 15 at its own position and puts steps at t/5+12, so 30 minutes
    // is 18.
    if (g_cIniInfo.PowerSaving == 0) {
      r.powerSavingMin = selkoLike ? 1 : 3;
      r.powerSavingMax = ignoreStar ? 47 : selkoLike ? 23 : 11;
      r.powerSavingCurrent = t / 5;
    } else {
      r.powerSavingMin = 3;
      r.powerSavingMax = q.Wide() || ignoreStar ? 59 : selkoLike ? 35 : 23;
      r.powerSavingCurrent = plainCode && t >= 3 && t <= 15 ? t : t / 5 + 12;
    }
  }

  // Password protection hides all three sections and the after-cleaning count.
  if (g_bPwdProtect) {
    r.powerSavingSection = 0;
    r.secondSection = 0;
    r.thirdSection = 0;
    r.afterCleaningSupported = 0;
  }
  return 0;
}
