// The automatic binarization unit loaded from the staged tree as the second
// backend loads it: life cycle, the entry's records and checks, and the
// black-and-white pages it makes of degraded pages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "I3ipImageInfo.h"
#include "degraded_pages.h"
#include "dravn_paths.h"
#include "isolation.h"
#include "test_support.h"

namespace {

using Entry = int (*)(I3ipImageInfo*, I3ipImageInfo*, int, int, int);

// Loads libbinarization.so once for the whole suite and keeps its handle, the address of its
// gInitialized byte and its entry in statics, so every test of the suite, and of UnitGeometry
// which derives from it, calls the same loaded copy.
class Unit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every symbol at load, so an unresolved name makes dlopen return null here
    // and the suite stops at the assertion below instead of at a later call.
    s_handle = dlopen(DRAVN_LIB_DIR "/libbinarization.so", RTLD_NOW);
    // An ASSERT in a static set-up only returns from this function; s_flag and s_entry then stay
    // null, which the first test's checks catch.
    ASSERT_NE(s_handle, nullptr) << dlerror();
    // dlsym of a data symbol yields the variable's address, so reading through s_flag sees the
    // library's live value rather than a copy.
    s_flag = static_cast<unsigned char*>(dlsym(s_handle, "gInitialized"));
    s_entry = reinterpret_cast<Entry>(dlsym(s_handle, "I3ipIpunitProcess_BinAuto"));
  }
  static void TearDownTestSuite() { dlclose(s_handle); }

  // An 8-bit page in a malloc'd buffer of `bytes` (at least height x bpl).
  static I3ipImageInfo Grey(int width, int height, uint8_t level, size_t bytes = 0, uint32_t bpl = 0) {
    // Value-initialisation zeroes every field not set below, so MarginSize and DataType start at
    // 0. The whole buffer, rows and any spare bytes past them, is filled with level; e.g. Grey(20,
    // 20, 200) gives Bpl 20, DataSize 400 and 400 bytes of 200. The caller hands the buffer to the
    // entry, which takes it over.
    I3ipImageInfo in{};
    in.Bpp = 8, in.Dpi = 300, in.Width = uint32_t(width), in.Height = uint32_t(height);
    in.Bpl = bpl ? bpl : uint32_t(width);
    // A larger bytes gives room past the rows, as the layout test needs for a margin; a smaller
    // DataSize set afterwards lets a test hand over fewer bytes than the rows need.
    in.DataSize = bytes ? uint32_t(bytes) : in.Bpl * in.Height;
    in.Data = static_cast<unsigned char*>(std::malloc(in.DataSize));
    std::memset(in.Data, level, in.DataSize);
    return in;
  }

  // Shared by every test of the suite; set once in SetUpTestSuite and left in place until
  // TearDownTestSuite closes the library.
  static void* s_handle;
  static unsigned char* s_flag;
  static Entry s_entry;
};
// Static members need these out-of-class definitions; they are zero-initialised, so they read as
// null until set-up succeeds.
void* Unit::s_handle;
unsigned char* Unit::s_flag;
Entry Unit::s_entry;

// The library's initialisation runs on the first load only: a second dlopen of the same path
// returns the handle already held, and gInitialized stays 1 across it and the matching dlclose,
// which only drops the extra reference while the suite's own keeps the library mapped.
TEST_F(Unit, IsReadyOnceLoadedAndASecondLoadChangesNothing) {
  ASSERT_NE(s_flag, nullptr);
  ASSERT_NE(s_entry, nullptr);
  EXPECT_EQ(*s_flag, 1);
  void* again = dlopen(DRAVN_LIB_DIR "/libbinarization.so", RTLD_NOW);
  ASSERT_EQ(again, s_handle);
  EXPECT_EQ(*s_flag, 1);
  dlclose(again);
  EXPECT_EQ(*s_flag, 1);
}

// rc is the entry's expected return and bpl the expected bytes per packed output row, one bit per
// pixel rounded up to whole bytes: width 9 gives 2, 20 gives 3, 67 gives 9.
struct Geometry {
  int width, height, rc;
  uint32_t bpl;
};

// Combines the loaded-library fixture with a Geometry parameter so each instantiated case runs the
// same test body.
class UnitGeometry : public Unit, public ::testing::WithParamInterface<Geometry> {};

