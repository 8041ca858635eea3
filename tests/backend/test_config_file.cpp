// dravn.conf: where it is looked for and which lines give device ids.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common_layer_util.h"
#include "config_file.h"
#include "dravn_paths.h"
#include "test_support.h"

namespace {

using common_layer_test::HideDirectory;
using common_layer_test::LogToStderr;
using common_layer_test::RunIsolated;
using common_layer_test::StderrCapture;
using Pairs = std::vector<std::pair<int, int>>;

// Keeps only the vendor and product of each record, in the order SaveConfigFile gave them, so that
// one comparison with a Pairs literal checks values, count, duplicates and order together.
Pairs AsPairs(const std::vector<kelo_cfg_info>& v) {
  Pairs out;
  for (const auto& c : v) out.emplace_back(c.iVendorId, c.iProductId);
  return out;
}

// A directory holding a dravn.conf with this text.
std::string ConfDir(const std::string& text) {
  // Each call makes a fresh directory, so every case reads only the one line or file it wrote.
  std::string dir = dravn_test::MakeTempDir("conf");
  dravn_test::WriteFile(dir + "/dravn.conf", text);
  return dir;
}

// Made under /tmp with mkdtemp, with the directory set to 0755 and the file to 0644 whatever the
// umask, so that user 65534 can still walk into it and read it; a failed mkdtemp throws and the
// test stops.
std::string WorldConfDir(const std::string& text) {
  char name[] = "/tmp/dravn-conf-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
  chmod(name, 0755);
  dravn_test::WriteFile(std::string(name) + "/dravn.conf", text);
  chmod((std::string(name) + "/dravn.conf").c_str(), 0644);  // whatever the umask
  return name;
}

// SetUp removes DRAVN_CONFIG_DIR and points PWD at an empty directory, so neither a leftover
// variable nor the real working directory can supply a file; each test then sets only the places
// it means to use.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DRAVN_CONFIG_DIR");
    setenv("PWD", dravn_test::MakeTempDir("pwd").c_str(), 1);  // no file there
  }
  // Reads the pairs; the log of level 3 and below goes to `log`.
  int Read(Pairs* pairs, std::string* log = nullptr) {
    // Level 3 sets DRAVN_DEBUG to 30 and restarts the log, so the lookup and EOF messages are
    // written; the capture spans only the SaveConfigFile call.
    LogToStderr level(3);
    StderrCapture capture;
    std::vector<kelo_cfg_info> v;
    int status = SaveConfigFile(&v);
    std::string text = capture.Stop();
    if (log) *log = text;
    *pairs = AsPairs(v);
    return status;
  }
};

