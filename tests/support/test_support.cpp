/*
 * Runs child programs through pipes under a deadline, makes scratch folders that an exit handler
 * removes, and supplies file, folder, SANE simulation and message-catalogue helpers to the tests.
 * Run is the base that MakeTempDir, CopyPackageLibs and RunScanimage go through. MakeTempDir feeds
 * RememberTempDir, whose process-wide list RemoveTempDirs walks from an atexit handler. ShortDir
 * builds on MakeTempDir and falls back to /tmp, and GrowToLength pads its result with nested
 * folders. StderrCapture swaps descriptor 2 for a scratch file until Stop.
 */
#include "test_support.h"

#include <dirent.h>
#include <ftw.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "dravn_paths.h"
#include "dravn_test_paths.h"

namespace dravn_test {


RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              int timeoutSeconds, const std::string& input) {
  RunResult result;
  // The three pipes carry the child's stdout, stderr and stdin. O_CLOEXEC keeps these ends out of
  // the program; dup2 onto 0, 1 and 2 makes copies without that flag, so only the standard
  // descriptors survive the exec.
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // An empty value unsets the variable; the rest of the parent's environment is inherited as is.
    for (const auto& [k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for a bare name such as "scanimage". If it returns, the program could
    // not start, and the child leaves with 127 through _exit, which skips atexit handlers and the
    // stdio buffers copied from the parent.
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends; its own write ends would otherwise keep the pipes open, and
  // read would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (!input.empty()) {
    ssize_t ignored = write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  // Closing stdin even when no input was given lets a program that reads it see end of file at
  // once.
  close(inPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  bool killed = false;
  // Reads both pipes until each reports end of file, under one deadline for the whole run rather
  // than one per read.
  while (open > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Once past the deadline the child is killed and the loop ends; pipes still open are closed
    // below.
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int r = poll(fds, 2, left);
    // A signal that interrupts poll only restarts the wait with the time left.
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or -1 retires that pipe; a descriptor of
      // -1 marks one already retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // The child is reaped in every case, including after SIGKILL; a death by signal is reported as
  // 128 plus its number, so a timeout gives 137.
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  if (killed) result.err += "\n[killed after timeout]\n";
  return result;
}

namespace {

std::mutex g_tempMutex;
// Allocated on the heap and never deleted, so the list is still valid when the atexit handler runs
// after static destructors; g_tempOwner is the pid that created it.
std::vector<std::string>* g_tempDirs = nullptr;
pid_t g_tempOwner = 0;

// nftw callback: removes each entry and returns 0, so the walk goes on past a failed removal.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Left behind, a suite's scratch folders grow the build tree by gigabytes a
// day; they stay only when a test failed or DRAVN_KEEP_TEST_TMP is set.
void RemoveTempDirs() {
  if (getpid() != g_tempOwner || !g_tempDirs) return;  // a forked child must not clean up
  if (getenv("DRAVN_KEEP_TEST_TMP")) return;
  if (auto* unit = ::testing::UnitTest::GetInstance(); unit && unit->failed_test_count() > 0) return;
  // FTW_DEPTH visits a folder's contents before the folder, so remove finds it empty; FTW_PHYS
  // removes links themselves instead of following them. At most 16 descriptors are held open.
  for (const auto& dir : *g_tempDirs) nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The first call creates the list, fixes its owner and registers RemoveTempDirs, all under
// g_tempMutex; folders made in a forked child are not recorded.
void RememberTempDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_tempMutex);
  if (!g_tempDirs) {
    g_tempDirs = new std::vector<std::string>;
    g_tempOwner = getpid();
    atexit(RemoveTempDirs);
  }
  if (getpid() == g_tempOwner) g_tempDirs->push_back(dir);
}

}  // namespace

// The folder is named hint-pid-counter, for example "stderr-4242-0" for the first call in process
// 4242. The pid keeps parallel test programs apart, and the atomic counter keeps calls within one
// process apart.
std::string MakeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  std::string base = DRAVN_TEST_TMP;
  // Creates the shared base on first use; a failure because it already exists is ignored.
  mkdir(base.c_str(), 0755);
  std::ostringstream name;
  name << base << "/" << hint << "-" << getpid() << "-" << counter++;
  std::string cmd = name.str();
  // A leftover from an earlier process with the same pid is removed first, so the mkdir below
  // starts from an empty folder.
  Run({"rm", "-rf", cmd});
  if (mkdir(cmd.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + cmd);
  RememberTempDir(cmd);
  return cmd;
}

namespace {

// A fresh folder whose path, `room` bytes longer, is at most `limit` bytes:
// the build tree's where the clone is shallow enough, else one in /tmp, and
// for programs only where /tmp lets them run. Empty, with the reason, where
// none can be had.
std::string ShortDir(const std::string& hint, size_t room, size_t limit, bool programs, std::string* why) {
  // realpath resolves links, so the length checked is that of a path with none in it. For example,
  // a 60-character path with room 2 and limit 100 fits (62 <= 100) and is used as is.
  char* real = realpath(MakeTempDir(hint).c_str(), nullptr);
  if (!real) throw std::runtime_error("realpath " + hint);
  std::string dir = real;
  free(real);
  if (dir.size() + room <= limit) return dir;
  // A clone deep in the file system leaves no room below the build tree.
  char pattern[] = "/tmp/dravn-XXXXXX";
  if (!mkdtemp(pattern)) {
    *why = std::string("no folder in /tmp: ") + strerror(errno);
    return "";
  }
  // Recorded so that the /tmp folder is also removed at exit.
  RememberTempDir(pattern);
  dir = pattern;
  // This is limit - room, kept from wrapping to a huge unsigned value when room exceeds limit.
  const std::string most = std::to_string(limit >= room ? limit - room : 0);
  struct statvfs fs;
  // A failed statvfs is treated like a noexec mount.
  if (programs && (statvfs(dir.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC))) {
    rmdir(dir.c_str());
    *why = "programs must run from a folder of at most " + most +
           " characters: the build folder is too deep for that, and /tmp is mounted noexec";
    return "";
  }
  if (dir.size() + room > limit) {
    *why = "no folder of at most " + most + " characters, even in /tmp";
    return "";
  }
  return dir;
}

// `dir` grown by nested folders to exactly `length` characters.
std::string GrowToLength(std::string dir, size_t length) {
  // Precondition: dir is either as long as length or at least 2 shorter, since each level adds "/"
  // and at least one letter.
  while (dir.size() < length) {
    const size_t left = length - dir.size();  // at least 2: "/" and a letter
    // Takes up to 200 characters per level. When 201 are left, taking 200 would leave a lone 1, so
    // it takes 100. Example: 450 left gives 200, 200, 50; 201 left gives 100, then 101.
    const size_t take = left <= 200 ? left : left - 200 >= 2 ? 200 : 100;
    // Each level's name has take - 1 letters, so at most 199.
    dir += "/" + std::string(take - 1, 'd');
    if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir + ": " + strerror(errno));
  }
  return dir;
}

}  // namespace

std::string MakeProgramDir(const std::string& hint, size_t room, size_t limit, std::string* why) {
  return ShortDir(hint, room, limit, true, why);
}

std::string MakeDirOfLength(const std::string& hint, size_t length) {
  std::string why;
  // Room 2 leaves the found folder at least two characters short of length, the minimum one nested
  // level needs.
  const std::string dir = ShortDir(hint, 2, length, false, &why);
  if (dir.empty()) throw std::runtime_error(why);
  return GrowToLength(dir, length);
}

std::string MakeProgramDirOfLength(const std::string& hint, size_t length, std::string* why) {
  const std::string dir = MakeProgramDir(hint, 2, length, why);
  // An empty result passes the reason in *why through unchanged.
  return dir.empty() ? dir : GrowToLength(dir, length);
}

bool CopyPackageLibs(const std::string& dir, const std::vector<std::string>& without) {
  mkdir(dir.c_str(), 0755);
  // Copying "dir/." takes the folder's contents, hidden files included; -a keeps links and modes.
  if (Run({"cp", "-a", std::string(DRAVN_LIB_DIR) + "/.", dir}).exitCode != 0) return false;
  // Each name that begins with any listed prefix is deleted; the match is on the file name alone.
  for (const std::string& name : ListDir(dir))
    for (const std::string& prefix : without)
      if (name.compare(0, prefix.size(), prefix) == 0) unlink((dir + "/" + name).c_str());
  return true;
}

std::string ReadFile(const std::string& path) {
  // A missing or unreadable file yields an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("write " + path);
}

// Names come in readdir's order, unsorted; a folder that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

int SysVObjects() {
  int count = 0;
  // Each table starts with a heading; every further non-empty line is one segment or one semaphore
  // set.
  for (const char* table : {"/proc/sysvipc/shm", "/proc/sysvipc/sem"}) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line))
      if (!line.empty()) ++count;
  }
  return count;
}

