// Backend log, USB trace log, error log and profile reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravn_paths.h"
#include "isolation.h"
#include "log.h"
#include "profile.h"
#include "test_support.h"

using dravn_test::ListDir;
using dravn_test::ReadFile;
using dravn_test::StderrCapture;
using dravn_test::WriteFile;

namespace {


// Collects the names in the log directory that start with prefix; rfind(prefix, 0) == 0 is a
// starts-with test.
std::set<std::string> LogFiles(const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& n : ListDir(DRAVN_LOG_DIR))
    if (n.rfind(prefix, 0) == 0) out.insert(n);
  return out;
}

// Returns the content of the first matching file not present in before. The "<no new file>" text
// lets a test assert with a plain string compare that nothing was created.
std::string NewFileContent(const std::set<std::string>& before, const std::string& prefix) {
  for (const auto& n : LogFiles(prefix))
    if (!before.count(n)) return ReadFile(std::string(DRAVN_LOG_DIR) + "/" + n);
  return "<no new file>";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the directory may fail because it already exists; the result is ignored.
    mkdir(DRAVN_LOG_DIR, 0777);
    // Log file names carry the second they were made in: wait for a fresh
    // second so each test's file is its own.
    time_t now = time(nullptr);
    while (time(nullptr) == now) usleep(10000);
    // Snapshot of existing backend log files, so a test can tell which file it created.
    m_before = LogFiles("dravn2log");
  }
  void TearDown() override {
    // Closing the log here also covers tests that fail before their own EndLog, and the unset
    // keeps DRAVN_DEBUG from reaching the next test.
    EndLog();
    unsetenv("DRAVN_DEBUG");
  }
  std::set<std::string> m_before;
};

struct DebugCase {
  // Value given to DRAVN_DEBUG; the fields below give what StartLog must announce and where
  // messages must go.
  const char* value;  // nullptr: unset
  const char* announce;  // expected standard-error line of StartLog
  int level;
  bool toStderr;
  bool toFile;
};

}  // namespace

TEST_F(LogTest, DebugVariableChoosesLevelAndOutput) {
  // The tens digit gives the level and the units digit the output: 0 standard error, 1 file, 2
  // both. "42" logs levels 1 to 4 to both. Single digits, units above 2 and a tens digit of 5 are
  // reported as invalid and leave level 0. "-5" keeps level 0 and announces path(-5). Unset prints
  // nothing.
  const DebugCase cases[] = {
      {nullptr, "", 0, false, false},
      {"0", "[DRAVN2] Debug: level(0) path(0) \n", 0, false, false},
      {"5", "[DRAVN2] Debug level is invalid!\n", 0, false, false},
      {"49", "[DRAVN2] Debug level is invalid!\n", 0, false, false},
      {"50", "[DRAVN2] Debug level is invalid!\n", 0, false, false},
      {"-5", "[DRAVN2] Debug: level(0) path(-5) \n", 0, false, false},
      {"30", "[DRAVN2] Debug: level(3) path(0) \n", 3, true, false},
      {"41", "[DRAVN2] Debug: level(4) path(1) \n", 4, false, true},
      {"42", "[DRAVN2] Debug: level(4) path(2) \n", 4, true, true},
      {"12", "[DRAVN2] Debug: level(1) path(2) \n", 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("DRAVN_DEBUG", c.value, 1);
    else
      unsetenv("DRAVN_DEBUG");
    auto before = LogFiles("dravn2log");
    std::string err;
    {
      StderrCapture cap;
      StartLog();
      // One message at each level 1 to 4, so the level cut-off can be checked against which ones
      // appear.
      for (int level = 1; level <= 4; ++level) WriteLog(level, "Test::Levels", ("message " + std::to_string(level)).c_str());
      EndLog();
      err = cap.Stop();
    }
    EXPECT_EQ(GetLogLevel(), c.level);
    // The announcement must come first on standard error; only the text after it is searched for
    // messages.
    ASSERT_EQ(err.substr(0, strlen(c.announce)), c.announce);
    std::string logged = err.substr(strlen(c.announce));
    for (int level = 1; level <= 4; ++level) {
      // A message appears only when its level is at or below the chosen level, and on standard
      // error only when that output is chosen.
      bool expected = level <= c.level;
      std::string msg = "message " + std::to_string(level) + " \n";
      EXPECT_EQ(logged.find(msg) != std::string::npos, expected && c.toStderr) << logged;
    }
    std::string file = NewFileContent(before, "dravn2log");
    if (c.toFile) {
      // The file holds the highest enabled level's message and nothing above it.
      EXPECT_NE(file.find("message " + std::to_string(c.level) + " \n"), std::string::npos) << file;
      EXPECT_EQ(file.find("message " + std::to_string(c.level + 1)), std::string::npos);
    } else {
      EXPECT_EQ(file, "<no new file>");
    }
    // A new second for the next case's file.
    time_t now = time(nullptr);
    while (c.toFile && time(nullptr) == now) usleep(10000);
  }
}

TEST_F(LogTest, LineFormatAndLevelWords) {
  setenv("DRAVN_DEBUG", "40", 1);
  StderrCapture cap;
  StartLog();
  WriteLog(1, "A::B", "e");
  WriteLog(2, "A::B", "start");
  WriteLog(3, "A::B", "v=1");
  WriteLog(4, "A::B", "detail");
  std::string err = cap.Stop();
  // Each line is the identity, a date and time, the level word, the function name and the message,
  // followed by one space and a newline.
  const std::regex line(R"(\[DRAVN2\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[(\w+)\] \[A::B\] (\S+) \n)");
  std::vector<std::pair<std::string, std::string>> seen;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
    seen.emplace_back((*it)[1], (*it)[2]);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"error", "e"}, {"trace", "start"}, {"debug", "v=1"}, {"trace", "detail"}};
  EXPECT_EQ(seen, expected) << err;
}

