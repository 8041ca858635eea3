// Moves this process into new namespaces (CLONE_NEWIPC, CLONE_NEWNS). Root
// makes them itself; an ordinary user's go inside a user namespace that
// maps it to itself (so that its files and the names made from its uid stay
// the same), where it keeps the capabilities to mount until it runs
// another program. Only a process of one thread can enter a user namespace.
#ifndef DRAVN_TEST_ENTER_NAMESPACES_H
#define DRAVN_TEST_ENTER_NAMESPACES_H

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dravn_test {

inline bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int e = errno;
  close(fd);
  errno = e;
  return ok;
}

// False, with the reason in *why and errno set, when it cannot.
inline bool EnterNamespaces(int cloneFlags, std::string* why = nullptr) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) cloneFlags |= CLONE_NEWUSER;
  if (unshare(cloneFlags) != 0) {
    const int e = errno;
    if (why) {
      *why = std::string("unshare: ") + strerror(e);
      if (e == EINVAL && (cloneFlags & CLONE_NEWUSER))
        *why += " (a user namespace is only for a process of one thread)";
    }
    errno = e;
    return false;
  }
  if (uid == 0) return true;
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    const int e = errno;
    if (why) *why = std::string("cannot map the user into its namespace: ") + strerror(e);
    errno = e;
    return false;
  }
  return true;
}

}  // namespace dravn_test

#endif