// The output record on success and on an engine failure; the input pixels
// are freed on every path (the sanitizer build sees a leak otherwise).
TEST_P(UnitGeometry, OutputRecord) {
  const Geometry g = GetParam();
  I3ipImageInfo in = Grey(g.width, g.height, 200), out{};
  // A resolution other than Grey's 300, so the check below shows the entry copies Dpi into the
  // output record.
  in.Dpi = 240;
  // The three integers after the records are the same sensitivity 0, background 5 and final 0 used
  // by the other tests.
  EXPECT_EQ(s_entry(&in, &out, 0, 5, 0), g.rc);
  // The header fields are expected on failure as well as on success; only Data differs between the
  // two paths.
  EXPECT_EQ(out.Size, 40u);
  EXPECT_EQ(out.Bpp, 1);
  EXPECT_EQ(out.Boundary, 1);
  EXPECT_EQ(out.DataType, 0);
  EXPECT_EQ(out.MarginSize, 0);
  EXPECT_EQ(out.Dpi, 240);
  EXPECT_EQ(out.Width, uint32_t(g.width));
  EXPECT_EQ(out.Height, uint32_t(g.height));
  EXPECT_EQ(out.Bpl, g.bpl);
  // E.g. the 67 x 41 page: 9 bytes per row times 41 rows is 369 bytes.
  EXPECT_EQ(out.DataSize, g.bpl * uint32_t(g.height));
  if (g.rc == 0) {
    // Pixels are packed most significant bit first: x = 9 is bit 0x40 of byte 1 of its row, and a
    // set bit is white.
    ASSERT_NE(out.Data, nullptr);
    // A light page is white: every pixel's bit set, the row's spare bits clear.
    for (uint32_t y = 0; y < out.Height; ++y)
      for (uint32_t x = 0; x < out.Width; ++x)
        EXPECT_TRUE(out.Data[y * out.Bpl + x / 8] & (0x80 >> (x % 8))) << x << "," << y;
    // Only the first row's last byte is checked: for width 67, 67 % 8 = 3 pixels use its top bits
    // and the mask 0xFF >> 3 = 0x1F covers the five padding bits that must be clear; a width that
    // is a multiple of 8 has no padding.
    if (g.width % 8) {
      EXPECT_EQ(out.Data[out.Bpl - 1] & (0xFF >> (g.width % 8)), 0);
    }
  } else {
    // On failure no output buffer is made, so the free below is a no-op on null.
    EXPECT_EQ(out.Data, nullptr);
  }
  std::free(out.Data);
}

// In these cases a page whose width or height is 8 fails with 47 yet still gets its output header,
// while 9 x 12 and larger pages succeed.
INSTANTIATE_TEST_SUITE_P(Pages, UnitGeometry,
                         ::testing::Values(Geometry{8, 8, 47, 1}, Geometry{8, 20, 47, 1}, Geometry{20, 8, 47, 3},
                                           Geometry{9, 12, 0, 2}, Geometry{64, 40, 0, 8}, Geometry{67, 41, 0, 9}));

TEST_F(Unit, RefusesRecordsItCannotReadAndFreesTheInput) {
  I3ipImageInfo out{};
  EXPECT_EQ(s_entry(nullptr, &out, 0, 5, 0), 36);
  I3ipImageInfo in = Grey(20, 20, 200);
  EXPECT_EQ(s_entry(&in, nullptr, 0, 5, 0), 36);
  EXPECT_EQ(in.Data, nullptr);
  // Bit depths 1 and 24 are refused; 8 bits per pixel is the one depth these tests see accepted.
  for (uint8_t bpp : {1, 24}) {
    in = Grey(20, 20, 200);
    in.Bpp = bpp;
    EXPECT_EQ(s_entry(&in, &out, 0, 5, 0), 36);
    EXPECT_EQ(in.Data, nullptr);
  }
  in = Grey(20, 20, 200);
  // A row of 19 bytes cannot hold 20 one-byte pixels.
  in.Bpl = 19;
  EXPECT_EQ(s_entry(&in, &out, 0, 5, 0), 36);
  EXPECT_EQ(out.Data, nullptr);
  // Rows that run past the DataSize bytes handed over (the engine once read
  // past them).
  for (uint32_t size : {20u * 20u - 1u, 0u}) {
    in = Grey(20, 20, 200);
    // 399 bytes is one short of 20 rows of 20, and 0 leaves no row at all; both are refused.
    in.DataSize = size;
    EXPECT_EQ(s_entry(&in, &out, 0, 5, 0), 36);
    EXPECT_EQ(in.Data, nullptr);
    EXPECT_EQ(out.Data, nullptr);
  }
}

