#include "claim_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dravn_sim {
namespace {

constexpr int kInterfaceSlots = 8;  // the most interfaces a simulated device has

// One file per user holds every claim as byte-range locks on open file
// descriptions (they follow the file, not the process, as usbfs claims do):
// a range per device of a scenario, a byte per interface. Nothing is ever
// written to it, so it stays empty and never needs cleaning up.
//
// It lies in /tmp, and is found by its owner, not by a uid in its name: a
// process cannot learn its user's id beyond one level of user namespaces
// up, but a file its user made, in whatever namespace, is owned by the
// process's euid as the process sees it, and every other user's file shows
// another id (or the overflow id). So every process of the user, however
// its namespaces nest, takes the same file: the one of its files named
// dravn-sim-claims-* with the smallest name. Only a file that cannot be
// another user's way in counts: regular, this user's, one link, no group or
// other permissions. When there is none, one is made under the first free
// name of dravn-sim-claims-<euid as seen>, then .1 to .15 (in the first
// namespace, the name it always had), and where another user holds all of
// them, under a name of mkostemp's that nobody can take first; another
// user's thing under a name is passed over, never opened, followed or written.
//
// A race remains across namespaces: two processes of the user that find no
// file at the same moment where the user has different ids (1000 and 0,
// say) make two files, and each takes the smaller it sees on its second
// look; one of them may look before the other's file is there, and the two
// can then miss each other until that claim is given back. Every later claim
// takes the smallest file. In one namespace the processes try the same names
// in turn, and O_EXCL leaves them the same file.
constexpr char kClaimsDir[] = "/tmp";
constexpr char kClaimsPrefix[] = "dravn-sim-claims-";
constexpr int kClaimsNames = 16;

uid_t OverflowUid() {
  unsigned long id = 65534;
  if (FILE* f = fopen("/proc/sys/kernel/overflowuid", "re")) {
    if (fscanf(f, "%lu", &id) != 1) id = 65534;
    fclose(f);
  }
  return static_cast<uid_t>(id);
}

// Whether the id belongs to a user that this process's user namespace
// maps. An unmapped one is seen as the overflow id, as every other unmapped
// user's files are. Without /proc, the overflow id counts as unmapped.
bool Mapped(uid_t uid) {
  FILE* map = fopen("/proc/self/uid_map", "re");
  if (!map) return uid != OverflowUid();
  unsigned long inside, outside, count;
  bool mapped = false;
  while (!mapped && fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3)
    mapped = uid >= inside && uid - inside < count;
  fclose(map);
  return mapped;
}

bool Usable(const struct stat& st, uid_t euid) {
  return S_ISREG(st.st_mode) && st.st_uid == euid && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

// What a thing in the way is and whose, for the message.
std::string What(const struct stat& st, uid_t euid) {
  std::string what = S_ISREG(st.st_mode)    ? "a regular file"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                     : S_ISDIR(st.st_mode)  ? "a folder"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "something of unknown type";
  if (st.st_uid != euid) {
    const std::string id = std::to_string(st.st_uid);
    if (st.st_uid == OverflowUid() && !Mapped(st.st_uid))
      return what + " of a user that this user namespace does not map (seen as uid " + id + ")";
    return what + " of user " + id;
  }
  what += " of this user";
  if (!S_ISREG(st.st_mode)) return what;
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_mode & 077) return what + " that its group or others may use (mode " + mode + ")";
  return what + " with " + std::to_string(st.st_nlink) + " links";
}

// The smallest name of a usable claims file in the folder; empty when none.
// Looked at with lstat only.
std::string SmallestOwned(int dir, uid_t euid) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return "";
  }
  std::string best;
  const size_t prefix = strlen(kClaimsPrefix);
  while (const dirent* e = readdir(d)) {
    if (strncmp(e->d_name, kClaimsPrefix, prefix) != 0) continue;
    if (!best.empty() && strcmp(e->d_name, best.c_str()) >= 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && Usable(st, euid)) best = e->d_name;
  }
  closedir(d);
  return best;
}

