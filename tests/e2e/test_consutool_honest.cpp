// Every change consutool offers, on every model of the settings library's
// table, against a simulated scanner that takes it and one that refuses a
// step of it: a change reported as set is in the scanner's memory and shown
// by a fresh --info (unless the model never reads it back, when nothing is
// claimed); a failed one ends 6 with the not-connected text and leaves the
// memory and the long-timer page as they were, so that a second run tries
// it again instead of finding it already set.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "consutool_flows.h"
#include "dravn_paths.h"
#include "isolation.h"
#include "model_catalog.h"
#include "test_support.h"

namespace {

using dravn_test::RunResult;
using Bytes = std::string;

const std::string kConsutool = DRAVN_USR_BIN_DIR "/consutool";
constexpr size_t kEeprom = 512;

// The two models whose settings memory cannot be read, and the Velmorak
// models whose power-saving time and (F) counters, the total among them,
// are not read back.
bool Unreadable(const std::string& model) { return model == "Tavrin4LA190" || model == "Tavrin4LA200"; }
bool SleepNotReadBack(const std::string& model) {
  return model == "VelmorakVK3000" || model == "VelmorakVK5000" || model == "VelmorakVK6000";
}
bool CountersNotReadBack(const std::string& model) { return model == "VelmorakVK6000"; }

struct Scanner {
  explicit Scanner(const dravn::CatalogModel& m) : model(m) {}
  const dravn::CatalogModel& model;
  std::string dir = dravn_test::MakeTempDir("consutool-honest");
  // What runs consutool with a consumables settings file of its own, when
  // it has one.
  std::vector<std::string> settingsRun;
  void UseSettings(const std::string& settings) {
    settingsRun = dravn_test::InNamespaces({"--mount"}, consutool_flows::WithSettingsFile(dir, settings));
  }

