// What setting one option does to the others, the capabilities that follow,
// the scan-property record and the frame geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "image_layer_util.h"
#include "option_layer_util.h"

using image_layer_test::ErrorLine;
using image_layer_test::LogCapture;
using namespace option_layer_test;

namespace {

// Both reload bits together, the value a set reports when it changes other options or the scan
// parameters.
const SANE_Word kInfoReload = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

// SetUp resets every global, so one test's option values and flags cannot leak into the next.
class OptionRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetState(); }
};

// A Selko2 device object as the option layer sees it.
class FakeSelko2 : public KeloSelko2Link {
 public:
  // When false, GetCurrentScannerStatus fails with code 4096, which ConvertToSaneErr turns into
  // SANE_STATUS_IO_ERROR.
  bool statusOk = true;
  // Copied into data[3]; the option layer shows it as the top byte of the status word, so 0xA0
  // reads back as "0xA0000000".
  unsigned char statusByte3 = 0;
  // When false, ReadSCErrorInfo fails with code 32, which ConvertToSaneErr turns into
  // SANE_STATUS_INVAL.
  bool errorOk = true;
  unsigned int errorValue = 0;
  // Holds the last geometry and split/merge flags passed to SetFrameGeometry; writes counts the
  // calls so a test can see that any were made.
  KELO_IMAGEDATA_PARAMETERS written{};
  bool writtenSplit = false, writtenMerge = false;
  int writes = 0;

  bool GetCurrentScannerStatus(unsigned char* data, unsigned int* lastError) override {
    if (!statusOk) {
      *lastError = 4096;
      return false;
    }
    data[3] = statusByte3;
    return true;
  }
  bool ReadSCErrorInfo(unsigned int* value, unsigned int* lastError) override {
    if (!errorOk) {
      *lastError = 32;
      return false;
    }
    *value = errorValue;
    return true;
  }
  SANE_Status ConvertToSaneErr(unsigned int code) override {
    // Only 4096 becomes an I/O error; every other code, 32 included, becomes SANE_STATUS_INVAL.
    return code == 4096 ? SANE_STATUS_IO_ERROR : SANE_STATUS_INVAL;
  }
  void SetFrameGeometry(const KELO_IMAGEDATA_PARAMETERS& face, bool split, bool merge) override {
    written = face;
    writtenSplit = split;
    writtenMerge = merge;
    ++writes;
  }
  // The fourth field is the one GetParameters reports as lines, so the buffer SELKO2_FRONT_LOWER
  // comes back as 1000 + SELKO2_FRONT_LOWER lines.
  KELO_IMAGEDATA_PARAMETERS GetBufferGeometry(KELO_SELKO2_BUFFER buffer) override {
    // Each buffer tells itself apart by its line count.
    return KELO_IMAGEDATA_PARAMETERS{9, 9, 100 + buffer, 1000 + buffer, 300 + buffer, 9};
  }
};

}  // namespace

TEST_F(OptionRulesTest, FirstSetOfAnAreaOptionAsksNoReload) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  // Custom paper makes the six area options settable at all.
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
  for (int option : {OPTION_TL_X, OPTION_TL_Y, OPTION_BR_X, OPTION_BR_Y, OPTION_PAGE_WIDTH, OPTION_PAGE_HEIGHT}) {
    // The front end's variable may hold anything; only this call's bits
    // come back.
    SANE_Int info = 0x7FFF;
    // The first set of each option to 30 mm must report no bits, and the 0x7FFF fill shows the
    // call writes info rather than OR-ing into it.
    EXPECT_EQ(SetWord(option, Mm(30), &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0) << option;
    info = 0x7FFF;
    // A second set of the same option to 40 mm reports both reload bits.
    EXPECT_EQ(SetWord(option, Mm(40), &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, kInfoReload) << option;
  }
}

TEST_F(OptionRulesTest, ShadowAndHighlightStayApartExceptForScanimage) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_TONE_ADJUSTMENT, "Custom"), SANE_STATUS_GOOD);
  // Highlight is kept above shadow: with shadow at its default 10, a highlight of 5 is stored as
  // 11.
  EXPECT_EQ(SetWord(OPTION_HIGHLIGHT, 5), SANE_STATUS_GOOD);
  EXPECT_EQ(Word(OPTION_HIGHLIGHT), 11);
  // Shadow is kept below highlight in the same way: 200 is stored as 11 - 1 = 10.
  EXPECT_EQ(SetWord(OPTION_SHADOW, 200), SANE_STATUS_GOOD);
  EXPECT_EQ(Word(OPTION_SHADOW), 10);

  // With the scanimage flag set, the same highlight of 5 is stored unchanged.
  g_bIsScanimage = 1;
  EXPECT_EQ(SetWord(OPTION_HIGHLIGHT, 5), SANE_STATUS_GOOD);
  EXPECT_EQ(Word(OPTION_HIGHLIGHT), 5);
}

TEST_F(OptionRulesTest, PaperOnTheFeederSetsTheArea) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_SOURCE, "Adf-front"), SANE_STATUS_GOOD);
  SANE_Int info = 0;
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Letter", &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info, kInfoReload);
  // Letter on the feeder fills both the page size and the area; 0xD80000 is the 216 mm width that
  // the frame test also uses.
  EXPECT_EQ(Word(OPTION_PAGE_WIDTH), 0xD80000);
  EXPECT_EQ(Word(OPTION_PAGE_HEIGHT), 18310758);
  EXPECT_EQ(Word(OPTION_BR_X), 0xD80000);
  EXPECT_EQ(Word(OPTION_BR_Y), 18310758);
  EXPECT_EQ(Word(OPTION_TL_X), 0);
  EXPECT_EQ(Word(OPTION_TL_Y), 0);
  // The corners' ranges shrink to the paper, so no corner can be set outside the page.
  EXPECT_EQ(GetOptionDescriptor(OPTION_BR_Y)->constraint.range->max, 18310758);
  EXPECT_EQ(GetOptionDescriptor(OPTION_TL_X)->constraint.range->max, 0xD80000);

  // The area's corners follow the paper: a front end cannot ask otherwise
  // (they are inactive) until the paper is Custom.
  ASSERT_EQ(SetWord(OPTION_PAGE_AUTO, 0), SANE_STATUS_GOOD);
  // With page-auto off and a named paper, all six area options are inactive.
  for (int option : {OPTION_TL_X, OPTION_TL_Y, OPTION_BR_X, OPTION_BR_Y, OPTION_PAGE_WIDTH, OPTION_PAGE_HEIGHT})
    EXPECT_FALSE(Active(option)) << option;
  // An inactive option refuses a set with SANE_STATUS_INVAL and keeps its earlier value.
  EXPECT_EQ(SetWord(OPTION_BR_X, Mm(100), &info), SANE_STATUS_INVAL);
  EXPECT_EQ(Word(OPTION_BR_X), 0xD80000);
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
  for (int option : {OPTION_TL_X, OPTION_TL_Y, OPTION_BR_X, OPTION_BR_Y, OPTION_PAGE_WIDTH, OPTION_PAGE_HEIGHT})
    EXPECT_TRUE(Active(option)) << option;
  // After Custom the same set that was refused succeeds and stores the value as given.
  EXPECT_EQ(SetWord(OPTION_BR_X, Mm(100), &info), SANE_STATUS_GOOD);
  EXPECT_EQ(Word(OPTION_BR_X), Mm(100));
}

