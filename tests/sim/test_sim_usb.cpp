// The stand-in libusb driven through its API with the loopback model:
// enumeration and descriptors, transfers, every injected fault, the
// transcript and the scenario reader's handling of bad lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using dravn_test::ReadFile;
using dravn_test::WriteFile;

namespace {

// bmRequestType for a vendor request to the device that reads from it (direction bit set).
// kVendorOut below is the same request type in the host-to-device direction.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;

// Splits on '\n' with getline, so a final newline adds no empty element and empty text gives an
// empty vector. The transcript comparisons rely on this to match line for line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using dravn_test::StderrCapture;

// Each test owns one context, its latest device list and every handle recorded in m_handles. Stop
// releases all three, so a test may call Start again for fresh devices without leaking the
// previous ones.
class SimUsb : public ::testing::Test {
 protected:
  // Stop runs first so handles close while their context still exists. Unsetting both variables
  // keeps a later test, or a context made directly with libusb_init, from seeing this test's
  // scenario or transcript.
  void TearDown() override {
    Stop();
    unsetenv("DRAVN_SIM");
    unsetenv("DRAVN_SIM_TRANSCRIPT");
  }

  // Writes the scenario to a fresh file (a new file is a new set of
  // devices), names it in DRAVN_SIM and starts a context.
  void Start(const std::string& scenario, bool transcript = false) {
    // Any previous context is torn down here, so handle pointers obtained before a second Start
    // are no longer usable and must be fetched again.
    Stop();
    m_dir = dravn_test::MakeTempDir("sim-usb");
    WriteFile(m_dir + "/scenario", scenario);
    // Both variables are set before the context is made, so the context starts with this scenario
    // and transcript path in the environment.
    setenv("DRAVN_SIM", (m_dir + "/scenario").c_str(), 1);
    if (transcript)
      setenv("DRAVN_SIM_TRANSCRIPT", (m_dir + "/transcript").c_str(), 1);
    else
      unsetenv("DRAVN_SIM_TRANSCRIPT");
    ASSERT_EQ(libusb_init(&m_ctx), 0);
  }

  // Order matters: handles are closed before the list is freed (with unref) and before
  // libusb_exit, since both belong to the context being ended.
  void Stop() {
    for (auto* h : m_handles) libusb_close(h);
    m_handles.clear();
    if (m_list) libusb_free_device_list(m_list, 1);
    m_list = nullptr;
    if (m_ctx) libusb_exit(m_ctx);
    m_ctx = nullptr;
  }

  // Only the newest list is held: the previous one is freed first, so pointers from an earlier
  // call are valid only as far as something else still references them. The check on m_list[n]
  // asserts the null terminator libusb promises.
  std::vector<libusb_device*> Devices() {
    if (m_list) libusb_free_device_list(m_list, 1);
    ssize_t n = libusb_get_device_list(m_ctx, &m_list);
    EXPECT_GE(n, 0);
    EXPECT_EQ(m_list[n], nullptr);
    // A negative count would give an invalid range, so it is clamped to zero, which yields an
    // empty vector.
    return std::vector<libusb_device*>(m_list, m_list + std::max<ssize_t>(n, 0));
  }

  // Opens the first listed device and claims its interface.
  libusb_device_handle* OpenFirst() {
    auto devices = Devices();
    if (devices.empty()) return nullptr;
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(libusb_open(devices[0], &h), 0);
    if (!h) return nullptr;
    // The handle is recorded before claiming, so Stop closes it even when the claim fails. Returns
    // nullptr when nothing is listed or the open fails.
    m_handles.push_back(h);
    EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    return h;
  }

  // h must already be in m_handles. Removing it keeps Stop from closing it a second time.
  void Close(libusb_device_handle* h) {
    libusb_close(h);
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), h));
  }

  // Only meaningful after Start(..., true), which names this file in DRAVN_SIM_TRANSCRIPT.
  std::string Transcript() { return ReadFile(m_dir + "/transcript"); }

  std::string m_dir;
  // Null between Stop and Start. Stop relies on this to skip libusb_exit.
  libusb_context* m_ctx = nullptr;
  // Owned device list from the last Devices call, freed with the unref flag set.
  libusb_device** m_list = nullptr;
  std::vector<libusb_device_handle*> m_handles;
};

// "<result>/<actual>" and, coming in, "/<bytes>".
std::string BulkOut(libusb_device_handle* h, const std::string& bytes) {
  // The transfer takes a non-const buffer, so the caller's bytes are copied. actual starts at -1
  // so a call that never sets it shows up as "/-1" in the result, for example "0/8" or
  // "LIBUSB_ERROR_IO/0".
  std::string copy = bytes;
  int actual = -1;
  int r = libusb_bulk_transfer(h, 0x02, reinterpret_cast<unsigned char*>(&copy[0]), static_cast<int>(copy.size()),
                               &actual, 1000);
  return std::string(r ? libusb_error_name(r) : "0") + "/" + std::to_string(actual);
}

// Reads from endpoint 0x81 into a zeroed buffer of the requested size. Only the first actual bytes
// are returned, and a negative actual counts as none, so a time-out reads
// "LIBUSB_ERROR_TIMEOUT/0/".
std::string BulkIn(libusb_device_handle* h, int length) {
  std::string buf(static_cast<size_t>(length), '\0');
  int actual = -1;
  int r = libusb_bulk_transfer(h, 0x81, reinterpret_cast<unsigned char*>(&buf[0]), length, &actual, 1000);
  return std::string(r ? libusb_error_name(r) : "0") + "/" + std::to_string(actual) + "/" +
         buf.substr(0, static_cast<size_t>(std::max(actual, 0)));
}