std::map<std::string, std::string> SimEnv(const std::string& scenarioPath) {
  std::map<std::string, std::string> env;
  // The simulation's folder comes first, so its libusb is found ahead of the system's. An empty
  // scenarioPath makes Run unset DRAVN_SIM.
  std::string ld = std::string(DRAVN_SIM_LIB_DIR) + ":" + DRAVN_SANE_BACKEND_DIR;
  env["LD_LIBRARY_PATH"] = ld;
  env["DRAVN_SIM"] = scenarioPath;
  return env;
}

RunResult RunScanimage(const std::vector<std::string>& args, const std::string& scenarioPath,
                       const std::map<std::string, std::string>& extraEnv, int timeoutSeconds) {
  // A fresh config folder for each call; its dll.conf lists only "dravn", so scanimage loads that
  // backend alone.
  std::string conf = MakeTempDir("sane-conf");
  WriteFile(conf + "/dll.conf", "dravn\n");
  auto env = SimEnv(scenarioPath);
  env["SANE_CONFIG_DIR"] = conf;
  // extraEnv is applied last and overrides both SimEnv's entries and SANE_CONFIG_DIR.
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> argv{"scanimage"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, env, timeoutSeconds);
}

// Buffered stderr text is flushed first so it reaches the real stream; the old descriptor 2 is
// kept in m_saved while the file takes its place.
StderrCapture::StderrCapture() : m_path(MakeTempDir("stderr") + "/err") {
  fflush(stderr);
  m_saved = dup(2);
  int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
}