// The line-art settings are inactive whenever the line-art method is: with
// a libimgforge without its drop-out entry the mode is the scanner's own
// and "bw-mode" cannot be chosen.
TEST_F(OptionRulesTest, BinarizationSettingsFollowTheLineArtMethod) {
  Libraries libs;
  // Only the drop-out entry is withdrawn; the other libraries keep Libraries' defaults.
  libs.dropout = false;
  ASSERT_EQ(Open(kSelko2, libs), SANE_STATUS_GOOD);
  // Without the drop-out entry line art is the scanner's own, so bw-mode and all three of its
  // tuning options are inactive.
  EXPECT_FALSE(Active(OPTION_BW_MODE));
  for (int option : {OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD, OPTION_BW_SDTC_VARIANCE})
    EXPECT_FALSE(Active(option)) << option;
}

TEST_F(OptionRulesTest, FlatbedPaperAndSourceSetTheBedSize) {
  ASSERT_EQ(Open(kBrenna), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Legal"), SANE_STATUS_GOOD);
  // Legal on the feeder puts bottom-right y at 355.6 mm, above the flatbed's 297 mm ceiling.
  ASSERT_EQ(Word(OPTION_BR_Y), Mm(355.6));
  ASSERT_EQ(SetText(OPTION_SOURCE, "Flatbed"), SANE_STATUS_GOOD);
  EXPECT_EQ(GetOptionDescriptor(OPTION_BR_Y)->constraint.range->max, KELO_LENGTH_297MM);
  EXPECT_EQ(GetOptionDescriptor(OPTION_BR_X)->constraint.range->max, KELO_LENGTH_216MM);
  // Switching to Flatbed shrinks the ranges to 216 by 297 mm and pulls the stored corner down to
  // the new maximum.
  EXPECT_EQ(Word(OPTION_BR_Y), KELO_LENGTH_297MM);  // no value left above its range

  // Flatbed: feeder options off and cleared; the paper cannot be chosen.
  for (int option :
       {OPTION_BLANK_PAGE_SKIP, OPTION_BLANK_PAGE_SKIP_SENSITIVITY, OPTION_DF_ACTION, OPTION_MF_OVERLAPPING,
        OPTION_PAPER_SIZE, OPTION_PAGE_WIDTH, OPTION_PAGE_HEIGHT, OPTION_PAGE_AUTO, OPTION_AUTOFEED})
    EXPECT_FALSE(Active(option)) << option;
  // Autofeed and page-auto are cleared to 0, not merely made inactive.
  EXPECT_EQ(Word(OPTION_AUTOFEED), 0);
  EXPECT_EQ(Word(OPTION_PAGE_AUTO), 0);

  // A Brenna scanner that detects pages on its bed keeps page-auto.
  g_PropInfo.FLATBED_PAGE_DETECTION = 1;
  // The source is set again after the page-detection flag is raised, because the option layer only
  // weighs that flag when the source is set.
  ASSERT_EQ(SetText(OPTION_SOURCE, "Flatbed"), SANE_STATUS_GOOD);
  EXPECT_TRUE(Active(OPTION_PAGE_AUTO));

  // Back on the feeder the Brenna family's feeder ranges return.
  ASSERT_EQ(SetText(OPTION_SOURCE, "Adf-front"), SANE_STATUS_GOOD);
  // Returning to the feeder restores the Brenna feeder ranges and reactivates autofeed.
  EXPECT_EQ(GetOptionDescriptor(OPTION_PAGE_WIDTH)->constraint.range->min, 0x71FFFF);
  EXPECT_EQ(GetOptionDescriptor(OPTION_PAGE_HEIGHT)->constraint.range->max, KELO_LENGTH_3175MM);
  EXPECT_TRUE(Active(OPTION_AUTOFEED));
}

TEST_F(OptionRulesTest, CustomPageHeightLimitsHeightAndResolution) {
  struct Case {
    int devType;
    bool merging;
    int resolution;
    double heightMm;
    SANE_Word storedHeight;
    SANE_Word resolutionMax;
  };
  const SANE_Word shortMax = KELO_LENGTH_355_6MM, longMax = KELO_LENGTH_863_6MM;
  // Each row lists family, merging, resolution and the requested height, then the stored height
  // and the resolution ceiling that follow. Selko at 600 dpi asked for 500 mm keeps only 355.6 mm
  // with the ceiling left at 600. Selko2 at 200 dpi keeps 1000 mm, but its ceiling drops to 200.
  const Case cases[] = {
      {kSelko, false, 600, 500, shortMax, 600},  {kBrenna, false, 600, 900, longMax, 600},
      {kBrenna, false, 600, 500, Mm(500), 600},  {kSelko2, false, 200, 1000, Mm(1000), 200},
      {kSelko2, false, 200, 500, Mm(500), 300},  {kBrenna, false, 150, 500, Mm(500), 600},
      {kSelko, false, 200, 300, Mm(300), 600},   {kSelko, false, 300, 500, Mm(500), 300},
      {kSelko2, false, 300, 1000, longMax, 300}, {kBrenna, false, 300, 1000, longMax, 600},
      {kSelko2, true, 600, 500, shortMax, 600},  {kSelko2, true, 300, 500, Mm(500), 300},
      {kSelko2, true, 300, 300, Mm(300), 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.devType) + " merging " + std::to_string(c.merging) + " " +
                 std::to_string(c.resolution) + " dpi " + std::to_string(c.heightMm) + " mm");
    // Reset inside the loop, since SetUp runs once per test and each row needs fresh globals.
    ResetState();
    ASSERT_EQ(Open(c.devType), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(OPTION_RESOLUTION, c.resolution), SANE_STATUS_GOOD);
    if (c.merging) {
      ASSERT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 1), SANE_STATUS_GOOD);
    }
    ASSERT_EQ(SetWord(OPTION_PAGE_HEIGHT, Mm(c.heightMm)), SANE_STATUS_GOOD);
    EXPECT_EQ(Word(OPTION_PAGE_HEIGHT), c.storedHeight);
    // The global ranges are checked directly because the descriptors' constraints read from them.
    EXPECT_EQ(g_tResolutionRange.max, c.resolutionMax);
    // The bottom-right y ceiling follows the stored page height.
    EXPECT_EQ(g_tBottomRightYRange.max, c.storedHeight);
    // The height moves only the resolution's ceiling, never the resolution already set.
    EXPECT_EQ(Word(OPTION_RESOLUTION), c.resolution);
  }
}