// The first device sets every place and string explicitly; the second uses only vendor and
// product, so its values show the defaults.
TEST_F(SimUsb, EnumeratesDevicesWithTheirIdsPlacesAndDescriptors) {
  Start(
      "# two scanners\n"
      "device loopback 1234:5678 bus=3 address=7 port=4 class=6 serial=SN0042 manufacturer=Maker product=Echo\n"
      "device loopback 2d4e:1101\n");
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 2u);

  libusb_device* first = devices[0];
  EXPECT_EQ(libusb_get_bus_number(first), 3);
  EXPECT_EQ(libusb_get_device_address(first), 7);
  EXPECT_EQ(libusb_get_port_number(first), 4);
  uint8_t ports[7] = {};
  // One port in the chain gives a count of 1. A zero-length buffer cannot hold it, hence OVERFLOW.
  EXPECT_EQ(libusb_get_port_numbers(first, ports, 7), 1);
  EXPECT_EQ(ports[0], 4);
  EXPECT_EQ(libusb_get_port_numbers(first, ports, 0), LIBUSB_ERROR_OVERFLOW);

  libusb_device_descriptor desc;
  ASSERT_EQ(libusb_get_device_descriptor(first, &desc), 0);
  EXPECT_EQ(desc.idVendor, 0x1234);
  EXPECT_EQ(desc.idProduct, 0x5678);
  EXPECT_EQ(desc.bNumConfigurations, 1);
  // Non-zero only because serial= was given; the second device, without one, reports index 0
  // below.
  EXPECT_NE(desc.iSerialNumber, 0);

  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(first, 0, &config), 0);
  ASSERT_EQ(config->bNumInterfaces, 1);
  ASSERT_EQ(config->interface[0].num_altsetting, 1);
  const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
  EXPECT_EQ(alt.bInterfaceNumber, 0);
  EXPECT_EQ(alt.bInterfaceClass, 6);
  // The expected layout is bulk OUT 0x02, bulk IN 0x81 and interrupt IN 0x83. The low two bits of
  // bmAttributes hold the transfer type.
  ASSERT_EQ(alt.bNumEndpoints, 3);
  struct Endpoint {
    uint8_t address, type;
  } expected[] = {
      {0x02, LIBUSB_TRANSFER_TYPE_BULK}, {0x81, LIBUSB_TRANSFER_TYPE_BULK}, {0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(alt.endpoint[i].bEndpointAddress, expected[i].address);
    EXPECT_EQ(alt.endpoint[i].bmAttributes & 3, expected[i].type);
    // The per-endpoint query must agree with the descriptor's wMaxPacketSize.
    EXPECT_EQ(libusb_get_max_packet_size(first, expected[i].address), alt.endpoint[i].wMaxPacketSize);
  }
  const uint8_t configValue = config->bConfigurationValue;
  libusb_free_config_descriptor(config);
  // With bNumConfigurations 1 only index 0 exists. By value, only the reported bConfigurationValue
  // is found and the next value is not.
  EXPECT_EQ(libusb_get_config_descriptor(first, 1, &config), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_get_config_descriptor_by_value(first, configValue + 1, &config), LIBUSB_ERROR_NOT_FOUND);
  ASSERT_EQ(libusb_get_config_descriptor_by_value(first, configValue, &config), 0);
  libusb_free_config_descriptor(config);
  ASSERT_EQ(libusb_get_active_config_descriptor(first, &config), 0);
  libusb_free_config_descriptor(config);
  // 0x05 is none of the three endpoints.
  EXPECT_EQ(libusb_get_max_packet_size(first, 0x05), LIBUSB_ERROR_NOT_FOUND);

  libusb_device_handle* h = nullptr;
  ASSERT_EQ(libusb_open(first, &h), 0);
  // Recorded so Stop closes it. It is never claimed, and string and descriptor reads here do not
  // need a claim.
  m_handles.push_back(h);
  EXPECT_EQ(libusb_get_device(h), first);
  unsigned char text[64];
  struct {
    uint8_t index;
    int result;
    const char* text;
  } strings[] = {{desc.iManufacturer, 5, "Maker"},
                 {desc.iProduct, 4, "Echo"},
                 {desc.iSerialNumber, 6, "SN0042"},
                 {9, LIBUSB_ERROR_PIPE, ""}};
  for (const auto& s : strings) {
    SCOPED_TRACE(s.index);
    ASSERT_EQ(libusb_get_string_descriptor_ascii(h, s.index, text, sizeof text), s.result);
    if (s.result > 0) {
      EXPECT_STREQ(reinterpret_cast<char*>(text), s.text);
    }
  }
  // The raw descriptors over the default control pipe agree.
  ASSERT_EQ(libusb_get_string_descriptor(h, desc.iProduct, 0x0409, text, sizeof text), 10);
  EXPECT_EQ(std::vector<unsigned char>(text, text + 10),
            (std::vector<unsigned char>{10, LIBUSB_DT_STRING, 'E', 0, 'c', 0, 'h', 0, 'o', 0}));
  // A device descriptor is 18 bytes, with idVendor little-endian at offsets 8 and 9 and idProduct
  // at 10 and 11.
  ASSERT_EQ(libusb_get_descriptor(h, LIBUSB_DT_DEVICE, 0, text, sizeof text), LIBUSB_DT_DEVICE_SIZE);
  EXPECT_EQ(text[8] | text[9] << 8, 0x1234);
  EXPECT_EQ(text[10] | text[11] << 8, 0x5678);
  // 39 = 9 (configuration) + 9 (interface) + 3 × 7 (endpoints). bInterfaceClass sits at offset 5
  // of the interface descriptor, which begins right after the 9-byte configuration header.
  ASSERT_EQ(libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, text, sizeof text), 39);
  EXPECT_EQ(text[9 + 5], 6);  // bInterfaceClass

  // Defaults: bus 1, the first free address from 2, vendor class, no
  // serial, the catalogue's model text.
  libusb_device* second = devices[1];
  EXPECT_EQ(libusb_get_bus_number(second), 1);
  // The first device took address 7, so this device gets the first free address counting from 2,
  // which is 2.
  EXPECT_EQ(libusb_get_device_address(second), 2);
  ASSERT_EQ(libusb_get_device_descriptor(second, &desc), 0);
  EXPECT_EQ(desc.iSerialNumber, 0);
  ASSERT_EQ(libusb_get_config_descriptor(second, 0, &config), 0);
  EXPECT_EQ(config->interface[0].altsetting[0].bInterfaceClass, 0xFF);
  libusb_free_config_descriptor(config);
  // Finds the device by vendor and product IDs and opens it; it must be the second listed device.
  // A product ID nobody has gives nullptr below.
  libusb_device_handle* h2 = libusb_open_device_with_vid_pid(m_ctx, 0x2d4e, 0x1101);
  ASSERT_NE(h2, nullptr);
  m_handles.push_back(h2);
  EXPECT_EQ(libusb_get_device(h2), second);
  ASSERT_GT(libusb_get_string_descriptor_ascii(h2, desc.iProduct, text, sizeof text), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "DocuvaneRK50");
  EXPECT_EQ(libusb_open_device_with_vid_pid(m_ctx, 0x2d4e, 0x9999), nullptr);
}