TEST_F(LogTest, MainBackendIdentity) {
  // The identity sets both the line prefix and the log file prefix; it is restored at the end so
  // later tests see DRAVN2 again.
  SetLogIdentity("DRAVN", "dravnlog");
  setenv("DRAVN_DEBUG", "57", 1);
  StderrCapture cap;
  StartLog();
  std::string invalid = cap.Stop();
  // "57" is invalid, and the invalid message carries the new identity.
  EXPECT_EQ(invalid, "[DRAVN] Debug level is invalid!\n");
  setenv("DRAVN_DEBUG", "11", 1);
  auto before = LogFiles("dravnlog");
  StartLog();
  WriteLog(1, "sane_dravn_init", "x");
  EndLog();
  std::string file = NewFileContent(before, "dravnlog");
  EXPECT_EQ(file.rfind("[DRAVN] [", 0), 0u) << file;
  SetLogIdentity("DRAVN2", "dravn2log");
}

TEST_F(LogTest, LogFileIsNewWithModeAndNeverFollowsALink) {
  setenv("DRAVN_DEBUG", "11", 1);
  StartLog();
  WriteLog(1, "F", "m");
  EndLog();
  auto files = LogFiles("dravn2log");
  std::string made;
  for (const auto& n : files)
    if (!m_before.count(n)) made = n;
  ASSERT_FALSE(made.empty());
  struct stat st;
  ASSERT_EQ(stat((std::string(DRAVN_LOG_DIR) + "/" + made).c_str(), &st), 0);
  // The new file's permission bits must be exactly 0777.
  EXPECT_EQ(st.st_mode & 07777, 0777u);

  // A link planted under the names of the next seconds must not be followed.
  std::string target = dravn_test::MakeTempDir("victim") + "/victim";
  WriteFile(target, "keep");
  std::vector<std::string> links;
  for (int s = 0; s < 3; ++s) {
    // Names are made for the current second and the next two, each stamped YYYYMMDD_HHMMSS in
    // local time, so the name StartLog picks most likely already holds a link.
    time_t t = time(nullptr) + s;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    const std::string name = std::string(DRAVN_LOG_DIR) + "/dravn2log" + stamp + ".txt";
    unlink(name.c_str());
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    links.push_back(name);
  }
  StartLog();
  WriteLog(1, "F", "through the link");
  EndLog();
  for (const auto& l : links) unlink(l.c_str());
  // The link target must keep its content: StartLog must not open an existing link to write its
  // log.
  EXPECT_EQ(ReadFile(target), "keep");
}

