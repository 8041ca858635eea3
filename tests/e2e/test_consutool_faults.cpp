// consutool's change flows under a fault at every transfer and command: the
// staged program over simulated scanners, each run in an IPC namespace and a
// folder of its own, so the slices of the matrix run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "consutool_flows.h"
#include "isolation.h"
#include "test_support.h"

namespace {

using namespace consutool_flows;

// Runs of this file name their device apart from every other test's, so
// the dump files they leave in the shared dump folder are their own.
constexpr const char* kPlace = "bus=5 address=9";

const char* const kEveryKind[] = {"fail", "stall", "short 7", "timeout", "gone"};

// ---- generic scanners: the settings library's merge paths ----

const Flow kFlows[] = {
    {"PowerSavingTavrin3Merge", 0x1621, {"--sleeptimer", "30"}},
    {"BrakeRollerClear", 0x1621, {"--brake-roller-clear"}},
    {"PickRollerClear", 0x1601, {"--pick-roller-clear"}},
    {"OffsetsAndMagnification", 0x1621,
     {"--adf-front-offset-main=3", "--adf-back-offset-sub", "-2", "--adf-magnification-adjustment", "-1.2"}},
    {"AfterCleaningAndPowerSavingRtosMerge", 0x1701, {"--after-cleaning-clear", "--sleeptimer", "45"}},
};

// A slice: one transfer fault kind at every other transfer, or (kind -1) a
// check condition at each command and a bad status at each status block,
// every other fault from the first (part 0) or the second (part 1). Runs
// that wait out the settings library's commit check take seconds: halves
// keep each slice short.
constexpr int kCommandFaults = -1;
using MatrixSlice = std::tuple<size_t, int, int>;

class FaultMatrix : public testing::TestWithParam<MatrixSlice> {};

// A clean run counts its transfers N and command blocks C; then one fault
// per run. A run ends 0 only with the intended image; otherwise every byte
// holds its old or its intended value, and no interface stays claimed.
TEST_P(FaultMatrix, EveryRunEndsInTheOldOrTheIntendedImage) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const Flow& flow = kFlows[std::get<0>(GetParam())];
  const int kind = std::get<1>(GetParam());
  const int part = std::get<2>(GetParam());
  const MatrixRun clean = RunFlow(flow, "", kStagedConsutool, kPlace);
  ASSERT_EQ(clean.result.exitCode, 0) << flow.label << clean.result.out << clean.result.err;
  ASSERT_EQ(clean.result.out.find("Set successfully"), clean.result.out.size() - 17) << flow.label;
  const Bytes old = Seeded();
  const Bytes intended = clean.persistent;
  ASSERT_EQ(intended.size(), kEeprom) << flow.label;
  ASSERT_NE(intended, old) << flow.label << ": the flow must change the device";
  const int transfers = CountLines(clean.transcript, " #");
  const int commands = CountLines(clean.transcript, "bulk out ep=0x02 len=31 ");
  ASSERT_GT(transfers, 0) << flow.label;
  std::vector<std::string> faults;
  if (kind == kCommandFaults) {
    for (int k = 1; k <= commands; ++k) {
      faults.push_back("set check_at=" + std::to_string(k) + "\n");
      faults.push_back("set bad_status_at=" + std::to_string(k) + "\n");
    }
  } else {
    for (int k = 1; k <= transfers; ++k)
      faults.push_back("fault transfer " + std::to_string(k) + " " + kEveryKind[kind] + "\n");
  }
  int failed = 0;
  for (size_t i = part; i < faults.size(); i += 2) {
    const std::string& fault = faults[i];
    const MatrixRun run = RunFlow(flow, fault, kStagedConsutool, kPlace);
    const std::string where = std::string(flow.label) + " / " + fault;
    ASSERT_EQ(run.persistent.size(), kEeprom) << where;
    if (run.result.exitCode == 0) {
      const auto diff = std::mismatch(run.persistent.begin(), run.persistent.end(), intended.begin());
      if (diff.first != run.persistent.end())
        ADD_FAILURE() << where << "a run that reports success left byte " << (diff.first - run.persistent.begin())
                      << " at " << int(*diff.first) << ", not " << int(*diff.second);
    } else {
      ++failed;
      ExpectFailedRunKeeps(where, run, old, intended, 0, 0);
    }
    EXPECT_EQ(CountLines(run.transcript, " claim "), CountLines(run.transcript, " release ")) << where;
  }
  // The scanner gone at any transfer stops every flow somewhere.
  if (kind == 4) {
    EXPECT_GT(failed, 0) << flow.label;
  }
}

