// The unit profile reader, its utilities and the unit log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "dravn_paths.h"
#include "test_support.h"
#include "unit_log.h"
#include "unit_profile.h"

namespace {

namespace fs = std::filesystem;

// Each line tests one parsing rule: an indented key with blanks around "=" and a double-quoted
// value, an indented ";" line that must be skipped, a single-quoted value, an empty value, a line
// without "=", a ten-letter value for cutting, a section whose name differs from the first only in
// case, and a third section.
const char kProfile[] =
    "; the unit's settings\n"
    "[COMMON]\n"
    "  LogMode  =  \"1\"  \n"
    "\n"
    "   ; LogMode = 9\n"
    "Name = 'quoted value'\n"
    "Empty =\n"
    "NoEquals\n"
    "Long = abcdefghij\n"
    "[common]\n"
    "LogMode = 5\n"
    "[Other]\n"
    "Key = v\n";

// Each test gets a fresh temporary directory holding kProfile as I3ipBinarization.ini, removed
// afterwards, so no test sees another's file.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = dravn_test::MakeTempDir("unit_profile");
    m_path = m_dir + "/I3ipBinarization.ini";
    dravn_test::WriteFile(m_path, kProfile);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string m_dir, m_path;
};

// size is the buffer size passed to the call and value the expected contents; the call must return
// value's length.
struct ReadCase {
  const char* section;
  const char* key;
  const char* fallback;
  int size;
  const char* value;
};

TEST_F(Profile, ReadsValues) {
  const ReadCase cases[] = {
      {"COMMON", "LogMode", nullptr, 64, "1"},          // blanks around "=", quotes
      {"common", "LogMode", nullptr, 64, "5"},          // section names keep their case
      {"COMMON", "Name", nullptr, 64, "quoted value"},  //
      {"COMMON", "Empty", "dflt", 64, ""},              // present with an empty value
      {"COMMON", "NoEquals", "dflt", 64, "dflt"},       // a key without "=" is not found
      {"COMMON", "Long", nullptr, 5, "abcd"},           // cut to size - 1
      {"COMMON", "Long", nullptr, 11, "abcdefghij"},    //
      {"COMMON", "Missing", "  'x y'  ", 64, "x y"},    // the default trimmed and unquoted
      {"COMMON", "Missing", "0123456789", 4, "012"},    // and cut
      {"COMMON", "Missing", nullptr, 64, ""},           //
      {"Other", "LogMode", "d", 64, "d"},               // only in another section
      {"Other", "Key", nullptr, 64, "v"},               //
      {"Absent", "Key", "d", 64, "d"},                  //
  };
  for (const ReadCase& c : cases) {
    char buffer[64];
    // Filling with 'z' first makes a missing terminator show as trailing z's in the string
    // comparison.
    std::memset(buffer, 'z', sizeof buffer);
    const int n = GetPrivateProfileString(c.section, c.key, c.fallback, buffer, c.size, m_path.c_str());
    EXPECT_STREQ(buffer, c.value) << c.section << "/" << c.key;
    // The count excludes the terminating NUL: Long with size 5 copies "abcd" and returns 4.
    EXPECT_EQ(n, int(std::strlen(c.value))) << c.section << "/" << c.key;
  }
}