TEST_F(OptionRulesTest, CustomPaperOnTheFeederLimitsTheResolution) {
  struct Case {
    int devType;
    bool merging;
    double heightMm;
    SANE_Word resolutionMax;
  };
  const Case cases[] = {
      {kBrenna, false, 1000, 200}, {kBrenna, false, 800, 600}, {kSelko2, false, 1000, 200},
      {kSelko2, false, 500, 300},  {kSelko, false, 300, 600},  {kSelko2, true, 300, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.devType) + " " + std::to_string(c.heightMm) + " mm");
    ResetState();
    ASSERT_EQ(Open(c.devType), SANE_STATUS_GOOD);
    if (c.merging) {
      ASSERT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 1), SANE_STATUS_GOOD);
    }
    // The height is written straight into the option values, bypassing the setter, so any limit
    // must come from choosing Custom itself.
    g_OptSelected[OPTION_PAGE_HEIGHT] = Mm(c.heightMm);
    ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
    // A Brenna custom page of 1000 mm lowers the ceiling to 200 dpi, while 800 mm leaves it at
    // 600.
    EXPECT_EQ(g_tResolutionRange.max, c.resolutionMax);
    // The current resolution must not be left above the new ceiling.
    EXPECT_LE(Word(OPTION_RESOLUTION), c.resolutionMax);
    if (c.merging) {
      // With merging on, the page height range is capped at 863.6 mm.
      EXPECT_EQ(g_tPageHeightRange.max, KELO_LENGTH_863_6MM);
    }
  }
}

TEST_F(OptionRulesTest, FrontBackMergingForcesDuplexAndHardwareRotation) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_SOURCE, "Adf-front"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_ROTATION, "Auto"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_CROPPING, "Overscan"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 1), SANE_STATUS_GOOD);
  // Merging needs both faces, so the source becomes Adf-duplex, which the record holds as face 3.
  EXPECT_EQ(Text(OPTION_SOURCE), "Adf-duplex");
  EXPECT_EQ(g_PropInfo.SCAN_FACE, 3);
  // The source and split are locked while merging is on, and the back-side location option opens.
  EXPECT_FALSE(Active(OPTION_SOURCE));
  EXPECT_FALSE(Active(OPTION_SPLIT_IMAGE));
  EXPECT_TRUE(Active(OPTION_BACK_SIDE_LOCATION));
  // Rotation falls back to "0" and Auto leaves the list, which now ends at "270" after four
  // choices; cropping falls back to Old_specification.
  EXPECT_EQ(Text(OPTION_ROTATION), "0");
  EXPECT_EQ(Text(OPTION_CROPPING), "Old_specification");
  const SANE_Option_Descriptor* rotation = GetOptionDescriptor(OPTION_ROTATION);
  EXPECT_STREQ(rotation->constraint.string_list[3], "270");
  EXPECT_EQ(rotation->constraint.string_list[4], nullptr);
  EXPECT_EQ(rotation->size, 6);  // never smaller than a front end may have allocated
  EXPECT_EQ(SetText(OPTION_ROTATION, "Auto"), SANE_STATUS_INVAL);
  // An inactive source refuses even a value from its own list.
  EXPECT_EQ(SetText(OPTION_SOURCE, "Adf-front"), SANE_STATUS_INVAL);  // inactive now
  EXPECT_EQ(g_tPageHeightRange.max, KELO_LENGTH_863_6MM);

  // Turning merging off restores the 3175 mm height range and the source, and closes back-side
  // location.
  ASSERT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 0), SANE_STATUS_GOOD);
  EXPECT_EQ(g_tPageHeightRange.max, KELO_LENGTH_3175MM);
  EXPECT_FALSE(Active(OPTION_BACK_SIDE_LOCATION));
  EXPECT_TRUE(Active(OPTION_SOURCE));
}

