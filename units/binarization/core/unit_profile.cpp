/*
 * Reads INI-style text files line by line. GetPrivateProfileString either copies one key's value
 * from one section, or lists the section names (null section) or the key names of a section (null
 * key) as NUL-separated names ended by a second NUL. It falls back to a default when the file
 * cannot be opened or the key is absent. The in-place trimming and unquoting helpers it uses are
 * public too. Small token, quote, file-open, module-folder, working-directory and time-stamp
 * helpers sit alongside.
 */
#include "unit_profile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// A longer line comes back from fgets in several pieces, and each piece is then handled as a line
// of its own.
constexpr int kLineSize = 256;  // lines of at most 254 characters, newline and NUL

// Closing through the unique_ptr means the early return with a found value still closes the file.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Strips leading and then trailing whitespace in place and returns the same pointer s.
char* Trim(char* s) { return rmtrail(rmlead(s)); }

// Copies at most size - 1 characters and terminates; answers the length.
int CopyCut(char* dst, const char* src, int size) {
  // size must be at least 1; for example, src "abcdef" with size 4 gives "abc" and returns 3.
  const int n = int(std::min(std::strlen(src), size_t(size - 1)));
  std::memcpy(dst, src, size_t(n));
  dst[n] = '\0';
  return n;
}

// Appends NUL-separated names ending in a second NUL, cutting the name that
// does not fit and stopping there.
class NameList {
 public:
  NameList(char* buffer, int size) : m_buffer(buffer), m_size(size) {}
  bool Add(const char* name) {
    // With size 10 and nothing added yet, room is 8. Adding "abcdefghij" takes 8 characters, ends
    // with m_used 9 and returns false. Every later Add then has no room.
    const int room = m_size - m_used - 2;  // the name's NUL and the final one
    if (room <= 0) return false;
    const int n = int(std::strlen(name));
    const int take = std::min(n, room);
    std::memcpy(m_buffer + m_used, name, size_t(take));
    m_used += take;
    m_buffer[m_used++] = '\0';
    m_buffer[m_used] = '\0';
    return take == n;
  }
  // The count includes the separating NULs but not the final one: "ab" then "c" leaves "ab\0c\0\0"
  // with m_used 5, so Length is 4.
  int Length() const { return m_used > 0 ? m_used - 1 : 0; }

 private:
  char* m_buffer;
  int m_size;
  int m_used = 0;
};

// This runs after trimming, so indented comment lines are skipped too.
bool IsSkipped(const char* line) { return line[0] == '\0' || line[0] == ';'; }
// "[]" also counts as a header and gives an empty section name.
bool IsSection(const char* line) {
  const size_t n = std::strlen(line);
  return n >= 2 && line[0] == '[' && line[n - 1] == ']';
}

}  // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer, int size,
                            const char* path) {
  // A null buffer or path, or a size below 1, answers 0 without writing to the buffer or using the
  // default.
  if (!buffer || !path || size < 1) return 0;
  buffer[0] = '\0';
  // A file that cannot be opened skips straight to the default below.
  if (File f{std::fopen(path, "r")}) {
    char raw[kLineSize];
    NameList list(buffer, size);
    bool inSection = false;
    while (std::fgets(raw, sizeof raw, f.get())) {
      char* line = Trim(raw);
      if (IsSkipped(line)) continue;
      if (!section) {  // listing the sections
        if (IsSection(line)) {
          rmbrackets(line);
          if (!list.Add(line)) break;
        }
        continue;
      }
      if (!inSection) {
        if (IsSection(line)) {
          rmbrackets(line);
          // Only the first header that matches exactly, case included, is searched, because the
          // next header ends the search.
          inSection = std::strcmp(line, section) == 0;
        }
        continue;
      }
      if (IsSection(line)) break;
      char* eq = std::strchr(line, '=');
      // Cutting at the first '=' leaves any later '=' inside the value.
      if (eq) *eq = '\0';
      char* name = Trim(line);
      if (!key) {
        if (!list.Add(name)) break;
        continue;
      }
      // The first line whose trimmed name matches wins; later duplicates are never reached.
      if (std::strcmp(name, key) != 0) continue;
      if (!eq) break;  // the key without a value counts as not found
      char* value = Trim(eq + 1);
      rmquotes(value);
      // A found but empty value returns 0 with an empty buffer; the default is not used.
      return CopyCut(buffer, value, size);
    }
    // The listing modes answer their list length, possibly 0, and never fall back to the default
    // once the file opened.
    if (!section || !key) return list.Length();
  }
  // The default goes through the same trimming and unquoting as a value read from the file.
  if (!defaultValue) return 0;
  CopyCut(buffer, defaultValue, size);
  Trim(buffer);
  rmquotes(buffer);
  return int(std::strlen(buffer));
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
  char buffer[1024];
  // strtol reads leading digits only, so "12px" gives 12 and text without digits gives 0.
  if (GetPrivateProfileString(section, key, "0", buffer, sizeof buffer, path) == 0) return defaultValue;
  return int(std::strtol(buffer, nullptr, 10));
}

