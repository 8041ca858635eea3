// The real scanimage scanning a simulated Selko2 scanner through the main
// backend, which forwards it to the second backend: batches with automatic
// feeding whose pages are compared with the synthetic pages fed, faults,
// an interrupted scan, and the front end's own conformance test. Each run
// has its own IPC and mount namespaces.
#include <gtest/gtest.h>
#include <sane/sane.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model_catalog.h"
#include "scan_e2e_support.h"
#include "selko2_pipeline.h"
#include "test_pages.h"
#include "test_support.h"

using dravn_test::ReadFile;
using dravn_test::WriteFile;

namespace {

using dravn_scan_e2e::PaperSize;

constexpr PaperSize kA4{"A4", 210, 297}, kA5{"A5", 148, 210}, kA6{"A6", 105, 148};

// As the transcript shows them: the header of a block read (code 28,
// sub-code 04), and the status that closes a sheet with more to come (no
// error, phase 2).
const std::string kReadSheet = "30020000280004", kMoreSheets = "00000000000002";

class Selko2ScanE2E : public dravn_scan_e2e::ScanimageE2E {
 protected:
  Selko2ScanE2E() : ScanimageE2E({"selko2", &dravn::kSelko2Models[0]}) {}

  // Sheets of synthetic pages in the feeder, rendered at `dpi`.
  void Feed(int sheets, const PaperSize& paper, int dpi, bool colour, const std::string& extra = "") {
    WritePages(sheets, paper, dpi, colour);
    WriteScenario("set state=" + m_dir + "/state\nset nvram_month=1\nset nvram_day=1\n" + FeedSettings(sheets, dpi) +
                  extra);
  }

  // Selko2 commands sent, as opcode, sub-code and parameter.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(m_dir + "/transcript"));
    for (std::string line; std::getline(in, line);) {
      size_t at = line.rfind(' ');
      if (line.find(" bulk out ") == std::string::npos || line.find(" len=16 ") == std::string::npos) continue;
      std::string hex = line.substr(at + 1);
      if (hex.size() == 32 && hex.compare(0, 8, "30020000") == 0)
        out.push_back(hex.substr(8, 2) + hex.substr(12, 2) + hex.substr(16, 2));
    }
    return out;
  }
  int Count(const std::string& command) {
    int n = 0;
    for (const auto& c : Sent()) n += c == command;
    return n;
  }
  std::string Owner() { return ReadFile(m_dir + "/state").substr(288); }
};

dravn_pages::Image Expected(const PaperSize& paper, int dpi, bool colourPage, int number, const char* mode) {
  dravn_pages::Image page = dravn_scan_e2e::Rendered(paper, dpi, colourPage, number);
  for (auto& v : page.pixels) v = DeviceAdjustLUT_Selko2[v];
  return dravn_scan_e2e::InMode(std::move(page), mode);
}

struct BatchCase {
  const char* name;
  const char* source;
  const char* mode;
  int dpi;
  PaperSize paper;
  int sheets;
  int pageDpi;  // what the pages were rendered at: the scanner reads at 300 or 600
  bool colourPages;
  const char* extra;
  std::vector<int> numbers;  // page numbers in delivery order
  double meanLimit;
  double blockLimit;
};

TEST_F(Selko2ScanE2E, BatchesArriveAsFed) {
  const BatchCase cases[] = {
      {"A4 simplex colour 300 dpi", "Adf-front", "Color", 300, kA4, 2, 300, true, "", {1, 3}, 3, 16},
      {"A5 duplex colour 150 dpi", "Adf-duplex", "Color", 150, kA5, 2, 300, true, "", {1, 2, 3, 4}, 6, 16},
      {"A5 duplex grey pages as grey JPEG, 200 dpi",
       "Adf-duplex",
       "Color",
       200,
       kA5,
       2,
       300,
       false,
       "set format=grey\n",
       {1, 2, 3, 4},
       6,
       16},
      {"A6 simplex colour 600 dpi", "Adf-front", "Color", 600, kA6, 1, 600, true, "", {1}, 3, 16},
      {"A5 simplex in grey mode, 300 dpi", "Adf-front", "Gray", 300, kA5, 2, 300, true, "", {1, 3}, 3, 16},
      {"A5 back only in line art, 300 dpi", "Adf-back", "Lineart", 300, kA5, 1, 300, false, "", {2}, 20, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(c.sheets, c.paper, c.pageDpi, c.colourPages, c.extra);
    std::vector<std::string> binds;
    std::vector<std::string> options = {"--source", c.source, "--mode", c.mode, "--resolution", std::to_string(c.dpi),
                                        "--paper-size", c.paper.name};
    options.push_back("--page-auto=no");  // the paper size's cut, not a cropped page
    if (std::string(c.mode) != "Color") {
      binds.push_back(FullImgforge());
      if (std::string(c.mode) == "Lineart") options.insert(options.end(), {"--bw-mode", "Threshold"});
    }
    // A neutral tone table: the pages come back as fed, through the device
    // adjustment alone.
    options.insert(options.end(),
                   {"--tone-adjustment", "Custom", "--shadow", "0", "--highlight", "255", "--gamma", "1.0"});
    auto r = Scanimage(Batch(options), binds);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Batch terminated, " + std::to_string(c.numbers.size()) + " page"), std::string::npos)
        << r.err;
    ASSERT_EQ(PagesWritten(), static_cast<int>(c.numbers.size()));
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      dravn_pages::Image got = Scanned(static_cast<int>(i) + 1);
      EXPECT_EQ(got.width, dravn_pages::PixelsOf(c.paper.widthMm, c.dpi));
      EXPECT_EQ(got.height, dravn_pages::PixelsOf(c.paper.heightMm, c.dpi));
      dravn_pages::Image expected = Expected(c.paper, c.dpi, c.colourPages, c.numbers[i], c.mode);
      ASSERT_EQ(got.channels, expected.channels);
      dravn_pages::PageDiff diff = dravn_pages::ComparePages(got, expected, c.dpi / 6);
      EXPECT_LT(diff.meanAbs, c.meanLimit) << "page " << i + 1;
      EXPECT_LT(diff.maxBlock, c.blockLimit) << "page " << i + 1;
    }
    EXPECT_EQ(Owner(), std::string(40, '\0')) << "the scanner's lock is given back";
  }
}