TEST_F(OptionRulesTest, ModeDecidesTheBinarizationAndSharpnessOptions) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  struct Case {
    const char* mode;
    const char* bwMode;
    std::vector<int> active, inactive;
  };
  const Case cases[] = {
      {"Color",
       nullptr,
       {OPTION_CLEANUP_SHARPNESS_COLOR, OPTION_COLOR_CLEANUP},
       {OPTION_THRESHOLD, OPTION_BW_MODE, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_SDTC_VARIANCE, OPTION_DROP_OUT}},
      {"Gray",
       nullptr,
       {OPTION_DROP_OUT, OPTION_COLOR_CLEANUP},
       {OPTION_THRESHOLD, OPTION_BW_MODE, OPTION_CLEANUP_SHARPNESS_COLOR}},
      {"Lineart",
       "iDTC",
       {OPTION_BW_MODE, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD, OPTION_DROP_OUT},
       {OPTION_THRESHOLD, OPTION_BW_SDTC_VARIANCE, OPTION_TONE_ADJUSTMENT, OPTION_CLEANUP_SHARPNESS_COLOR,
        OPTION_COLOR_CLEANUP}},
      {"Lineart",
       "SDTC",
       {OPTION_BW_SDTC_VARIANCE, OPTION_TONE_ADJUSTMENT, OPTION_CLEANUP_SHARPNESS_COLOR},
       {OPTION_THRESHOLD, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD}},
      {"Lineart",
       "Threshold",
       {OPTION_THRESHOLD},
       {OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_IDTC_BACKGROUND_THRESHOLD, OPTION_BW_SDTC_VARIANCE}},
      {"Lineart",
       "Error-diffusion",
       {OPTION_BW_MODE},
       {OPTION_THRESHOLD, OPTION_BW_IDTC_SENSITIVITY, OPTION_BW_SDTC_VARIANCE}},
  };
  // Rows run in order on one open device, so each mode change starts from the previous row's
  // settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.bwMode ? c.bwMode : ""));
    ASSERT_EQ(SetText(OPTION_MODE, c.mode), SANE_STATUS_GOOD);
    if (c.bwMode) {
      ASSERT_EQ(SetText(OPTION_BW_MODE, c.bwMode), SANE_STATUS_GOOD);
    }
    for (int o : c.active) EXPECT_TRUE(Active(o)) << o;
    for (int o : c.inactive) EXPECT_FALSE(Active(o)) << o;
  }

  // Line art offers edge processing, colour image emphasis.
  ASSERT_EQ(SetText(OPTION_BW_MODE, "SDTC"), SANE_STATUS_GOOD);
  // In line art the sharpness option offers edge processing, and Smoothing is recorded as 160.
  EXPECT_EQ(SetText(OPTION_CLEANUP_SHARPNESS_COLOR, "Smoothing"), SANE_STATUS_GOOD);
  EXPECT_EQ(g_PropInfo.CLEANUP_SHARPNESS, 160);
  // Another option's set keeps the choice; a mode change clears it.
  ASSERT_EQ(SetWord(OPTION_RESOLUTION, 300), SANE_STATUS_GOOD);
  // A set of an unrelated option leaves the sharpness choice in place.
  EXPECT_EQ(Text(OPTION_CLEANUP_SHARPNESS_COLOR), "Smoothing");
  ASSERT_EQ(SetText(OPTION_MODE, "Color"), SANE_STATUS_GOOD);
  // A mode change resets the choice to None; colour's list has no Smoothing, so that set is
  // refused.
  EXPECT_EQ(Text(OPTION_CLEANUP_SHARPNESS_COLOR), "None");
  EXPECT_EQ(SetText(OPTION_CLEANUP_SHARPNESS_COLOR, "Smoothing"), SANE_STATUS_INVAL);
  EXPECT_EQ(SetText(OPTION_CLEANUP_SHARPNESS_COLOR, "Descreen-level-2"), SANE_STATUS_GOOD);
  // Descreen-level-2 in colour is recorded as 160, the same code Smoothing had in line art.
  EXPECT_EQ(g_PropInfo.CLEANUP_SHARPNESS, 160);
}

TEST_F(OptionRulesTest, SharpnessChoicesFollowTheBoundFilters) {
  struct Case {
    const char* name;
    Libraries libs;
    const char* mode;
    bool active;
    const char* lastChoice;  // the list's last text
  };
  // Each row pairs the bound libraries and mode with whether the sharpness option is active and
  // the last text in its list.
  const Case cases[] = {
      {"grey", {}, "Gray", false, "Emphasis-level-1"},
      {"no filter, colour", {true, false, true, true}, "Color", false, "Emphasis-level-1"},
      {"no filter, grey", {true, false, true, true}, "Gray", false, "Emphasis-level-1"},
      {"no filter, line art", {true, false, true, true}, "Lineart", true, "Emphasis-level-1"},
      {"colour only", {true, true, false, true}, "Color", true, "Descreen-level-4"},
      {"colour only, no filter", {true, false, false, true}, "Color", false, "Descreen-level-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    ASSERT_EQ(Open(kSelko2, c.libs), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_MODE, c.mode), SANE_STATUS_GOOD);
    if (!strcmp(c.mode, "Lineart")) {
      ASSERT_EQ(SetText(OPTION_BW_MODE, "SDTC"), SANE_STATUS_GOOD);
    }
    EXPECT_EQ(Active(OPTION_CLEANUP_SHARPNESS_COLOR), c.active);
    const SANE_String_Const* list = GetOptionDescriptor(OPTION_CLEANUP_SHARPNESS_COLOR)->constraint.string_list;
    // Walks to the last non-null entry; list[n + 1] is the terminating null, so list[n] is the
    // final choice.
    int n = 0;
    while (list[n + 1]) ++n;
    EXPECT_STREQ(list[n], c.lastChoice);
    // Whatever list is offered, the value opens at None.
    EXPECT_EQ(Text(OPTION_CLEANUP_SHARPNESS_COLOR), "None");
  }
}

TEST_F(OptionRulesTest, Selko2SwapsToneDefaultsWithLineArt) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_MODE, "Lineart"), SANE_STATUS_GOOD);
  // Line art on Selko2 swaps in shadow 0, highlight 255 and gamma 0x10000, which is 1.0 in SANE's
  // 16.16 fixed point.
  EXPECT_EQ(g_OptSelected[OPTION_SHADOW], 0);
  EXPECT_EQ(g_OptSelected[OPTION_HIGHLIGHT], 255);
  EXPECT_EQ(g_OptSelected[OPTION_GAMMA], 0x10000);
  ASSERT_EQ(SetText(OPTION_MODE, "Gray"), SANE_STATUS_GOOD);
  // Leaving line art restores 10, 230 and 0x19999, about 1.6 in fixed point.
  EXPECT_EQ(g_OptSelected[OPTION_SHADOW], 10);
  EXPECT_EQ(g_OptSelected[OPTION_HIGHLIGHT], 230);
  EXPECT_EQ(g_OptSelected[OPTION_GAMMA], 0x19999);

  // With the old line-art table setting there is no swap, and shadow stays at 10.
  g_stDravnIni.iUseOldBWLutParam = 1;
  ASSERT_EQ(SetText(OPTION_MODE, "Lineart"), SANE_STATUS_GOOD);
  EXPECT_EQ(g_OptSelected[OPTION_SHADOW], 10);

  // Other families keep their values.
  ResetState();
  ASSERT_EQ(Open(kSelko), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_MODE, "Lineart"), SANE_STATUS_GOOD);
  // Selko keeps its shadow of 10 in line art; only Selko2 swaps.
  EXPECT_EQ(g_OptSelected[OPTION_SHADOW], 10);
}