// Every case must list zero devices through a non-null, null-terminated list. Only a named path
// that cannot be read as a file is reported, and a folder gets its own wording as well.
TEST_F(SimUsb, NoScenarioOrAnEmptyOneListsNoDevice) {
  struct Case {
    const char* name;
    bool setVariable;
    bool writeFile;
    const char* text;
    bool folder = false;  // the variable names a folder
  } cases[] = {
      {"unset", false, false, ""},
      {"empty file", true, true, ""},
      {"comments only", true, true, "# nothing here\n\n   \n"},
      {"missing file", true, false, ""},
      {"a folder", true, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory. The scenario file is written only where writeFile is set,
    // and the folder case makes a directory at that path instead.
    std::string dir = dravn_test::MakeTempDir("sim-none");
    if (c.writeFile) WriteFile(dir + "/scenario", c.text);
    if (c.folder) mkdir((dir + "/scenario").c_str(), 0755);
    if (c.setVariable)
      setenv("DRAVN_SIM", (dir + "/scenario").c_str(), 1);
    else
      unsetenv("DRAVN_SIM");
    // The capture covers init, listing and exit, so a message written at any of those steps is
    // seen.
    StderrCapture err;
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    std::string said = err.Stop();
    // setVariable && !writeFile holds for exactly the "missing file" and "a folder" cases. Unset,
    // empty and comments-only stay silent.
    EXPECT_EQ(said.find("cannot read scenario") != std::string::npos, c.setVariable && !c.writeFile) << said;
    EXPECT_EQ(said.find("it is a folder") != std::string::npos, c.folder) << said;
  }
}

// Parameters that would silently do nothing are said once each: a value
// that is not a number, a page pattern that names no file. A pattern that
// is not a one-number format leaves the device out.
TEST_F(SimUsb, SilentMisconfigurationsAreReported) {
  // The first device carries a non-number value and a page pattern matching no file; it is still
  // listed. The second device's %s pattern is not a one-number format, so that device is dropped,
  // leaving one.
  StderrCapture err;
  Start(
      "device selko2 2d4e:1301 bus=1 address=5\nset sheets=2\nset jam_at=two\nset pages=/nonexistent/p%d.pnm\n"
      "device selko2 2d4e:1302 bus=1 address=6\nset pages=/tmp/p%s.pnm\n");
  auto devices = Devices();
  std::string said = err.Stop();
  EXPECT_EQ(devices.size(), 1u);
  // Counts occurrences by restarting the search one character past each match, so each message
  // must appear exactly once, not merely at least once.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = said.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Messages name the device by bus:address as 001:005, then its family.
  EXPECT_EQ(count("001:005 selko2: set jam_at=two: not a number"), 1u) << said;
  EXPECT_EQ(count("001:005 selko2: pages=/nonexistent/p%d.pnm: no page file found"), 1u) << said;
  EXPECT_EQ(count("pages= takes one %d"), 1u) << said;
}

// The replay device: the loopback model answers, and the file changes the
// IN transfers it names (counted over bulk and control IN together).
TEST_F(SimUsb, ReplayDeviceChangesTheTransfersItsFileNames) {
  // Each record is a 5-byte header (kind, then the IN transfer index and the length, both 16-bit
  // little-endian) followed by length bytes.
  auto record = [](int kind, int k, int length, const std::string& bytes = "") {
    return std::string{static_cast<char>(kind), static_cast<char>(k & 0xFF), static_cast<char>(k >> 8),
                       static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)} +
           bytes;
  };
  const std::string dir = dravn_test::MakeTempDir("sim-replay");
  // Traced below, with IN transfers counted from 0: 0 replaces the answer with "XYZ", 1 patches
  // "!!" at offset 1, 2 cuts to 2 bytes, 3 fails the transfer, and 4 patches at offset 9, which
  // lies past a 4-byte reply.
  WriteFile(dir + "/replies", record(0, 0, 3, "XYZ") + record(1, 1, 4, std::string("\x01\x00", 2) + "!!") +
                                  record(2, 2, 2) + record(3, 3, 1) + record(1, 4, 3, std::string("\x09\x00", 2) + "#"));
  // family=loopback picks the model that answers; replies= names the record file.
  Start("device replay 1234:5678\nset family=loopback\nset replies=" + dir + "/replies\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  // The model queues "abcdefghijklmn". Each IN below takes from that queue before its record
  // applies.
  EXPECT_EQ(BulkOut(h, "abcdefghijklmn"), "0/14");
  EXPECT_EQ(BulkIn(h, 2), "0/2/XY") << "replaced, cut to what the host asked for";
  EXPECT_EQ(BulkIn(h, 4), "0/4/c!!f") << "patched from offset 1";
  // The model hands out "ghij"; the record cuts it to 2, and "ij" is not re-queued, so the next
  // read starts at "kl".
  EXPECT_EQ(BulkIn(h, 4), "0/2/gh") << "cut short: the rest of the model's answer is lost";
  EXPECT_EQ(BulkIn(h, 2), "LIBUSB_ERROR_TIMEOUT/0/") << "failed as a time-out (1 % 4), its answer lost";
  unsigned char buf[4];
  // This control IN is transfer 4. Its patch offset 9 exceeds the 4 returned bytes, so the usual
  // 0xA5-based pattern comes back unchanged.
  ASSERT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 4, 1000), 4) << "a patch past the reply is dropped";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], static_cast<unsigned char>(0xA5 + i));
  // "kl" went with the failed transfer 3, so only "mn" is left.
  EXPECT_EQ(BulkIn(h, 8), "0/2/mn") << "the model's own answer again";
  Stop();
  // Without family= nothing can answer, so the device is not listed at all.
  Start("device replay 1234:5678\n");
  EXPECT_TRUE(Devices().empty()) << "no family to answer";
  dravn_test::Run({"rm", "-rf", dir});
}

// Bulk OUT feeds a queue that bulk IN drains in order. Control request 0x04 stores bytes and 0x02
// returns them; 0x01 returns a fixed pattern.
TEST_F(SimUsb, BulkAndControlTransfersRoundTrip) {
  Start("device loopback 1234:5678\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);

  std::string big(1000, '\0');
  // i * 7 gives bytes that differ along the buffer, so a reordering or offset error shows in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(BulkOut(h, big), "0/1000");
  EXPECT_EQ(BulkIn(h, 512), "0/512/" + big.substr(0, 512));
  // 1000 - 512 = 488 bytes are left. A larger buffer receives just those, and the empty queue then
  // times out with nothing moved.
  EXPECT_EQ(BulkIn(h, 4096), "0/488/" + big.substr(512));
  EXPECT_EQ(BulkIn(h, 16), "LIBUSB_ERROR_TIMEOUT/0/");

  unsigned char buf[64];
  ASSERT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 16, 1000), 16);
  // Request 0x01 fills byte i with 0xA5 + i.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], static_cast<unsigned char>(0xA5 + i));
  unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(libusb_control_transfer(h, kVendorOut, 0x04, 0, 0, hello, 5, 1000), 5);
  // Returns the 5 stored bytes even though 64 were offered.
  ASSERT_EQ(libusb_control_transfer(h, kVendorIn, 0x02, 0, 0, buf, sizeof buf, 1000), 5);
  EXPECT_EQ(std::string(buf, buf + 5), "hello");
  // An unknown vendor request stalls.
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x09, 0, 0, buf, 8, 1000), LIBUSB_ERROR_PIPE);

  int actual = -1;
  // The interrupt endpoint has nothing to send: time-out, with actual set to 0 rather than left at
  // -1.
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x83, buf, 8, &actual, 100), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(actual, 0);
  // 0x05 is no endpoint, and 0x83 is an interrupt endpoint used here with a bulk transfer; both
  // give an I/O error.
  EXPECT_EQ(libusb_bulk_transfer(h, 0x05, buf, 8, &actual, 100), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x83, buf, 8, &actual, 100), LIBUSB_ERROR_IO);
}