std::string KindLabel(int kind) {
  if (kind == kCommandFaults) return "commands";
  std::string label = kEveryKind[kind];
  label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
  return label;
}

INSTANTIATE_TEST_SUITE_P(ConsutoolRun, FaultMatrix,
                         testing::Combine(testing::Range<size_t>(0, std::size(kFlows)),
                                          testing::Values(0, 1, 2, 3, 4, kCommandFaults), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<MatrixSlice>& info) {
                           return std::string(kFlows[std::get<0>(info.param)].label) + "_" +
                                  KindLabel(std::get<1>(info.param)) + "_" + std::to_string(std::get<2>(info.param) + 1) +
                                  "of2";
                         });

// ---- the Selko, Selko2 and Brenna scanners ----

const FamilyFlow kFamilies[] = {
    FamilyFlow{"Selko2",
               "device selko2 2d4e:1301 bus=3 address=7\n",
               {"--roller-set-clear", "--sleeptimer", "30", "--power-off", "1-hour"},
               1,
               {std::begin(kEveryKind), std::end(kEveryKind)},
               true,
               false,
               {{"state", Selko2Memory()}}},
    FamilyFlow{"Selko",
               "device selko 2d4e:1201 bus=3 address=7\nset firmware=0x01,0x20\n"
               "set param=0:10000000,4:20000000,60:0f000000,64:f0000000,"
               "168:00000000000000000000000000000000,256:00000000,260:05000000\n",
               {"--roller-set-clear", "--sleeptimer", "30", "--power-off", "1-hour"},
               12,
               {"fail", "short 7"},
               false,
               true},
    FamilyFlow{"Brenna",
               "device brenna 2d4e:1401 bus=3 address=7\nset readdata=@DIR@/readdata\n",
               {"--pad-clear", "--pick-roller-clear", "--sleeptimer", "30", "--power-off", "1-hour"},
               1,
               {std::begin(kEveryKind), std::end(kEveryKind)},
               false,
               false,
               {{"readdata", BrennaReadData()}}},
};

// A slice: one family, one of its fault kinds, and every `parts`-th of the
// transfers that kind visits, from `part`.
struct FamilySlice {
  size_t family;
  size_t kind;
  int part, parts;
};

class FaultMatrixPerFamily : public testing::TestWithParam<FamilySlice> {};

TEST_P(FaultMatrixPerFamily, EveryRunEndsInTheOldOrTheIntendedMemory) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const FamilySlice& slice = GetParam();
  const FamilyFlow& flow = kFamilies[slice.family];
  const MatrixRun before = RunFamilyFlow(flow, {"--info"}, "");
  ASSERT_EQ(before.result.exitCode, 0) << flow.label << before.result.err;
  const MatrixRun clean = RunFamilyFlow(flow, flow.args, "");
  ASSERT_EQ(clean.result.exitCode, 0) << flow.label << clean.result.out << clean.result.err;
  ASSERT_EQ(clean.result.out, "consutool: Set successfully\n") << flow.label;
  const Bytes& old = before.persistent;
  const Bytes& intended = clean.persistent;
  ASSERT_EQ(intended.size(), old.size()) << flow.label;
  ASSERT_NE(intended, old) << flow.label << ": the flow must change the device";
  const int transfers = CountLines(clean.transcript, " #");
  ASSERT_GT(transfers, 0) << flow.label;
  const char* kind = flow.kinds[slice.kind];
  int visited = 0, failed = 0;
  for (int k = 1; k <= transfers; k += flow.stride) {
    if (flow.inTurn && slice.kind != static_cast<size_t>(k / flow.stride) % flow.kinds.size()) continue;
    if (visited++ % slice.parts != slice.part) continue;
    const std::string fault = "fault transfer " + std::to_string(k) + " " + kind + "\n";
    const MatrixRun run = RunFamilyFlow(flow, flow.args, fault);
    const std::string where = std::string(flow.label) + " / " + fault;
    ASSERT_EQ(run.persistent.size(), old.size()) << where;
    const bool skipLock = flow.lock && std::string(kind) == "gone";
    if (run.result.exitCode == 0) {
      Bytes left = run.persistent, want = intended;
      if (skipLock) {
        std::fill(left.begin() + kLockFrom, left.begin() + kLockTo, 0);
        std::fill(want.begin() + kLockFrom, want.begin() + kLockTo, 0);
      }
      EXPECT_EQ(left, want) << where << "a run that reports success left other memory";
    } else {
      ++failed;
      ExpectFailedRunKeeps(where, run, old, intended, skipLock ? kLockFrom : 0, skipLock ? kLockTo : 0);
    }
    EXPECT_EQ(CountLines(run.transcript, " claim "), CountLines(run.transcript, " release ")) << where;
  }
  EXPECT_GT(visited, 0) << flow.label;
  // The scanner gone at any transfer stops every flow somewhere.
  if (std::string(kind) == "gone") {
    EXPECT_GT(failed, 0) << flow.label << " / " << kind;
  }
}