TEST_F(OptionRulesTest, BadValuesAreRefusedAndLeaveTheValue) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  LogCapture log;
  struct Case {
    const char* name;
    int option;
    std::function<SANE_Status()> set;
  };
  // Two lies outside a boolean's 0..1.
  SANE_Word two = 2;
  char unterminated[64];
  // 64 bytes of 'A' with no terminating null, longer than the source option, so the setter must
  // stop at the option's size.
  memset(unterminated, 'A', sizeof unterminated);
  const Case cases[] = {
      {"text not offered", OPTION_SOURCE, [] { return SetText(OPTION_SOURCE, "ADF"); }},
      {"text past the size", OPTION_SOURCE, [&] { return SetControlOption(OPTION_SOURCE, unterminated, nullptr); }},
      {"bool out of range", OPTION_AUTOFEED, [&] { return SetControlOption(OPTION_AUTOFEED, &two, nullptr); }},
      {"inactive option", OPTION_THRESHOLD, [] { return SetWord(OPTION_THRESHOLD, 40); }},
      {"group", OPTION_ADVANCED_GROUP, [] { return SetWord(OPTION_ADVANCED_GROUP, 1); }},
      {"option count", OPTION_NUM_OPTS, [] { return SetWord(OPTION_NUM_OPTS, 3); }},
      {"null value", OPTION_RESOLUTION, [] { return SetControlOption(OPTION_RESOLUTION, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SANE_Word before[OPTION_TOTAL_NUM];
    // A snapshot of every option value; a refused set must leave all of them unchanged, not only
    // its own.
    memcpy(before, g_OptSelected, sizeof before);
    EXPECT_EQ(c.set(), SANE_STATUS_INVAL);
    EXPECT_EQ(memcmp(before, g_OptSelected, sizeof before), 0);
  }
  std::string text = log.Stop();
  // Each refusal path leaves its own error line in the log.
  EXPECT_NE(text.find(ErrorLine("SetControlOption", "can not set")), std::string::npos);
  EXPECT_NE(text.find(ErrorLine("SetControlOption", "CheckSetValue() != SANE_STATUS_GOOD")), std::string::npos);
  EXPECT_NE(text.find(ErrorLine("SetControlOption", "SANE_STATUS_INVAL")), std::string::npos);

  // The defaults file may still set an inactive option.
  SANE_Word threshold = 40;
  // The defaults path skips the active check, so the inactive threshold takes 40.
  EXPECT_EQ(SetDefaultControlOption(OPTION_THRESHOLD, &threshold, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(g_OptSelected[OPTION_THRESHOLD], 40);
}

TEST_F(OptionRulesTest, ScannerStatusOptionsOfTheSelko2Family) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  FakeSelko2 device;
  g_pSelko2Link = &device;
  // Eleven bytes hold "0x", eight hex digits and the terminating null.
  char text[11];
  device.statusByte3 = 0xA0;
  ASSERT_EQ(GetControlOption(OPTION_GET_SC_STATUS, text), SANE_STATUS_GOOD);
  EXPECT_STREQ(text, "0xA0000000");
  device.errorValue = 0x00120304;
  // The error value is printed as eight hex digits with leading zeros kept.
  ASSERT_EQ(GetControlOption(OPTION_GET_SC_ERROR, text), SANE_STATUS_GOOD);
  EXPECT_STREQ(text, "0x00120304");

  device.statusOk = device.errorOk = false;
  LogCapture log;
  // Status fails with code 4096, which becomes SANE_STATUS_IO_ERROR; the error read fails with 32,
  // which becomes SANE_STATUS_INVAL.
  EXPECT_EQ(GetControlOption(OPTION_GET_SC_STATUS, text), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(GetControlOption(OPTION_GET_SC_ERROR, text), SANE_STATUS_INVAL);
  std::string logged = log.Stop();
  EXPECT_NE(logged.find(ErrorLine("GetControlOption",
                                  "g_pCSelko2ScanFunc->GetCurrentScannerStatus(szData, &dwLastError) != TRUE")),
            std::string::npos);
  EXPECT_NE(logged.find(ErrorLine("GetControlOption", "g_pCSelko2ScanFunc->ReadSCErrorInfo(szData) != TRUE")),
            std::string::npos);
}

TEST_F(OptionRulesTest, PropertyRecordKeepsSignedValuesSigned) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_TONE_ADJUSTMENT, "Custom"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BRIGHTNESS, -100), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_CONTRAST, -127), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_COLOR_CLEANUP, "White"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_COLOR_CLEANUP_CLEANNESS, -5), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_MODE, "Lineart"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BW_IDTC_SENSITIVITY, -50), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BW_IDTC_BACKGROUND_THRESHOLD, -49), SANE_STATUS_GOOD);
  // Negative values must reach the record with their sign intact.
  EXPECT_EQ(g_PropInfo.BRIGHTNESS, -100);
  EXPECT_EQ(g_PropInfo.CONTRAST, -127);
  EXPECT_EQ(g_PropInfo.COLOR_CLEANUP_CLEANNESS, -5);
  EXPECT_EQ(g_PropInfo.BW_IDTC_SENSITIVITY, -50);
  EXPECT_EQ(g_PropInfo.BW_IDTC_BACKGROUND_THRESHOLD, -49);
}