// One single-line file: the pairs it should yield and the text expected after the GetUsbID error
// tag.
struct LineCase {
  const char* label;
  const char* line;
  Pairs pairs;
  const char* message;  // level-1 message, or "" for none
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class ConfigLine : public ConfigTest, public testing::WithParamInterface<LineCase> {};

// A bad line still leaves the status at 0 and is only skipped; the EOF message shows that the
// whole file was read either way.
TEST_P(ConfigLine, GivesItsPairOrIsSkipped) {
  setenv("DRAVN_CONFIG_DIR", ConfDir(std::string(GetParam().line) + "\n").c_str(), 1);
  Pairs pairs;
  std::string log;
  EXPECT_EQ(Read(&pairs, &log), 0);
  EXPECT_EQ(pairs, GetParam().pairs);
  if (*GetParam().message)
    EXPECT_NE(log.find(std::string("[error] [KeloManagerUsb::GetUsbID] ") + GetParam().message), std::string::npos)
        << log;
  else
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_NE(log.find("read configure file EOF"), std::string::npos) << log;
}

// The accepted and refused ids suggest each id must be a six-character token: 0x2d4 (five) and
// 0x2d4e1 (seven) fail, while 012345 and 123456 pass. The prefix picks the base, so 012345 is
// octal (5349) and 123456 decimal. Only a line that starts with the word usb counts, after any
// blanks or tabs.
const LineCase kLines[] = {
    {"Plain", "usb 0x2d4e 0x1101", {{0x2d4e, 0x1101}}, ""},
    {"TabsAndBlanks", "  \tusb\t\t0x2D4E  \t 0x1102 \t ", {{0x2d4e, 0x1102}}, ""},
    {"TextAfterTheIdsIgnored", "usb 0x2d4e 0x1103 # a comment", {{0x2d4e, 0x1103}}, ""},
    {"AutomaticBase", "usb 012345 123456", {{012345, 123456}}, ""},
    {"ShortVendor", "usb 0x2d4 0x1101", {}, "get Vendor id failed"},
    {"LongVendor", "usb 0x2d4e1 0x1101", {}, "get Vendor id failed"},
    {"LongProduct", "usb 0x2d4e 0x11011", {}, "get Product id failed"},
    {"MissingProduct", "usb 0x2d4e", {}, "get Product id failed"},
    {"CommentSign", "#usb 0x2d4e 0x1101", {}, ""},
    {"UsbGluedToAWord", "usbx 0x2d4e 0x1101", {}, ""},
    {"UsbAlone", "usb   ", {}, ""},
    {"OtherKeyword", "scsi 0x2d4e 0x1101", {}, ""},
    {"Blank", "", {}, ""},
};

// The label becomes the test name, so a failing case is reported by what it covers.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigLine, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.label; });

// Duplicates are kept (0x1301 twice), the bad 0x2d4 line is dropped without stopping the read, and
// the last line is read even though no newline ends it.
TEST_F(ConfigTest, KeepsFileOrderAndSkipsOnlyBadLines) {
  setenv("DRAVN_CONFIG_DIR",
         ConfDir("# scanners\nusb 0x2d4e 0x1301\nusb 0x2d4 0x1302\nusb 0x2d4e 0x1101\nusb 0x2d4e 0x1301").c_str(), 1);
  Pairs pairs;
  EXPECT_EQ(Read(&pairs), 0);
  EXPECT_EQ(pairs, (Pairs{{0x2d4e, 0x1301}, {0x2d4e, 0x1101}, {0x2d4e, 0x1301}}));
}

// PWD holds a file with 0x1202, so getting 0x1201 shows that the config directory is tried first,
// with or without a trailing slash.
TEST_F(ConfigTest, ConfigDirWinsOverWorkingDirectoryWithOrWithoutSlash) {
  setenv("PWD", ConfDir("usb 0x2d4e 0x1202\n").c_str(), 1);
  for (const std::string tail : {"", "/"}) {
    std::string dir = ConfDir("usb 0x2d4e 0x1201\n") + tail;
    setenv("DRAVN_CONFIG_DIR", dir.c_str(), 1);
    Pairs pairs;
    std::string log;
    EXPECT_EQ(Read(&pairs, &log), 0);
    EXPECT_EQ(pairs, (Pairs{{0x2d4e, 0x1201}})) << tail;
    EXPECT_NE(log.find("try to open:"), std::string::npos) << log;
  }
}

// Both a directory lacking the file and a name padded with 4100 slashes fall back to PWD; only the
// padded one logs the too-long message. With the variable unset, the fallback is logged as shown.
TEST_F(ConfigTest, ConfigDirWithoutTheFileOrTooLongFallsThroughToWorkingDirectory) {
  setenv("PWD", ConfDir("usb 0x2d4e 0x1202\n").c_str(), 1);
  std::string tooLong = ConfDir("usb 0x2d4e 0x1201\n") + std::string(4100, '/');
  for (const std::string& dir : {dravn_test::MakeTempDir("empty"), tooLong}) {
    setenv("DRAVN_CONFIG_DIR", dir.c_str(), 1);
    Pairs pairs;
    std::string log;
    EXPECT_EQ(Read(&pairs, &log), 0);
    EXPECT_EQ(pairs, (Pairs{{0x2d4e, 0x1202}}));
    EXPECT_NE(log.find("try to open current directory's configuration file"), std::string::npos) << log;
    EXPECT_EQ(log.find("directory name too long") != std::string::npos, dir == tooLong) << log;
  }
  unsetenv("DRAVN_CONFIG_DIR");
  Pairs pairs;
  std::string log;
  EXPECT_EQ(Read(&pairs, &log), 0);
  EXPECT_EQ(pairs, (Pairs{{0x2d4e, 0x1202}}));
  EXPECT_NE(log.find("VELMORAK_CONFIG_DIR is NULL"), std::string::npos) << log;
}

// 4083 characters are searched, the file name joined whole; one more is not.
TEST_F(ConfigTest, ConfigDirOfTheLongestLengthIsSearched) {
  // The slashes added after the trailing one keep the path on the same directory, so only its
  // length changes between 4083 and 4084.
  setenv("PWD", ConfDir("usb 0x2d4e 0x1202\n").c_str(), 1);
  const std::string dir = ConfDir("usb 0x2d4e 0x1201\n") + "/";
  for (const auto& [length, pair] : {std::pair<size_t, int>{4083, 0x1201}, {4084, 0x1202}}) {
    SCOPED_TRACE(length);
    setenv("DRAVN_CONFIG_DIR", (dir + std::string(length - dir.size(), '/')).c_str(), 1);
    Pairs pairs;
    EXPECT_EQ(Read(&pairs), 0);
    EXPECT_EQ(pairs, (Pairs{{0x2d4e, pair}}));
  }
  unsetenv("DRAVN_CONFIG_DIR");
}

// The child does the reading, so dropping to user 65534 when running as root leaves the test
// process as it was; it exits 0 only when exactly the PWD pair 0x1202 was found, and 3 when it
// could not drop rights.
TEST_F(ConfigTest, FileThatCannotBeReadIsPassedOver) {
  // A file of mode 0 is closed to its owner too, but root reads any file:
  // root looks as an unprivileged user. The folders lie in /tmp, since the
  // build tree's parents may be closed to that user.
  const bool root = getuid() == 0;
  std::string dir = WorldConfDir("usb 0x2d4e 0x1201\n");
  chmod((dir + "/dravn.conf").c_str(), 0);
  std::string pwd = WorldConfDir("usb 0x2d4e 0x1202\n");
  setenv("DRAVN_CONFIG_DIR", dir.c_str(), 1);
  setenv("PWD", pwd.c_str(), 1);
  pid_t child = fork();
  if (child == 0) {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::vector<kelo_cfg_info> v;
    int status = SaveConfigFile(&v);
    _exit(status == 0 && v.size() == 1 && v[0].iProductId == 0x1202 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The directories are removed before the check, so a failed expectation still leaves nothing
  // behind in /tmp.
  dravn_test::Run({"rm", "-rf", dir, pwd});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A directory named dravn.conf can be opened but not read; the read error is logged, the status
// stays 0 and no pairs come back.
TEST_F(ConfigTest, ReadErrorIsLoggedAndGivesNoPairs) {
  std::string dir = dravn_test::MakeTempDir("conf");
  mkdir((dir + "/dravn.conf").c_str(), 0755);  // opens, but reading fails
  setenv("DRAVN_CONFIG_DIR", dir.c_str(), 1);
  Pairs pairs;
  std::string log;
  EXPECT_EQ(Read(&pairs, &log), 0);
  EXPECT_TRUE(pairs.empty());
  EXPECT_NE(log.find("[error] [KeloManagerUsb::SaveConfigFile] read configure file failed"), std::string::npos) << log;
}

// The fixed places, in a private mount namespace so that the staged
// defaults can be hidden and replaced.
struct FixedCase {
  // The three directories are listed in the order the lookup tries them: the SANE etc directory,
  // the local one, then the package's own.
  const char* label;
  bool etc, local, opt;  // which of the three directories hold a file
  int status;
  Pairs pairs;
};
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.label; }

class ConfigFixed : public ConfigTest, public testing::WithParamInterface<FixedCase> {};

// The mount namespace lets each fixed directory be covered by an empty bind mount, so only the
// files written here are seen. PWD is unset and SetUp removed DRAVN_CONFIG_DIR, so both earlier
// places log as absent. When nothing opens, the last place is still tried and the open failure is
// logged.
TEST_P(ConfigFixed, TakesTheFirstFixedPlaceThatHasTheFile) {
  if (!RunIsolated({"--mount"})) return;
  struct Place {
    const char* dir;
    bool has;
    const char* text;
    const char* message;
  } places[] = {
      {DRAVN_SANE_ETC_DIR, GetParam().etc, "usb 0x2d4e 0x1101\n", "try to open /etc/ configuration file"},
      {DRAVN_SANE_LOCAL_ETC_DIR, GetParam().local, "usb 0x2d4e 0x1102\n", "try to open /usr/local/ configuration file"},
      {DRAVN_ETC_DIR, GetParam().opt, "usb 0x2d4e 0x1103\n", "try to open  /opt/dravn/etc/ configuration file"},
  };
  for (const Place& p : places) {
    std::string hidden = HideDirectory(p.dir);
    if (p.has) dravn_test::WriteFile(std::string(p.dir) + "/dravn.conf", p.text);
  }
  unsetenv("PWD");
  Pairs pairs;
  std::string log;
  EXPECT_EQ(Read(&pairs, &log), GetParam().status);
  EXPECT_EQ(pairs, GetParam().pairs);
  EXPECT_NE(log.find("CURRENT_FILE_ENV is NULL"), std::string::npos) << log;
  EXPECT_NE(log.find(places[0].message), std::string::npos) << log;
  if (GetParam().status != 0) {
    EXPECT_NE(log.find(places[2].message), std::string::npos) << log;
    EXPECT_NE(log.find("[error] [KeloManagerUsb::SaveConfigFile] open configure file failed"), std::string::npos)
        << log;
  }
}

// Each case removes the file from the first place that has it, so the answer moves down one place
// at a time; with none, the status is 4 and no pairs come back.
const FixedCase kFixed[] = {
    {"SaneEtcFirst", true, true, true, 0, {{0x2d4e, 0x1101}}},
    {"LocalEtcNext", false, true, true, 0, {{0x2d4e, 0x1102}}},
    {"PackageEtcLast", false, false, true, 0, {{0x2d4e, 0x1103}}},
    {"NoneOpens", false, false, false, 4, {}},
};

INSTANTIATE_TEST_SUITE_P(Fixed, ConfigFixed, testing::ValuesIn(kFixed),
                         [](const testing::TestParamInfo<FixedCase>& info) { return info.param.label; });

}  // namespace