  bool Generic() const {
    const dravn::Family f = model.family;
    return f != dravn::Family::Selko && f != dravn::Family::Selko2 && f != dravn::Family::Brenna;
  }
  // The scanner as it came: a generic one with both memories alike, every
  // byte something no change writes, the power-saving time 15 minutes in
  // the image and 20 on the long-timer page (a page given back anything but
  // its own code shows); the Selko, Selko2 and Brenna
  // scanners, which have simulated models of their own, with a count on
  // every counter their clear options reset.
  void Reset() const {
    for (const char* kept : {"/state", "/state.mode", "/state-timers"}) std::remove((dir + kept).c_str());
    if (model.family == dravn::Family::Selko2) {
      const consutool_flows::Bytes memory = consutool_flows::Selko2Memory();
      dravn_test::WriteFile(dir + "/state", std::string(memory.begin(), memory.end()));
    }
    if (model.family == dravn::Family::Brenna) {
      const consutool_flows::Bytes data = consutool_flows::BrennaReadData();
      dravn_test::WriteFile(dir + "/readdata", std::string(data.begin(), data.end()));
    }
    // Their own models seed a state file at the first run.
    if (!Generic()) return void(Run({"--info"}));
    std::string image(kEeprom, 0);
    for (size_t i = 0; i < kEeprom; ++i) image[i] = static_cast<char>((i * 7 + 3) & 0x7F);
    image[64] = image[298] = static_cast<char>(0x83);
    dravn_test::WriteFile(dir + "/state", image + image);
  }
  std::string Device() const {
    const char* kind = Generic() ? "generic"
                       : model.family == dravn::Family::Selko  ? "selko"
                       : model.family == dravn::Family::Selko2 ? "selko2"
                                                                : "brenna";
    char line[128];
    std::snprintf(line, sizeof line, "device %s 2d4e:%04x bus=6 address=11\nset state=", kind, model.productId);
    std::string device = line + dir + "/state\n";
    if (Generic()) return device + "set long_timer=0x84\n";
    // The Selko maintenance parameters seed a new state file: 5000 sheets on
    // the roller set.
    if (model.family == dravn::Family::Selko)
      return device + "set firmware=0x01,0x20\nset param=0:10000000,4:20000000,60:0f000000,64:f0000000,"
                      "168:00000000000000000000000000000000,256:00000000,260:88130000\n";
    if (model.family == dravn::Family::Brenna) return device + "set readdata=" + dir + "/readdata\n";
    return device;
  }
  // consutool as a user runs it, against the scanner answering as `answer`
  // says; the slice's own IPC namespace holds the exclusive-access table.
  RunResult Run(const std::vector<std::string>& args, const std::string& answer = "", bool transcript = false) const {
    dravn_test::WriteFile(dir + "/scenario", Device() + answer);
    char line[48];
    std::snprintf(line, sizeof line, "usb 0x2d4e 0x%04x\n", model.productId);
    dravn_test::WriteFile(dir + "/dravn.conf", line);
    auto env = dravn_test::SimEnv(dir + "/scenario");
    env["DRAVN_CONFIG_DIR"] = dir;
    std::remove((dir + "/transcript").c_str());
    if (transcript) env["DRAVN_SIM_TRANSCRIPT"] = dir + "/transcript";
    std::vector<std::string> argv = settingsRun;
    argv.push_back(kConsutool);
    argv.insert(argv.end(), args.begin(), args.end());
    return dravn_test::Run(argv, env, 60);
  }
  std::string Transcript() const { return dravn_test::ReadFile(dir + "/transcript"); }
  // What the scanner holds: both EEPROMs (a working one that --info reads
  // and a change not committed leaves behind) and the long-timer page; the
  // state files of the other scanners.
  Bytes Memory() const {
    const std::string state = dravn_test::ReadFile(dir + "/state");
    if (!Generic()) return state + "|" + dravn_test::ReadFile(dir + "/state-timers");
    std::string page = dravn_test::ReadFile(dir + "/state.mode");
    // A page never selected is the scanner's first one.
    if (page.empty()) page = std::string("\0\0\0\0\x34\x06\x84\0\0\0\0\0", 12);
    return state + "|" + page;
  }
};

std::vector<std::string> OfferedChanges(const std::string& help) {
  std::vector<std::string> options;
  const size_t from = help.find("Options specific to device");
  if (from == std::string::npos) return options;
  for (size_t at = from; (at = help.find("\n--", at)) != std::string::npos; ++at) {
    const size_t end = help.find_first_of(" \n", at + 1);
    const std::string option = help.substr(at + 1, end - at - 1);
    if (option != "--info") options.push_back(option);
  }
  return options;
}

// The value a change sets, and the line a fresh --info shows it by (empty:
// the model never reads it back, and no line may claim it).
struct Change {
  std::vector<std::string> args;
  std::string shown;
  std::string notClaimed;
};

std::string Block(const std::string& option) {
  if (option.find("adf-front") != std::string::npos) return " ADF(front):\t\n";
  if (option.find("adf-back") != std::string::npos) return " ADF(back):\t\n";
  return " Flatbed:\t\n";
}

Change ChangeOf(const std::string& model, const std::string& option, const std::string& info) {
  if (option == "--sleeptimer") {
    if (SleepNotReadBack(model)) return {{option, "30"}, "", " Power saving:"};
    return {{option, "30"}, " Power saving:\t\t\t30 Minutes\n", ""};
  }
  if (option == "--power-off") {
    if (info.find(" Power off:\t\t\t1 Hour\n") != std::string::npos)
      return {{option, "2-hours"}, " Power off:\t\t\t2 Hours\n", ""};
    return {{option, "1-hour"}, " Power off:\t\t\t1 Hour\n", ""};
  }
  if (option.find("magnification") != std::string::npos) {
    return {{option, "1.5"}, option.find("adf") != std::string::npos ? " ADF:\t\t\t\t1.5%\n" : " Flatbed:\t\t\t1.5%\n",
            ""};
  }
  if (option.find("offset") != std::string::npos) {
    const char* member = option.find("-main") != std::string::npos  ? "  Main:\t\t\t\t-3*0.5mm\n"
                         : option.find("-sub") != std::string::npos ? "  Sub:\t\t\t\t-3*0.5mm\n"
                                                                    : "  End of page:\t\t\t-3*0.5mm\n";
    return {{option, "-3"}, Block(option) + member, ""};
  }
  // The clear options.
  const std::string label = option == "--after-cleaning-clear" ? " After cleaning:\t\t"
                            : option == "--brake-roller-clear" ? " Brake Roller:\t\t\t"
                            : option == "--pick-roller-clear"  ? " Pick Roller:\t\t\t"
                            : option == "--roller-set-clear"   ? " Roller Set:\t\t\t"
                                                               : " Pad:\t\t\t\t";
  if (CountersNotReadBack(model)) return {{option}, "", label};
  return {{option}, label + "0 Sheets", ""};
}

// Does `info` show `shown`? An offset line counts only in its own block.
bool Shows(const std::string& info, const std::string& shown) {
  const size_t block = shown.find("\t\n");
  if (block == std::string::npos || shown[0] != ' ') return info.find(shown) != std::string::npos;
  const std::string title = shown.substr(0, block + 2);
  const size_t at = info.find(title);
  if (at == std::string::npos) return false;
  const size_t next = info.find(":\t\n", at + title.size());
  const std::string part = info.substr(at, next == std::string::npos ? std::string::npos : next - at);
  return part.find(shown.substr(block + 2)) != std::string::npos;
}

// Whether the scanner shows `change` in `info`, and claims nothing it
// never reads back.
void ExpectShown(const std::string& info, const Change& change, const std::string& where) {
  if (!change.shown.empty()) {
    EXPECT_TRUE(Shows(info, change.shown)) << where << info;
  }
  if (!change.notClaimed.empty()) {
    EXPECT_EQ(info.find(change.notClaimed), std::string::npos) << where << info;
  }
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) std::snprintf(two, sizeof two, "%02x", c), hex += two;
  return hex;
}