TEST_F(OptionRulesTest, PropertyRecordFromTheValues) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_SOURCE, "Adf-back"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_RESOLUTION, 300), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_PAGE_WIDTH, 0xD80000), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BR_X, 0xD80000), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_TL_X, 1387 * 100), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BLANK_PAGE_SKIP, 1), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BLANK_PAGE_SKIP_SENSITIVITY, 1), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_ROTATION, "Auto"), SANE_STATUS_GOOD);
  const KELO_PROP_INFO& p = g_PropInfo;
  // Adf-back is recorded as face 2; Adf-duplex, in the merging test, is face 3.
  EXPECT_EQ(p.SCAN_FACE, 2);
  EXPECT_EQ(p.SCAN_RES_X, 300);
  EXPECT_EQ(p.SCAN_RES_Y, 300);
  EXPECT_EQ(p.SCAN_MODE, 2);
  // The record holds each length as the option word divided by 1387, so 1387 * 100 becomes 100.0.
  EXPECT_DOUBLE_EQ(p.TOP_LEFT_X, 100.0);
  EXPECT_DOUBLE_EQ(p.BOTTOM_RIGHT_X, 0xD80000 / 1387.0);
  EXPECT_DOUBLE_EQ(p.CUST_PAGE_WIDTH, 0xD80000 / 1387.0);
  EXPECT_EQ(p.PAPER_SIZE, 12);  // page-auto with the standard cropping
  EXPECT_EQ(p.GAMMA, 1600);
  EXPECT_EQ(p.BW_SDTC_VARIANCE, 96);
  EXPECT_EQ(p.BLANK_PAGE_SKIP, 1);
  // A skip sensitivity of 1 is recorded as -2.
  EXPECT_EQ(p.BLANK_PAGE_SKIP_SENSITIVITY, -2);
  EXPECT_EQ(p.ROTATION, 4);  // the Selko2 family keeps the code
  EXPECT_EQ(p.DROPOUT_COLOR, 3);
  EXPECT_EQ(p.AUTOFEED, 1);

  ASSERT_EQ(SetWord(OPTION_PAGE_AUTO, 0), SANE_STATUS_GOOD);
  // With page-auto off the paper code is 0 until a named paper is chosen; B5 then gives 4.
  EXPECT_EQ(p.PAPER_SIZE, 0);
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "B5"), SANE_STATUS_GOOD);
  EXPECT_EQ(p.PAPER_SIZE, 4);

  // Other families keep degrees; their pipelines ask no orientation unit,
  // so "Auto" is not offered and a front end that sends it is refused.
  for (int family : {kSelko, kBrenna}) {
    SCOPED_TRACE(family);
    ResetState();
    ASSERT_EQ(Open(family), SANE_STATUS_GOOD);
    // Selko and Brenna record rotation as degrees, so "270" is stored as 270.
    ASSERT_EQ(SetText(OPTION_ROTATION, "270"), SANE_STATUS_GOOD);
    EXPECT_EQ(g_PropInfo.ROTATION, 270);
    const SANE_Option_Descriptor* rotation = GetOptionDescriptor(OPTION_ROTATION);
    EXPECT_STREQ(rotation->constraint.string_list[3], "270");
    EXPECT_EQ(rotation->constraint.string_list[4], nullptr);
    EXPECT_EQ(SetText(OPTION_ROTATION, "Auto"), SANE_STATUS_INVAL);
    // The refused Auto leaves both the option value and the record at 270.
    EXPECT_EQ(Text(OPTION_ROTATION), "270");
    EXPECT_EQ(g_PropInfo.ROTATION, 270);
  }
}

TEST_F(OptionRulesTest, FrameGeometryForOptionCombinations) {
  struct Case {
    const char* name;
    int devType;
    const char* mode;
    int resolution;
    const char* paper;
    const char* cropping;  // Selko2 only
    const char* rotation;
    SANE_Frame format;
    int pixels, lines, bytes, depth;
  };
  // Line art at 600 dpi: 5103 pixels packed 8 per byte round up to 638 bytes. Colour A5 at 200 dpi
  // gives 1165 * 3 = 3495 bytes. Turning it a quarter swaps pixels and lines: 1653 * 3 = 4959.
  // Overscan: 10206 + 936 = 11142 units is capped at 10368, halved at 600 dpi to 5184 pixels and
  // 15552 bytes.
  const Case cases[] = {
      // 216 mm is 10206 units: 5103 pixels at 600 dpi, 638 bytes of line art.
      {"line art letter", kSelko2, "Lineart", 600, "Letter", "Old_specification", "0", SANE_FRAME_GRAY, 5103, 6600, 638,
       1},
      {"grey A4", kSelko2, "Gray", 300, "A4", "Old_specification", "0", SANE_FRAME_GRAY, 2480, 3508, 2480, 8},
      {"colour A5", kSelko, "Color", 200, "A5", nullptr, "0", SANE_FRAME_RGB, 1165, 1653, 3495, 8},
      {"turned a quarter", kSelko, "Color", 200, "A5", nullptr, "90", SANE_FRAME_RGB, 1653, 1165, 4959, 8},
      // Overscan grows the custom page by 936 units, capped at 10368 wide.
      {"overscan custom", kSelko2, "Color", 600, "Custom", "Overscan", "0", SANE_FRAME_RGB, 5184, 8868, 15552, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    ASSERT_EQ(Open(c.devType), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_SOURCE, "Adf-front"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_MODE, c.mode), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(OPTION_RESOLUTION, c.resolution), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_PAPER_SIZE, c.paper), SANE_STATUS_GOOD);
    if (c.cropping) {
      ASSERT_EQ(SetText(OPTION_CROPPING, c.cropping), SANE_STATUS_GOOD);
    }
    ASSERT_EQ(SetText(OPTION_ROTATION, c.rotation), SANE_STATUS_GOOD);
    // A custom size is set after paper and rotation, so those later steps cannot overwrite it.
    if (std::string(c.paper) == "Custom") {
      ASSERT_EQ(SetWord(OPTION_PAGE_WIDTH, KELO_LENGTH_216MM), SANE_STATUS_GOOD);
      ASSERT_EQ(SetWord(OPTION_PAGE_HEIGHT, KELO_LENGTH_355_6MM), SANE_STATUS_GOOD);
    }
    SANE_Parameters params;
    ASSERT_EQ(GetParameters(&params), SANE_STATUS_GOOD);
    EXPECT_EQ(params.format, c.format);
    EXPECT_EQ(params.last_frame, 1);
    EXPECT_EQ(params.pixels_per_line, c.pixels);
    EXPECT_EQ(params.lines, c.lines);
    EXPECT_EQ(params.bytes_per_line, c.bytes);
    EXPECT_EQ(params.depth, c.depth);
    // For a plain feeder scan both image-data records must hold the same geometry.
    EXPECT_EQ(memcmp(&g_ImgDataInfo[0], &g_ImgDataInfo[1], sizeof g_ImgDataInfo[0]), 0);
  }
}

TEST_F(OptionRulesTest, CrossedCornersGiveAnEmptyFrame) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "Custom"), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_BR_X, Mm(30)), SANE_STATUS_GOOD);
  // Top-left x past bottom-right x yields zero width, not a negative one.
  ASSERT_EQ(SetWord(OPTION_TL_X, Mm(100)), SANE_STATUS_GOOD);
  SANE_Parameters params;
  ASSERT_EQ(GetParameters(&params), SANE_STATUS_GOOD);
  EXPECT_EQ(params.pixels_per_line, 0);
  EXPECT_EQ(params.bytes_per_line, 0);
}

