// A path quoted for a shell command comes back from the shell as it was.
#include <gtest/gtest.h>

#include <string>

#include "system_tools.h"
#include "test_support.h"

namespace {

TEST(ShellQuote, TheShellGetsTheTextBackWhole) {
  const std::string cases[] = {
      "",
      "/usr/bin/uname",
      "/home/someone/my scans/dravn/build/stage/usr/bin/id",
      "/home/someone/it's here/uname",
      "''",
      "a'b'c",
      "tab\there  and\nline",
      "$HOME `id` $(id) \\ \"q\" * ? [a] ; | & < > # ~ !",
      "-n",
  };
  for (const std::string& text : cases) {
    const auto r = dravn_test::Run({"sh", "-c", "printf '%s' " + ShellQuote(text)});
    EXPECT_EQ(r.exitCode, 0) << text << r.err;
    EXPECT_EQ(r.out, text);
  }
}

}  // namespace
