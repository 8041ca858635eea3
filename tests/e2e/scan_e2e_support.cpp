/*
 * Implements the scanimage end-to-end fixture. SetUp builds a per-test folder with shm, log, etc,
 * sane, pages and out, and copies the package's etc files into it. Tests write synthetic page
 * images and a scenario for the simulated scanner, then Scanimage runs the real scanimage in fresh
 * IPC and mount namespaces with the folder's shm, log and etc bound over the package's. Pages land
 * in out as page1.pnm onward, where PagesWritten counts them and Scanned decodes them. Interrupted
 * runs a command twice: once whole to find a transfer in the transcript, then held at that
 * transfer to deliver SIGINT.
 */
#include "scan_e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dravn_paths.h"
#include "isolation.h"

// Read by Interrupted, whose spawned child inherits this process's environment except where Env()
// overrides it.
extern char** environ;

namespace dravn_scan_e2e {

using dravn_test::ReadFile;
using dravn_test::WriteFile;

// For example, "A4, 300 dpi" becomes "A4300dpi". The cast to unsigned char keeps isalnum defined
// for bytes above 127.
std::string TestNameOf(const char* caseName) {
  std::string name;
  for (const char* p = caseName; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

dravn_pages::Image Rendered(const PaperSize& paper, int dpi, bool colour, int number) {
  dravn_pages::PageSpec spec;
  spec.widthMm = paper.widthMm, spec.heightMm = paper.heightMm, spec.dpi = dpi, spec.colour = colour;
  spec.number = number;
  return dravn_pages::RenderDocumentPage(spec);
}

dravn_pages::Image InMode(dravn_pages::Image page, const std::string& mode) {
  // Any mode other than Color and Lineart comes back grey.
  if (mode == "Color") return page;
  page = dravn_pages::ToGrey(page);
  // Below 128 goes to black and 128 or more to white, so 127 becomes 0 and 128 becomes 255.
  if (mode == "Lineart")
    for (auto& v : page.pixels) v = v < 128 ? 0 : 255;
  return page;
}

void ScanimageE2E::SetUp() {
  DRAVN_SKIP_WITHOUT_NAMESPACES();
  m_dir = dravn_test::MakeTempDir(std::string(m_scanner.family) + "-scan-e2e");
  // mkdir failures are not checked; a missing folder shows up later as a failed write or bind.
  for (const char* sub : {"shm", "log", "etc", "sane", "pages", "out"}) mkdir((m_dir + "/" + sub).c_str(), 0777);
  // Every package configuration file is copied, so binding this etc over DRAVN_ETC_DIR still shows
  // the package's files while a test edits only its copies.
  for (const auto& name : dravn_test::ListDir(DRAVN_ETC_DIR))
    WriteFile(m_dir + "/etc/" + name, ReadFile(std::string(DRAVN_ETC_DIR) + "/" + name));
  // With SANE_CONFIG_DIR pointing here, dravn is the only backend this dll.conf lists.
  WriteFile(m_dir + "/sane/dll.conf", "dravn\n");
}

void ScanimageE2E::TearDown() { dravn_test::Run({"rm", "-rf", m_dir}); }

void ScanimageE2E::WritePages(int sheets, const PaperSize& paper, int dpi, bool colour, const std::vector<int>& blank) {
  // Sheet k is front 2k-1 and back 2k, and `blank` uses the same numbers: sheets=2 writes page1 to
  // page4. A blank page keeps its size but is filled with 255.
  for (int n = 1; n <= 2 * sheets; ++n) {
    dravn_pages::Image page = Rendered(paper, dpi, colour, n);
    if (std::find(blank.begin(), blank.end(), n) != blank.end()) std::fill(page.pixels.begin(), page.pixels.end(), 255);
    WriteFile(m_dir + "/pages/page" + std::to_string(n) + ".pnm", dravn_pages::EncodePnm(page));
  }
}

std::string ScanimageE2E::FeedSettings(int sheets, int dpi) const {
  // The %d stays literal for the scenario's pages setting; FeedSettings(2, 300) yields three set
  // lines.
  return "set sheets=" + std::to_string(sheets) + "\nset pages=" + m_dir +
         "/pages/page%d.pnm\nset page_dpi=" + std::to_string(dpi) + "\n";
}

void ScanimageE2E::WriteScenario(const std::string& settings) {
  char line[128];
  // Bus 1 and address 5 are what DeviceName encodes as ":001:005"; the ids are printed as four hex
  // digits.
  snprintf(line, sizeof line, "device %s %04x:%04x bus=1 address=5\n", m_scanner.family, m_scanner.model->vendorId,
           m_scanner.model->productId);
  WriteFile(m_dir + "/scenario", line + settings);
}

// Returns a search path with the modified copy before the package's own directory. EXPECT rather
// than ASSERT lets the path be returned even after a failed copy.
std::string ScanimageE2E::LaidOver(const char* file, const char* name) {
  std::string lib = m_dir + "/lib";
  EXPECT_TRUE(dravn_test::CopyPackageLibs(lib));
  EXPECT_EQ(dravn_test::Run({"cp", "-f", file, lib + "/" + name}).exitCode, 0);
  return lib + ":" DRAVN_LIB_DIR;
}

std::string ScanimageE2E::DeviceName() const { return std::string("dravn:") + m_scanner.model->model + ":001:005"; }

// Each bind is split at its first colon. The run folder's three binds come after the caller's, so
// they are mounted last.
std::vector<std::string> ScanimageE2E::Argv(const std::vector<std::string>& args, std::vector<std::string> binds) {
  binds.push_back(m_dir + "/shm:" DRAVN_SHM_DIR);
  binds.push_back(m_dir + "/log:" DRAVN_LOG_DIR);
  binds.push_back(m_dir + "/etc:" DRAVN_ETC_DIR);
  std::string script;
  for (const auto& b : binds) {
    size_t colon = b.find(':');
    // Mounts are chained with &&, so a failing mount stops the script before scanimage starts.
    script += "mount --bind '" + b.substr(0, colon) + "' '" + b.substr(colon + 1) + "' && ";
  }
  script += "exec scanimage \"$@\"";
  // The "sh" argument fills $0, so "-d", the device name and then `args` become the "$@" handed to
  // scanimage.
  std::vector<std::string> argv =
      dravn_test::InNamespaces({"--ipc", "--mount"}, {"sh", "-c", script, "sh", "-d", DeviceName()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::map<std::string, std::string> ScanimageE2E::Env() {
  auto env = dravn_test::SimEnv(m_dir + "/scenario");
  env["SANE_CONFIG_DIR"] = m_dir + "/sane";
  env["DRAVN_SIM_TRANSCRIPT"] = m_dir + "/transcript";
  // In Interrupted's own spawn, an empty value leaves the variable out entirely, even when it is
  // inherited.
  env["DRAVN_DEBUG"] = "";
  return env;
}

dravn_test::RunResult ScanimageE2E::Scanimage(const std::vector<std::string>& args,
                                              const std::vector<std::string>& binds, const std::string& input) {
  return dravn_test::Run(Argv(args, binds), Env(), 300, input);
}

// Walks the transcript line by line. A line counts only if it has " #n" with n greater than
// `after`, contains match.kind, and its last space-separated field begins with match.hex. For
// example, with after=5 the first such line numbered 6 or more gives its n.
int TransferAfter(const std::string& transcript, const TransferMatch& match, int after) {
  size_t begin = 0;
  while (begin < transcript.size()) {
    size_t end = transcript.find('\n', begin);
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(begin, end - begin);
    begin = end + 1;
    const size_t hash = line.find(" #");
    // Lines without " #" are skipped; atoi reads the digits after "#" and stops at the first
    // non-digit.
    if (hash == std::string::npos || atoi(line.c_str() + hash + 2) <= after) continue;
    if (line.find(match.kind) == std::string::npos) continue;
    // If a line has no space, rfind returns npos and npos+1 wraps to 0, so the whole line is
    // compared. Comparing hex.size() characters makes this a prefix test.
    if (line.compare(line.rfind(' ') + 1, match.hex.size(), match.hex) == 0) return atoi(line.c_str() + hash + 2);
  }
  return -1;
}

namespace {

// Polls `ready` until it holds; false once the child has ended (its status
// kept) or a minute has passed.
template <typename Ready>
bool AwaitWhileRunning(pid_t pid, int* status, bool* ended, Ready ready) {
  // `ready` is tested before the child is reaped, so a condition that holds as the child exits
  // still counts. If *ended is already true, the loop returns false at once. The poll interval is
  // 5 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!*ended && std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (waitpid(pid, status, WNOHANG) == pid) *ended = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the process has `signal` pending for any of its threads to take.
bool SignalPending(pid_t pid, int signal) {
  // ShdPnd is the hex mask of signals pending on the whole process, where bit signal-1 is
  // `signal`; for SIGINT (2) that is bit 1. A status text without ShdPnd reads as not pending.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  return (strtoull(status.c_str() + at + 7, nullptr, 16) >> (signal - 1)) & 1;
}

}  // namespace

void ScanimageE2E::Interrupted(const std::vector<std::string>& argv, const InterruptPoint& at,
                               dravn_test::RunResult* result) {
  const std::string transcript = m_dir + "/transcript";
  const std::string scenario = ReadFile(m_dir + "/scenario");
  // The device memory as the interrupted run is to find it.
  const std::string state = m_dir + "/state";
  // The state file is saved so the second run starts from the same device memory the whole run
  // found.
  const bool hadState = access(state.c_str(), F_OK) == 0;
  const std::string stateBefore = hadState ? ReadFile(state) : "";
  unlink(transcript.c_str());
  // The whole run must succeed; its transcript alone determines k.
  const dravn_test::RunResult whole = dravn_test::Run(argv, Env(), 300);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::string wholeTranscript = ReadFile(transcript);
  // TransferAfter's -1, or any transfer numbered 0 or less, fails here.
  const int k = at.transfer(wholeTranscript);
  ASSERT_GT(k, 0) << "a whole run has no such transfer\n" << wholeTranscript;
  // The transcript, the output pages and the state are reset, so that everything left after the
  // second run comes from that run alone.
  unlink(transcript.c_str());
  for (const auto& name : dravn_test::ListDir(m_dir + "/out")) unlink((m_dir + "/out/" + name).c_str());
  if (hadState)
    WriteFile(state, stateBefore);
  else
    unlink(state.c_str());
  const std::string held = m_dir + "/held";
  // The test treats the appearance of `held` as the run having reached transfer k, and removes it
  // only after the signal has been taken.
  WriteFile(m_dir + "/scenario", scenario + at.pace + "fault transfer " + std::to_string(k) + " hold " + held + "\n");

  // dravn_test::Run waits for its program; this one must be signalled while
  // it scans, so it is spawned here with the same environment rules.
  std::vector<std::string> envStrings;
  auto env = Env();
  // Inherited variables are kept unless Env() names them; Env()'s non-empty values are then added.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
  }
  for (const auto& [key, v] : env)
    if (!v.empty()) envStrings.push_back(key + "=" + v);
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args, envp;
  // The char pointers point into argStrings and envStrings, which outlive posix_spawnp.
  for (auto& a : argStrings) args.push_back(&a[0]);
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error goes to a fresh file that becomes result->err; standard output is inherited.
  posix_spawn_file_actions_addopen(&actions, 2, (m_dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  // posix_spawnp looks up args[0] on the PATH.
  ASSERT_EQ(posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  bool ended = false;
  auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
  // The run is ready once `held` exists and, if at.mark names a file, that file exists too.
  const bool reached =
      AwaitWhileRunning(pid, &status, &ended, [&] { return exists(held) && (at.mark.empty() || exists(at.mark)); });
  bool stopping = false;
  if (reached) {
    // SIGINT is sent only at the held transfer, never earlier.
    kill(pid, SIGINT);
    // Once no longer pending the signal is being handled (the backends'
    // handlers only mark the scan cancelled); the held transfer then brings
    // the cancel to the scan where it stood.
    stopping = AwaitWhileRunning(pid, &status, &ended, [&] { return !SignalPending(pid, SIGINT); });
  }
  // `held` is removed on every path, whether or not the transfer was reached.
  unlink(held.c_str());
  if (!ended) {
    // A child that never reached the transfer or never took the signal is killed; one that is
    // stopping is left to finish, and waitpid blocks until it exits.
    if (!reached || !stopping) kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  result->err = ReadFile(m_dir + "/stderr");
  // These asserts come after the child is reaped, so a failure leaves no process behind.
  ASSERT_TRUE(reached) << "the run did not come to transfer " << k << "\n" << result->err;
  ASSERT_TRUE(stopping) << result->err;
  // A child ended by a signal, including the SIGKILL above, fails here.
  ASSERT_TRUE(WIFEXITED(status));
  result->exitCode = WEXITSTATUS(status);
  // The held transfer is the one the whole run showed: the interrupt fell
  // where the test meant it to.
  const std::string again = ReadFile(transcript);
  // The second run's transcript must locate the same k.
  ASSERT_EQ(at.transfer(again), k) << again;
}

void ScanimageE2E::ExpectSelko2OnlyStepsRefused() {
  const std::vector<std::string> settings[] = {
      {"--tone-adjustment", "Soft"},   {"--tone-adjustment", "Bright"},
      {"--tone-adjustment", "Custom"}, {"--color-cleanup", "Automatic"},
      {"--color-cleanup", "White"},    {"--front-back-merging=yes"},
      {"--split-image=yes"},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting[0] + (setting.size() > 1 ? " " + setting[1] : ""));
    std::vector<std::string> args = {"--source", "Adf-duplex", "--mode", "Color"};
    args.insert(args.end(), setting.begin(), setting.end());
    // With -n, scanimage only sets the options, so a refusal comes before any scan.
    args.push_back("-n");
    auto r = Scanimage(args);
    EXPECT_NE(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("attempted to set inactive option"), std::string::npos) << r.err;
  }
}

void ScanimageE2E::WriteSheets(const std::vector<PaperSize>& papers, int dpi) {
  for (size_t k = 0; k < papers.size(); ++k)
    for (int face = 1; face <= 2; ++face) {
      // Zero-based paper k gives pages 2k+1 and 2k+2; for two papers, papers[1] makes page3 and
      // page4, always in colour.
      const int n = static_cast<int>(2 * k) + face;
      WriteFile(m_dir + "/pages/page" + std::to_string(n) + ".pnm",
                dravn_pages::EncodePnm(Rendered(papers[k], dpi, true, n)));
    }
}

void ScanimageE2E::ExpectBatchPagesAsAlone(int sheets, int dpi, const std::vector<std::string>& options,
                                           const std::string& extra) {
  // Reads and deletes the output pages, so each later run starts with an empty out folder.
  auto pagesOut = [&] {
    std::vector<std::string> pages;
    const int written = PagesWritten();
    for (int n = 1; n <= written; ++n) {
      const std::string path = m_dir + "/out/page" + std::to_string(n) + ".pnm";
      pages.push_back(ReadFile(path));
      unlink(path.c_str());
    }
    return pages;
  };
  WriteScenario(FeedSettings(sheets, dpi) + extra);
  auto r = Scanimage(Batch(options));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> batch = pagesOut();
  ASSERT_GE(batch.size(), static_cast<size_t>(sheets));
  const std::string alone = m_dir + "/alone";
  mkdir(alone.c_str(), 0777);
  std::vector<std::string> single;
  for (int k = 1; k <= sheets; ++k) {
    // Sheet k's faces 2k-1 and 2k are copied as page1 and page2, so k=3 copies page5 and page6.
    for (int face = 0; face < 2; ++face)
      WriteFile(alone + "/page" + std::to_string(face + 1) + ".pnm",
                ReadFile(m_dir + "/pages/page" + std::to_string(2 * k - 1 + face) + ".pnm"));
    WriteScenario("set sheets=1\nset pages=" + alone + "/page%d.pnm\nset page_dpi=" + std::to_string(dpi) + "\n" +
                  extra);
    r = Scanimage(Batch(options));
    ASSERT_EQ(r.exitCode, 0) << "sheet " << k << ": " << r.err;
    for (auto& page : pagesOut()) single.push_back(std::move(page));
  }
  ASSERT_EQ(batch.size(), single.size());
  // Pages are compared byte for byte, in order.
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_TRUE(batch[i] == single[i]) << "page " << i + 1;
}

void ScanimageE2E::ExpectSecondBackendBatchPagesAsAlone(const std::vector<PaperSize>& papers, bool automatic) {
  WriteSheets(papers, 300);
  std::vector<std::string> options = {"--source", automatic ? "Adf-duplex" : "Adf-front", "--mode", "Color",
                                      "--resolution", "300"};
  // The front-only case fixes the size at A5 with page-auto off; the duplex case leaves size to
  // the scanner.
  if (!automatic) options.insert(options.end(), {"--paper-size", "A5", "--page-auto=no"});
  SCOPED_TRACE(automatic ? "duplex, automatic size" : "front, fixed size");
  ExpectBatchPagesAsAlone(static_cast<int>(papers.size()), 300, options);
}

void ScanimageE2E::ExpectAutoRotationRefused() {
  const dravn_test::RunResult help = Scanimage({"--help"});
  // The help text lists the rotation values without Auto.
  EXPECT_NE(help.out.find("--rotation 0|90|180|270 "), std::string::npos) << help.out;
  const dravn_test::RunResult r = Scanimage(Batch({"--source", "Adf-front", "--rotation", "Auto"}));
  EXPECT_NE(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("rotation"), std::string::npos) << r.err;
  EXPECT_EQ(PagesWritten(), 0);
}

void ScanimageE2E::ExpectBlankBacksCutToTheSheet(const PaperSize& paper, int dpi, int tolerance) {
  // Only the fronts have a page file: the backs are the sheets' blank paper.
  WritePages(2, paper, dpi, true);
  // With no page files for 2 and 4, the backs are whatever the simulator feeds for a face without
  // an image.
  for (int back : {2, 4}) unlink((m_dir + "/pages/page" + std::to_string(back) + ".pnm").c_str());
  WriteScenario(FeedSettings(2, dpi));
  const dravn_test::RunResult r = Scanimage(Batch(
      {"--source", "Adf-duplex", "--paper-size", paper.name, "--resolution", std::to_string(dpi), "--page-auto=yes"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(PagesWritten(), 4) << r.err;
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const dravn_pages::Image page = Scanned(n);
    EXPECT_NEAR(page.width, dravn_pages::PixelsOf(paper.widthMm, dpi), tolerance);
    EXPECT_NEAR(page.height, dravn_pages::PixelsOf(paper.heightMm, dpi), tolerance);
  }
}

std::vector<std::string> ScanimageE2E::Batch(std::vector<std::string> options) const {
  // scanimage fills %d with page numbers, so PagesWritten and Scanned count from page1.
  options.push_back("--batch=" + m_dir + "/out/page%d.pnm");
  return options;
}

int ScanimageE2E::PagesWritten() const {
  int n = 0;
  while (access((m_dir + "/out/page" + std::to_string(n + 1) + ".pnm").c_str(), F_OK) == 0) ++n;
  return n;
}

dravn_pages::Image ScanimageE2E::Scanned(int n) const {
  dravn_pages::Image image;
  // A decode failure is a non-fatal expectation, and the default Image is returned.
  EXPECT_TRUE(dravn_pages::DecodePnm(ReadFile(m_dir + "/out/page" + std::to_string(n) + ".pnm"), &image)) << n;
  return image;
}

}  // namespace dravn_scan_e2e
