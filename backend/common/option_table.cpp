/*
 * Builds and serves the process-wide SANE option table for the scanner models listed in the device
 * table. CreateOptList looks up the model by vendor and product id, blanks every descriptor,
 * restores the shared ranges, fills the offered options with their defaults through small helpers,
 * narrows the page and area ranges per family, then applies XML defaults. g_OptSelected holds each
 * option's current value as a word, and for string-list options that word is a map code that
 * GetControlOption turns back into text through the family's code-to-text map. CreateOptList must
 * run before the descriptor, get and set functions, which read the tables and info pointers it
 * leaves.
 */
#include "option_table.h"
#include "dravn_paths.h"

#include <sane/saneopts.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "frontend_flags.h"
#include "image_libs.h"
#include "log.h"
#include "model_catalog.h"
#include "option_defaults.h"
#include "option_rules.h"
#include "prop_info.h"

// ---- value maps and lists ----

const OPTION_VALUE KELO_SOURCE[4] = {{0, "Flatbed"}, {1, "Adf-front"}, {2, "Adf-back"}, {3, "Adf-duplex"}};
// Same codes as KELO_SOURCE, with the texts used in simple-scan mode; GetSourceMap picks between
// the two, so a stored source code reads back in whichever spelling the active list shows.
const OPTION_VALUE KELO_SIMPLE_SCAN_SOURCE[4] = {{0, "Flatbed"}, {1, "ADF Front"}, {2, "ADF Back"}, {3, "ADF Duplex"}};
const OPTION_VALUE KELO_MODE[3] = {{0, "Lineart"}, {1, "Gray"}, {2, "Color"}};
// Paper codes are not positions: this map has no entry for code 10, so GetOptValue finds Legal by
// matching code 11, not by index. The text order follows KELO_PAPERSIZE_LIST.
const OPTION_VALUE KELO_PAPERSIZE[11] = {{0, "Custom"}, {1, "A4"},    {2, "A5"},       {3, "A6"},
                                         {4, "B5"},     {5, "B6"},    {6, "Postcard"}, {7, "Business-card"},
                                         {8, "Letter"}, {9, "Folio"}, {11, "Legal"}};
// The Selko2 map adds Executive as code 10 at the end, so its last entry is not its highest code;
// lookups go by code, so the order only needs to agree with KELO_PAPERSIZE_LIST_SELKO2.
const OPTION_VALUE KELO_PAPERSIZE_SELKO2[12] = {{0, "Custom"}, {1, "A4"},    {2, "A5"},       {3, "A6"},
                                                {4, "B5"},     {5, "B6"},    {6, "Postcard"}, {7, "Business-card"},
                                                {8, "Letter"}, {9, "Folio"}, {11, "Legal"},   {10, "Executive"}};
// The Brenna map leaves out A6, Postcard and Business-card; the count of 8 in GetPaperSizeMap must
// match its length.
const OPTION_VALUE KELO_PAPERSIZE_BRENNA[8] = {{0, "Custom"}, {1, "A4"},     {2, "A5"},    {4, "B5"},
                                               {5, "B6"},     {8, "Letter"}, {9, "Folio"}, {11, "Legal"}};
const OPTION_VALUE KELO_CROPPING[4] = {{0, "Old_specification"}, {1, "None"}, {2, "Automatic-size"}, {3, "Overscan"}};
const OPTION_VALUE KELO_TONE_ADJUSTMENT[6] = {{0, "Automatic"}, {1, "Normal"}, {2, "Soft"},
                                              {3, "Sharp"},     {4, "Bright"}, {5, "Custom"}};
const OPTION_VALUE KELO_BW_MODE[4] = {{0, "iDTC"}, {1, "SDTC"}, {2, "Threshold"}, {3, "Error-diffusion"}};
// Variance codes are spread values, not indexes: FillOptions stores 96 as the default, which reads
// back as Mid.
const OPTION_VALUE KELO_BW_SDTC_VARIANCE[3] = {{1, "Low"}, {96, "Mid"}, {192, "High"}};
const OPTION_VALUE KELO_DF_ACTION[2] = {{0, "Do-not-detect"}, {1, "Stop"}};
const OPTION_VALUE KELO_DROPOUT_COLOR[5] = {{1, "White"}, {2, "Red"}, {3, "Green"}, {4, "Blue"}, {5, "None"}};
// Edge and emphasis codes are spaced by 32 and not in ascending order; only the code-to-text
// pairing matters to GetOptValue.
const OPTION_VALUE KELO_EDGE_PROCESSING[5] = {
    {0, "None"}, {160, "Smoothing"}, {96, "Emphasis-level-3"}, {64, "Emphasis-level-2"}, {32, "Emphasis-level-1"}};
const OPTION_VALUE KELO_IMAGE_EMPHASIS[8] = {{0, "None"},
                                             {96, "Emphasis-level-3"},
                                             {64, "Emphasis-level-2"},
                                             {32, "Emphasis-level-1"},
                                             {128, "Descreen-level-1"},
                                             {160, "Descreen-level-2"},
                                             {192, "Descreen-level-3"},
                                             {224, "Descreen-level-4"}};
// Code 4, Auto, has no counterpart in KELO_HARDWARE_ROTATION_LIST.
const OPTION_VALUE KELO_ROTATION[5] = {{0, "0"}, {1, "90"}, {2, "180"}, {3, "270"}, {4, "Auto"}};
const OPTION_VALUE KELO_COLOR_CLEANUP[3] = {{0, "None"}, {1, "Automatic"}, {2, "White"}};
const OPTION_VALUE KELO_BACK_SIDE_LOCATION[4] = {{0, "Top"}, {1, "Bottom"}, {2, "Left"}, {3, "Right"}};
const OPTION_VALUE KELO_BACK_SIDE_ROTATION[2] = {{0, "0"}, {1, "180"}};

