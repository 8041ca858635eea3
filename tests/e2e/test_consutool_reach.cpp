// consutool's answers against what reaches the simulated scanner: a change
// reported as set is in the device's memory and shown by a later run, a
// change that cannot reach it is not offered, and the counters it shows are
// the ones the scanner keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consutool_flows.h"
#include "dravn_paths.h"
#include "isolation.h"
#include "test_support.h"

namespace {

using dravn_test::RunResult;
using Bytes = std::vector<unsigned char>;

const std::string kConsutool = DRAVN_USR_BIN_DIR "/consutool";
constexpr size_t kEeprom = 512;

// One simulated scanner with its memory in a state file of the run's folder;
// `settings`, when given, is the consumables settings file the run sees.
struct Bench {
  std::string dir = dravn_test::MakeTempDir("consutool-reach");
  std::string settings;

  void Scanner(const std::string& device, const std::string& conf) {
    dravn_test::WriteFile(dir + "/dravn.conf", conf);
    dravn_test::WriteFile(dir + "/scenario", device + "set state=" + dir + "/state\n");
  }
  RunResult Run(std::vector<std::string> args) const {
    auto env = dravn_test::SimEnv(dir + "/scenario");
    env["DRAVN_CONFIG_DIR"] = dir;
    env["DRAVN_SIM_TRANSCRIPT"] = dir + "/transcript";
    std::vector<std::string> flags{"--ipc"}, command;
    if (!settings.empty()) {
      flags.push_back("--mount");
      command = consutool_flows::WithSettingsFile(dir, settings);
    }
    command.push_back(kConsutool);
    command.insert(command.end(), args.begin(), args.end());
    return dravn_test::Run(dravn_test::InNamespaces(flags, command), env, 60);
  }
  std::string State() const { return dravn_test::ReadFile(dir + "/state"); }
  std::string Transcript() const { return dravn_test::ReadFile(dir + "/transcript"); }
};

std::string Generic(unsigned productId) {
  char line[96];
  std::snprintf(line, sizeof line, "device generic 2d4e:%04x bus=3 address=7\n", productId);
  return line;
}
std::string Conf(unsigned productId) {
  char line[48];
  std::snprintf(line, sizeof line, "usb 0x2d4e 0x%04x\n", productId);
  return line;
}

// A generic scanner's two memories, working then persistent, alike.
std::string BothMemories(const Bytes& image) {
  const std::string one(image.begin(), image.end());
  return one + one;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A power-saving change that the scanner took is reported as set: the
// Velmorak C, E and F models, whose time the settings library does not read
// back, and a Tavrin4LA model whose "PowerSaving" setting makes the library
// read its time from the device's long-timer page in mixed positions. The
// E and F models keep the time at byte 298 of both memories, the Tavrin4LA
// model at byte 64; every model gets it by its mode page.
TEST(ConsutoolReach, PowerSavingTheScannerTookIsSet) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const struct {
    const char* label;
    unsigned productId;
    const char* settings;
    int at;  // byte of the memories that holds the new code, or -1
  } cases[] = {
      {"Velmorak C", 0x1b03, "", -1},
      {"Velmorak E", 0x1b05, "", 298},
      {"Velmorak F", 0x1b06, "", 298},
      {"Tavrin4LA, PowerSaving on", 0x1621,
       "<?xml version=\"1.0\"?>\n<consumables>\n  <Version>3.0.0</Version>\n"
       "  <tavrin4la110><PowerSaving>1</PowerSaving></tavrin4la110>\n</consumables>\n",
       64},
  };
  for (const auto& c : cases) {
    Bench bench;
    bench.settings = c.settings;
    bench.Scanner(Generic(c.productId), Conf(c.productId));
    dravn_test::WriteFile(bench.dir + "/state", BothMemories(Bytes(kEeprom, 0)));
    const RunResult set = bench.Run({"--sleeptimer", "30"});
    EXPECT_EQ(set.exitCode, 0) << c.label << set.out << set.err;
    EXPECT_EQ(set.out, "consutool: Set successfully\n") << c.label;
    // MODE SELECT of the long-timer page, code 0x86: 6 steps of 5 minutes.
    EXPECT_TRUE(Has(bench.Transcript(), "000000003406860000000000")) << c.label << bench.Transcript();
    const std::string state = bench.State();
    ASSERT_EQ(state.size(), 2 * kEeprom) << c.label;
    if (c.at >= 0) {
      EXPECT_EQ(static_cast<unsigned char>(state[c.at]), 0x86) << c.label;
      EXPECT_EQ(static_cast<unsigned char>(state[kEeprom + c.at]), 0x86) << c.label;
    }
    const RunResult help = bench.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0) << c.label << help.err;
    EXPECT_TRUE(Has(help.out, "\n--sleeptimer ")) << c.label << help.out;
  }
}