// Opens the named claims file, checked by lstat first and by fstat after:
// never a FIFO or device (O_NONBLOCK, O_NOCTTY), never through a link.
// O_CLOEXEC: a program that this one starts does not keep its claims.
int OpenOwned(int dir, const std::string& name, uid_t euid, std::string* trouble) {
  const std::string path = std::string(kClaimsDir) + "/" + name;
  struct stat seen, opened;
  if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !Usable(seen, euid)) {
    *trouble = path + " changed as it was opened";
    return -1;
  }
  const int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *trouble = "cannot open " + path + ": " + strerror(errno);
    return -1;
  }
  if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      !Usable(opened, euid)) {
    close(fd);
    *trouble = path + " changed as it was opened";
    return -1;
  }
  return fd;
}

// The open claims file, or -1 with why none can be used in *why.
int OpenClaimsFile(std::string* why) {
  const uid_t euid = geteuid();
  if (!Mapped(euid)) {
    *why = "this process's user is not mapped in its user namespace: it sees itself as uid " + std::to_string(euid) +
           ", as it sees every unmapped user's files, so it cannot tell its own claims file in " + kClaimsDir +
           " from another user's and uses none; claims are seen by this process only; run it in a user namespace "
           "that maps its user (as unshare's --map-current-user, --map-root-user or --map-user do)";
    return -1;
  }
  const int dir = open(kClaimsDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *why = std::string("cannot use a claims file in ") + kClaimsDir + ": cannot open it: " + strerror(errno) +
           "; claims are seen by this process only";
    return -1;
  }
  std::vector<std::string> inTheWay;
  std::string name = SmallestOwned(dir, euid);
  if (name.empty()) {
    bool settled = false;  // a file of ours is there now, or none can be made at all
    for (int i = 0; i < kClaimsNames && !settled; ++i) {
      const std::string candidate = kClaimsPrefix + std::to_string(euid) + (i ? "." + std::to_string(i) : "");
      const std::string path = std::string(kClaimsDir) + "/" + candidate;
      const int made =
          openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (made >= 0) {
        (void)fchmod(made, 0600);  // past the umask; should it fail, the file is passed over as others' to use
        close(made);
        settled = true;
        break;
      }
      const int e = errno;
      struct stat st;
      if (e != EEXIST) {
        inTheWay.push_back("cannot make " + path + ": " + strerror(e));
        settled = true;
      } else if (fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        inTheWay.push_back(path + " came and went");
      } else if (Usable(st, euid)) {
        settled = true;  // another process of this namespace made it meanwhile
      } else {
        inTheWay.push_back(path + " is " + What(st, euid));
      }
    }
    if (!settled) {
      // Every name that can be foreseen is taken by others: a name nobody
      // can foresee, found by its owner all the same.
      std::string path = std::string(kClaimsDir) + "/" + kClaimsPrefix + std::to_string(euid) + ".XXXXXX";
      const int made = mkostemp(&path[0], O_CLOEXEC);
      if (made >= 0) {
        (void)fchmod(made, 0600);
        close(made);
      } else {
        inTheWay.push_back("cannot make " + path + ": " + strerror(errno));
      }
    }
    // Two processes of the user that made files at once under different
    // names both take the smaller.
    name = SmallestOwned(dir, euid);
  }
  int fd = -1;
  if (!name.empty()) {
    std::string trouble;
    fd = OpenOwned(dir, name, euid, &trouble);
    if (fd < 0) inTheWay.push_back(trouble);
  }
  close(dir);
  if (fd < 0) {
    std::string list;
    for (const auto& t : inTheWay) list += (list.empty() ? "" : "; ") + t;
    if (list.empty()) list = "the file it made was gone at once";
    *why = std::string("cannot use a claims file in ") + kClaimsDir + ": " + list +
           "; claims are seen by this process only, so other processes do not find its devices busy, nor it "
           "theirs; to share them, remove what is in the way, or ask its owner to";
  }
  return fd;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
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
    std::string why;
    m_fd = OpenClaimsFile(&why);
    if (m_fd < 0) {
      static bool told = false;
      if (!told) fprintf(stderr, "dravn-sim: %s\n", why.c_str());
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