// SANE requires string-list constraints to end in a null pointer, which is why every list below
// closes with nullptr.
const SANE_String_Const KELO_SOURCE_LIST[] = {"Flatbed", "Adf-front", "Adf-back", "Adf-duplex", nullptr};
// Source list for models without a flatbed; IsHasFlatbed reads whichever list a model has to set
// g_bHasFlatbed.
const SANE_String_Const KELO_SOURCE_LIST_ADF[] = {"Adf-front", "Adf-back", "Adf-duplex", nullptr};
const SANE_String_Const KELO_SIMPLE_SCAN_SOURCE_LIST[] = {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex", nullptr};
const SANE_String_Const KELO_SIMPLE_SCAN_NF_SOURCE_LIST[] = {"ADF Front", "ADF Back", "ADF Duplex", nullptr};
const SANE_String_Const KELO_MODE_LIST[] = {"Lineart", "Gray", "Color", nullptr};
// Offered as the only scan mode when the dropout-color library is not loaded.
const SANE_String_Const KELO_HARDWARE_MODE_LIST[] = {"Color", nullptr};
const SANE_String_Const KELO_PAPERSIZE_LIST[] = {"Custom",        "A4",     "A5",    "A6",    "B5",   "B6", "Postcard",
                                                 "Business-card", "Letter", "Folio", "Legal", nullptr};
const SANE_String_Const KELO_PAPERSIZE_LIST_SELKO2[] = {
    "Custom",        "A4",     "A5",    "A6",    "B5",        "B6",   "Postcard",
    "Business-card", "Letter", "Folio", "Legal", "Executive", nullptr};
const SANE_String_Const KELO_PAPERSIZE_LIST_BRENNA[] = {"Custom", "A4",    "A5",    "B5",   "B6",
                                                        "Letter", "Folio", "Legal", nullptr};
// Cropping offers only two of KELO_CROPPING's four texts, though all four codes still read back
// through the map.
const SANE_String_Const KELO_CROPPING_LIST[] = {"Old_specification", "Overscan", nullptr};
const SANE_String_Const KELO_CROPPING_LIST_NO_OVERSCAN[] = {"Old_specification", nullptr};
const SANE_String_Const KELO_TONE_ADJUSTMENT_LIST[] = {"Automatic", "Normal", "Soft", "Sharp",
                                                       "Bright",    "Custom", nullptr};
const SANE_String_Const KELO_BW_MODE_LIST[] = {"iDTC", "SDTC", "Threshold", "Error-diffusion", nullptr};
const SANE_String_Const KELO_BW_SDTC_VARIANCE_LIST_COMMON[] = {"Low", "Mid", "High", nullptr};
const SANE_String_Const KELO_DF_ACTION_LIST[] = {"Do-not-detect", "Stop", nullptr};
const SANE_String_Const KELO_DROPOUT_COLOR_LIST_COMMON[] = {"White", "Red", "Green", "Blue", "None", nullptr};
const SANE_String_Const KELO_EDGE_PROCESSING_LIST_COMMON[] = {
    "None", "Smoothing", "Emphasis-level-3", "Emphasis-level-2", "Emphasis-level-1", nullptr};
const SANE_String_Const KELO_IMAGE_EMPHASIS_LIST_COMMON[] = {"None",
                                                             "Emphasis-level-3",
                                                             "Emphasis-level-2",
                                                             "Emphasis-level-1",
                                                             "Descreen-level-1",
                                                             "Descreen-level-2",
                                                             "Descreen-level-3",
                                                             "Descreen-level-4",
                                                             nullptr};
const SANE_String_Const KELO_ROTATION_LIST[] = {"0", "90", "180", "270", "Auto", nullptr};
const SANE_String_Const KELO_HARDWARE_ROTATION_LIST[] = {"0", "90", "180", "270", nullptr};
const SANE_String_Const KELO_COLOR_CLEANUP_LIST[] = {"None", "Automatic", "White", nullptr};
const SANE_String_Const KELO_BACK_SIDE_LOCATION_LIST[] = {"Top", "Bottom", "Left", "Right", nullptr};
const SANE_String_Const KELO_BACK_SIDE_ROTATION_LIST[] = {"0", "180", nullptr};

// Each row is a paper code with width and height in millimetres, which LoadPaperSize scales to
// SANE fixed point; code 8, Letter, holds 216 by 279.4.
const DEFAULT_PAPER_SIZE KELO_DEFAULT_PAPER_SIZE[KELO_DEFAULT_PAPER_SIZE_NUM] = {
    {0, 216, 356}, {1, 210, 297}, {2, 148, 210},   {3, 105, 148}, {4, 182, 257},       {5, 128, 182},
    {6, 100, 148}, {7, 90, 55},   {8, 216, 279.4}, {9, 216, 330}, {10, 184.15, 266.7}, {11, 216, 355.6}};

// ---- device table ----

namespace {

// Builds one device-table row from a catalog entry: ids and model name come from the catalog, the
// vendor text and device kind are fixed, and the trailing triple is the option-list info
// FillOptions reads for the source list and its default.
constexpr KELO_DEVICE_OPTION_CONTROL_INFO Row(const dravn::CatalogModel& m, int devType,
                                              const SANE_String_Const* sources) {
  return {m.vendorId, m.productId, dravn::kVendorText, "scanner", m.model, devType, {1, sources, 3}};
}

}  // namespace

// Not const, so GetDevCtlByDevInfo can hand out row pointers that CreateOptList keeps in
// g_tpDevCtlInfo and g_tpOptListInfo. Device types run 0 to 6 in table order, and only the last
// row, the Brenna model, gets the source list with Flatbed.
KELO_DEVICE_OPTION_CONTROL_INFO KELO_DEVICE_OPTION_CONTROL[KELO_DEVICE_NUM] = {
    Row(dravn::kSelkoModels[0], 0, KELO_SOURCE_LIST_ADF),  Row(dravn::kSelkoModels[1], 1, KELO_SOURCE_LIST_ADF),
    Row(dravn::kSelkoModels[2], 2, KELO_SOURCE_LIST_ADF),  Row(dravn::kSelko2Models[0], 3, KELO_SOURCE_LIST_ADF),
    Row(dravn::kSelko2Models[1], 4, KELO_SOURCE_LIST_ADF), Row(dravn::kSelko2Models[2], 5, KELO_SOURCE_LIST_ADF),
    Row(dravn::kBrennaModels[0], 6, KELO_SOURCE_LIST),
};

// ---- process-wide table state ----

SANE_Option_Descriptor g_OptList[OPTION_TOTAL_NUM];
// g_OptList holds the descriptors handed to front ends and g_OptSelected the current value word of
// each, both indexed by option number; list options store a map code, not a string.
SANE_Word g_OptSelected[OPTION_TOTAL_NUM];
// Both point into the table row of the open device, or are null when no row matched.
KELO_DEVICE_OPTION_CONTROL_INFO* g_tpDevCtlInfo = nullptr;
KELO_OPTION_LIST_INFO* g_tpOptListInfo = nullptr;
int g_iDevType = INVALID_VALUE;
int g_bHasFlatbed = 0;
// Filled from kDescriptions by CreateOptionDescription: column 0 is the plain text and column 1
// adds a hint about which option must be set first.
const char* tszOptionDescs[OPTION_TOTAL_NUM][2];

namespace {

// The built-in ranges, in SANE fixed point (value times 65536) where the option type is FIXED;
// CreateOptList copies them back into the mutable globals below on every open.
constexpr SANE_Range kResolutionRange = {50, 600, 1};
constexpr SANE_Range kTopLeftXRange = {0, KELO_LENGTH_216MM, 1387};
constexpr SANE_Range kTopLeftYRange = {0, KELO_LENGTH_863_6MM, 1387};
// The bottom-right minimum, 0x19FFFF, is just under 26 mm in fixed point, so the range does not
// allow a bottom-right edge below that.
constexpr SANE_Range kBottomRightXRange = {0x19FFFF, KELO_LENGTH_216MM, 1387};
constexpr SANE_Range kBottomRightYRange = {0x19FFFF, KELO_LENGTH_863_6MM, 1387};

const SANE_Range kToneRange = {-127, 127, 1};
const SANE_Range kShadowRange = {0, 254, 1};
const SANE_Range kHighlightRange = {1, 255, 1};
// Gamma spans about 0.1 to 10.0 in steps of 655, about 0.01.
const SANE_Range kGammaRange = {0x199A, 0xA0000, 655};
const SANE_Range kThresholdRange = {0, 255, 1};
const SANE_Range kIdtcRange = {-50, 50, 1};
// Edge filler runs from 0 to 10 mm in steps of 6554, about 0.1 mm.
const SANE_Range kEdgeFillerRange = {0, 0xA0000, 6554};
const SANE_Range kBlankSensitivityRange = {1, 5, 1};
const SANE_Range kCleannessRange = {-5, 5, 1};

}  // namespace

// Descriptors are given the addresses of these mutable copies, not the constants, so CreateOptList
// can narrow page and area limits per device after FillOptions has run.
SANE_Range g_tResolutionRange = kResolutionRange;
SANE_Range g_tTopLeftXRange = kTopLeftXRange;
SANE_Range g_tTopLeftYRange = kTopLeftYRange;
SANE_Range g_tBottomRightXRange = kBottomRightXRange;
SANE_Range g_tBottomRightYRange = kBottomRightYRange;
SANE_Range g_tPageWidthRange = kBottomRightXRange;
SANE_Range g_tPageHeightRange = kBottomRightYRange;

// Fails the build if the local numbers of the area options drift from the SHARED_ numbers used by
// the value checks outside this file.
static_assert(OPTION_SOURCE == SHARED_OPTION_SOURCE && OPTION_TL_X == SHARED_OPTION_TL_X &&
                  OPTION_PAGE_HEIGHT == SHARED_OPTION_PAGE_HEIGHT && OPTION_PAPER_SIZE == SHARED_OPTION_PAPER_SIZE &&
                  OPTION_PAGE_AUTO == SHARED_OPTION_PAGE_AUTO,
              "the area options stand where the shared checks look for them");

// Maps the open device's type to a family by range: the Brenna type exactly, the Selko2 range from
// its first type up to Brenna, and any other value to Selko.
KELO_FAMILY GetDevFamily() {
  if (g_iDevType == KELO_DEVTYPE_BRENNA) return KELO_FAMILY_BRENNA;
  if (g_iDevType >= KELO_DEVTYPE_SELKO2_FIRST && g_iDevType < KELO_DEVTYPE_BRENNA) return KELO_FAMILY_SELKO2;
  return KELO_FAMILY_SELKO;
}

// The counts are the lengths of the arrays declared above and must change with them.
void GetPaperSizeMap(const OPTION_VALUE** map, int* count) {
  switch (GetDevFamily()) {
    case KELO_FAMILY_BRENNA:
      *map = KELO_PAPERSIZE_BRENNA;
      *count = 8;
      break;
    case KELO_FAMILY_SELKO2:
      *map = KELO_PAPERSIZE_SELKO2;
      *count = 12;
      break;
    default:
      *map = KELO_PAPERSIZE;
      *count = 11;
      break;
  }
}

// Both maps use codes 0 to 3, so switching simple-scan mode changes only the text a stored source
// code reads back as.
const OPTION_VALUE* GetSourceMap() { return g_bIsSimpleScan ? KELO_SIMPLE_SCAN_SOURCE : KELO_SOURCE; }

// ---- descriptions ----

namespace {

// Hints shared by several descriptions; PAIR places them after the base text as adjacent string
// literals, which the compiler joins into one.
#define HINT_PAPER " Before setting this option, specify Custom for --paper-size."
#define HINT_TONE " Before setting this option, specify Custom for --tone-adjustment."
#define HINT_IDTC ". To use --bw-mode, specify iDTC for --bw-mode in advance."
#define HINT_MERGE " Before setting this option, specify Yes for --front-back-merging."

#define SAME(text) \
  { text, text }
#define PAIR(text, hint) \
  { text, text hint }

// One row per option number in enum order, so adding or moving an option needs a row in the same
// place; fewer rows than OPTION_TOTAL_NUM would leave null pointers in the tail.
const char* const kDescriptions[OPTION_TOTAL_NUM][2] = {
    SAME(""),
    SAME("Source, mode and resolution options"),
    SAME("Select the scan source (such as a document-feeder)."),
    SAME("Select the scan mode (e.g., lineart, monochrome, or color)."),
    SAME("Set the resolution of the scanned image."),
    SAME("Source, mode and resolution options"),
    SAME("Top-left x position of scan area."),
    SAME("Top-left y position of scan area."),
    SAME("Bottom-right x position of scan area."),
    SAME("Bottom-right y position of scan area."),
    PAIR("Specify the width of the media. Required for automatic centering of sheet-fed scans.", HINT_PAPER),
    PAIR("Specify the height of the media.", HINT_PAPER),
    SAME("Specify the scan window geometry by specifying the paper size of the documents to be scanned."),
    SAME("Automatic page size detection."),
    SAME("Specify how to crop the output image."),
    SAME("Image modification options"),
    SAME("Adjust the color tone of the output image."),
    PAIR("Control the brightness of the acquired image.", HINT_TONE),
    PAIR("Control the contrast of the acquired image.", HINT_TONE),
    PAIR("Adjust the density in the dark tone areas.", HINT_TONE),
    PAIR("Adjust the brightness in the light tone areas.", HINT_TONE),
    PAIR("Adjust the brightness(luminosity) in the mid-tone areas.", HINT_TONE),
    PAIR("Select minimum-brightness to get a white point",
         ". Before setting this option, specify Threshold for --bw-mode."),
    PAIR("Specify the processing method for binarization", ". Before setting this option, specify Lineart for --mode."),
    PAIR("Adjust the sensitivity. Increase sensitivity to generate a more detailed, finer image", HINT_IDTC),
    PAIR("Adjust the threshold value of the background. Increase threshold to brighten the background and clear any "
         "background unevenness",
         HINT_IDTC),
    PAIR("DTC Variance", ". To use --bw-mode, specify SDTC for --bw-mode in advance."),
    SAME("Automatically feed"),
    SAME("Fill in the top margin of the scanned image."),
    SAME("Fill in the bottom margin of the scanned image."),
    SAME("Fill in the left margin of the scanned image."),
    SAME("Fill in the right margin of the scanned image."),
    SAME("Hardware specific options."),
    SAME("Specify how to proceed when a multifeed is detected."),
    PAIR("Specify the method of overlapping for multifeed detection.",
         " Before setting this option, specify Stop for --multifeed-detection."),
    SAME("One-pass scanners use only one color during gray or binary scanning, useful for colored paper or ink"),
    PAIR("Specify an option for the sharpness of an output image.",
         " Before setting this option, specify a value for --mode."),
    SAME("Blank pages in the Documents can be detected and automatically deleted during scanning"),
    PAIR("The larger value is set, the more likely for the pages to be detected as blank.",
         " Before setting this option, specify Yes for --blank-page-skip."),
    SAME("Correct the image orientation. Specify a rotating direction for an image."),
    PAIR("Smoothen the background of the image, and suppresses uneven coloring and density.",
         " Before setting this option, specify Color or Gray for --mode."),
    PAIR("Adjust the smoothness level.",
         " Before setting this option, specify Automatic or White for --color-cleanup."),
    SAME("The front and back side images of a document resulting from duplex scanning are merged and saved as a "
         "single image."),
    PAIR("Specify the position of the back side.", HINT_MERGE),
    PAIR("Specify the orientation of the back side.", HINT_MERGE),
    SAME("Split the image horizontally in the middle."),
    SAME("Get the status of Hardware"),
    SAME("Get the status of Hardware Error"),
};

#undef SAME
#undef PAIR

// xsane gets the plain text from column 0; every other front end gets column 1 with its hint.
const char* Desc(int option) { return tszOptionDescs[option][g_bIsXsane ? 0 : 1]; }

constexpr SANE_Int S = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int A = S | SANE_CAP_ADVANCED;
constexpr SANE_Int I = SANE_CAP_INACTIVE;

// Every descriptor starts as an unnamed inactive boolean, so an option FillOptions skips looks
// absent to front ends.
void Blank(SANE_Option_Descriptor* d) {
  SetOption(d, "", "", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), I, SANE_CONSTRAINT_NONE, nullptr);
}

void Group(int option, const char* name, const char* title) {
  SetOption(&g_OptList[option], name, title, Desc(option), SANE_TYPE_GROUP, SANE_UNIT_NONE, sizeof(SANE_Word), I,
            SANE_CONSTRAINT_NONE, nullptr);
}

// The value size comes from GetMaxLength over the list, and the stored value is the map code, not
// a position in the list.
void List(int option, const char* name, const char* title, SANE_Int cap, const SANE_String_Const* list, int value) {
  SetOption(&g_OptList[option], name, title, Desc(option), SANE_TYPE_STRING, SANE_UNIT_NONE, GetMaxLength(list), cap,
            SANE_CONSTRAINT_STRING_LIST, list);
  g_OptSelected[option] = value;
}

// The default is given in the option's own units, fixed point for SANE_TYPE_FIXED.
void Ranged(int option, const char* name, const char* title, SANE_Value_Type type, SANE_Unit unit, SANE_Int cap,
            const SANE_Range* range, int value) {
  SetOption(&g_OptList[option], name, title, Desc(option), type, unit, sizeof(SANE_Word), cap, SANE_CONSTRAINT_RANGE,
            range);
  g_OptSelected[option] = value;
}

void Bool(int option, const char* name, const char* title, SANE_Int cap, int value) {
  SetOption(&g_OptList[option], name, title, Desc(option), SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), cap,
            SANE_CONSTRAINT_NONE, nullptr);
  g_OptSelected[option] = value;
}

