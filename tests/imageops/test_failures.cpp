// Whatever OpenCV throws stays inside the library: the entry answers its
// memory or argument code and the calling process goes on. Each provoking
// call runs in a child process, some under a small address-space limit.
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>

#include "imageops_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
// A plain constant rather than only a macro test, so the tests can skip at run time with an
// ordinary if.
#define DRAVN_ASAN 1
// Huge requests answer null instead of stopping the program.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // With this, the terabyte resize below gets null from the sanitizer's allocator and can answer
  // its memory code instead of the process aborting.
  return "allocator_may_return_null=1";
}
#else
#define DRAVN_ASAN 0
#endif

using namespace imageops_test;

namespace {

// Exit codes of the child: 100 - status, so 100 is success, 104 memory, 105
// argument.
int Code(IppStatus s) { return 100 - s; }

// Lets the process grow by only `headroom` bytes more.
void LimitAddressSpace(size_t headroom) {
  // The first field of statm is the whole program size in pages, so the limit is what is mapped
  // now plus the headroom; e.g. 50000 pages of 4096 bytes plus 16 MiB. Soft and hard limits are
  // both lowered, so the child cannot raise them again.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * size_t(sysconf(_SC_PAGESIZE)) + headroom;
  rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

// A region 2^24 pixels wide and one row high, with the rows around it that
// a 3 x 3 neighbourhood reads: OpenCV's working rows for it need far more
// than the limit leaves.
struct WideRow {
  // 16,777,216 pixels.
  static constexpr int kWidth = 1 << 24;
  // Three rows of kWidth + 2 pixels at up to 6 bytes each (three 16-bit channels), about 302 MB of
  // ones; dst holds one row at that size, about 100 MB.
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t(kWidth + 2) * 3 * 3 * 2, 1);
  std::vector<uint8_t> dst = std::vector<uint8_t>(size_t(kWidth) * 3 * 2, 0);
  int srcStep = (kWidth + 2) * 3 * 2;
  // Starts one row down and 6 bytes in, so the row above and at least one pixel on the left exist
  // for a 3 x 3 neighbourhood of 8-bit one- or three-channel pixels.
  const uint8_t* In() const { return src.data() + srcStep + 6; }
};

}  // namespace

TEST(Failures, ResizeToTerabytesAnswersMemory) {
  // Scale factors of 1e5 on a 1000 x 1000 source ask for a working image far beyond any memory,
  // while the 4 x 4 destination (step 4) stays tiny; all 16 destination bytes must still be zero
  // afterwards.
  std::vector<uint8_t> src(1000 * 1000, 7), dst(16, 0);
  const int code = InChild([&] {
    return Code(OPCV(OPCV_ippiResizeSqrPixel_8u_C1R)(src.data(), {1000, 1000}, 1000, {0, 0, 1000, 1000}, dst.data(), 4,
                                                     {0, 0, 4, 4}, 1e5, 1e5, 0, 0, 1, nullptr));
  });
  EXPECT_EQ(code, Code(ippStsMemAllocErr));
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0), 16);
}

TEST(Failures, OpenCVAssertionsAnswerArgument) {
  // A 16-bit row step that is odd: OpenCV refuses the header.
  std::vector<uint8_t> src(64 * 8, 3), dst(64 * 8, 0);
  const int32_t kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int code = InChild([&] {
    const IppStatus a =
        OPCV(IPPShare_ippiConvert_8u16s_C1R)(src.data(), 64, reinterpret_cast<int16_t*>(dst.data()), 33, {8, 4});
    // The first call's destination step of 33 and this call's source step of 63 are both odd for
    // 16-bit rows; both must answer the same code, or the child exits 1.
    const IppStatus b = OPCV(IPPShare_ippiFilter_16s_C1R)(reinterpret_cast<int16_t*>(src.data() + 64 + 2), 63,
                                                          reinterpret_cast<int16_t*>(dst.data()), 64, {8, 4}, kernel,
                                                          {3, 3}, {1, 1}, 1);
    return a == b ? Code(a) : 1;
  });
  EXPECT_EQ(code, Code(ippStsBadArgErr));
}

