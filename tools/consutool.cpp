/*
 * Implements a scanner consumables command-line tool: it binds functions from two shared libraries
 * (or takes a preset table of them), picks a scanner, then either prints the scanner's information
 * or applies the changes asked for: counter clears, sleep timer, power-off time, offsets and
 * magnification. ConsutoolMain runs Run and then Cleanup. Run binds the functions, fixes the
 * device name and hands the arguments to ParseCommandLine, whose second pass opens the device and
 * records each setting in g_CommandInfo. PerformChanges then writes them through the library.
 * OpenWithName fills the shared globals (g_QuorraInfo, g_kelo_device_info, g_OffSetData), and
 * every support predicate reads those globals, so the device must be opened before any option is
 * judged.
 */
#include "consutool.h"

#include <dlfcn.h>
#include <getopt.h>
#include <libintl.h>
#include <regex.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravn_paths.h"
#include "function_arbitration.h"
#include "model_catalog.h"
#include "offset_encoding.h"
#include "settings_reach.h"
#include "system_tools.h"

// Function pointers bound by OpenLib or copied from a preset. Cleanup and ResetConsutool zero
// them, so every call through them assumes Run has bound them in this run.
ConsuBindings g_Consu = {};
// The request built by TakeSetting: request bits, clear mask, source bits, the per-source offset
// groups and the target values. Its device field points at Run's static copy of the name.
kelo_command_info g_CommandInfo = {};
// Counters, labels, flags and the power-saving range, filled by GetQuorraInfo in OpenWithName; the
// power-saving values are in steps of 5 minutes.
kelo_quorra_info g_QuorraInfo = {};
kelo_dev_info g_kelo_device_info = {};
// The offsets as read at open; ChangeOffsets edits this copy in place before sending it.
kelo_offset_data g_OffSetData = {};
// Taken right after the read in OpenWithName, so a failed offset write can send the device back
// the values it held at open.
kelo_offset_data g_OffSetBackupData = {};
// Set only at the end of a complete OpenWithName, which makes any later call a no-op so the device
// is opened once per run.
bool g_bOpened = false;
// The status that Fail records and ConsutoolMain returns; a later Fail overwrites an earlier one.
int g_iErrCode = kExitOk;

// A test build loads its libraries from a folder of its own.
#ifndef CONSUTOOL_LIB_DIR
#define CONSUTOOL_LIB_DIR DRAVN_LIB_DIR
#endif

