// The C interface of the staged libdevwatch, bound by name as consutool and
// libmqcontrol bind it, against simulated scanners: the device list, open
// and close, the error cells and the system tool lookup.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "dravn_paths.h"
#include "common_layer_util.h"
#include "devwatch_test_util.h"

namespace {

using devwatch_test::Bench;
using devwatch_test::Dvwc;

// Reports whether `part` occurs anywhere in `text`, so a run of transcript lines can be checked
// without matching the whole record.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the device list by index from 0 up to the reported total, so the result keeps the
// library's own order, duplicates included.
std::vector<std::string> Names(const Dvwc& d) {
  std::vector<std::string> names;
  for (int i = 0; i < d.GetDeviceTotalNum(); ++i) names.push_back(d.GetDeviceName(i));
  return names;
}

// Passes as long as loading and unloading complete; the checks on each bound name happen inside
// Load.
TEST(DvwcEntries, EveryEntryIsFoundByItsPlainName) {
  Bench bench;
  Dvwc d = devwatch_test::Load();  // each name is bound with dlsym and checked there
  devwatch_test::Unload(d);
}

// Where dravn.conf lives and what it says, against which devices.
struct ListCase {
  // Used as the test's name by the name generator at the instantiation, so it may hold only
  // letters, digits and underscores, as gtest requires of parameter names.
  const char* label;
  std::string configDir;  // dravn.conf under DRAVN_CONFIG_DIR; empty: none there
  std::string pwd;        // dravn.conf under PWD; empty: none there
  // The simulated devices, one `device` line each, in the order the bench presents them.
  std::string scenario;
  std::vector<std::string> names;  // the device list in order
};
// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

// Joins n copies of `line`; the capped case uses it for 60 identical config lines.
std::string Repeat(const std::string& line, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += line;
  return text;
}

// The last case marks itself with 100 empty names, which the test picks out and checks by
// position, since two devices of one id make 120 entries.
const ListCase kLists[] = {
    {"ConfigDirWinsOverPwd",
     "usb 0x2d4e 0x1501\n",
     "usb 0x2d4e 0x1502\n",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1502 bus=1 address=3\n",
     {"DunmoD1200:001:002"}},
    {"PwdWhenConfigDirHasNone",
     "",
     "usb 0x2d4e 0x1502\n",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1502 bus=1 address=3\n",
     {"DunmoD1600:001:003"}},
    // The default file of the package lists the backends' scanners only.
    {"PackageFileLast",
     "",
     "",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1101 bus=1 address=3\n",
     {"DocuvaneRK50:001:003"}},
    // 11598 is 0x2d4e, but an id token has exactly six characters.
    {"FiveCharacterTokenIgnored",
     "usb 11598 0x1501\nusb 0x2d4e 0x1502\n",
     "",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1502 bus=1 address=3\n",
     {"DunmoD1600:001:003"}},
    {"TabAfterUsb",
     "usb\t0x2d4e 0x1501\n  usb 0x2d4e\t0x1502  \n",
     "",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1502 bus=1 address=3\n",
     {"DunmoD1600:001:003", "DunmoD1200:001:002"}},
    {"DuplicatedLineGivesTwoEntries",
     "usb 0x2d4e 0x1501\nusb 0x2d4e 0x1501\n",
     "",
     "device generic 2d4e:1501 bus=4 address=9\n",
     {"DunmoD1200:004:009", "DunmoD1200:004:009"}},
    {"MassStorageClassNeverListed",
     "usb 0x2d4e 0x1501\nusb 0x2d4e 0x1502\n",
     "",
     "device generic 2d4e:1501 bus=1 address=2 class=8\ndevice generic 2d4e:1502 bus=1 address=3 class=6\n",
     {"DunmoD1600:001:003"}},
    {"UnknownIdsAndClassesLeftOut",
     "usb 0x2d4e 0x1501\nusb 0x2d4e 0x1b01\nusb 0x1234 0x1501\n",
     "",
     "device generic 2d4e:1501 bus=1 address=2 class=3\ndevice generic 2d4e:1b01 bus=1 address=3\n"
     "device generic 1234:1501 bus=1 address=4\n",
     {}},
    // Interfaces of classes 255, 8 and 0: two entries; the last one found
    // comes first, across buses.
    {"SeveralInterfacesAndBuses",
     "usb 0x2d4e 0x1501\nusb 0x2d4e 0x1301\n",
     "",
     "device generic 2d4e:1501 bus=1 address=2 interfaces=255,8,0\n"
     "device generic 2d4e:1301 bus=3 address=7\n",
     {"Selko2S420:003:007", "DunmoD1200:001:002", "DunmoD1200:001:002"}},
    {"MoreThanOneHundredKeptAtOneHundred", Repeat("usb 0x2d4e 0x1501\n", 60), "",
     "device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1501 bus=2 address=2\n",
     std::vector<std::string>(100, "")},
};

class DvwcList : public testing::TestWithParam<ListCase> {};

// Each config location is written only when its case gives text, so an empty field means no
// dravn.conf there and the next location is tried.
TEST_P(DvwcList, ListsTheConfiguredScannersLastFoundFirst) {
  const ListCase& c = GetParam();
  Bench bench;
  if (!c.configDir.empty()) bench.Config(c.configDir);
  if (!c.pwd.empty()) dravn_test::WriteFile(bench.Pwd() + "/dravn.conf", c.pwd);
  bench.Scenario(c.scenario);
  Dvwc d = devwatch_test::Load();
  // 60 config lines matched by 2 devices give 120 entries, kept at 100: indices 0-59 are the bus-2
  // device found last, and 60-99 are 40 of the bus-1 device's 60.
  if (c.names.size() == 100 && c.names[0].empty()) {
    EXPECT_EQ(d.GetDeviceTotalNum(), 100);
    // Newest first: the second device's 60 entries, then 40 of the first.
    EXPECT_STREQ(d.GetDeviceName(0), "DunmoD1200:002:002");
    EXPECT_STREQ(d.GetDeviceName(59), "DunmoD1200:002:002");
    EXPECT_STREQ(d.GetDeviceName(60), "DunmoD1200:001:002");
    EXPECT_STREQ(d.GetDeviceName(99), "DunmoD1200:001:002");
  } else {
    EXPECT_EQ(Names(d), c.names);
  }
  // Both an index equal to the total and a negative index fall outside the list and give nullptr
  // rather than a name.
  EXPECT_EQ(d.GetDeviceName(d.GetDeviceTotalNum()), nullptr);
  EXPECT_EQ(d.GetDeviceName(-1), nullptr);
  // Listing again gives the same list.
  EXPECT_EQ(d.ListupScanner(), 1);
  // Only the uncapped cases are compared again, because their expected names are real; the capped
  // case has only its empty marker.
  if (c.names.size() < 100) {
    EXPECT_EQ(Names(d), c.names);
  }
  devwatch_test::Unload(d);
}

INSTANTIATE_TEST_SUITE_P(Conf, DvwcList, testing::ValuesIn(kLists),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.label; });