// A refusing scanner: the scenario lines that refuse a step of a change,
// made from the transcript of the change against the accepting scanner;
// none when that run did not reach the step, so that the change would get
// the very answers it got there and is not run again.
struct Refusal {
  const char* label;
  std::string (*of)(const std::string& transcript);
};

bool Sends(const std::string& transcript, const char* text) {
  return transcript.find("-> 0 " + Hex(text)) != std::string::npos;
}

// The command blocks carry their CDB from byte 19; MODE SELECT is 0x15.
std::string PageRefused(const std::string& transcript) {
  const std::string block = " len=31 actual=31 -> 0 43";
  for (size_t at = 0; (at = transcript.find(block, at)) != std::string::npos; at += block.size())
    if (transcript.compare(at + block.size() - 2 + 2 * 19, 2, "15") == 0) return "set mode_select=refuse\n";
  return "";
}

// Every text that writes a memory, the commit among them.
const char* const kMemoryWrites[] = {"DEBUG,E2T,WRT  W", "DEBUG,E2T,WRT   ", "DEBUG,H3T,WRT   ", "DEBUG,E2P,WRT   "};
std::string MemoryWritesRefused(const std::string& transcript) {
  if (!Sends(transcript, kMemoryWrites[0]) && !Sends(transcript, kMemoryWrites[1])) return "";
  std::string line = "set refuse=";
  for (const char* text : kMemoryWrites) line += std::string(text) + (text == kMemoryWrites[3] ? "\n" : "|");
  return line;
}

// The commit, once the write before it was taken.
std::string CommitRefused(const std::string& transcript) {
  return Sends(transcript, kMemoryWrites[3]) ? std::string("set refuse=") + kMemoryWrites[3] + "\n" : "";
}

// The scenario line that fails the `nth` transfer (from 1) whose data the
// predicate picks; none when there is no such transfer.
std::string FailTransfer(const std::string& transcript, int nth, bool (*picks)(const std::string& data)) {
  std::istringstream lines(transcript);
  for (std::string line; std::getline(lines, line);) {
    const size_t hash = line.find(" #");
    if (hash == std::string::npos || !picks(line.substr(line.rfind(' ') + 1)) || --nth > 0) continue;
    return "fault transfer " + line.substr(hash + 2, line.find(' ', hash + 1) - hash - 2) + " fail\n";
  }
  return "";
}

// The later of the two timer writes of the Selko, Selko2 and Brenna
// scanners, the earlier one made: the Selko2 command block 0x2A, 0x14; the
// Selko header 0x82, 0x2A, 0x12; the Brenna send (0xAA, its tag) of data
// type 0x0105 or 0x0106.
std::string SecondTimerFails(const std::string& transcript) {
  const std::string selko2 =
      FailTransfer(transcript, 2, [](const std::string& d) { return d.rfind("300200002a001400", 0) == 0; });
  if (!selko2.empty()) return selko2;
  const std::string selko = FailTransfer(transcript, 2, [](const std::string& d) { return d.rfind("822a12", 0) == 0; });
  if (!selko.empty()) return selko;
  return FailTransfer(transcript, 2, [](const std::string& d) {
    return d.size() >= 10 && d.rfind("aa", 0) == 0 && (d.compare(6, 4, "0105") == 0 || d.compare(6, 4, "0106") == 0);
  });
}