// Restores descriptor 2 once. Setting m_saved to -1 makes later calls, the destructor's included,
// only reread the file.
std::string StderrCapture::Stop() {
  if (m_saved >= 0) {
    fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    m_saved = -1;
  }
  return ReadFile(m_path);
}

void WriteMessageCatalogue(const std::string& path, std::vector<std::pair<std::string, std::string>> pairs) {
  // Sorted by untranslated text: with no hash table, gettext finds strings by binary search over
  // the sorted originals.
  std::sort(pairs.begin(), pairs.end());
  const uint32_t n = static_cast<uint32_t>(pairs.size());
  std::string strings;
  // Strings start after the 28-byte header and two tables of n entries of 8 bytes each (length and
  // offset). With n = 2, the tables sit at 28 and 44 and the strings start at 60.
  uint32_t offset = 28 + 16 * n;
  std::vector<uint32_t> orig, trans;
  for (const auto& p : pairs) orig.push_back(offset), strings += p.first + '\0', offset += p.first.size() + 1;
  for (const auto& p : pairs) trans.push_back(offset), strings += p.second + '\0', offset += p.second.size() + 1;
  // Appends a 32-bit value in host byte order; the header's magic number tells the reader which
  // order that is.
  auto put = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  std::string body;
  for (uint32_t i = 0; i < n; ++i) put(body, static_cast<uint32_t>(pairs[i].first.size())), put(body, orig[i]);
  for (uint32_t i = 0; i < n; ++i) put(body, static_cast<uint32_t>(pairs[i].second.size())), put(body, trans[i]);
  std::string file;
  // Header fields: magic, revision 0, n, the offsets of the original and translation tables, a
  // hash table size of 0, and its offset.
  for (uint32_t v : {0x950412deu, 0u, n, 28u, 28u + 8 * n, 0u, 28u + 16 * n}) put(file, v);
  WriteFile(path, file + body + strings);
}

}  // namespace dravn_test
