// The shipped orientation models through the real scanimage on a simulated
// Selko2 scanner: rendered pages that the training never saw, fed turned by
// each quarter turn (one white on black), come out upright with
// `--rotation Auto`; a page without text comes out as it was fed; and so do
// the package's own test pages.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "model_catalog.h"
#include "scan_e2e_support.h"
#include "selko2_pipeline.h"
#include "test_pages.h"
#include "test_support.h"

namespace {

class OrientationModelsScanE2E : public dravn_scan_e2e::ScanimageE2E {
 protected:
  OrientationModelsScanE2E() : ScanimageE2E({"selko2", &dravn::kSelko2Models[0]}) {}

  // `fed` as the one sheet, scanned in colour at `dpi` with automatic
  // orientation; expects it back turned `right` clockwise quarter turns.
  void ExpectScannedTurned(const dravn_pages::Image& fed, int dpi, int right) {
    dravn_test::WriteFile(m_dir + "/pages/page1.pnm", dravn_pages::EncodePnm(fed));
    WriteScenario("set state=" + m_dir + "/state\n" + FeedSettings(1, dpi));
    const std::string widthMm = std::to_string(fed.width * 25.4 / dpi), heightMm = std::to_string(fed.height * 25.4 / dpi);
    auto r = Scanimage(Batch({"--source", "Adf-front", "--mode", "Color", "--resolution", std::to_string(dpi),
                              "--paper-size", "Custom", "--page-width", widthMm, "--page-height", heightMm,
                              "--page-auto=no", "--rotation", "Auto", "--tone-adjustment", "Custom", "--shadow", "0",
                              "--highlight", "255", "--gamma", "1.0"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(PagesWritten(), 1);
    dravn_pages::Image expected = fed;
    for (auto& v : expected.pixels) v = DeviceAdjustLUT_Selko2[v];
    expected = dravn_pages::QuarterTurned(expected, right);
    const dravn_pages::Image got = Scanned(1);
    ASSERT_NEAR(got.width, expected.width, 1);
    ASSERT_NEAR(got.height, expected.height, 1);
    // JPEG coding costs a few levels on average; the page in another quarter
    // turn is far more than that away.
    const dravn_pages::PageDiff diff = dravn_pages::ComparePages(got, expected, 50);
    EXPECT_LT(diff.meanAbs, 6);
    EXPECT_LT(diff.maxBlock, 16);
  }
};

dravn_pages::Image ReadPage(const std::string& path) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  dravn_pages::Image out;
  if (bgr.empty()) return out;
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  out.width = rgb.cols, out.height = rgb.rows, out.channels = 3;
  out.pixels.assign(rgb.data, rgb.data + rgb.total() * 3);
  return out;
}

struct Case {
  const char* file;
  int right;  // clockwise quarter turns that make the page upright
};

TEST_F(OrientationModelsScanE2E, HeldOutPagesComeOutUpright) {
  // 300-dpi A5 sheets, fed as the file holds them (grey as PNG, colour as JPEG).
  const std::vector<Case> cases = {
      {"latin_grey_upright.png", 0},   {"cyrillic_colour_turned90.jpg", 3}, {"cj_grey_turned180.png", 2},
      {"latin_colour_turned270.jpg", 1}, {"white_on_black_turned180.png", 2}, {"photo_no_text.jpg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TearDown();
    SetUp();
    const dravn_pages::Image fed = ReadPage(std::string(ORIENTATION_PAGES) + "/" + c.file);
    ASSERT_GT(fed.width, 0);
    ExpectScannedTurned(fed, 300, c.right);
  }
}

// The package's own test pages (a coloured band with light capitals, a large
// heading, capitals in a 5 x 7 cell font, a box, a footer), which no
// training page is drawn from, fed turned: they come out upright, and so
// does one printed light on a dark ground.
TEST_F(OrientationModelsScanE2E, ThePackagesOwnTestPagesComeOutUpright) {
  struct Case {
    const char* what;
    int dpi;
    double widthMm, heightMm;
    int number;
    bool inverted;
    int fedTurned;  // clockwise quarter turns
  };
  const std::vector<Case> cases = {
      {"first page, A4, 150 dpi, upright", 150, 210, 297, 1, false, 0},
      {"first page, A4, 300 dpi, upside down", 300, 210, 297, 1, false, 2},
      {"first page, A5, 300 dpi, a quarter turn", 300, 148, 210, 1, false, 1},
      {"light on dark, A5, 300 dpi, three quarter turns", 300, 148, 210, 2, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    dravn_pages::PageSpec spec;
    spec.dpi = c.dpi, spec.widthMm = c.widthMm, spec.heightMm = c.heightMm, spec.number = c.number;
    dravn_pages::Image page = dravn_pages::RenderDocumentPage(spec);
    if (c.inverted)
      for (auto& v : page.pixels) v = uint8_t(255 - v);
    ExpectScannedTurned(dravn_pages::QuarterTurned(page, c.fedTurned), c.dpi, (4 - c.fedTurned) % 4);
  }
}

}  // namespace
