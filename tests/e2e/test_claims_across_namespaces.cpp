// A scanner that one scanimage holds is busy for every other process of the
// same user, also where one of them runs in a user namespace that gives the
// user another id (root, as `unshare --map-root-user` does, any other, or
// another and then root): the simulated claims must meet in one place, as
// the kernel's do. Another user cannot keep them apart by making a name in
// /tmp first, nor reach them through a file of the user's own that others
// may use or link to; where no claims file can be used at all, the
// simulation says why. Every test here has a /tmp of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dravn_test_paths.h"
#include "isolation.h"
#include "test_support.h"

namespace {

using dravn_test::ReadFile;
using dravn_test::WriteFile;

// $1 the run folder, $2 the device, $3 the command that enters the other
// user namespace. The first scan of a pair is held at its first transfer
// (the scenario says so only while it starts); the second then asks for
// the same scanner.
const char kScript[] = R"(d=$1; dev=$2; inner=$3
scan() {  # $1 inside or outside, then scanimage's options
  where=$1; shift
  if [ "$where" = inside ]; then set -- $inner scanimage "$@"; else set -- scanimage "$@"; fi
  "$@" -d "$dev" --source Adf-front --paper-size A5 --page-auto=no --format=pnm
}
await() { while [ ! -e "$1" ] && kill -0 "$2" 2>/dev/null; do sleep 0.01; done; }  # $2 the held scan
pair() {  # $1 $2: where the first and the second scan run
  { cat "$d/plain"; echo "fault transfer 1 hold $d/held"; } > "$d/scenario"
  scan $1 -o "$d/first-$1.pnm" 2> "$d/first-$1.err" & first=$!
  await "$d/held" $first
  cp "$d/plain" "$d/scenario"
  scan $2 -o "$d/second-$2.pnm" 2> "$d/second-$2.err"; echo "second $2 $?"
  rm -f "$d/held"; wait $first; echo "first $1 $?"
}
pair inside outside
pair outside inside
)";

