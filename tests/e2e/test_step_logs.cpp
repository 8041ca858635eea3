// A transfer that fails inside a device exchange is named in the backend log
// by the step it broke, through the real scanimage: each case fails one
// transfer of a run that otherwise goes through, found in that run's
// transcript, and reads the error lines the backends write to standard error.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "model_catalog.h"
#include "scan_e2e_support.h"
#include "test_support.h"

using dravn_test::ReadFile;

namespace {

using dravn_scan_e2e::PaperSize;
using dravn_scan_e2e::TransferAfter;

constexpr PaperSize kA6{"A6", 105, 148};

struct StepCase {
  const char* step;
  dravn_scan_e2e::TransferMatch first;  // the exchange's first transfer
  int offset;                           // the failed transfer, counted from it
  const char* tag;                      // the logging function
  const char* text;
};

class StepLogs : public dravn_scan_e2e::ScanimageE2E {
 protected:
  using ScanimageE2E::ScanimageE2E;

  std::map<std::string, std::string> Env() override {
    auto env = ScanimageE2E::Env();
    env["DRAVN_DEBUG"] = "10";  // errors, to standard error
    return env;
  }

  // Runs `args` once whole, then once per case with that case's transfer
  // failed, and looks for the case's line among the errors.
  void Expect(const std::vector<std::string>& args, const std::string& settings, const std::vector<StepCase>& cases) {
    WriteScenario(settings);
    auto whole = Scanimage(args);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string transcript = ReadFile(m_dir + "/transcript");
    for (const StepCase& c : cases) {
      SCOPED_TRACE(c.step);
      const int first = TransferAfter(transcript, c.first);
      ASSERT_GT(first, 0) << transcript;
      WriteScenario(settings + "fault transfer " + std::to_string(first + c.offset) + " fail\n");
      auto r = Scanimage(args);
      const std::string line = std::string("] [") + c.tag + "] " + c.text + " \n";
      EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
  }
};

class CorvaneStepLogs : public StepLogs {
 protected:
  CorvaneStepLogs() : StepLogs({"corvane", &dravn::kDocuvaneModels[0]}) {}
};

// One case a test: a failure inside a connection can leave the scanner's
// replies a step out of line, and the close's retries then take seconds.
class SelkoStepLogs : public StepLogs, public ::testing::WithParamInterface<StepCase> {
 protected:
  SelkoStepLogs() : StepLogs({"selko", &dravn::kSelkoModels[0]}) {}
};

// The command block of a SEND DIAGNOSTIC, as the transcript shows it: "C",
// 18 zero bytes, then the CDB.
const std::string kSendDiagnostic = "43" + std::string(36, '0') + "1d";

// The open asks for the first-read date: a diagnostic pair whose halves
// name their failures with "1" and "2".
TEST_F(CorvaneStepLogs, DiagnosticHalvesNameTheirFailures) {
  const char* tag = "KeloDevCtlCorvane::GetSelfTestDate";
  const dravn_scan_e2e::TransferMatch send{" bulk out ", kSendDiagnostic};
  Expect({"-A"}, "",
         {{"first half's command", send, 0, tag, "QV_ERR_CTL_COMMAND1"},
          {"first half's status", send, 2, tag, "QV_ERR_CTL_STATUS1"},
          {"second half's command", send, 3, tag, "QV_ERR_CTL_COMMAND2"},
          {"second half's status", send, 5, tag, "QV_ERR_CTL_STATUS2"}});
}

// The open connects and asks for the name; a batch sends its parameters.
TEST_P(SelkoStepLogs, ExchangeStepNamesItsFailure) {
  WritePages(1, kA6, 100, true);
  Expect(Batch({"--source", "Adf-front", "--paper-size", "A6", "--page-auto=no", "--resolution", "100"}),
         FeedSettings(1, 100), {GetParam()});
}

const char* const kExchange = "CSelkoScanFunc::USBRW";
const char* const kHandshake = "CSelkoScanFunc::ConnectScannerBulk";
const dravn_scan_e2e::TransferMatch kHello{" bulk out ", "9717"}, kNameQuery{" bulk out ", "822803"},
    kParameters{" bulk out ", "822a0b"};

INSTANTIATE_TEST_SUITE_P(
    Steps, SelkoStepLogs,
    ::testing::Values(StepCase{"handshake sent", kHello, 0, kHandshake, "failed to send command of handshaking start"},
                      StepCase{"handshake reply", kHello, 1, kHandshake, "failed to get handshaking reply"},
                      StepCase{"command header", kNameQuery, 0, kExchange, "failed to send command header"},
                      StepCase{"command status", kNameQuery, 1, kExchange, "failed to get the command status"},
                      StepCase{"reply data", kNameQuery, 2, kExchange, "failed to read data(2st)"},
                      StepCase{"data sent", kParameters, 1, kExchange, "failed to read data(1st)"}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
      std::string name;
      for (const char* c = info.param.step; *c; ++c)
        if (isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

}  // namespace