// Transfers 1 to 3 are: bulk OUT "ABCDEFGH", bulk IN 8, bulk IN 8.
TEST_F(SimUsb, EachTransferFaultStrikesAtItsTransfer) {
  // Worked rows: "short 20" on an 8-byte read changes nothing, so transfer 3 finds the queue
  // empty; "timeout 2" moves 2 bytes and still reports a time-out, leaving 6; a failed OUT queues
  // nothing, so both reads time out; "gone" fails every later transfer.
  struct Case {
    const char* fault;
    std::vector<std::string> expected;
  } cases[] = {
      {"fault transfer 2 fail", {"0/8", "LIBUSB_ERROR_IO/0/", "0/8/ABCDEFGH"}},
      {"fault transfer 2 stall", {"0/8", "LIBUSB_ERROR_PIPE/0/", "0/8/ABCDEFGH"}},
      {"fault transfer 2 short 3", {"0/8", "0/3/ABC", "0/5/DEFGH"}},
      {"fault transfer 2 short 20", {"0/8", "0/8/ABCDEFGH", "LIBUSB_ERROR_TIMEOUT/0/"}},
      {"fault transfer 2 timeout", {"0/8", "LIBUSB_ERROR_TIMEOUT/0/", "0/8/ABCDEFGH"}},
      {"fault transfer 2 timeout 2", {"0/8", "LIBUSB_ERROR_TIMEOUT/2/AB", "0/6/CDEFGH"}},
      {"fault transfer 2 gone", {"0/8", "LIBUSB_ERROR_NO_DEVICE/0/", "LIBUSB_ERROR_NO_DEVICE/0/"}},
      {"fault transfer 1 short 3", {"0/3", "0/3/ABC", "LIBUSB_ERROR_TIMEOUT/0/"}},
      {"fault transfer 1 fail", {"LIBUSB_ERROR_IO/0", "LIBUSB_ERROR_TIMEOUT/0/", "LIBUSB_ERROR_TIMEOUT/0/"}},
      {"fault transfer 1 timeout 5", {"LIBUSB_ERROR_TIMEOUT/5", "0/5/ABCDE", "LIBUSB_ERROR_TIMEOUT/0/"}},
      {"fault transfer 3 stall", {"0/8", "0/8/ABCDEFGH", "LIBUSB_ERROR_PIPE/0/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh Start per case means fresh devices, so transfer counting restarts at 1.
    Start(std::string("device loopback 1234:5678\n") + c.fault + "\n");
    libusb_device_handle* h = OpenFirst();
    ASSERT_NE(h, nullptr);
    std::vector<std::string> got{BulkOut(h, "ABCDEFGH"), BulkIn(h, 8), BulkIn(h, 8)};
    EXPECT_EQ(got, c.expected);
  }
}

// A held transfer waits while its file is there, without the device lock
// (another transfer of the program goes on meanwhile), then moves its data.
// The file is the rest of the hold line: the blanks inside its name stay,
// those around it and a CR line end do not.
TEST_F(SimUsb, AHeldTransferWaitsUntilItsFileIsGone) {
  const struct {
    const char* before;
    const char* after;
  } forms[] = {{" ", ""}, {"  \t", " \t"}, {" ", "\r"}, {" ", "  \r"}};
  for (const auto& form : forms) {
    // PrintToString quotes the label and escapes tab and CR, so each form is legible in a failure
    // trace.
    SCOPED_TRACE(testing::PrintToString("hold" + std::string(form.before) + "<file>" + form.after));
    const std::string dir = dravn_test::MakeTempDir("sim-hold");
    Start("device loopback 1234:5678\nfault transfer 2 hold" + std::string(form.before) + dir + "/held  file" +
          form.after + "\n");
    libusb_device_handle* h = OpenFirst();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(BulkOut(h, "ABCDEFGH"), "0/8");
    // done lets the wait below end if the transfer turns out not to be held, instead of spinning
    // forever.
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
      got = BulkIn(h, 8);
      done = true;
    });
    // Whatever the hold made, under whatever name: removed, it ends the hold.
    // A transfer that is not held ends the wait by ending.
    std::vector<std::string> made;
    // Polls until the hold creates something in the directory. The names seen are kept, since
    // removing exactly those is what releases the hold.
    while ((made = dravn_test::ListDir(dir)).empty() && !done)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unsigned char buf[4];
    // Transfer 3 on the same handle runs while transfer 2 is held; it returning 4 shows the hold
    // does not keep the device locked.
    const int other = libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, sizeof buf, 1000);
    // Sampled before the unlink, so it records whether the held read finished early.
    const bool doneWhileHeld = done;
    for (const std::string& name : made) unlink((dir + "/" + name).c_str());
    reader.join();
    EXPECT_EQ(made, std::vector<std::string>{"held  file"});
    EXPECT_EQ(other, 4);
    EXPECT_FALSE(doneWhileHeld);
    EXPECT_EQ(got, "0/8/ABCDEFGH");
  }
}

TEST_F(SimUsb, ControlAndInterruptTransfersCountButStringReadsDoNot) {
  // Counting: 1 control, (string read, not counted), 2 control stalls, 3 raw descriptor read, 4
  // control cut to 4, 5 interrupt fails, 6 interrupt times out normally.
  Start("device loopback 1234:5678\nfault transfer 2 stall\nfault transfer 4 short 4\nfault transfer 5 fail\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  unsigned char buf[64];
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 16, 1000), 16);                   // 1
  EXPECT_GT(libusb_get_string_descriptor_ascii(h, 2, buf, sizeof buf), 0);                           // not counted
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 16, 1000), LIBUSB_ERROR_PIPE);    // 2
  // The raw descriptor read counts as transfer 3, unlike the string read above it.
  EXPECT_EQ(libusb_get_descriptor(h, LIBUSB_DT_DEVICE, 0, buf, sizeof buf), LIBUSB_DT_DEVICE_SIZE);  // 3
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 16, 1000), 4);                    // 4
  int actual = -1;
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x83, buf, 8, &actual, 100), LIBUSB_ERROR_IO);       // 5
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x83, buf, 8, &actual, 100), LIBUSB_ERROR_TIMEOUT);  // 6
}

TEST_F(SimUsb, OpenAndClaimFailWithTheInjectedErrno) {
  struct Case {
    const char* fault;
    bool atClaim;
    int result;
    int sysErrno;
  } cases[] = {
      {"fault open EACCES", false, LIBUSB_ERROR_ACCESS, EACCES},
      {"fault open EPERM", false, LIBUSB_ERROR_ACCESS, EPERM},
      {"fault open EBUSY", false, LIBUSB_ERROR_BUSY, EBUSY},
      {"fault open 19", false, LIBUSB_ERROR_NO_DEVICE, ENODEV},
      {"fault open EIO", false, LIBUSB_ERROR_IO, EIO},
      {"fault claim EBUSY", true, LIBUSB_ERROR_BUSY, EBUSY},
      {"fault claim EACCES", true, LIBUSB_ERROR_ACCESS, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Start(std::string("device loopback 1234:5678\n") + c.fault + "\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    // Without times=, every attempt fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
      libusb_device_handle* h = nullptr;
      // Cleared before each call, so the check proves the failing call set errno.
      errno = 0;
      int r = libusb_open(devices[0], &h);
      if (c.atClaim) {
        ASSERT_EQ(r, 0);
        errno = 0;
        r = libusb_claim_interface(h, 0);
        // Closed in the loop, since it is not recorded in m_handles.
        libusb_close(h);
      }
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(errno, c.sysErrno);
    }
  }
}

TEST_F(SimUsb, AnErrnoFaultWithACountFailsThatManyCalls) {
  // times=2 fails the first two opens and times=1 the first claim. After that both calls succeed.
  Start("device loopback 1234:5678\nfault open EBUSY times=2\nfault claim EACCES times=1\n");
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 1u);
  libusb_device_handle* h = nullptr;
  EXPECT_EQ(libusb_open(devices[0], &h), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_open(devices[0], &h), LIBUSB_ERROR_BUSY);
  ASSERT_EQ(libusb_open(devices[0], &h), 0);
  m_handles.push_back(h);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_ACCESS);
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
}