const Refusal kGenericRefusals[] = {
    {"refusing the long-timer page", PageRefused},
    {"refusing every memory write, the page taken", MemoryWritesRefused},
    {"refusing the commit after the write", CommitRefused},
};
const Refusal kFamilyRefusals[] = {{"failing the second timer write", SecondTimerFails}};

// A change against a refusing scanner, from the memory of Reset(), which it
// is left with. What the refusal did not stop is held and shown as any
// change; a failure ends 6 with the not-connected text and leaves the
// memory as it was. A time that a later run would find already set (the
// two timers: the tool writes nothing when they hold what is asked) is
// tried again, and fails again. Answers whether the run failed.
bool RunRefused(const Scanner& scanner, const Change& change, const std::string& scenario, const std::string& where) {
  const Bytes before = scanner.Memory();
  const RunResult run = scanner.Run(change.args, scenario);
  const Bytes after = scanner.Memory();
  if (run.exitCode == 0) {
    EXPECT_EQ(run.out, "consutool: Set successfully\n") << where;
    EXPECT_TRUE(after != before) << where << "reported set, but the scanner's memory did not change";
    ExpectShown(scanner.Run({"--info"}).out, change, where);
    scanner.Reset();
    return false;
  }
  const std::string failed = "consutool: The scanner is not connected, or may be in use by another application\n";
  EXPECT_EQ(run.exitCode, 6) << where << run.out;
  EXPECT_EQ(run.out, failed) << where;
  EXPECT_TRUE(after == before) << where << "a failed change left the scanner's memory changed";
  if (change.args[0] == "--sleeptimer" || change.args[0] == "--power-off") {
    const RunResult again = scanner.Run(change.args, scenario);
    EXPECT_EQ(again.exitCode, 6) << where << "run again: " << again.out;
    EXPECT_EQ(again.out, failed) << where;
  }
  if (scanner.Memory() != before) scanner.Reset();
  return true;
}

// A slice: one model of the table, taking every offered change and then
// refusing each change that meets the refusal.
class HonestChanges : public testing::TestWithParam<size_t> {};