// True when the code has a text in the map, that is, when the model offers that code.
bool InMap(int code, const OPTION_VALUE* map, int count) { return GetOptValue(code, map, count) != nullptr; }

// Fills options 1 to 47 with their defaults.
SANE_Status FillOptions() {
  // A null function pointer means the matching library was not loaded, and the options that need
  // it are left out or made inactive below.
  const bool hasDropout = g_FSIP_DROPOUTCOLOREXFunction != nullptr;
  const bool hasControl = g_FSIPCTLFucntion != nullptr;
  const bool hasJudge = g_BPDFunction != nullptr;

  // Front ends read the option count through option 0 as SANE defines it:
  // an active integer that they may only get.
  SetOption(&g_OptList[OPTION_NUM_OPTS], SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, Desc(OPTION_NUM_OPTS),
            SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, nullptr);
  Group(OPTION_STANDARD_GROUP, "standard", "Standard");
  if (g_tpOptListInfo->bHasSource) {
    const SANE_String_Const* list = g_tpOptListInfo->cppSourceList;
    // IsHasFlatbed reads the model's source list and sets g_bHasFlatbed; a failure aborts the
    // whole table.
    if (IsHasFlatbed(list, &g_bHasFlatbed) != SANE_STATUS_GOOD) {
      WriteLog(LOG_LEVEL_ERROR, "CreateOptList", "IsHasFlatbed() != SANE_STATUS_GOOD");
      return SANE_STATUS_INVAL;
    }
    SANE_Int cap = S;
    // Simple-scan mode swaps in the same choices with its own spellings, taking the flatbed-free
    // list when the model has no flatbed, and adds SANE_CAP_AUTOMATIC.
    if (g_bIsSimpleScan) {
      list = g_bHasFlatbed ? KELO_SIMPLE_SCAN_SOURCE_LIST : KELO_SIMPLE_SCAN_NF_SOURCE_LIST;
      cap |= SANE_CAP_AUTOMATIC;
    }
    List(OPTION_SOURCE, "source", "Scan source", cap, list, g_tpOptListInfo->iDefaultSource);
  }
  // Default mode code 2 is Color, the one entry of the hardware list, so the default is valid with
  // or without the dropout library.
  List(OPTION_MODE, "mode", "Scan mode", S, hasDropout ? KELO_MODE_LIST : KELO_HARDWARE_MODE_LIST, 2);
  Ranged(OPTION_RESOLUTION, "resolution", "Scan resolution", SANE_TYPE_INT, SANE_UNIT_DPI, S, &g_tResolutionRange, 200);
  Group(OPTION_GEOMETRY_GROUP, "standard", "Standard");
  Ranged(OPTION_TL_X, "tl-x", "Top-left x", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tTopLeftXRange, 0);
  Ranged(OPTION_TL_Y, "tl-y", "Top-left y", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tTopLeftYRange, 0);
  // 0xD20000 and 0x1290000 are 210 and 297 mm in fixed point, an A4 area that matches the default
  // paper code 1.
  Ranged(OPTION_BR_X, "br-x", "Bottom-right x", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tBottomRightXRange, 0xD20000);
  Ranged(OPTION_BR_Y, "br-y", "Bottom-right y", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tBottomRightYRange, 0x1290000);
  Ranged(OPTION_PAGE_WIDTH, "page-width", "Page width", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tPageWidthRange, 0xD20000);
  Ranged(OPTION_PAGE_HEIGHT, "page-height", "Page height", SANE_TYPE_FIXED, SANE_UNIT_MM, S, &g_tPageHeightRange,
         0x1290000);

  const OPTION_VALUE* paperMap;
  int paperCount;
  GetPaperSizeMap(&paperMap, &paperCount);
  // The list and the map come from the same family so every listed text has a code.
  const SANE_String_Const* paperList = GetDevFamily() == KELO_FAMILY_BRENNA   ? KELO_PAPERSIZE_LIST_BRENNA
                                       : GetDevFamily() == KELO_FAMILY_SELKO2 ? KELO_PAPERSIZE_LIST_SELKO2
                                                                              : KELO_PAPERSIZE_LIST;
  int paper = 1;
  // Simple-scan mode starts from the configured paper code; one this family's map lacks, such as 6
  // on a Brenna, falls back to 1, A4.
  if (g_bIsSimpleScan) {
    paper = g_tSimpleScanConf;
    if (!InMap(paper, paperMap, paperCount)) {  // a size this model does not have
      WriteLog(LOG_LEVEL_ERROR, "CreateOptList", "g_tSimpleScanConf is not a paper size of this device");
      paper = 1;
    }
  }
  List(OPTION_PAPER_SIZE, "paper-size", "Paper size", S, paperList, paper);
  // Page auto is on and settable only when the control library is present; otherwise it stays off
  // and inactive.
  Bool(OPTION_PAGE_AUTO, "page-auto", "Page auto", hasControl ? S : I, hasControl ? 1 : 0);
  List(OPTION_CROPPING, "cropping", "Cropping", S, KELO_CROPPING_LIST, 0);

  Group(OPTION_ENHANCEMENT_GROUP, "enhancement", "Enhancement");
  List(OPTION_TONE_ADJUSTMENT, "tone-adjustment", "Tone adjustment", S, KELO_TONE_ADJUSTMENT_LIST, 0);
  Ranged(OPTION_BRIGHTNESS, "brightness", "Brightness", SANE_TYPE_INT, SANE_UNIT_NONE, S, &kToneRange, 0);
  Ranged(OPTION_CONTRAST, "contrast", "Contrast", SANE_TYPE_INT, SANE_UNIT_NONE, S, &kToneRange, 0);
  // Only the Selko2 family offers the tone presets that the hint names.
  if (GetDevFamily() != KELO_FAMILY_SELKO2)
    for (int option : {OPTION_BRIGHTNESS, OPTION_CONTRAST}) g_OptList[option].desc = tszOptionDescs[option][0];
  Ranged(OPTION_SHADOW, "shadow", "Shadow", SANE_TYPE_INT, SANE_UNIT_NONE, S, &kShadowRange, 10);
  Ranged(OPTION_HIGHLIGHT, "highlight", "Highlight", SANE_TYPE_INT, SANE_UNIT_NONE, S, &kHighlightRange, 230);
  // 0x19999 is about 1.6 in fixed point.
  Ranged(OPTION_GAMMA, "gamma", "Gamma", SANE_TYPE_FIXED, SANE_UNIT_NONE, S, &kGammaRange, 0x19999);
  // Threshold is inactive without the dropout library, which matches the color-only mode list.
  Ranged(OPTION_THRESHOLD, "threshold", "Threshold", SANE_TYPE_INT, SANE_UNIT_NONE, hasDropout ? S : I,
         &kThresholdRange, 128);
  List(OPTION_BW_MODE, "bw-mode", "Binarization method", S, KELO_BW_MODE_LIST, 0);
  Ranged(OPTION_BW_IDTC_SENSITIVITY, "bw-idtc-sensitivity", "iDTC Sensitivity", SANE_TYPE_INT, SANE_UNIT_NONE, S,
         &kIdtcRange, 0);
  Ranged(OPTION_BW_IDTC_BACKGROUND_THRESHOLD, "bw-idtc-background-threshold", "iDTC Background Threshold",
         SANE_TYPE_INT, SANE_UNIT_NONE, S, &kIdtcRange, 0);
  List(OPTION_BW_SDTC_VARIANCE, "bw-sdtc-variance", "DTC Variance", S, KELO_BW_SDTC_VARIANCE_LIST_COMMON, 96);
  Bool(OPTION_AUTOFEED, "autofeed", "Autofeed", S, 1);
  Ranged(OPTION_EDGE_FILLER_TOP, "edge-filler-top", "Edge-filler-top", SANE_TYPE_FIXED, SANE_UNIT_MM, S,
         &kEdgeFillerRange, 0);
  Ranged(OPTION_EDGE_FILLER_BOTTOM, "edge-filler-bottom", "Edge-filler-bottom", SANE_TYPE_FIXED, SANE_UNIT_MM, S,
         &kEdgeFillerRange, 0);
  Ranged(OPTION_EDGE_FILLER_LEFT, "edge-filler-left", "Edge-filler-left", SANE_TYPE_FIXED, SANE_UNIT_MM, S,
         &kEdgeFillerRange, 0);
  Ranged(OPTION_EDGE_FILLER_RIGHT, "edge-filler-right", "Edge-filler-right", SANE_TYPE_FIXED, SANE_UNIT_MM, S,
         &kEdgeFillerRange, 0);

  Group(OPTION_ADVANCED_GROUP, "advanced", "Advanced");
  List(OPTION_DF_ACTION, "multifeed-detection", "Multifeed detection", A, KELO_DF_ACTION_LIST, 0);
  // Starts inactive; its description ties it to multifeed detection being set to Stop.
  Bool(OPTION_MF_OVERLAPPING, "mf-overlapping", "Mf overlapping", A | I, 0);
  // Without the dropout library the descriptor stays the blank boolean from CreateOptList while
  // the value is still set to 3, which is why GetControlOption checks the type before reading it
  // as text.
  if (hasDropout)
    List(OPTION_DROP_OUT, "dropoutcolor", "Dropout color", A, KELO_DROPOUT_COLOR_LIST_COMMON, 3);
  else
    g_OptSelected[OPTION_DROP_OUT] = 3;
  List(OPTION_CLEANUP_SHARPNESS_COLOR, "cleanup-sharpness", "Cleanup sharpness", A, KELO_IMAGE_EMPHASIS_LIST_COMMON, 0);
  // Blank page skip is settable only with the judge library; its sensitivity starts inactive
  // either way and carries advanced caps only when the library is there.
  Bool(OPTION_BLANK_PAGE_SKIP, "blank-page-skip", "Blank page skip", hasJudge ? A : I, 0);
  Ranged(OPTION_BLANK_PAGE_SKIP_SENSITIVITY, "blank-page-skip-sensitivity", "Blank page skip sensitivity",
         SANE_TYPE_INT, SANE_UNIT_NONE, hasJudge ? A | I : I, &kBlankSensitivityRange, 3);
  List(OPTION_ROTATION, "rotation", "Rotation", A, KELO_ROTATION_LIST, 0);
  List(OPTION_COLOR_CLEANUP, "color-cleanup", "Color cleanup", A, KELO_COLOR_CLEANUP_LIST, 0);
  Ranged(OPTION_COLOR_CLEANUP_CLEANNESS, "color-cleanup-cleanness", "Color cleanup cleanness", SANE_TYPE_INT,
         SANE_UNIT_NONE, A, &kCleannessRange, 0);
  Bool(OPTION_FRONT_BACK_MERGING, "front-back-merging", "Front back merging", A, 0);
  List(OPTION_BACK_SIDE_LOCATION, "back-side-location", "Back side location", A, KELO_BACK_SIDE_LOCATION_LIST, 0);
  List(OPTION_BACK_SIDE_ROTATION, "back-side-rotation", "Back side rotation", A, KELO_BACK_SIDE_ROTATION_LIST, 0);
  Bool(OPTION_SPLIT_IMAGE, "split-image", "Split image", A, 0);
  // Status texts take 11 bytes: ten for 0x plus eight hex digits, and the terminator, as
  // GetScannerText writes them.
  SetOption(&g_OptList[OPTION_GET_SC_STATUS], "get-sc-status", "Get Sc status", Desc(OPTION_GET_SC_STATUS),
            SANE_TYPE_STRING, SANE_UNIT_NONE, 11, S, SANE_CONSTRAINT_NONE, nullptr);
  SetOption(&g_OptList[OPTION_GET_SC_ERROR], "get-sc-error", "Get Sc error", Desc(OPTION_GET_SC_ERROR),
            SANE_TYPE_STRING, SANE_UNIT_NONE, 11, S, SANE_CONSTRAINT_NONE, nullptr);
  return SANE_STATUS_GOOD;
}

