// The real scanimage scanning simulated Docuvane-line scanners, which the
// main backend drives itself: batches from the feeder and flatbed scans in
// every mode, with the package's libimgforge, with the pipeline stand-in
// (the host converts) and without one (the scanner converts); raw and JPEG
// transfer; faults; an interrupted scan; the front end's conformance test.
// Each run has its own IPC and mount namespaces.
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "isolation.h"
#include "kelo_devctl_corvane.h"
#include "model_catalog.h"
#include "scan_e2e_support.h"
#include "test_pages.h"
#include "test_support.h"

using dravn_test::ReadFile;
using dravn_test::WriteFile;
using dravnmain::KeloDevCtlCorvane;

namespace {

using dravn_scan_e2e::PaperSize;

constexpr PaperSize kA4{"A4", 210, 297}, kA5{"A5", 148, 210}, kA6{"A6", 105, 148};
// A SCAN command block as the transcript shows it: 'C', zeros to the CDB at
// byte 19, opcode 1B.
const std::string kScanBlock = "43" + std::string(36, '0') + "1b";

// How the host's libimgforge is laid out for a run.
enum class Library { Package, Standin, None };

class CorvaneScanE2E : public dravn_scan_e2e::ScanimageE2E {
 protected:
  CorvaneScanE2E() : ScanimageE2E({"corvane", &dravn::kDocuvaneModels[0]}) {}

  // Sheets of synthetic pages (front 2k-1, back 2k) rendered at `dpi`, in a
  // scanner of catalogue row `row`.
  void Feed(int row, int sheets, const PaperSize& paper, int dpi, const std::string& extra = "") {
    m_scanner.model = &dravn::kDocuvaneModels[row];
    WritePages(std::max(1, sheets), paper, dpi, true);
    WriteScenario("set state=" + m_dir + "/state\n" + FeedSettings(sheets, dpi) + extra);
  }

  // The package's library directory with libimgforge replaced by the
  // pipeline stand-in, or taken away.
  std::string LibDir(Library library) {
    if (library == Library::Package) return "";
    if (library == Library::Standin) return FullImgforge();
    std::string lib = m_dir + "/lib";
    EXPECT_TRUE(dravn_test::CopyPackageLibs(lib, {"libimgforge.so"}));
    return lib + ":" DRAVN_LIB_DIR;
  }

