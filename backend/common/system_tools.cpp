#include "system_tools.h"

#include <unistd.h>

#include <cstring>

#include "dravn_paths.h"

bool FindSystemTool(const char* name, std::string* path) {
  static const char* const kDirs[] = {DRAVN_USR_BIN_DIR, DRAVN_BIN_DIR};
  path->clear();
  for (const char* dir : kDirs) {
    std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) != 0) continue;
    *path = std::move(candidate);
    return true;
  }
  return false;
}

bool FindSystemTool(const char* name, char (&path)[256]) {
  static const char* const kDirs[] = {DRAVN_USR_BIN_DIR, DRAVN_BIN_DIR};
  path[0] = '\0';
  for (const char* dir : kDirs) {
    // A path that does not fit the 256 bytes is not taken: cut, it would
    // name another program.
    const std::string candidate = std::string(dir) + "/" + name;
    if (candidate.size() >= sizeof path || access(candidate.c_str(), X_OK) != 0) continue;
    memcpy(path, candidate.c_str(), candidate.size() + 1);
    return true;
  }
  return false;
}
