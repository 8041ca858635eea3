// The private namespaces the whole-scan benches run their scans in (the
// exclusive-access table is System V shared memory).
#ifndef DRAVN_BENCH_NAMESPACES_H
#define DRAVN_BENCH_NAMESPACES_H

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dravn_test_paths.h"

extern char** environ;

// The words that run a program in a private IPC namespace, and a private
// mount namespace too with `mount`, as scripts/in-namespaces makes them.
// Where the machine gives this user neither, the bench cannot run: the
// script says why, and the bench exits.
inline std::vector<std::string> NamespacePrefix(bool mount) {
  std::vector<std::string> words = {DRAVN_SOURCE_DIR "/scripts/in-namespaces", "--ipc"};
  if (mount) words.push_back("--mount");
  words.push_back("--");
  std::vector<std::string> probe = words;
  probe.push_back("true");
  std::vector<char*> argv;
  for (auto& w : probe) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s: cannot run its scans in namespaces of their own\n", program_invocation_short_name);
    exit(1);
  }
  return words;
}

#endif