TEST_F(Profile, MissingFileAndNullArguments) {
  char buffer[16] = "junk";
  // A missing file still yields the fallback, and the return is its length, 1 for "d"; with no
  // fallback the buffer is emptied and 0 returned.
  EXPECT_EQ(GetPrivateProfileString("COMMON", "LogMode", "d", buffer, 16, (m_dir + "/none.ini").c_str()), 1);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(GetPrivateProfileString("COMMON", "LogMode", nullptr, buffer, 16, (m_dir + "/none.ini").c_str()), 0);
  EXPECT_STREQ(buffer, "");
  // A null buffer or a null file name returns 0.
  EXPECT_EQ(GetPrivateProfileString("COMMON", "LogMode", "d", nullptr, 16, m_path.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileString("COMMON", "LogMode", "d", buffer, 16, nullptr), 0);
}

// With a null key the call lists names instead of reading a value; result is the count it returns.
struct ListCase {
  const char* section;
  int size;
  std::string list;  // with its NULs, the final one included
  int result;
};

TEST_F(Profile, ListsKeysAndSections) {
  // The names are NUL-separated with one more NUL at the end, and the result counts the bytes
  // before those last two: "LogMode\0Name\0Empty\0NoEquals\0Long" is 32. With size 12, "LogMode\0"
  // takes 8 bytes and the next name is cut to "Na" to leave room for both NULs, giving 10; with
  // size 10 even one letter would need 11, so the list stops at "LogMode\0\0" and 7. Only
  // [COMMON]'s keys are listed; a null section lists sections.
  const ListCase cases[] = {
      {"COMMON", 64, std::string("LogMode\0Name\0Empty\0NoEquals\0Long\0\0", 34), 32},
      {"COMMON", 12, std::string("LogMode\0Na\0\0", 12), 10},  // the name that does not fit is cut
      {"COMMON", 10, std::string("LogMode\0\0", 9), 7},        // no room for another name
      {nullptr, 64, std::string("COMMON\0common\0Other\0\0", 21), 19},
      {"Absent", 64, std::string("\0", 1), 0},
  };
  for (const ListCase& c : cases) {
    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    // The fallback "d" is passed every time, yet an absent section yields an empty list, not "d".
    EXPECT_EQ(GetPrivateProfileString(c.section, nullptr, "d", buffer, c.size, m_path.c_str()), c.result);
    EXPECT_EQ(std::string(buffer, c.list.size()), c.list);
  }
}

// The default 7 comes back only where the key is present with an empty value; a missing key or a
// missing file gives 0.
TEST_F(Profile, Integers) {
  EXPECT_EQ(GetPrivateProfileInt("COMMON", "LogMode", 7, m_path.c_str()), 1);
  EXPECT_EQ(GetPrivateProfileInt("common", "LogMode", 7, m_path.c_str()), 5);
  EXPECT_EQ(GetPrivateProfileInt("COMMON", "Missing", 7, m_path.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileInt("COMMON", "Empty", 7, m_path.c_str()), 7);
  EXPECT_EQ(GetPrivateProfileInt("COMMON", "LogMode", 7, (m_dir + "/none.ini").c_str()), 0);
}

// Each function edits its argument in place. rmquotes and rmbrackets return 1 after stripping a
// matching pair and 0 leaving the string as it was; strDelQuote returns 0 after stripping and -1
// otherwise, and of these cases strips only single quotes.
TEST(ProfileUtilities, Strings) {
  struct Case {
    int (*fn)(char*);
    const char* in;
    const char* out;
    int result;
  };
  const Case cases[] = {
      {rmquotes, "\"ab\"", "ab", 1},     {rmquotes, "''", "", 1},        {rmquotes, "'ab\"", "'ab\"", 0},
      {rmquotes, "\"", "\"", 0},         {rmbrackets, "[S]", "S", 1},    {rmbrackets, "[]", "", 1},
      {rmbrackets, "[S", "[S", 0},       {strDelQuote, "'ab'", "ab", 0}, {strDelQuote, "\"\"", "\"\"", -1},
      {strDelQuote, "'a\"", "'a\"", -1}, {strDelQuote, "'a'", "a", 0},
  };
  for (const Case& c : cases) {
    char s[16];
    // Every input fits the 16-byte copy; the copy is needed because string literals cannot be
    // edited.
    std::strcpy(s, c.in);
    EXPECT_EQ(c.fn(s), c.result) << c.in;
    EXPECT_STREQ(s, c.out) << c.in;
  }
  char a[] = " \t lead and trail \n ";
  // rmlead returns a pointer past leading blanks and tabs, and rmtrail cuts trailing whitespace,
  // the newline included.
  EXPECT_STREQ(rmtrail(rmlead(a)), "lead and trail");
  char b[] = "  spaces\t  ";
  // strTrim drops only spaces: the trailing tab stays.
  EXPECT_STREQ(strTrim(b), "spaces\t");
}

TEST(ProfileUtilities, Tokens) {
  char token[8];
  const char* s = "ab,cdefghijk";
  // stptok copies the token up to the delimiter and returns the position just after it: "ab", then
  // s + 3.
  const char* next = stptok(s, token, sizeof token, ",");
  EXPECT_STREQ(token, "ab");
  EXPECT_EQ(next, s + 3);
  next = stptok(next, token, sizeof token, ",");
  EXPECT_STREQ(token, "cdefghi");  // size - 1 characters
  // The long token "cdefghijk" yields 7 characters and next points at s + 10, the 'j' where the
  // cut stopped, so the rest comes back as a token of its own.
  EXPECT_EQ(next, s + 10);
  next = stptok(next, token, sizeof token, ",");
  EXPECT_STREQ(token, "jk");
  // Once the string is used up the call returns null.
  EXPECT_EQ(stptok(next, token, sizeof token, ","), nullptr);
}

TEST(ProfileUtilities, FilesPathsAndTime) {
  FILE* f = nullptr;
  // fopen_s returns -1 for a null stream pointer, a null name or a failed open, and 0 with an open
  // stream that the caller closes.
  EXPECT_EQ(fopen_s(nullptr, "/dev/null", "r"), -1);
  EXPECT_EQ(fopen_s(&f, nullptr, "r"), -1);
  EXPECT_EQ(fopen_s(&f, "/nonexistent/x", "r"), -1);
  ASSERT_EQ(fopen_s(&f, "/dev/null", "r"), 0);
  fclose(f);

  char dir[PATH_MAX];
  // getModulePath fills dir with the running program's folder, whatever name is passed.
  ASSERT_EQ(getModulePath("any", dir, sizeof dir), 0);
  // The loader records the program by the path it was started with.
  EXPECT_EQ(fs::canonical(dir), fs::canonical("/proc/self/exe").parent_path());
  // A buffer one byte short of the folder and its end: refused, not cut.
  const std::string whole = dir;
  std::memset(dir, 'x', sizeof dir);
  // The size must cover the folder and its terminating NUL: whole.size() is one short and refused,
  // whole.size() + 1 succeeds; the 'x' fill shows the refused call wrote nothing.
  EXPECT_EQ(getModulePath("any", dir, whole.size()), -1);
  EXPECT_EQ(dir[0], 'x') << "nothing written";
  ASSERT_EQ(getModulePath("any", dir, whole.size() + 1), 0);
  EXPECT_EQ(std::string(dir), whole);

  char cwd[PATH_MAX], buffer[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // With a null module, GetModuleFileName writes the current working directory and returns its
  // length.
  EXPECT_EQ(GetModuleFileName(nullptr, buffer, sizeof buffer), int(std::strlen(cwd)));
  EXPECT_STREQ(buffer, cwd);

  char when[64];
  getLocaleTime(when);
  // Eight digits, a space, then hh:mm:ss.
  EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d{8} \d\d:\d\d:\d\d)"))) << when;
  // GetTimeCounter must return 1000 on each call, so two calls differ by 0.
  EXPECT_EQ(GetTimeCounter() - GetTimeCounter(), 0u);
  EXPECT_EQ(GetTimeCounter(), 1000u);
}

// ---- the log ----

class Log : public ::testing::Test {
 protected:
  // Each test starts with no log file in DRAVN_LOG_DIR, so the file it reads was written by that
  // test alone.
  void SetUp() override {
    m_dir = dravn_test::MakeTempDir("unit_log");
    fs::create_directories(DRAVN_LOG_DIR);
    m_log = std::string(DRAVN_LOG_DIR) + "/" + m_name;
    fs::remove(m_log);
  }
  void TearDown() override {
    fs::remove(m_log);
    fs::remove_all(m_dir);
    I3LogInitFrom("/nonexistent", "", "none");  // logging off again
  }
  // Writes the profile and reinitialises logging from it into DRAVN_LOG_DIR under the fixture's
  // file name; the directory is passed with its trailing slash and reported back that way.
  void Init(const std::string& profile) {
    const std::string path = m_dir + "/unit.ini";
    dravn_test::WriteFile(path, profile);
    I3LogInitFrom(path.c_str(), DRAVN_LOG_DIR "/", m_name.c_str());
  }
  std::string m_dir, m_log;
  std::string m_name = "test_unit_log.log";
};

TEST_F(Log, Mode1WritesLinesIntoTheLogDirectory) {
  Init("[COMMON]\nLogMode = 1\n");
  EXPECT_EQ(I3LogMode(), 1);
  EXPECT_EQ(std::string(I3LogDirectory()), DRAVN_LOG_DIR "/");
  I3Log(I3LOG_INFO, "%s rc=%d", "iDTC::Process", 0);
  I3Log(I3LOG_ERROR, "second");
  const std::string text = dravn_test::ReadFile(m_log);
  char pid[16];
  std::snprintf(pid, sizeof pid, "0x%04X", unsigned(getpid()));
  // Each line holds the date as 8 digits and the time, the process id as 0x and at least four
  // upper-case hex digits, the level (0x04 for I3LOG_INFO, 0x01 for I3LOG_ERROR) and the formatted
  // message; the match covers the whole file, so no other line may appear.
  const std::regex line(std::string(R"(\d{8} \d\d:\d\d:\d\d, )") + pid + R"(, 0x04, iDTC::Process rc=0\n)" +
                        R"(\d{8} \d\d:\d\d:\d\d, )" + pid + R"(, 0x01, second\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  struct stat st {};
  ASSERT_EQ(stat(m_log.c_str(), &st), 0);
  // The log file is expected to be readable and writable by everyone, mode 0777.
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST_F(Log, LongMessagesAreCut) {
  Init("[COMMON]\nLogMode=1\n");
  // For 20000 characters of message the file must hold a run of 10239 ending in the newline and no
  // run of 10240, so the message is cut to 10239 characters and the line still ends with its
  // newline.
  I3Log(I3LOG_TRACE, "%s", std::string(20000, 'x').c_str());
  const std::string text = dravn_test::ReadFile(m_log);
  EXPECT_NE(text.find(std::string(10239, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(10240, 'x')), std::string::npos);
}

TEST_F(Log, OtherModesWriteNothing) {
  // Mode 2, a LogMode only in the lower-case [common] section, and an empty profile each leave no
  // log file behind.
  for (const char* profile : {"[COMMON]\nLogMode = 2\n", "[common]\nLogMode = 1\n", ""}) {
    Init(profile);
    I3Log(I3LOG_ERROR, "not written");
    EXPECT_FALSE(fs::exists(m_log)) << profile;
  }
  Init("[COMMON]\nLogMode = 2\n");
  EXPECT_EQ(I3LogMode(), 2);
  EXPECT_EQ(std::string(I3LogDirectory()), DRAVN_LOG_DIR "/");
  // An empty profile reports mode 0 and an empty directory, whereas mode 2 still reports the log
  // directory.
  Init("");
  EXPECT_EQ(I3LogMode(), 0);
  EXPECT_EQ(std::string(I3LogDirectory()), "");
}

TEST_F(Log, APlantedLinkIsNotFollowed) {
  const std::string target = m_dir + "/precious";
  dravn_test::WriteFile(target, "keep\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  // The log path is made a symlink to a private file before logging starts.
  fs::create_symlink(target, m_log);
  Init("[COMMON]\nLogMode = 1\n");
  I3Log(I3LOG_ERROR, "through the link");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The target's mode and contents must be unchanged after a line is logged at the link's path.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dravn_test::ReadFile(target), "keep\n");
}

// I3LogInit without arguments reads the unit's profile under DRAVN_ETC_DIR; the test puts its own
// there and afterwards restores the earlier file, or removes its own if there was none.
TEST_F(Log, TheBinarizationUnitsProfile) {
  // The unit's own file in the staged package (the test holds its lock).
  const std::string profile = DRAVN_ETC_DIR "/I3ipBinarization.ini";
  const bool had = fs::exists(profile);
  const std::string saved = had ? dravn_test::ReadFile(profile) : "";
  fs::create_directories(DRAVN_ETC_DIR);
  dravn_test::WriteFile(profile, "[COMMON]\nLogMode = 2\n");
  I3LogInit();
  EXPECT_EQ(I3LogMode(), 2);
  EXPECT_EQ(std::string(I3LogDirectory()), DRAVN_LOG_DIR "/");
  if (had)
    dravn_test::WriteFile(profile, saved);
  else
    fs::remove(profile);
}

}  // namespace
