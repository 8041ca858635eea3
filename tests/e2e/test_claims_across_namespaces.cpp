// A scanner that one scanimage holds is busy for every other process of the
// same user, also where one of them runs in a user namespace that gives the
// user another id (root, as `unshare --map-root-user` does, or any other):
// the simulated claims must meet in one place, as the kernel's do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "isolation.h"
#include "test_support.h"

namespace {

using dravn_test::ReadFile;
using dravn_test::WriteFile;

// $1 the run folder, $2 the device, $3 the command that enters the other
// user namespace. The first scan of a pair is held at its first transfer
// (the scenario says so only while it starts); the second then asks for
// the same scanner.
const char kScript[] = R"(d=$1; dev=$2; inner=$3
scan() {  # $1 inside or outside, then scanimage's options
  where=$1; shift
  if [ "$where" = inside ]; then set -- $inner scanimage "$@"; else set -- scanimage "$@"; fi
  "$@" -d "$dev" --source Adf-front --paper-size A5 --page-auto=no --format=pnm
}
await() { i=0; while [ ! -e "$1" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; }
pair() {  # $1 $2: where the first and the second scan run
  { cat "$d/plain"; echo "fault transfer 1 hold $d/held"; } > "$d/scenario"
  scan $1 -o "$d/first-$1.pnm" 2> "$d/first-$1.err" & first=$!
  await "$d/held"
  cp "$d/plain" "$d/scenario"
  scan $2 -o "$d/second-$2.pnm" 2> "$d/second-$2.err"; echo "second $2 $?"
  rm -f "$d/held"; wait $first; echo "first $1 $?"
}
pair inside outside
pair outside inside
)";

TEST(ClaimsAcrossNamespaces, AScanInAUserNamespaceAndOneOutsideFindEachOtherBusy) {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  const struct {
    const char* label;
    std::string enter;
  } mappings[] = {{"the user as root", "unshare --user --map-root-user --ipc"},
                  {"the user as another id", "unshare --user --map-user=4242 --map-group=4242 --ipc"}};
  for (const auto& m : mappings) {
    SCOPED_TRACE(m.label);
    const std::string dir = dravn_test::MakeTempDir("claims-userns");
    WriteFile(dir + "/dravn.conf", "usb 0x2d4e 0x1401\n");
    WriteFile(dir + "/plain", "device brenna 2d4e:1401 bus=3 address=7\nset state=" + dir + "/state\nset sheets=1\n");
    WriteFile(dir + "/scenario", ReadFile(dir + "/plain"));
    mkdir((dir + "/sane").c_str(), 0755);
    WriteFile(dir + "/sane/dll.conf", "dravn\n");
    auto env = dravn_test::SimEnv(dir + "/scenario");
    env["DRAVN_CONFIG_DIR"] = dir;
    env["SANE_CONFIG_DIR"] = dir + "/sane";
    env["DRAVN_DEBUG"] = "";
    // Each side in an IPC namespace of its own: only the claim of the
    // interface can keep the second scan off.
    const auto r = dravn_test::Run(
        dravn_test::InNamespaces({"--ipc"}, {"sh", "-c", kScript, "sh", dir, "dravn:BrennaB700:003:007", m.enter}), env,
        120);
    EXPECT_EQ(r.out, "second outside 1\nfirst inside 0\nsecond inside 1\nfirst outside 0\n") << r.err;
    for (const char* side : {"inside", "outside"}) {
      SCOPED_TRACE(side);
      const std::string second = ReadFile(dir + "/second-" + side + ".err");
      EXPECT_NE(second.find("Device busy"), std::string::npos) << second;
      // The held scan, once let go, delivers the whole A5 sheet (200 dpi).
      const std::string page = ReadFile(dir + "/first-" + side + ".pnm");
      const std::string head = "P6\n# SANE data follows\n1165 1653\n255\n";
      EXPECT_EQ(page.substr(0, head.size()), head) << ReadFile(dir + "/first-" + side + ".err");
      EXPECT_EQ(page.size(), head.size() + 1165u * 1653 * 3);
      EXPECT_EQ(ReadFile(dir + "/first-" + side + ".err").find("cannot use"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(dir + "/first-inside.pnm"), ReadFile(dir + "/first-outside.pnm"));
  }
}

}  // namespace