// Copies a text, NUL included, into a front end's value buffer of the
// option's size, cut to fit.
void CopyText(void* value, const char* text, SANE_Int size) {
  // A size of zero or less leaves the buffer untouched, since not even the terminator would fit.
  if (size <= 0) return;
  // strnlen stops at size - 1, so a size of 11 copies at most 10 characters and leaves room for
  // the NUL.
  const size_t length = strnlen(text, static_cast<size_t>(size) - 1);
  memcpy(value, text, length);
  static_cast<char*>(value)[length] = '\0';
}

// Pairs each string-valued option with the log text GetControlOption writes when its code has no
// text.
struct ListOption {
  int option;
  const char* message;
};

// Only options in this table read back as text; the two scanner status options are queried, and
// every other option returns its raw word.
const ListOption kListOptions[] = {
    {OPTION_SOURCE, "OPTION_SOURCE cpVlaue == NULL"},
    {OPTION_MODE, "OPTION_MODE cpVlaue == NULL"},
    {OPTION_PAPER_SIZE, "OPTION_PAPER_SIZE cpVlaue == NULL"},
    {OPTION_CROPPING, "OPTION_CROPPING cpVlaue == NULL"},
    {OPTION_TONE_ADJUSTMENT, "OPTION_TONE_ADJUSTMENT cpVlaue == NULL"},
    {OPTION_BW_MODE, "OPTION_BW_MODE cpVlaue == NULL"},
    {OPTION_BW_SDTC_VARIANCE, "OPTION_BW_SDTC_VARIANCE cpVlaue == NULL"},
    {OPTION_DF_ACTION, "OPTION_DF_ACTION cpVlaue == NULL"},
    {OPTION_DROP_OUT, "OPTION_DROP_OUT cpVlaue == NULL"},
    {OPTION_CLEANUP_SHARPNESS_COLOR, "OPTION_CLEANUP_SHARPNESS_COLOR cpVlaue == NULL"},
    {OPTION_ROTATION, "OPTION_ROTATION cpVlaue == NULL"},
    {OPTION_COLOR_CLEANUP, "OPTION_COLOR_CLEANUP cpVlaue == NULL"},
    {OPTION_BACK_SIDE_LOCATION, "OPTION_BACK_SIDE_LOCATION cpVlaue == NULL"},
    {OPTION_BACK_SIDE_ROTATION, "OPTION_BACK_SIDE_ROTATION cpVlaue == NULL"},
};