// The DunmoD1200 settings image: the roller counter at 124-125 (where it is
// read) and 62-63 (where its clear goes), the pick counter at 60-61, and the
// position pairs its offsets are read from.
Bytes DunmoImage() {
  Bytes image(kEeprom, 0);
  image[60] = 4;    // pick roller: 2000 sheets
  image[62] = 6;    // roller, where the clear goes
  image[124] = 3;   // roller, as shown: 1500 sheets
  image[17] = 24;   // flatbed sub: 2 steps from its base
  image[21] = 12;   // ADF front sub: 1 step
  return image;
}

// A Dunmo pick-roller clear reaches the scanner and shows as 0; the roller
// clear, which cannot reach it, and the offset and magnification options of
// the model that reads its offsets from position pairs, which nothing writes,
// are neither offered nor taken, and the scanner keeps its memory.
TEST(ConsutoolReach, DunmoOffersWhatReachesTheScanner) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  Bench bench;
  bench.Scanner(Generic(0x1501), Conf(0x1501));
  const std::string before = BothMemories(DunmoImage());
  const struct {
    std::vector<std::string> args;
    const char* word;
  } refused[] = {
      {{"--brake-roller-clear"}, "--brake-roller-clear"},
      {{"--adf-front-offset-main", "2"}, "--adf-front-offset-main"},
      {{"--adf-back-offset-sub=-1"}, "--adf-back-offset-sub"},
      {{"--flatbed-offset-sub", "1"}, "--flatbed-offset-sub"},
      {{"--adf-magnification-adjustment", "1.5"}, "--adf-magnification-adjustment"},
      {{"--flatbed-magnification-adjustment=-0.7"}, "--flatbed-magnification-adjustment"},
  };
  for (const auto& r : refused) {
    dravn_test::WriteFile(bench.dir + "/state", before);
    const RunResult run = bench.Run(r.args);
    EXPECT_EQ(run.exitCode, 3) << r.word << run.out << run.err;
    EXPECT_EQ(run.out, std::string("consutool: unrecognized option '") + r.word + "'\n") << r.word;
    EXPECT_EQ(bench.State(), before) << r.word;
  }
  dravn_test::WriteFile(bench.dir + "/state", before);
  const RunResult help = bench.Run({"-h"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_TRUE(Has(help.out, "\n--pick-roller-clear\n")) << help.out;
  for (const char* gone : {"roller-set-clear", "brake-roller-clear", "pad-clear", "offset", "magnification"})
    EXPECT_FALSE(Has(help.out, gone)) << gone << "\n" << help.out;

  const RunResult pick = bench.Run({"--pick-roller-clear"});
  EXPECT_EQ(pick.exitCode, 0) << pick.out << pick.err;
  EXPECT_EQ(pick.out, "consutool: Set successfully\n");
  const std::string state = bench.State();
  ASSERT_EQ(state.size(), 2 * kEeprom);
  EXPECT_EQ(state[kEeprom + 60], 0);
  const RunResult info = bench.Run({"--info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_TRUE(Has(info.out, "\n Pick Roller:\t\t\t0 Sheets\n")) << info.out;
  EXPECT_TRUE(Has(info.out, "\n Brake Roller:\t\t\t1500 Sheets\n")) << info.out;
  // The offsets are still shown.
  EXPECT_TRUE(Has(info.out, "\n Flatbed:\t\n  Main:\t\t\t\t0*0.5mm\n  Sub:\t\t\t\t2*0.5mm\n")) << info.out;
}

// The DunmoD1600 layout keeps the end-of-page pair where the others keep the
// flatbed pair: its flatbed offsets cannot be written and are not offered;
// its end-of-page offsets and flatbed magnification reach the scanner.
TEST(ConsutoolReach, DunmoD1600EndOfPageInPlaceOfTheFlatbedPair) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  Bench bench;
  bench.Scanner(Generic(0x1502), Conf(0x1502));
  const std::string before = BothMemories(Bytes(kEeprom, 0));
  for (const char* word : {"--flatbed-offset-main", "--flatbed-offset-sub"}) {
    dravn_test::WriteFile(bench.dir + "/state", before);
    const RunResult run = bench.Run({word, "2"});
    EXPECT_EQ(run.exitCode, 3) << word << run.out << run.err;
    EXPECT_EQ(run.out, std::string("consutool: unrecognized option '") + word + "'\n") << word;
    EXPECT_EQ(bench.State(), before) << word;
  }
  const RunResult help = bench.Run({"-h"});
  EXPECT_FALSE(Has(help.out, "--flatbed-offset-")) << help.out;
  EXPECT_TRUE(Has(help.out, "\n--adf-front-offset-end-of-page -4..4(in steps of 1)\n")) << help.out;

  const RunResult set = bench.Run(
      {"--adf-front-offset-end-of-page", "-3", "--adf-back-offset-end-of-page=2", "--flatbed-magnification-adjustment",
       "0.5"});
  EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
  EXPECT_EQ(set.out, "consutool: Set successfully\n");
  const std::string state = bench.State();
  ASSERT_EQ(state.size(), 2 * kEeprom);
  EXPECT_EQ(static_cast<unsigned char>(state[kEeprom + 55]), 0x2B);
  EXPECT_EQ(static_cast<unsigned char>(state[kEeprom + 57]), 5);
  const RunResult info = bench.Run({"--info"});
  EXPECT_TRUE(Has(info.out, "\n  End of page:\t\t\t-3*0.5mm\n")) << info.out;
  EXPECT_TRUE(Has(info.out, "\n  End of page:\t\t\t2*0.5mm\n")) << info.out;
  EXPECT_TRUE(Has(info.out, "\n Flatbed:\t\t\t0.5%\n")) << info.out;
}

// The totals consutool shows are the ones the scanner counts, single sheets
// included: the Brenna read data of the demo (41000 + 2345 sheets through
// the feeder, 7123 on the glass) and a Selko2 NVRAM total.
TEST(ConsutoolReach, TotalsAsTheScannerCountsThem) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  Bytes readData(255, 0);
  auto be32 = [&](size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) readData[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  be32(8, 41000);
  be32(12, 2345);
  be32(16, 7123);
  Bytes nvram(328, 0);
  for (int i = 0; i < 4; ++i) nvram[i] = static_cast<unsigned char>(43345u >> (8 * i));
  const struct {
    const char* label;
    std::string device;
    std::string file;  // state file: "readdata" or "state"
    Bytes bytes;
    std::string shown;
  } cases[] = {
      {"Brenna", "device brenna 2d4e:1401 bus=3 address=7\nset readdata=@DIR@/readdata\n", "readdata", readData,
       " Total Count (ADF):\t\t43345 Sheets\n Total Count (FB):\t\t7123 Sheets\n"},
      {"Selko2", "device selko2 2d4e:1301 bus=3 address=7\n", "state", nvram, " Total Count (ADF):\t\t43345 Sheets\n"},
  };
  for (const auto& c : cases) {
    Bench bench;
    std::string device = c.device;
    if (const size_t at = device.find("@DIR@"); at != std::string::npos) device.replace(at, 5, bench.dir);
    bench.Scanner(device, "usb 0x2d4e 0x1401\nusb 0x2d4e 0x1301\n");
    dravn_test::WriteFile(bench.dir + "/" + c.file, std::string(c.bytes.begin(), c.bytes.end()));
    const RunResult info = bench.Run({"--info"});
    EXPECT_EQ(info.exitCode, 0) << c.label << info.err;
    EXPECT_TRUE(Has(info.out, "\nDevice Setting:\n" + c.shown)) << c.label << "\n" << info.out;
  }
}

}  // namespace
