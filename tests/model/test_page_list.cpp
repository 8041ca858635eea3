// The page-list lines of patch_dump and turnsense_peer_bench: numbers from
// the line's end, the file all before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_list.h"

namespace {

// Each case gives a line, how many numbers to take from its end, whether the read succeeds, and
// the file and numbers expected.
TEST(PageList, LinesAsTheTrainingAndAHandWrittenListGiveThem) {
  const struct {
    const char* line;
    size_t count;
    bool read;
    const char* file;
    std::vector<int> numbers;
  } cases[] = {
      {"p.pgm 300", 1, true, "p.pgm", {300}},
      {"p.pgm 300 ", 1, true, "p.pgm", {300}},
      {"p.pgm\t300\t \r", 1, true, "p.pgm", {300}},
      {"p.pgm 300\r", 1, true, "p.pgm", {300}},
      {"/a folder/my  page.pgm 600", 1, true, "/a folder/my  page.pgm", {600}},
      {"/a folder/p 2.ppm 300 -1", 2, true, "/a folder/p 2.ppm", {300, -1}},
      {"/a folder/p 2.ppm   300  3  \r", 2, true, "/a folder/p 2.ppm", {300, 3}},
      {"p.pgm", 1, false, "", {}},  // no dpi
      {"300", 1, false, "", {}},    // no file
      {"  300 ", 1, false, "", {}},
      {"", 1, false, "", {}},
      {"p.pgm 300", 2, false, "", {}},  // the right turn missing
      {"p.pgm 3OO", 1, false, "", {}},
      {"p.pgm 300x 1", 2, false, "", {}},
      {"p.pgm 300 1x", 2, false, "", {}},
      {"p.pgm -", 1, false, "", {}},
      {"p.pgm 99999999999", 1, false, "", {}},
  };
  // Trailing spaces, tabs and a final carriage return are ignored, and the file keeps its inner
  // spaces: "/a folder/p 2.ppm 300 -1" with count 2 gives that path and {300, -1}.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    std::string file;
    std::vector<int> numbers;
    const bool read = dravn_model::ReadPageListLine(c.line, c.count, &file, &numbers);
    EXPECT_EQ(read, c.read);
    // When either side says the read failed, file and numbers are not compared, because the read
    // check above already decides the case.
    if (!read || !c.read) continue;
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