// A page with a black left half, as rows of Width bytes.
std::vector<uint8_t> HalfDark(int w, int h) {
  // Background 230 everywhere, then the first w / 2 bytes of each row set to 20: for w = 60 that
  // is columns 0 to 29.
  std::vector<uint8_t> page(size_t(w) * h, 230);
  for (int y = 0; y < h; ++y) std::memset(&page[size_t(y) * w], 20, size_t(w / 2));
  return page;
}

// Expands the packed output into one byte per pixel, 255 for a set (white) bit and 0 for a clear
// one, dropping each row's padding, so it compares with the byte pages that FMeasure and Sauvola
// use.
std::vector<uint8_t> Unpack(const I3ipImageInfo& out) {
  std::vector<uint8_t> v(size_t(out.Width) * out.Height);
  for (uint32_t y = 0; y < out.Height; ++y)
    for (uint32_t x = 0; x < out.Width; ++x)
      v[y * out.Width + x] = (out.Data[y * out.Bpl + x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
  return v;
}

// Rows longer than Width are repacked, and a margin is used only where the
// buffer has room for it: all three give the same page.
TEST_F(Unit, LayoutsOfTheInputGiveTheSamePage) {
  const int w = 60, h = 50;
  const std::vector<uint8_t> page = HalfDark(w, h);
  std::vector<std::vector<uint8_t>> results;
  // Four layouts of the same 60 x 50 page: 0 tight rows; 1 rows of 65 bytes; 2 a buffer of 66 x 56
  // = 3696 bytes with MarginSize 3, room for 3 pixels on every side; 3 that buffer one byte short,
  // 3695.
  for (int layout = 0; layout < 4; ++layout) {
    I3ipImageInfo in{}, out{};
    const uint32_t bpl = layout == 1 ? w + 5 : w;
    const size_t bytes = layout >= 2 ? size_t(w + 6) * (h + 6) - (layout == 3 ? 1 : 0) : size_t(bpl) * h;
    in = Grey(w, h, 0, bytes, bpl);
    in.DataSize = uint32_t(bytes);
    in.MarginSize = layout >= 2 ? 3 : 0;
    // Rows are copied at multiples of bpl from the start of Data in every layout; the bytes left
    // over keep Grey's 0.
    for (int y = 0; y < h; ++y) std::memcpy(in.Data + size_t(y) * bpl, &page[size_t(y) * w], w);
    ASSERT_EQ(s_entry(&in, &out, 0, 5, 0), 0) << layout;
    results.push_back(Unpack(out));
    std::free(out.Data);
  }
  int black = 0;
  // Row 25 lies mid-page; about 30 of its 60 pixels should be black, within 2, so the left half
  // was found dark.
  for (int x = 0; x < w; ++x) black += results[0][size_t(25) * w + x] == 0;
  EXPECT_NEAR(black, w / 2, 2);
  // Every other layout must match layout 0 exactly, byte for byte after unpacking.
  for (int layout = 1; layout < 4; ++layout) EXPECT_EQ(results[size_t(layout)], results[0]) << layout;
}

// Through the entry with the backend's settings: the ink of degraded pages
// at least as well as Sauvola's, and no specks on blank paper.
TEST_F(Unit, InkOfDegradedPagesAndBlankPaper) {
  // Scores are summed over every kind and compared as means, so one kind may fall below Sauvola as
  // long as the average does not.
  double ours = 0, sauvola = 0;
  int n = 0;
  for (dravn_degraded::Kind kind : dravn_degraded::kAllKinds) {
    // Each degraded kind as a 105 x 148 mm page at 300 dpi.
    dravn_degraded::Page page = dravn_degraded::MakePage(kind, 300, 105, 148);
    I3ipImageInfo in = Grey(page.width, page.height, 0), out{};
    std::memcpy(in.Data, page.grey.data(), page.grey.size());
    ASSERT_EQ(s_entry(&in, &out, 0, 5, 0), 0);
    const double f = dravn_degraded::FMeasure(Unpack(out), page.truth);
    std::free(out.Data);
    const double s = dravn_degraded::FMeasure(dravn_degraded::Sauvola(page, 31, 0.34, 128), page.truth);
    std::printf("%-16s ours %.4f  sauvola %.4f\n", dravn_degraded::KindName(kind).c_str(), f, s);
    ours += f, sauvola += s, ++n;
  }
  EXPECT_GE(ours / n, sauvola / n);

  I3ipImageInfo in = Grey(800, 1000, 0), out{};
  unsigned seed = 7;
  // A fixed seed for rand_r gives the same noise each run; values run from 232 to 247, light paper
  // with a little grain.
  for (uint32_t i = 0; i < in.DataSize; ++i) in.Data[i] = uint8_t(232 + (rand_r(&seed) % 16));
  ASSERT_EQ(s_entry(&in, &out, 0, 5, 0), 0);
  const std::vector<uint8_t> bits = Unpack(out);
  std::free(out.Data);
  // Unpack maps black to 0, so any zero byte is a speck on blank paper.
  EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), 0);
}