// In one process a second handle cannot claim an interface held by the first. A nonexistent
// interface and a release without a claim both give NOT_FOUND.
TEST_F(SimUsb, OneHandleAtATimeClaimsTheInterface) {
  Start("device loopback 1234:5678\n");
  libusb_device_handle* first = OpenFirst();
  ASSERT_NE(first, nullptr);
  libusb_device_handle* second = nullptr;
  ASSERT_EQ(libusb_open(Devices()[0], &second), 0);
  m_handles.push_back(second);
  EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_claim_interface(second, 1), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_release_interface(second, 0), LIBUSB_ERROR_NOT_FOUND);
  Close(first);  // closing gives the interface up
  EXPECT_EQ(libusb_claim_interface(second, 0), 0);
}

// ---- claims seen by other processes ----

// The libusb result of claiming `interfaceNumber` of the first device from
// a forked process of its own, which then ends; with `scenario`, the first
// device of that scenario.
int ClaimElsewhere(libusb_context* ctx, int interfaceNumber = 0, const std::string& scenario = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!scenario.empty() && (setenv("DRAVN_SIM", scenario.c_str(), 1) != 0 || libusb_init(&ctx) != 0)) _exit(100);
    libusb_device** list = nullptr;
    libusb_device_handle* h = nullptr;
    if (libusb_get_device_list(ctx, &list) < 1 || libusb_open(list[0], &h) != 0) _exit(100);
    const int r = libusb_claim_interface(h, interfaceNumber);
    _exit(r == LIBUSB_ERROR_BUSY && errno == EBUSY ? 1 : r == 0 ? 0 : 101);
  }
  int status = 0;
  // A failed fork, a failed wait or a signalled child all count as OTHER.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return LIBUSB_ERROR_OTHER;
  return WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status) == 1 ? LIBUSB_ERROR_BUSY : LIBUSB_ERROR_OTHER;
}

// A process that claims interface 0 of the first device and then waits
// for a word: 'r' releases it, 'c' closes the handle, 'x' exits; each
// answered with a byte once done.
struct Holder {
  pid_t pid = -1;
  int to = -1, from = -1;

  explicit Holder(libusb_context* ctx) {
    int down[2], up[2];
    // If either pipe fails, pid stays -1 and the descriptors stay -1, so the destructor does
    // nothing.
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      libusb_device** list = nullptr;
      libusb_device_handle* h = nullptr;
      char answer = libusb_get_device_list(ctx, &list) >= 1 && libusb_open(list[0], &h) == 0 &&
                            libusb_claim_interface(h, 0) == 0
                        ? 'y'
                        : 'n';
      if (write(up[1], &answer, 1) != 1) _exit(2);
      char word;
      while (read(down[0], &word, 1) == 1) {
        if (word == 'r') libusb_release_interface(h, 0);
        if (word == 'c') libusb_close(h);
        if (word == 'x') _exit(0);
        if (write(up[1], &word, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    to = down[1];
    from = up[0];
  }
  // Kills and reaps a holder still running, so no child outlives its test iteration.
  ~Holder() {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  char Answer() {
    char c = 0;
    // 0 on EOF or error, which never equals 'y' or an echoed word.
    return read(from, &c, 1) == 1 ? c : 0;
  }
  // True only when the child echoes the word, that is, after it has acted.
  bool Tell(char word) { return write(to, &word, 1) == 1 && Answer() == word; }
  // waitpid makes sure the process is gone before the caller checks the claim again. pid is
  // cleared so the destructor does not kill a reaped, possibly reused pid.
  void End(bool killed) {
    if (killed)
      kill(pid, SIGKILL);
    else if (write(to, "x", 1) != 1)
      kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// An interface that another live process holds is busy, as the kernel
// answers; released, closed or with its holder ended (SIGKILL too), it is
// free. Other interfaces, and the same place in another scenario, are
// other devices' business.
TEST_F(SimUsb, AnInterfaceAnotherProcessHoldsIsBusyUntilItGivesItBack) {
  // release and close are sent as their first letters 'r' and 'c'; exit and kill end the holder
  // process.
  const char* ways[] = {"release", "close", "exit", "kill"};
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    // interfaces=255,8 gives interfaces 0 and 1, so interface 1 stays free while 0 is held.
    Start("device loopback 1234:5678 bus=2 address=9 interfaces=255,8\n", true);
    Holder holder(m_ctx);
    ASSERT_EQ(holder.Answer(), 'y');
    EXPECT_EQ(ClaimElsewhere(m_ctx), LIBUSB_ERROR_BUSY);
    // Interface 1 is free even while 0 is held.
    EXPECT_EQ(ClaimElsewhere(m_ctx, 1), 0);
    libusb_device_handle* mine = nullptr;
    ASSERT_EQ(libusb_open(Devices()[0], &mine), 0);
    m_handles.push_back(mine);
    errno = 0;
    EXPECT_EQ(libusb_claim_interface(mine, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(errno, EBUSY);
    // Another scenario's device at the same place is another device.
    WriteFile(m_dir + "/other", "device loopback 1234:5678 bus=2 address=9\n");
    EXPECT_EQ(ClaimElsewhere(m_ctx, 0, m_dir + "/other"), 0);
    if (way == "release" || way == "close")
      ASSERT_TRUE(holder.Tell(way[0]));
    else
      holder.End(way == "kill");
    EXPECT_EQ(ClaimElsewhere(m_ctx), 0);
    mine = nullptr;
    ASSERT_EQ(libusb_open(Devices()[0], &mine), 0);
    m_handles.push_back(mine);
    EXPECT_EQ(libusb_claim_interface(mine, 0), 0);
    // The transcript records this process's own refused claim of interface 0 on 002:009.
    EXPECT_NE(Transcript().find("002:009 claim 0 -> LIBUSB_ERROR_BUSY\n"), std::string::npos);
  }
}

// A claim belongs to the open file, as a usbfs claim does: a forked process
// shares it until it runs another program, and a release by either gives
// it back; a close by one leaves it held while the other keeps the file.
TEST_F(SimUsb, AForkedProcessSharesTheClaimUntilItRunsAProgram) {
  // Worked cases: after a plain fork the child still has the open file, so the parent's close
  // leaves the claim held (BUSY); a release gives it back for both (0); after exec the child holds
  // nothing (0). Once the child is reaped, every case is free.
  const struct {
    const char* label;
    bool exec;
    bool release;  // the parent releases before it closes
    int whileChildLives;
  } cases[] = {
      {"fork, close", false, false, LIBUSB_ERROR_BUSY},
      {"fork, release", false, true, 0},
      {"fork and exec, close", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Start("device loopback 1234:5678\n");
    libusb_device_handle* h = OpenFirst();
    ASSERT_NE(h, nullptr);
    int go[2], up[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(up), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // It says it is ready (after the exec, when it runs a program) and
      // waits for a line.
      dup2(go[0], 0);
      dup2(up[1], 1);
      if (c.exec) execlp("sh", "sh", "-c", "echo; read line", static_cast<char*>(nullptr));
      char b = '\n';
      // Reached without exec, or if exec fails: it signals ready and waits the same way.
      if (write(1, &b, 1) != 1 || read(0, &b, 1) != 1) _exit(3);
      _exit(0);
    }
    // The parent closes the child's ends so reads see EOF if the child dies.
    close(go[0]);
    close(up[1]);
    char ready = 0;
    // Waits until the child exists (and has exec'd) before closing, so the case measures what it
    // names.
    ASSERT_EQ(read(up[0], &ready, 1), 1);
    close(up[0]);
    if (c.release) {
      EXPECT_EQ(libusb_release_interface(h, 0), 0);
    }
    Close(h);
    EXPECT_EQ(ClaimElsewhere(m_ctx), c.whileChildLives);
    // The line lets the child finish. Reaping it must then free the claim in every case.
    EXPECT_EQ(write(go[1], "\n", 1), 1);
    close(go[1]);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(ClaimElsewhere(m_ctx), 0);
  }
}

TEST_F(SimUsb, AGoneDeviceAnswersNoDeviceAndLeavesLaterLists) {
  // Transfer 2 of the first device makes it gone. The second device, at address 6, must still be
  // listed afterwards.
  Start("device loopback 1234:5678 address=5\nfault transfer 2 gone\ndevice loopback 1234:9999 address=6\n");
  libusb_device* dev = Devices()[0];
  // OpenFirst calls Devices, which frees the list dev came from. The extra reference keeps dev
  // valid for the open attempt below.
  libusb_ref_device(dev);
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BulkOut(h, "x"), "0/1");
  // Transfer 1 succeeds; transfer 2 is the gone fault.
  EXPECT_EQ(BulkOut(h, "x"), "LIBUSB_ERROR_NO_DEVICE/0");
  unsigned char buf[16];
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 16, 1000), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 2, buf, sizeof buf), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
  libusb_device_handle* again = nullptr;
  // After that every call on the handle, and a fresh open of the device, answers NO_DEVICE.
  EXPECT_EQ(libusb_open(dev, &again), LIBUSB_ERROR_NO_DEVICE);
  libusb_unref_device(dev);

  auto devices = Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(libusb_get_device_address(devices[0]), 6);

  // The same scenario in the same process: the device stays gone, also for
  // the default context, however often it is started.
  ASSERT_EQ(libusb_init(nullptr), 0);
  ASSERT_EQ(libusb_init(nullptr), 0);
  libusb_exit(nullptr);
  libusb_device** list = nullptr;
  EXPECT_EQ(libusb_get_device_list(nullptr, &list), 1);
  libusb_free_device_list(list, 1);
  libusb_exit(nullptr);
}

TEST_F(SimUsb, TheTranscriptHasOneLinePerEvent) {
  // short 2 at #3 cuts the 4-byte control read to 2 bytes, logged as "a5a6". OUT data is logged in
  // hex, the 100-byte OUT only for its first 64 bytes (128 hex digits).
  Start("device loopback 1234:5678 bus=1 address=4\nfault transfer 3 short 2\n", true);
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BulkOut(h, "\x01\x02\x03"), "0/3");
  EXPECT_EQ(BulkIn(h, 16), "0/3/\x01\x02\x03");
  unsigned char buf[128];
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 4, 1000), 2);
  int actual;
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x83, buf, 8, &actual, 100), LIBUSB_ERROR_TIMEOUT);
  unsigned char ab[] = {'a', 'b'};
  EXPECT_EQ(libusb_control_transfer(h, kVendorOut, 0x04, 1, 2, ab, 2, 1000), 2);
  EXPECT_EQ(BulkOut(h, std::string(100, 'Z')), "0/100");
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  // Failed calls are logged with their error name just like successful ones.
  EXPECT_EQ(libusb_claim_interface(h, 3), LIBUSB_ERROR_NOT_FOUND);
  Close(h);

