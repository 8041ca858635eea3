// The Brenna class:
//   - FringeFilter/dpi: the colour-fringe filter on a synthetic A4 colour
//     page at 300 and 600 dpi, beside OpenCvChroma/dpi: OpenCV's RGB to YUV
//     conversion, a 5 x 5 box blur of the two chroma planes and the
//     conversion back, the same work done the library's way. Both run warm
//     (a round before the timing, a second of rounds at least); the filter's
//     time as a share of its peer's is printed at the end.
//   - PageRead/length_mm: one page of the given length read from the
//     zero-latency simulated scanner through the class (the simulation's
//     coding of the page included); time per MB of compressed data shows
//     whether the read grows linearly with the page.
//   - ScanBatch/family/duplex/after: ten A4 300 dpi colour sheets through
//     the second backend's SANE entry points (compiled in) against the
//     zero-latency simulated scanner, Brenna (filter on) beside Selko2, one
//     face and both, alone or each round after a batch of the other family
//     in the same process (not timed), after a batch of its own to warm up;
//     pages per second, CPU time per page,
//     and the driver's CPU time per face apart from the simulation's (which
//     runs in this process, inside the libusb calls). Brenna's driver time
//     in its best round as a share of Selko2's is printed at the end.
// It runs itself again in a private IPC namespace, so it needs unshare (and,
// for an ordinary user, a user namespace of its own).
//   build/bench/brenna_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sane/sane.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_namespaces.h"
#include "brenna_scan_func.h"
#include "model_catalog.h"
#include "option_table.h"
#include "second_backend.h"
#include "sim_cpu.h"
#include "test_pages.h"
#include "usb_manager.h"

extern "C" {
SANE_Status sane_dravn2_init(SANE_Int*, SANE_Auth_Callback);
void sane_dravn2_exit(void);
SANE_Status sane_dravn2_open(SANE_String_Const, SANE_Handle*);
void sane_dravn2_close(SANE_Handle);
SANE_Status sane_dravn2_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
SANE_Status sane_dravn2_start(SANE_Handle);
SANE_Status sane_dravn2_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
void sane_dravn2_cancel(SANE_Handle);
}