// The back of a one-sided sheet is blank paper, shadowed on the backing as
// its front is: page-auto cuts it to the sheet, not to the whole over-scan.
TEST_F(Selko2ScanE2E, BlankBacksAreCutToTheSheet) { ExpectBlankBacksCutToTheSheet(kA4, 150, 9); }

struct FaultCase {
  const char* name;
  int sheets;
  const char* extra;
  int pages;
  int exitCode;  // scanimage ends with the SANE status
  const char* message;
  bool lockReturned;  // the scanner is unlocked afterwards
};

TEST_F(Selko2ScanE2E, FaultsEndTheBatch) {
  const FaultCase cases[] = {
      {"no paper", 0, "", 0, SANE_STATUS_NO_DOCS, "Document feeder out of documents", true},
      {"cover open", 2, "set cover=open\n", 0, SANE_STATUS_COVER_OPEN, "Scanner cover is open", true},
      {"jam at sheet 2 of 3", 3, "set jam_at=2\n", 1, SANE_STATUS_JAMMED, "Document feeder jammed", true},
      // A scanner that left the bus lost its lock with its power.
      {"device gone in sheet 2 of 3", 3, "set gone_at=2\n", 1, SANE_STATUS_IO_ERROR, "Error during device I/O", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(c.sheets, kA6, 300, true, c.extra);
    auto r = Scanimage(Batch({"--source", "Adf-front", "--paper-size", "A6"}));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(PagesWritten(), c.pages);
    if (c.lockReturned) {
      EXPECT_EQ(Owner(), std::string(40, '\0'));
      auto next = Scanimage({"-A"});
      EXPECT_EQ(next.exitCode, 0) << "a later run opens the scanner\n" << next.err;
    }
  }
}

// Interrupted while the second sheet is on its way: the scan thread stops
// the scanner once, the page in hand is kept, the scanner is given back.
TEST_F(Selko2ScanE2E, InterruptedScan) {
  Feed(3, kA6, 300, true);
  // As the second sheet's read goes out, once the first page is written.
  auto secondRead = [](const std::string& transcript) {
    const int closed = dravn_scan_e2e::TransferAfter(transcript, {" bulk in ep=0x81 len=64 ", kMoreSheets});
    return closed < 0 ? -1 : dravn_scan_e2e::TransferAfter(transcript, {" bulk out ", kReadSheet}, closed);
  };
  dravn_test::RunResult r;
  ASSERT_NO_FATAL_FAILURE(Interrupted(Argv(Batch({"--source", "Adf-front", "--paper-size", "A6"}), {}),
                                      {secondRead, m_dir + "/out/page1.pnm", "set page_ms=700\n"}, &r));
  EXPECT_EQ(r.exitCode, SANE_STATUS_CANCELLED) << r.err;
  EXPECT_NE(r.err.find("Operation was cancel"), std::string::npos) << r.err;
  EXPECT_GE(PagesWritten(), 1);
  EXPECT_EQ(Count("140600"), 1) << "one Stop Scan";
  EXPECT_EQ(Owner(), std::string(40, '\0'));
}

// With the libraries as they ship, colour cleanup (its unit is not ready) is
// shown inactive: scanimage refuses it with its own message before any scan
// starts, instead of every scan failing at the step. Front/back merging is
// offered because the staged libimgforge has MergeImage.
// A libtoneflat whose flag says it is not ready, in place of the package's.
TEST_F(Selko2ScanE2E, OptionsWhoseLibraryIsNotReadyAreInactive) {
  Feed(1, kA6, 300, true);
  const std::vector<std::string> notReady = {LaidOver(TONEFLAT_NOT_READY, "libtoneflat.so")};
  auto shown = Scanimage({"-A"}, notReady);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const struct {
    const char* option;
    bool inactive;
  } shownCases[] = {{"--color-cleanup ", true}, {"--front-back-merging", false}};
  for (const auto& c : shownCases) {
    size_t at = shown.out.find(c.option);
    ASSERT_NE(at, std::string::npos) << c.option << shown.out;
    const std::string line = shown.out.substr(at, shown.out.find('\n', at) - at);
    EXPECT_EQ(line.find("[inactive]") != std::string::npos, c.inactive) << line;
  }
  TearDown();
  SetUp();
  Feed(1, kA6, 300, true);
  auto r = Scanimage(Batch({"--source", "Adf-front", "--paper-size", "A6", "--mode", "Color", "--color-cleanup",
                            "Automatic"}),
                     {LaidOver(TONEFLAT_NOT_READY, "libtoneflat.so")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("attempted to set inactive option color-cleanup"), std::string::npos) << r.err;
  EXPECT_EQ(Count("140600"), 0) << "no scan was started";
  EXPECT_EQ(PagesWritten(), 0);
}

TEST_F(Selko2ScanE2E, ScanimageConformanceTest) {
  Feed(2, kA6, 300, true);
  auto r = Scanimage({"--source", "Adf-duplex", "--paper-size", "A6", "-T"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("FAIL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PASS"), std::string::npos) << r.err;
  EXPECT_EQ(Owner(), std::string(40, '\0'));
}

}  // namespace