namespace {

// Prefix of every ConsuMessage line, and the program name shown in the stray-argument hint.
constexpr char kProgram[] = "consutool";
constexpr char kNotConnected[] = "The scanner is not connected, or may be in use by another application";
constexpr char kNoEEPROM[] =
    "Can not get the EEPROM data. \nThe setting of the function key can not change. \nCheck the connection of the "
    "scanner";
constexpr char kNotFound[] = "The specified file was not found";
constexpr char kSettingsFile[] = DRAVN_ETC_DIR "/consumablessettings.xml";
// The long-timer mode page: its code, its length and the time in byte 6.
constexpr unsigned char kLongTimerPage = 0x34;
// Size of the buffer given to sense and select: byte 4 holds the page code, byte 5 the length and
// byte 6 the time code.
constexpr size_t kLongTimerPageSize = 12;

// Library handles, held from OpenLib until CloseLib; they stay null when a preset table is used,
// so CloseLib then closes nothing.
void* g_vpDevwatch = nullptr;
void* g_vpMqcontrol = nullptr;

// Option values of the long table; the first four are also short options.
enum : int {
  // Each value must differ from the others and from 'd', 'L', 'h' and 'V', because getopt_long
  // returns it and every switch below (ClearBit, MemberBit, ConvertSource, TakeSetting) keys on
  // it.
  kOptInfo = '0',
  kOptAfterCleaning = '1',
  kOptBrake = '2',
  kOptPick = '3',
  kOptRollerSet = '4',
  kOptPad = 'j',
  kOptSleep = '5',
  kOptPowerOff = '6',
  kOptFrontMain = '7',
  kOptFrontSub = '8',
  kOptFrontEnd = '9',
  kOptBackMain = 'a',
  kOptBackSub = 'e',
  kOptBackEnd = 'f',
  kOptFBMain = 'g',
  kOptFBSub = 'i',
  kOptADFMag = 'b',
  kOptFBMag = 'c',
};

// 'd' takes an argument; 'L', 'h' and 'V' are flags.
constexpr char kShortOptions[] = "d:LhV";
// The all-null last entry ends the table for getopt_long and for OptionWord's loop.
const struct option kLongOptions[] = {
    {"device-name", required_argument, nullptr, 'd'},
    {"list-devices", no_argument, nullptr, 'L'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"info", no_argument, nullptr, kOptInfo},
    {"after-cleaning-clear", no_argument, nullptr, kOptAfterCleaning},
    {"brake-roller-clear", no_argument, nullptr, kOptBrake},
    {"pick-roller-clear", no_argument, nullptr, kOptPick},
    {"roller-set-clear", no_argument, nullptr, kOptRollerSet},
    {"pad-clear", no_argument, nullptr, kOptPad},
    {"sleeptimer", required_argument, nullptr, kOptSleep},
    {"power-off", required_argument, nullptr, kOptPowerOff},
    {"adf-front-offset-main", required_argument, nullptr, kOptFrontMain},
    {"adf-front-offset-sub", required_argument, nullptr, kOptFrontSub},
    {"adf-front-offset-end-of-page", required_argument, nullptr, kOptFrontEnd},
    {"adf-back-offset-main", required_argument, nullptr, kOptBackMain},
    {"adf-back-offset-sub", required_argument, nullptr, kOptBackSub},
    {"adf-back-offset-end-of-page", required_argument, nullptr, kOptBackEnd},
    {"flatbed-offset-main", required_argument, nullptr, kOptFBMain},
    {"flatbed-offset-sub", required_argument, nullptr, kOptFBSub},
    {"adf-magnification-adjustment", required_argument, nullptr, kOptADFMag},
    {"flatbed-magnification-adjustment", required_argument, nullptr, kOptFBMag},
    {nullptr, 0, nullptr, 0},
};

// The option itself as the user meant it, whatever form it was given in
// ("--sleeptimer 5", "--sleeptimer=5", an abbreviation).
std::string OptionWord(int value) {
  // The long table is searched first, so a value with a long name is reported as "--name":
  // kOptSleep gives "--sleeptimer". Only a value missing from the table falls back to "-" and its
  // character.
  for (const option* o = kLongOptions; o->name; ++o)
    if (o->val == value) return std::string("--") + o->name;
  return std::string("-") + static_cast<char>(value);
}

// POSIX extended syntax. REG_NOSUB is used because only a yes or no is needed, and a pattern that
// fails to compile counts as no match, so the caller rejects the text.
bool MatchesRegex(const char* text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool match = regexec(&re, text, 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

// "%.01f" in whatever locale libmqcontrol set, always with a point.
std::string Tenths(int value) {
  // Turns tenths into a one-decimal text: 31 gives "3.1" and -5 gives "-0.5". A comma from the
  // locale is replaced by a point.
  char text[64];
  std::snprintf(text, sizeof text, "%.01f", value / 10.0);
  for (char* p = text; *p; ++p)
    if (*p == ',') *p = '.';
  return text;
}

// Callers write "return Fail(...), g_iErrCode" to record the status, print the message and return
// the status in one statement.
void Fail(int status, const char* message) {
  if (message) ConsuMessage("%s", message);
  g_iErrCode = status;
}

// The counter labels come translated from the library's catalogue; a slot is
// known by its untranslated text or by that text's translation.
bool LabelIs(const char* label, const char* untranslated) {
  // A null label means the model has no such counter slot. The translation is looked up in the
  // "mqlaunch" domain.
  if (!label) return false;
  return std::strcmp(label, untranslated) == 0 || std::strcmp(label, dgettext("mqlaunch", untranslated)) == 0;
}

template <size_t N>
bool ModelIn(const char* model, const dravn::CatalogModel (&family)[N]) {
  // A model matches on its primary name or on its alternate name when it has one; a null model
  // matches nothing.
  for (const auto& m : family)
    if (model && (std::strcmp(model, m.model) == 0 || (m.altModel && std::strcmp(model, m.altModel) == 0)))
      return true;
  return false;
}

// The Dunmo models clear their roller counter at bytes 62-63, which their
// write does not carry and which the count is not read from: the counter is
// shown, but it cannot be cleared.
bool RollerClearReachesDevice() { return !ModelIn(g_cpActiveScannerName, dravn::kDunmoModels); }

// A scanner whose settings memory cannot be read takes no change that is
// written over what was read from it.
bool ImageReadable() { return SettingsImageReadable(g_cpActiveScannerName); }

// Brake roller, roller set and pad all read szRollerLabel, so the label's text decides which of
// the three the model has, and a given label allows at most one of them. A memory that cannot be
// read refuses every clear.
bool ClearSupported(uint32_t bit) {
  const kelo_quorra_info& q = g_QuorraInfo;
  if (!ImageReadable()) return false;
  switch (bit) {
    case kClearAfterCleaning:
      return LabelIs(q.szAfterCleaningLabel, "After cleaning:");
    case kClearBrake:
      return LabelIs(q.szRollerLabel, "Brake Roller:") && RollerClearReachesDevice();
    case kClearPick:
      return LabelIs(q.szPickLabel, "Pick Roller:");
    case kClearRollerSet:
      return LabelIs(q.szRollerLabel, "Roller Set:") && RollerClearReachesDevice();
    case kClearPad:
      return LabelIs(q.szRollerLabel, "Pad:") && RollerClearReachesDevice();
  }
  return false;
}

// The library's flag that the model has a power-saving time at all.
bool PowerSavingSupported() { return g_QuorraInfo.bPowerSavingSupported != 0; }

// The model's "PowerSaving" setting, as the settings library reads it.
bool MixedPositions() { return PowerSavingSettingOf(g_cpActiveScannerName, g_Consu.dvwc_GetXMLSettings) != 0; }

// A time that the library stores where it does not read it back (Dunmo,
// DunmoMe2 and Vantor at byte 328, read from 64; Zembl nowhere, read from
// 70-71) is shown but not offered.
bool PowerSavingSettable() {
  // Needs the flag, a readable image and the settings library's verdict for this model and
  // position layout. PrintHelp and TakeSetting both use it, so the help text and the accepted
  // options agree.
  return PowerSavingSupported() && ImageReadable() && ::PowerSavingSettable(g_cpActiveScannerName, MixedPositions());
}
// What the scanner's settings memory does not give is not shown: a record
// value that no read fills, or anything of a memory that cannot be read
// (the long-timer page, which gives the time in mixed positions, can be).
bool PowerSavingShown() {
  return PowerSavingSupported() && (ImageReadable() || MixedPositions()) &&
         PowerSavingReadBack(g_cpActiveScannerName, MixedPositions());
}
// A counter is printed only when the image is readable and this model's count is filled from the
// image.
bool CounterShown(Counter counter) { return ImageReadable() && CounterReadFromImage(g_cpActiveScannerName, counter); }
// Power off is offered only when the library's flag is set and the image is readable.
bool PowerOffSupported() { return g_QuorraInfo.bPowerOffSupported != 0 && ImageReadable(); }
// Offsets that cannot be read are neither shown nor offered: a change writes
// bytes 53-57 whole, the ones not given from what was read.
bool OffsetsSupported() { return g_OffSetData.bOffsetSupported != 0 && ImageReadable(); }
bool OffsetFlatbed() { return g_OffSetData.bFlatbed != 0; }
bool EndOfPageSupported() { return g_OffSetData.bEndOfPage != 0; }

// Whether the device offers an offset or magnification option: the record
// says which values the model shows, its layout which of them a write can
// carry (some layouts are read only, one keeps the end of page where the
// others keep the flatbed pair).
bool OffsetOptionSupported(int value) {
  // The model's offset layout: None means no offset option is offered at all.
  const OffsetEncoding encoding = OffsetEncodingOf(g_cpActiveScannerName);
  if (!OffsetsSupported() || encoding == OffsetEncoding::None) return false;
  switch (value) {
    case kOptFBMain:
    case kOptFBSub:
      // The flatbed main and sub offsets can be written only with the Main layout.
      return OffsetFlatbed() && encoding == OffsetEncoding::Main;
    case kOptFBMag:
      // Flatbed magnification needs a flatbed and any layout other than Saldex3.
      return OffsetFlatbed() && encoding != OffsetEncoding::Saldex3;
    case kOptFrontEnd:
    case kOptBackEnd:
      // End-of-page options follow the record's end-of-page flag.
      return EndOfPageSupported();
  }
  // ADF main and sub offsets and ADF magnification need only the general check above.
  return true;
}

// Returns 0 for every option that is not a clear, which TakeSetting uses as its test for the clear
// branch.
uint32_t ClearBit(int value) {
  switch (value) {
    case kOptAfterCleaning:
      return kClearAfterCleaning;
    case kOptBrake:
      return kClearBrake;
    case kOptPick:
      return kClearPick;
    case kOptRollerSet:
      return kClearRollerSet;
    case kOptPad:
      return kClearPad;
  }
  return 0;
}

// Returns 0 for the magnification options and any non-offset option.
uint32_t MemberBit(int value) {
  switch (value) {
    case kOptFrontMain:
    case kOptBackMain:
    case kOptFBMain:
      return kMemberMain;
    case kOptFrontSub:
    case kOptBackSub:
    case kOptFBSub:
      return kMemberSub;
    case kOptFrontEnd:
    case kOptBackEnd:
      return kMemberEnd;
  }
  return 0;
}

// The Selko2 scanners name themselves by the first characters of their model
// text, padded with blanks.
bool IsSelko2Product(const char* product) {
  // Trailing blanks are trimmed, and the rest must be a prefix of a catalogue model name. An empty
  // or all-blank text is refused: strncmp with length 0 would match every model.
  std::string text(product);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return false;
  for (const auto& m : dravn::kSelko2Models)
    if (std::strncmp(m.model, text.c_str(), text.size()) == 0) return true;
  return false;
}

// The one qv-series group whose firmware can be caught in boot mode.
bool HasBootModeTest(const char* model) { return ModelIn(model, dravn::kTavrin4Models); }

// An empty handler rather than SIG_IGN still catches the signals, and SA_RESTART resumes system
// calls those signals interrupt.
void IgnoreSignal(int) {}

// These five signals then cannot end the run between a device write and Cleanup, which releases
// the scanner.
void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = IgnoreSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) sigaction(s, &action, nullptr);
}

// Casts the dlsym result to the slot's pointer type; answers false when the symbol is missing.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
  return slot != nullptr;
}

