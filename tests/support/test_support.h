// Shared helpers of the test programs.
#ifndef DRAVN_TEST_SUPPORT_H
#define DRAVN_TEST_SUPPORT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "staged_paths.h"

namespace dravn_test {

// Result of a program run.
struct RunResult {
  int exitCode = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with extra environment variables (value "" unsets one) and
// optional standard input; waits at most timeoutSeconds, then kills it.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              int timeoutSeconds = 120, const std::string& input = "");

// A fresh, empty directory under the build tree's test-tmp, unique per call.
std::string MakeTempDir(const std::string& hint);
// A fresh folder where programs may run, whose path (with no link in it),
// `room` bytes longer, is at most `limit` bytes: below the build tree where
// the clone is shallow enough, else in /tmp where /tmp lets programs run.
// Empty, with the reason in *why, where neither: the caller skips with it.
std::string MakeProgramDir(const std::string& hint, size_t room, size_t limit, std::string* why);
// A fresh directory whose path, with no link in it, is exactly `length`
// characters long (nested folders of at most 200), for paths that must
// overflow a fixed buffer or just fit it. For files only: it may lie in a
// /tmp where programs may not run.
std::string MakeDirOfLength(const std::string& hint, size_t length);
// The same for programs to run from: it starts as MakeProgramDir's, and is
// empty, with the reason in *why, where none can be had.
std::string MakeProgramDirOfLength(const std::string& hint, size_t length, std::string* why);

// The package's staged library folder copied into `dir` (made when missing),
// without the files whose names begin with one of `without`: a folder for a
// test to change and lay over the staged one. False when the copy failed.
bool CopyPackageLibs(const std::string& dir, const std::vector<std::string>& without = {});

std::string ReadFile(const std::string& path);
// A GNU message catalogue (.mo) of the given untranslated and translated texts.
void WriteMessageCatalogue(const std::string& path, std::vector<std::pair<std::string, std::string>> pairs);
void WriteFile(const std::string& path, const std::string& text);
std::vector<std::string> ListDir(const std::string& dir);

// System V shared-memory segments and semaphore sets of the caller's IPC
// namespace (tests that count them run in one of their own).
int SysVObjects();

// Environment for a program that must see the simulated scanners described
// by scenarioPath (empty: no scenario) through the libusb stand-in, and SANE
// configuration from configDir.
std::map<std::string, std::string> SimEnv(const std::string& scenarioPath);

// Runs the real scanimage against the staged backend: a dll.conf naming
// "dravn" is written to a fresh SANE_CONFIG_DIR (with extraConfig files),
// the stand-in libusb and the staged backend directory lead LD_LIBRARY_PATH.
RunResult RunScanimage(const std::vector<std::string>& args, const std::string& scenarioPath,
                       const std::map<std::string, std::string>& extraEnv = {}, int timeoutSeconds = 120);

// Captures what the process writes to standard error until Stop().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { Stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Stop();

 private:
  std::string m_path;
  int m_saved = -1;
};

}  // namespace dravn_test

#endif