TEST_P(HonestChanges, SetOnlyWhatTheScannerHoldsFailOnlyWhereNothingChanged) {
  DRAVN_ENTER_NAMESPACES_OR_SKIP(CLONE_NEWIPC);
  const Scanner scanner{dravn::kAllModels[GetParam()]};
  const std::string model = scanner.model.model;
  scanner.Reset();
  const std::vector<std::string> offered = OfferedChanges(scanner.Run({"--help"}).out);
  // A change to a memory that cannot be read would write back what it did
  // not give as what the read gave.
  if (Unreadable(model)) {
    EXPECT_TRUE(offered.empty()) << model << " is offered changes it cannot make whole";
  }
  if (offered.empty()) {
    // What is not offered is not taken, and the memory stays as it was.
    const Bytes before = scanner.Memory();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sleeptimer", "30"}, {"--adf-front-offset-main", "-3"}}) {
      const RunResult run = scanner.Run(args);
      EXPECT_NE(run.exitCode, 0) << model << " " << args[0] << run.out;
    }
    EXPECT_TRUE(scanner.Memory() == before) << model << ": a change offered nowhere changed the memory";
    if (Unreadable(model)) {
      // Nor is anything shown that the memory would have given.
      const RunResult info = scanner.Run({"--info"});
      EXPECT_EQ(info.exitCode, 0) << model << info.out;
      for (const char* unread : {"Sheets", "Power saving", "Power off", "Offset Setting"})
        EXPECT_EQ(info.out.find(unread), std::string::npos) << model << info.out;
    }
    return;
  }
  // Every refused run starts from this memory and leaves it so: the scanner
  // shows this before each of them, and after.
  const RunResult info = scanner.Run({"--info"});
  ASSERT_EQ(info.exitCode, 0) << model << info.out;
  if (CountersNotReadBack(model)) {
    EXPECT_EQ(info.out.find("Sheets"), std::string::npos) << model << " shows a count no read gives\n" << info.out;
  }

  // The accepting scanner takes the changes one after another: each changes
  // its memory, and a fresh --info then shows every one of the chain (no two
  // offered changes are shown on one line, so none hides another's absence).
  std::vector<Change> changes(offered.size());
  std::vector<std::string> transcripts(offered.size());
  std::vector<size_t> chain;
  auto expectChainShown = [&] {
    const RunResult taken = scanner.Run({"--info"});
    ASSERT_EQ(taken.exitCode, 0) << model << taken.out;
    for (size_t i : chain) ExpectShown(taken.out, changes[i], model + " " + offered[i] + " / accepting\n");
    chain.clear();
  };
  for (size_t i = 0; i < offered.size(); ++i) {
    const std::string where = model + " " + offered[i] + " / accepting\n";
    changes[i] = ChangeOf(model, offered[i], info.out);
    Bytes before = scanner.Memory();
    RunResult run = scanner.Run(changes[i].args, "", true);
    if (run.exitCode == 0 && scanner.Memory() == before && !chain.empty()) {
      // An earlier change of the chain cleared these bytes already: this
      // one starts a chain of its own, on a fresh memory.
      expectChainShown();
      scanner.Reset();
      before = scanner.Memory();
      run = scanner.Run(changes[i].args, "", true);
    }
    transcripts[i] = scanner.Transcript();
    EXPECT_EQ(run.exitCode, 0) << where << run.out;
    EXPECT_EQ(run.out, "consutool: Set successfully\n") << where;
    EXPECT_TRUE(scanner.Memory() != before) << where << "reported set, but the scanner's memory did not change";
    chain.push_back(i);
  }
  expectChainShown();

  // The Selko, Selko2 and Brenna scanners, which have simulated models of
  // their own, fail at every transfer of their changes in the fault
  // matrices of test_consutool_faults.cpp, which take a byte of the old or
  // the intended memory; here at the later of their two timer writes, which
  // must leave the whole memory as it was.
  std::vector<Refusal> refusals(std::begin(kGenericRefusals), std::end(kGenericRefusals));
  if (!scanner.Generic()) refusals.assign(std::begin(kFamilyRefusals), std::end(kFamilyRefusals));
  // Every refused run leaves the memory it started from, so one --info
  // after them all shows what the first one did.
  scanner.Reset();
  std::string refused;
  for (const Refusal& refusal : refusals) {
    for (size_t i = 0; i < offered.size(); ++i) {
      const std::string scenario = refusal.of(transcripts[i]);
      // Every change of these scanners writes both timers.
      EXPECT_TRUE(scanner.Generic() || !scenario.empty()) << model << " " << offered[i] << " / " << refusal.label;
      if (scenario.empty()) continue;
      const std::string where = " " + offered[i] + " / " + refusal.label + "\n";
      if (RunRefused(scanner, changes[i], scenario, model + where)) refused += where;
    }
  }
  if (!refused.empty()) {
    EXPECT_EQ(scanner.Run({"--info"}).out, info.out) << model << " after the refused runs\n" << refused;
  }
}

// With a model's "PowerSaving" setting on, the settings library sends the
// time to the scanner's long-timer page and byte 64 of its memory, and reads
// it back from the page in mixed positions, which consutool shows as
// five-minute steps (30 minutes as 90). The Tavrin5 model's write does not
// carry byte 64, the Velmorak C's time is read back only so.
TEST(ConsutoolHonestPowerSaving, TakenAndShownOrRefusedAndLeftAsItWas) {
  DRAVN_ENTER_NAMESPACES_OR_SKIP(CLONE_NEWIPC);
  for (const dravn::CatalogModel* model :
       {&dravn::kTavrin4LAModels[0], &dravn::kTavrin5Models[0], &dravn::kVelmorakModels[2]}) {
    Scanner scanner{*model};
    const std::string name = model->model;
    scanner.UseSettings("<?xml version=\"1.0\"?>\n<consumables>\n  <" + name + "><PowerSaving>1</PowerSaving></" + name +
                        ">\n</consumables>\n");
    scanner.Reset();
    const RunResult info = scanner.Run({"--info"});
    ASSERT_EQ(info.exitCode, 0) << name << info.out;
    const Change change{{"--sleeptimer", "30"}, " Power saving:\t\t\t90 Minutes\n", ""};
    const RunResult run = scanner.Run(change.args, "", true);
    const std::string transcript = scanner.Transcript();
    EXPECT_EQ(run.exitCode, 0) << name << run.out;
    EXPECT_EQ(run.out, "consutool: Set successfully\n") << name;
    // Code 0x86, six steps of five minutes, on the page.
    EXPECT_EQ(scanner.Memory().substr(2 * kEeprom + 1), std::string("\0\0\0\0\x34\x06\x86\0\0\0\0\0", 12)) << name;
    ExpectShown(scanner.Run({"--info"}).out, change, name + " / accepting\n");
    for (const Refusal& refusal : kGenericRefusals) {
      scanner.Reset();
      const std::string scenario = refusal.of(transcript);
      ASSERT_FALSE(scenario.empty()) << name << " / " << refusal.label;
      // The page refused is the change refused: where the time comes back
      // from the page, the memory write that could carry it does not.
      EXPECT_TRUE(RunRefused(scanner, change, scenario, name + " / " + refusal.label + "\n"));
      EXPECT_EQ(scanner.Run({"--info"}).out, info.out) << name << " / " << refusal.label;
    }
  }
}

