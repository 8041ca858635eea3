// The change flows of consutool over simulated scanners with their memory in
// state files, shared by the tests that run them whole and under faults.
#ifndef DRAVN_CONSUTOOL_FLOWS_H
#define DRAVN_CONSUTOOL_FLOWS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dravn_paths.h"
#include "isolation.h"
#include "test_support.h"

namespace consutool_flows {

using dravn_test::RunResult;

// The staged program, as a user runs it.
inline const std::string kStagedConsutool = dravn_test::StagedUsrBin("consutool");

// The change flows run through the staged settings library over simulated
// generic scanners whose two EEPROMs live in a state file: working then
// persistent, 512 bytes each.
constexpr size_t kEeprom = 512;
using Bytes = std::vector<unsigned char>;

struct Flow {
  const char* label;
  unsigned productId;
  std::vector<std::string> args;
};

// A device image with every counter, timer and offset byte the flows touch
// set to something other than what they write.
inline Bytes Seeded() {
  Bytes image(kEeprom, 0);
  for (size_t i = 0; i < kEeprom; ++i) image[i] = static_cast<unsigned char>((i * 7 + 3) & 0x7F);
  image[64] = 0x83;  // 15 minutes
  return image;
}

struct MatrixRun {
  RunResult result;
  Bytes persistent;
  std::string transcript;
};

// `consutool` is the program run; `place` the simulated device's bus and
// address, which name its dump file in the shared dump folder.
inline MatrixRun RunFlow(const Flow& flow, const std::string& fault, const std::string& consutool,
                  const char* place = "bus=1 address=2") {
  const std::string dir = dravn_test::MakeTempDir("consutool-matrix");
  Bytes image = Seeded();
  Bytes both = image;
  both.insert(both.end(), image.begin(), image.end());
  dravn_test::WriteFile(dir + "/state", std::string(both.begin(), both.end()));
  char ids[32];
  std::snprintf(ids, sizeof ids, "usb 0x2d4e 0x%04x\n", flow.productId);
  dravn_test::WriteFile(dir + "/dravn.conf", ids);
  char device[64];
  std::snprintf(device, sizeof device, "device generic 2d4e:%04x %s\n", flow.productId, place);
  dravn_test::WriteFile(dir + "/scenario", device + ("set state=" + dir + "/state\n") + fault);
  auto env = dravn_test::SimEnv(dir + "/scenario");
  env["DRAVN_CONFIG_DIR"] = dir;
  env["DRAVN_SIM_TRANSCRIPT"] = dir + "/transcript";
  std::vector<std::string> argv = dravn_test::InNamespaces({"--ipc"}, {consutool});
  argv.insert(argv.end(), flow.args.begin(), flow.args.end());
  MatrixRun run;
  run.result = dravn_test::Run(argv, env, 60);
  const std::string state = dravn_test::ReadFile(dir + "/state");
  if (state.size() == 2 * kEeprom) run.persistent.assign(state.begin() + kEeprom, state.end());
  run.transcript = dravn_test::ReadFile(dir + "/transcript");
  return run;
}

// What runs a program, in a mount namespace of the run's own, so that it
// sees `settings` as the package's consumables settings file, alone: the
// package's configuration folder copied into `dir` and bound over the
// staged one.
inline std::vector<std::string> WithSettingsFile(const std::string& dir, const std::string& settings) {
  const std::string etc = dir + "/etc";
  dravn_test::Run({"mkdir", "-p", etc});
  dravn_test::Run({"cp", "-a", DRAVN_ETC_DIR "/.", etc + "/"});
  dravn_test::WriteFile(etc + "/consumablessettings.xml", settings);
  return {"sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", etc, DRAVN_ETC_DIR};
}

inline int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A failed run ends 3, 6 or 7 (a read that fails before the option is
// weighed can make the option look unsupported), and every byte outside
// [skipFrom, skipTo) holds its old or its intended value.
inline void ExpectFailedRunKeeps(const std::string& where, const MatrixRun& run, const Bytes& old, const Bytes& intended,
                          size_t skipFrom, size_t skipTo) {
  EXPECT_TRUE(run.result.exitCode == 3 || run.result.exitCode == 6 || run.result.exitCode == 7)
      << where << run.result.exitCode << run.result.out;
  for (size_t i = 0; i < old.size() && i < run.persistent.size(); ++i) {
    if (i >= skipFrom && i < skipTo) continue;
    if (run.persistent[i] != old[i] && run.persistent[i] != intended[i]) {
      ADD_FAILURE() << where << "byte " << i << " holds " << int(run.persistent[i]) << ", neither " << int(old[i])
                    << " nor " << int(intended[i]);
      return;
    }
  }
}

// The same matrix over the Selko, Selko2 and Brenna scanners, whose
// persistent memory lives in their own state files (the Selko2 timers in a
// second one). The old memory is what an information run leaves, the
// intended one what a clean change run leaves. Selko requests are retried a
// second apart after a fault, so its faults are sparse: every 12th transfer,
// fail and short in turn. The Selko2 lock record (state bytes 288-327) must
// be free after every run but one whose scanner left the bus, which nobody
// can unlock.
struct FamilyFlow {
  const char* label;
  std::string device;
  std::vector<std::string> args;
  int stride;
  std::vector<const char*> kinds;  // each at every k, or in turn with `inTurn`
  bool lock;
  bool inTurn = false;
  // Files laid into the run's folder first, the folder standing for @DIR@
  // in `device`: a memory whose counters the clear options change.
  std::vector<std::pair<std::string, Bytes>> seeds = {};
};
constexpr size_t kLockFrom = 288, kLockTo = 328;

inline MatrixRun RunFamilyFlow(const FamilyFlow& flow, const std::vector<std::string>& args,
                               const std::string& fault) {
  const std::string dir = dravn_test::MakeTempDir("consutool-family");
  dravn_test::WriteFile(dir + "/dravn.conf", "usb 0x2d4e 0x1301\nusb 0x2d4e 0x1201\nusb 0x2d4e 0x1401\n");
  for (const auto& [name, bytes] : flow.seeds) dravn_test::WriteFile(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
  std::string device = flow.device;
  for (size_t at; (at = device.find("@DIR@")) != std::string::npos;) device.replace(at, 5, dir);
  dravn_test::WriteFile(dir + "/scenario", device + "set state=" + dir + "/state\n" + fault);
  auto env = dravn_test::SimEnv(dir + "/scenario");
  env["DRAVN_CONFIG_DIR"] = dir;
  env["DRAVN_SIM_TRANSCRIPT"] = dir + "/transcript";
  std::vector<std::string> argv = dravn_test::InNamespaces({"--ipc"}, {kStagedConsutool});
  argv.insert(argv.end(), args.begin(), args.end());
  MatrixRun run;
  run.result = dravn_test::Run(argv, env, 120);
  for (const char* file : {"/state", "/state-timers"}) {
    const std::string bytes = dravn_test::ReadFile(dir + file);
    run.persistent.insert(run.persistent.end(), bytes.begin(), bytes.end());
  }
  run.transcript = dravn_test::ReadFile(dir + "/transcript");
  return run;
}


// Memories with every counter the clear options reset set: the Selko2
// NVRAM (with its lock record) and the Brenna read data.
inline Bytes Selko2Memory() {
  Bytes state(kLockTo, 0);
  state[68] = 0x88, state[69] = 0x13;  // 5000 sheets on the roller counter
  return state;
}
inline Bytes BrennaReadData() {
  Bytes data(255, 0);
  data[4] = 3, data[77] = 4;
  return data;
}

}  // namespace consutool_flows

#endif
