// Private IPC and mount namespaces for the tests that need them.
//
// Root makes them itself. An ordinary user gets them inside a user namespace
// that maps it to itself, so that what it creates, the file names built from
// its uid and the simulator's claims stay the same inside and outside; where
// a mount namespace is asked for, it keeps the namespace's capabilities so
// that it can bind-mount there. Where the machine allows neither (no root,
// user namespaces forbidden), a test that needs them is skipped with the
// reason, never passed in silence.
#ifndef DRAVN_TEST_ISOLATION_H
#define DRAVN_TEST_ISOLATION_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "enter_namespaces.h"
#include "isolation.h"
#include "test_support.h"

namespace dravn_test {

// Empty when this process can have private namespaces; otherwise why not.
const std::string& NoNamespacesReason();
inline bool CanIsolate() { return NoNamespacesReason().empty(); }

// The command that runs `command` in new namespaces, named by unshare(1)'s
// flags ("--ipc", "--mount"), as scripts/in-namespaces makes them.
std::vector<std::string> InNamespaces(const std::vector<std::string>& flags, const std::vector<std::string>& command);

// Runs the current test once more in new namespaces, with `marker` set to
// "1" in its environment (and `env`). True inside that run. Outside it,
// checks that the inner run passed (or records the skip when no namespaces
// can be had) and returns false: the caller returns. `result`, when given,
// receives the inner run's output.
bool RunTestInNamespaces(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env = {},
                         const char* marker = "DRAVN_TEST_ISOLATED", int timeoutSeconds = 120,
                         RunResult* result = nullptr);

}  // namespace dravn_test

// Skips the current test, with the reason, where no namespaces can be had.
#define DRAVN_SKIP_WITHOUT_NAMESPACES()                                                  \
  do {                                                                                   \
    if (!::dravn_test::CanIsolate()) GTEST_SKIP() << ::dravn_test::NoNamespacesReason(); \
  } while (0)

// Enters new namespaces in this process, or skips the test where none can
// be had; a failure to enter them where they can is a failure.
#define DRAVN_ENTER_NAMESPACES_OR_SKIP(flags)                                     \
  do {                                                                            \
    DRAVN_SKIP_WITHOUT_NAMESPACES();                                              \
    std::string dravn_why_;                                                       \
    ASSERT_TRUE(::dravn_test::EnterNamespaces(flags, &dravn_why_)) << dravn_why_; \
  } while (0)

#endif