// Degraded pages of odd sizes and resolutions at three settings each, held
// to the pages the entry has always made of them (a digest of each output
// page): the steps behind the entry are sped up, never changed.
TEST_F(Unit, PagesComeOutAsTheyAlwaysHave) {
  using dravn_degraded::Kind;
  // One run: the page's size in millimetres, its dpi, kind and seed, the two settings passed to
  // the entry and the expected digest of the packed output.
  struct Case {
    double wMm, hMm;
    int dpi;
    Kind kind;
    unsigned seed;
    int sensitivity, background;
    uint64_t digest;
  };
  // Each page appears at three settings, (0, 5), (-3, 1) and (4, 9), in adjacent rows with one
  // seed. Where rows share one digest, as for most 20.1 x 73.9 mm and 33.3 x 9.7 mm pages, the
  // test requires the same packed output for all of them.
  static const Case kCases[] = {
    {52.3, 31.1, 300, Kind::kUnevenLight, 11u, 0, 5, 0x445812a561e6d480ull},
    {52.3, 31.1, 300, Kind::kUnevenLight, 11u, -3, 1, 0x014f1401f65f6818ull},
    {52.3, 31.1, 300, Kind::kUnevenLight, 11u, 4, 9, 0xf322662e2174af50ull},
    {52.3, 31.1, 300, Kind::kStains, 12u, 0, 5, 0x913363fd6f8bf907ull},
    {52.3, 31.1, 300, Kind::kStains, 12u, -3, 1, 0xc6af40e2178feda9ull},
    {52.3, 31.1, 300, Kind::kStains, 12u, 4, 9, 0x7674de97c84cb313ull},
    {52.3, 31.1, 300, Kind::kShowThrough, 13u, 0, 5, 0x4f15bbe58b74c107ull},
    {52.3, 31.1, 300, Kind::kShowThrough, 13u, -3, 1, 0x00122f110dd89397ull},
    {52.3, 31.1, 300, Kind::kShowThrough, 13u, 4, 9, 0x4f15bbe58b74c107ull},
    {52.3, 31.1, 300, Kind::kFaintText, 14u, 0, 5, 0x154830ea8b31cdddull},
    {52.3, 31.1, 300, Kind::kFaintText, 14u, -3, 1, 0xb244d57f58c87b45ull},
    {52.3, 31.1, 300, Kind::kFaintText, 14u, 4, 9, 0x785ae808eb95c09cull},
    {52.3, 31.1, 300, Kind::kBlurNoise, 15u, 0, 5, 0x96752420cb5caf9eull},
    {52.3, 31.1, 300, Kind::kBlurNoise, 15u, -3, 1, 0xb448927f7021ecfdull},
    {52.3, 31.1, 300, Kind::kBlurNoise, 15u, 4, 9, 0xb344b66e6eb46ff1ull},
    {20.1, 73.9, 203, Kind::kUnevenLight, 16u, 0, 5, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kUnevenLight, 16u, -3, 1, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kUnevenLight, 16u, 4, 9, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kStains, 17u, 0, 5, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kStains, 17u, -3, 1, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kStains, 17u, 4, 9, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kShowThrough, 18u, 0, 5, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kShowThrough, 18u, -3, 1, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kShowThrough, 18u, 4, 9, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kFaintText, 19u, 0, 5, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kFaintText, 19u, -3, 1, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kFaintText, 19u, 4, 9, 0x999ed2310cfad90bull},
    {20.1, 73.9, 203, Kind::kBlurNoise, 20u, 0, 5, 0xeed9dbf363b82dddull},
    {20.1, 73.9, 203, Kind::kBlurNoise, 20u, -3, 1, 0xa239060589b51348ull},
    {20.1, 73.9, 203, Kind::kBlurNoise, 20u, 4, 9, 0x0e6968d3f469f643ull},
    {33.3, 9.7, 600, Kind::kUnevenLight, 21u, 0, 5, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kUnevenLight, 21u, -3, 1, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kUnevenLight, 21u, 4, 9, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kStains, 22u, 0, 5, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kStains, 22u, -3, 1, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kStains, 22u, 4, 9, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kShowThrough, 23u, 0, 5, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kShowThrough, 23u, -3, 1, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kShowThrough, 23u, 4, 9, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kFaintText, 24u, 0, 5, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kFaintText, 24u, -3, 1, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kFaintText, 24u, 4, 9, 0x606085e860fad5a3ull},
    {33.3, 9.7, 600, Kind::kBlurNoise, 25u, 0, 5, 0x01c22cdcde3505dfull},
    {33.3, 9.7, 600, Kind::kBlurNoise, 25u, -3, 1, 0x976ae9331af414ebull},
    {33.3, 9.7, 600, Kind::kBlurNoise, 25u, 4, 9, 0x351f485e0a30ebfaull},
    {105, 148, 300, Kind::kUnevenLight, 26u, 0, 5, 0xbce9d18ec65c892dull},
    {105, 148, 300, Kind::kUnevenLight, 26u, -3, 1, 0x1e6c1ea6856bdf62ull},
    {105, 148, 300, Kind::kUnevenLight, 26u, 4, 9, 0xfa787e4068c8d11dull},
    {105, 148, 300, Kind::kStains, 27u, 0, 5, 0x5f32e4fa18570f30ull},
    {105, 148, 300, Kind::kStains, 27u, -3, 1, 0xf45154f3538dac0bull},
    {105, 148, 300, Kind::kStains, 27u, 4, 9, 0xf08bcdf192daa33bull},
    {105, 148, 300, Kind::kShowThrough, 28u, 0, 5, 0x21a636e36990a5daull},
    {105, 148, 300, Kind::kShowThrough, 28u, -3, 1, 0x663aef45053161b8ull},
    {105, 148, 300, Kind::kShowThrough, 28u, 4, 9, 0xc049eeecf276057eull},
    {105, 148, 300, Kind::kFaintText, 29u, 0, 5, 0x2ae0b676293f8470ull},
    {105, 148, 300, Kind::kFaintText, 29u, -3, 1, 0xea40c66dd7879a06ull},
    {105, 148, 300, Kind::kFaintText, 29u, 4, 9, 0x255c70823115a292ull},
    {105, 148, 300, Kind::kBlurNoise, 30u, 0, 5, 0xa4401a4bdd7f0322ull},
    {105, 148, 300, Kind::kBlurNoise, 30u, -3, 1, 0x35cb4b9233f010aeull},
    {105, 148, 300, Kind::kBlurNoise, 30u, 4, 9, 0xd15711c5a64e33a0ull},
  };
  dravn_degraded::Page page;
  const Case* made = nullptr;
  for (const Case& c : kCases) {
    // A page is rebuilt only when the seed changes, so each group of three adjacent cases
    // binarizes one page; made points at the case that built it.
    if (!made || made->seed != c.seed) page = dravn_degraded::MakePage(c.kind, c.dpi, c.wMm, c.hMm, c.seed), made = &c;
    I3ipImageInfo in = Grey(page.width, page.height, 0), out{};
    // The entry is given the case's own resolution rather than Grey's 300.
    in.Dpi = uint16_t(c.dpi);
    std::memcpy(in.Data, page.grey.data(), page.grey.size());
    ASSERT_EQ(s_entry(&in, &out, c.sensitivity, c.background, 0), 0);
    uint64_t digest = 1469598103934665603ull;  // FNV-1a over the packed page
    // The digest covers all DataSize bytes, the padding bits of each row included, so a change
    // there also breaks the match.
    for (uint32_t i = 0; i < out.DataSize; ++i) digest = (digest ^ out.Data[i]) * 1099511628211ull;
    std::free(out.Data);
    EXPECT_EQ(digest, c.digest) << dravn_degraded::KindName(c.kind) << " " << page.width << "x" << page.height
                                << " at " << c.dpi << " dpi, sensitivity " << c.sensitivity << ", background "
                                << c.background;
  }
}

