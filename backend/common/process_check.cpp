#include "process_check.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int g_bScanButtonProcess = 0;

namespace {

const char kScanManager[] = "kelofsscanmanager";
// Far beyond any path the kernel hands out (PATH_MAX is 4096).
constexpr size_t kMaxLinkSize = 1 << 16;

// The last part of /proc/<pid>/exe; false when it cannot be read, or when
// it is 256 bytes or longer: the buffer holds 255, and a cut link would end
// in a fragment of a folder's name, which could pass for a program's.
bool ExecutableName(int pid, char (&link)[256], const char** name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  memset(link, 0, sizeof link);
  const ssize_t n = readlink(path, link, sizeof link);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof link)) return false;
  link[n] = '\0';
  const char* slash = strrchr(link, '/');
  *name = slash ? slash + 1 : link;
  return true;
}

template <typename Test>
bool WalkParents(Test test) {
  for (int pid = static_cast<int>(getpid()); pid > 0; pid = GetPpid(pid))
    if (test(pid)) return true;
  return false;
}

}  // namespace

int GetPpid(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* fp = fopen(path, "re");
  if (!fp) return 0;
  // Line by line: the Name line holds text that the process chose itself.
  char line[512];
  int ppid = 0;
  while (fgets(line, sizeof line, fp)) {
    if (strncasecmp(line, "PPid:", 5) == 0) {
      ppid = atoi(line + 5);
      break;
    }
  }
  fclose(fp);
  return ppid;
}

bool IsSpecifyProcess(int pid, const char* program) {
  char link[256];
  const char* name = nullptr;
  if (!program || !ExecutableName(pid, link, &name)) return false;
  return strncmp(name, program, strlen(name)) == 0;
}

bool IsScanButtonProcess(int pid) {
  char link[256];
  const char* name = nullptr;
  if (!ExecutableName(pid, link, &name)) return false;
  return strncmp(name, kScanManager, std::min(strlen(name), sizeof kScanManager)) == 0;
}

bool CheckSpecifyProcess(const char* program) {
  return WalkParents([program](int pid) { return IsSpecifyProcess(pid, program); });
}

bool ReadWholeLink(const char* path, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n <= 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    if (buffer.size() >= kMaxLinkSize) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool CheckProcess() {
  if (g_bScanButtonProcess) return true;
  if (WalkParents(IsScanButtonProcess)) g_bScanButtonProcess = 1;
  return g_bScanButtonProcess != 0;
}