// The map that turns the option's code into its text.
void MapOf(int option, const OPTION_VALUE** map, int* count) {
  // The cleanup sharpness case reads the current g_tpCsOptVal and g_iCsNum, which CreateOptList
  // resets to the full emphasis map; an option not listed gets a null map and a count of 0.
  switch (option) {
    case OPTION_SOURCE:
      *map = GetSourceMap(), *count = 4;
      break;
    case OPTION_MODE:
      *map = KELO_MODE, *count = 3;
      break;
    case OPTION_PAPER_SIZE:
      GetPaperSizeMap(map, count);
      break;
    case OPTION_CROPPING:
      *map = KELO_CROPPING, *count = 4;
      break;
    case OPTION_TONE_ADJUSTMENT:
      *map = KELO_TONE_ADJUSTMENT, *count = 6;
      break;
    case OPTION_BW_MODE:
      *map = KELO_BW_MODE, *count = 4;
      break;
    case OPTION_BW_SDTC_VARIANCE:
      *map = KELO_BW_SDTC_VARIANCE, *count = 3;
      break;
    case OPTION_DF_ACTION:
      *map = KELO_DF_ACTION, *count = 2;
      break;
    case OPTION_DROP_OUT:
      *map = KELO_DROPOUT_COLOR, *count = 5;
      break;
    case OPTION_CLEANUP_SHARPNESS_COLOR:
      *map = g_tpCsOptVal, *count = g_iCsNum;
      break;
    case OPTION_ROTATION:
      *map = KELO_ROTATION, *count = 5;
      break;
    case OPTION_COLOR_CLEANUP:
      *map = KELO_COLOR_CLEANUP, *count = 3;
      break;
    case OPTION_BACK_SIDE_LOCATION:
      *map = KELO_BACK_SIDE_LOCATION, *count = 4;
      break;
    case OPTION_BACK_SIDE_ROTATION:
      *map = KELO_BACK_SIDE_ROTATION, *count = 2;
      break;
    default:
      *map = nullptr, *count = 0;
      break;
  }
}

