// The staged orientation unit with its shipped models, loaded and called as
// the second backend does (24-bit page, resolution 300 up to 300 dpi), on
// sheets of light text on a dark ground fed at each quarter turn.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "fsip_records.h"
#include "test_pages.h"

namespace {

using Entry = int (*)(_P2IIMG*, int*);

class TurnsenseModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_handle = dlopen(DRAVN_LIB_DIR "/libturnsense3.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_handle, nullptr) << dlerror();
    ASSERT_EQ(*static_cast<unsigned char*>(dlsym(s_handle, "gInitialized")), 1);
    s_entry = reinterpret_cast<Entry>(dlsym(s_handle, "I3ipIpunitProcess_Turnsense"));
  }
  static void TearDownTestSuite() {
    if (s_handle) dlclose(s_handle);
    s_handle = nullptr;
  }

  // The clockwise quarter turns the unit asks for, or -1 when it fails.
  static int TurnAskedFor(dravn_pages::Image page, int dpi) {
    if (page.channels == 1) {
      std::vector<uint8_t> colour(page.pixels.size() * 3);
      for (size_t i = 0; i < page.pixels.size(); ++i)
        colour[3 * i] = colour[3 * i + 1] = colour[3 * i + 2] = page.pixels[i];
      page.pixels.swap(colour);
      page.channels = 3;
    }
    _P2IIMG record{};
    record.pImageData = page.pixels.data();
    record.nBitsPerPixel = 24;
    record.nWidth = page.width, record.nHeight = page.height;
    record.nBytesPerLine = page.width * 3;
    record.nImageSize = record.nBytesPerLine * page.height;
    record.nXResolution = record.nYResolution = dpi <= 300 ? 300 : 600;
    int out[2] = {-1, -1};
    return s_entry(&record, out) == 0 ? out[0] : -1;
  }

  static void* s_handle;
  static Entry s_entry;
};
void* TurnsenseModels::s_handle;
Entry TurnsenseModels::s_entry;

dravn_pages::Image ReadGrey(const std::string& path) {
  const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
  dravn_pages::Image out;
  if (grey.empty()) return out;
  out.width = grey.cols, out.height = grey.rows, out.channels = 1;
  out.pixels.assign(grey.data, grey.data + grey.total());
  return out;
}

TEST_F(TurnsenseModels, LightOnDarkSheetsAreReadUprightAtEveryTurn) {
  struct Sheet {
    const char* what;
    dravn_pages::Image page;  // as fed when `fedTurned` is 0
    int dpi;
    int fedTurned;  // clockwise quarter turns the page already has
  };
  // A rendered Legal sheet that the training never saw (white capitals and
  // words on black, scanned at 200 dpi), kept as it arrived: three quarter
  // turns, its lines running bottom to top. The driver's first pass reads
  // its dark ground as ink and, when its lines agree, settles before the
  // inverted pass looks; it read this one upside down.
  const dravn_pages::Image legal = ReadGrey(std::string(LIGHT_ON_DARK_PAGES) + "/legal_200dpi_turned270.png");
  ASSERT_GT(legal.width, 0);
  // The package's own test page light on dark, A5 at 300 dpi.
  dravn_pages::PageSpec spec;
  spec.dpi = 300, spec.widthMm = 148, spec.heightMm = 210, spec.number = 2;
  dravn_pages::Image own = dravn_pages::RenderDocumentPage(spec);
  for (auto& v : own.pixels) v = uint8_t(255 - v);
  const std::vector<Sheet> sheets = {{"rendered Legal sheet", legal, 200, 3}, {"own test page", own, 300, 0}};
  for (const Sheet& sheet : sheets)
    for (int more = 0; more < 4; ++more) {
      const int turned = (sheet.fedTurned + more) % 4;
      SCOPED_TRACE(std::string(sheet.what) + " fed turned " + std::to_string(90 * turned) + " degrees");
      EXPECT_EQ(TurnAskedFor(dravn_pages::QuarterTurned(sheet.page, more), sheet.dpi), (4 - turned) % 4);
    }
}

}  // namespace