  std::string zHex;
  for (int i = 0; i < 64; ++i) zHex += "5a";  // only the first 64 bytes
  std::vector<std::string> expected = {
      "001:004 open -> 0",
      "001:004 claim 0 -> 0",
      "001:004 #1 bulk out ep=0x02 len=3 actual=3 -> 0 010203",
      "001:004 #2 bulk in ep=0x81 len=16 actual=3 -> 0 010203",
      "001:004 #3 control in type=0xc0 req=0x01 value=0x0000 index=0x0000 len=4 actual=2 -> 2 a5a6",
      "001:004 #4 interrupt in ep=0x83 len=8 actual=0 -> LIBUSB_ERROR_TIMEOUT",
      "001:004 #5 control out type=0x40 req=0x04 value=0x0001 index=0x0002 len=2 actual=2 -> 2 6162",
      "001:004 #6 bulk out ep=0x02 len=100 actual=100 -> 0 " + zHex,
      "001:004 release 0 -> 0",
      "001:004 claim 3 -> LIBUSB_ERROR_NOT_FOUND",
      "001:004 close",
  };
  // Read after Close, so the "close" line is already written.
  EXPECT_EQ(Lines(Transcript()), expected);
}

// Each child makes its own context after fork and appends to the same file. Per process that is
// open, close and two transfers per round: 3 × (2 × 40 + 2) = 246 lines. The regex rejects any
// torn or merged line.
TEST_F(SimUsb, ProcessesShareOneTranscriptWithoutLosingLines) {
  constexpr int kProcesses = 3;
  constexpr int kRounds = 40;
  // Set up by hand without Start, so the parent makes no context of its own.
  m_dir = dravn_test::MakeTempDir("sim-usb");
  WriteFile(m_dir + "/scenario", "device loopback 1234:5678 bus=1 address=2\n");
  setenv("DRAVN_SIM", (m_dir + "/scenario").c_str(), 1);
  setenv("DRAVN_SIM_TRANSCRIPT", (m_dir + "/transcript").c_str(), 1);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens the transcript itself.
      libusb_context* ctx = nullptr;
      libusb_device** list = nullptr;
      libusb_device_handle* h = nullptr;
      // Exit 2 means setup failed and 3 a transfer failed. No interface is claimed, and the
      // exit-code check expects transfers to work without one.
      if (libusb_init(&ctx) || libusb_get_device_list(ctx, &list) != 1 || libusb_open(list[0], &h)) _exit(2);
      // The first byte is the child's index 0 to 2, which the regex's 0[0-2] allows.
      unsigned char data[4] = {static_cast<unsigned char>(p), 1, 2, 3};
      int actual;
      for (int i = 0; i < kRounds; ++i)
        if (libusb_bulk_transfer(h, 0x02, data, 4, &actual, 100) ||
            libusb_bulk_transfer(h, 0x81, data, 4, &actual, 100))
          _exit(3);
      libusb_close(h);
      libusb_free_device_list(list, 1);
      libusb_exit(ctx);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto lines = Lines(Transcript());
  EXPECT_EQ(lines.size(), static_cast<size_t>(kProcesses * (2 * kRounds + 2)));
  std::regex line("001:002 (open -> 0|close|#[0-9]+ bulk (out ep=0x02|in ep=0x81) len=4 actual=4 -> 0 0[0-2]010203)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

// A scan thread's bulk echo and the main thread's control reads share one handle. Each round makes
// 3 transfers, so 600 distinct numbers with a maximum of 600 means numbering from 1 with no
// repeats or gaps.
TEST_F(SimUsb, TwoThreadsUseOneDeviceAtOnce) {
  constexpr int kRounds = 200;
  Start("device loopback 1234:5678\n", true);
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  std::atomic<int> errors{0};
  // The scan thread's bulk exchanges and the application's control reads.
  std::thread scan([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Distinct words per round let a reply belonging to another round show as an error.
      std::string word = "w" + std::to_string(i);
      if (BulkOut(h, word) != "0/" + std::to_string(word.size()) ||
          BulkIn(h, 64) != "0/" + std::to_string(word.size()) + "/" + word)
        ++errors;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    unsigned char buf[8];
    // The 8th byte of request 0x01's pattern is 0xA5 + 7 = 0xAC.
    if (libusb_control_transfer(h, kVendorIn, 0x01, 0, 0, buf, 8, 1000) != 8 || buf[7] != 0xAC) ++errors;
  }
  scan.join();
  EXPECT_EQ(errors.load(), 0);
  // Every transfer got its own number.
  std::set<long> numbers;
  std::regex numbered("001:002 #([0-9]+) .*");
  for (const auto& l : Lines(Transcript())) {
    std::smatch m;
    if (std::regex_match(l, m, numbered)) numbers.insert(std::stol(m[1]));
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(3 * kRounds));
  EXPECT_EQ(*numbers.rbegin(), 3 * kRounds);
}

// With state= the bytes stored by request 0x04 survive into a new set of devices. Without state=,
// the device starts empty and request 0x02 returns 0 bytes.
TEST_F(SimUsb, ModelStateFilesOutliveTheDevices) {
  std::string state = dravn_test::MakeTempDir("sim-state") + "/stored";
  Start("device loopback 1234:5678\nset state=" + state + "\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  unsigned char keep[] = {'k', 'e', 'e', 'p'};
  ASSERT_EQ(libusb_control_transfer(h, kVendorOut, 0x04, 0, 0, keep, 4, 1000), 4);

  // A new scenario file makes new devices, as another process would.
  Start("device loopback 1234:5678\nset state=" + state + "\n");
  h = OpenFirst();
  ASSERT_NE(h, nullptr);
  unsigned char buf[16];
  ASSERT_EQ(libusb_control_transfer(h, kVendorIn, 0x02, 0, 0, buf, sizeof buf, 1000), 4);
  EXPECT_EQ(std::string(buf, buf + 4), "keep");

  Start("device loopback 1234:5678\n");
  h = OpenFirst();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(libusb_control_transfer(h, kVendorIn, 0x02, 0, 0, buf, sizeof buf, 1000), 0);
}

// A state path as long as a deep build folder makes it is used whole; one
// the system refuses is said, not dropped in silence.
TEST_F(SimUsb, AStateFileIsKeptUnderALongPathOrSaidToBeLost) {
  // Appends 61-character segments until the path reaches 700 characters, then creates it.
  std::string deep = dravn_test::MakeTempDir("sim-state-long");
  while (deep.size() < 700) deep += "/" + std::string(60, 'd');
  ASSERT_EQ(dravn_test::Run({"mkdir", "-p", deep}).exitCode, 0);
  const struct {
    std::string path;
    const char* said;  // null: kept
  } cases[] = {
      {deep + "/stored", nullptr},
      {deep + "/" + std::string(300, 'n'), "File name too long"},
      {deep + "/missing/stored", "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Traces by size, since the path itself is too long to read usefully.
    SCOPED_TRACE(c.path.size());
    const std::string scenario = "device loopback 1234:5678\nset state=" + c.path + "\n";
    StderrCapture err;
    Start(scenario);
    libusb_device_handle* h = OpenFirst();
    ASSERT_NE(h, nullptr);
    unsigned char keep[] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(libusb_control_transfer(h, kVendorOut, 0x04, 0, 0, keep, 4, 1000), 4);
    Start(scenario);  // new devices, as another process would make
    h = OpenFirst();
    ASSERT_NE(h, nullptr);
    unsigned char buf[16];
    const int got = libusb_control_transfer(h, kVendorIn, 0x02, 0, 0, buf, sizeof buf, 1000);
    // Stopped before the capture ends, so a message written while the context ends is captured
    // too.
    Stop();
    const std::string said = err.Stop();
    if (!c.said) {
      ASSERT_EQ(got, 4);
      EXPECT_EQ(std::string(buf, buf + 4), "keep");
      EXPECT_EQ(ReadFile(c.path), "keep");
      EXPECT_EQ(said, "");
    } else {
      // When the state could not be written, the new device starts empty and returns 0 bytes.
      EXPECT_EQ(got, 0);
      EXPECT_NE(said.find("dravn-sim: cannot write state file " + c.path + ": " + c.said), std::string::npos) << said;
    }
  }
}

TEST_F(SimUsb, LatencyDelaysEveryTransfer) {
  // Four transfers at 25 ms each should take at least 100 ms. Only the lower bound is checked.
  Start("device loopback 1234:5678\nset latency_ms=25\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(BulkOut(h, "x"), "0/1");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// Each line's number must be reported exactly when bad is true. Lines before any device, a
// duplicate bus 1 address 2, an unknown key and a second fault on the same transfer are bad. A set
// line after a skipped device is dropped silently with it.
TEST_F(SimUsb, BadScenarioLinesAreReportedAndSkipped) {
  struct Line {
    std::string text;
    bool bad;
  };
  std::string garbage(100000, 'x');
  // A 100000-character line with a NUL inside must be reported and skipped, not cut at the NUL or
  // at some length.
  garbage[500] = '\0';
  std::vector<Line> lines = {
      {"set early=1", true},
      {"fault transfer 1 fail", true},
      {"# a comment", false},
      {"device loopback 1234:0001", false},
      {"frobnicate now", true},
      {"device", true},
      {"device nosuchfamily 1234:0002", true},
      {"set belongs=to-the-skipped-device", false},
      {"device loopback 12345:0002", true},
      {"device loopback 1234:0003 bus=0", true},
      {"device loopback 1234:0004 colour=red", true},
      {"device loopback 1234:0005 address=2", true},  // the first device's default address
      {"device loopback 1234:0006 bus=1 address=9", false},
      {"set novalue", true},
      {"fault transfer 0 fail", true},
      {"fault transfer 3 explode", true},
      {"fault transfer 3 short", true},
      {"fault transfer 3 short -1", true},
      {"fault transfer 3 hold", true},
      {"fault transfer 3 hold /tmp/a b", false},  // one file, its name with a blank
      {"fault open ENOTANERRNO", true},
      {"fault open EBUSY times=0", true},
      {"fault transfer 2 stall", false},
      {"fault transfer 2 fail", true},
      {"fault", true},
      {garbage, true},
      {"device loopback 1234:0007 serial=", false},
  };
  std::string text;
  for (const auto& l : lines) text += l.text + "\n";
  std::string dir = dravn_test::MakeTempDir("sim-bad");
  StderrCapture err;
  Start(text);
  std::string said = err.Stop();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The trailing ": " keeps "scenario:1: " from matching inside "scenario:10: ".
    std::string where = "scenario:" + std::to_string(i + 1) + ": ";
    EXPECT_EQ(said.find(where) != std::string::npos, lines[i].bad) << where << "\n" << said;
  }
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 3u);
  std::vector<int> products;
  for (auto* d : devices) {
    libusb_device_descriptor desc;
    libusb_get_device_descriptor(d, &desc);
    products.push_back(desc.idProduct);
  }
  // The survivors are 0001, 0006 and 0007, the last with an empty serial= accepted.
  EXPECT_EQ(products, (std::vector<int>{1, 6, 7}));
  // The stall at transfer 2 stands; the fail that wanted the same transfer
  // was dropped.
  libusb_device_handle* h = nullptr;
  // Device 0006 received the faults that follow it. Its stall on transfer 2 stands, and no claim
  // is needed for the transfers.
  ASSERT_EQ(libusb_open(devices[1], &h), 0);
  m_handles.push_back(h);
  EXPECT_EQ(BulkOut(h, "a"), "0/1");
  EXPECT_EQ(BulkOut(h, "a"), "LIBUSB_ERROR_PIPE/0");
}

// Calls a scanner program may make but the model does not support: hotplug, asynchronous transfers
// and event handling report NOT_SUPPORTED, while kernel-driver and configuration calls succeed
// with neutral answers.
TEST_F(SimUsb, UnusedApiGivesHarmlessAnswers) {
  Start("device loopback 1234:5678\n");
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_CAPABILITY), 1);
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
  libusb_hotplug_callback_handle cb;
  EXPECT_EQ(libusb_hotplug_register_callback(m_ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, nullptr, nullptr, &cb),
            LIBUSB_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_ACCESS), "LIBUSB_ERROR_ACCESS");
  EXPECT_STRNE(libusb_strerror(LIBUSB_ERROR_BUSY), "");
  EXPECT_EQ(libusb_get_version()->major, 1);
  EXPECT_EQ(libusb_set_option(m_ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING), 0);
  libusb_transfer* t = libusb_alloc_transfer(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_NOT_SUPPORTED);
  libusb_free_transfer(t);
  EXPECT_EQ(libusb_handle_events(m_ctx), LIBUSB_ERROR_NOT_SUPPORTED);
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
  int config = 0;
  EXPECT_EQ(libusb_get_configuration(h, &config), 0);
  EXPECT_EQ(config, 1);
  EXPECT_EQ(libusb_set_interface_alt_setting(h, 0, 0), 0);
  EXPECT_EQ(libusb_clear_halt(h, 0x81), 0);
  EXPECT_EQ(libusb_reset_device(h), 0);
}

TEST_F(SimUsb, SeveralInterfacesEachWithItsClassAndEachClaimable) {
  StderrCapture capture;
  // "6,x" has a value that is not a number, and nine interfaces are refused, so only the first
  // device is listed.
  Start(
      "device loopback 2d4e:1101 interfaces=255,8,0\n"
      "device loopback 2d4e:1102 interfaces=6,x\n"
      "device loopback 2d4e:1103 interfaces=1,2,3,4,5,6,7,8,9\n");
  std::string said = capture.Stop();
  // Messages name the scenario line after a colon, so ":2:" and ":3:" point at the two refused
  // devices.
  EXPECT_NE(said.find(":2: bad value for interfaces"), std::string::npos) << said;
  EXPECT_NE(said.find(":3: bad value for interfaces"), std::string::npos) << said;
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 1u);
  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(devices[0], 0, &config), 0);
  ASSERT_EQ(config->bNumInterfaces, 3);
  const uint8_t classes[] = {255, 8, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(config->interface[i].altsetting[0].bInterfaceNumber, i);
    EXPECT_EQ(config->interface[i].altsetting[0].bInterfaceClass, classes[i]);
    EXPECT_EQ(config->interface[i].altsetting[0].bNumEndpoints, 3);
  }
  libusb_free_config_descriptor(config);
  libusb_device_handle* h = nullptr;
  ASSERT_EQ(libusb_open(devices[0], &h), 0);
  m_handles.push_back(h);
  unsigned char raw[128];
  // Each interface adds 9 + 3 × 7 = 30 bytes, so three interfaces give 9 + 90 = 99. That fits in
  // wTotalLength's low byte (raw[2]); raw[4] is bNumInterfaces.
  ASSERT_EQ(libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, raw, sizeof raw), 9 + 3 * 30);
  EXPECT_EQ(raw[2], 9 + 3 * 30);
  EXPECT_EQ(raw[4], 3);
  // The second interface descriptor starts at 9 + 30; its number sits at offset 2 and its class at
  // offset 5.
  EXPECT_EQ(raw[9 + 30 + 2], 1);  // second interface's number
  EXPECT_EQ(raw[9 + 30 + 5], 8);  // and its class
  EXPECT_EQ(libusb_claim_interface(h, 2), 0);
  EXPECT_EQ(libusb_release_interface(h, 2), 0);
  // Interfaces are 0 to 2, so 3 is not found.
  EXPECT_EQ(libusb_claim_interface(h, 3), LIBUSB_ERROR_NOT_FOUND);
}

}  // namespace