SANE_Status GetScannerText(int option, void* value) {
  // Only Selko2 devices answer these queries; other families report the option as unsupported.
  if (GetDevFamily() != KELO_FAMILY_SELKO2) return SANE_STATUS_UNSUPPORTED;
  if (!g_pSelko2Link) {
    WriteLog(LOG_LEVEL_ERROR, "GetControlOption", "g_pCSelko2ScanFunc == NULL");
    return SANE_STATUS_INVAL;
  }
  unsigned int lastError = 0;
  unsigned int word = 0;
  if (option == OPTION_GET_SC_STATUS) {
    unsigned char szData[32] = {0};
    // Status is read into a 32-byte buffer and only byte 3 is kept, in the top byte of the word,
    // so a byte of 0x12 reads back as 0x12000000.
    if (!g_pSelko2Link->GetCurrentScannerStatus(szData, &lastError)) {
      WriteLog(LOG_LEVEL_ERROR, "GetControlOption",
               "g_pCSelko2ScanFunc->GetCurrentScannerStatus(szData, &dwLastError) != TRUE");
      // On failure the link's last error code is turned into a SANE status.
      return g_pSelko2Link->ConvertToSaneErr(lastError);
    }
    word = static_cast<unsigned int>(szData[3]) << 24;
  } else {
    if (!g_pSelko2Link->ReadSCErrorInfo(&word, &lastError)) {
      WriteLog(LOG_LEVEL_ERROR, "GetControlOption", "g_pCSelko2ScanFunc->ReadSCErrorInfo(szData) != TRUE");
      return g_pSelko2Link->ConvertToSaneErr(lastError);
    }
  }
  char text[16];
  // Eight hex digits after 0x give ten characters, which fit the 11-byte value with the
  // terminator.
  snprintf(text, sizeof text, "0x%08X", word);
  CopyText(value, text, 11);
  return SANE_STATUS_GOOD;
}

}  // namespace