// A long-timer page refused where the settings memory carries the time
// (byte 64 of a Docuvane, byte 298 of a Velmorak E) is no failure: the
// memory takes the time in both its copies and the page keeps its old code.
// The Velmorak C's memory takes no time, so there a refused page is the
// change refused, and nothing changes.
TEST(ConsutoolHonestPowerSaving, ARefusedPageFailsOnlyWhereTheMemoryTakesNoTime) {
  DRAVN_ENTER_NAMESPACES_OR_SKIP(CLONE_NEWIPC);
  struct Case {
    const dravn::CatalogModel* model;
    int carriedAt;  // -1: the memory takes no time
    const char* shown;
  };
  const Case cases[] = {
      {&dravn::kDocuvaneModels[2], 64, " Power saving:\t\t\t45 Minutes\n"},
      {&dravn::kVelmorakModels[4], 298, nullptr},
      {&dravn::kVelmorakModels[2], -1, nullptr},
  };
  for (const Case& c : cases) {
    const Scanner scanner{*c.model};
    const std::string name = c.model->model;
    scanner.Reset();
    const Bytes before = scanner.Memory();
    const RunResult run = scanner.Run({"--sleeptimer", "45"}, "set mode_select=refuse\n");
    const Bytes after = scanner.Memory();
    if (c.carriedAt < 0) {
      EXPECT_EQ(run.exitCode, 6) << name << run.out;
      EXPECT_EQ(run.out, "consutool: The scanner is not connected, or may be in use by another application\n") << name;
      EXPECT_TRUE(after == before) << name << ": a failed change left the scanner's memory changed";
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << name << run.out;
    EXPECT_EQ(run.out, "consutool: Set successfully\n") << name;
    // 45 minutes: nine steps of five, code 0x89; the working and the
    // persistent memory alike.
    Bytes expected = before;
    expected[c.carriedAt] = expected[kEeprom + c.carriedAt] = static_cast<char>(0x89);
    EXPECT_EQ(Hex(after), Hex(expected)) << name << ": the time in the memory, the page as it was";
    const std::string info = scanner.Run({"--info"}).out;
    if (c.shown) {
      EXPECT_NE(info.find(c.shown), std::string::npos) << name << info;
    } else {
      EXPECT_EQ(info.find(" Power saving:"), std::string::npos) << name << info;
    }
  }
}

// The Selko2 scanner has no long-timer page to read its time back from:
// with its "PowerSaving" setting on the time still reaches its timer, and
// is neither shown nor claimed.
TEST(ConsutoolHonestPowerSaving, NoPageNoTimeShown) {
  DRAVN_ENTER_NAMESPACES_OR_SKIP(CLONE_NEWIPC);
  Scanner scanner{dravn::kSelko2Models[0]};
  const std::string name = scanner.model.model;
  scanner.UseSettings("<?xml version=\"1.0\"?>\n<consumables>\n  <" + name + "><PowerSaving>1</PowerSaving></" + name +
                      ">\n</consumables>\n");
  scanner.Reset();
  const RunResult info = scanner.Run({"--info"});
  ASSERT_EQ(info.exitCode, 0) << info.out;
  EXPECT_EQ(info.out.find(" Power saving:"), std::string::npos) << info.out;
  const Bytes before = scanner.Memory();
  const RunResult run = scanner.Run({"--sleeptimer", "30"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "consutool: Set successfully\n");
  EXPECT_TRUE(scanner.Memory() != before) << "reported set, but the scanner's memory did not change";
  const RunResult after = scanner.Run({"--info"});
  EXPECT_EQ(after.out.find(" Power saving:"), std::string::npos) << after.out;
}

INSTANTIATE_TEST_SUITE_P(ConsutoolHonest, HonestChanges, testing::Range<size_t>(0, dravn::kAllModels.size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(dravn::kAllModels[info.param].model);
                         });

}  // namespace