namespace {

const uint8_t kMask[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// The weights sum to 16, which the filter cases pass as the divisor.
const int32_t kKernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr IppiSize kRoi{WideRow::kWidth, 1};

struct NoMemoryCase {
  const char* what;
  IppStatus (*call)(WideRow&);
};

// One test each: every case touches some hundred megabytes, so they run side
// by side rather than one after another.
const NoMemoryCase kNoMemoryCases[] = {
    {"median",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiFilterMedian_8u_C1R)(w.In(), w.srcStep, w.dst.data(), kRoi.width, kRoi, {3, 3}, {1, 1});
     }},
    {"median C3",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiFilterMedian_8u_C3R)(w.In(), w.srcStep, w.dst.data(), 3 * kRoi.width, kRoi, {3, 3},
                                                     {1, 1});
     }},
    {"dilate",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiDilate_8u_C1R)(w.In(), w.srcStep, w.dst.data(), kRoi.width, kRoi, kMask, {3, 3},
                                               {1, 1});
     }},
    {"erode",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiErode_8u_C1R)(w.In(), w.srcStep, w.dst.data(), kRoi.width, kRoi, kMask, {3, 3}, {1, 1});
     }},
    {"filter",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiFilter_8u_C1R)(w.In(), w.srcStep, w.dst.data(), kRoi.width, kRoi, kKernel, {3, 3},
                                               {1, 1}, 16);
     }},
    {"filter C3",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiFilter_8u_C3R)(w.In(), w.srcStep, w.dst.data(), 3 * kRoi.width, kRoi, kKernel, {3, 3},
                                               {1, 1}, 16);
     }},
    {"filter 16s",
     [](WideRow& w) {
       return OPCV(IPPShare_ippiFilter_16s_C1R)(reinterpret_cast<const int16_t*>(w.src.data() + w.srcStep + 2),
                                                w.srcStep, reinterpret_cast<int16_t*>(w.dst.data()), 2 * kRoi.width,
                                                kRoi, kKernel, {3, 3}, {1, 1}, 16);
     }},
    {"planes to YUV",
     [](WideRow& w) {
       // The three planes lie side by side in dst, each one kRoi.width bytes long.
       Ipp8u* const planes[3] = {w.dst.data(), w.dst.data() + kRoi.width, w.dst.data() + 2 * kRoi.width};
       return OPCV(IPPMini_ippiRGBToYUV_8u_C3P3R)(w.In(), w.srcStep, planes, 3 * kRoi.width, kRoi);
     }},
    {"box in place",
     [](WideRow& w) {
       // Filters the source row in place, so dst is not used.
       return OPCV(IPPMini_ippiFilterBox_8u_C3IR)(const_cast<Ipp8u*>(w.In()), w.srcStep, kRoi, {3, 3}, {1, 1});
     }},
    {"bilateral",
     [](WideRow& w) {
       return OPCV(OPCV_ippiFilterBilateral_8u_C1R)(w.In(), w.srcStep, w.dst.data(), kRoi.width, kRoi, {3, 3}, 9, 9);
     }},
    {"page noise reduction",
     [](WideRow& w) { return IppStatus(OPCV(DeosNrRGB)(w.src.data(), w.dst.data(), kRoi.width / 2, 3, 1, 1)); }},
    {"three-channel resize",
     [](WideRow& w) {
       // Only the buffers of WideRow are used; it is the 1e5 scale factors that make the working
       // memory too large.
       return OPCV(IPPMini_ippiResize_8u_C3R)(w.src.data(), {64, 64}, 192, {0, 0, 64, 64}, w.dst.data(), 192, {64, 64},
                                              1e5, 1e5, 1);
     }},
};

class NoMemoryInsideOpenCV : public testing::TestWithParam<NoMemoryCase> {};

}  // namespace