// Every test here has both ids configured; Load clears the transcript after loading, so
// ReadTranscript shows only the opens and closes the test itself causes.
class DvwcOpen : public testing::Test {
 protected:
  void SetUp() override { m_bench.Config("usb 0x2d4e 0x1501\nusb 0x2d4e 0x1502\n"); }
  void TearDown() override { devwatch_test::Unload(m_d); }
  void Load(const std::string& scenario) {
    m_bench.Scenario(scenario);
    m_d = devwatch_test::Load();
    m_bench.ClearTranscript();
  }
  Bench m_bench;
  Dvwc m_d;
};

// The `fault claim EBUSY` line follows the 1502 device and applies to it alone, as the transcript
// below shows: 1501 claims with 0.
TEST_F(DvwcOpen, UnlistedNullAndClaimedDevicesAnswerTheirCodes) {
  Load(
      "device generic 2d4e:1501 bus=1 address=2\n"
      "device generic 2d4e:1502 bus=1 address=3\nfault claim EBUSY\n");
  EXPECT_EQ(m_d.Open("DunmoD1200:001:009"), 0);
  // Code 1 is an unlisted device string; the code stays set until a good open clears it.
  EXPECT_EQ(m_d.GetErrorInfo(), 1u);
  EXPECT_EQ(m_d.IsErrorStatus(), 1);
  EXPECT_EQ(m_d.Open(nullptr), 0);
  EXPECT_EQ(m_d.GetErrorInfo(), 9u);
  EXPECT_EQ(m_d.Open("DunmoD1600:001:003"), 0);
  // Code 4 is a device that was found but could not be claimed.
  EXPECT_EQ(m_d.GetErrorInfo(), 4u);
  EXPECT_EQ(m_d.IsErrorStatus(), 1);
  // A failed claim closes the handle it opened.
  EXPECT_TRUE(Has(m_bench.ReadTranscript(), "001:003 claim 0 -> LIBUSB_ERROR_BUSY\n001:003 close\n"))
      << m_bench.ReadTranscript();
  // A good open clears the code.
  EXPECT_EQ(m_d.Open("DunmoD1200:001:002"), 1);
  EXPECT_EQ(m_d.GetErrorInfo(), 0u);
  EXPECT_EQ(m_d.IsErrorStatus(), 0);
  EXPECT_EQ(m_d.Close(), 1);
  // Closing with nothing open still answers 1, and the transcript shows no second release or
  // close.
  EXPECT_EQ(m_d.Close(), 1);  // nothing open: still 1
  EXPECT_EQ(m_bench.ReadTranscript(),
            "001:003 open -> 0\n001:003 claim 0 -> LIBUSB_ERROR_BUSY\n001:003 close\n"
            "001:002 open -> 0\n001:002 claim 0 -> 0\n001:002 release 0 -> 0\n001:002 close\n");
}

