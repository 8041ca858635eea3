#include "system_tools.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "dravn_paths.h"

namespace {

// The first executable of that name in the system's tool folders whose path
// is shorter than `limit`.
bool FindTool(const char* name, size_t limit, std::string* path) {
  static const char* const kDirs[] = {DRAVN_USR_BIN_DIR, DRAVN_BIN_DIR};
  path->clear();
  for (const char* dir : kDirs) {
    std::string candidate = std::string(dir) + "/" + name;
    if (candidate.size() >= limit || access(candidate.c_str(), X_OK) != 0) continue;
    *path = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace

bool FindSystemTool(const char* name, std::string* path) { return FindTool(name, SIZE_MAX, path); }

bool FindSystemTool(const char* name, char (&path)[256]) {
  // A path that does not fit the 256 bytes is not taken: cut, it would name
  // another program.
  std::string found;
  path[0] = '\0';
  if (!FindTool(name, sizeof path, &found)) return false;
  memcpy(path, found.c_str(), found.size() + 1);
  return true;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";  // close, an escaped quote, open again
    else
      quoted += c;
  }
  return quoted + "'";
}
