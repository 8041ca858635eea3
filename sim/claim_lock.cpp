#include "claim_lock.h"

#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace dravn_sim {
namespace {

constexpr int kInterfaceSlots = 8;  // the most interfaces a simulated device has

// The user's id outside this process's user namespace: in one that maps
// the user to root, the processes inside and outside must still find the
// same claims file, and not the one of the real root. One level up is as
// far as a process can see; in the first namespace the map is the identity.
uid_t OuterUid() {
  const uid_t uid = geteuid();
  FILE* map = fopen("/proc/self/uid_map", "re");
  if (!map) return uid;
  unsigned long inside, outside, count;
  uid_t outer = uid;
  while (fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    if (uid >= inside && uid - inside < count) {
      outer = static_cast<uid_t>(outside + (uid - inside));
      break;
    }
  }
  fclose(map);
  return outer;
}

// One file per user holds every claim as byte-range locks on open file
// descriptions (they follow the file, not the process, as usbfs claims do):
// a range per device of a scenario, a byte per interface. Nothing is ever
// written to it, so it stays empty and never needs cleaning up.
std::string ClaimsFile() { return "/tmp/dravn-sim-claims-" + std::to_string(OuterUid()); }

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// O_CLOEXEC: a program that this one starts does not keep its claims.
int OpenClaimsFile() {
  const std::string path = ClaimsFile();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    // Another user's file in a shared folder could answer busy at will.
    close(fd);
    return -1;
  }
  return fd;
}

int Lock(int fd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

SimClaimLock::SimClaimLock(const std::string& scenarioPath, const SimDeviceSpec& spec) {
  char* real = realpath(scenarioPath.c_str(), nullptr);
  const std::string key = real ? real : scenarioPath;
  free(real);
  // 44 bits of the scenario's name, 8 of the bus, 7 of the address, 3 of
  // the interface: every range lies below 2^62.
  const uint64_t device = (Fnv1a(key) & ((1ull << 44) - 1)) << 18 | uint64_t{spec.bus} << 10 |
                          uint64_t{spec.address} << 3;
  m_base = static_cast<off_t>(device);
}

SimClaimLock::~SimClaimLock() { Close(); }

int SimClaimLock::Take(int interfaceNumber) {
  if (m_base < 0 || interfaceNumber < 0 || interfaceNumber >= kInterfaceSlots) return 0;
  if (m_fd < 0) {
    m_fd = OpenClaimsFile();
    if (m_fd < 0) {
      static bool told = false;
      if (!told) fprintf(stderr, "dravn-sim: cannot use %s; claims are seen by this process only\n",
                         ClaimsFile().c_str());
      told = true;
      return 0;
    }
  }
  if (Lock(m_fd, F_WRLCK, m_base + interfaceNumber, 1) == 0) return 0;
  const int why = errno;
  if (why == EAGAIN || why == EACCES) return LIBUSB_ERROR_BUSY;
  return LIBUSB_ERROR_OTHER;
}

void SimClaimLock::Release() {
  if (m_fd < 0) return;
  Lock(m_fd, F_UNLCK, m_base, kInterfaceSlots);
  Close();
}

void SimClaimLock::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

}  // namespace dravn_sim