// CreateOptList runs this before FillOptions because Desc reads tszOptionDescs.
void CreateOptionDescription() {
  for (int i = 0; i < OPTION_TOTAL_NUM; ++i) {
    tszOptionDescs[i][0] = kDescriptions[i][0];
    tszOptionDescs[i][1] = kDescriptions[i][1];
  }
}

// Linear search on the vendor and product pair; the first matching row wins and null means the
// model is not in the table.
KELO_DEVICE_OPTION_CONTROL_INFO* GetDevCtlByDevInfo(int vendorId, int productId) {
  for (auto& row : KELO_DEVICE_OPTION_CONTROL)
    if (row.iVendorId == vendorId && row.iProductId == productId) return &row;
  return nullptr;
}

// Stores the width and height of the row with the given code as the page width and height values
// in fixed point. For A4, code 1, 210 mm becomes 210 * 65536 = 13762560, which is 0xD20000. A null
// table or an unknown code returns SANE_STATUS_INVAL and leaves both values as they were.
SANE_Status LoadPaperSize(int code, const DEFAULT_PAPER_SIZE* table, int count) {
  if (!table) {
    WriteLog(LOG_LEVEL_ERROR, "LoadPaperSize", "tpPaperSize == NULL");
    return SANE_STATUS_INVAL;
  }
  for (int i = 0; i < count; ++i) {
    if (table[i].iCode != code) continue;
    // The cast truncates, so Letter's 279.4 mm height becomes 18310758, not rounded up from
    // 18310758.4.
    g_OptSelected[OPTION_PAGE_WIDTH] = static_cast<SANE_Word>(table[i].dWidth * 65536.0);
    g_OptSelected[OPTION_PAGE_HEIGHT] = static_cast<SANE_Word>(table[i].dHeight * 65536.0);
    return SANE_STATUS_GOOD;
  }
  WriteLog(LOG_LEVEL_ERROR, "LoadPaperSize", "paper size code not found");
  return SANE_STATUS_INVAL;
}

