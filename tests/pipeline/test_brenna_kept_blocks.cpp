// The Brenna page pipeline keeps each face's decoding buffer from sheet to
// sheet and cuts a face's page into the block of that face's last served
// page: its pages are those a fresh pipeline makes of each sheet, and the
// cuts do go into the served blocks. Run with the image libraries the
// staged system has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brenna_scan_func.h"
#include "dravn_paths.h"
#include "image_libs.h"
#include "pipeline_sheet.h"
#include "test_pages.h"

namespace {

struct Face {
  std::vector<unsigned char> stream;
  int width, height;
};

// A sheet on the white backing with automatic size, as the scanner
// delivers it, at 300 dpi.
Face Rendered(double widthMm, double heightMm, bool back) {
  const dravn_pages::BackedPage page = dravn_pages::RenderBackedPage(dravn_pages::Selko2FaceSpec(
      300, widthMm, heightMm, dravn_pages::BackedPageSpec::Content::Justified, back ? -0.4 : 0.6, back));
  return {dravn_pages::EncodeJpeg(page.image, false, 85), page.image.width, page.image.height};
}

const std::vector<Face>& Faces() {
  // A6, A5 and a page between them: each face shrinks and grows.
  static const std::vector<Face> faces = {Rendered(105, 148, false), Rendered(148, 210, true),
                                          Rendered(128, 182, false)};
  return faces;
}

// The first `faces` faces of two processed sheets: the same geometry and bytes.
void ExpectSamePages(const sheet::Sheet& a, const sheet::Sheet& b, int faces) {
  for (int f = 0; f < faces; ++f) {
    const KELO_IMAGEDATA_PARAMETERS& g = a.dst[f];
    ASSERT_EQ(memcmp(&g, &b.dst[f], sizeof g), 0) << "face " << f;
    ASSERT_TRUE(a.face[f] && b.face[f]) << "face " << f;
    EXPECT_EQ(memcmp(a.face[f], b.face[f], size_t(g.iBytesPerLine) * g.iLines), 0) << "face " << f;
  }
}

// The staged image libraries and libjpeg, automatic size at 300 dpi in
// colour.
class BrennaKeptBlocks : public testing::Test {
 protected:
  void SetUp() override {
    sheet::LoadJpeg();
    ASSERT_NE(g_pLibjpeg, nullptr);
    ASSERT_EQ(LoadImageLibraries(DRAVN_LIB_DIR), SANE_STATUS_GOOD);
    g_PropInfo = KELO_PROP_INFO{};
    g_PropInfo.PAPER_SIZE = 12;
    g_PropInfo.SCAN_RES_X = g_PropInfo.SCAN_RES_Y = 300;
    g_PropInfo.SCAN_MODE = 2;
  }
  void TearDown() override {
    g_PropInfo = KELO_PROP_INFO{};
    // As the backend's exit does: the crop's tables go before the library.
    if (g_FSIP_FREESINCOS) g_FSIP_FREESINCOS();
    UnLoadImageLibraries();
  }
};

TEST_F(BrennaKeptBlocks, PagesCutIntoServedBlocksAreThoseOfAFreshPipeline) {
  ASSERT_NE(g_FSIPImageProcessFunction, nullptr);
  struct Step {
    int front, back;  // faces by index; -1: none
  } steps[] = {{0, 1}, {1, 0}, {2, 2}, {0, -1}, {1, -1}, {2, 1}, {0, 0}, {1, 2}};
  CBrennaScanFunc kept;
  std::vector<unsigned char*> served;  // blocks handed back, still the pipeline's or a page's
  int n = 0, cutIntoServed = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("sheet " + std::to_string(n++));
    g_PropInfo.SCAN_FACE = step.back < 0 ? 1 : 3;
    sheet::Sheet fresh, reused;
    sheet::LoadFaces(&fresh, Faces(), step.front, step.back);
    sheet::LoadFaces(&reused, Faces(), step.front, step.back);
    CBrennaScanFunc once;
    ASSERT_EQ(once.DoImageProcess(&fresh.face[0], &fresh.face[1], fresh.src, fresh.dst, fresh.jpeg), 0);
    ASSERT_EQ(kept.DoImageProcess(&reused.face[0], &reused.face[1], reused.src, reused.dst, reused.jpeg), 0);
    cutIntoServed += sheet::CompareAndServe(fresh, reused, kept, &served);
  }
  // Every face but the first of each side and the A5 front after the A6
  // one, 11: no other page is larger than the block kept on its side. (A
  // fresh block can take the place of a freed served one, so a few more
  // would not be wrong; without the cut into served blocks it is 2.)
  EXPECT_GE(cutIntoServed, 11);
}

// Without the crop engine's own entries the cut goes through fsip_control,
// into a block of the library's: the same page.
TEST_F(BrennaKeptBlocks, WithoutTheEngineEntriesTheControlEntryCutsTheSamePage) {
  g_PropInfo.SCAN_FACE = 3;
  const auto engine = g_FSIPImageProcessFunction;
  sheet::Sheet sheets[2];
  for (int viaControl = 0; viaControl < 2; ++viaControl) {
    g_FSIPImageProcessFunction = viaControl ? nullptr : engine;
    sheet::LoadFaces(&sheets[viaControl], Faces(), 1, 2);
    CBrennaScanFunc pipeline;
    sheet::Sheet& s = sheets[viaControl];
    ASSERT_EQ(pipeline.DoImageProcess(&s.face[0], &s.face[1], s.src, s.dst, s.jpeg), 0);
  }
  g_FSIPImageProcessFunction = engine;
  ExpectSamePages(sheets[0], sheets[1], 2);
}

// With blank-page removal off the tone table goes over each row as the
// colour-fringe filter gives it back; with it on, over the page after the
// judge has read it. A page that is not blank comes out the same either way,
// at every brightness and contrast, simplex and duplex.
TEST_F(BrennaKeptBlocks, ToneTableInTheFilterGivesThePageOfItsOwnPass) {
  struct Case {
    int brightness, contrast, source;
  } cases[] = {{0, 0, 1}, {40, -30, 3}, {-60, 70, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("brightness " + std::to_string(c.brightness) + ", contrast " + std::to_string(c.contrast));
    g_PropInfo.BRIGHTNESS = c.brightness;
    g_PropInfo.CONTRAST = c.contrast;
    g_PropInfo.SCAN_FACE = c.source;
    sheet::Sheet sheets[2];
    for (int judged = 0; judged < 2; ++judged) {
      g_PropInfo.BLANK_PAGE_SKIP = judged;
      sheet::LoadFaces(&sheets[judged], Faces(), 1, c.source == 3 ? 2 : -1);
      CBrennaScanFunc pipeline;
      sheet::Sheet& s = sheets[judged];
      ASSERT_EQ(pipeline.DoImageProcess(&s.face[0], &s.face[1], s.src, s.dst, s.jpeg), 0);
    }
    ExpectSamePages(sheets[0], sheets[1], c.source == 3 ? 2 : 1);
  }
}

}  // namespace