// The log directory and the one above it are made when missing, open to
// all; where nothing can be made, nothing is logged, not even to standard
// error, and no error-log file or trace log is written.
TEST(LogFolder, MadeWhenMissingAndNothingLoggedWhenItCannotBe) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    // Each case in a mount namespace of its own, with an empty directory
    // laid over the one that holds the log directory's parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string logDir = DRAVN_LOG_DIR;
      const std::string parent = logDir.substr(0, logDir.rfind('/'));
      const std::string grand = parent.substr(0, parent.rfind('/'));
      const std::string empty = dravn_test::MakeTempDir("logroot");
      // The root mount is made private and recursive first, so the bind mount does not propagate
      // outside the new namespace; the empty directory then hides the log directory's parent.
      if (!dravn_test::EnterNamespaces(CLONE_NEWNS) || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(empty.c_str(), grand.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(10);
      // In the read-only case nothing can be created under the covered directory.
      if (readOnly && mount(nullptr, grand.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(11);
      // "12" asks for level 1 to both standard error and file, so a message written to standard
      // error alone would show a missed guard.
      setenv("DRAVN_DEBUG", "12", 1);
      StderrCapture cap;
      StartLog();
      WriteLog(1, "F", "to both");
      EndLog();
      WriteErrorLogFile(0x2B);
      g_iUsbLevelLog = 1;
      StartUsbLog();
      unsigned char cdb[16] = {};
      WriteUsbLog(cdb, 16, USBLOG_COMMAND_OUT);
      EndUsbLog();
      std::string err = cap.Stop();
      struct stat st;
      if (readOnly) {
        // Only the announcement may appear, with no message line, and the parent directory must
        // not have been created.
        if (err != "[DRAVN2] Debug: level(1) path(2) \n") _exit(12);
        if (stat(parent.c_str(), &st) == 0) _exit(13);
        _exit(0);
      }
      if (err.find("] [error] [F] to both \n") == std::string::npos) _exit(20);
      // Both the parent and the log directory must be created as directories with mode 0777.
      for (const std::string& d : {parent, logDir})
        if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0777) _exit(21);
      const auto made = ListDir(logDir);
      int files = 0;
      for (const char* prefix : {"dravn2log", "dravnerrorlog_", "dravnusblog"})
        for (const auto& n : made) files += n.rfind(prefix, 0) == 0;
      // Three files in total must start with the backend log, error log and USB log prefixes.
      _exit(files == 3 ? 0 : 22);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(LogTest, TwoThreadsNeverMixALine) {
  setenv("DRAVN_DEBUG", "21", 1);
  StartLog();
  auto writer = [](char c) {
    for (int i = 0; i < 300; ++i) {
      // Each message is 200 copies of one letter, so any line mixing both letters or cut short
      // fails the match below.
      char* msg = SetMessage();
      std::string text(200, c);
      snprintf(msg, 4096, "%s", text.c_str());
      WriteLog(1, "T", msg);
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  EndLog();
  std::string file = NewFileContent(m_before, "dravn2log");
  std::istringstream in(file);
  std::string line;
  int lines = 0;
  // getline removes the newline, leaving the trailing space; regex_match needs the whole line to
  // be one thread's message.
  const std::regex ok(R"(\[DRAVN2\] \[[^\]]+\] \[error\] \[T\] (a{200}|b{200}) )");
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, ok)) << line;
  }
  // Two threads with 300 messages each give 600 lines, so no line was lost or split.
  EXPECT_EQ(lines, 600);
}

TEST_F(LogTest, OverlongMessageIsCutToOneLine) {
  // "10" means level 1 to standard error only; the first captured line is the announcement, which
  // is skipped.
  setenv("DRAVN_DEBUG", "10", 1);
  StderrCapture cap;
  StartLog();
  std::string huge(10000, 'x');
  WriteLog(1, "F", huge.c_str());
  std::string err = cap.Stop();
  std::string body = err.substr(err.find('\n') + 1);
  // The 10000-character message must come out as one line of at most 4096 bytes.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1);
  EXPECT_LE(body.size(), 4096u);
}

namespace {

// Builds a 16-byte command block with the operation at byte 4, the sub-code at byte 6 and the
// parameter little-endian in bytes 8 and 9; a parameter of 0x0102 puts 0x02 in byte 8 and 0x01 in
// byte 9.
std::vector<unsigned char> Cdb(unsigned char op, unsigned char sub, unsigned param = 0) {
  std::vector<unsigned char> c(16, 0);
  c[4] = op;
  c[6] = sub;
  c[8] = param & 0xFF;
  c[9] = param >> 8;
  return c;
}

}  // namespace

TEST(CdbNames, Table) {
  struct Row {
    unsigned char op, sub;
    unsigned param;
    const char* name;
  } rows[] = {
      {0x12, 0x02, 0, "Get Hardware Status"}, {0x12, 0x7A, 9, "Get Hardware Status Ext"},
      {0x14, 0x04, 0, "Scan"},               {0x14, 0x05, 0, "Calibrate Device"},
      {0x14, 0x06, 0, "Stop Scan"},          {0x14, 0x07, 0, "Abort Scan"},
      {0x2A, 0x09, 0, "Set Window"},         {0x2A, 0x10, 0, "Set Nvram"},
      {0x2A, 0x78, 1, "Lock Scanner"},       {0x2A, 0x78, 2, "Unlock Scanner"},
      {0x2A, 0x78, 3, "Unknow"},             {0x28, 0x10, 0, "Get Nvram"},
      {0x28, 0x78, 1, "Lock Scanner"},       {0x28, 0x78, 2, "Unknow"},
      {0x28, 0x04, 0, "Read"},               {0x12, 0x04, 0, "Unknow"},
      {0x00, 0x00, 0, "Unknow"},
  };
  for (const auto& r : rows) {
    auto c = Cdb(r.op, r.sub, r.param);
    EXPECT_STREQ(ConvertCDBCommand(c.data()), r.name) << std::hex << int(r.op) << " " << int(r.sub);
  }
  EXPECT_STREQ(ConvertCDBCommand(nullptr), "Unknow");
}

TEST_F(LogTest, UsbTraceLog) {
  auto before = LogFiles("dravnusblog");
  // A non-zero level turns on the USB trace; it is set back to 0 below so later tests write no
  // trace.
  g_iUsbLevelLog = 1;
  StartUsbLog();
  auto read = Cdb(0x28, 0x04);
  std::vector<unsigned char> page(20, 0xAB), status(32, 0x01), data20(20), empty(1);
  for (int i = 0; i < 20; ++i) data20[i] = static_cast<unsigned char>(i);
  WriteUsbLog(read.data(), 16, USBLOG_COMMAND_OUT);
  WriteUsbLog(page.data(), 20, USBLOG_DATA_IN);    // page data: not traced at all
  WriteUsbLog(status.data(), 32, USBLOG_STATUS_IN);  // still dumped
  auto nv = Cdb(0x28, 0x10);
  WriteUsbLog(nv.data(), 16, USBLOG_COMMAND_OUT);
  WriteUsbLog(data20.data(), 20, USBLOG_DATA_IN);
  WriteUsbLog(data20.data(), 20, USBLOG_DATA_OUT);
  WriteUsbLog(empty.data(), 0, USBLOG_DATA_OUT);
  WriteUsbLog(nullptr, 4, USBLOG_DATA_OUT);
  WriteUsbLog(data20.data(), 4, 5);
  EndUsbLog();
  g_iUsbLevelLog = 0;
  std::string log = NewFileContent(before, "dravnusblog");
  // Replace the time stamps to compare the rest exactly.
  log = std::regex_replace(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3})"), "T");
  // Bytes are dumped as lowercase hex, 16 to a row, each row indented and starting with a colon;
  // 20 bytes give a full row and a row of four.
  const std::string dump20 =
      "                 :00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
      "                 :10 11 12 13 \n";
  // Data received after a Read command is left out, while status and the Get Nvram data are
  // dumped. Of the three calls with zero length, a null buffer and direction 5, the text holds
  // just one more "Data [Send]" header with no bytes.
  const std::string expected =
      "- OUT -    T\n[Command] : Read\n            CDB  :00 00 00 00 28 00 04 00 00 00 00 00 00 00 00 00 \n"
      "- IN -    T\n            Status [Receive]\n"
      "                 :01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 \n"
      "                 :01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 \n"
      "- OUT -    T\n[Command] : Get Nvram\n            CDB  :00 00 00 00 28 00 10 00 00 00 00 00 00 00 00 00 \n"
      "- IN -    T\n            Data [Receive]\n" + dump20 +
      "- OUT -    T\n            Data [Send]\n" + dump20 +
      "- OUT -    T\n            Data [Send]\n\n";
  EXPECT_EQ(log, expected);
}

TEST_F(LogTest, UsbTraceLogStaysClosedUnlessAskedFor) {
  auto before = LogFiles("dravnusblog");
  g_iUsbLevelLog = 0;
  StartUsbLog();
  EndUsbLog();
  // With the level at 0, StartUsbLog creates no file.
  EXPECT_EQ(LogFiles("dravnusblog"), before);
}

TEST_F(LogTest, ErrorLogFile) {
  auto before = LogFiles("dravnerrorlog_");
  WriteErrorLogFile(0x2B);
  std::string made;
  for (const auto& n : LogFiles("dravnerrorlog_"))
    if (!before.count(n)) made = n;
  ASSERT_FALSE(made.empty());
  std::string path = std::string(DRAVN_LOG_DIR) + "/" + made;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The error log is made read-only, mode 0444.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  std::string text = ReadFile(path);
  // The code is written as four uppercase hex digits, so 0x2B starts the file as "0x002B".
  EXPECT_EQ(text.rfind("0x002B", 0), 0u);
  EXPECT_GT(text.size(), 7u);  // a backtrace follows
}

TEST(Profile, Lookup) {
  std::string dir = dravn_test::MakeTempDir("profile");
  std::string path = dir + "/dravn.ini";
  WriteFile(path,
            "[First]\n"
            "UsbOpenSleep = 1 \n"
            "Two=equals=here\n"
            "NoSeparator\n"
            "  Spaced Key\t=\t value with blanks  \n"
            "Empty=\n"
            "[Second]\n"
            "UsbOpenSleep=7\n"
            "Two=2\n"
            "lower=5\n");
  struct Case {
    const char* key;
    int def;
    int expected;
  } ints[] = {
      {"UsbOpenSleep", 9, 1},  // first occurrence wins, sections ignored
      {"Two", 9, 2},           // a line with two "=" is skipped
      {"Missing", 9, 9},
      {"Empty", 9, 9},
      {"LOWER", 9, 9},         // keys are case-sensitive
  };
  for (const auto& c : ints) EXPECT_EQ(GetPrivateProfileInt("Second", c.key, c.def, path.c_str()), c.expected) << c.key;
  char buf[64] = "untouched";
  // Found keys return 0; the key keeps its inner space, and the value is trimmed of spaces and
  // tabs on both sides.
  EXPECT_EQ(GetPrivateProfileString("", "Spaced Key", "d", buf, sizeof buf, path.c_str()), 0);
  EXPECT_STREQ(buf, "value with blanks");
  strcpy(buf, "untouched");
  // A key missing from an existing file also returns 0 and leaves the buffer as it was, without
  // the default.
  EXPECT_EQ(GetPrivateProfileString("", "Missing", "d", buf, sizeof buf, path.c_str()), 0);
  EXPECT_STREQ(buf, "untouched");
  // Only when the file cannot be read is the default copied, and the result is -1.
  EXPECT_EQ(GetPrivateProfileString("", "Missing", "dflt", buf, sizeof buf, (dir + "/none").c_str()), -1);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(GetPrivateProfileInt("", "UsbOpenSleep", 4, (dir + "/none").c_str()), 4);
  char small[4];
  GetPrivateProfileString("", "Spaced Key", "", small, sizeof small, path.c_str());
  // The four-byte buffer takes "valu"; exactly four bytes are compared, so no terminator is
  // checked.
  EXPECT_EQ(std::string(small, 4), "valu");  // bounded by the buffer
}