// Mounts a fresh tmpfs on /tmp, in this process's own mount namespace. A
// build or source folder under /tmp is mounted again at its place from the
// /tmp it was in (`oldTmp`, opened before), so the test's files stay in sight.
std::string FreshTmp(int oldTmp) {
  if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID, "mode=1777") != 0)
    return std::string("cannot mount a tmpfs on /tmp: ") + strerror(errno);
  std::vector<std::string> kept{DRAVN_BINARY_DIR, DRAVN_SOURCE_DIR};
  std::sort(kept.begin(), kept.end());
  for (const auto& path : kept) {
    if (path.compare(0, 5, "/tmp/") != 0) continue;
    for (size_t at = path.find('/', 5); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
    const std::string from = "/proc/self/fd/" + std::to_string(oldTmp) + path.substr(4);
    if (mount(from.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return "cannot keep " + path + " in sight: " + strerror(errno);
  }
  return "";
}

// Empty when `enter` (an unshare command line that runs the words after it)
// can be entered from the test's own IPC namespace; otherwise why not.
std::string CannotEnter(const std::string& enter) {
  const auto r = dravn_test::Run(dravn_test::InNamespaces({"--ipc"}, {"sh", "-c", enter + " true"}), {}, 30);
  if (r.exitCode == 0) return "";
  std::string why = r.err + r.out;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why.empty() ? "status " + std::to_string(r.exitCode) : why;
}

// A run folder with a Brenna scanner (state in `state`) and its SANE and
// dravn configuration; the environment to scan it.
std::map<std::string, std::string> ScanFolder(const std::string& dir, const std::string& state) {
  WriteFile(dir + "/dravn.conf", "usb 0x2d4e 0x1401\n");
  WriteFile(dir + "/plain", "device brenna 2d4e:1401 bus=3 address=7\nset state=" + state + "\nset sheets=1\n");
  WriteFile(dir + "/scenario", ReadFile(dir + "/plain"));
  mkdir((dir + "/sane").c_str(), 0755);
  WriteFile(dir + "/sane/dll.conf", "dravn\n");
  auto env = dravn_test::SimEnv(dir + "/scenario");
  env["DRAVN_CONFIG_DIR"] = dir;
  env["SANE_CONFIG_DIR"] = dir + "/sane";
  env["DRAVN_DEBUG"] = "";
  return env;
}

// A run folder (as ScanFolder makes it, with the state in it) that stays in
// sight under a fresh tmpfs on /tmp.
void ScanFolderUnderFreshTmp(const char* hint, int oldTmp, std::string* dir, std::map<std::string, std::string>* env) {
  *dir = dravn_test::MakeTempDir(hint);
  *env = ScanFolder(*dir, *dir + "/state");
  ASSERT_EQ(FreshTmp(oldTmp), "");
  ASSERT_EQ(access((*dir + "/plain").c_str(), R_OK), 0) << "the tmpfs on /tmp hides the run folder " << *dir;
}

TEST(ClaimsAcrossNamespaces, AScanInAUserNamespaceAndOneOutsideFindEachOtherBusy) {
  // Its claims files, under other ids' names, are left in a /tmp of its own.
  if (!dravn_test::RunTestInNamespaces({"--mount", "--ipc"}, {}, "DRAVN_CLAIMS_PRIVATE_TMP", 300)) return;
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(oldTmp, 0) << strerror(errno);
  const struct {
    const char* label;
    std::string enter;
  } mappings[] = {{"the user as root", "unshare --user --map-root-user --ipc"},
                  {"the user as another id", "unshare --user --map-user=4242 --map-group=4242 --ipc"},
                  {"the user as another id and then as root",
                   "unshare --user --map-user=4242 --map-group=4242 unshare --user --map-root-user --ipc"}};
  // A machine may forbid user namespaces, to root too, and still give it
  // IPC namespaces: a mapping that cannot be entered there is not run, and
  // the test says so rather than failing or passing in silence.
  std::string notRun;
  std::vector<bool> enterable;
  for (const auto& m : mappings) {
    const std::string why = CannotEnter(m.enter);
    enterable.push_back(why.empty());
    if (!why.empty()) notRun += std::string(notRun.empty() ? "" : "; ") + m.label + ": " + why;
  }
  if (std::none_of(enterable.begin(), enterable.end(), [](bool b) { return b; }))
    GTEST_SKIP() << "needs user namespaces, which this machine does not give " << (geteuid() ? "this user" : "root")
                 << " (" << notRun << ")";
  for (size_t i = 0; i < enterable.size(); ++i) {
    if (!enterable[i]) continue;
    const auto& m = mappings[i];
    SCOPED_TRACE(m.label);
    std::string dir;
    std::map<std::string, std::string> env;
    ASSERT_NO_FATAL_FAILURE(ScanFolderUnderFreshTmp("claims-userns", oldTmp, &dir, &env));
    // Each side in an IPC namespace of its own: only the claim of the
    // interface can keep the second scan off.
    const auto r = dravn_test::Run(
        dravn_test::InNamespaces({"--ipc"}, {"sh", "-c", kScript, "sh", dir, "dravn:BrennaB700:003:007", m.enter}), env,
        120);
    EXPECT_EQ(r.out, "second outside 1\nfirst inside 0\nsecond inside 1\nfirst outside 0\n") << r.err;
    for (const char* side : {"inside", "outside"}) {
      SCOPED_TRACE(side);
      const std::string second = ReadFile(dir + "/second-" + side + ".err");
      EXPECT_NE(second.find("Device busy"), std::string::npos) << second;
      // The held scan, once let go, delivers the whole A5 sheet (200 dpi).
      const std::string page = ReadFile(dir + "/first-" + side + ".pnm");
      const std::string head = "P6\n# SANE data follows\n1165 1653\n255\n";
      EXPECT_EQ(page.substr(0, head.size()), head) << ReadFile(dir + "/first-" + side + ".err");
      EXPECT_EQ(page.size(), head.size() + 1165u * 1653 * 3);
      EXPECT_EQ(ReadFile(dir + "/first-" + side + ".err").find("cannot use"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(dir + "/first-inside.pnm"), ReadFile(dir + "/first-outside.pnm"));
  }
  close(oldTmp);
  if (!notRun.empty()) GTEST_SKIP() << "not run where user namespaces cannot be had: " << notRun;
}

// ---- another user's things under the claims names ----
//
// These run in a mount namespace of their own with a fresh tmpfs on /tmp,
// so that they never touch the machine's /tmp. As root, the other user's
// things are made there and given to user 4242; an ordinary user (in a user
// namespace that maps it to itself) cannot make another user's things, so
// it mounts root's over names of its own: /etc/hostname, /dev/null, /etc and
// a symbolic link of the system's whose target is a bare name (so that, on
// /tmp, it points at /tmp/<that name>), all seen there as the overflow id.
// No FIFO of another user can be had that way: the FIFO is covered where the
// test runs as root.

// How many names the simulation tries for its claims file (claim_lock.cpp):
// dravn-sim-claims-<euid>, then .1 to .15.
constexpr int kClaimsNames = 16;

std::string ClaimsName(int i) {
  const std::string name = "/tmp/dravn-sim-claims-" + std::to_string(geteuid());
  return i == 0 ? name : name + "." + std::to_string(i);
}

// The claims names now in /tmp, sorted.
std::vector<std::string> ClaimsNamesInTmp() {
  std::vector<std::string> names;
  for (const auto& n : dravn_test::ListDir("/tmp"))
    if (n.compare(0, 17, "dravn-sim-claims-") == 0) names.push_back("/tmp/" + n);
  std::sort(names.begin(), names.end());
  return names;
}

// A symbolic link of another user (root, seen here as the overflow id)
// whose target is a bare name; empty when none is found.
std::string ForeignLinkWithBareTarget(std::string* target) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib", "/usr/bin", "/bin"}) {
    for (const auto& n : dravn_test::ListDir(dir)) {
      const std::string path = std::string(dir) + "/" + n;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid == geteuid()) continue;
      char buf[256];
      const ssize_t len = readlink(path.c_str(), buf, sizeof buf);
      if (len <= 0 || len >= static_cast<ssize_t>(sizeof buf)) continue;
      const std::string to(buf, static_cast<size_t>(len));
      if (to.find('/') != std::string::npos || to[0] == '.' || to.compare(0, 17, "dravn-sim-claims-") == 0) continue;
      *target = to;
      return path;
    }
  }
  return "";
}

// Mounts `from` (not followed) over `onto`, a thing of this user's of the same kind.
std::string BindOver(const std::string& from, const std::string& onto) {
  const int src = open(from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const int dst = open(onto.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  std::string why;
  if (src < 0 || dst < 0) {
    why = "cannot open " + (src < 0 ? from : onto) + ": " + strerror(errno);
  } else {
    const std::string s = "/proc/self/fd/" + std::to_string(src), d = "/proc/self/fd/" + std::to_string(dst);
    if (mount(s.c_str(), d.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      why = "cannot mount " + from + " over " + onto + ": " + strerror(errno);
  }
  if (src >= 0) close(src);
  if (dst >= 0) close(dst);
  return why;
}

// Empty when this process can put another user's things in its /tmp;
// otherwise why not. Root makes them and gives them to uid 4242, which its
// user namespace must map; an ordinary user mounts root's.
std::string CannotHaveAnotherUsersThings() {
  if (geteuid() != 0) return "";
  std::istringstream map(ReadFile("/proc/self/uid_map"));
  unsigned long inside, outside, count;
  while (map >> inside >> outside >> count)
    if (4242 >= inside && 4242 - inside < count) return "";
  return "this root is the root of a user namespace that maps no uid 4242, so it can give nothing to another user";
}

enum class Kind { File, Fifo, Device, LinkToOurs, LinkToMissing, Folder };
const char kNotHere[] = "not here: ";

// Puts another user's thing of that kind at `path` (in the private /tmp).
// For a link to a file of ours, *ours names that file (made here). Empty,
// or why not: kNotHere when this user cannot have it at all.
std::string MakeForeign(Kind kind, const std::string& path, std::string* ours) {
  if (geteuid() == 0) {
    int r = 0;
    switch (kind) {
      case Kind::File: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        r = fd < 0 || write(fd, "another user's\n", 15) != 15 ? -1 : 0;
        if (fd >= 0) close(fd);
        break;
      }
      case Kind::Fifo:
        r = mkfifo(path.c_str(), 0600);
        break;
      case Kind::Device:
        r = mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
        if (r != 0 && errno == EPERM) return std::string(kNotHere) + "this root may not make a device node";
        break;
      case Kind::LinkToOurs:
        *ours = "/tmp/ours";
        dravn_test::WriteFile(*ours, "");
        chmod(ours->c_str(), 0600);
        r = symlink("ours", path.c_str());
        break;
      case Kind::LinkToMissing:
        r = symlink("missing", path.c_str());
        break;
      case Kind::Folder:
        r = mkdir(path.c_str(), 0700);
        break;
    }
    if (r != 0 || lchown(path.c_str(), 4242, 4242) != 0) return "cannot make " + path + ": " + strerror(errno);
    return "";
  }
  switch (kind) {
    case Kind::File:
    case Kind::Device: {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return "cannot make " + path + ": " + strerror(errno);
      close(fd);
      const char* from = kind == Kind::Device                 ? "/dev/null"
                         : access("/etc/hostname", R_OK) == 0 ? "/etc/hostname"
                                                              : "/etc/passwd";
      return BindOver(from, path);
    }
    case Kind::Fifo:
      return std::string(kNotHere) + "no FIFO of another user can be had without root (covered as root)";
    case Kind::LinkToOurs:
    case Kind::LinkToMissing: {
      std::string target;
      const std::string from = ForeignLinkWithBareTarget(&target);
      if (from.empty()) return "no symbolic link of another user with a bare target found in the library folders";
      if (symlink(target.c_str(), path.c_str()) != 0) return "cannot make " + path + ": " + strerror(errno);
      if (kind == Kind::LinkToOurs) {
        *ours = "/tmp/" + target;
        dravn_test::WriteFile(*ours, "");
        chmod(ours->c_str(), 0600);
      }
      return BindOver(from, path);
    }
    case Kind::Folder:
      if (mkdir(path.c_str(), 0700) != 0) return "cannot make " + path + ": " + strerror(errno);
      return BindOver("/etc", path);
  }
  return "unknown kind";
}

// What a test compares of a thing that must stay untouched.
struct Snapshot {
  struct stat st {};
  std::string link;
  bool ok = false;
};

Snapshot Look(const std::string& path) {
  Snapshot s;
  s.ok = lstat(path.c_str(), &s.st) == 0;
  if (s.ok && S_ISLNK(s.st.st_mode)) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) s.link.assign(buf, static_cast<size_t>(n));
  }
  return s;
}

std::string Describe(const Snapshot& s) {
  if (!s.ok) return "(gone)";
  std::ostringstream o;
  o << "dev " << s.st.st_dev << " ino " << s.st.st_ino << " mode " << std::oct << s.st.st_mode << std::dec << " size "
    << s.st.st_size << " mtime " << s.st.st_mtim.tv_sec << "." << s.st.st_mtim.tv_nsec << " owner " << s.st.st_uid
    << ":" << s.st.st_gid << " links " << s.st.st_nlink << " -> '" << s.link << "'";
  return o.str();
}

// How /proc/locks names the file (device and inode).
std::string LockToken(const struct stat& st) {
  char buf[64];
  snprintf(buf, sizeof buf, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long>(st.st_ino));
  return buf;
}

// Watches things of the private /tmp for any opening or change: nothing of
// another user's may be opened, followed or written.
class Watch {
 public:
  Watch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() {
    if (m_fd >= 0) close(m_fd);
  }
  void Add(const std::string& path) {
    ASSERT_GE(inotify_add_watch(m_fd, path.c_str(),
                                IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DONT_FOLLOW),
              0)
        << path << ": " << strerror(errno);
  }
  // The events seen so far, as a count.
  int Events() {
    alignas(struct inotify_event) char buf[4096];
    int n = 0;
    ssize_t len;
    while ((len = read(m_fd, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + len; p += sizeof(struct inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++n;
    return n;
  }

 private:
  int m_fd;
};

const char kDevice[] = "dravn:BrennaB700:003:007";
const std::string kPageHead = "P6\n# SANE data follows\n1165 1653\n255\n";
const size_t kPageSize = kPageHead.size() + 1165u * 1653 * 3;


// $1 the run folder, $2 the device. Each scan in an IPC namespace of its own,
// so that only the claim of the interface can keep the second off; the
// first is held at its first transfer while the kernel's lock table is
// copied.
const char kPairScript[] = R"(d=$1; dev=$2
scan() { unshare --ipc scanimage -d "$dev" --source Adf-front --paper-size A5 --page-auto=no --format=pnm -o "$1"; }
await() { while [ ! -e "$1" ] && kill -0 "$2" 2>/dev/null; do sleep 0.01; done; }  # $2 the held scan
{ cat "$d/plain"; echo "fault transfer 1 hold $d/held"; } > "$d/scenario"
scan "$d/first.pnm" 2> "$d/first.err" & first=$!
await "$d/held" $first
cat /proc/locks > "$d/locks"
cp "$d/plain" "$d/scenario"
scan "$d/second.pnm" 2> "$d/second.err"; echo "second $?"
rm -f "$d/held"; wait $first; echo "first $?"
)";

// Two scans, the first held while the second asks for the same scanner, with
// `name` (and `ours`, where it points at a file of ours) in the way under the
// first claims name: they meet all the same, through a file of this user's
// under the next name, and what is in the way is never locked, opened or
// changed.
void ExpectTheScansMeetPassingOver(const std::string& dir, const std::map<std::string, std::string>& env,
                                   const std::string& name, const std::string& ours) {
  const Snapshot before = Look(name), oursBefore = Look(ours);
  ASSERT_TRUE(before.ok);
  Watch watch;
  if (before.st.st_dev == Look("/tmp").st.st_dev) watch.Add(name);  // made here, not one of the system's
  if (!ours.empty()) watch.Add(ours);

  const auto r = dravn_test::Run({"sh", "-c", kPairScript, "sh", dir, kDevice}, env, 120);
  EXPECT_EQ(r.out, "second 1\nfirst 0\n") << r.err;
  const std::string first = ReadFile(dir + "/first.err"), second = ReadFile(dir + "/second.err");
  EXPECT_NE(second.find("Device busy"), std::string::npos) << second;
  EXPECT_EQ(first.find("dravn-sim:"), std::string::npos) << first;
  EXPECT_EQ(second.find("dravn-sim:"), std::string::npos) << second;
  const std::string page = ReadFile(dir + "/first.pnm");
  EXPECT_EQ(page.substr(0, kPageHead.size()), kPageHead) << first;
  EXPECT_EQ(page.size(), kPageSize);

  // Nothing of what was passed over was locked, opened or changed; the
  // claims went to a file of this user's under the next name.
  const std::string locks = ReadFile(dir + "/locks");
  EXPECT_EQ(locks.find(LockToken(before.st)), std::string::npos) << locks;
  EXPECT_EQ(Describe(Look(name)), Describe(before));
  if (!ours.empty()) {
    EXPECT_EQ(locks.find(LockToken(oursBefore.st)), std::string::npos) << locks;
    EXPECT_EQ(Describe(Look(ours)), Describe(oursBefore));
  }
  EXPECT_EQ(watch.Events(), 0) << "what was passed over, or what it points at, was opened or changed";
  const std::string used = ClaimsName(1);
  EXPECT_EQ(ClaimsNamesInTmp(), (std::vector<std::string>{name, used}));
  const Snapshot claims = Look(used);
  ASSERT_TRUE(claims.ok);
  EXPECT_TRUE(S_ISREG(claims.st.st_mode));
  EXPECT_EQ(claims.st.st_mode & 07777, 0600u);
  EXPECT_EQ(claims.st.st_uid, geteuid());
  EXPECT_EQ(claims.st.st_size, 0);
  EXPECT_NE(locks.find(LockToken(claims.st)), std::string::npos) << locks;
}

TEST(ClaimsAcrossNamespaces, AnotherUsersThingUnderTheClaimsNameDoesNotKeepTheScansApart) {
  dravn_test::RunResult inner;
  if (!dravn_test::RunTestInNamespaces({"--mount", "--ipc"}, {}, "DRAVN_CLAIMS_PRIVATE_TMP", 300, &inner)) {
    // A case this user cannot have is told, not passed over in silence.
    std::istringstream lines(inner.out);
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, 12, "[   NOTE   ]") == 0) std::cout << line << "\n";
    return;
  }
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(oldTmp, 0) << strerror(errno);
  if (const std::string why = CannotHaveAnotherUsersThings(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    Kind kind;
  } cases[] = {{"another user's regular file", Kind::File},
               {"another user's FIFO", Kind::Fifo},
               {"another user's device", Kind::Device},
               {"another user's symbolic link to a file of ours", Kind::LinkToOurs},
               {"another user's symbolic link to a missing path", Kind::LinkToMissing},
               {"another user's folder", Kind::Folder}};
  // Each case on its own: a failed assertion ends that case only.
  auto run = [&](const char* label, Kind kind) {
    SCOPED_TRACE(label);
    std::string dir;
    std::map<std::string, std::string> env;
    ASSERT_NO_FATAL_FAILURE(ScanFolderUnderFreshTmp("claims-foreign", oldTmp, &dir, &env));
    ASSERT_TRUE(ClaimsNamesInTmp().empty());
    const std::string name = ClaimsName(0);
    std::string ours;
    const std::string why = MakeForeign(kind, name, &ours);
    if (why.compare(0, strlen(kNotHere), kNotHere) == 0) {
      std::cout << "[   NOTE   ] " << label << ": " << why.substr(strlen(kNotHere)) << "\n";
      return;
    }
    ASSERT_EQ(why, "");
    ASSERT_NE(Look(name).st.st_uid, geteuid());
    ExpectTheScansMeetPassingOver(dir, env, name, ours);
  };
  for (const auto& c : cases) run(c.label, c.kind);
  close(oldTmp);
}

// A file of this user's own under the claims name is passed over all the
// same where its group or others may use it, or where it has another link
// (which someone else may hold, or have put there): either lets another user
// take claims in it or keep the scans apart.
TEST(ClaimsAcrossNamespaces, AFileOfTheUsersOwnThatOthersMayReachIsPassedOver) {
  if (!dravn_test::RunTestInNamespaces({"--mount", "--ipc"}, {}, "DRAVN_CLAIMS_PRIVATE_TMP", 300)) return;
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(oldTmp, 0) << strerror(errno);
  const struct {
    const char* label;
    mode_t mode;
    bool secondLink;
  } cases[] = {{"mode 0644", 0644, false},
               {"mode 0660", 0660, false},
               {"mode 0602", 0602, false},
               {"mode 0610", 0610, false},
               {"a second link", 0600, true}};
  auto run = [&](const char* label, mode_t mode, bool secondLink) {
    SCOPED_TRACE(label);
    std::string dir;
    std::map<std::string, std::string> env;
    ASSERT_NO_FATAL_FAILURE(ScanFolderUnderFreshTmp("claims-own", oldTmp, &dir, &env));
    ASSERT_TRUE(ClaimsNamesInTmp().empty());
    const std::string name = ClaimsName(0);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name << ": " << strerror(errno);
    ASSERT_EQ(fchmod(fd, mode), 0) << strerror(errno);  // past the umask
    close(fd);
    if (secondLink) {
      ASSERT_EQ(link(name.c_str(), "/tmp/a-second-link"), 0) << strerror(errno);
    }
    const Snapshot made = Look(name);
    ASSERT_EQ(made.st.st_uid, geteuid());
    ASSERT_EQ(made.st.st_mode & 07777, mode);
    ASSERT_EQ(made.st.st_nlink, secondLink ? 2u : 1u);
    ExpectTheScansMeetPassingOver(dir, env, name, "");
  };
  for (const auto& c : cases) run(c.label, c.mode, c.secondLink);
  close(oldTmp);
}

// Where another user holds every name that can be foreseen, the claims go
// to a name nobody could take first, and the scans still meet; where /tmp
// then takes no new file either, the scan says what is in the way and whose,
// and goes on with its claims to itself.
TEST(ClaimsAcrossNamespaces, WhereEveryForeseeableClaimsNameIsTakenTheScansStillMeet) {
  if (!dravn_test::RunTestInNamespaces({"--mount", "--ipc"}, {}, "DRAVN_CLAIMS_PRIVATE_TMP", 300)) return;
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(oldTmp, 0) << strerror(errno);
  if (const std::string why = CannotHaveAnotherUsersThings(); !why.empty()) GTEST_SKIP() << why;
  std::string dir;
  std::map<std::string, std::string> env;
  ASSERT_NO_FATAL_FAILURE(ScanFolderUnderFreshTmp("claims-taken", oldTmp, &dir, &env));
  const bool root = geteuid() == 0;
  // Kinds in turn, those this user can have.
  const std::vector<std::pair<Kind, const char*>> kinds =
      root ? std::vector<std::pair<Kind, const char*>>{{Kind::File, "regular file"},
                                                       {Kind::Fifo, "FIFO"},
                                                       {Kind::LinkToMissing, "symbolic link"},
                                                       {Kind::Folder, "folder"}}
           : std::vector<std::pair<Kind, const char*>>{{Kind::File, "regular file"},
                                                       {Kind::Device, "device"},
                                                       {Kind::LinkToMissing, "symbolic link"},
                                                       {Kind::Folder, "folder"}};
  std::vector<std::string> names;
  std::vector<Snapshot> before;
  for (int i = 0; i < kClaimsNames; ++i) {
    names.push_back(ClaimsName(i));
    std::string ours;
    ASSERT_EQ(MakeForeign(kinds[i % kinds.size()].first, names.back(), &ours), "");
    before.push_back(Look(names.back()));
  }
  ASSERT_EQ(ClaimsNamesInTmp().size(), names.size());

  {
    SCOPED_TRACE("/tmp read-only");
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID, nullptr), 0) << strerror(errno);
    const auto r = dravn_test::Run(
        {"sh", "-c",
         "unshare --ipc scanimage -d \"$2\" --source Adf-front --paper-size A5 --page-auto=no --format=pnm "
         "-o \"$1/only.pnm\" 2> \"$1/only.err\"; echo \"only $?\"",
         "sh", dir, kDevice},
        env, 120);
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_NOSUID, nullptr), 0) << strerror(errno);
    EXPECT_EQ(r.out, "only 0\n") << r.err;
    const std::string err = ReadFile(dir + "/only.err");
    const std::string page = ReadFile(dir + "/only.pnm");
    EXPECT_EQ(page.substr(0, kPageHead.size()), kPageHead) << err;
    EXPECT_EQ(page.size(), kPageSize);
    // Said once, with every name, what each is and whose, and what to do.
    const size_t at = err.find("dravn-sim: cannot use a claims file");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("dravn-sim:", at + 1), std::string::npos) << err;
    const std::string said = err.substr(at, err.find('\n', at) - at);
    for (const auto& n : names) EXPECT_NE(said.find(n + " "), std::string::npos) << n << "\n" << said;
    for (const auto& k : kinds) EXPECT_NE(said.find(k.second), std::string::npos) << k.second << "\n" << said;
    EXPECT_NE(said.find(root ? "of user 4242" : "65534"), std::string::npos) << said;
    EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
    EXPECT_NE(said.find("claims are seen by this process only"), std::string::npos) << said;
    EXPECT_NE(said.find("remove"), std::string::npos) << said;
    EXPECT_EQ(ClaimsNamesInTmp().size(), names.size());
  }
  {
    SCOPED_TRACE("/tmp writable");
    const auto r = dravn_test::Run({"sh", "-c", kPairScript, "sh", dir, kDevice}, env, 120);
    EXPECT_EQ(r.out, "second 1\nfirst 0\n") << r.err;
    const std::string second = ReadFile(dir + "/second.err");
    EXPECT_NE(second.find("Device busy"), std::string::npos) << second;
    for (const char* side : {"first", "second"})
      EXPECT_EQ(ReadFile(dir + "/" + side + ".err").find("dravn-sim:"), std::string::npos) << side;
    const std::string page = ReadFile(dir + "/first.pnm");
    EXPECT_EQ(page.substr(0, kPageHead.size()), kPageHead) << ReadFile(dir + "/first.err");
    EXPECT_EQ(page.size(), kPageSize);
    // One file more, this user's alone, under a name that could not be foreseen.
    std::vector<std::string> made;
    for (const auto& n : ClaimsNamesInTmp())
      if (std::find(names.begin(), names.end(), n) == names.end()) made.push_back(n);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].compare(0, ClaimsName(0).size() + 1, ClaimsName(0) + "."), 0) << made[0];
    struct stat st;
    ASSERT_EQ(lstat(made[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Nothing of the other user's changed.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Describe(Look(names[i])), Describe(before[i])) << names[i];
  close(oldTmp);
}

// A process whose user its namespace does not map sees itself as the
// overflow id, as it sees every unmapped user's files: it cannot tell its
// own claims file, so it keeps its claims to itself, says so, and makes
// nothing in /tmp.
TEST(ClaimsAcrossNamespaces, AProcessWhoseUserIsNotMappedKeepsItsClaimsToItselfAndSaysWhy) {
  if (!dravn_test::RunTestInNamespaces({"--mount", "--ipc"}, {}, "DRAVN_CLAIMS_PRIVATE_TMP", 300)) return;
  const int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(oldTmp, 0) << strerror(errno);
  const std::string dir = dravn_test::MakeTempDir("claims-unmapped");
  const auto env = ScanFolder(dir, "/tmp/state");
  ASSERT_EQ(FreshTmp(oldTmp), "");
  ASSERT_EQ(access((dir + "/plain").c_str(), R_OK), 0) << "the tmpfs on /tmp hides the run folder " << dir;
  const auto probe = dravn_test::Run({"unshare", "--user", "true"}, {}, 30);
  if (probe.exitCode != 0) GTEST_SKIP() << "needs a user namespace, which this machine does not give: " << probe.err;
  const auto r = dravn_test::Run(
      {"sh", "-c",
       "unshare --user scanimage -d \"$2\" --source Adf-front --paper-size A5 --page-auto=no --format=pnm "
       "> \"$1/only.pnm\" 2> \"$1/only.err\"; echo \"only $?\"",
       "sh", dir, kDevice},
      env, 120);
  EXPECT_EQ(r.out, "only 0\n") << r.err;
  const std::string err = ReadFile(dir + "/only.err");
  const std::string page = ReadFile(dir + "/only.pnm");
  EXPECT_EQ(page.substr(0, kPageHead.size()), kPageHead) << err;
  EXPECT_EQ(page.size(), kPageSize);
  const size_t at = err.find("dravn-sim: ");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("dravn-sim:", at + 1), std::string::npos) << err;
  EXPECT_NE(err.find("not mapped"), std::string::npos) << err;
  EXPECT_NE(err.find("claims are seen by this process only"), std::string::npos) << err;
  EXPECT_TRUE(ClaimsNamesInTmp().empty());
  close(oldTmp);
}

}  // namespace