char* rmlead(char* s) {
  if (!s) return s;
  char* p = s;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Moving the rest down, NUL included, keeps the caller's pointer valid rather than returning an
  // offset one.
  if (p != s) std::memmove(s, p, std::strlen(p) + 1);
  return s;
}

char* rmtrail(char* s) {
  if (!s) return s;
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  s[n] = '\0';
  return s;
}

int rmquotes(char* s) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  // Both ends must carry the same quote character: "'a\"" is left as it is, while "\"\"" becomes
  // empty. The function answers 1 only when it stripped.
  if (n < 2 || (s[0] != '"' && s[0] != '\'') || s[n - 1] != s[0]) return 0;
  std::memmove(s, s + 1, n - 2);
  s[n - 2] = '\0';
  return 1;
}

int rmbrackets(char* s) {
  if (!s) return 0;
  const size_t n = std::strlen(s);
  if (n < 2 || s[0] != '[' || s[n - 1] != ']') return 0;
  std::memmove(s, s + 1, n - 2);
  s[n - 2] = '\0';
  return 1;
}

// Copies from s into token until a delimiter, the end of s, or size - 1 characters. It returns the
// position after the delimiter, or the position where copying stopped, and null for empty input.
// For example, "ab,cd" with "," gives token "ab" and returns "cd"; with size 2 it gives "a" and
// returns "b,cd".
char* stptok(const char* s, char* token, int size, const char* delimiters) {
  if (!s || !token || size < 1 || !*s) return nullptr;
  char* out = token;
  char* const limit = token + size - 1;
  while (*s && out < limit) {
    if (delimiters && std::strchr(delimiters, *s)) {
      *out = '\0';
      return const_cast<char*>(s + 1);
    }
    *out++ = *s++;
  }
  *out = '\0';
  return const_cast<char*>(s);
}

// Unlike rmlead and rmtrail, only the space character is removed; tabs and newlines stay.
char* strTrim(char* s) {
  if (!s) return s;
  char* p = s;
  while (*p == ' ') ++p;
  size_t n = std::strlen(p);
  while (n > 0 && p[n - 1] == ' ') --n;
  std::memmove(s, p, n);
  s[n] = '\0';
  return s;
}

int strDelQuote(char* s) {
  if (!s) return -1;
  const size_t n = std::strlen(s);
  // More than two characters are needed, so a bare "\"\"" is left and answers -1. Success answers
  // 0, not the 1 that rmquotes gives.
  if (n <= 2 || (s[0] != '"' && s[0] != '\'') || s[n - 1] != s[0]) return -1;
  std::memmove(s, s + 1, n - 2);
  s[n - 2] = '\0';
  return 0;
}

// Null arguments answer -1 and leave *file untouched.
int fopen_s(FILE** file, const char* path, const char* mode) {
  if (!file || !path || !mode) return -1;
  *file = std::fopen(path, mode);
  return *file ? 0 : -1;
}

int getModulePath(const char* /*name*/, char* dir, size_t size) {
  Dl_info info{};
  // dladdr on this function's own address names the shared object that holds this code; the name
  // argument is not used.
  if (!dir || !dladdr(reinterpret_cast<void*>(&getModulePath), &info) || !info.dli_fname) return -1;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (!slash) return -1;
  const size_t n = size_t(slash - info.dli_fname);
  if (n >= size) return -1;  // a cut folder would be another one
  std::memcpy(dir, info.dli_fname, n);
  dir[n] = '\0';
  return 0;
}

// Answers the current working directory and its length, or 0 when getcwd fails or the buffer is
// too small.
int GetModuleFileName(void* /*module*/, char* buffer, int size) {
  if (!buffer || size < 1 || !getcwd(buffer, size_t(size))) return 0;
  return int(std::strlen(buffer));
}

// The buffer needs at least 18 bytes for "YYYYMMDD HH:MM:SS" and its NUL in local time.
void getLocaleTime(char* buffer) {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  std::sprintf(buffer, "%04d%02d%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec);
}

// A constant, so the difference between two readings is always 0.
unsigned GetTimeCounter() { return 1000; }
