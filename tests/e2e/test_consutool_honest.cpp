// Every change consutool offers, on every model of the settings library's
// table, against a simulated scanner that takes it and one that refuses it:
// a change reported as set is in the scanner's non-volatile memory and shown
// by a fresh --info (unless the model never reads it back, when nothing is
// claimed); a failed one says what failed and leaves the memory as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "dravn_paths.h"
#include "model_catalog.h"
#include "test_support.h"

namespace {

using dravn_test::RunResult;
using Bytes = std::string;

const std::string kConsutool = DRAVN_USR_BIN_DIR "/consutool";
constexpr size_t kEeprom = 512;

// The two models whose settings memory cannot be read, and the Velmorak
// models whose power-saving time and (F) counters are not read back.
bool Unreadable(const std::string& model) { return model == "Tavrin4LA190" || model == "Tavrin4LA200"; }
bool SleepNotReadBack(const std::string& model) {
  return model == "VelmorakVK3000" || model == "VelmorakVK5000" || model == "VelmorakVK6000";
}
bool CountersNotReadBack(const std::string& model) { return model == "VelmorakVK6000"; }

struct Scanner {
  const dravn::CatalogModel& model;
  std::string dir = dravn_test::MakeTempDir("consutool-honest");

  // Both memories alike, every byte something no change writes, the
  // power-saving time 15 minutes in the image and on the long-timer page.
  void Reset() const {
    std::string image(kEeprom, 0);
    for (size_t i = 0; i < kEeprom; ++i) image[i] = static_cast<char>((i * 7 + 3) & 0x7F);
    image[64] = image[298] = static_cast<char>(0x83);
    dravn_test::WriteFile(dir + "/state", image + image);
    std::remove((dir + "/state.mode").c_str());
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& refuse = "") const {
    char line[128];
    std::snprintf(line, sizeof line, "device generic 2d4e:%04x bus=6 address=11\n", model.productId);
    dravn_test::WriteFile(dir + "/scenario", line + ("set state=" + dir + "/state\nset long_timer=0x83\n") + refuse);
    std::snprintf(line, sizeof line, "usb 0x2d4e 0x%04x\n", model.productId);
    dravn_test::WriteFile(dir + "/dravn.conf", line);
    auto env = dravn_test::SimEnv(dir + "/scenario");
    env["DRAVN_CONFIG_DIR"] = dir;
    std::vector<std::string> argv{"unshare", "--ipc", kConsutool};
    argv.insert(argv.end(), args.begin(), args.end());
    return dravn_test::Run(argv, env, 60);
  }
  // What survives a power cycle: the persistent EEPROM and the long-timer page.
  Bytes Memory() const {
    const std::string state = dravn_test::ReadFile(dir + "/state");
    std::string page = dravn_test::ReadFile(dir + "/state.mode");
    // A page never selected is the scanner's first one.
    if (page.empty()) page = std::string("\0\0\0\0\x34\x06\x83\0\0\0\0\0", 12);
    return (state.size() == 2 * kEeprom ? state.substr(kEeprom) : state) + "|" + page;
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
  const bool unreadable = Unreadable(model);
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
    if (unreadable) return {{option, "1.5"}, "", "Vertical magnification"};
    return {{option, "1.5"}, option.find("adf") != std::string::npos ? " ADF:\t\t\t\t1.5%\n" : " Flatbed:\t\t\t1.5%\n",
            ""};
  }
  if (option.find("offset") != std::string::npos) {
    if (unreadable) return {{option, "-3"}, "", "Offset Setting"};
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
  if (CountersNotReadBack(model)) return {{option}, "", ""};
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

const char* const kRefusals[] = {
    "",                                                 // the scanner takes every change
    "set mode_select=refuse\n",                         // it refuses the long-timer page
    "set refuse=DEBUG,E2T,WRT  W|DEBUG,E2T,WRT   \n",  // it refuses every memory write
};

// A slice: one model of the table and one of the scanner's answers.
using Slice = std::tuple<size_t, size_t>;
class HonestChanges : public testing::TestWithParam<Slice> {};

TEST_P(HonestChanges, SetOnlyWhatTheScannerHoldsFailOnlyWhereNothingChanged) {
  const Scanner scanner{dravn::kAllModels[std::get<0>(GetParam())]};
  const char* const refusal = kRefusals[std::get<1>(GetParam())];
  const std::string model = scanner.model.model;
  scanner.Reset();
  const RunResult help = scanner.Run({"--help"});
  const std::vector<std::string> offered = OfferedChanges(help.out);
  if (offered.empty()) {
    // A model that cannot be reached is offered nothing and keeps its memory.
    const Bytes before = scanner.Memory();
    const RunResult run = scanner.Run({"--sleeptimer", "30"});
    EXPECT_NE(run.exitCode, 0) << model << run.out;
    EXPECT_EQ(scanner.Memory(), before) << model;
    return;
  }
  for (const std::string& option : offered) {
    {
      const std::string where = model + " " + option + " / " + (*refusal ? refusal : "accepting\n");
      scanner.Reset();
      const RunResult info = scanner.Run({"--info"});
      ASSERT_EQ(info.exitCode, 0) << where << info.out;
      const Change change = ChangeOf(model, option, info.out);
      const Bytes before = scanner.Memory();
      const RunResult run = scanner.Run(change.args, refusal);
      const Bytes after = scanner.Memory();
      const RunResult next = scanner.Run({"--info"});
      ASSERT_EQ(next.exitCode, 0) << where << next.out;
      const std::string answer = refusal;
      const bool refused = answer.find("refuse=") != std::string::npos ||
                           (answer.find("mode_select") != std::string::npos && option == "--sleeptimer");
      if (!refused) {
        EXPECT_EQ(run.exitCode, 0) << where << run.out;
        EXPECT_EQ(run.out, "consutool: Set successfully\n") << where;
      }
      if (run.exitCode == 0) {
        EXPECT_NE(after, before) << where << "reported set, but the scanner's memory did not change";
        if (!change.shown.empty()) EXPECT_TRUE(Shows(next.out, change.shown)) << where << next.out;
        if (!change.notClaimed.empty())
          EXPECT_EQ(next.out.find(change.notClaimed), std::string::npos) << where << next.out;
      } else {
        EXPECT_EQ(run.exitCode, 6) << where << run.out;
        EXPECT_EQ(run.out.rfind("consutool: setting of option " + option + " failed(", 0), 0u) << where << run.out;
        EXPECT_EQ(after, before) << where << "a failed change left the scanner's memory changed";
        EXPECT_EQ(next.out, info.out) << where;
      }
    }
  }
}

// The Selko, Selko2 and Brenna scanners have simulated models of their own
// (their matrices are in test_consutool_faults.cpp); every other model of
// the table is a generic scanner.
std::vector<size_t> GenericModels() {
  std::vector<size_t> rows;
  for (size_t i = 0; i < dravn::kAllModels.size(); ++i) {
    const dravn::Family f = dravn::kAllModels[i].family;
    if (f != dravn::Family::Selko && f != dravn::Family::Selko2 && f != dravn::Family::Brenna) rows.push_back(i);
  }
  return rows;
}

const char* const kAnswers[] = {"Taken", "ModeSelectRefused", "WritesRefused"};

INSTANTIATE_TEST_SUITE_P(ConsutoolHonest, HonestChanges,
                         testing::Combine(testing::ValuesIn(GenericModels()), testing::Values(0, 1, 2)),
                         [](const testing::TestParamInfo<Slice>& info) {
                           return std::string(dravn::kAllModels[std::get<0>(info.param)].model) + "_" +
                                  kAnswers[std::get<1>(info.param)];
                         });

}  // namespace
