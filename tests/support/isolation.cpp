#include "isolation.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dravn_test_paths.h"

namespace dravn_test {
namespace {

// Tried once, in a child, so that this process keeps its own namespaces.
std::string Probe() {
  pid_t pid = fork();
  if (pid < 0) return std::string("cannot fork to try namespaces: ") + strerror(errno);
  if (pid == 0) {
    std::string why;
    _exit(EnterNamespaces(CLONE_NEWIPC | CLONE_NEWNS, &why) ? 0 : (errno > 0 && errno < 255 ? errno : 255));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  const std::string cause =
      WIFEXITED(status) && WEXITSTATUS(status) != 255 ? strerror(WEXITSTATUS(status)) : "it failed";
  if (geteuid() == 0) return "needs private IPC and mount namespaces, which this machine refuses (" + cause + ")";
  return "needs private IPC and mount namespaces: not root, and this machine allows no user namespace (" + cause + ")";
}

// What gtest printed after "Skipped" in a run of one test.
std::string SkipReason(const std::string& out) {
  size_t at = out.find(": Skipped\n");
  if (at == std::string::npos) return "skipped in its own namespaces";
  at += 10;
  size_t end = out.find('\n', at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

const std::string& NoNamespacesReason() {
  static const std::string reason = Probe();
  return reason;
}

std::vector<std::string> InNamespaces(const std::vector<std::string>& flags, const std::vector<std::string>& command) {
  std::vector<std::string> argv{DRAVN_SOURCE_DIR "/scripts/in-namespaces"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

bool RunTestInNamespaces(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env,
                         const char* marker, int timeoutSeconds, RunResult* result) {
  if (getenv(marker)) return true;
  if (!CanIsolate()) {
    [] { GTEST_SKIP() << NoNamespacesReason(); }();
    return false;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  self[n] = '\0';
  std::map<std::string, std::string> innerEnv = env;
  innerEnv[marker] = "1";
  RunResult r =
      Run(InNamespaces(flags, {self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}),
          innerEnv, timeoutSeconds);
  if (r.exitCode == 0 && r.out.find("[  SKIPPED ] 1 test") != std::string::npos) {
    const std::string reason = SkipReason(r.out);
    [&] { GTEST_SKIP() << reason; }();
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  }
  if (result) *result = std::move(r);
  return false;
}

}  // namespace dravn_test