namespace {

constexpr int kSheets = 10;
std::string g_dir;

dravn_pages::Image Page(int dpi) {
  dravn_pages::PageSpec spec;
  spec.dpi = dpi;
  spec.colour = true;
  return dravn_pages::RenderDocumentPage(spec);
}

// Milliseconds a round of each timed case, by name, for the shares printed
// at the end: CPU time of the process (the peer may use threads of its own),
// which a machine busy with other work stretches less than the wall clock.
std::map<std::string, double> g_ms;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void FringeFilter(benchmark::State& state) {
  const dravn_pages::Image page = Page(static_cast<int>(state.range(0)));
  std::vector<unsigned char> work = page.pixels;
  {
    _P2IIMG in{}, out{};
    in.pImageData = work.data();
    in.nBitsPerPixel = 24;
    in.nWidth = page.width, in.nHeight = page.height, in.nBytesPerLine = 3 * page.width;
    in.nImageSize = in.nBytesPerLine * in.nHeight;
    CBrennaScanFunc::Tavrin_EraseClrBdr(&in, &out);  // warm
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = page.pixels;
    state.ResumeTiming();
    const double start = ProcessCpuSeconds();
    _P2IIMG in{};
    in.pImageData = work.data();
    in.nBitsPerPixel = 24;
    in.nWidth = page.width, in.nHeight = page.height, in.nBytesPerLine = 3 * page.width;
    in.nImageSize = in.nBytesPerLine * in.nHeight;
    _P2IIMG out{};
    if (CBrennaScanFunc::Tavrin_EraseClrBdr(&in, &out) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(work.data());
    seconds += ProcessCpuSeconds() - start;
  }
  g_ms["filter/" + std::to_string(state.range(0))] = seconds * 1000 / std::max<int64_t>(state.iterations(), 1);
}
BENCHMARK(FringeFilter)->Arg(300)->Arg(600)->ArgName("dpi")->Unit(benchmark::kMillisecond)->MinTime(1.0);

void OpenCvChroma(benchmark::State& state) {
  const dravn_pages::Image page = Page(static_cast<int>(state.range(0)));
  cv::Mat rgb(page.height, page.width, CV_8UC3, const_cast<uint8_t*>(page.pixels.data()));
  cv::Mat yuv, out;
  std::vector<cv::Mat> planes;
  auto round = [&] {
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV);
    cv::split(yuv, planes);
    cv::blur(planes[1], planes[1], cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(planes[2], planes[2], cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::merge(planes, yuv);
    cv::cvtColor(yuv, out, cv::COLOR_YUV2RGB);
    benchmark::DoNotOptimize(out.data);
  };
  // The first round sets up the library's dispatch and fills the buffers
  // the later ones reuse: a peer timed cold looks many times slower.
  round();
  const double start = ProcessCpuSeconds();
  for (auto _ : state) round();
  const double seconds = ProcessCpuSeconds() - start;
  g_ms["peer/" + std::to_string(state.range(0))] = seconds * 1000 / std::max<int64_t>(state.iterations(), 1);
}
BENCHMARK(OpenCvChroma)->Arg(300)->Arg(600)->ArgName("dpi")->Unit(benchmark::kMillisecond)->MinTime(1.0);

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One batch of A4 sheets to its end; the pages delivered.
int RunBatch(bool brenna, bool duplex, std::vector<SANE_Byte>* buffer) {
  static int generation = 0;
  const std::string scenario = g_dir + "/scenario" + std::to_string(generation++ % 2);
  const dravn::CatalogModel& m = brenna ? dravn::kBrennaModels[0] : dravn::kSelko2Models[0];
  char line[128];
  snprintf(line, sizeof line, "device %s %04x:%04x bus=1 address=5\n", brenna ? "brenna" : "selko2", m.vendorId,
           m.productId);
  std::ofstream(scenario) << line << "set state=" << g_dir << "/state\nset sheets=" << kSheets
                          << "\nset pages=" << g_dir << "/page%d.pnm\n";
  setenv("DRAVN_SIM", scenario.c_str(), 1);
  SANE_Handle h = nullptr;
  if (sane_dravn2_init(nullptr, nullptr) != SANE_STATUS_GOOD) return -1;
  char name[64];
  snprintf(name, sizeof name, "%s:001:005", m.model);
  if (sane_dravn2_open(name, &h) != SANE_STATUS_GOOD) return -1;
  char source[16];
  snprintf(source, sizeof source, "%s", duplex ? "Adf-duplex" : "Adf-front");
  SANE_Word dpi = 300;
  sane_dravn2_control_option(h, OPTION_SOURCE, SANE_ACTION_SET_VALUE, source, nullptr);
  sane_dravn2_control_option(h, OPTION_RESOLUTION, SANE_ACTION_SET_VALUE, &dpi, nullptr);
  int pages = 0;
  while (sane_dravn2_start(h) == SANE_STATUS_GOOD) {
    SANE_Int length = 0;
    while (sane_dravn2_read(h, buffer->data(), static_cast<SANE_Int>(buffer->size()), &length) == SANE_STATUS_GOOD) {
    }
    ++pages;
  }
  sane_dravn2_cancel(h);
  sane_dravn2_close(h);
  sane_dravn2_exit();
  return pages;
}

void ScanBatch(benchmark::State& state) {
  const bool brenna = state.range(0) != 0;
  const bool duplex = state.range(1) != 0;
  const bool after = state.range(2) != 0;
  std::vector<SANE_Byte> buffer(256 * 1024);
  int64_t pages = 0;
  double cpu = 0, sim = 0;
  double best = 1e300;  // the round with the least driver time a face
  // A batch before the timed ones loads what a family loads once in a
  // process and warms what it keeps: every round is timed warm.
  if (RunBatch(brenna, duplex, &buffer) <= 0) {
    state.SkipWithError("the warm-up batch delivered no page");
    return;
  }
  for (auto _ : state) {
    if (after) {
      state.PauseTiming();
      if (RunBatch(!brenna, duplex, &buffer) <= 0) {
        state.SkipWithError("the other family's batch delivered no page");
        return;
      }
      state.ResumeTiming();
    }
    const double before = CpuSeconds(), simBefore = SimCpuSeconds();
    const int n = RunBatch(brenna, duplex, &buffer);
    const double roundCpu = CpuSeconds() - before, roundSim = SimCpuSeconds() - simBefore;
    cpu += roundCpu;
    sim += roundSim;
    if (n <= 0) {
      state.SkipWithError("the batch delivered no page");
      return;
    }
    pages += n;
    best = std::min(best, (roundCpu - roundSim) * 1000 / n);
  }
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_page"] = cpu * 1000 / std::max<int64_t>(pages, 1);
  state.counters["driver_cpu_ms_per_face"] = (cpu - sim) * 1000 / std::max<int64_t>(pages, 1);
  state.counters["sim_cpu_ms_per_face"] = sim * 1000 / std::max<int64_t>(pages, 1);
  if (SimCalls() == 0) state.SkipWithError("the simulation's calls were not counted");
  state.counters["best_driver_ms_per_face"] = best;
  // Other work on the machine only ever adds time: the shares printed at
  // the end compare each family's best round.
  g_ms[std::string(brenna ? "brenna" : "selko2") + (duplex ? "/duplex" : "/simplex") + (after ? "/after" : "/alone")] =
      best;
}
BENCHMARK(ScanBatch)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"brenna", "duplex", "after"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A long page, rendered at 100 dpi (the simulation samples it at 300).
void PageRead(benchmark::State& state) {
  const int lengthMm = static_cast<int>(state.range(0));
  const std::string page = g_dir + "/long" + std::to_string(lengthMm) + ".pnm";
  dravn_pages::PageSpec spec;
  spec.heightMm = lengthMm;
  spec.dpi = 100;
  spec.colour = true;
  std::ofstream(page, std::ios::binary) << dravn_pages::EncodePnm(dravn_pages::RenderDocumentPage(spec));
  const dravn::CatalogModel& m = dravn::kBrennaModels[0];
  char line[128];
  snprintf(line, sizeof line, "device brenna %04x:%04x bus=1 address=5\n", m.vendorId, m.productId);
  const std::string scenario = g_dir + "/scenario-long" + std::to_string(lengthMm);
  std::ofstream(scenario) << line << "set sheets=1000\nset page_dpi=100\nset pages=" << page << "\n";
  setenv("DRAVN_SIM", scenario.c_str(), 1);
  kelo_usb_manager = new KeloManagerUsb(SecondDeviceRowLookup, KELO_BACKEND_SECOND);
  int count = 0;
  char name[64];
  snprintf(name, sizeof name, "%s:001:005", m.model);
  if (kelo_usb_manager->GetDeviceList(&count) != 0 || !kelo_usb_manager->InitShareMemory() ||
      kelo_usb_manager->Open(name) != 0) {
    state.SkipWithError("no simulated scanner");
    return;
  }
  double bytes = 0;
  {
    CBrennaScanFunc object;
    KELO_PROP_INFO& p = g_PropInfo;
    p = KELO_PROP_INFO{};
    p.SCAN_FACE = 1;
    p.SCAN_RES_X = p.SCAN_RES_Y = 300;
    p.SCAN_MODE = 2;
    p.AUTOFEED = 0;
    p.BOTTOM_RIGHT_X = p.CUST_PAGE_WIDTH = 210 * 1200 / 25.4;
    p.BOTTOM_RIGHT_Y = p.CUST_PAGE_LENGTH = lengthMm * 1200 / 25.4;
    for (auto _ : state) {
      if (!object.ScanSync()) {
        state.SkipWithError("the page was not read");
        break;
      }
      bytes += object.HeldPageSize();
      object.ReleaseImageData();
    }
  }
  state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["MB_per_page"] = bytes / 1e6 / std::max<int64_t>(state.iterations(), 1);
  kelo_usb_manager->Close();
  kelo_usb_manager->ReleaseLibusbResource();
  delete kelo_usb_manager;
  kelo_usb_manager = nullptr;
  g_iDevCount = 0;
}
BENCHMARK(PageRead)->Arg(297)->Arg(891)->Arg(2673)->ArgName("length_mm")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("DRAVN_BENCH_ISOLATED")) {
    setenv("DRAVN_BENCH_ISOLATED", "1", 1);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::vector<std::string> words = NamespacePrefix(false);
    words.push_back(self);
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("unshare");
    return 1;
  }
  char dir[] = "/tmp/brenna-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  // One colour page, linked as every face the batches ask for.
  dravn_pages::PageSpec spec;
  spec.colour = true;
  std::ofstream(g_dir + "/page.pnm", std::ios::binary) << dravn_pages::EncodePnm(dravn_pages::RenderDocumentPage(spec));
  for (int n = 1; n <= 2 * kSheets; ++n)
    std::filesystem::create_symlink(g_dir + "/page.pnm", g_dir + "/page" + std::to_string(n) + ".pnm");
  std::ofstream(g_dir + "/dravn.conf") << std::hex << "usb 0x" << dravn::kSelko2Models[0].vendorId << " 0x"
                                       << dravn::kSelko2Models[0].productId << "\nusb 0x"
                                       << dravn::kBrennaModels[0].vendorId << " 0x" << dravn::kBrennaModels[0].productId
                                       << "\n";
  setenv("DRAVN_CONFIG_DIR", dir, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* dpi : {"300", "600"}) {
    const auto filter = g_ms.find(std::string("filter/") + dpi), peer = g_ms.find(std::string("peer/") + dpi);
    if (filter != g_ms.end() && peer != g_ms.end() && peer->second > 0)
      printf("fringe filter at %s dpi: %.1f ms of CPU, %.2f x its warm peer's %.1f ms\n", dpi, filter->second,
             filter->second / peer->second, peer->second);
  }
  for (const char* source : {"/simplex", "/duplex"})
    for (const char* when : {"/alone", "/after"}) {
      const auto b = g_ms.find(std::string("brenna") + source + when);
      const auto s2 = g_ms.find(std::string("selko2") + source + when);
      if (b != g_ms.end() && s2 != g_ms.end() && s2->second > 0)
        printf("Brenna%s%s: driver %.1f ms a face (best round), %.2f x Selko2's %.1f\n", source, when, b->second,
               b->second / s2->second, s2->second);
    }
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
