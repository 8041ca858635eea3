// The driver's texture measures when memory runs out on a line: the line
// and those after it keep no measures (the driver drops them and goes on),
// the measuring answers the out-of-memory code instead of throwing, and a
// failure inside the text detection is logged under the measuring's tag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravn_test_paths.h"
#include "failing_new.h"
#include "orient_driver.h"
#include "test_support.h"
#include "text_line_pages.h"
#include "unit_log.h"

using namespace turnsense;

namespace {

struct Measures {
  float score, text;
  int windows;
  float contrast;
  bool operator==(const Measures& o) const {
    return score == o.score && text == o.text && windows == o.windows && contrast == o.contrast;
  }
};

struct Lines {
  std::vector<TEXTLINE> lines;
  std::vector<TEXTLINE*> pointers;
  explicit Lines(const dravn_text_pages::TextPage& page) : lines(page.lines.size()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& b = page.lines[i].box;
      lines[i] = TEXTLINE{};
      lines[i].box = turnsense::tagRECT{b.left, b.top, b.right, b.bottom};
      pointers.push_back(&lines[i]);
    }
  }
  Measures At(size_t i) const {
    const TEXTLINE& t = lines[i];
    return Measures{t.text_score, t.text_windows, t.windows, t.detector_value};
  }
};

class TextureMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = std::string(DRAVN_SOURCE_DIR) + "/model/dic_DL/engine2";
    m_detector = TDInit(dir.data());
    ASSERT_NE(m_detector, nullptr);
  }
  void TearDown() override { TDRelease(m_detector); }
  int Measure(const dravn_text_pages::TextPage& page, Lines& lines) {
    return TextureAnalysis(m_detector, page.page.pixels.data(), page.page.width, page.page.height,
                           lines.pointers.data(), int(lines.pointers.size()), 1, nullptr, nullptr, 0);
  }
  STRONGCLASSIFIER* m_detector = nullptr;
};

TEST_F(TextureMemory, EveryFailedAllocationDropsTheLineAndThoseAfterIt) {
  const dravn_text_pages::TextPage page = dravn_text_pages::LetterPage(100, 4);
  ASSERT_EQ(page.lines.size(), 4u);
  Lines clean(page);
  ASSERT_EQ(Measure(page, clean), 0);
  for (size_t i = 0; i < 4; ++i) ASSERT_GT(clean.At(i).windows, 0) << "line " << i;

  const std::string dir = dravn_test::MakeTempDir("texture-log");
  dravn_test::WriteFile(dir + "/unit.ini", "[COMMON]\nLogMode=1\n");
  I3LogInitFrom((dir + "/unit.ini").c_str(), (dir + "/").c_str(), "unit.log");
  const Measures none{0, 0, 0, 0};
  int failures = 0, inDetector = 0;
  for (long n = 0;; ++n) {
    Lines lines(page);
    int rc = -1;
    failing_new::FailAt(n);
    try {
      rc = Measure(page, lines);
    } catch (...) {
      failing_new::Disarm();
      ADD_FAILURE() << "allocation " << n << " escaped the measuring";
      continue;
    }
    if (!failing_new::Disarm()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, kNoMemory) << "allocation " << n;
    // The lines before the failing one are measured as in a clean run; the
    // rest keep nothing.
    size_t measured = 0;
    while (measured < 4 && lines.At(measured) == clean.At(measured)) ++measured;
    EXPECT_LT(measured, 4u) << "allocation " << n;
    for (size_t i = measured; i < 4; ++i) EXPECT_TRUE(lines.At(i) == none) << "allocation " << n << " line " << i;
    inDetector += measured > 0;
  }
  // The crop, the profile and the detector's maps and windows of each line.
  EXPECT_GT(failures, 4 * 3);
  EXPECT_GT(inDetector, 0);
  I3LogInitFrom((dir + "/missing.ini").c_str(), (dir + "/").c_str(), "unit.log");
  const std::string log = dravn_test::ReadFile(dir + "/unit.log");
  EXPECT_NE(log.find("Turnsense3::TextureAnalysis bad memory allocation"), std::string::npos);
  dravn_test::Run({"rm", "-rf", dir});
}

}  // namespace