TEST_F(DvwcOpen, FindTakesTheDeviceStringAtTheFrontOfLongerText) {
  Load("device generic 2d4e:1501 bus=1 address=2\ndevice generic 2d4e:1502 bus=1 address=3\n");
  // The listed string is matched at the front of the given text, and the current name is the
  // listed string alone.
  EXPECT_EQ(m_d.Open("DunmoD1200:001:002 and more text"), 1);
  EXPECT_STREQ(m_d.GetCurrentDeviceName(), "DunmoD1200:001:002");
  // Shorter than a listed string: not that device.
  EXPECT_EQ(m_d.Open("DunmoD1200:001:00"), 0);
  EXPECT_EQ(m_d.GetErrorInfo(), 1u);
  // The earlier open was let go before the search.
  EXPECT_TRUE(Has(m_bench.ReadTranscript(), "001:002 release 0 -> 0\n001:002 close\n"));
}

TEST_F(DvwcOpen, OpenFirstDevicePassesADeviceThatFails) {
  // Entry 0 is the device found last.
  Load(
      "device generic 2d4e:1501 bus=1 address=2\n"
      "device generic 2d4e:1502 bus=1 address=3\nfault open EACCES\n");
  // The device found last sits at entry 0, so the failing 1502 is tried first and 1501 is opened
  // after it.
  ASSERT_STREQ(m_d.GetDeviceName(0), "DunmoD1600:001:003");
  EXPECT_EQ(m_d.OpenFirstDevice(), 1);
  EXPECT_STREQ(m_d.GetCurrentDeviceName(), "DunmoD1200:001:002");
  EXPECT_EQ(m_d.Close(), 1);
  EXPECT_EQ(m_bench.ReadTranscript(),
            "001:003 open -> LIBUSB_ERROR_ACCESS\n"
            "001:002 open -> 0\n001:002 claim 0 -> 0\n001:002 release 0 -> 0\n001:002 close\n");
}

