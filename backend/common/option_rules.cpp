/*
 * Keeps the scanner's options consistent with each other as a front end sets them. Set checks each
 * request and stores the value in g_OptSelected (used here as c). It then applies the knock-on
 * rules for that option, such as lowering area or resolution maxima when paper, merging or page
 * height change, and calls GetSelectedInfo and ReloadOptions. ReloadOptions rebuilds every
 * option's capability bits from a fixed base and marks inactive what the current values, the
 * device family or the loaded image functions cannot use. It also forces some of those values back
 * to 0 in both g_OptSelected and g_PropInfo. The reload flags and g_bModeChange carry state from
 * Set into these passes.
 */
#include "option_rules.h"

#include <algorithm>

#include "frontend_flags.h"
#include "image_libs.h"
#include "log.h"
#include "option_table.h"
#include "prop_info.h"

// Set to 1 only by a set that actually changed the mode; SetCleanupSharpness reads it during that
// set's rebuild, and Set clears it at its start.
int g_bModeChange = 0;
// Each stays 1 until its geometry option is first set; that first set is not reported as needing a
// reload.
int g_iTopLeftXReload = 1;
int g_iTopLeftYReload = 1;
int g_iBottomRightXReload = 1;
int g_iBottomRightYReload = 1;
int g_iPageWidthReload = 1;
int g_iPageHeightReload = 1;
// The list, map and count the cleanup-sharpness option uses now; ReloadOptions swaps them as mode
// and libraries change, and Set maps the option's text through them.
const SANE_String_Const* g_cpCSList = KELO_IMAGE_EMPHASIS_LIST_COMMON;
const OPTION_VALUE* g_tpCsOptVal = KELO_IMAGE_EMPHASIS;
int g_iCsNum = 8;