// Slices small enough to run side by side: halves of each kind's faults
// (the Selko faults are sparse, its requests being retried a second apart,
// the others at every transfer).
std::vector<FamilySlice> FamilySlices() {
  std::vector<FamilySlice> slices;
  for (size_t f = 0; f < std::size(kFamilies); ++f) {
    const int parts = 2;
    for (size_t k = 0; k < kFamilies[f].kinds.size(); ++k)
      for (int p = 0; p < parts; ++p) slices.push_back({f, k, p, parts});
  }
  return slices;
}

INSTANTIATE_TEST_SUITE_P(ConsutoolRun, FaultMatrixPerFamily, testing::ValuesIn(FamilySlices()),
                         [](const testing::TestParamInfo<FamilySlice>& info) {
                           const FamilySlice& s = info.param;
                           std::string label = std::string(kFamilies[s.family].label) + "_" +
                                               kFamilies[s.family].kinds[s.kind];
                           label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
                           return label + "_" + std::to_string(s.part + 1) + "of" + std::to_string(s.parts);
                         });

// ---- the Selko2 in-scanner lock and timers under faults ----

// A lock whose owner read-back fails may still be held by the scanner: the
// call that took it (the function arbitration's, whose failure the run
// bears) gives it back, so the next call locks afresh and the change is
// made; the scanner ends unlocked.
TEST(ConsutoolRun, Selko2LockGivenBackWhenItsReadBackFails) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const FamilyFlow flow{"Selko2", "device selko2 2d4e:1301 bus=3 address=7\n", {}, 1, {}, true};
  for (const char* kind : {"fail", "timeout"}) {
    const MatrixRun run = RunFamilyFlow(flow, {"--sleeptimer", "30"}, std::string("fault transfer 6 ") + kind + "\n");
    EXPECT_EQ(run.result.exitCode, 0) << kind << run.result.out;
    EXPECT_EQ(run.result.out, "consutool: Set successfully\n") << kind;
    ASSERT_GE(run.persistent.size(), kLockTo + 4) << kind;
    EXPECT_EQ(run.persistent[kLockTo], 30) << kind << ": the sleep timer";
    EXPECT_EQ(Bytes(run.persistent.begin() + kLockFrom, run.persistent.begin() + kLockTo), Bytes(kLockTo - kLockFrom, 0))
        << kind;
  }
}

// A timer read that times out leaves its reply in the pipe, where every
// later read would take the bytes of the one before: the change fails
// before anything is written, never reports success over shifted memory.
TEST(ConsutoolRun, Selko2TimerReadTimeOutChangesNothing) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const FamilyFlow flow{"Selko2", "device selko2 2d4e:1301 bus=3 address=7\n", {}, 1, {}, true};
  const std::vector<std::string> args{"--sleeptimer", "30", "--power-off", "1-hour"};
  const MatrixRun before = RunFamilyFlow(flow, {"--info"}, "");
  ASSERT_EQ(before.result.exitCode, 0) << before.result.err;
  const MatrixRun clean = RunFamilyFlow(flow, args, "");
  ASSERT_EQ(clean.result.exitCode, 0) << clean.result.err;
  ASSERT_NE(clean.persistent, before.persistent);
  // Transfers 14 and 17 are the sleep and auto-off timer data of the read.
  for (int k : {14, 17}) {
    const MatrixRun run = RunFamilyFlow(flow, args, "fault transfer " + std::to_string(k) + " timeout\n");
    EXPECT_NE(run.result.exitCode, 0) << k << run.result.out;
    EXPECT_EQ(run.persistent, before.persistent) << k;
  }
}

}  // namespace