// Rebuilds the whole option table for one device. It clears both arrays, blanks every descriptor
// and restores the built-in ranges and cleanup sharpness globals before the lookup, so an unknown
// model leaves a blank table with null info pointers and returns SANE_STATUS_UNSUPPORTED.
SANE_Status CreateOptList(int vendorId, int productId, const char* xmlPath) {
  CLogScope scope("CreateOptList");
  // A null path falls back to the default XML file in the configuration directory.
  if (!xmlPath) xmlPath = DRAVN_ETC_DIR "/optdefault.xml";
  memset(g_OptList, 0, sizeof g_OptList);
  memset(g_OptSelected, 0, sizeof g_OptSelected);
  for (auto& d : g_OptList) Blank(&d);
  // A newly opened device starts from the built-in ranges, not from what an
  // earlier device's settings left in them.
  g_tResolutionRange = kResolutionRange;
  g_tTopLeftXRange = kTopLeftXRange;
  g_tTopLeftYRange = kTopLeftYRange;
  g_tBottomRightXRange = kBottomRightXRange;
  g_tBottomRightYRange = kBottomRightYRange;
  g_tPageWidthRange = kBottomRightXRange;
  g_tPageHeightRange = kBottomRightYRange;
  // Cleanup sharpness starts with all eight emphasis choices; MapOf reads these globals to turn
  // its code into text.
  g_cpCSList = KELO_IMAGE_EMPHASIS_LIST_COMMON;
  g_tpCsOptVal = KELO_IMAGE_EMPHASIS;
  g_iCsNum = 8;
  g_bModeChange = 0;
  g_bHasFlatbed = 0;

  g_tpDevCtlInfo = GetDevCtlByDevInfo(vendorId, productId);
  if (!g_tpDevCtlInfo) {
    g_tpOptListInfo = nullptr;
    g_iDevType = INVALID_VALUE;
    WriteLog(LOG_LEVEL_ERROR, "CreateOptList", "g_tpDevCtlInfo == NULL");
    return SANE_STATUS_UNSUPPORTED;
  }
  g_tpOptListInfo = &g_tpDevCtlInfo->tOptListInfo;
  g_iDevType = g_tpDevCtlInfo->iDevType;
  if (g_iDevType == INVALID_VALUE) {
    WriteLog(LOG_LEVEL_ERROR, "CreateOptList", "g_iDevType == INVALID_VALUE");
    return SANE_STATUS_INVAL;
  }

  // Set before FillOptions, which builds option 0 with SetOption directly and so leaves this count
  // in place.
  g_OptSelected[OPTION_NUM_OPTS] = OPTION_TOTAL_NUM;
  CreateOptionDescription();
  SANE_Status status = FillOptions();
  if (status != SANE_STATUS_GOOD) return status;

  // Brenna and Selko2 get their own page ranges with a larger height maximum, Brenna also a larger
  // width minimum; Selko keeps the built-in ranges restored above.
  switch (GetDevFamily()) {
    case KELO_FAMILY_BRENNA:
      g_tPageWidthRange = {0x71FFFF, KELO_LENGTH_216MM, 1387};
      g_tPageHeightRange = {0x8BFFFF, KELO_LENGTH_3175MM, 1387};
      break;
    case KELO_FAMILY_SELKO2:
      g_tPageWidthRange = {0x19FFFF, KELO_LENGTH_216MM, 1387};
      g_tPageHeightRange = {0x19FFFF, KELO_LENGTH_3175MM, 1387};
      break;
    default:
      break;
  }
  // Area maxima are pinned to the page size FillOptions set, 210 by 297 mm, so the scan area
  // starts inside the page; XML defaults applied after this do not move them here.
  g_tTopLeftXRange.max = g_tBottomRightXRange.max = g_OptSelected[OPTION_PAGE_WIDTH];
  g_tTopLeftYRange.max = g_tBottomRightYRange.max = g_OptSelected[OPTION_PAGE_HEIGHT];

  // Defaults from the XML file for this model come after the ranges are set, then GetSelectedInfo
  // and ReloadOptions run on the finished values.
  SetOptDefaultValueFromXmlFile(g_tpDevCtlInfo->cpModel, xmlPath);
  GetSelectedInfo();
  ReloadOptions();
  return SANE_STATUS_GOOD;
}

// Out-of-range numbers give null; otherwise a pointer into g_OptList whose contents the next
// CreateOptList rewrites.
const SANE_Option_Descriptor* GetOptionDescriptor(int option) {
  if (option < 0 || option >= OPTION_TOTAL_NUM) {
    WriteLog(LOG_LEVEL_ERROR, "GetOptionDescriptor", "siOption < 0 || siOption >= OPTION_TOTAL_NUM");
    return nullptr;
  }
  return &g_OptList[option];
}

// String-list options return text, the two scanner status options query the device, and all others
// copy their stored word, so value must hold at least the option's size.
SANE_Status GetControlOption(int option, void* value) {
  if (option < 0 || option >= OPTION_TOTAL_NUM) {
    WriteLog(LOG_LEVEL_ERROR, "GetControlOption", "siOption < 0 || siOption >= OPTION_TOTAL_NUM");
    return SANE_STATUS_INVAL;
  }
  if (!value) {
    WriteLog(LOG_LEVEL_ERROR, "GetControlOption", "SANE_STATUS_INVAL");
    return SANE_STATUS_INVAL;
  }
  for (const ListOption& lo : kListOptions) {
    if (lo.option != option) continue;
    // An option the table left out ("dropoutcolor" without its library)
    // has no text and a 4-byte value.
    if (g_OptList[option].type != SANE_TYPE_STRING) {
      WriteLog(LOG_LEVEL_ERROR, "GetControlOption", "option not offered");
      return SANE_STATUS_INVAL;
    }
    const OPTION_VALUE* map;
    int count;
    MapOf(option, &map, &count);
    // A stored code with no text in the current map returns SANE_STATUS_INVAL with that option's
    // message.
    const char* text = GetOptValue(g_OptSelected[option], map, count);
    if (!text) {
      WriteLog(LOG_LEVEL_ERROR, "GetControlOption", lo.message);
      return SANE_STATUS_INVAL;
    }
    // Copies at most the descriptor's size, so the text is cut to fit and always NUL-terminated.
    CopyText(value, text, g_OptList[option].size);
    return SANE_STATUS_GOOD;
  }
  if (option == OPTION_GET_SC_STATUS || option == OPTION_GET_SC_ERROR) return GetScannerText(option, value);
  *static_cast<SANE_Word*>(value) = g_OptSelected[option];
  return SANE_STATUS_GOOD;
}

// Turns the descriptor pointer back into its option number, or -1 when it does not point into
// g_OptList, and leaves the value check to CheckOptionValue against the selected values.
SANE_Status CheckSetValue(const SANE_Option_Descriptor* desc, void* value, SANE_Int* info) {
  const int option = (desc >= g_OptList && desc < g_OptList + OPTION_TOTAL_NUM) ? int(desc - g_OptList) : -1;
  return CheckOptionValue(desc, value, info, option, g_OptSelected);
}