TEST_F(OptionRulesTest, SimpleScanAreaBeforeItSetsAPageSize) {
  struct Case {
    int devType;
    int resolution;
    SANE_Word length;
  };
  // Before simple-scan sets a page size, the area is 216 mm wide and its length depends on family
  // and resolution: Selko at 400 dpi gets 355.6 mm, and at 300 dpi 863.6 mm.
  const Case cases[] = {
      {kSelko, 400, KELO_LENGTH_355_6MM},  {kSelko, 300, KELO_LENGTH_863_6MM}, {kSelko2, 600, KELO_LENGTH_355_6MM},
      {kSelko2, 250, KELO_LENGTH_863_6MM}, {kSelko2, 200, KELO_LENGTH_3175MM}, {kBrenna, 300, KELO_LENGTH_863_6MM},
      {kBrenna, 150, KELO_LENGTH_3175MM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.devType) + " " + std::to_string(c.resolution));
    // Resets the globals with simple-scan as the front end, which takes the page-size path these
    // rows check.
    ResetState(FrontEnd::SimpleScan);
    ASSERT_EQ(Open(c.devType), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(OPTION_RESOLUTION, c.resolution), SANE_STATUS_GOOD);
    EXPECT_DOUBLE_EQ(g_PropInfo.BOTTOM_RIGHT_X, KELO_LENGTH_216MM / 1387.0);
    EXPECT_DOUBLE_EQ(g_PropInfo.BOTTOM_RIGHT_Y, c.length / 1387.0);
    EXPECT_DOUBLE_EQ(g_PropInfo.CUST_PAGE_LENGTH, c.length / 1387.0);
  }
  // Once simple-scan has set a page size, the area is that page.
  ResetState(FrontEnd::SimpleScan);
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  g_bIsAutomatic = 0;
  // With g_bIsAutomatic cleared, choosing A5 puts the area's length at 210 mm.
  ASSERT_EQ(SetText(OPTION_PAPER_SIZE, "A5"), SANE_STATUS_GOOD);
  EXPECT_DOUBLE_EQ(g_PropInfo.BOTTOM_RIGHT_Y, Mm(210) / 1387.0);
}

TEST_F(OptionRulesTest, ParametersOfTheFaceOrPartBeingServed) {
  ASSERT_EQ(Open(kSelko2), SANE_STATUS_GOOD);
  FakeSelko2 device;
  g_pSelko2Link = &device;
  SANE_Parameters params;
  // A null output pointer is refused.
  EXPECT_EQ(GetParameters(nullptr), SANE_STATUS_INVAL);

  // Split duplex: the geometry goes to the device's halves, and each half
  // reports its own.
  ASSERT_EQ(SetWord(OPTION_SPLIT_IMAGE, 1), SANE_STATUS_GOOD);
  // Turning split on sends the frame geometry to the device, with the split flag set.
  EXPECT_GT(device.writes, 0);
  EXPECT_TRUE(device.writtenSplit);
  EXPECT_EQ(device.written.iPixelsPerLine, g_ImgDataInfo[0].iPixelsPerLine);
  const struct {
    int doubleBack, frontUpper, backUpper;
    int lines;
  } halves[] = {{0, 1, 1, 1000 + SELKO2_FRONT_UPPER},
                {0, 0, 1, 1000 + SELKO2_FRONT_LOWER},
                {1, 1, 1, 1000 + SELKO2_BACK_UPPER},
                {1, 1, 0, 1000 + SELKO2_BACK_LOWER}};
  // The read flags pick the buffer served: double-back 0 with front-upper 1 gives the front upper
  // half, front-upper 0 the lower; double-back 1 picks the back half by back-upper.
  for (const auto& h : halves) {
    g_bIsReadDoubleBack = h.doubleBack;
    g_bIsReadFrontUpper = h.frontUpper;
    g_bIsReadBackUpper = h.backUpper;
    ASSERT_EQ(GetParameters(&params), SANE_STATUS_GOOD);
    EXPECT_EQ(params.lines, h.lines);
    EXPECT_EQ(params.format, SANE_FRAME_RGB);  // format and depth stay the frame's
    EXPECT_EQ(params.depth, 8);
  }

  // While a later half is served, a set keeps the served geometry.
  g_bIsReadDoubleBack = 0;
  g_bIsReadFrontUpper = 0;
  // While the front lower half is served, a mode change must leave g_ImgDataInfo[0] untouched.
  KELO_IMAGEDATA_PARAMETERS before = g_ImgDataInfo[0];
  ASSERT_EQ(SetText(OPTION_MODE, "Gray"), SANE_STATUS_GOOD);
  EXPECT_EQ(memcmp(&before, &g_ImgDataInfo[0], sizeof before), 0);
  // Front-upper is raised again so that the later reads come from the front upper half.
  g_bIsReadFrontUpper = 1;

  ASSERT_EQ(SetWord(OPTION_SPLIT_IMAGE, 0), SANE_STATUS_GOOD);
  ASSERT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 1), SANE_STATUS_GOOD);
  // Merging sends the geometry with the merge flag, and the merged buffer's line count is
  // reported.
  EXPECT_TRUE(device.writtenMerge);
  ASSERT_EQ(GetParameters(&params), SANE_STATUS_GOOD);
  EXPECT_EQ(params.lines, 1000 + SELKO2_MERGED);

  // A source code no face has is refused.
  g_PropInfo.SCAN_FACE = 5;
  // A face code that matches no face makes GetParameters refuse.
  EXPECT_EQ(GetParameters(&params), SANE_STATUS_INVAL);
}