// Choices 0 to 3 name 1, 2, 4 and 8 hours; any other value gives null, which PrintDeviceInfo
// prints as an empty text.
const char* PowerOffText(int choice) {
  static const char* const kTexts[] = {"1 Hour", "2 Hours", "4 Hours", "8 Hours"};
  return choice >= 0 && choice < 4 ? kTexts[choice] : nullptr;
}

}  // namespace

// Text longer than the 1024-byte buffer is cut. The flush makes each message reach a pipe or file
// at once.
void ConsuMessage(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::printf("%s: %s\n", kProgram, text);
  std::fflush(stdout);
}

// The whole text must be one base-10 number: "+7" and "-3" pass, "12x" and "" fail. The range
// check matters where long is wider than int. On failure *value is left unchanged.
bool ConvertStringToInt(const char* text, int* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Accepts "3", "3.", ".5" and "1.25", with an optional sign, and gives tenths rounded on the
// second decimal. "2.35" gives 2, then tenth 3 and next 5, so 23+1 = 24. "1.249" gives 12, because
// digits after the second decimal are ignored. "-0.06" gives 0+0+1, which is -1.
bool ConvertStringToIntx10(const char* text, int* value) {
  if (!text) return false;
  if (!MatchesRegex(text, "^[-+]?([0-9]*)[.]([0-9]+$)") && !MatchesRegex(text, "^[-+]?([0-9]+$)") &&
      !MatchesRegex(text, "^[-+]?([0-9]+)[.]$"))
    return false;
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The integer part, then one digit past the point, then the rounding digit.
  long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Checked at each digit, so a long run of digits is refused before the long long itself could
    // overflow.
    if (magnitude > INT_MAX) return false;
  }
  int tenth = 0, next = 0;
  if (*p == '.') {
    ++p;
    // After "3." no digit follows, so both tenth and next stay 0.
    if (*p) tenth = *p++ - '0';
    if (*p) next = *p - '0';
  }
  magnitude = magnitude * 10 + tenth + (next >= 5 ? 1 : 0);
  if (magnitude > INT_MAX) return false;
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// Succeeds only when strtod uses the whole text and reports no range error; otherwise *value is
// left unchanged.
bool ConvertStringToDouble(const char* text, double* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

// Three dot-separated runs of digits, such as "3.0.0".
bool IsValidVersion(const char* text) { return text && MatchesRegex(text, "^[0-9]+[.][0-9]+[.][0-9]+$"); }

// Returns -1 for any non-offset option, magnification included; TakeSetting refuses such an option
// as unrecognized.
int ConvertSource(int optionValue) {
  switch (optionValue) {
    case kOptFrontMain:
    case kOptFrontSub:
    case kOptFrontEnd:
      return kSrcADFFront;
    case kOptBackMain:
    case kOptBackSub:
    case kOptBackEnd:
      return kSrcADFBack;
    case kOptFBMain:
    case kOptFBSub:
      return kSrcFlatbed;
  }
  return -1;
}

// The source must be one bit: a combined or unknown value gives null.
kelo_offset_group* GetOffsetInfo(kelo_command_info* command, uint32_t source) {
  switch (source) {
    case kSrcADFFront:
      return &command->adfFront;
    case kSrcADFBack:
      return &command->adfBack;
    case kSrcFlatbed:
      return &command->flatbed;
  }
  return nullptr;
}

// Runs "id -u" from the path that FindSystemTool finds. The path is shell-quoted so folders with
// spaces or quotes work. Returns 1 only when the first line read is exactly "0\n". A missing tool,
// a failed pipe or no output gives 0.
int CheckRootPermission() {
  std::string id;
  if (!FindSystemTool("id", &id)) return 0;
  FILE* pipe = popen((ShellQuote(id) + " -u").c_str(), "r");
  if (!pipe) return 0;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return read && std::strcmp(line, "0\n") == 0 ? 1 : 0;
}

// minimum and maximum are in 5-minute steps. With 1 and 12, low is 5 and high is 60: 17 becomes
// 15, 3 becomes 5, 62 becomes 60 and 70 becomes 60 by the last check. A negative value that is not
// a multiple of 5, such as -3, goes straight to low.
int RoundPowerSaving(const char* option, int minutes, int minimum, int maximum) {
  const int low = minimum * 5, high = maximum * 5;
  int value = minutes;
  auto adjust = [&](int next) {
    // No message when the value does not change, so each message reports a real change.
    if (next == value) return;
    ConsuMessage("rounded value of %s from %d to %d", option, value, next);
    value = next;
  };
  if (value % 5 != 0) adjust(value < low ? low : value < high ? value - value % 5 : high);
  if (value < low) adjust(low);
  if (value > high) adjust(high);
  return value;
}

// Offsets count half millimetres, so the range -4..4 matches the help text.
int ClampOffset(const char* option, int value) {
  const int clamped = value < -4 ? -4 : value > 4 ? 4 : value;
  if (clamped != value) ConsuMessage("rounded value of %s from %d to %d", option, value, clamped);
  return clamped;
}

// Magnification is in tenths of a percent, limited to ±3.1; the message shows both values with one
// decimal.
int ClampMagnification(const char* option, int tenths) {
  const int clamped = tenths < -31 ? -31 : tenths > 31 ? 31 : tenths;
  if (clamped != tenths)
    ConsuMessage("rounded value of %s from %s to %s", option, Tenths(tenths).c_str(), Tenths(clamped).c_str());
  return clamped;
}

// Both libraries come from CONSUTOOL_LIB_DIR. The required symbols are chained with &&, so the
// first missing one stops the binding and OpenLib answers false. Handles opened before a failure
// stay for CloseLib.
bool OpenLib() {
  g_vpDevwatch = dlopen(CONSUTOOL_LIB_DIR "/libdevwatch.so", RTLD_LAZY);
  if (!g_vpDevwatch) return false;
  g_vpMqcontrol = dlopen(CONSUTOOL_LIB_DIR "/libmqcontrol.so", RTLD_LAZY);
  if (!g_vpMqcontrol) return false;
  ConsuBindings& b = g_Consu;
  void* dw = g_vpDevwatch;
  void* mq = g_vpMqcontrol;
  const bool bound =
      Bind(dw, "dvwc_GetDeviceTotalNum", b.dvwc_GetDeviceTotalNum) &&
      Bind(dw, "dvwc_GetDeviceName", b.dvwc_GetDeviceName) && Bind(dw, "dvwc_StartExcusive", b.dvwc_StartExcusive) &&
      Bind(dw, "dvwc_EndExcusive", b.dvwc_EndExcusive) && Bind(dw, "dvwc_Open", b.dvwc_Open) &&
      Bind(dw, "dvwc_Close", b.dvwc_Close) && Bind(dw, "dvwc_GetFirmVersion", b.dvwc_GetFirmVersion) &&
      Bind(dw, "dvwc_InquiryVPD", b.dvwc_InquiryVPD) && Bind(dw, "dvwc_GetXMLSettings2", b.dvwc_GetXMLSettings2) &&
      Bind(dw, "dvwc_GetLastErrorInfo", b.dvwc_GetLastErrorInfo) &&
      Bind(dw, "dvwc_UnlockScanner", b.dvwc_UnlockScanner) &&
      Bind(dw, "dvwc_InitSystemToolPath", b.dvwc_InitSystemToolPath) && Bind(mq, "initlibrary", b.initlibrary) &&
      Bind(mq, "exitlibrary", b.exitlibrary) && Bind(mq, "SetFirmVersion", b.SetFirmVersion) &&
      Bind(mq, "GetQuorraInfo", b.GetQuorraInfo) && Bind(mq, "OnInitDialog", b.OnInitDialog) &&
      Bind(mq, "GetEEPROMData", b.GetEEPROMData) && Bind(mq, "SetPowerOffTime", b.SetPowerOffTime) &&
      Bind(mq, "ModeSelect_LongTimer", b.ModeSelect_LongTimer) &&
      Bind(mq, "SetPowerSavingEEPROM", b.SetPowerSavingEEPROM) &&
      Bind(mq, "OnResetAfterCleaning", b.OnResetAfterCleaning) && Bind(mq, "OnResetBrake", b.OnResetBrake) &&
      Bind(mq, "OnResetPick", b.OnResetPick) && Bind(mq, "SetEEPROMData", b.SetEEPROMData) &&
      Bind(mq, "GetOffSetData", b.GetOffSetData) && Bind(mq, "SetOffSetData", b.SetOffSetData);
  if (bound) {
    // Optional symbols, looked up only when all required ones were bound. They may stay null;
    // SensePage and GiveBackPage check for that.
    b.dvwc_GetXMLSettings = reinterpret_cast<decltype(b.dvwc_GetXMLSettings)>(dlsym(dw, "dvwc_GetXMLSettings"));
    b.dvwc_ModeSense_LongTimer =
        reinterpret_cast<decltype(b.dvwc_ModeSense_LongTimer)>(dlsym(dw, "dvwc_ModeSense_LongTimer"));
    b.dvwc_ModeSelect_LongTimer =
        reinterpret_cast<decltype(b.dvwc_ModeSelect_LongTimer)>(dlsym(dw, "dvwc_ModeSelect_LongTimer"));
  }
  // These are copied even when binding failed, so they may be null or only partly set.
  g_dvwc_InquiryVPD = b.dvwc_InquiryVPD;
  g_dvwc_GetFirmVersion = b.dvwc_GetFirmVersion;
  return bound;
}

void CloseLib() {
  if (g_vpDevwatch) dlclose(g_vpDevwatch);
  if (g_vpMqcontrol) dlclose(g_vpMqcontrol);
  // Nulled so a second CloseLib, from Cleanup after ResetConsutool or the reverse, closes nothing
  // twice.
  g_vpDevwatch = g_vpMqcontrol = nullptr;
}

// Takes the exclusive lock first, then keeps the full device name and the part before the first
// ':' as the model name. "model:bus:1" gives "model". Every failure records a status and leaves
// g_bOpened false.
int OpenWithName(const char* device) {
  if (g_bOpened) return kExitOk;
  const ConsuBindings& b = g_Consu;
  if (b.dvwc_StartExcusive(device) != 1) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
  std::free(g_cpActiveScanner);
  std::free(g_cpActiveScannerName);
  g_cpActiveScanner = strdup(device);
  g_cpActiveScannerName = strndup(device, std::strcspn(device, ":"));
  if (!g_cpActiveScanner || !g_cpActiveScannerName) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;

  // For this group, a firmware text that compares below "0100" is reported as not connected.
  if (HasBootModeTest(g_cpActiveScannerName)) {
    // 17 bytes so that the 16 bytes read stay terminated.
    unsigned char version[17] = {};
    if (b.dvwc_GetFirmVersion(g_cpActiveScanner, version, 16) != 0 &&
        std::strncmp(reinterpret_cast<char*>(version), "0100", 4) < 0)
      return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
  }

  // libmqcontrol keeps the pointer until exitlibrary: our copy outlives it.
  b.initlibrary(g_cpActiveScanner, 0);
  // The available functions are worked out before the library is given the firmware version.
  GetAvailableFunction(&g_DevFunc);
  b.SetFirmVersion(g_Tavrin3FirmVer);

  // Each step runs only when the previous one succeeded; a failure at any step leads to the same
  // error check.
  g_QuorraInfo = {};
  const bool quorra = b.GetQuorraInfo(&g_QuorraInfo) != 0;
  g_kelo_device_info = {};
  const bool info = quorra && b.OnInitDialog(&g_kelo_device_info) != 0;
  const bool image = info && b.GetEEPROMData() != 0;
  if (!image) {
    // Error 14 from the library is reported as not connected; any other failure as unreadable
    // EEPROM.
    if (b.dvwc_GetLastErrorInfo() == 14) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
    return Fail(kExitNoEEPROM, kNoEEPROM), g_iErrCode;
  }
  // Zeroed first, and the read's result is not checked, so any flag the read does not set stays 0
  // and hides the offsets.
  g_OffSetData = {};
  b.GetOffSetData(&g_OffSetData);
  g_OffSetBackupData = g_OffSetData;
  g_bOpened = true;
  return kExitOk;
}

// Each line uses the same support predicates as the help, so a value is printed only when the
// memory gives it.
void PrintDeviceInfo() {
  const kelo_dev_info& d = g_kelo_device_info;
  const kelo_quorra_info& q = g_QuorraInfo;
  std::printf("Device Info:\n");
  std::printf(" Product Identification:\t%s\n", d.szProduct);
  std::printf(" Product Revision:\t\t%s\n", d.szRevision);
  if (IsSelko2Product(d.szProduct)) std::printf(" Initial Use:\t\t\t%s\n", d.szInitialUse);
  std::printf(" Serial Number:\t\t\t%s\n", d.szSerial);

  std::printf("Device Setting:\n");
  if (CounterShown(Counter::TotalAdf)) std::printf(" Total Count (ADF):\t\t%d %s\n", q.nTotalADF, "Sheets");
  if (q.bFlatbed && ImageReadable()) std::printf(" Total Count (FB):\t\t%d %s\n", q.nTotalFB, "Sheets");
  if (q.szAfterCleaningLabel && ImageReadable())
    std::printf(" %s\t\t%d %s%s\n", q.szAfterCleaningLabel, q.nAfterCleaningCount, "Sheets", q.bCleaningDue ? "(*)" : "");
  if (q.szRollerLabel && CounterShown(Counter::Roller)) {
    // "Pad:" is a shorter label, so one more tab keeps the column aligned.
    const char* tabs = LabelIs(q.szRollerLabel, "Pad:") ? "\t\t\t\t" : "\t\t\t";
    // Near end takes precedence over due when both flags are set.
    const char* mark = q.bRollerNearEnd ? "(*)" : q.bRollerDue ? "(**)" : "";
    std::printf(" %s%s%d %s%s\n", q.szRollerLabel, tabs, q.nRollerCount, "Sheets", mark);
  }
  if (q.szPickLabel && CounterShown(Counter::Pick)) {
    const char* mark = q.bPickNearEnd ? "(*)" : q.bPickDue ? "(**)" : "";
    std::printf(" %s\t\t\t%d %s%s\n", q.szPickLabel, q.nPickCount, "Sheets", mark);
  }
  if (PowerSavingShown()) {
    // The current step is capped at the maximum, then shown in minutes: 6 steps print 30.
    const int current = q.nPowerSavingCur > q.nPowerSavingMax ? q.nPowerSavingMax : q.nPowerSavingCur;
    std::printf(" Power saving:\t\t\t%d %s\n", current * 5, "Minutes");
  }
  if (PowerOffSupported()) {
    // An active timer shows its choice text; otherwise "inactive".
    const char* text = q.bPowerOffActive ? PowerOffText(q.nPowerOffChoice) : "inactive";
    std::printf(" Power off:\t\t\t%s\n", text ? text : "");
  }
  if (OffsetsSupported()) {
    const kelo_offset_data& o = g_OffSetData;
    std::printf("Offset Setting:\n");
    // A null end pointer leaves out the end-of-page line.
    auto side = [&](const char* title, int main, int sub, const int* end) {
      std::printf(" %s\t\n", title);
      std::printf("  Main:\t\t\t\t%d%s\n", main, "*0.5mm");
      std::printf("  Sub:\t\t\t\t%d%s\n", sub, "*0.5mm");
      if (end) std::printf("  End of page:\t\t\t%d%s\n", *end, "*0.5mm");
    };
    const bool end = EndOfPageSupported();
    side("ADF(front):", o.nADFFrontMain, o.nADFFrontSub, end ? &o.nADFFrontEnd : nullptr);
    side("ADF(back):", o.nADFBackMain, o.nADFBackSub, end ? &o.nADFBackEnd : nullptr);
    if (OffsetFlatbed()) side("Flatbed:", o.nFBMain, o.nFBSub, nullptr);
    std::printf("Vertical magnification adjustment:\n");
    std::printf(" ADF:\t\t\t\t%s%%\n", Tenths(o.nADFMagnification).c_str());
    if (OffsetFlatbed()) std::printf(" Flatbed:\t\t\t%s%%\n", Tenths(o.nFBMagnification).c_str());
  }
  std::fflush(stdout);
}

// Names come by index from 0 to the library's count; a null name prints as an empty line.
void PrintDeviceList() {
  std::printf("List of available devices:\n");
  const int count = g_Consu.dvwc_GetDeviceTotalNum();
  for (int i = 0; i < count; ++i) {
    const char* name = g_Consu.dvwc_GetDeviceName(i);
    std::printf("    %s\n", name ? name : "");
  }
  std::fflush(stdout);
}

// A version that is not three dotted numbers falls back to "3.0.0", and an empty or missing year
// to "2022".
void PrintVersion() {
  // The library keeps one text buffer: copy each answer before the next call.
  const char* answer = g_Consu.dvwc_GetXMLSettings2("Version", "3.0.0", kSettingsFile);
  std::string version = answer ? answer : "";
  if (!IsValidVersion(version.c_str())) version = "3.0.0";
  answer = g_Consu.dvwc_GetXMLSettings2("Copyright", "2022", kSettingsFile);
  std::string year = answer && *answer ? answer : "2022";
  std::printf("Consumable tool for RK Series scanner\n");
  std::printf("Version %s\n", version.c_str());
  std::printf("Copyright %s\n", year.c_str());
  std::fflush(stdout);
}

namespace {

// The general options, printed before any device is opened; WithoutScanner prints it too.
void PrintUsage() {
  std::printf("Usage: consutool [OPTION]...\n\n");
  std::printf("-d, --device-name DEVICE      use a given scanner device\n");
  std::printf("-L, --list-devices            show available scanner devices\n");
  std::printf("-h, --help                    display this help message and exit\n");
  std::printf("-V, --version                 print version information\n\n");
  std::fflush(stdout);
}

}  // namespace

// The usage comes first, so it is printed even when the device cannot be opened. Each device
// option is listed only when the predicate that TakeSetting checks holds.
int PrintHelp() {
  PrintUsage();
  if (OpenWithName(g_CommandInfo.device) != kExitOk) return g_iErrCode;
  const kelo_quorra_info& q = g_QuorraInfo;
  std::printf("Options specific to device '%s'\n", g_CommandInfo.device);
  std::printf("--info\n  show the current scanner's information\n");
  if (ClearSupported(kClearAfterCleaning))
    std::printf("--after-cleaning-clear\n  clear the after cleaning counter\n");
  // Only one of the three roller-slot clears can hold for a label, so at most one is listed.
  if (ClearSupported(kClearBrake))
    std::printf("--brake-roller-clear\n  clear the brake roller counter\n");
  else if (ClearSupported(kClearRollerSet))
    std::printf("--roller-set-clear\n  clear the roller set counter\n");
  else if (ClearSupported(kClearPad))
    std::printf("--pad-clear\n  clear the pad counter\n");
  if (ClearSupported(kClearPick)) std::printf("--pick-roller-clear\n  clear the pick roller counter\n");
  if (PowerSavingSettable())
    std::printf(
        "--sleeptimer %d..%d(in steps of 5)\n  time in minutes until the internal power supply switches to sleep "
        "mode\n",
        q.nPowerSavingMin * 5, q.nPowerSavingMax * 5);
  if (PowerOffSupported())
    std::printf(
        "--power-off inactive | 1-hour | 2-hours | 4-hours | 8-hours\n  time in hours until the power turn off "
        "automatically\n");
  static const struct {
    int value;
    const char* name;
    const char* text;
  } kOffsets[] = {
      {kOptFrontMain, "adf-front-offset-main", "set main offset of adf front"},
      {kOptFrontSub, "adf-front-offset-sub", "set sub offset of adf front"},
      {kOptFrontEnd, "adf-front-offset-end-of-page", "set end of page of adf front"},
      {kOptBackMain, "adf-back-offset-main", "set main offset of adf back"},
      {kOptBackSub, "adf-back-offset-sub", "set sub offset of adf back"},
      {kOptBackEnd, "adf-back-offset-end-of-page", "set end of page of adf back"},
      {kOptFBMain, "flatbed-offset-main", "set main offset of flatbed"},
      {kOptFBSub, "flatbed-offset-sub", "set sub offset of flatbed"},
  };
  // Each offset option is listed only when this device supports it.
  for (const auto& o : kOffsets)
    if (OffsetOptionSupported(o.value)) std::printf("--%s -4..4(in steps of 1)\n  %s\n", o.name, o.text);
  if (OffsetOptionSupported(kOptADFMag))
    std::printf("--adf-magnification-adjustment -3.1..3.1(in steps of 0.1)\n  set magnification adjustment of adf\n");
  if (OffsetOptionSupported(kOptFBMag))
    std::printf(
        "--flatbed-magnification-adjustment -3.1..3.1(in steps of 0.1)\n  set magnification adjustment of "
        "flatbed\n");
  std::printf("\n");
  PrintDeviceList();
  return kExitOk;
}

namespace {

// One setting option of the second pass; answers the status (0 to go on).
int TakeSetting(int value, const char* argument) {
  kelo_command_info& c = g_CommandInfo;
  const std::string word = OptionWord(value);
  auto unrecognized = [&] {
    Fail(kExitUnrecognized, nullptr);
    ConsuMessage("unrecognized option '%s'", word.c_str());
    return g_iErrCode;
  };
  auto invalid = [&] {
    Fail(kExitInvalidValue, nullptr);
    ConsuMessage("setting of option %s failed(Invalid argument)", word.c_str());
    return g_iErrCode;
  };
  // A non-zero bit marks a clear option; the bits build up in clearMask across options.
  if (const uint32_t bit = ClearBit(value)) {
    c.request |= kReqClear;
    if (!ClearSupported(bit)) return unrecognized();
    c.clearMask |= bit;
    return kExitOk;
  }
  // The minutes are stored after rounding; ChangePowerSaving compares them with the current value.
  if (value == kOptSleep) {
    if (!PowerSavingSettable()) return unrecognized();
    c.request |= kReqPowerSaving;
    int minutes = 0;
    if (!ConvertStringToInt(argument, &minutes)) return invalid();
    c.powerSavingMinutes =
        RoundPowerSaving(word.c_str(), minutes, g_QuorraInfo.nPowerSavingMin, g_QuorraInfo.nPowerSavingMax);
    return kExitOk;
  }
  if (value == kOptPowerOff) {
    if (!PowerOffSupported()) return unrecognized();
    c.request |= kReqPowerOff;
    static const char* const kWords[] = {"1-hour", "2-hours", "4-hours", "8-hours", "inactive"};
    // Matching ignores case, so "1-HOUR" is accepted. The index is stored in powerOffChoice, and
    // ChangePowerOff turns 0 to 3 into 4 << choice.
    for (int i = 0; i < 5; ++i)
      if (strcasecmp(argument, kWords[i]) == 0) return c.powerOffChoice = i, kExitOk;
    return invalid();
  }
  // Both magnifications are given in tenths; each has its own request bit, so one can be changed
  // without the other.
  if (value == kOptADFMag || value == kOptFBMag) {
    if (!OffsetOptionSupported(value)) return unrecognized();
    c.request |= value == kOptADFMag ? kReqADFMagnification : kReqFBMagnification;
    int tenths = 0;
    if (!ConvertStringToIntx10(argument, &tenths)) return invalid();
    (value == kOptADFMag ? c.adfMagnification : c.fbMagnification) = ClampMagnification(word.c_str(), tenths);
    return kExitOk;
  }
  // Anything left is an offset; -1 or an unsupported option is unrecognized.
  const int source = ConvertSource(value);
  if (source < 0 || !OffsetOptionSupported(value)) return unrecognized();
  c.request |= kReqOffset;
  c.sources |= static_cast<uint32_t>(source);
  kelo_offset_group* group = GetOffsetInfo(&c, static_cast<uint32_t>(source));
  // The member bit records which values were given, so ChangeOffsets overwrites only those and
  // keeps the rest as read.
  const uint32_t member = MemberBit(value);
  group->members |= member;
  int offset = 0;
  if (!ConvertStringToInt(argument, &offset)) return invalid();
  offset = ClampOffset(word.c_str(), offset);
  (member == kMemberMain ? group->main : member == kMemberSub ? group->sub : group->endOfPage) = offset;
  return kExitOk;
}

// The options that print something and end the run instead of changing settings.
bool IsInformationOption(int value) { return value == kOptInfo || value == 'L' || value == 'h' || value == 'V'; }

}  // namespace

// First pass, with getopt's own messages off: any unknown option or missing argument ends the run
// as unrecognized, and the pass notes whether an information option appears. Setting optind to 0
// makes GNU getopt start over. In the second pass the first information option in argument order
// decides the output, and settings are skipped whenever any information option is present.
int ParseCommandLine(int argc, char** argv, bool* finished) {
  *finished = false;
  bool information = false;
  opterr = 0;
  optind = 0;
  for (int v; (v = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    if (v == '?' || v == ':') return Fail(kExitUnrecognized, nullptr), *finished = true, g_iErrCode;
    if (IsInformationOption(v)) information = true;
  }
  optind = 0;
  for (int v; (v = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    switch (v) {
      case kOptInfo:
        *finished = true;
        if (OpenWithName(g_CommandInfo.device) != kExitOk) return g_iErrCode;
        PrintDeviceInfo();
        return kExitOk;
      case 'L':
        *finished = true;
        PrintDeviceList();
        return kExitOk;
      case 'V':
        *finished = true;
        PrintVersion();
        return kExitOk;
      case 'h':
        *finished = true;
        return PrintHelp();
      case 'd':
        // The device was already taken from -d by Run.
        continue;
      default:
        break;
    }
    if (information) continue;
    // The device is opened at the first setting. The current sleep time and power-off choice then
    // become the defaults, so a value that is not given counts as unchanged.
    if (!g_bOpened) {
      if (OpenWithName(g_CommandInfo.device) != kExitOk) return *finished = true, g_iErrCode;
      g_CommandInfo.powerSavingMinutes = g_QuorraInfo.nPowerSavingCur * 5;
      g_CommandInfo.powerOffChoice = g_QuorraInfo.nPowerOffChoice;
    }
    if (TakeSetting(v, optarg) != kExitOk) return *finished = true, g_iErrCode;
  }
  // GNU getopt moves non-option words to the end, so any left from optind on are stray; the
  // message names the last word.
  if (optind < argc) {
    *finished = true;
    Fail(kExitStrayWords, nullptr);
    ConsuMessage("argument without option: `%s';try %s --help", argv[argc - 1], kProgram);
    return g_iErrCode;
  }
  return kExitOk;
}

namespace {

// The long-timer page as the scanner holds it: the sense answered with
// good status, or nothing is known of it.
bool SensePage(unsigned char* code) {
  // Bytes 0-5 form the request. The answer counts only when the call returns 1 and the low six
  // bits of byte 4 give the long-timer page code.
  auto* sense = g_Consu.dvwc_ModeSense_LongTimer;
  unsigned char page[kLongTimerPageSize] = {0x0C, 0, 0, 0, kLongTimerPage, 0x06};
  if (!sense || sense(g_cpActiveScanner, page, sizeof page) != 1 || (page[4] & 0x3F) != kLongTimerPage) return false;
  *code = page[6];
  return true;
}

// The page given back the very code it held before this run.
void GiveBackPage(unsigned char code) {
  auto* select = g_Consu.dvwc_ModeSelect_LongTimer;
  // Does nothing when the select function was not bound.
  const unsigned char page[kLongTimerPageSize] = {0, 0, 0, 0, kLongTimerPage, 0x06, code};
  if (select) select(g_cpActiveScanner, page, sizeof page);
}

// Skips the change when the minutes equal the current value. The page's code is read only for a
// model whose page is sent, so a known code can be restored if any later step fails.
bool ChangePowerSaving() {
  const kelo_command_info& c = g_CommandInfo;
  if (c.powerSavingMinutes == g_QuorraInfo.nPowerSavingCur * 5) return true;
  const bool sent = LongTimerPageSent(g_cpActiveScannerName);
  unsigned char held = 0;
  const bool known = sent && SensePage(&held);
  // A page that this run may have changed while the rest of the change did
  // not follow goes back to what it held; a page never read is left alone.
  bool untouched = false;
  auto failed = [&] {
    if (known && !untouched) GiveBackPage(held);
    return false;
  };
  // The library turns the value it is given into the device's code: it gets
  // a copy, and the image keeps the minutes asked for.
  uint16_t code = static_cast<uint16_t>(c.powerSavingMinutes);
  if (!g_Consu.ModeSelect_LongTimer(g_cpActiveScanner, &code)) return failed();
  // The library counts a refused page as answered, the memory write
  // carrying the time; where the page is where the time lives, a refused
  // page is a change not made.
  if (sent && PowerSavingOnPage(g_cpActiveScannerName, MixedPositions())) {
    unsigned char now = 0;
    const bool read = SensePage(&now);
    // If the re-read page still holds the old code, nothing was changed and nothing is written
    // back.
    if (!read || now != static_cast<unsigned char>(code)) {
      untouched = read && now == held;
      return failed();
    }
  }
  // The time goes into the image and the image is written; -1 from SetEEPROMData is a failure.
  if (g_Consu.SetPowerSavingEEPROM(static_cast<uint16_t>(c.powerSavingMinutes)) && g_Consu.SetEEPROMData() != -1)
    return true;
  return failed();
}

// An unchanged choice writes nothing. A choice of 0 to 3 gives code 4 << choice: 4, 8, 16 or 32.
// Turning the timer off keeps the current choice's bits and adds 0x80: current 2 gives 0x80|16,
// which is 0x90.
bool ChangePowerOff() {
  const int choice = g_CommandInfo.powerOffChoice;
  const int current = g_QuorraInfo.nPowerOffChoice;
  const bool active = g_QuorraInfo.bPowerOffActive != 0;
  unsigned char code;
  if (choice == kPowerOffInactive) {
    if (!active) return true;
    code = static_cast<unsigned char>(0x80 | (4 << (current & 3)));
  } else {
    if (choice == current && active) return true;
    code = static_cast<unsigned char>(4 << choice);
  }
  if (!g_Consu.SetPowerOffTime(code)) return false;
  return g_Consu.SetEEPROMData() != -1;
}

// Each reset changes the image only; the single SetEEPROMData at the end writes them all.
bool ClearCounters() {
  const uint32_t mask = g_CommandInfo.clearMask;
  if (mask & kClearAfterCleaning) g_Consu.OnResetAfterCleaning();
  // One counter slot holds whichever of brake roller, roller set or pad the model has.
  if (mask & (kClearBrake | kClearRollerSet | kClearPad)) g_Consu.OnResetBrake();
  if (mask & kClearPick) g_Consu.OnResetPick();
  return g_Consu.SetEEPROMData() != -1;
}

// Only the members that were given overwrite the values read at open, and end of page only when
// the record has it. If the write fails, the backup from open is sent back and the memory copy
// restored.
bool ChangeOffsets() {
  const kelo_command_info& c = g_CommandInfo;
  const kelo_offset_data before = g_OffSetData;
  kelo_offset_data& o = g_OffSetData;
  auto copy = [](const kelo_offset_group& g, int32_t* main, int32_t* sub, int32_t* end) {
    if (g.members & kMemberMain) *main = g.main;
    if (g.members & kMemberSub) *sub = g.sub;
    if (end && (g.members & kMemberEnd)) *end = g.endOfPage;
  };
  const bool end = EndOfPageSupported();
  if (c.sources & kSrcADFFront) copy(c.adfFront, &o.nADFFrontMain, &o.nADFFrontSub, end ? &o.nADFFrontEnd : nullptr);
  if (c.sources & kSrcADFBack) copy(c.adfBack, &o.nADFBackMain, &o.nADFBackSub, end ? &o.nADFBackEnd : nullptr);
  if (c.sources & kSrcFlatbed) copy(c.flatbed, &o.nFBMain, &o.nFBSub, nullptr);
  if (c.request & kReqADFMagnification) o.nADFMagnification = c.adfMagnification;
  if (c.request & kReqFBMagnification) o.nFBMagnification = c.fbMagnification;
  if (g_Consu.SetOffSetData(&g_OffSetData)) return true;
  // Put the device back as it was before this run.
  g_Consu.SetOffSetData(&g_OffSetBackupData);
  g_OffSetData = before;
  return false;
}

}  // namespace

// With no change requested (only -d given, for example), the device's information is shown.
// Otherwise the changes run in a fixed order and stop at the first failure; writes already made
// stay. Any failure is reported as not connected.
int PerformChanges() {
  const uint32_t request = g_CommandInfo.request;
  if (!(request & (kReqPowerSaving | kReqPowerOff | kReqClear | kReqOffset | kReqADFMagnification |
                   kReqFBMagnification))) {
    if (OpenWithName(g_CommandInfo.device) != kExitOk) return g_iErrCode;
    PrintDeviceInfo();
    return kExitOk;
  }
  bool ok = true;
  if (ok && (request & kReqPowerSaving)) ok = ChangePowerSaving();
  if (ok && (request & kReqPowerOff)) ok = ChangePowerOff();
  if (ok && (request & kReqClear)) ok = ClearCounters();
  if (ok && (request & (kReqOffset | kReqADFMagnification | kReqFBMagnification))) ok = ChangeOffsets();
  if (!ok) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
  ConsuMessage("Set successfully");
  return kExitOk;
}

// Each step checks its pointer, so Cleanup can follow a failure at any point of Run, even before
// binding. The scanner is unlocked and the library exited before the exclusive lock ends.
void Cleanup() {
  const ConsuBindings& b = g_Consu;
  if (b.dvwc_UnlockScanner && g_cpActiveScanner) b.dvwc_UnlockScanner(g_cpActiveScanner);
  if (b.exitlibrary) b.exitlibrary();
  if (b.dvwc_EndExcusive && g_CommandInfo.device) b.dvwc_EndExcusive(g_CommandInfo.device);
  std::free(g_cpActiveScanner);
  std::free(g_cpActiveScannerName);
  g_cpActiveScanner = g_cpActiveScannerName = nullptr;
  g_dvwc_InquiryVPD = nullptr;
  g_dvwc_GetFirmVersion = nullptr;
  CloseLib();
  g_Consu = {};
}

namespace {

// No scanner is attached: every request is refused as for a scanner that
// is not there. Help still shows the usage first, as it does for a device
// that cannot be opened.
int WithoutScanner(int argc, char** argv) {
  int first = 0;
  opterr = 0;
  optind = 0;
  for (int v; (v = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    if (v == '?' || v == ':') return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
    if (!first && IsInformationOption(v)) first = v;
  }
  if (first == 'h') PrintUsage();
  return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
}

// One run after the arguments: binds the library, picks the device, then
// shows its information or makes the changes asked for. The clean-up is
// the caller's.
int Run(int argc, char** argv, const ConsuBindings* preset) {
  if (preset) {
    g_Consu = *preset;
    g_dvwc_InquiryVPD = g_Consu.dvwc_InquiryVPD;
    g_dvwc_GetFirmVersion = g_Consu.dvwc_GetFirmVersion;
  } else if (!OpenLib()) {
    return Fail(kExitNotFound, kNotFound), g_iErrCode;
  }
  const ConsuBindings& b = g_Consu;
  const int count = b.dvwc_GetDeviceTotalNum();
  if (count <= 0) return WithoutScanner(argc, argv);

  // The device first: every other option may need it.
  const char* given = nullptr;
  // getopt prints its own message for an unknown option here; the later passes in ParseCommandLine
  // have it switched off.
  opterr = 1;
  optind = 0;
  for (int v; (v = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    if (v == '?' || v == ':') return Fail(kExitUnrecognized, nullptr), g_iErrCode;
    // Only the first -d counts.
    if (v == 'd' && !given) given = optarg;
  }
  if (given) {
    // The given name must match a listed device exactly.
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
      const char* name = b.dvwc_GetDeviceName(i);
      listed = name && std::strcmp(name, given) == 0;
    }
    if (!listed) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
    g_CommandInfo.device = given;
  } else {
    // Without -d, the first listed device is used.
    g_CommandInfo.device = b.dvwc_GetDeviceName(0);
    if (!g_CommandInfo.device) return Fail(kExitNotConnected, kNotConnected), g_iErrCode;
  }
  // The library's name text lives only until its next call.
  static std::string s_device;
  // The copy keeps the name valid for the rest of the run, including Cleanup's end of the
  // exclusive lock.
  s_device = g_CommandInfo.device;
  g_CommandInfo.device = s_device.c_str();

  // Set up before any device is opened; if it fails, the run ends as not found.
  if (b.dvwc_InitSystemToolPath() != 1) return Fail(kExitNotFound, kNotFound), g_iErrCode;

  // With no arguments, the device's information is shown.
  if (argc <= 1) {
    if (OpenWithName(g_CommandInfo.device) != kExitOk) return g_iErrCode;
    PrintDeviceInfo();
    return kExitOk;
  }
  bool finished = false;
  const int parsed = ParseCommandLine(argc, argv, &finished);
  // An information option or any error ends the run here; only settings reach PerformChanges.
  if (finished || parsed != kExitOk) return parsed;
  return PerformChanges();
}

}  // namespace

// Returns every global of this file, the bindings, the active names and the firmware version
// buffers, to its starting value, so ConsutoolMain can run again in the same process.
void ResetConsutool() {
  CloseLib();
  g_Consu = {};
  g_CommandInfo = {};
  g_QuorraInfo = {};
  g_kelo_device_info = {};
  g_OffSetData = {};
  g_OffSetBackupData = {};
  g_bOpened = false;
  g_iErrCode = kExitOk;
  std::free(g_cpActiveScanner);
  std::free(g_cpActiveScannerName);
  g_cpActiveScanner = g_cpActiveScannerName = nullptr;
  std::memset(g_Tavrin3FirmVer, 0, sizeof g_Tavrin3FirmVer);
  std::memset(g_DunmoMe2FirmVer, 0, sizeof g_DunmoMe2FirmVer);
  g_dvwc_InquiryVPD = nullptr;
  g_dvwc_GetFirmVersion = nullptr;
}

// Cleanup runs after every Run, whatever its result, and the status is read from g_iErrCode,
// because Cleanup does not change it.
int ConsutoolMain(int argc, char** argv, const ConsuBindings* preset) {
  InstallSignalHandlers();
  g_CommandInfo = {};
  g_iErrCode = Run(argc, argv, preset);
  Cleanup();
  return g_iErrCode;
}
