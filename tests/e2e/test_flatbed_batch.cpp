// Batches on the flatbed through the real scanimage, for every family with
// a glass: each start scans the glass again, as a sheet laid on it each time
// would be, so a batch goes on as long as its count or its prompts do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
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
  const char* feeder;                // a feeder source
};

void PrintTo(const GlassCase& c, std::ostream* out) { *out << c.name; }

// A run of scanimage on the glass: a batch, or one scan to a file; `input`
// is its standard input, the Enters a prompting batch waits for.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  bool batch;
  std::string input;
  int pages;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

const RunCase kRuns[] = {
    {"prompted, three Enters", {"--batch-prompt"}, true, "\n\n\n", 3},
    {"a count of three", {"--batch-count=3"}, true, "", 3},
    {"one scan", {}, false, "", 1},
};

class GlassE2E : public dravn_scan_e2e::ScanimageE2E {
 protected:
  explicit GlassE2E(const GlassCase& glass) : ScanimageE2E(glass.scanner), m_glass(glass) {}

  std::map<std::string, std::string> Env() override {
    auto env = ScanimageE2E::Env();
    if (m_glass.testBackend) {
      env["LD_LIBRARY_PATH"] = DRAVN_SIM_LIB_DIR ":" DRAVN_BINARY_DIR "/test-backends/corvane5:" DRAVN_SANE_BACKEND_DIR;
      env["DRAVN_CONFIG_DIR"] = m_dir + "/conf";
    }
    return env;
  }

  // The glass holds page 1, in colour or white.
  void LayOnTheGlass(bool blank) {
    WritePages(1, kA5, kDpi, true, blank ? std::vector<int>{1} : std::vector<int>{});
    WriteScenario(FeedSettings(1, kDpi) + "set flatbed=" + m_dir + "/pages/page1.pnm\n");
    if (m_glass.testBackend) {
      mkdir((m_dir + "/conf").c_str(), 0755);
      char line[64];
      snprintf(line, sizeof line, "usb 0x%04x 0x%04x\n", m_glass.scanner.model->vendorId,
               m_glass.scanner.model->productId);
      dravn_test::WriteFile(m_dir + "/conf/dravn.conf", line);
    }
  }

  std::vector<std::string> Options() const {
    std::vector<std::string> options = m_glass.options;
    options.insert(options.end(), {"--resolution", std::to_string(kDpi), "-x", "148", "-y", "210"});
    return options;
  }

  // A page of the size the glass is scanned at.
  void ExpectA5(const dravn_pages::Image& page) const {
    EXPECT_NEAR(page.width, dravn_pages::PixelsOf(148, kDpi), 16);
    EXPECT_NEAR(page.height, dravn_pages::PixelsOf(210, kDpi), 8);
  }

  GlassCase m_glass;
};

class FlatbedBatch : public GlassE2E, public testing::WithParamInterface<std::tuple<GlassCase, RunCase>> {
 protected:
  FlatbedBatch() : GlassE2E(std::get<0>(GetParam())) {}
};

std::string CaseName(const testing::TestParamInfo<std::tuple<GlassCase, RunCase>>& info) {
  return dravn_scan_e2e::TestNameOf(std::get<0>(info.param).name) + "_" +
         dravn_scan_e2e::TestNameOf(std::get<1>(info.param).name);
}

// Each page is the sheet on the glass: the page's size, the same bytes
// every time, and the sheet's print on it.
TEST_P(FlatbedBatch, EachStartScansTheGlassAgain) {
  const RunCase& run = std::get<1>(GetParam());
  LayOnTheGlass(false);
  std::vector<std::string> args = Options();
  args.insert(args.end(), run.args.begin(), run.args.end());
  if (run.batch) {
    args = Batch(args);
  } else {
    args.insert(args.end(), {"--format=pnm", "-o", m_dir + "/out/page1.pnm"});
  }
  auto r = Scanimage(args, {}, run.input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), run.pages) << r.err;
  if (!run.input.empty()) {
    // scanimage asks for one sheet more than it is given, then ends.
    EXPECT_NE(r.err.find("Place document no. " + std::to_string(run.pages + 1)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Place document no. " + std::to_string(run.pages + 2)), std::string::npos) << r.err;
  }
  const std::string first = dravn_test::ReadFile(m_dir + "/out/page1.pnm");
  for (int n = 1; n <= run.pages; ++n) {
    SCOPED_TRACE(n);
    const dravn_pages::Image page = Scanned(n);
    ExpectA5(page);
    EXPECT_LT(*std::min_element(page.pixels.begin(), page.pixels.end()), 64) << "the sheet's print";
    EXPECT_TRUE(dravn_test::ReadFile(m_dir + "/out/page" + std::to_string(n) + ".pnm") == first);
  }
}

const GlassCase kGlasses[] = {
    {"Docuvane, its default source", {"corvane", &dravn::kDocuvaneModels[2]}, {}, false, "ADF Front"},
    {"Corvane5", {"corvane", &dravn::kTavrin5Models[0]}, {"--source", "Flatbed"}, true, "ADF Front"},
    {"Brenna", {"brenna", &dravn::kBrennaModels[0]}, {"--source", "Flatbed"}, false, "Adf-front"},
};

INSTANTIATE_TEST_SUITE_P(Glass, FlatbedBatch, testing::Combine(testing::ValuesIn(kGlasses), testing::ValuesIn(kRuns)),
                         CaseName);

class BlankGlass : public GlassE2E, public testing::WithParamInterface<GlassCase> {
 protected:
  BlankGlass() : GlassE2E(GetParam()) {}
};

// Blank-page skip is a feeder's: asked for there, it is taken off when the
// glass is chosen (on the glass itself scanimage may not set it), so a
// blank sheet on the glass is a white page at each start.
TEST_P(BlankGlass, BlankPageSkipAskedOnTheFeederIsOffOnTheGlass) {
  LayOnTheGlass(true);
  std::vector<std::string> args = {"--source", GetParam().feeder, "--blank-page-skip=yes", "--source", "Flatbed"};
  const std::vector<std::string> options = Options();
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--batch-count=3");
  auto r = Scanimage(Batch(args), {FullImgforge()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), 3) << r.err;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const dravn_pages::Image page = Scanned(n);
    ExpectA5(page);
    EXPECT_GT(*std::min_element(page.pixels.begin(), page.pixels.end()), 192) << "white paper";
  }
}

INSTANTIATE_TEST_SUITE_P(Glass, BlankGlass, testing::ValuesIn(kGlasses),
                         [](const testing::TestParamInfo<GlassCase>& info) {
                           return dravn_scan_e2e::TestNameOf(info.param.name);
                         });

}  // namespace
