// Each shared library exports its listed C entry points and data, and nothing
// else: two backends and three bitmap-carrying libraries share one process.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravn_paths.h"
#include "test_support.h"

namespace {

struct Library {
  std::string path;
  std::string exportsFile;
};

std::vector<Library> Manifest() {
  std::vector<Library> libs;
  std::ifstream in(DRAVN_EXPORTS_MANIFEST);
  std::string line;
  while (std::getline(in, line)) {
    auto bar = line.find('|');
    if (bar != std::string::npos) libs.push_back({line.substr(0, bar), line.substr(bar + 1)});
  }
  return libs;
}

std::set<std::string> Listed(const std::string& file) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

std::set<std::string> Exported(const std::string& lib) {
  auto r = dravn_test::Run({"nm", "-D", "--defined-only", "--format=posix", lib});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> names;
  std::istringstream in(r.out);
  std::string name, type;
  while (in >> name >> type) {
    std::string rest;
    std::getline(in, rest);
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// The library's own (static) symbol table: name, demangled, to its type letter.
std::map<std::string, char> Held(const std::string& lib) {
  auto r = dravn_test::Run({"nm", "-C", "--defined-only", lib});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, char> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // "<address> <type> <name>"; demangled names hold blanks.
    const size_t type = line.find(' ');
    if (type == std::string::npos || type + 3 > line.size()) continue;
    names[line.substr(type + 3)] = line[type + 1];
  }
  return names;
}

}  // namespace

// The image units carry whole builds of what they are made of, the routines
// that nothing of the package calls included; those stay out of the dynamic
// interface (local text symbols).
TEST(Exports, UnitsHoldTheirUncalledRoutinesUnexported) {
  const std::vector<std::string> engine = {
      "BinAIQC(unsigned char const*, unsigned char const*, int, int, int, int const*, int*, int)",
      "CreateHistMax(unsigned int const*, int, unsigned int*)",
      "CreateHistRGB(unsigned char const*, int, int, int, unsigned int*, unsigned int*, unsigned int*)",
      "CreateHistRGBCdist(unsigned char const*, int, int, int, unsigned char const*, int, unsigned int*, unsigned int*, "
      "unsigned int*)",
      "CreateHistF0spec(unsigned char const*, int, int, int, unsigned int*, int)",
      "CreateHistUVWplusspec(unsigned char const*, int, int, int, unsigned int*, int)",
      "intelligenceStainNoiseAnalyzeFunction",
      "GetHistPeackFunction(double const*, int, double, int, int*, int*, int*, int*)",
      "SplineFunction(int const*, double const*, int, int, int, unsigned char*, unsigned char*)",
      "filter_imLaplacian(unsigned char const*, unsigned char*, int, int)",
      "FilterGaussLaplacianbitspc",
      "detMatDigenValue(int, double const*, double*)",
      "RemoveLoopSameness(int const*, int const*, int const*, int, int*, int*, int*, int*)"};
  struct Case {
    const char* library;
    std::vector<std::string> routines;
  } cases[] = {
      {"libbinarization.so",
       {"lbl_main3", "lbl_main3(CABitmap const&, LBL_DATA&, CABitmap&, ARECT2 const&)",
        "lbl_main3(CABitmap const&, LBL_DATA&, CABitmap&)"}},
      {"libturnsense3.so", {"GetDeviceParam(char const*, char*, int*, int*, int*)"}},
  };
  for (Case& c : cases) {
    c.routines.insert(c.routines.end(), engine.begin(), engine.end());
    const std::string path = std::string(DRAVN_LIB_DIR) + "/" + c.library;
    SCOPED_TRACE(path);
    const std::map<std::string, char> held = Held(path);
    for (const std::string& routine : c.routines) {
      // A name given without its parameters stands for its one overload.
      auto it = held.lower_bound(routine);
      const bool found = it != held.end() && (it->first == routine || (routine.find('(') == std::string::npos &&
                                                                       it->first.rfind(routine + "(", 0) == 0));
      EXPECT_TRUE(found) << routine;
      if (found) {
        EXPECT_EQ(it->second, 't') << routine;
      }
    }
  }
}

TEST(Exports, EveryLibraryExportsExactlyItsList) {
  auto libs = Manifest();
  ASSERT_GE(libs.size(), 10u);
  for (const auto& lib : libs) {
    SCOPED_TRACE(lib.path);
    EXPECT_EQ(Exported(lib.path), Listed(lib.exportsFile));
  }
}
