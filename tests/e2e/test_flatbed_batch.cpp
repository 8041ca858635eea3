// A batch on the flatbed through the real scanimage, for every family with
// a glass: the glass holds one sheet, so the batch ends after its page, well
// (exit 0); the next run scans the glass again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "dravn_test_paths.h"
#include "model_catalog.h"
#include "scan_e2e_support.h"
#include "test_pages.h"
#include "test_support.h"

namespace {

using dravn_scan_e2e::PaperSize;

constexpr PaperSize kA5{"A5", 148, 210};
constexpr int kDpi = 100;

struct GlassCase {
  const char* name;
  dravn_scan_e2e::Scanner scanner;
  std::vector<std::string> options;  // the source, unless it is the default
  bool testBackend;                  // only the test copy of the main backend names the model
};

void PrintTo(const GlassCase& c, std::ostream* out) { *out << c.name; }

class FlatbedBatch : public dravn_scan_e2e::ScanimageE2E, public testing::WithParamInterface<GlassCase> {
 protected:
  FlatbedBatch() : ScanimageE2E(GetParam().scanner) {}

  std::map<std::string, std::string> Env() override {
    auto env = ScanimageE2E::Env();
    if (GetParam().testBackend) {
      env["LD_LIBRARY_PATH"] = DRAVN_SIM_LIB_DIR ":" DRAVN_BINARY_DIR "/test-backends/corvane5:" DRAVN_SANE_BACKEND_DIR;
      env["DRAVN_CONFIG_DIR"] = m_dir + "/conf";
    }
    return env;
  }
};

std::string CaseName(const testing::TestParamInfo<GlassCase>& info) {
  return dravn_scan_e2e::TestNameOf(info.param.name);
}

TEST_P(FlatbedBatch, EndsAfterItsPageAndTheNextRunScansAgain) {
  const GlassCase& c = GetParam();
  WritePages(1, kA5, kDpi, true);
  WriteScenario(FeedSettings(1, kDpi) + "set flatbed=" + m_dir + "/pages/page1.pnm\n");
  if (c.testBackend) {
    mkdir((m_dir + "/conf").c_str(), 0755);
    char line[64];
    snprintf(line, sizeof line, "usb 0x%04x 0x%04x\n", c.scanner.model->vendorId, c.scanner.model->productId);
    dravn_test::WriteFile(m_dir + "/conf/dravn.conf", line);
  }
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--resolution", std::to_string(kDpi), "-x", "148", "-y", "210"});
  // A batch that scans on past its page ends at once, failing: scanimage
  // cannot make the file it writes a second page into.
  ASSERT_EQ(mkdir((m_dir + "/out/page2.pnm.part").c_str(), 0755), 0);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    unlink((m_dir + "/out/page1.pnm").c_str());
    auto r = Scanimage(Batch(options));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(PagesWritten(), 1) << r.err;
    dravn_pages::Image page = Scanned(1);
    EXPECT_NEAR(page.width, dravn_pages::PixelsOf(148, kDpi), 16);
    EXPECT_NEAR(page.height, dravn_pages::PixelsOf(210, kDpi), 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Glass, FlatbedBatch,
    testing::Values(GlassCase{"Docuvane, its default source", {"corvane", &dravn::kDocuvaneModels[2]}, {}, false},
                    GlassCase{"Corvane5", {"corvane", &dravn::kTavrin5Models[0]}, {"--source", "Flatbed"}, true},
                    GlassCase{"Brenna", {"brenna", &dravn::kBrennaModels[0]}, {"--source", "Flatbed"}, false}),
    CaseName);

}  // namespace