// The page buffers of one call are kept for the next: whatever an earlier
// page left in them, a page comes out the same. The first call of the
// process (each test runs in its own) has buffers fresh from the kernel.
TEST_F(Unit, BuffersKeptFromEarlierPagesChangeNothing) {
  // Pages large enough for kept buffers, of three sizes.
  std::vector<dravn_degraded::Page> pages;
  // Three pages of different sizes at 300 dpi, so a later page runs with buffers sized and filled
  // by a page of another size.
  pages.push_back(dravn_degraded::MakePage(dravn_degraded::Kind::kStains, 300, 180, 200));
  pages.push_back(dravn_degraded::MakePage(dravn_degraded::Kind::kFaintText, 300, 180, 230));
  pages.push_back(dravn_degraded::MakePage(dravn_degraded::Kind::kBlurNoise, 300, 175, 190));
  // Copies all DataSize bytes of the packed result before freeing it, so the two passes compare
  // whole buffers.
  auto run = [&](const dravn_degraded::Page& page) {
    I3ipImageInfo in = Grey(page.width, page.height, 0), out{};
    std::memcpy(in.Data, page.grey.data(), page.grey.size());
    EXPECT_EQ(s_entry(&in, &out, 0, 5, 0), 0);
    std::vector<uint8_t> bits(out.Data, out.Data + out.DataSize);
    std::free(out.Data);
    return bits;
  };
  std::vector<std::vector<uint8_t>> first;
  for (const auto& page : pages) first.push_back(run(page));
  // The second pass runs in reverse: page 2 now follows itself, page 1 follows page 2 instead of
  // page 0, and page 0, first of the process in the first pass with fresh buffers, now follows
  // page 1.
  for (size_t i = pages.size(); i-- > 0;) EXPECT_EQ(run(pages[i]), first[i]) << i;
}