  // The stand-in records what the page steps ask of it.
  std::map<std::string, std::string> Env() override {
    auto env = ScanimageE2E::Env();
    env["IMGFORGE_STANDIN_RECORD"] = m_dir + "/requests";
    return env;
  }
  dravn_test::RunResult Scanimage(const std::vector<std::string>& args, Library library = Library::Package) {
    const std::string lib = LibDir(library);
    return ScanimageE2E::Scanimage(args, lib.empty() ? std::vector<std::string>{} : std::vector<std::string>{lib});
  }
};

int Grey(const uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000; }

// The fed page through the tone table of its mode (brightness and contrast
// 0), converted as the scanner and the stand-in both convert.
dravn_pages::Image Expected(const PaperSize& paper, int dpi, int number, const std::string& mode) {
  dravn_pages::Image page = dravn_scan_e2e::Rendered(paper, dpi, true, number);
  unsigned char table[256];
  if (mode == "Lineart")
    KeloDevCtlCorvane::ApplyLutContrastBrightness(0, 0, 255, 0, 10, table);
  else
    KeloDevCtlCorvane::ApplyLutContrastBrightness(0, 0, 230, 10, 16, table);
  for (auto& v : page.pixels) v = table[v];
  if (mode == "Color") return page;
  dravn_pages::Image grey{page.width, page.height, 1, {}};
  grey.pixels.resize(static_cast<size_t>(page.width) * page.height);
  for (size_t i = 0; i < grey.pixels.size(); ++i) {
    const int g = Grey(&page.pixels[3 * i]);
    grey.pixels[i] = static_cast<uint8_t>(mode == "Gray" ? g : (g < 128 ? 0 : 255));
  }
  return grey;
}

struct BatchCase {
  const char* name;
  int row;
  const char* source;
  const char* mode;
  int dpi;
  PaperSize paper;
  int sheets;
  Library library;
  std::vector<std::string> extra;  // options
  std::vector<int> numbers;        // page numbers in delivery order
  double meanLimit;                // 0: exact
  // A JPEG page's size, in whole blocks (0: that of the fed page).
  int width = 0, height = 0;
};

// One test a case: each runs whole scans, and the cases run side by side.
const BatchCase kBatchCases[] = {
    {"feeder front, colour, 300 dpi", 0, "ADF Front", "Color", 300, kA4, 2, Library::Package, {}, {1, 3}, 0},
    {"feeder back, colour, 150 dpi", 1, "ADF Back", "Color", 150, kA5, 2, Library::Package, {}, {2, 4}, 0},
    {"feeder duplex, colour, 200 dpi", 0, "ADF Duplex", "Color", 200, kA5, 2, Library::Package, {}, {1, 2, 3, 4}, 0},
    {"flatbed, colour, 600 dpi", 2, "Flatbed", "Color", 600, kA6, 1, Library::Package, {}, {1}, 0},
    {"duplex grey, the scanner converts", 0, "ADF Duplex", "Gray", 300, kA6, 1, Library::None, {}, {1, 2}, 0},
    {"duplex grey, the host converts", 0, "ADF Duplex", "Gray", 300, kA6, 1, Library::Standin, {}, {1, 2}, 0},
    {"line art, the scanner converts", 1, "ADF Front", "Lineart", 300, kA6, 1, Library::None, {}, {1}, 0},
    {"line art, the host converts", 1, "ADF Front", "Lineart", 300, kA6, 1, Library::Standin, {}, {1}, 0},
    {"colour without libimgforge", 2, "ADF Front", "Color", 200, kA6, 1, Library::None, {}, {1}, 0},
    {"JPEG 444",
     0,
     "ADF Duplex",
     "Color",
     300,
     kA6,
     1,
     Library::Package,
     {"--jpeg=yes", "--jpeg-type", "444", "--jpeg-quality", "7"},
     {1, 2},
     4,
     1240,
     1744},
    {"JPEG 422",
     0,
     "ADF Front",
     "Color",
     300,
     kA6,
     1,
     Library::Package,
     {"--jpeg=yes", "--jpeg-type", "422", "--jpeg-quality", "7"},
     {1},
     4,
     1232,
     1744},
    {"JPEG 411, grey by the scanner",
     0,
     "ADF Front",
     "Gray",
     300,
     kA6,
     1,
     Library::None,
     {"--jpeg=yes", "--jpeg-type", "411", "--jpeg-quality", "7"},
     {1},
     4,
     1216,
     1744},
};

class CorvaneBatch : public CorvaneScanE2E, public testing::WithParamInterface<BatchCase> {};

std::string CaseName(const testing::TestParamInfo<BatchCase>& info) {
  return dravn_scan_e2e::TestNameOf(info.param.name);
}

TEST_P(CorvaneBatch, BatchesArriveAsFed) {
  const BatchCase& c = GetParam();
  Feed(c.row, c.sheets, c.paper, c.dpi);
  std::vector<std::string> options = {"--source", c.source, "--mode", c.mode, "--resolution", std::to_string(c.dpi)};
  // The feeder cuts the paper size; the flatbed its area, once.
  if (std::string(c.source) != "Flatbed") {
    options.insert(options.end(), {"--paper-size", c.paper.name});
    if (c.library != Library::None) options.push_back("--page-auto=no");
  } else
    options.insert(options.end(),
                   {"-x", std::to_string(c.paper.widthMm), "-y", std::to_string(c.paper.heightMm), "--batch-count=1"});
  options.insert(options.end(), c.extra.begin(), c.extra.end());
  auto r = Scanimage(Batch(options), c.library);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), static_cast<int>(c.numbers.size())) << r.err;
  for (size_t i = 0; i < c.numbers.size(); ++i) {
    dravn_pages::Image got = Scanned(static_cast<int>(i) + 1);
    dravn_pages::Image expected = Expected(c.paper, c.dpi, c.numbers[i], c.mode);
    ASSERT_EQ(got.channels, expected.channels);
    const bool jpeg = c.meanLimit > 0;
    EXPECT_EQ(got.width, c.width ? c.width : expected.width) << "page " << i + 1;
    EXPECT_EQ(got.height, c.height ? c.height : expected.height) << "page " << i + 1;
    dravn_pages::PageDiff diff = dravn_pages::ComparePages(got, expected, c.dpi / 6);
    if (jpeg) {
      EXPECT_LT(diff.meanAbs, c.meanLimit) << "page " << i + 1;
      EXPECT_LT(diff.maxBlock, 12) << "page " << i + 1;
    } else {
      EXPECT_EQ(diff.meanAbs, 0) << "page " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorvaneBatch, testing::ValuesIn(kBatchCases), CaseName);

// A raw face is read straight into the block of a page served before, a
// JPEG face decoded into one: a batch of sheets that grow and shrink gives
// each page as its sheet does alone, raw and JPEG, the scan thread reading
// ahead of the pages served.
class CorvaneChangingSizes : public CorvaneScanE2E, public testing::WithParamInterface<bool> {};

TEST_P(CorvaneChangingSizes, SheetsOfChangingSizesGiveThePagesEachGivesAlone) {
  WriteSheets({kA6, kA5, kA6}, 300);
  std::vector<std::string> options = {"--source", "ADF Duplex", "--mode", "Color", "--resolution", "300"};
  if (GetParam())
    options.insert(options.end(), {"--autofeed=yes", "--jpeg=yes", "--jpeg-type", "422", "--jpeg-quality", "7"});
  else
    options.insert(options.end(), {"--paper-size", "A5", "--page-auto=no", "--autofeed=yes"});
  ExpectBatchPagesAsAlone(3, 300, options, "set state=" + m_dir + "/state\n");
}

INSTANTIATE_TEST_SUITE_P(Faces, CorvaneChangingSizes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Jpeg" : "Raw"; });

// A JPEG page is the window the scanner scanned, coded in whole blocks: the
// 444 window widened to whole 8-pixel blocks, 422 and 411 pages cut to
// whole 16- and 32-pixel ones, every page to whole rows of 8 lines. The page
// has the size the parameters announce, and the fed page over all of it.
TEST_F(CorvaneScanE2E, JpegPagesAreTheScannedWindow) {
  const struct {
    const char* type;  // nullptr: raw
    int dpi;
    PaperSize paper;
    int width, height;
  } cases[] = {
      {nullptr, 200, kA4, 1653, 2338}, {"444", 200, kA4, 1656, 2336}, {"422", 200, kA4, 1648, 2336},
      {"411", 200, kA4, 1632, 2336},   {"444", 175, kA6, 728, 1016},  {"411", 100, kA5, 576, 824},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "raw") + " " + std::to_string(c.dpi));
    TearDown();
    SetUp();
    Feed(0, 1, c.paper, c.dpi);
    std::vector<std::string> options = {"--source",     "ADF Front",    "--mode",
                                        "Color",        "--resolution", std::to_string(c.dpi),
                                        "--paper-size", c.paper.name,   "--page-auto=no"};
    if (c.type) options.insert(options.end(), {"--jpeg=yes", "--jpeg-type", c.type, "--jpeg-quality", "7"});
    auto r = Scanimage(Batch(options));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(PagesWritten(), 1);
    const std::string header =
        "P6\n# SANE data follows\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    const std::string file = ReadFile(m_dir + "/out/page1.pnm");
    ASSERT_EQ(file.compare(0, header.size(), header), 0) << file.substr(0, 40);
    EXPECT_EQ(file.size(), header.size() + 3u * c.width * c.height);
    dravn_pages::PageDiff diff = dravn_pages::ComparePages(Scanned(1), Expected(c.paper, c.dpi, 1, "Color"), c.dpi / 6);
    EXPECT_LT(diff.meanAbs, 4);
    // The simulated scanner subsamples colour: a saturated box at 100 dpi
    // costs its blocks more than at 300.
    EXPECT_LT(diff.maxBlock, 20);
  }
}