// A port reset ends the exchange under way: a reply left unread and data a
// command still waits for are dropped, so the next command is taken as one.
TEST_F(SimUsb, ResetDropsTheExchangeUnderWay) {
  // 16-byte Selko2 blocks: signature 0x230, opcode, 0, sub-code, 0, parameter,
  // 0, 0, data length.
  auto block = [](int opcode, int sub, int length) {
    // The length is stored little-endian at offsets 12 and 13. All other bytes are fixed or zero.
    std::string b = {'\x30', '\x02', 0, 0, static_cast<char>(opcode), 0, static_cast<char>(sub), 0, 0, 0, 0, 0,
                     static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), 0, 0};
    return b;
  };
  // Bus and address are left to their defaults. No fault lines are used.
  Start("device selko2 2d4e:1301\n");
  libusb_device_handle* h = OpenFirst();
  ASSERT_NE(h, nullptr);
  // An NVRAM read whose status and data are never read.
  EXPECT_EQ(BulkOut(h, block(0x28, 0x10, 288)), "0/16");
  EXPECT_EQ(libusb_reset_device(h), 0);
  // Without the reset, the read's status would be waiting. The reset drops it, so the read times
  // out. 21 is the length of "LIBUSB_ERROR_TIMEOUT/".
  EXPECT_EQ(BulkIn(h, 32).substr(0, 21), "LIBUSB_ERROR_TIMEOUT/");
  // An NVRAM write whose data never came: the next block is a command.
  EXPECT_EQ(BulkOut(h, block(0x2A, 0x10, 288)), "0/16");
  // The write's status comes back as 32 bytes while its 288 data bytes are still expected.
  EXPECT_EQ(BulkIn(h, 32).substr(0, 5), "0/32/");
  EXPECT_EQ(libusb_reset_device(h), 0);
  // After the reset this block is taken as a new command, not as write data, and it is answered
  // with 32 bytes.
  EXPECT_EQ(BulkOut(h, block(0x12, 0x02, 0)), "0/16");
  EXPECT_EQ(BulkIn(h, 32).substr(0, 5), "0/32/");
}