// The constructor's binding failures, each with one library mounted over the
// staged one in a mount namespace of its own.
struct Swap {
  // what names the case in failure messages; library is the file under DRAVN_LIB_DIR to cover,
  // replacement the file mounted over it, and flag the gInitialized value the probe must print.
  const char* what;
  std::string library, replacement;
  int flag;
};

// Builds one shell command that bind-mounts each replacement over its staged library and then
// execs PROBE, adding "run" when asked; the command runs in a new mount namespace, so the mounts
// are made there rather than in the test's own. Returns the probe's standard output after checking
// it exited 0.
std::string Probe(const std::vector<Swap>& swaps, bool run) {
  std::string script;
  for (const Swap& s : swaps)
    script += "mount --bind '" + s.replacement + "' '" DRAVN_LIB_DIR "/" + s.library + "' && ";
  // exec replaces the shell, so the exit code and output Run reports are the probe's own.
  script += std::string("exec '") + PROBE + "'" + (run ? " run" : "");
  const auto r = dravn_test::Run(dravn_test::InNamespaces({"--mount"}, {"sh", "-c", script}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The first case mounts the real helper over itself as a control; only it and the libopencv
// holding every required name should leave the flag at 1, each other swap leaves it 0.
TEST(UnitBinding, FailuresLeaveTheUnitNotReady) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const std::string fakes = FAKE_DIR;
  const std::vector<Swap> cases = {
      {"our own libraries", "libhelper.so", DRAVN_LIB_DIR "/libhelper.so", 1},
      {"a helper name missing", "libhelper.so", fakes + "/libfake_helper_4.so", 0},
      {"helper initialisation fails", "libhelper.so", fakes + "/libfake_helper_initfails.so", 0},
      {"libopencv without a required name", "libopencv.so", fakes + "/libfake_opencv_11.so", 0},
      {"libopencv without its first name", "libopencv.so", fakes + "/libfake_opencv_0.so", 0},
      {"libopencv with every required name", "libopencv.so", fakes + "/libfake_opencv_-1.so", 1},
  };
  // Each case runs in its own namespace, so one swap never carries into the next; the whole output
  // must be exactly the one line.
  for (const Swap& c : cases)
    EXPECT_EQ(Probe({c}, false), "gInitialized=" + std::to_string(c.flag) + "\n") << c.what;
}

TEST(UnitBinding, WhatReachesTheHelper) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  // With "run" the probe also calls the entry once and prints its return code and the calls the
  // fake helper recorded.
  const std::string out = Probe({{"", "libhelper.so", std::string(FAKE_DIR) + "/libfake_helper_-1.so", 1}}, true);
  EXPECT_NE(out.find("gInitialized=1\nrc=0\n"), std::string::npos) << out;
  // One edge measurement and one binarization over the whole 40 x 30 page.
  EXPECT_NE(out.find("edge_calls=1 binarize_calls=1 width=40 height=30"), std::string::npos) << out;
}

}  // namespace