// The feeder scans as far as the sheet goes: a Legal sheet comes whole with
// Legal chosen, an A4 sheet ends with the sheet.
TEST_F(CorvaneScanE2E, LegalPaperComesAsLongAsTheSheet) {
  const PaperSize kLegal{"Legal", 216, 355.6};
  for (const PaperSize sheet : {kLegal, kA4}) {
    SCOPED_TRACE(sheet.name);
    TearDown();
    SetUp();
    Feed(0, 1, sheet, 100);
    auto r = Scanimage(Batch({"--source", "ADF Front", "--mode", "Color", "--resolution", "100", "--paper-size",
                              "Legal", "--page-auto=no"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(PagesWritten(), 1);
    dravn_pages::Image got = Scanned(1);
    EXPECT_EQ(got.width, dravn_pages::PixelsOf(kLegal.widthMm, 100));
    EXPECT_EQ(got.height, dravn_pages::PixelsOf(sheet.heightMm, 100));
    if (sheet.heightMm == kLegal.heightMm) {
      EXPECT_EQ(dravn_pages::ComparePages(got, Expected(kLegal, 100, 1, "Color"), 16).meanAbs, 0);
    }
  }
}

// What the page steps ask of libimgforge, as the stand-in records it.
TEST_F(CorvaneScanE2E, LibraryRequestsAsRecorded) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string requests;
  } cases[] = {
      {"line art: dropout red, SDTC low, edge emphasis high",
       {"--mode", "Lineart", "--threshold", "100", "--dropoutcolor", "Red", "--bw-sdtc=yes", "--bw-sdtc-variance",
        "Low", "--edge-processing", "Emphasis high"},
       "fsip_DropoutColorEx type=2 white=1 output=0\n"
       "  binarization method=0x1003 threshold=100 dither=8x8\n"
       "  sdtc 36,7,4,128,28,28,2\n"
       "  device 20,2,2,200,40\n"
       "  emphasis 2,1,2,0,1\n"},
      {"line art: smoothing before the threshold",
       {"--mode", "Lineart", "--edge-processing", "Smoothing"},
       "fsip_DropoutColorEx type=1 white=1 output=0\n"
       "  binarization method=0x1000 threshold=128 dither=8x8\n"
       "  device 20,2,2,200,40\n"
       "  emphasis 4,0,0,0,1\n"},
      {"halftone: diffusion",
       {"--mode", "Halftone", "--ht-type", "Diffution"},
       "fsip_DropoutColorEx type=1 white=1 output=0\n"  // the default dropout, white
       "  binarization method=0x2 threshold=128 dither=8x8\n"
       "  device 20,2,2,200,40\n"
       "  emphasis 0,3,0,0,1\n"},
      {"grey: dropout green",
       {"--mode", "Gray", "--dropoutcolor", "Green"},
       "fsip_DropoutColorEx type=3 white=1 output=1\n"},
      {"colour: emphasis high",
       {"--mode", "Color", "--image-emphasis", "Emphasis high"},
       "fsip_ImageFilter option=1\n"
       "  emphasis 2,7,2,0,1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(0, 1, kA6, 100);
    std::vector<std::string> options = {"--source",     "ADF Front", "--resolution",  "100",
                                        "--paper-size", "A6",        "--page-auto=no"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto r = Scanimage(Batch(options), Library::Standin);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PagesWritten(), 1);
    EXPECT_EQ(ReadFile(m_dir + "/requests"), c.requests);
  }
}

// A long custom page from the feeder comes whole.
TEST_F(CorvaneScanE2E, LongCustomPage) {
  const PaperSize kLong{"Custom", 210, 800};
  Feed(0, 1, kLong, 150);
  auto r = Scanimage(Batch({"--source", "ADF Front", "--mode", "Color", "--resolution", "150", "--page-auto=no",
                            "--paper-size", "Custom", "--page-width", "210", "--page-height", "800", "-y", "800"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), 1);
  dravn_pages::Image got = Scanned(1), expected = Expected(kLong, 150, 1, "Color");
  EXPECT_EQ(got.width, expected.width);
  EXPECT_EQ(got.height, expected.height);
  EXPECT_EQ(dravn_pages::ComparePages(got, expected, 25).meanAbs, 0);
}

// A page judged mono on the host comes back from the drop-out step with its
// lines padded to four bytes; it is delivered in the tight rows that the
// parameters announce (padded rows would shear the page in the file).
TEST_F(CorvaneScanE2E, MonoPageJudgedOnTheHostHasTightRows) {
  Feed(0, 1, kA4, 150);
  const int width = dravn_pages::PixelsOf(kA4.widthMm, 150), height = dravn_pages::PixelsOf(kA4.heightMm, 150);
  ASSERT_NE((width + 7) / 8 % 4, 0) << "the library pads these rows";
  dravn_pages::Image page{width, height, 3, {}};
  page.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
  auto ink = [](int y) { return y > 200 && y < 1500 && (y / 40) % 2 == 0 && y % 40 < 12; };
  for (int y = 0; y < height; ++y)
    if (ink(y))
      std::fill(page.pixels.begin() + (y * width + 150) * 3, page.pixels.begin() + (y * width + 1000) * 3, 16);
  for (int n : {1, 2}) WriteFile(m_dir + "/pages/page" + std::to_string(n) + ".pnm", dravn_pages::EncodePnm(page));
  auto r = Scanimage(Batch({"--source", "ADF Duplex", "--mode", "Color", "--resolution", "150", "--page-auto=no",
                            "--paper-size", "A4", "--auto-color-detection=yes"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), 2);
  const std::string file = ReadFile(m_dir + "/out/page1.pnm");
  const std::string header = "P4\n# SANE data follows\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  ASSERT_EQ(file.compare(0, header.size(), header), 0) << file.substr(0, 40);
  const size_t bpl = (width + 7) / 8;
  ASSERT_EQ(file.size(), header.size() + bpl * height);
  const auto bit = [&](int x, int y) { return (file[header.size() + y * bpl + x / 8] >> (7 - x % 8)) & 1; };
  for (int y : {100, 205, 241, 245, 255, 1600})
    for (int x : {100, 500, 990, 1100}) EXPECT_EQ(bit(x, y), ink(y) && x >= 150 && x < 1000 ? 1 : 0) << x << "," << y;
}

struct FaultCase {
  const char* name;
  int sheets;
  const char* extra;
  int pages;
  int exitCode;
  const char* message;
};

TEST_F(CorvaneScanE2E, FaultsEndTheBatch) {
  const FaultCase cases[] = {
      {"no paper at start", 0, "", 0, SANE_STATUS_NO_DOCS, "Document feeder out of documents"},
      {"cover open at start", 2, "set cover=open\n", 0, SANE_STATUS_COVER_OPEN, "Scanner cover is open"},
      {"no paper after sheet 2", 2, "", 2, 0, "Document feeder out of documents"},
      {"jam in sheet 2 of 3", 3, "set jam_at=2\n", 1, SANE_STATUS_JAMMED, "Document feeder jammed"},
      {"cover opened in sheet 2", 3, "set cover_open_at=2\n", 1, SANE_STATUS_COVER_OPEN, "Scanner cover is open"},
      {"double feed in sheet 1", 2, "set double_feed_at=1\n", 0, SANE_STATUS_JAMMED, "Document feeder jammed"},
      {"stop at the device in sheet 2", 2, "set stop_at=2\n", 1, SANE_STATUS_CANCELLED, "Operation was cancel"},
      {"busy at open and in each sheet", 2, "set busy=5\n", 2, 0, "Batch terminated, 2 pages"},
      {"duplex back not yet there", 2, "set back_lag=3\n", 2, 0, "Batch terminated, 2 pages"},
      {"device gone in sheet 2", 3, "set gone_at=2\n", 1, SANE_STATUS_IO_ERROR, "Error during device I/O"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(0, c.sheets, kA6, 150, c.extra);
    auto r = Scanimage(Batch(
        {"--source", "ADF Front", "--resolution", "150", "--mode", "Color", "--page-auto=no", "--paper-size", "A6"}));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(PagesWritten(), c.pages) << r.err;
  }
}

TEST_F(CorvaneScanE2E, WrongIdentityIsUnsupported) {
  for (const char* extra : {"set vendor=OTHERCO\n", "set inquiry_product=DocuvaneRK70\n"}) {
    SCOPED_TRACE(extra);
    TearDown();
    SetUp();
    Feed(0, 1, kA6, 150, extra);
    auto r = Scanimage(Batch({"--source", "ADF Front"}));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Operation not supported"), std::string::npos) << r.err;
  }
}

TEST_F(CorvaneScanE2E, InterruptedScan) {
  Feed(0, 3, kA6, 150);
  // As the second sheet is asked for (its SCAN command block), once the
  // first page is written.
  auto secondSheet = [](const std::string& transcript) {
    const int first = dravn_scan_e2e::TransferAfter(transcript, {" bulk out ", kScanBlock});
    return first < 0 ? -1 : dravn_scan_e2e::TransferAfter(transcript, {" bulk out ", kScanBlock}, first);
  };
  dravn_test::RunResult r;
  ASSERT_NO_FATAL_FAILURE(Interrupted(
      Argv(Batch({"--source", "ADF Front", "--resolution", "150", "--page-auto=no", "--paper-size", "A6"}), {}),
      {secondSheet, m_dir + "/out/page1.pnm", "set page_ms=700\n"}, &r));
  EXPECT_EQ(r.exitCode, SANE_STATUS_CANCELLED) << r.err;
  EXPECT_GE(PagesWritten(), 1);
  EXPECT_LE(PagesWritten(), 2);
}

TEST_F(CorvaneScanE2E, ScanimageConformanceTest) {
  Feed(2, 2, kA6, 150);
  auto r = Scanimage({"--source", "ADF Duplex", "--resolution", "150", "--page-auto=no", "--paper-size", "A6", "-T"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("FAIL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PASS"), std::string::npos) << r.err;
}

// While another user of the package keeps the exclusive-access table alive
// (a scan of a second Docuvane, held at its first transfer), a Docuvane that
// was scanned and closed once keeps a released record that lets the next
// open through; the claim of its interface is then what keeps a second
// process off a batch under way, as on a real machine. The batch is held in
// its second sheet while a second scanimage and a consutool timer change
// ask for the scanner: scanimage says "Device busy", consutool fails and
// the scanner's memory stays as it was; the batch then ends whole, each
// page as the batch before it gave it.
TEST_F(CorvaneScanE2E, ASecondProcessFindsTheScannerOfABatchBusy) {
  constexpr int kSheets = 3;
  WritePages(kSheets, kA6, 150, true);
  std::string devices;
  for (int address : {5, 6}) {
    char line[96];
    snprintf(line, sizeof line, "device corvane %04x:%04x bus=9 address=%d\n", dravn::kDocuvaneModels[0].vendorId,
             dravn::kDocuvaneModels[0].productId, address);
    devices += line + ("set state=" + m_dir + "/state" + std::to_string(address) + "\n") +
               FeedSettings(address == 5 ? kSheets : 1, 150);
  }
  WriteFile(m_dir + "/plain", devices);
  for (const char* sub : {"ref", "batch"}) mkdir((m_dir + "/" + sub).c_str(), 0755);
  // $1 the run folder, $2 consutool, $3 the SCAN command block, $4 the
  // binds; the scenario is rewritten while every process waits.
  const std::string script = R"(d=$1; A=dravn:DocuvaneRK50:009:005
eval "$4"
scan() { scanimage --source "ADF Front" --resolution 150 --mode Color --page-auto=no --paper-size A6 "$@"; }
await() { i=0; while [ ! -e "$1" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; }
sed '/address=6/a fault transfer 1 hold '"$d"'/keep' "$d/plain" > "$d/scenario"
scan -d dravn:DocuvaneRK50:009:006 -o "$d/keeper.pnm" 2> "$d/keeper.err" & keeper=$!
await "$d/keep"
DRAVN_SIM_TRANSCRIPT=$d/ref.transcript scan -d $A --batch="$d/ref/p%d.pnm" 2> /dev/null; echo "reference $?"
k=$(grep " bulk out .* $3" "$d/ref.transcript" | sed -n 2p | sed 's/^[^#]*#\([0-9]*\) .*/\1/')
sed '/address=5/a fault transfer '$((k + 3))' hold '"$d"'/held' "$d/scenario" > "$d/next" && mv "$d/next" "$d/scenario"
scan -d $A --batch="$d/batch/p%d.pnm" 2> "$d/batch.err" & batch=$!
await "$d/held"
sed '/hold .*held$/d' "$d/scenario" > "$d/next" && mv "$d/next" "$d/scenario"
scan -d $A -o "$d/second.pnm" 2> "$d/second.err"; echo "second $?"
cp "$d/state5" "$d/state5.before"
"$2" -d DocuvaneRK50:009:005 --sleeptimer 30 > "$d/consutool.out" 2>&1; echo "consutool $?"
cmp -s "$d/state5" "$d/state5.before" && echo "memory kept"
rm -f "$d/held"; wait $batch; echo "batch $?"
rm -f "$d/keep"; wait $keeper; echo "keeper $?"
)";
  std::string binds;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"shm", DRAVN_SHM_DIR}, {"log", DRAVN_LOG_DIR}, {"etc", DRAVN_ETC_DIR}})
    binds += "mount --bind '" + m_dir + "/" + from + "' '" + to + "' || exit 1; ";
  auto env = Env();
  env.erase("DRAVN_SIM_TRANSCRIPT");
  const auto r = dravn_test::Run(
      dravn_test::InNamespaces({"--ipc", "--mount"}, {"sh", "-c", script, "sh", m_dir,
                                                      dravn_test::StagedUsrBin("consutool"), kScanBlock, binds}),
      env, 120);
  EXPECT_EQ(r.out, "reference 0\nsecond 1\nconsutool 7\nmemory kept\nbatch 0\nkeeper 0\n") << r.err;
  EXPECT_NE(ReadFile(m_dir + "/second.err").find("Device busy"), std::string::npos) << ReadFile(m_dir + "/second.err");
  EXPECT_NE(ReadFile(m_dir + "/consutool.out").find("Can not get the EEPROM data."), std::string::npos)
      << ReadFile(m_dir + "/consutool.out");
  EXPECT_NE(access((m_dir + "/second.pnm").c_str(), F_OK), 0) << "the second scan made a page";
  for (int n = 1; n <= kSheets; ++n) {
    SCOPED_TRACE(n);
    const std::string page = ReadFile(m_dir + "/batch/p" + std::to_string(n) + ".pnm");
    ASSERT_FALSE(page.empty()) << ReadFile(m_dir + "/batch.err");
    EXPECT_EQ(page, ReadFile(m_dir + "/ref/p" + std::to_string(n) + ".pnm"));
    dravn_pages::Image got;
    ASSERT_TRUE(dravn_pages::DecodePnm(page, &got));
    EXPECT_EQ(dravn_pages::ComparePages(got, Expected(kA6, 150, 2 * n - 1, "Color"), 25).meanAbs, 0);
  }
  EXPECT_NE(access((m_dir + "/batch/p" + std::to_string(kSheets + 1) + ".pnm").c_str(), F_OK), 0);
}

}  // namespace
