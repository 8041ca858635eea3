// The main backend's option table: value maps and lists, the device table, and
// the descriptors built for the opened device.
#include "main_options.h"

#include <sane/saneopts.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravn_paths.h"
#include "kelo_devctl.h"
#include "log.h"
#include "main_globals.h"
#include "main_option_helpers.h"
#include "model_catalog.h"
#include "process_check.h"

namespace dravnmain {

namespace opt {

// Builds and holds the SANE option table of the opened scanner. g_OptList holds each option's
// descriptor, and g_OptSelected is a parallel array with the same index that holds its current
// value; for string options that value is the numeric code from the matching value table, not the
// list position. CreateOptList finds the device row by USB vendor and product id, resets every
// slot to an inactive placeholder, fills descriptors and defaults, sets the area range maxima, and
// ends with GetSelectedInfo then ReloadOptions. The helpers in opt read and change those same
// globals. Err only forwards a message to WriteLog at error level.
void Err(const char* function, const char* text) { WriteLog(LOG_LEVEL_ERROR, function, text); }

// Value tables.
const OPTION_VALUE KELO_SOURCE[] = {{0, "Flatbed"}, {1, "ADF Front"}, {2, "ADF Back"}, {3, "ADF Duplex"}};
// Codes here are what g_OptSelected stores for the mode option; CreateOptList's default 0 selects
// Lineart.
const OPTION_VALUE KELO_MODE[] = {{0, "Lineart"}, {1, "Halftone"}, {2, "Gray"}, {3, "Color"}};
// These codes are the iCode keys of KELO_DEFAULT_PAPER_SIZE, which LoadPaperSize searches, so both
// tables must use the same numbering.
const OPTION_VALUE KELO_PAPERSIZE[] = {{0, "Custom"}, {1, "A4"},   {2, "A5"},       {3, "A6"},
                                       {4, "B5"},     {5, "B6"},   {6, "Postcard"}, {7, "Business card"},
                                       {8, "Letter"}, {9, "Legal"}};
const OPTION_VALUE KELO_PAGE_AUTO_PRIORITY[] = {{0, "Speed"}, {1, "Accuracy"}};
const OPTION_VALUE KELO_IMAGE_INDEX_TAB[] = {{0, "On"}, {1, "Off"}};
const OPTION_VALUE KELO_HALFTONE_TYPE[] = {{0, "Dither"}, {1, "Diffution"}};
// Codes are not list positions: the default 96 that CreateOptList stores for bw-sdtc-variance is
// the code of Mid, the second entry.
const OPTION_VALUE KELO_BW_SDTC_VARIANCE[] = {{1, "Low"}, {96, "Mid"}, {192, "High"}};
// Codes start at 129, so the jpeg-type default 129 selects 444.
const OPTION_VALUE KELO_JPEG_TYPE[] = {{129, "444"}, {130, "422"}, {131, "411"}};
const OPTION_VALUE KELO_JPEG_QULITY[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}};
const OPTION_VALUE KELO_DF_ACTION[] = {{0, "Continue"}, {1, "Stop"}};
const OPTION_VALUE KELO_BACKGROUND[] = {{0, "White"}, {1, "Black"}};
// Code 0 (Hardware-Setting) and code 1 (White) never appear in the same string list: each of the
// two dropout lists below offers only one of them. The default code 1 selects White.
const OPTION_VALUE KELO_DROPOUT_COLOR[] = {
    {0, "Hardware-Setting"}, {1, "White"}, {2, "Red"}, {3, "Green"}, {4, "Blue"}, {5, "None"}};
// Here code and position coincide; the default 3 selects 4 hours.
const OPTION_VALUE KELO_POWER_OFF[] = {{0, "None"}, {1, "1 hour"}, {2, "2 hours"}, {3, "4 hours"}, {4, "8 hours"}};
const OPTION_VALUE KELO_PAPER_PROTECTION[] = {{0, "On"}, {1, "Off"}, {2, "Hardware-Setting"}};
const OPTION_VALUE KELO_PREPICK[] = {{0, "On"}, {1, "Off"}};
// Codes are not in numeric order, and the string list below follows this table's order rather than
// the codes' order.
const OPTION_VALUE KELO_EDGE_PROCESSING[] = {
    {0, "None"}, {160, "Smoothing"}, {96, "Emphasis high"}, {64, "Emphasis mid"}, {32, "Emphasis low"}};
// Emphasis levels and DeScreen levels share one code space. A string maps to its code here, for
// example DeScreen Level 2 to 160.
const OPTION_VALUE KELO_IMAGE_EMPHASIS[] = {{0, "None"},
                                            {96, "Emphasis high"},
                                            {64, "Emphasis mid"},
                                            {32, "Emphasis low"},
                                            {128, "DeScreen Level 1"},
                                            {160, "DeScreen Level 2"},
                                            {192, "DeScreen Level 3"},
                                            {224, "DeScreen Level 4"}};
const OPTION_VALUE KELO_HOLE_PUNCH_REMOVE[] = {{0, "Do not remove"}, {1, "Fill with white"}, {2, "Background color"}};

// String lists offered to the front end.
SANE_String_Const KELO_SOURCE_LIST_ADF[] = {"ADF Front", "ADF Back", "ADF Duplex", nullptr};
// Each list ends with nullptr, as the SANE string-list constraint requires. GetMaxLength sizes
// each descriptor's value buffer from its list. Unlike the ADF-only list above, this one includes
// Flatbed. CreateOptList hands whichever list the block names to IsHasFlatbed, which sets
// g_bHasFlatbed.
SANE_String_Const KELO_SOURCE_LIST[] = {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex", nullptr};
SANE_String_Const KELO_MODE_LIST[] = {"Lineart", "Halftone", "Gray", "Color", nullptr};
SANE_String_Const KELO_PAPERSIZE_LIST[] = {"Custom",        "A4",     "A5",    "A6",   "B5", "B6", "Postcard",
                                           "Business card", "Letter", "Legal", nullptr};
SANE_String_Const KELO_PAGE_AUTO_PRIORITY_LIST[] = {"Speed", "Accuracy", nullptr};
SANE_String_Const KELO_IMAGE_INDEX_TAB_LIST[] = {"On", "Off", nullptr};
SANE_String_Const KELO_HALFTONE_TYPE_LIST[] = {"Dither", "Diffution", nullptr};
SANE_String_Const KELO_BW_SDTC_VARIANCE_LIST[] = {"Low", "Mid", "High", nullptr};
SANE_String_Const KELO_JPEG_TYPE_LIST[] = {"444", "422", "411", nullptr};
SANE_String_Const KELO_JPEG_QULITY_LIST[] = {"1", "2", "3", "4", "5", "6", "7", nullptr};
SANE_String_Const KELO_DF_ACTION_LIST[] = {"Continue", "Stop", nullptr};
// This list offers White but not Hardware-Setting. The list below swaps them. Option 41 starts
// with this one.
SANE_String_Const KELO_DROPOUT_COLOR_LIST_COMMON[] = {"White", "Red", "Green", "Blue", "None", nullptr};
SANE_String_Const KELO_HARDWARE_DROPOUT_COLOR_LIST_COMMON[] = {
    "Hardware-Setting", "Red", "Green", "Blue", "None", nullptr};
SANE_String_Const KELO_POWER_OFF_LIST[] = {"None", "1 hour", "2 hours", "4 hours", "8 hours", nullptr};
SANE_String_Const KELO_PAPER_PROTECTION_LIST[] = {"On", "Off", "Hardware-Setting", nullptr};
SANE_String_Const KELO_PREPICK_LIST[] = {"On", "Off", nullptr};
SANE_String_Const KELO_EDGE_PROCESSING_LIST[] = {"None",         "Smoothing",    "Emphasis high",
                                                 "Emphasis mid", "Emphasis low", nullptr};
SANE_String_Const KELO_IMAGE_EMPHASIS_LIST[] = {"None",
                                                "Emphasis high",
                                                "Emphasis mid",
                                                "Emphasis low",
                                                "DeScreen Level 1",
                                                "DeScreen Level 2",
                                                "DeScreen Level 3",
                                                "DeScreen Level 4",
                                                nullptr};
SANE_String_Const KELO_HOLE_PUNCH_REMOVE_LIST[] = {"Do not remove", "Fill with white", "Background color", nullptr};

// Fixed ranges.
const SANE_Range kResolutionRange = {50, 600, 1};
// Contrast uses this range as well as brightness, so both run from -127 to 127.
const SANE_Range kBrightnessRange = {-127, 127, 1};
const SANE_Range kThresholdRange = {0, 255, 1};
const SANE_Range kHtPatternRange = {0, 3, 1};
const SANE_Range kCroppingMarginRange = {-5, 5, 1};
const SANE_Range kSleepTimerRange = {0, 60, 1};
const SANE_Range kSensitivityRange = {1, 5, 1};
const SANE_Range kDotsRatioRange = {0, 3, 1};

// Option blocks of the rows. Only the Docuvane rows are ever opened here;
// the others only name their devices.
constexpr OPTION_INFO kAbsent = {0, nullptr, -1};
// The parts run source, background, prepick, sleep timer, and each is {present, list or range,
// default}. This block offers only feeder sources with default code 1, ADF Front. It has no
// background choice.
constexpr OPTION_LIST_INFO kDocuvaneAdfBlock = {
    {1, KELO_SOURCE_LIST_ADF, 1}, kAbsent, {1, KELO_PREPICK_LIST, 0}, {1, &kSleepTimerRange, 0}};
// This block offers the full source list with default code 0, Flatbed. A device using it gets a
// flatbed, and its page height cap stays at kMm297.
constexpr OPTION_LIST_INFO kDocuvaneFlatbedBlock = {
    {1, KELO_SOURCE_LIST, 0}, kAbsent, {1, KELO_PREPICK_LIST, 0}, {1, &kSleepTimerRange, 0}};
// Every part is kAbsent. CreateOptList therefore leaves source, bgcolor, prepick and sleeptimer as
// inactive placeholders, stores -1 as their values and sets g_bHasFlatbed to 0.
constexpr OPTION_LIST_INFO kForwardedBlock = {kAbsent, kAbsent, kAbsent, kAbsent};

// Takes vendor id, product id and model name from the catalog entry. It adds the shared vendor
// text, the device kind "scanner", the type number that CreateOptList copies into g_iDevType, the
// option block and an ICC profile path or nullptr.
constexpr DEVICE_OPTION_CONTROL Row(const dravn::CatalogModel& m, int type, const OPTION_LIST_INFO& block,
                                    const char* profile) {
  return {m.vendorId, m.productId, dravn::kVendorText, "scanner", m.model, type, block, profile};
}

#ifdef DRAVN_CORVANE5_TEST_ROWS
// Only the test copy of the backend names the Corvane5 scanners: the first
// group with a flatbed, the second an ADF with a background-colour choice.
SANE_String_Const kTestBackgroundList[] = {"White", "Black", nullptr};
// This is the only block with a background list; its default 0 is White in KELO_BACKGROUND.
constexpr OPTION_LIST_INFO kCorvane5AdfBlock = {
    {1, KELO_SOURCE_LIST_ADF, 1}, {1, kTestBackgroundList, 0}, {1, KELO_PREPICK_LIST, 0}, {1, &kSleepTimerRange, 0}};
// Types 31 to 34 use the flatbed block and types 36 to 45 the ADF block. IsCorvane5Type accepts
// exactly these numbers.
const DEVICE_OPTION_CONTROL kCorvane5TestRows[14] = {
    Row(dravn::kTavrin5Models[0], 31, kDocuvaneFlatbedBlock, nullptr),
    Row(dravn::kTavrin5Models[1], 32, kDocuvaneFlatbedBlock, nullptr),
    Row(dravn::kTavrin5Models[2], 33, kDocuvaneFlatbedBlock, nullptr),
    Row(dravn::kTavrin5Models[3], 34, kDocuvaneFlatbedBlock, nullptr),
    Row(dravn::kTavrin5EModels[0], 36, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[1], 37, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[2], 38, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[3], 39, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[4], 40, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[5], 41, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[6], 42, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[7], 43, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[8], 44, kCorvane5AdfBlock, nullptr),
    Row(dravn::kTavrin5EModels[9], 45, kCorvane5AdfBlock, nullptr),
};
#endif

// Stops the build if any of these option numbers drifts away from its SHARED_ counterpart.
static_assert(OPTION_SOURCE == SHARED_OPTION_SOURCE && OPTION_TL_X == SHARED_OPTION_TL_X &&
                  OPTION_PAGE_HEIGHT == SHARED_OPTION_PAGE_HEIGHT && OPTION_PAPER_SIZE == SHARED_OPTION_PAPER_SIZE &&
                  OPTION_PAGE_AUTO == SHARED_OPTION_PAGE_AUTO,
              "the area options stand where the shared checks look for them");

// Type 35 lies between the two ranges and is left out, so AdfPageHeightMax can give it a separate
// cap.
bool IsCorvane5Type(int t) { return (t >= 31 && t <= 34) || (t >= 36 && t <= 45); }
// Source code 0 is Flatbed in KELO_SOURCE. Every other code (ADF Front, ADF Back or ADF Duplex)
// counts as the feeder.
bool IsAdf(int source) { return source != 0; }

int* ReloadFlagOf(int option) {
  // Built once. Entries follow tl-x, tl-y, br-x, br-y, page width, page height, and AreaIndex
  // picks one. The index is used unchecked, so only those six area options may be passed.
  static int* const kFlags[6] = {&g_iTopLeftXReload,     &g_iTopLeftYReload, &g_iBottomRightXReload,
                                 &g_iBottomRightYReload, &g_iPageWidthReload, &g_iPageHeightReload};
  return kFlags[AreaIndex(option)];
}

// Pairs each string option with its code table, element count and a tag name. Any other option,
// including the bool and int ones, gets {nullptr, 0, nullptr}, so callers must test the pointer
// before use.
MapRef MapOf(int option) {
  switch (option) {
    case OPTION_SOURCE:
      return {KELO_SOURCE, Count(KELO_SOURCE), "SOURCE"};
    case OPTION_MODE:
      return {KELO_MODE, Count(KELO_MODE), "MODE"};
    case OPTION_PAPER_SIZE:
      return {KELO_PAPERSIZE, Count(KELO_PAPERSIZE), "PAPER_SIZE"};
    case OPTION_PAGE_AUTO_PRIORITY:
      return {KELO_PAGE_AUTO_PRIORITY, Count(KELO_PAGE_AUTO_PRIORITY), "PAGE_AUTO_PRIORITY"};
    case OPTION_IMAGE_INDEX_TAB:
      return {KELO_IMAGE_INDEX_TAB, Count(KELO_IMAGE_INDEX_TAB), "IMAGE_INDEX_TAB"};
    case OPTION_HT_TYPE:
      return {KELO_HALFTONE_TYPE, Count(KELO_HALFTONE_TYPE), "HT_TYPE"};
    case OPTION_BW_SDTC_VARIANCE:
      return {KELO_BW_SDTC_VARIANCE, Count(KELO_BW_SDTC_VARIANCE), "BW_SDTC_VARIANCE"};
    case OPTION_JPEG_TYPE:
      return {KELO_JPEG_TYPE, Count(KELO_JPEG_TYPE), "JPEG_TYPE"};
    case OPTION_JPEG_QUALITY:
      return {KELO_JPEG_QULITY, Count(KELO_JPEG_QULITY), "JPEG_QUALITY"};
    case OPTION_DF_ACTION:
      return {KELO_DF_ACTION, Count(KELO_DF_ACTION), "DF_ACTION"};
    case OPTION_BGCOLOR:
      return {KELO_BACKGROUND, Count(KELO_BACKGROUND), "BGCOLOR"};
    case OPTION_DROP_OUT:
      return {KELO_DROPOUT_COLOR, Count(KELO_DROPOUT_COLOR), "DROP_OUT"};
    case OPTION_POWER_OFF:
      return {KELO_POWER_OFF, Count(KELO_POWER_OFF), "POWER_OFF"};
    case OPTION_PAPER_PROTECTION:
      return {KELO_PAPER_PROTECTION, Count(KELO_PAPER_PROTECTION), "PAPER_PROTECTION"};
    case OPTION_PREPICK:
      return {KELO_PREPICK, Count(KELO_PREPICK), "PREPICK"};
    case OPTION_EDGE_PROCESSING:
      return {KELO_EDGE_PROCESSING, Count(KELO_EDGE_PROCESSING), "EDGE_PROCESSING"};
    case OPTION_IMAGE_EMPHASIS:
      return {KELO_IMAGE_EMPHASIS, Count(KELO_IMAGE_EMPHASIS), "IMAGE_EMPHASIS"};
    case OPTION_HOLE_PUNCH_REMOVE:
      return {KELO_HOLE_PUNCH_REMOVE, Count(KELO_HOLE_PUNCH_REMOVE), "HOLE_PUNCH_REMOVE"};
    default:
      return {nullptr, 0, nullptr};
  }
}

// SetCap replaces the whole capability word, while Off only ORs in the inactive bit and keeps the
// other bits.
void SetCap(int option, SANE_Int cap) { g_OptList[option].cap = cap; }
void Off(int option) { g_OptList[option].cap |= SANE_CAP_INACTIVE; }
// Deactivates the option and overwrites its stored value in the same step.
void OffWith(int option, int32_t value) {
  Off(option);
  g_OptSelected[option] = value;
}

// GetSelectedInfo runs before ReloadOptions, the same order CreateOptList ends with.
void Refresh() {
  GetSelectedInfo();
  ReloadOptions();
}
// A null info is accepted. Otherwise both reload bits are ORed in, keeping bits already set, so
// the front end re-reads descriptors and scan parameters.
void RefreshAndFlag(SANE_Int* info) {
  Refresh();
  if (info) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
}

// Corvane5 types get MM(5588), type 35 gets MM(356), and every other type gets MM(3175), which is
// also the starting max of g_tPageHeightRange. For example, type 22 gets MM(3175).
SANE_Word AdfPageHeightMax() {
  if (IsCorvane5Type(g_iDevType)) return MM(5588);
  if (g_iDevType == 35) return MM(356);
  return MM(3175);
}

// Top-left and bottom-right share one maximum per axis, so both corners are held to the same
// extent.
void SetXMax(SANE_Word max) { g_tTopLeftXRange.max = g_tBottomRightXRange.max = max; }
void SetYMax(SANE_Word max) { g_tTopLeftYRange.max = g_tBottomRightYRange.max = max; }

}  // namespace opt

using namespace opt;

// GetDevCtlByDevInfo searches this table before any test rows. Only the rows using
// kDocuvaneAdfBlock or kDocuvaneFlatbedBlock carry an ICC profile path under DRAVN_ICM_DIR; rows
// with kForwardedBlock carry nullptr.
const DEVICE_OPTION_CONTROL KELO_DEVICE_OPTION_CONTROL[KELO_DEVICE_COUNT] = {
    Row(dravn::kDocuvaneModels[0], 22, kDocuvaneAdfBlock, DRAVN_ICM_DIR "/DocuvaneRK50.icc"),
    Row(dravn::kDocuvaneModels[1], 23, kDocuvaneAdfBlock, DRAVN_ICM_DIR "/DocuvaneRK70.icc"),
    Row(dravn::kDocuvaneModels[2], 24, kDocuvaneFlatbedBlock, DRAVN_ICM_DIR "/DocuvaneRK90.icc"),
    Row(dravn::kSelkoModels[0], 25, kForwardedBlock, nullptr),
    Row(dravn::kSelkoModels[1], 26, kForwardedBlock, nullptr),
    Row(dravn::kSelkoModels[2], 27, kForwardedBlock, nullptr),
    Row(dravn::kBrennaModels[0], 46, kForwardedBlock, nullptr),
    Row(dravn::kSelko2Models[0], 28, kForwardedBlock, nullptr),
    Row(dravn::kSelko2Models[1], 29, kForwardedBlock, nullptr),
    Row(dravn::kSelko2Models[2], 30, kForwardedBlock, nullptr),
};

// Gives width and height in millimetres by paper-size code, using the codes of KELO_PAPERSIZE.
// Code 0, Custom, is 216 by 356. Business card is the only entry wider than it is tall, at 90 by
// 55.
const DEFAULT_PAPER_SIZE KELO_DEFAULT_PAPER_SIZE[KELO_PAPER_SIZE_COUNT] = {
    {0, 216, 356}, {1, 210, 297}, {2, 148, 210}, {3, 105, 148},   {4, 182, 257},
    {5, 128, 182}, {6, 100, 148}, {7, 90, 55},   {8, 216, 279.4}, {9, 216, 355.6},
};

// g_OptList and g_OptSelected are indexed alike. Slot n of one always belongs to slot n of the
// other.
SANE_Option_Descriptor g_OptList[OPTION_TOTAL_NUM];
int32_t g_OptSelected[OPTION_TOTAL_NUM];
// Points into a device table once CreateOptList finds a row. It becomes nullptr again when a
// lookup finds no row.
const DEVICE_OPTION_CONTROL* g_tpDevCtlInfo = nullptr;
const OPTION_LIST_INFO* g_tpOptListInfo = nullptr;
// Set by IsHasFlatbed from the source list, or forced to 0 when the block has no source part. It
// chooses the page height cap.
int g_bHasFlatbed = 0;
// All six flags start at 1. ReloadFlagOf hands out their addresses in area-option order.
int g_iTopLeftXReload = 1;
int g_iTopLeftYReload = 1;
int g_iBottomRightXReload = 1;
int g_iBottomRightYReload = 1;
int g_iPageWidthReload = 1;
int g_iPageHeightReload = 1;

// Descriptors hold these ranges by address. Changing a max, as SetXMax, SetYMax and CreateOptList
// do, changes what front ends see without rebuilding the descriptor.
SANE_Range g_tTopLeftXRange = {0, kMm216, 1387};
SANE_Range g_tTopLeftYRange = {0, kMm297, 1387};
SANE_Range g_tBottomRightXRange = {kMm26Less, kMm216, 1387};
SANE_Range g_tBottomRightYRange = {kMm26Less, kMm297, 1387};
SANE_Range g_tPageWidthRange = {kMm26Less, kMm216, 1387};
// The page height max starts here but is overwritten by CreateOptList with kMm297 or
// AdfPageHeightMax().
SANE_Range g_tPageHeightRange = {kMm26Less, MM(3175), 1387};

SCAN_PROP_INFO g_PropInfo;
QV_IMAGEDATA_INFO g_ImgDataInfo;
QV_IMAGEDATA_INFO g_BaseImgDataInfo;
// Stays INVALID_VALUE until CreateOptList copies the type of the matched row.
int g_iDevType = INVALID_VALUE;
bool g_bIsReadDoubleBack = false;

// Recovers the option number from the descriptor's position in g_OptList. A descriptor outside the
// table gets -1, and CheckOptionValue receives that with the shared value array.
SANE_Status CheckSetValue(const SANE_Option_Descriptor* desc, void* value, SANE_Int* info) {
  const int option = (desc >= g_OptList && desc < g_OptList + OPTION_TOTAL_NUM) ? int(desc - g_OptList) : -1;
  return CheckOptionValue(desc, value, info, option, g_OptSelected);
}

// Returns the first row whose vendor and product id both match, or nullptr. When test rows are
// built in, the main table is still searched first, so a main row wins over a test row with the
// same ids.
const DEVICE_OPTION_CONTROL* GetDevCtlByDevInfo(int vendorId, int productId) {
  for (const DEVICE_OPTION_CONTROL& row : KELO_DEVICE_OPTION_CONTROL)
    if (row.iVendorId == vendorId && row.iProductId == productId) return &row;
#ifdef DRAVN_CORVANE5_TEST_ROWS
  for (const DEVICE_OPTION_CONTROL& row : kCorvane5TestRows)
    if (row.iVendorId == vendorId && row.iProductId == productId) return &row;
#endif
  return nullptr;
}

// Finds code in table and writes page width and height as SANE_Fixed, rounding millimetres times
// 65536 to the nearest unit. Letter's 279.4 gives 18310758.4 + 0.5, which is stored as 18310758.
// The corner options are not touched. An unknown code, or a count of 0, returns SANE_STATUS_INVAL
// and leaves both values unchanged.
SANE_Status LoadPaperSize(int code, const DEFAULT_PAPER_SIZE* table, int count) {
  if (!table) {
    Err("LoadPaperSize", "tpPaperSize == NULL");
    return SANE_STATUS_INVAL;
  }
  for (int i = 0; i < count; ++i) {
    if (table[i].iCode == code) {
      g_OptSelected[OPTION_PAGE_WIDTH] = static_cast<int32_t>(table[i].dWidth * 65536.0 + 0.5);
      g_OptSelected[OPTION_PAGE_HEIGHT] = static_cast<int32_t>(table[i].dHeight * 65536.0 + 0.5);
      return SANE_STATUS_GOOD;
    }
  }
  return SANE_STATUS_INVAL;
}

// Returns true only when the running program's file name contains scanimage but not xscanimage.
// The name is the last component of the process's /proc exe link: /usr/bin/scanimage gives true,
// and xscanimage gives false. A link that cannot be read counts as false.
bool IsColorDetectSupport() {
  // This holds /proc/, any int pid, /exe and the terminator.
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  // The whole path: a cut one would end inside a folder's name.
  std::string path;
  if (!ReadWholeLink(link, &path)) {
    Err("IsColorDetectSupport", "iRslt check failure");
    return false;
  }
  // With no slash, the whole link text is taken as the name.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.find("scanimage") != std::string::npos && name.find("xscanimage") == std::string::npos) return true;
  Err("IsColorDetectSupport", "strstr check failure");
  return false;
}

// Returns a pointer into g_OptList, whose slots are rewritten by the next CreateOptList. An index
// outside 0 to OPTION_TOTAL_NUM - 1 gives nullptr.
const SANE_Option_Descriptor* GetOptionDescriptor(int option) {
  if (option < 0 || option >= OPTION_TOTAL_NUM) {
    Err("GetOptionDescriptor", "siOption < 0 || siOption >= OPTION_TOTAL_NUM");
    return nullptr;
  }
  return &g_OptList[option];
}

// Returns SANE_STATUS_UNSUPPORTED for an unknown device, SANE_STATUS_INVAL for an invalid type,
// the IsHasFlatbed status if that fails, and SANE_STATUS_GOOD once the whole table and the range
// maxima are set.
SANE_Status CreateOptList(int vendorId, int productId) {
  static const char* const kTag = "CreateOptList";
  WriteLog(LOG_LEVEL_TRACE, kTag, "start");
  // Every slot first becomes a zero-valued inactive bool placeholder. Slots this function skips,
  // or fills only when a block part is present, still describe something valid to a front end.
  for (int i = 0; i < OPTION_TOTAL_NUM; ++i) {
    g_OptList[i] = SANE_Option_Descriptor{};
    g_OptSelected[i] = 0;
    SetOption(&g_OptList[i], "inactive", "", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kCapI,
              SANE_CONSTRAINT_NONE, nullptr);
  }
  // On failure the table stays fully reset, with every slot a placeholder.
  g_tpDevCtlInfo = GetDevCtlByDevInfo(vendorId, productId);
  if (!g_tpDevCtlInfo) {
    Err(kTag, "g_tpDevCtlInfo == NULL");
    return SANE_STATUS_UNSUPPORTED;
  }
  // This is set before the type check, so it points at the row's block even when that check fails.
  g_tpOptListInfo = &g_tpDevCtlInfo->tOptList;
  g_iDevType = g_tpDevCtlInfo->iDevType;
  if (g_iDevType == INVALID_VALUE) {
    Err(kTag, "g_iDevType == INVALID_VALUE");
    return SANE_STATUS_INVAL;
  }
  const OPTION_LIST_INFO& block = *g_tpOptListInfo;
  SANE_Option_Descriptor* o = g_OptList;
  int32_t* v = g_OptSelected;
  const SANE_Int w = sizeof(SANE_Word);

  // Option 0 answers front ends as the standard asks: the option count.
  SetOption(&o[OPTION_NUM], "", SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE, w,
            SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, nullptr);
  v[OPTION_NUM] = OPTION_TOTAL_NUM;

  // Options 1 and 5 are both groups named standard with this text. The second opens the area
  // options.
  const char* const kStdDesc = "Source, mode and resolution options";
  SetOption(&o[1], "standard", "Standard", kStdDesc, SANE_TYPE_GROUP, SANE_UNIT_NONE, w, kCapI, SANE_CONSTRAINT_NONE,
            nullptr);
  if (block.tSource.iPresent) {
    auto list = static_cast<const SANE_String_Const*>(block.tSource.pList);
    SetOption(&o[2], "source", "Scan source", "Selects the scan source (such as a document-feeder).", SANE_TYPE_STRING,
              SANE_UNIT_NONE, GetMaxLength(list), kCapS, SANE_CONSTRAINT_STRING_LIST, list);
    // g_bHasFlatbed decides the height cap at the end, so a failure returns before the rest is
    // filled.
    SANE_Status status = IsHasFlatbed(list, &g_bHasFlatbed);
    if (status != SANE_STATUS_GOOD) {
      Err(kTag, "IsHasFlatbed() != SANE_STATUS_GOOD");
      return status;
    }
  } else {
    g_bHasFlatbed = 0;
  }
  // This is stored even when the source part is absent, giving -1 from kAbsent. The ADF block's 1
  // means ADF Front, and the flatbed block's 0 means Flatbed.
  v[2] = block.tSource.iDefault;
  SetOption(&o[3], "mode", "Scan mode", "Selects the scan mode (e.g., lineart, monochrome, or color).",
            SANE_TYPE_STRING, SANE_UNIT_NONE, GetMaxLength(KELO_MODE_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST,
            KELO_MODE_LIST);
  v[3] = 0;
  SetOption(&o[4], "resolution", "Scan resolution", "Sets the resolution of the scanned image.", SANE_TYPE_INT,
            SANE_UNIT_DPI, w, kCapS, SANE_CONSTRAINT_RANGE, &kResolutionRange);
  // The default 300 lies inside the 50 to 600 range, whose step is 1.
  v[4] = 300;
  SetOption(&o[5], "standard", "Standard", kStdDesc, SANE_TYPE_GROUP, SANE_UNIT_NONE, w, kCapI, SANE_CONSTRAINT_NONE,
            nullptr);
  SetOption(&o[6], "tl-x", "Top-left x", "Top-left x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, w, kCapS,
            SANE_CONSTRAINT_RANGE, &g_tTopLeftXRange);
  SetOption(&o[7], "tl-y", "Top-left y", "Top-left y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, w, kCapS,
            SANE_CONSTRAINT_RANGE, &g_tTopLeftYRange);
  SetOption(&o[8], "br-x", "Bottom-right x", "Bottom-right x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, w,
            kCapS, SANE_CONSTRAINT_RANGE, &g_tBottomRightXRange);
  SetOption(&o[9], "br-y", "Bottom-right y", "Bottom-right y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, w,
            kCapS, SANE_CONSTRAINT_RANGE, &g_tBottomRightYRange);
  // The defaults describe an A4 area from the origin, 210 by 297, which matches paper-size code 1
  // set below.
  v[6] = 0;
  v[7] = 0;
  v[8] = MM(210);
  v[9] = kMm297;
  SetOption(&o[10], "page-width", "Page width",
            "Specifies the width of the media.  Required for automatic centering of sheet-fed scans.", SANE_TYPE_FIXED,
            SANE_UNIT_MM, w, kCapS, SANE_CONSTRAINT_RANGE, &g_tPageWidthRange);
  SetOption(&o[11], "page-height", "Page height", "Specifies the height of the media.", SANE_TYPE_FIXED, SANE_UNIT_MM,
            w, kCapS, SANE_CONSTRAINT_RANGE, &g_tPageHeightRange);
  v[10] = MM(210);
  v[11] = kMm297;
  SetOption(&o[12], "paper-size", "Paper size",
            "Specify the scan window geometry by specifying the paper size of the documents to be scanned.",
            SANE_TYPE_STRING, SANE_UNIT_NONE, GetMaxLength(KELO_PAPERSIZE_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST,
            KELO_PAPERSIZE_LIST);
  // Code 1 is A4 in KELO_PAPERSIZE, consistent with the area and page defaults above.
  v[12] = 1;
  SetOption(&o[13], "page-auto", "Page auto", "Automatic page size detection.", SANE_TYPE_BOOL, SANE_UNIT_NONE, w,
            kCapS, SANE_CONSTRAINT_NONE, nullptr);
  v[13] = 0;
  SetOption(&o[14], "page-auto-priority", "Page auto priority",
            "Specify whether to prioritize cropping speed or accuracy.", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_PAGE_AUTO_PRIORITY_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST,
            KELO_PAGE_AUTO_PRIORITY_LIST);
  v[14] = 0;
  SetOption(&o[15], "image-index-tab", "Image index tab", "Specify whether to output index tab", SANE_TYPE_STRING,
            SANE_UNIT_NONE, GetMaxLength(KELO_IMAGE_INDEX_TAB_LIST), kCapS | kCapI, SANE_CONSTRAINT_STRING_LIST,
            KELO_IMAGE_INDEX_TAB_LIST);
  // This option starts with kCapI added and code 1, which is Off.
  v[15] = 1;
  SetOption(&o[16], "cropping-margin", "Cropping margin", "Specify the output size margin of the image.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapS, SANE_CONSTRAINT_RANGE, &kCroppingMarginRange);
  v[16] = 0;
  SetOption(&o[17], "enhancement", "Enhancement", "Image modification options", SANE_TYPE_GROUP, SANE_UNIT_NONE, w,
            kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[18], "brightness", "Brightness", "Controls the brightness of the acquired image.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapS, SANE_CONSTRAINT_RANGE, &kBrightnessRange);
  SetOption(&o[19], "contrast", "Contrast", "Controls the contrast of the acquired image.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapS, SANE_CONSTRAINT_RANGE, &kBrightnessRange);
  SetOption(&o[20], "threshold", "Threshold", "Select minimum-brightness to get a white point", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapS, SANE_CONSTRAINT_RANGE, &kThresholdRange);
  v[18] = 0;
  v[19] = 0;
  // Threshold starts at 128 on the 0 to 255 range, while brightness and contrast start at 0 in the
  // middle of theirs.
  v[20] = 128;
  // Halftone type and pattern both start with kCapI added, and their codes are 0: Dither and
  // pattern 0.
  SetOption(&o[21], "ht-type", "Halftone type", "Control type of halftone filter", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_HALFTONE_TYPE_LIST), kCapS | kCapI, SANE_CONSTRAINT_STRING_LIST, KELO_HALFTONE_TYPE_LIST);
  v[21] = 0;
  SetOption(&o[22], "ht-pattern", "Halftone pattern", "Control pattern of halftone filter", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapS | kCapI, SANE_CONSTRAINT_RANGE, &kHtPatternRange);
  v[22] = 0;
  SetOption(&o[23], "bw-sdtc", "SDTC mode", "Specifies the processing method", SANE_TYPE_BOOL, SANE_UNIT_NONE, w, kCapS,
            SANE_CONSTRAINT_NONE, nullptr);
  v[23] = 0;
  SetOption(&o[24], "bw-sdtc-variance", "DTC Variance", "DTC Variance", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_BW_SDTC_VARIANCE_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST, KELO_BW_SDTC_VARIANCE_LIST);
  v[24] = 96;
  SetOption(&o[25], "jpeg", "JPEG transfer", "Image data is read from scanner by JPEG transfer.", SANE_TYPE_BOOL,
            SANE_UNIT_NONE, w, kCapS, SANE_CONSTRAINT_NONE, nullptr);
  v[25] = 0;
  SetOption(&o[26], "jpeg-type", "Jpeg type", "Specification of the compression method of reading data",
            SANE_TYPE_STRING, SANE_UNIT_NONE, GetMaxLength(KELO_JPEG_TYPE_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST,
            KELO_JPEG_TYPE_LIST);
  // Code 129 is 444 in KELO_JPEG_TYPE.
  v[26] = 129;
  SetOption(&o[27], "jpeg-quality", "Jpeg quality", "Specification of the quality level of reading data",
            SANE_TYPE_STRING, SANE_UNIT_NONE, GetMaxLength(KELO_JPEG_QULITY_LIST), kCapS, SANE_CONSTRAINT_STRING_LIST,
            KELO_JPEG_QULITY_LIST);
  // Quality is kept as code 4, whose string is also 4.
  v[27] = 4;
  // Slot 28 is skipped and keeps the inactive placeholder from the reset loop.
  SetOption(&o[29], "autofeed", "Autofeed", "Automatically feed", SANE_TYPE_BOOL, SANE_UNIT_NONE, w, kCapS,
            SANE_CONSTRAINT_NONE, nullptr);
  v[29] = 0;
  // Options 30 to 35 only get kCapI. The two USB options declare 256 bytes instead of one word.
  SetOption(&o[30], "total-scanpage-count", "Total scan page count", "Total scan page count.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[31], "total-pickroller-count", "Total pick roller count", "Total pick roller count.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[32], "total-padassy-count", "Total pad assy count", "Total pad assy count.", SANE_TYPE_INT,
            SANE_UNIT_NONE, w, kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[33], "total-flatbed-count", "Total flatbed count", "Total flatbed count.", SANE_TYPE_INT, SANE_UNIT_NONE,
            w, kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[34], "USB-COMMAND", "USB Command", "USB Command output.", SANE_TYPE_INT, SANE_UNIT_NONE, 256, kCapI,
            SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[35], "USB-WRITE", "USB WRITE", "USB data output.", SANE_TYPE_INT, SANE_UNIT_NONE, 256, kCapI,
            SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[36], "advanced", "Advanced", "Hardware specific options.", SANE_TYPE_GROUP, SANE_UNIT_NONE, w, kCapI,
            SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[37], "df-action", "DF action", "Action following double feed error", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_DF_ACTION_LIST), kCapA, SANE_CONSTRAINT_STRING_LIST, KELO_DF_ACTION_LIST);
  v[37] = 0;
  // The two double-feed switches get kCapA with kCapI and no explicit value, so they keep the 0
  // from the reset loop.
  SetOption(&o[38], "df-thickness", "DF thickness", "Enable double feed error due to paper thickness", SANE_TYPE_BOOL,
            SANE_UNIT_NONE, w, kCapA | kCapI, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&o[39], "df-length", "DF length", "Enable double feed error due to paper length", SANE_TYPE_BOOL,
            SANE_UNIT_NONE, w, kCapA | kCapI, SANE_CONSTRAINT_NONE, nullptr);
  // Only the test ADF block has a background list. Otherwise slot 40 stays a placeholder, yet
  // v[40] still takes the block default, which is -1 for kAbsent.
  if (block.tBackground.iPresent) {
    auto list = static_cast<const SANE_String_Const*>(block.tBackground.pList);
    SetOption(&o[40], "bgcolor", "Background color",
              "Set color of background for scans. May conflict with overscan option", SANE_TYPE_STRING, SANE_UNIT_NONE,
              GetMaxLength(list), kCapA, SANE_CONSTRAINT_STRING_LIST, list);
  }
  v[40] = block.tBackground.iDefault;
  // Sized for both of the lists that ReloadOptions switches between: the
  // value must always fit the front end's buffer.
  SetOption(
      &o[41], "dropoutcolor", "Dropout color",
      "One-pass scanners use only one color during gray or binary scanning, useful for colored paper or ink",
      SANE_TYPE_STRING, SANE_UNIT_NONE,
      std::max(GetMaxLength(KELO_DROPOUT_COLOR_LIST_COMMON), GetMaxLength(KELO_HARDWARE_DROPOUT_COLOR_LIST_COMMON)),
      kCapA, SANE_CONSTRAINT_STRING_LIST, KELO_DROPOUT_COLOR_LIST_COMMON);
  // Code 1 is White, which the list just installed offers.
  v[41] = 1;
  SetOption(&o[42], "power-off", "Power off", "Time in hours until the power turn off automatically.", SANE_TYPE_STRING,
            SANE_UNIT_NONE, GetMaxLength(KELO_POWER_OFF_LIST), kCapA, SANE_CONSTRAINT_STRING_LIST, KELO_POWER_OFF_LIST);
  // Code 3 is 4 hours.
  v[42] = 3;
  SetOption(&o[43], "paper-protection", "Paper protection", "Specify the paper protection method", SANE_TYPE_STRING,
            SANE_UNIT_NONE, GetMaxLength(KELO_PAPER_PROTECTION_LIST), kCapA, SANE_CONSTRAINT_STRING_LIST,
            KELO_PAPER_PROTECTION_LIST);
  // Code 1 is Off.
  v[43] = 1;
  // Every block except kForwardedBlock has a prepick part with default 0, On.
  if (block.tPrepick.iPresent) {
    auto list = static_cast<const SANE_String_Const*>(block.tPrepick.pList);
    SetOption(&o[44], "prepick", "Prepick", "Request scanner to grab next page from ADF", SANE_TYPE_STRING,
              SANE_UNIT_NONE, GetMaxLength(list), kCapA, SANE_CONSTRAINT_STRING_LIST, list);
  }
  v[44] = block.tPrepick.iDefault;
  // Here pList is a range, not a string list, so the descriptor is an int with a range constraint.
  // Every block that has this part passes kSleepTimerRange, 0 to 60, with default 0.
  if (block.tSleepTimer.iPresent) {
    SetOption(&o[45], "sleeptimer", "Sleep timer",
              "Time in minutes until the internal power supply switches to sleep mode", SANE_TYPE_INT, SANE_UNIT_NONE,
              w, kCapA, SANE_CONSTRAINT_RANGE, block.tSleepTimer.pList);
  }
  v[45] = block.tSleepTimer.iDefault;
  SetOption(&o[46], "edge-processing", "Edge processing",
            "Select the kind of edge processing to a binary format image.", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_EDGE_PROCESSING_LIST), kCapA, SANE_CONSTRAINT_STRING_LIST, KELO_EDGE_PROCESSING_LIST);
  v[46] = 0;
  SetOption(&o[47], "image-emphasis", "Image emphasis",
            "Select the kind of image emphasis processing to a color image.", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_IMAGE_EMPHASIS_LIST), kCapA, SANE_CONSTRAINT_STRING_LIST, KELO_IMAGE_EMPHASIS_LIST);
  v[47] = 0;
  SetOption(&o[48], "rif", "RIF", "Reverse image format", SANE_TYPE_BOOL, SANE_UNIT_NONE, w, kCapA,
            SANE_CONSTRAINT_NONE, nullptr);
  v[48] = 0;
  // Slot 49 becomes a real option only when IsColorDetectSupport approves the running program.
  // Otherwise it stays the placeholder, while v[49] becomes 0 either way.
  if (IsColorDetectSupport()) {
    SetOption(&o[49], "auto-color-detection", "Auto color detection",
              "Automatically detecting color/monochrome documents", SANE_TYPE_BOOL, SANE_UNIT_NONE, w, kCapA,
              SANE_CONSTRAINT_NONE, nullptr);
  }
  v[49] = 0;
  SetOption(&o[50], "hole-punch-removal", "Hole punch removal",
            "You can remove punch holes from the output scanned image.", SANE_TYPE_STRING, SANE_UNIT_NONE,
            GetMaxLength(KELO_HOLE_PUNCH_REMOVE_LIST), kCapA | kCapI, SANE_CONSTRAINT_STRING_LIST,
            KELO_HOLE_PUNCH_REMOVE_LIST);
  v[50] = 0;
  const char* const kBlankDesc = "The larger the value is set, the more likely for the pages to be detected as blank.";
  // With no blank-page function, all four blank-page options get only kCapI.
  const bool bpd = g_BPDFunction != nullptr;
  SetOption(&o[51], "blank-page-skip", "Blank page skip",
            "Blank pages in the Documents can be detected and automatically deleted during scanning", SANE_TYPE_BOOL,
            SANE_UNIT_NONE, w, bpd ? kCapA : kCapI, SANE_CONSTRAINT_NONE, nullptr);
  v[51] = 0;
  // The three tuning options get kCapI added even when g_BPDFunction is set, so only the
  // blank-page switch starts with plain kCapA.
  SetOption(&o[52], "blank-page-skip-sensitivity", "Blank page skip sensitivity", kBlankDesc, SANE_TYPE_INT,
            SANE_UNIT_NONE, w, bpd ? kCapA | kCapI : kCapI, SANE_CONSTRAINT_RANGE, &kSensitivityRange);
  v[52] = 3;
  SetOption(&o[53], "blank-page-skip-black-dots-ratio", "Blank page skip black dots ratio", kBlankDesc, SANE_TYPE_INT,
            SANE_UNIT_NONE, w, bpd ? kCapA | kCapI : kCapI, SANE_CONSTRAINT_RANGE, &kDotsRatioRange);
  v[53] = 0;
  SetOption(&o[54], "blank-page-skip-white-dots-ratio", "Blank page skip white dots ratio", kBlankDesc, SANE_TYPE_INT,
            SANE_UNIT_NONE, w, bpd ? kCapA | kCapI : kCapI, SANE_CONSTRAINT_RANGE, &kDotsRatioRange);
  v[54] = 0;
  // sRGB gets kCapA only when g_SRGBFunction is set, otherwise kCapI.
  SetOption(&o[55], "srgb", "sRGB", "sRGB output.", SANE_TYPE_BOOL, SANE_UNIT_NONE, w, g_SRGBFunction ? kCapA : kCapI,
            SANE_CONSTRAINT_NONE, nullptr);
  v[55] = 0;

  // A device with a flatbed is held to kMm297; otherwise the type decides, for example MM(3175)
  // for type 22 with its ADF-only block. The X maxima are left as they are.
  SANE_Word heightMax = g_bHasFlatbed ? kMm297 : AdfPageHeightMax();
  g_tPageHeightRange.max = heightMax;
  SetYMax(heightMax);

  // Same order as Refresh, run only after every default above is stored.
  GetSelectedInfo();
  ReloadOptions();
  WriteLog(LOG_LEVEL_TRACE, kTag, "end");
  return SANE_STATUS_GOOD;
}

}  // namespace dravnmain