TEST_F(DvwcOpen, OpenFirstDeviceWithNoneThatOpens) {
  // The only device fails its claim, so the answer is 0; its handle is still closed after the
  // failed claim.
  Load("device generic 2d4e:1501 bus=1 address=2\nfault claim EBUSY\n");
  EXPECT_EQ(m_d.OpenFirstDevice(), 0);
  EXPECT_EQ(m_bench.ReadTranscript(), "001:002 open -> 0\n001:002 claim 0 -> LIBUSB_ERROR_BUSY\n001:002 close\n");
}

TEST_F(DvwcOpen, UnlockOfAGenericScannerSendsTestUnitReadyAndClosesAgain) {
  Load("device generic 2d4e:1501 bus=1 address=2\n");
  EXPECT_EQ(m_d.UnlockScanner("DunmoD1200:001:002"), 1);
  EXPECT_EQ(m_d.GetErrorInfo(), 0u);
  // The unlock opens and claims, sends one 31-byte bulk out, reads a 13-byte bulk in, then
  // releases and closes the device again.
  EXPECT_EQ(m_bench.ReadTranscript(),
            "001:002 open -> 0\n001:002 claim 0 -> 0\n"
            "001:002 #1 bulk out ep=0x02 len=31 actual=31 -> 0 "
            "43000000000000000000000000000000000000000000000000000000000000\n"
            "001:002 #2 bulk in ep=0x81 len=13 actual=13 -> 0 53000000000000000000000000\n"
            "001:002 release 0 -> 0\n001:002 close\n");
  // Not listed, NULL, and a device that will not open.
  EXPECT_EQ(m_d.UnlockScanner("DunmoD1600:001:003"), 0);
  // 1502 is configured but absent from this scenario, so it is not listed and answers code 1.
  EXPECT_EQ(m_d.GetErrorInfo(), 1u);
  EXPECT_EQ(m_d.UnlockScanner(nullptr), 0);
  EXPECT_EQ(m_d.GetErrorInfo(), 9u);
}

TEST_F(DvwcOpen, UnlockWhenTestUnitReadyFailsAnswersZeroWithoutCode) {
  // `transfer 2` is the 13-byte reply, so the exchange fails after the command went out; the
  // answer is 0, yet no error code is set and the device is still released and closed.
  Load("device generic 2d4e:1501 bus=1 address=2\nfault transfer 2 timeout\n");
  EXPECT_EQ(m_d.UnlockScanner("DunmoD1200:001:002"), 0);
  EXPECT_EQ(m_d.GetErrorInfo(), 0u);
  EXPECT_TRUE(Has(m_bench.ReadTranscript(), "001:002 release 0 -> 0\n001:002 close\n"));
}

TEST_F(DvwcOpen, UnlockOfADeviceThatWillNotOpen) {
  Load("device generic 2d4e:1501 bus=1 address=2\nfault open EBUSY\n");
  EXPECT_EQ(m_d.UnlockScanner("DunmoD1200:001:002"), 0);
  // A failed open gives code 4, the same code as a failed claim.
  EXPECT_EQ(m_d.GetErrorInfo(), 4u);
}

