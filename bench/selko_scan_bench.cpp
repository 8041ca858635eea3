// scanimage --batch of ten A4 300 dpi colour sheets, simplex and duplex,
// with the options' defaults and with --page-auto=no, against a
// zero-latency simulated Selko scanner and, in the same rounds, a Selko2
// one: the CPU time per face of the driver (scanimage and the backend, the
// page files' writing included) apart from the simulation's (timed inside
// the libusb calls by a preloaded wrapper), and the Selko road's share of
// the Selko2 road's. The two roads alternate within each round, so that a
// machine busy with other work weighs on both alike; the median round of
// each is reported. Each scanimage runs in a private IPC namespace (the
// exclusive-access table is System V shared memory): unshare, and for an
// ordinary user a user namespace of its own.
// Run it on one core: taskset -c N build/bench/selko_scan_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_namespaces.h"
#include "dravn_paths.h"
#include "model_catalog.h"
#include "test_pages.h"

extern char** environ;

namespace {

constexpr int kSheets = 10;
// The words that run scanimage in a private IPC namespace.
std::vector<std::string> g_namespaces;

struct Run {
  double driverMs = 0;  // per face
  double simMs = 0;
  int faces = 0;
};

// One scanimage batch.
Run Batch(const std::string& dir, const std::string& family, const dravn::CatalogModel& model, bool duplex,
          bool pageAuto) {
  const std::string scenario = dir + "/" + family + ".scenario";
  {
    char line[128];
    snprintf(line, sizeof line, "device %s %04x:%04x bus=1 address=5\n", family.c_str(), model.vendorId,
             model.productId);
    std::ofstream out(scenario);
    out << line << "set sheets=" << kSheets << "\nset pages=" << dir << "/page%d.pnm\n";
    if (family == "selko2") out << "set state=" << dir << "/state\nset nvram_month=1\nset nvram_day=1\n";
  }
  const std::string device = std::string("dravn:") + model.model + ":001:005";
  std::vector<std::string> args = g_namespaces;
  args.insert(args.end(), {"scanimage", "-d", device, "--source", duplex ? "Adf-duplex" : "Adf-front", "--resolution",
                           "300", "--mode", "Color", "--batch=" + dir + "/out%d.pnm"});
  if (!pageAuto) args.insert(args.end() - 1, {"--paper-size", "A4", "--page-auto=no"});
  const std::string simCpuFile = dir + "/sim-cpu";
  unlink(simCpuFile.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("LD_LIBRARY_PATH=", 0) && kv.rfind("DRAVN_SIM=", 0) && kv.rfind("SANE_CONFIG_DIR=", 0) &&
        kv.rfind("LD_PRELOAD=", 0))
      env.push_back(kv);
  }
  env.push_back(std::string("LD_LIBRARY_PATH=") + DRAVN_SIM_LIB_DIR + ":" + DRAVN_SANE_BACKEND_DIR);
  env.push_back("DRAVN_SIM=" + scenario);
  env.push_back("SANE_CONFIG_DIR=" + dir);
  env.push_back("LD_PRELOAD=" DRAVN_SIM_CPU_SHIM);
  env.push_back("DRAVN_SIM_CPU_FILE=" + simCpuFile);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  Run run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  while (std::filesystem::exists(dir + "/out" + std::to_string(run.faces + 1) + ".pnm")) {
    std::filesystem::remove(dir + "/out" + std::to_string(run.faces + 1) + ".pnm");
    ++run.faces;
  }
  const double cpu =
      usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  long long simNs = 0, simCalls = 0;
  std::ifstream(simCpuFile) >> simNs >> simCalls;
  if (run.faces == 0 || simCalls == 0) return Run{};  // nothing delivered, or the simulation was not timed
  run.driverMs = (cpu - simNs / 1e9) * 1000 / run.faces;
  run.simMs = simNs / 1e6 / run.faces;
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  g_namespaces = NamespacePrefix(false);
  char dirTemplate[] = "/tmp/selko-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  for (int n = 1; n <= 2 * kSheets; ++n) {
    dravn_pages::PageSpec spec;
    spec.number = n;
    std::ofstream(dir + "/page" + std::to_string(n) + ".pnm", std::ios::binary)
        << dravn_pages::EncodePnm(dravn_pages::RenderDocumentPage(spec));
  }
  std::ofstream(dir + "/dll.conf") << "dravn\n";

  printf("ten A4 sheets, 300 dpi colour, zero-latency simulated scanners, median of %d rounds\n", rounds);
  printf("%-10s %-8s %-10s %6s %16s %14s %14s\n", "options", "source", "road", "faces", "driver ms/face", "sim ms/face",
         "vs Selko2");
  for (bool pageAuto : {true, false}) {
    for (bool duplex : {false, true}) {
      std::vector<double> driver[2], sim[2];
      int faces[2] = {0, 0};
      for (int round = 0; round < rounds; ++round) {
        // Which road goes first changes every round.
        for (int k = 0; k < 2; ++k) {
          const int road = (round + k) % 2;  // 0 Selko2, 1 Selko
          const Run r = road == 0 ? Batch(dir, "selko2", dravn::kSelko2Models[0], duplex, pageAuto)
                                  : Batch(dir, "selko", dravn::kSelkoModels[0], duplex, pageAuto);
          if (r.faces == 0) continue;
          driver[road].push_back(r.driverMs);
          sim[road].push_back(r.simMs);
          faces[road] = r.faces;
        }
      }
      const double reference = Median(driver[0]);
      for (int road = 0; road < 2; ++road) {
        const double d = Median(driver[road]);
        printf("%-10s %-8s %-10s %6d %16.1f %14.1f %14.2f\n", pageAuto ? "defaults" : "page-auto=no",
               duplex ? "duplex" : "simplex", road == 0 ? "Selko2" : "Selko", faces[road], d, Median(sim[road]),
               reference > 0 ? d / reference : 0.0);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