TEST_P(NoMemoryInsideOpenCV, AnswersMemory) {
  if (DRAVN_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
  const NoMemoryCase& c = GetParam();
  const int code = InChild([&] {
    cv::setNumThreads(0);  // no worker threads to start under the limit
    // WideRow is allocated before the limit is set, so its roughly 400 MB already counts among the
    // mapped pages and only the 16 MiB headroom is left for OpenCV.
    WideRow w;
    LimitAddressSpace(size_t(16) << 20);
    return Code(c.call(w));
  });
  EXPECT_EQ(code, Code(ippStsMemAllocErr)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Failures, NoMemoryInsideOpenCV, testing::ValuesIn(kNoMemoryCases),
                         [](const testing::TestParamInfo<NoMemoryCase>& info) {
                           // Test names may hold only letters, digits and underscores, so e.g.
                           // "median C3" becomes "medianC3".
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(Failures, SgemmWithoutMemoryReturnsAndTheProcessLives) {
  if (DRAVN_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
  const int code = InChild([] {
    cv::setNumThreads(0);
    const int n = 400;
    std::vector<float> a(size_t(n) * n, 1), b(size_t(n) * n, 1), c(size_t(n) * n, 0);
    // Bound before the limit is set, so the lookup itself does not run under the 1 MiB headroom.
    auto* sgemm = OPCV(OPCV_cblas_sgemm);
    LimitAddressSpace(size_t(1) << 20);
    // The entry returns nothing, so reaching return 100 is the pass; a child killed by a signal
    // exits 128 + signal instead.
    sgemm(CblasRowMajor, CblasTrans, CblasTrans, n, n, n, 1, a.data(), n, b.data(), n, 0, c.data(), n);
    return 100;
  });
  EXPECT_EQ(code, 100);
}

TEST(Failures, PagesWithoutMemoryAnswerMemoryAndHandNothingOut) {
  if (DRAVN_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
  const int code = InChild([] {
    VkRect r{0, 0, 64, 64};
    VKIMG* small = nullptr;
    if (OPCV(CreateNewVKIMGPtr)(&small, &r, 8)) return 1;
    // 30000 x 30000 at 8 bits is about 900 MB, far past the 64 MiB headroom.
    VkImageDesc d{30000, 30000, 0, 0, 0, 8, 0};
    VkImageDesc* dp = &d;
    auto* deskew = OPCV(DeskewImageWithIPP);
    auto* resize = OPCV(ResizeImageWithIPPEx);
    auto* create = OPCV(CreateNewVKIMGPtr);
    VkRect big{0, 0, 30000, 30000};
    LimitAddressSpace(size_t(64) << 20);
    // Each output starts non-null, so a pointer that is not cleared on failure shows up as a
    // distinct exit code, 2 to 4.
    VKIMG* out = small;
    const int16_t a = deskew(small, &dp, &out, 1, 0, 1.0);
    if (out) return 2;
    out = small;
    // Scaling the 64 x 64 image by 400 asks for about 25600 x 25600 pixels.
    const int16_t b = resize(small, &out, 1, 400);
    if (out) return 3;
    out = small;
    const int16_t c = create(&out, &big, 8);
    if (out) return 4;
    // Any other status combination exits 5.
    return a == -108 && b == -108 && c == -108 ? 100 : 5;
  });
  EXPECT_EQ(code, 100);
}

TEST(Failures, CompressionWithoutMemoryAnswersMemory) {
  if (DRAVN_ASAN) GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
  const int code = InChild([] {
    // Noise compresses badly: the output must grow well past the limit.
    const int w = 3000, h = 3000;
    std::vector<uint8_t> pixels(size_t(w) * h);
    // 3000 x 3000 random bytes, about 9 MB, against 2 MiB of headroom.
    for (auto& p : pixels) p = uint8_t(Rng()());
    VKIMG page{pixels.data(), 8, w, h, w, w * h};
    auto* compress = OPCV(CompressJPEG);
    LimitAddressSpace(size_t(2) << 20);
    // Preset to non-null and non-zero, so the check below proves the entry cleared both.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 5;
    const int16_t st = compress(&page, 300, 788, &out, &size);
    return st == -108 && !out && size == 0 ? 100 : 1;
  });
  EXPECT_EQ(code, 100);
}