// Colour cleanup and front/back merging are offered only while what they
// need is there: the smoothing unit loaded and ready (a unit without a ready
// flag counts as ready), MergeImage bound. Otherwise they are inactive and
// off, so a scan never meets a step that cannot run.
TEST_F(OptionRulesTest, StepsWhoseLibraryIsNotReadyAreInactiveAndOff) {
  // One flag is shared by every row through the pointer; each row writes its value before building
  // the options.
  unsigned char ready = 0;
  const struct Case {
    const char* name;
    bool smoothing, merge;
    unsigned char* flag;
    unsigned char flagValue;
    bool cleanupActive, mergeActive;
  } cases[] = {{"all there, no ready flag", true, true, nullptr, 0, true, true},
               {"smoothing unit not ready", true, true, &ready, 0, false, true},
               {"smoothing unit ready", true, true, &ready, 1, true, true},
               {"no smoothing entry", false, true, nullptr, 0, false, true},
               {"no MergeImage", true, false, nullptr, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    Libraries libs;
    libs.smoothing = c.smoothing;
    libs.merge = c.merge;
    BindLibraries(libs);
    ready = c.flagValue;
    // A null flag stands for a unit with no ready flag, which counts as ready.
    g_pToneflatInitialized = c.flag;
    const dravn::CatalogModel& m = ModelOf(kSelko2);
    // The defaults path does not exist, and CreateOptList must still succeed.
    ASSERT_EQ(CreateOptList(m.vendorId, m.productId, "/nonexistent/optdefault.xml"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_MODE, "Color"), SANE_STATUS_GOOD);
    EXPECT_EQ(Active(OPTION_COLOR_CLEANUP), c.cleanupActive);
    EXPECT_EQ(Active(OPTION_FRONT_BACK_MERGING), c.mergeActive);
    EXPECT_EQ(SetText(OPTION_COLOR_CLEANUP, "Automatic"), c.cleanupActive ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
    EXPECT_EQ(SetWord(OPTION_FRONT_BACK_MERGING, 1), c.mergeActive ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
    // GetSelectedInfo rebuilds the record, so a refused set shows as 0 there.
    GetSelectedInfo();
    EXPECT_EQ(g_PropInfo.COLOR_CLEANUP, c.cleanupActive ? 1 : 0);
    EXPECT_EQ(g_PropInfo.FRONT_BACK_MERGING, c.mergeActive ? 1 : 0);
  }
  // Cleared so the global does not keep pointing at this test's local variable.
  g_pToneflatInitialized = nullptr;
}

// "iDTC" line art needs the binarization unit: while the unit is not ready
// the method is not in the list, and a line-art default falls to "SDTC".
TEST_F(OptionRulesTest, IdtcIsOfferedOnlyWithAReadyBinarizationUnit) {
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "unit ready" : "unit not ready");
    ResetState();
    Libraries libs;
    libs.binarization = ready;
    ASSERT_EQ(Open(kSelko2, libs), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(OPTION_MODE, "Lineart"), SANE_STATUS_GOOD);
    const SANE_String_Const* list = GetOptionDescriptor(OPTION_BW_MODE)->constraint.string_list;
    // iDTC heads the list only with a ready unit; otherwise SDTC comes first.
    EXPECT_EQ(std::string(list[0]), ready ? "iDTC" : "SDTC");
    EXPECT_EQ(SetText(OPTION_BW_MODE, "iDTC"), ready ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
    GetSelectedInfo();
    // iDTC is recorded as 0 and the SDTC fallback as 1.
    EXPECT_EQ(g_PropInfo.BW_MODE, ready ? 0 : 1);
  }
}

// Tone presets, colour cleanup, split and merge are steps of the Selko2
// pipeline alone: the other families keep them off, even when a defaults
// file asks, and their fixed curve takes brightness and contrast as they are.
TEST_F(OptionRulesTest, FamiliesWithoutTheStepsKeepTheirOptionsOff) {
  for (int devType : {kSelko, kBrenna}) {
    SCOPED_TRACE(devType);
    ResetState();
    ASSERT_EQ(Open(devType), SANE_STATUS_GOOD);
    for (int option : {OPTION_TONE_ADJUSTMENT, OPTION_SHADOW, OPTION_HIGHLIGHT, OPTION_GAMMA, OPTION_COLOR_CLEANUP,
                       OPTION_COLOR_CLEANUP_CLEANNESS, OPTION_FRONT_BACK_MERGING, OPTION_BACK_SIDE_LOCATION,
                       OPTION_SPLIT_IMAGE})
      EXPECT_FALSE(Active(option)) << option;
    for (int option : {OPTION_BRIGHTNESS, OPTION_CONTRAST}) EXPECT_TRUE(Active(option)) << option;

    const SANE_Word heightMax = GetOptionDescriptor(OPTION_PAGE_HEIGHT)->constraint.range->max;
    const SANE_Word resolutionMax = GetOptionDescriptor(OPTION_RESOLUTION)->constraint.range->max;
    SANE_Word on = 1;
    for (int option : {OPTION_FRONT_BACK_MERGING, OPTION_SPLIT_IMAGE}) {
      // The defaults file's request is accepted but the value stays 0.
      EXPECT_EQ(SetDefaultControlOption(option, &on, nullptr), SANE_STATUS_GOOD);
      EXPECT_EQ(Word(option), 0) << option;
    }
    char white[] = "White";
    EXPECT_EQ(SetDefaultControlOption(OPTION_COLOR_CLEANUP, white, nullptr), SANE_STATUS_GOOD);
    // All three steps stay off in the record.
    EXPECT_EQ(g_PropInfo.FRONT_BACK_MERGING | g_PropInfo.SPLIT_IMAGE | g_PropInfo.COLOR_CLEANUP, 0);
    // Neither range moves, since the merging limits never apply.
    EXPECT_EQ(GetOptionDescriptor(OPTION_PAGE_HEIGHT)->constraint.range->max, heightMax);
    EXPECT_EQ(GetOptionDescriptor(OPTION_RESOLUTION)->constraint.range->max, resolutionMax);
    EXPECT_TRUE(Active(OPTION_SOURCE));

    EXPECT_EQ(SetWord(OPTION_BRIGHTNESS, 40), SANE_STATUS_GOOD);
    // Brightness passes to the record unchanged.
    EXPECT_EQ(g_PropInfo.BRIGHTNESS, 40);
  }
}

// Overlap detection is the scanners' one way to find a multifeed: Stop
// switches it on, and a later choice to switch it off holds.
TEST_F(OptionRulesTest, StopSwitchesOverlapDetectionOn) {
  ASSERT_EQ(Open(kSelko), SANE_STATUS_GOOD);
  ASSERT_EQ(SetText(OPTION_DF_ACTION, "Stop"), SANE_STATUS_GOOD);
  EXPECT_TRUE(Active(OPTION_MF_OVERLAPPING));
  // Stop is recorded as 1 and turns overlap detection on.
  EXPECT_EQ(g_PropInfo.DF_ACTION, 1);
  EXPECT_EQ(g_PropInfo.MF_OVERLAPPING, 1);
  ASSERT_EQ(SetWord(OPTION_MF_OVERLAPPING, 0), SANE_STATUS_GOOD);
  // Choosing Stop again after overlap was switched off leaves it off.
  ASSERT_EQ(SetText(OPTION_DF_ACTION, "Stop"), SANE_STATUS_GOOD);
  EXPECT_EQ(g_PropInfo.MF_OVERLAPPING, 0);
}