TEST(DvwcExclusive, ABackendHoldingTheDeviceKeepsItUntilItCloses) {
  if (!common_layer_test::RunIsolated({"--ipc"})) return;
  const char kDevice[] = "DunmoD1200:001:002";
  // A backend's USB manager holds the device, gives it back when told, and
  // still runs afterwards.
  int toPeer[2], fromPeer[2];
  ASSERT_EQ(pipe(toPeer), 0);
  ASSERT_EQ(pipe(fromPeer), 0);
  // The child acts as the other backend. It writes 'h' once it holds the device, or 'f' if not. It
  // waits for one byte, then ends its hold and writes 'r'. It then blocks until the parent closes
  // its end of the pipe.
  pid_t backend = fork();
  if (backend == 0) {
    close(toPeer[1]);
    close(fromPeer[0]);
    KeloManagerUsb mgr(nullptr, KELO_BACKEND_MAIN);
    char c = mgr.InitShareMemory() && mgr.StartExcusive(kDevice) == 0 ? 'h' : 'f';
    if (write(fromPeer[1], &c, 1) != 1 || read(toPeer[0], &c, 1) != 1) _exit(1);
    c = mgr.EndExcusive(kDevice) ? 'r' : 'f';
    if (write(fromPeer[1], &c, 1) != 1) _exit(1);
    // This read returns at end of file once the parent closes toPeer[1] after unloading, so the
    // child outlives every call the test makes.
    ssize_t ignored = read(toPeer[0], &c, 1);  // until the test is done
    (void)ignored;
    _exit(0);
  }
  close(toPeer[0]);
  close(fromPeer[1]);
  char reply = 0;
  ASSERT_EQ(read(fromPeer[0], &reply, 1), 1);
  ASSERT_EQ(reply, 'h');
  Bench bench;
  Dvwc d = devwatch_test::Load();
  // While the other backend holds the device the answer is 0 with code 0, which sets a device held
  // elsewhere apart from a refused call.
  EXPECT_EQ(d.StartExcusive(kDevice), 0);
  EXPECT_EQ(d.GetErrorInfo(), 0u);
  ASSERT_EQ(write(toPeer[1], "x", 1), 1);
  ASSERT_EQ(read(fromPeer[0], &reply, 1), 1);
  EXPECT_EQ(reply, 'r');
  // After the child's 'r' the hold is free, so this process can take it and give it back.
  EXPECT_EQ(d.StartExcusive(kDevice), 1);
  EXPECT_EQ(d.EndExcusive(kDevice), 1);
  // A key longer than the record's name field is refused with code 9.
  EXPECT_EQ(d.StartExcusive("Tavrin4LA110:001:002abcdefghij"), 0);
  EXPECT_EQ(d.GetErrorInfo(), 9u);
  EXPECT_EQ(d.StartExcusive(nullptr), 0);  // no device listed: no current string
  EXPECT_EQ(d.GetErrorInfo(), 9u);
  devwatch_test::Unload(d);
  close(toPeer[1]);
  int status = -1;
  waitpid(backend, &status, 0);
  // A status of 0 means the child exited normally through _exit(0), after its reads and writes all
  // succeeded.
  EXPECT_EQ(status, 0);
}

// ps and grep under the staged tool directories.
struct ToolCase {
  const char* label;
  std::vector<std::string> usrBin, bin;
  int answer;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

class DvwcTools : public testing::TestWithParam<ToolCase> {};

TEST_P(DvwcTools, AnswersWhichToolsWereFound) {
  if (!common_layer_test::RunIsolated({"--mount"})) return;
  const ToolCase& c = GetParam();
  // The staged /usr/bin directory is handled first, then /bin, each with its own tool list.
  for (auto [dir, tools] : {std::pair{DRAVN_USR_BIN_DIR, c.usrBin}, std::pair{DRAVN_BIN_DIR, c.bin}}) {
    common_layer_test::HideDirectory(dir);
    for (const std::string& t : tools)
      ASSERT_EQ(symlink(("/usr/bin/" + t).c_str(), (std::string(dir) + "/" + t).c_str()), 0);
  }
  Bench bench;
  Dvwc d = devwatch_test::Load();
  EXPECT_EQ(d.InitSystemToolPath(), c.answer);
  // A second call must give the same answer as the first.
  EXPECT_EQ(d.InitSystemToolPath(), c.answer);  // kept, and asked again alike
  devwatch_test::Unload(d);
}

// The two "Both" cases show that either directory serves. Finding grep alone gives 0, ps alone
// gives -1, and neither gives -2.
const ToolCase kTools[] = {
    {"Both", {"ps", "grep"}, {}, 1}, {"BothInBin", {}, {"ps", "grep"}, 1},
    {"OnlyGrep", {"grep"}, {}, 0},   {"OnlyPs", {}, {"ps"}, -1},
    {"Neither", {}, {}, -2},
};

INSTANTIATE_TEST_SUITE_P(Tools, DvwcTools, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<ToolCase>& info) { return info.param.label; });

}  // namespace
