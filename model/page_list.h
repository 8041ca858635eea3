// One line of the page lists that the model training hands patch_dump and
// turnsense_peer_bench: a page file, then whole numbers (its dpi, ...).
#ifndef DRAVN_MODEL_PAGE_LIST_H
#define DRAVN_MODEL_PAGE_LIST_H

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace dravn_model {

// The numbers are the last `count` words of `line`; the file is all before
// them, blanks and all, since a page's path may hold blanks. Blanks, tabs and
// a CR at the line's end are cut. False where a number is missing or is not
// a whole number that fits an int, or where no file is left.
inline bool ReadPageListLine(const std::string& line, size_t count, std::string* file, std::vector<int>* numbers) {
  const char* const blanks = " \t\r";
  numbers->assign(count, 0);
  size_t end = line.find_last_not_of(blanks);
  for (size_t i = count; i-- > 0;) {
    if (end == std::string::npos) return false;
    const size_t before = line.find_last_of(blanks, end);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string word = line.substr(start, end - start + 1);
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(word.c_str(), &stop, 10);
    if (stop == word.c_str() || *stop || errno || value < INT_MIN || value > INT_MAX) return false;
    (*numbers)[i] = static_cast<int>(value);
    end = before == std::string::npos ? std::string::npos : line.find_last_not_of(blanks, before);
  }
  if (end == std::string::npos) return false;
  *file = line.substr(0, end + 1);
  return true;
}

}  // namespace dravn_model

#endif