namespace {

// The base capabilities each listed option gets at the start of a reload; kCapA adds the advanced
// mark.
constexpr SANE_Int kCapS = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int kCapA = kCapS | SANE_CAP_ADVANCED;

// Shorthand for the current values, indexed by option number.
SANE_Word* const c = g_OptSelected;

// Any source other than index 0 counts as the feeder, and paper index 0 is the custom size.
bool IsFeeder() { return c[OPTION_SOURCE] != 0; }
bool IsCustomPaper() { return c[OPTION_PAPER_SIZE] == 0; }

// A lowered maximum also lowers the values above it, so that every value
// stays within the range its descriptor shows.
void SetAreaMaxX(SANE_Word max) {
  // The top-left and bottom-right ranges share one maximum. Example: lowering it to 210 mm with a
  // bottom-right of 216 mm brings that value down to 210 mm, while values already below stay.
  g_tTopLeftXRange.max = g_tBottomRightXRange.max = max;
  c[OPTION_TL_X] = std::min(c[OPTION_TL_X], max);
  c[OPTION_BR_X] = std::min(c[OPTION_BR_X], max);
}

void SetAreaMaxY(SANE_Word max) {
  g_tTopLeftYRange.max = g_tBottomRightYRange.max = max;
  c[OPTION_TL_Y] = std::min(c[OPTION_TL_Y], max);
  c[OPTION_BR_Y] = std::min(c[OPTION_BR_Y], max);
}

// Lowering the maximum from 600 to 300 moves a chosen 600 down to 300.
void SetResolutionMax(SANE_Word max) {
  g_tResolutionRange.max = max;
  c[OPTION_RESOLUTION] = std::min(c[OPTION_RESOLUTION], max);
}

// On a failed lookup the stored value stays as it was, and the status goes back to the caller.
SANE_Status SetByMap(int option, const char* text, const OPTION_VALUE* map, int count) {
  int code = 0;
  SANE_Status status = SetOptValue(text, map, count, &code);
  if (status == SANE_STATUS_GOOD) c[option] = code;
  return status;
}

// GetSelectedInfo runs first, then ReloadOptions; every set that passes the checks ends here.
void Rebuild() {
  GetSelectedInfo();
  ReloadOptions();
}

// The page height a custom page may have at the current resolution, and
// the resolution maximum that goes with it.
SANE_Word LimitPageHeight(SANE_Word height) {
  // The resolution is read before any change and decides which gives way: above 300 the maximum
  // stays 600 and the height is capped, while at 300 or less the height stands and the resolution
  // maximum drops.
  const int r = c[OPTION_RESOLUTION];
  const KELO_FAMILY family = GetDevFamily();
  const SANE_Word shortMax = KELO_LENGTH_355_6MM, longMax = KELO_LENGTH_863_6MM;
  // Example with merging on at 300: a height of 500 mm is above 355.6 mm, so the maximum becomes
  // 300 and the height stays; above 863.6 mm the height is cut to 863.6 mm.
  if (c[OPTION_FRONT_BACK_MERGING]) {
    if (r > 300) {
      SetResolutionMax(600);
      return std::min(height, shortMax);
    }
    if (height > longMax) {
      SetResolutionMax(300);
      return longMax;
    }
    SetResolutionMax(height > shortMax ? 300 : 600);
    return height;
  }
  if (r > 300) {
    SetResolutionMax(600);
    return std::min(height, family == KELO_FAMILY_BRENNA ? longMax : shortMax);
  }
  // At 200 or below, Brenna keeps 600 up to 863.6 mm and drops to 200 beyond it, and Selko2 drops
  // to 200 only beyond 863.6 mm; in every other case a height over 355.6 mm allows 300.
  if (r <= 200) {
    if (family == KELO_FAMILY_BRENNA || (family == KELO_FAMILY_SELKO2 && height > longMax))
      SetResolutionMax(height <= longMax ? 600 : 200);
    else
      SetResolutionMax(height > shortMax ? 300 : 600);
    return height;
  }
  // Only resolutions 201 to 300 reach here: Brenna is capped at 863.6 mm with 600, Selko2 is cut
  // at 863.6 mm with 300, and other families keep any height.
  switch (family) {
    case KELO_FAMILY_BRENNA:
      SetResolutionMax(600);
      return std::min(height, longMax);
    case KELO_FAMILY_SELKO2:
      if (height > longMax) {
        SetResolutionMax(300);
        return longMax;
      }
      SetResolutionMax(height > shortMax ? 300 : 600);
      return height;
    default:
      SetResolutionMax(height > shortMax ? 300 : 600);
      return height;
  }
}

SANE_Status SetPaperSize(const char* text) {
  const OPTION_VALUE* map;
  int count;
  // The paper names and codes come from GetPaperSizeMap; the geometry below is adjusted even when
  // the text was not found.
  GetPaperSizeMap(&map, &count);
  SANE_Status status = SetByMap(OPTION_PAPER_SIZE, text, map, count);
  // On the flatbed, the area is bound to 216 × 297 mm and the page size is fixed to that, whatever
  // paper was picked.
  if (!IsFeeder()) {
    SetAreaMaxX(KELO_LENGTH_216MM);
    SetAreaMaxY(KELO_LENGTH_297MM);
    c[OPTION_PAGE_WIDTH] = KELO_LENGTH_216MM;
    c[OPTION_PAGE_HEIGHT] = KELO_LENGTH_297MM;
    return status;
  }
  if (!IsCustomPaper()) {
    SetResolutionMax(600);
    // For a named size, a failure here returns that status with the area as it was; otherwise the
    // window spans the whole page, from the origin to its width and height.
    SANE_Status loaded = LoadPaperSize(c[OPTION_PAPER_SIZE], KELO_DEFAULT_PAPER_SIZE, KELO_DEFAULT_PAPER_SIZE_NUM);
    if (loaded != SANE_STATUS_GOOD) return loaded;
    c[OPTION_TL_X] = c[OPTION_TL_Y] = 0;
    SetAreaMaxX(c[OPTION_PAGE_WIDTH]);
    SetAreaMaxY(c[OPTION_PAGE_HEIGHT]);
    c[OPTION_BR_X] = c[OPTION_PAGE_WIDTH];
    c[OPTION_BR_Y] = c[OPTION_PAGE_HEIGHT];
    return status;
  }
  // A custom page keeps its height, and only the resolution maximum follows it, by thresholds like
  // those of LimitPageHeight but with no cut.
  const SANE_Word height = c[OPTION_PAGE_HEIGHT];
  if (c[OPTION_FRONT_BACK_MERGING]) {
    g_tPageHeightRange.max = KELO_LENGTH_863_6MM;
    SetResolutionMax(height <= KELO_LENGTH_355_6MM ? 600 : 300);
  } else if (GetDevFamily() == KELO_FAMILY_BRENNA) {
    SetResolutionMax(height > KELO_LENGTH_863_6MM ? 200 : 600);
  } else if (GetDevFamily() == KELO_FAMILY_SELKO2 && height > KELO_LENGTH_863_6MM) {
    SetResolutionMax(200);
  } else {
    SetResolutionMax(height > KELO_LENGTH_355_6MM ? 300 : 600);
  }
  return status;
}

void SetFrontBackMerging(SANE_Word on) {
  // The page width limit is reset in both cases, and the area width follows the current page
  // width.
  g_tPageWidthRange.max = KELO_LENGTH_216MM;
  c[OPTION_FRONT_BACK_MERGING] = on;
  SetAreaMaxX(c[OPTION_PAGE_WIDTH]);
  if (!on) {
    // Without merging the page may be up to 3175 mm long, and every resolution up to 600 is
    // allowed again.
    g_tPageHeightRange.max = KELO_LENGTH_3175MM;
    SetAreaMaxY(c[OPTION_PAGE_HEIGHT]);
    SetResolutionMax(600);
    return;
  }
  g_tPageHeightRange.max = KELO_LENGTH_863_6MM;
  SANE_Word height = c[OPTION_PAGE_HEIGHT];
  // With merging the height limit drops to 863.6 mm. A resolution above 300 cuts the height to
  // 355.6 mm; otherwise the resolution maximum follows the height. Example: at 300 a 1000 mm page
  // becomes 863.6 mm with a maximum of 300.
  if (c[OPTION_RESOLUTION] > 300) {
    SetResolutionMax(600);
    height = std::min(height, KELO_LENGTH_355_6MM);
  } else if (height <= KELO_LENGTH_863_6MM) {
    SetResolutionMax(height <= KELO_LENGTH_355_6MM ? 600 : 300);
  } else {
    height = KELO_LENGTH_863_6MM;
    SetResolutionMax(300);
  }
  c[OPTION_PAGE_HEIGHT] = height;
  SetAreaMaxY(height);
}

void SetMode(const char* text) {
  const int before = c[OPTION_MODE];
  // Only a successful set to a different value counts as a change; choosing the current mode again
  // does not.
  g_bModeChange = SetByMap(OPTION_MODE, text, KELO_MODE, 3) == SANE_STATUS_GOOD && c[OPTION_MODE] != before;
  if (!g_bModeChange || GetDevFamily() != KELO_FAMILY_SELKO2) return;
  // The Selko2 family keeps its own tone defaults for line art.
  SANE_Word& shadow = c[OPTION_SHADOW];
  SANE_Word& highlight = c[OPTION_HIGHLIGHT];
  SANE_Word& gamma = c[OPTION_GAMMA];
  // Leaving mode 0 with untouched neutral values (shadow 0, highlight 255, gamma 0x10000, which is
  // 1.0 in SANE fixed point) swaps in 10, 230 and about 1.6. Returning to mode 0 with exactly
  // those values swaps back unless iUseOldBWLutParam is 1. Values that differ from both triples
  // are never touched.
  if (before == 0) {
    if (shadow == 0 && highlight == 255 && gamma == 0x10000) shadow = 10, highlight = 230, gamma = 0x19999;
  } else if (c[OPTION_MODE] == 0) {
    if (shadow == 10 && highlight == 230 && gamma == 0x19999 && g_stDravnIni.iUseOldBWLutParam != 1)
      shadow = 0, highlight = 255, gamma = 0x10000;
  }
}

// Maps the six geometry options to their first-set flags through AreaIndex, which must give 0 to 5
// for them.
int* ReloadFlag(int option) {
  static int* const kFlags[6] = {&g_iTopLeftXReload,     &g_iTopLeftYReload, &g_iBottomRightXReload,
                                 &g_iBottomRightYReload, &g_iPageWidthReload, &g_iPageHeightReload};
  return kFlags[AreaIndex(option)];
}

SANE_Status Set(int option, void* value, SANE_Int* info, bool allowInactive) {
  CLogScope scope("SetControlOption");
  // Checks run in order (option number, value pointer, capabilities, then CheckSetValue), and any
  // failure returns before the switch stores anything.
  if (option < 0 || option >= OPTION_TOTAL_NUM) {
    WriteLog(LOG_LEVEL_ERROR, "SetControlOption", "siOption < 0 || siOption >= OPTION_TOTAL_NUM");
    return SANE_STATUS_INVAL;
  }
  if (!value) {
    WriteLog(LOG_LEVEL_ERROR, "SetControlOption", "SANE_STATUS_INVAL");
    return SANE_STATUS_INVAL;
  }
  // Whatever the front end's variable held, only this call's bits go back.
  if (info) *info = 0;
  const SANE_Option_Descriptor* desc = &g_OptList[option];
  // An option that is not soft-selectable is always refused; an inactive one is refused only
  // through SetControlOption, since SetDefaultControlOption passes allowInactive.
  if (!(desc->cap & SANE_CAP_SOFT_SELECT) || (!allowInactive && (desc->cap & SANE_CAP_INACTIVE))) {
    WriteLog(LOG_LEVEL_ERROR, "SetControlOption", "can not set");
    return SANE_STATUS_INVAL;
  }
  SANE_Status status = CheckSetValue(desc, value, info);
  if (status != SANE_STATUS_GOOD) {
    WriteLog(LOG_LEVEL_ERROR, "SetControlOption", "CheckSetValue() != SANE_STATUS_GOOD");
    return status;
  }
  g_bModeChange = 0;  // it tells whether this set changed the mode
  const char* text = static_cast<const char*>(value);
  // String options pass text, so only other types are read as a word.
  const SANE_Word v = desc->type == SANE_TYPE_STRING ? 0 : *static_cast<SANE_Word*>(value);

  switch (option) {
    case OPTION_SOURCE:
      // On the flatbed, the area is bound to 216 × 297 mm and resolutions up to 600 are allowed; a
      // Brenna feeder gets its own page ranges (min, max, step), and the area maxima follow the
      // page size.
      status = SetByMap(option, text, GetSourceMap(), 4);
      if (!IsFeeder()) {
        SetAreaMaxX(KELO_LENGTH_216MM);
        SetAreaMaxY(KELO_LENGTH_297MM);
        SetResolutionMax(600);
      } else if (GetDevFamily() == KELO_FAMILY_BRENNA) {
        g_tPageWidthRange = {0x71FFFF, KELO_LENGTH_216MM, 1387};
        g_tPageHeightRange = {0x8BFFFF, KELO_LENGTH_3175MM, 1387};
        SetAreaMaxX(c[OPTION_PAGE_WIDTH]);
        SetAreaMaxY(c[OPTION_PAGE_HEIGHT]);
      }
      break;
    case OPTION_MODE:
      SetMode(text);
      break;
    case OPTION_TL_X:
    case OPTION_TL_Y:
    case OPTION_BR_X:
    case OPTION_BR_Y:
    case OPTION_PAGE_WIDTH:
    case OPTION_PAGE_HEIGHT: {
      if (option == OPTION_PAGE_WIDTH) {
        // Width and height take effect only on a custom paper; for a named paper the set is
        // accepted and the value ignored.
        if (IsCustomPaper()) {
          c[option] = v;
          SetAreaMaxX(v);
        }
      } else if (option == OPTION_PAGE_HEIGHT) {
        if (IsCustomPaper()) {
          // LimitPageHeight may cut the height and lower the resolution maximum; the area height
          // then follows the stored height.
          c[option] = LimitPageHeight(v);
          SetAreaMaxY(c[option]);
        }
      } else if (IsFeeder() && !IsCustomPaper()) {
        // The area follows the paper.
        c[option] = option == OPTION_BR_X ? c[OPTION_PAGE_WIDTH] : option == OPTION_BR_Y ? c[OPTION_PAGE_HEIGHT] : 0;
      } else {
        // On the flatbed or a custom feeder page, the coordinate is stored as given.
        c[option] = v;
      }
      // The first set of each geometry option clears its flag, even when the value itself was
      // ignored.
      int* first = ReloadFlag(option);
      if (*first == 1) {
        // Front ends set the area as they start; the first set asks no
        // reload of them.
        *first = 0;
        Rebuild();
        return status;
      }
      break;
    }
    case OPTION_PAPER_SIZE:
      status = SetPaperSize(text);
      break;
    case OPTION_CROPPING:
      status = SetByMap(option, text, KELO_CROPPING, 4);
      break;
    case OPTION_TONE_ADJUSTMENT:
      status = SetByMap(option, text, KELO_TONE_ADJUSTMENT, 6);
      break;
    case OPTION_BW_MODE:
      status = SetByMap(option, text, KELO_BW_MODE, 4);
      break;
    case OPTION_BW_SDTC_VARIANCE:
      status = SetByMap(option, text, KELO_BW_SDTC_VARIANCE, 3);
      break;
    case OPTION_DF_ACTION: {
      const int before = c[option];
      status = SetByMap(option, text, KELO_DF_ACTION, 2);
      // Overlap detection is the one way these scanners find a multifeed:
      // choosing to stop turns it on, or the scanner would never detect one.
      if (before == 0 && c[option] == 1) c[OPTION_MF_OVERLAPPING] = 1;
      break;
    }
    case OPTION_DROP_OUT:
      status = SetByMap(option, text, KELO_DROPOUT_COLOR, 5);
      break;
    case OPTION_CLEANUP_SHARPNESS_COLOR:
      // Maps with the list in force now, which ReloadOptions may have switched between the
      // edge-processing and image-emphasis sets.
      status = SetByMap(option, text, g_tpCsOptVal, g_iCsNum);
      break;
    case OPTION_ROTATION:
      status = SetByMap(option, text, KELO_ROTATION, 5);
      break;
    case OPTION_COLOR_CLEANUP:
      status = SetByMap(option, text, KELO_COLOR_CLEANUP, 3);
      break;
    case OPTION_SHADOW:
      // Outside scanimage, shadow stays below highlight: 200 against a highlight of 180 stores
      // 179. For scanimage both are stored as given.
      c[option] = (!g_bIsScanimage && v >= c[OPTION_HIGHLIGHT]) ? c[OPTION_HIGHLIGHT] - 1 : v;
      break;
    case OPTION_HIGHLIGHT:
      c[option] = (!g_bIsScanimage && v <= c[OPTION_SHADOW]) ? c[OPTION_SHADOW] + 1 : v;
      break;
    case OPTION_BLANK_PAGE_SKIP:
    case OPTION_SPLIT_IMAGE:
      c[option] = v;
      break;
    case OPTION_FRONT_BACK_MERGING:
      // Only a family that merges lets the page height follow the merge.
      if (GetDevFamily() == KELO_FAMILY_SELKO2) SetFrontBackMerging(v);
      break;
    case OPTION_BACK_SIDE_LOCATION:
    case OPTION_BACK_SIDE_ROTATION:
      status = SetByMap(option, text,
                        option == OPTION_BACK_SIDE_LOCATION ? KELO_BACK_SIDE_LOCATION : KELO_BACK_SIDE_ROTATION,
                        option == OPTION_BACK_SIDE_LOCATION ? 4 : 2);
      // These cases and the default one rebuild but return without reload bits in info.
      Rebuild();
      return status;
    case OPTION_GET_SC_STATUS:
    case OPTION_GET_SC_ERROR:
      // Read-only texts of the scanner: nothing to keep.
      Rebuild();
      return status;
    default:
      // page-auto, autofeed, blank-page sensitivity and the plain values.
      c[option] = v;
      Rebuild();
      return status;
  }
  Rebuild();
  // Only the cases that reach here tell the front end to reload options and parameters.
  if (info) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
  return status;
}

// Adds the inactive mark on top of whatever capabilities this reload pass has set.
void Inactivate(int option) { g_OptList[option].cap |= SANE_CAP_INACTIVE; }

// Switches a list option's choices; the size never shrinks below what a
// front end may already have allocated for the option.
void SetList(int option, const SANE_String_Const* list) {
  g_OptList[option].constraint.string_list = list;
  g_OptList[option].size = std::max(g_OptList[option].size, GetMaxLength(list));
}

const SANE_String_Const* UsualSourceList() {
  // simple-scan gets a list with or without the flatbed; other front ends get the model's own
  // list, or the common one when no model info is loaded.
  if (g_bIsSimpleScan) return g_bHasFlatbed ? KELO_SIMPLE_SCAN_SOURCE_LIST : KELO_SIMPLE_SCAN_NF_SOURCE_LIST;
  return g_tpOptListInfo ? g_tpOptListInfo->cppSourceList : KELO_SOURCE_LIST;
}

// The chosen index is reset only when this set changed the mode, since it points into the list
// just replaced.
void SetCleanupSharpness(const SANE_String_Const* list, const OPTION_VALUE* map, int count) {
  g_cpCSList = list;
  g_tpCsOptVal = map;
  g_iCsNum = count;
  SetList(OPTION_CLEANUP_SHARPNESS_COLOR, list);
  if (g_bModeChange) {
    c[OPTION_CLEANUP_SHARPNESS_COLOR] = 0;
    g_PropInfo.CLEANUP_SHARPNESS = 0;
  }
}

}  // namespace

