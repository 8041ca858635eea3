// The private namespaces the whole-scan benches run their scans in (the
// exclusive-access table is System V shared memory).
#ifndef DRAVN_BENCH_NAMESPACES_H
#define DRAVN_BENCH_NAMESPACES_H

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// The words that run a program in a private IPC namespace, and a private
// mount namespace too with `mount`. Root makes them itself; an ordinary
// user's go inside a user namespace that maps it to itself (so that the
// names made from its uid and the simulator's claims file stay the same),
// keeping its capabilities there when mounts are asked for, so that a shell
// inside can mount --bind. Where the machine gives this user neither, the
// bench cannot run: it says so and exits.
inline std::vector<std::string> NamespacePrefix(bool mount) {
  std::vector<std::string> words = {"unshare"};
  if (geteuid() != 0) {
    words.push_back("--map-current-user");
    if (mount) words.push_back("--keep-caps");
  }
  words.push_back("--ipc");
  if (mount) words.push_back("--mount");

  std::vector<std::string> probe = words;
  probe.push_back("true");
  std::vector<char*> argv;
  for (auto& w : probe) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& w : probe) command += (command.empty() ? "" : " ") + w;
    fprintf(stderr, "%s: needs private IPC%s namespaces, which this machine does not give this user (`%s` fails)\n",
            program_invocation_short_name, mount ? " and mount" : "", command.c_str());
    exit(1);
  }
  return words;
}

#endif