// The front end's entry, which refuses inactive options.
SANE_Status SetControlOption(int option, void* value, SANE_Int* info) { return Set(option, value, info, false); }

// Used for defaults from the XML file, and able to set inactive options too.
SANE_Status SetDefaultControlOption(int option, void* value, SANE_Int* info) { return Set(option, value, info, true); }

// Every pass starts from the same base capabilities, so marks from an earlier pass do not linger;
// later steps read values that earlier steps may have forced, so their order matters.
void ReloadOptions() {
  // Which library functions are loaded decides most of the pass: the dropout function gates the
  // software modes, and the filter gates the cleanup choices.
  const bool hasDropout = g_FSIP_DROPOUTCOLOREXFunction != nullptr;
  const bool hasFilter = g_FSIPIMAGEFILTERFunction != nullptr;
  const bool dropoutOffered = g_OptList[OPTION_DROP_OUT].type == SANE_TYPE_STRING;
  KELO_PROP_INFO& p = g_PropInfo;

  for (int option : {OPTION_SOURCE, OPTION_TL_X, OPTION_TL_Y, OPTION_BR_X, OPTION_BR_Y, OPTION_PAGE_WIDTH,
                     OPTION_PAGE_HEIGHT, OPTION_PAPER_SIZE, OPTION_PAGE_AUTO, OPTION_CROPPING, OPTION_GET_SC_STATUS,
                     OPTION_GET_SC_ERROR, OPTION_AUTOFEED})
    g_OptList[option].cap = kCapS;
  for (int option = OPTION_TONE_ADJUSTMENT; option <= OPTION_BW_SDTC_VARIANCE; ++option) g_OptList[option].cap = kCapS;
  // simple-scan chooses the source itself.
  if (g_bIsSimpleScan) g_OptList[OPTION_SOURCE].cap |= SANE_CAP_AUTOMATIC;
  for (int option :
       {OPTION_DF_ACTION, OPTION_MF_OVERLAPPING, OPTION_CLEANUP_SHARPNESS_COLOR, OPTION_BLANK_PAGE_SKIP,
        OPTION_BLANK_PAGE_SKIP_SENSITIVITY, OPTION_COLOR_CLEANUP, OPTION_COLOR_CLEANUP_CLEANNESS,
        OPTION_FRONT_BACK_MERGING, OPTION_BACK_SIDE_LOCATION, OPTION_BACK_SIDE_ROTATION, OPTION_SPLIT_IMAGE})
    g_OptList[option].cap = kCapA;
  // Drop-out gets capabilities only when its descriptor is a string option.
  if (dropoutOffered) g_OptList[OPTION_DROP_OUT].cap = kCapA;
  // The edge-filler options are inactive on every pass.
  for (int option = OPTION_EDGE_FILLER_TOP; option <= OPTION_EDGE_FILLER_RIGHT; ++option)
    g_OptList[option].cap = kCapS | SANE_CAP_INACTIVE;

  // "iDTC" line art is the binarization unit's: offered only while the unit
  // is ready, and only to the family whose pipeline hands pages to it (the
  // others refuse the method), or every such scan would fail.
  if (hasDropout) {
    const bool unitReady = IsBinarizationReady() && GetDevFamily() == KELO_FAMILY_SELKO2;
    SetList(OPTION_BW_MODE, unitReady ? KELO_BW_MODE_LIST : KELO_BW_MODE_LIST + 1);
    // When the first line-art method is not offered, a selection of it moves to the next one in
    // both the selection and the property info.
    if (!unitReady && c[OPTION_BW_MODE] == 0) {
      c[OPTION_BW_MODE] = 1;
      p.BW_MODE = 1;
    }
  }
  const int mode = c[OPTION_MODE];
  if (hasDropout) {
    // Modes 1 and 2 lose the settings from threshold to variance, and mode 2 loses drop-out as
    // well.
    if (mode == 1 || mode == 2) {
      for (int option = OPTION_THRESHOLD; option <= OPTION_BW_SDTC_VARIANCE; ++option) Inactivate(option);
      if (mode == 2 && dropoutOffered) Inactivate(OPTION_DROP_OUT);
    } else {
      Inactivate(OPTION_COLOR_CLEANUP);
      Inactivate(OPTION_COLOR_CLEANUP_CLEANNESS);
      switch (c[OPTION_BW_MODE]) {
        // Method 0 keeps its two iDTC settings but loses threshold, variance and all tone options;
        // 1 keeps only the variance of the four, 2 only the threshold, and any other method none.
        case 0:
          for (int option :
               {OPTION_THRESHOLD, OPTION_BW_SDTC_VARIANCE, OPTION_TONE_ADJUSTMENT, OPTION_BRIGHTNESS, OPTION_CONTRAST,
                OPTION_SHADOW, OPTION_HIGHLIGHT, OPTION_GAMMA, OPTION_CLEANUP_SHARPNESS_COLOR})
            Inactivate(option);
          break;
        case 1:
          for (int option : {OPTION_THRESHOLD, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD})
            Inactivate(option);
          break;
        case 2:
          for (int option : {OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD, OPTION_BW_SDTC_VARIANCE})
            Inactivate(option);
          break;
        default:
          for (int option : {OPTION_THRESHOLD, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD,
                             OPTION_BW_SDTC_VARIANCE})
            Inactivate(option);
          break;
      }
    }
    // Edge processing is the default list here. With the filter loaded, mode 2 replaces it with
    // image emphasis and mode 1 hides it; without the filter, only mode 0 offers it.
    SetCleanupSharpness(KELO_EDGE_PROCESSING_LIST_COMMON, KELO_EDGE_PROCESSING, 5);
    if (hasFilter) {
      if (mode == 1) Inactivate(OPTION_CLEANUP_SHARPNESS_COLOR);
      if (mode == 2) SetCleanupSharpness(KELO_IMAGE_EMPHASIS_LIST_COMMON, KELO_IMAGE_EMPHASIS, 8);
    } else if (mode == 0) {
      g_OptList[OPTION_CLEANUP_SHARPNESS_COLOR].cap = kCapA;
    } else {
      Inactivate(OPTION_CLEANUP_SHARPNESS_COLOR);
    }
  } else {
    // Without the dropout function only the hardware mode list is offered, and mode, threshold and
    // drop-out are pinned to fixed values in both the selection and the property info.
    SetList(OPTION_MODE, KELO_HARDWARE_MODE_LIST);
    c[OPTION_MODE] = 2;
    c[OPTION_THRESHOLD] = 128;
    c[OPTION_DROP_OUT] = 3;
    p.SCAN_MODE = 2;
    p.THRESHOLD = 128;
    p.DROPOUT_COLOR = 3;
    for (int option : {OPTION_THRESHOLD, OPTION_BW_MODE, OPTION_BW_SDTC_VARIANCE, OPTION_DROP_OUT}) Inactivate(option);
    SetCleanupSharpness(KELO_IMAGE_EMPHASIS_LIST_COMMON, KELO_IMAGE_EMPHASIS, 8);
    if (hasFilter)
      g_OptList[OPTION_CLEANUP_SHARPNESS_COLOR].cap = kCapA;
    else
      Inactivate(OPTION_CLEANUP_SHARPNESS_COLOR);
  }

  // A missing library entry turns its option off and zeroes its value; blank-page sensitivity is
  // also hidden while skipping is off.
  if (!g_FSIPCTLFucntion) {
    Inactivate(OPTION_PAGE_AUTO);
    c[OPTION_PAGE_AUTO] = 0;
  }
  if (!g_BPDFunction) {
    Inactivate(OPTION_BLANK_PAGE_SKIP);
    Inactivate(OPTION_BLANK_PAGE_SKIP_SENSITIVITY);
    c[OPTION_BLANK_PAGE_SKIP] = 0;
    p.BLANK_PAGE_SKIP = 0;
  } else if (!c[OPTION_BLANK_PAGE_SKIP]) {
    Inactivate(OPTION_BLANK_PAGE_SKIP_SENSITIVITY);
  }
  // Overlap detection shows only while a double-feed action is chosen.
  if (!c[OPTION_DF_ACTION]) Inactivate(OPTION_MF_OVERLAPPING);

  if (IsFeeder()) {
    // The paper decides the window: the geometry's values cannot take
    // effect, and a front end must say so rather than scan the whole page.
    if (!IsCustomPaper()) {
      for (int option : {OPTION_TL_X, OPTION_TL_Y, OPTION_BR_X, OPTION_BR_Y}) Inactivate(option);
      // simple-scan chooses its page by width and height whatever the paper.
      if (!g_bIsSimpleScan) {
        Inactivate(OPTION_PAGE_WIDTH);
        Inactivate(OPTION_PAGE_HEIGHT);
      }
    }
    // On the feeder, merging does not keep cropping choice 3: it drops to 0, and with page-auto
    // on, the property info takes paper code 12.
    if (c[OPTION_FRONT_BACK_MERGING] && c[OPTION_CROPPING] == 3) {
      c[OPTION_CROPPING] = 0;
      p.CROPPING = 0;
      if (c[OPTION_PAGE_AUTO]) p.PAPER_SIZE = 12;
    }
    SetList(OPTION_CROPPING, KELO_CROPPING_LIST);
  } else {
    // On the flatbed, the feeder-only options are hidden and zeroed, and a custom size is reset to
    // 216 × 297 mm, which the property info stores in its own units.
    for (int option :
         {OPTION_BLANK_PAGE_SKIP, OPTION_BLANK_PAGE_SKIP_SENSITIVITY, OPTION_DF_ACTION, OPTION_MF_OVERLAPPING})
      Inactivate(option);
    c[OPTION_BLANK_PAGE_SKIP] = c[OPTION_DF_ACTION] = 0;
    p.BLANK_PAGE_SKIP = p.DF_ACTION = 0;
    Inactivate(OPTION_PAPER_SIZE);
    if (!g_bIsSimpleScan) {
      Inactivate(OPTION_PAGE_WIDTH);
      Inactivate(OPTION_PAGE_HEIGHT);
      if (IsCustomPaper()) {
        c[OPTION_PAGE_WIDTH] = KELO_LENGTH_216MM;
        c[OPTION_PAGE_HEIGHT] = KELO_LENGTH_297MM;
        p.CUST_PAGE_WIDTH = KELO_LENGTH_216MM / KELO_MM_PER_UNIT_FIXED;
        p.CUST_PAGE_LENGTH = KELO_LENGTH_297MM / KELO_MM_PER_UNIT_FIXED;
      }
    }
    // Page-auto on the flatbed needs the device's flatbed page detection.
    if (!p.FLATBED_PAGE_DETECTION) {
      Inactivate(OPTION_PAGE_AUTO);
      c[OPTION_PAGE_AUTO] = 0;
    }
    Inactivate(OPTION_AUTOFEED);
    c[OPTION_AUTOFEED] = 0;
    p.AUTOFEED = 0;
  }

  // The binarization settings go with the line-art method that uses them.
  if (g_OptList[OPTION_BW_MODE].cap & SANE_CAP_INACTIVE)
    for (int option : {OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD, OPTION_BW_SDTC_VARIANCE})
      Inactivate(option);

  // On Selko2, brightness through gamma stay active only with tone preset 5.
  const bool selko2 = GetDevFamily() == KELO_FAMILY_SELKO2;
  // Only the Selko2 pipeline has tone presets; the other families build
  // their fixed curve from brightness and contrast at every scan.
  if (selko2 && c[OPTION_TONE_ADJUSTMENT] != 5)
    for (int option = OPTION_BRIGHTNESS; option <= OPTION_GAMMA; ++option) Inactivate(option);

  if (!selko2) {
    for (int option : {OPTION_TONE_ADJUSTMENT, OPTION_SHADOW, OPTION_HIGHLIGHT, OPTION_GAMMA, OPTION_CROPPING,
                       OPTION_GET_SC_STATUS, OPTION_GET_SC_ERROR})
      Inactivate(option);
    // Their pipelines have no colour cleanup, split or merge step: the
    // options stay off rather than promise a page they cannot make.
    for (int option : {OPTION_COLOR_CLEANUP, OPTION_FRONT_BACK_MERGING, OPTION_SPLIT_IMAGE}) {
      Inactivate(option);
      c[option] = 0;
    }
    p.COLOR_CLEANUP = p.FRONT_BACK_MERGING = p.SPLIT_IMAGE = 0;
  } else {
    // On Selko2, any cropping other than 0 hides page-auto. Cropping 3 limits the source to feeder
    // lists and 0 restores the usual list, while other values leave the list as it was.
    if (c[OPTION_CROPPING] != 0) Inactivate(OPTION_PAGE_AUTO);
    if (c[OPTION_CROPPING] == 3)
      SetList(OPTION_SOURCE, g_bIsSimpleScan ? KELO_SIMPLE_SCAN_NF_SOURCE_LIST : KELO_SOURCE_LIST_ADF);
    else if (c[OPTION_CROPPING] == 0)
      SetList(OPTION_SOURCE, UsualSourceList());
  }

  // A step whose library entry is missing or not ready would fail or do
  // nothing at every scan: its option is shown inactive and kept off.
  if (!IsToneflatReady()) {
    Inactivate(OPTION_COLOR_CLEANUP);
    c[OPTION_COLOR_CLEANUP] = 0;
    p.COLOR_CLEANUP = 0;
  }
  if (!g_MergeImageFunction) {
    Inactivate(OPTION_FRONT_BACK_MERGING);
    c[OPTION_FRONT_BACK_MERGING] = 0;
    p.FRONT_BACK_MERGING = 0;
  }
  // Reads the values forced above, so a cleanup zeroed by a missing library also hides its
  // cleanness setting.
  if (c[OPTION_COLOR_CLEANUP] == 0) Inactivate(OPTION_COLOR_CLEANUP_CLEANNESS);
  // An active split hides the merging option.
  if (c[OPTION_SPLIT_IMAGE]) Inactivate(OPTION_FRONT_BACK_MERGING);

  if (c[OPTION_FRONT_BACK_MERGING]) {
    // Merging pins the source to index 3 and hides it, hides split, and withdraws the overscan
    // cropping choice.
    c[OPTION_SOURCE] = 3;
    p.SCAN_FACE = 3;
    Inactivate(OPTION_SOURCE);
    Inactivate(OPTION_SPLIT_IMAGE);
    SetList(OPTION_CROPPING, KELO_CROPPING_LIST_NO_OVERSCAN);
  } else {
    // Back-side placement and rotation show only while merging.
    Inactivate(OPTION_BACK_SIDE_LOCATION);
    Inactivate(OPTION_BACK_SIDE_ROTATION);
  }
  // Only the Selko2 pipeline asks the orientation unit, and not for merged
  // faces: elsewhere "Auto" would be accepted and turn nothing.
  if (selko2 && !c[OPTION_FRONT_BACK_MERGING]) {
    SetList(OPTION_ROTATION, KELO_ROTATION_LIST);
  } else {
    SetList(OPTION_ROTATION, KELO_HARDWARE_ROTATION_LIST);
    // A selection of index 4 is cleared to 0 whenever the shorter list is in force.
    if (c[OPTION_ROTATION] == 4) {
      c[OPTION_ROTATION] = 0;
      p.ROTATION = 0;
    }
  }
}
