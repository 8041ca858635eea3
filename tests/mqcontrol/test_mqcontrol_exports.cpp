// The exports of the staged libmqcontrol, bound by name as its callers bind
// them, with the staged libdevwatch over the simulated scanners.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dravn_test_paths.h"
#include "devwatch_test_util.h"
#include "dravn_paths.h"

// The library's pauses end at once and are counted (usleep of this
// program, which the library binds to): no test waits.
std::vector<unsigned> g_pauses;
// Returns 0 at once, which reports success to the library. Each requested length in microseconds
// is appended in call order, so a test can compare the whole sequence. MqcontrolEngineExports
// clears the list at the end of its SetUp, so only pauses made in the test body remain.
extern "C" __attribute__((visibility("default"))) int usleep(useconds_t us) {
  g_pauses.push_back(static_cast<unsigned>(us));
  return 0;
}

namespace {

// The library is opened anew for each test with RTLD_LOCAL, so its symbols are reached only
// through dlsym in Bind and Family.
constexpr const char* kMqcontrol = DRAVN_LIB_DIR "/libmqcontrol.so";

// These empty enums have an int underlying type and give Support and Value the parameter types
// named in the two mangled symbols bound below. Any int reaches them through a cast, as
// SOPFunctionList(12) does.
enum SOPFunctionList : int {};
enum DeviceDependentValue : int {};

class MqcontrolExports : public testing::Test {
 protected:
  // The scenario is reset to empty before the library loads. Subclasses that need a scenario must
  // therefore set it after calling this SetUp.
  void SetUp() override {
    m_bench.Scenario("");
    // The static handle means the simulated libusb is opened only once per process and is never
    // closed. RTLD_GLOBAL makes its symbols available when libmqcontrol is loaded with RTLD_NOW.
    static void* sim = dlopen(DRAVN_SIM_LIB_DIR "/libusb-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(sim, nullptr) << dlerror();
    m_lib = dlopen(kMqcontrol, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << dlerror();
    Bind(Init, "initlibrary");
    Bind(Exit, "exitlibrary");
    Bind(SetFirm, "SetFirmVersion");
    Bind(Support, "_Z17IsSupportFunction15SOPFunctionList");
    Bind(Value, "_Z23GetDeviceDependentValue20DeviceDependentValue");
    Bind(Start, "StartDeviceExclusive");
    Bind(End, "EndDeviceExclusive");
  }
  // Exit runs only if it was bound, and dlclose runs only if the load succeeded. The RTLD_NOLOAD
  // probe returns non-null only while libdevwatch is still loaded, so a handle that initlibrary
  // kept open fails the test here.
  void TearDown() override {
    if (Exit) Exit();
    if (m_lib) dlclose(m_lib);
    EXPECT_EQ(dlopen(devwatch_test::kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "libdevwatch stayed loaded";
  }
  // Casts the dlsym result to the type of fn. Data exports such as g_byEEPData bind as object
  // pointers and functions bind as function pointers. A failed ASSERT returns only from Bind, so
  // SetUp goes on to the next symbol with fn left null.
  template <typename F>
  void Bind(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(dlsym(m_lib, name));
    ASSERT_NE(fn, nullptr) << name;
  }
  // Looks up a family test that SetUp does not bind. A missing symbol is a non-fatal failure and
  // gives -9, which differs from the 0 or 1 the tests expect, so the caller's check fails too.
  int Family(const char* name) {
    auto* fn = reinterpret_cast<int (*)()>(dlsym(m_lib, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn ? fn() : -9;
  }

  // Supplies the scenario, the configuration, the working folder and the transfer transcript that
  // the tests use.
  devwatch_test::Bench m_bench;
  void* m_lib = nullptr;
  // Takes a device text and a flag. The tests expect 0 for a null device and 1 once a context is
  // opened.
  int (*Init)(const char*, int) = nullptr;
  void (*Exit)() = nullptr;
  void (*SetFirm)(const char*) = nullptr;
  int (*Support)(SOPFunctionList) = nullptr;
  int (*Value)(DeviceDependentValue) = nullptr;
  int (*Start)() = nullptr;
  int (*End)() = nullptr;
};

TEST_F(MqcontrolExports, InitlibraryOpensTheContext) {
  // A null device opens no context and must not load libdevwatch.
  EXPECT_EQ(Init(nullptr, 0), 0);
  EXPECT_EQ(dlopen(devwatch_test::kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  static const char device[] = "Tavrin4LA110:001:002";
  ASSERT_EQ(Init(device, 1), 1);
  // The probe's own handle is closed again, so that it does not keep libdevwatch loaded when
  // TearDown checks.
  void* devwatch = dlopen(devwatch_test::kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(devwatch, nullptr);
  if (devwatch) dlclose(devwatch);
  // With a null argument, textdomain and bindtextdomain only query the current settings, so these
  // lines read what initlibrary set.
  EXPECT_STREQ(textdomain(nullptr), "mqlaunch");
  EXPECT_STREQ(bindtextdomain("mqlaunch", nullptr), DRAVN_LOCALE_DIR "/");
  // Called again, the context is replaced; the earlier handle is released,
  // so one close at the end unloads libdevwatch (checked in TearDown).
  static const char other[] = "Tv5E100:001:003";
  ASSERT_EQ(Init(other, 0), 1);
  // The family tests follow the device that replaced the first one.
  EXPECT_EQ(Family("IsTavrin5E"), 1);
  EXPECT_EQ(Family("IsTavrin3"), 0);
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(End(), 1);
}

TEST_F(MqcontrolExports, TablesAndFamilyTestsOfTheActiveModel) {
  static const char device[] = "Tavrin4LA110:001:002";
  ASSERT_EQ(Init(device, 0), 1);
  // A Tavrin4LA model also passes the Tavrin3 and Tavrin4 tests, so the family tests are not
  // mutually exclusive.
  EXPECT_EQ(Family("IsTavrin3"), 1);
  EXPECT_EQ(Family("IsTavrin4"), 1);
  EXPECT_EQ(Family("IsTavrin4LA"), 1);
  for (const char* f : {"IsSaldex", "IsDunmoMe2", "IsPilvo", "IsDocuvane", "IsTavrin5", "IsTavrin5E", "IsVantor"})
    EXPECT_EQ(Family(f), 0) << f;
  // Both tables are looked up by index for the active model. Function 0 is supported and 12 is
  // not; value 5 is 512, and 9 gives -1.
  EXPECT_EQ(Support(SOPFunctionList(0)), 1);
  EXPECT_EQ(Support(SOPFunctionList(12)), 0);
  EXPECT_EQ(Value(DeviceDependentValue(5)), 512);
  EXPECT_EQ(Value(DeviceDependentValue(9)), -1);
  static const char unknown[] = "NoSuchModel:001:002";
  // An unknown model still opens a context (1), but its tables answer 0 and -1.
  ASSERT_EQ(Init(unknown, 0), 1);
  EXPECT_EQ(Support(SOPFunctionList(0)), 0);
  EXPECT_EQ(Value(DeviceDependentValue(5)), -1);
  // A null firmware text is ignored (nothing to observe but no crash).
  SetFirm(nullptr);
  SetFirm("0123456789ABCDEF");
  // After exitlibrary every family test answers 0. TearDown calls Exit a second time.
  Exit();
  EXPECT_EQ(Family("IsTavrin3"), 0);
}

using Bytes = std::vector<unsigned char>;

// Returns 512 bytes, where byte k is the low byte of (k*37+11), XORed with 0xFF for the inverse.
// For example, k=1 gives 48, or 207 inverted. The two patterns differ at every byte, so any byte
// written from the forward pattern shows as a change over the inverse start.
Bytes Pattern(bool inverse) {
  Bytes b(512);
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>((k * 37 + 11) ^ (inverse ? 0xFF : 0));
  return b;
}

// Two generic scanners: a Tavrin3 model whose commit settles after two
// checks, and a Velmorak E model, both starting with the inverse pattern.
class MqcontrolEngineExports : public MqcontrolExports {
 protected:
  void SetUp() override {
    const Bytes start = Pattern(true);
    dravn_test::WriteFile(m_bench.Dir() + "/start", std::string(start.begin(), start.end()));
    dravn_test::WriteFile(m_bench.Dir() + "/sop", std::string(40, 'S'));
    std::string imff(60, 'P');
    // Bytes 46 and 47 of the pattern file hold 0x12 and 0x34. SaveEEPROMData2 and
    // RestoreEEPROMData2 return them as 0x1234.
    imff[46] = 0x12;
    imff[47] = 0x34;
    dravn_test::WriteFile(m_bench.Dir() + "/imff", imff);
    m_bench.Config("usb 0x2d4e 0x1601\nusb 0x2d4e 0x1b05\n");
    // Both devices start from the inverse pattern file. Each keeps its state in its own file in
    // the folder: t3 for the first device, vk5 for the second.
    const std::string set = "set eeprom=" + m_bench.Dir() + "/start\nset state=" + m_bench.Dir();
    MqcontrolExports::SetUp();
    // The scenario is set after the base SetUp because that SetUp resets it to empty. Only the
    // 2d4e:1601 device, at bus 1 address 2, gets commit_mismatch, the settings file and the
    // pattern file.
    m_bench.Scenario("device generic 2d4e:1601 bus=1 address=2\n" + set +
                     "/t3\nset commit_mismatch=2\nset sop=" + m_bench.Dir() + "/sop\nset imff=" + m_bench.Dir() +
                     "/imff\n" + "device generic 2d4e:1b05 bus=1 address=3\n" + set + "/vk5\n");
    // Image, ReadSize and Edit bind data exports, so the tests read and write the library's
    // globals directly.
    Bind(Image, "g_byEEPData");
    Bind(ReadSize, "g_nReadEEPSize");
    Bind(Edit, "g_bDevSetEdit");
    Bind(GetData, "GetEEPROMData");
    Bind(SetData, "SetEEPROMData");
    Bind(Save, "SaveEEPROMData");
    Bind(Save2, "SaveEEPROMData2");
    Bind(Restore, "RestoreEEPROMData");
    Bind(Restore2, "RestoreEEPROMData2");
    // Pauses made while loading are dropped, so each test sees only its own pauses.
    g_pauses.clear();
  }
  // Tests clear the transcript before the call under test, so only that call's data lines appear.
  std::vector<std::string> Out() { return devwatch_test::DataOut(m_bench.TakeTranscript()); }
  Bytes File(const std::string& name) {
    std::string s = dravn_test::ReadFile(m_bench.Dir() + "/" + name);
    return Bytes(s.begin(), s.end());
  }

  unsigned char* Image = nullptr;
  int* ReadSize = nullptr;
  // A refused write leaves this flag set, while a successful write clears it.
  int* Edit = nullptr;
  int (*GetData)() = nullptr;
  int (*SetData)() = nullptr;
  int (*Save)(const char*) = nullptr;
  int (*Save2)(const char*) = nullptr;
  int (*Restore)(const char*) = nullptr;
  int (*Restore2)(const char*) = nullptr;
};

TEST_F(MqcontrolEngineExports, SetEEPROMDataWritesCommitsAndVerifies) {
  static const char device[] = "Tavrin3T1000:001:002";
  ASSERT_EQ(Init(device, 0), 1);
  m_bench.ClearTranscript();
  // Before any image has been read, SetData returns 1 and makes no transfer.
  EXPECT_EQ(SetData(), 1);
  EXPECT_TRUE(Out().empty());

  ASSERT_EQ(GetData(), 1);
  EXPECT_EQ(*ReadSize, 512);
  const Bytes source = Pattern(false);
  std::memcpy(Image, source.data(), 512);
  *Edit = 1;
  m_bench.ClearTranscript();
  // With Edit set, the write returns 0 and clears the flag.
  EXPECT_EQ(SetData(), 0);
  EXPECT_EQ(*Edit, 0);
  // Two unsettled commit checks, each followed by a two-second pause.
  EXPECT_EQ(g_pauses, (std::vector<unsigned>{2000000, 2000000}));
  EXPECT_EQ(devwatch_test::Count(m_bench.ReadTranscript(), devwatch_test::HexText("DEBUG,E2P,RED  W")), 3u);
  // Nothing was marked edited: only the bytes the Tavrin merge always
  // takes from the image reached the device.
  const std::string both = dravn_test::ReadFile(m_bench.Dir() + "/t3");
  // The state file holds 1024 bytes, and only its second half is compared with the start image.
  ASSERT_EQ(both.size(), 1024u);
  const Bytes start = Pattern(true);
  std::vector<int> changed;
  for (int k = 0; k < 512; ++k)
    if (static_cast<unsigned char>(both[512 + k]) != start[k]) changed.push_back(k);
  EXPECT_EQ(changed, (std::vector<int>{64, 230, 248, 280, 335}));

  // Another device: nothing of the image was read from it, so its whole
  // image write is refused before any transfer.
  static const char other[] = "VelmorakVK5000:001:003";
  ASSERT_EQ(Init(other, 0), 1);
  // Replacing the context resets the read size to 0.
  EXPECT_EQ(*ReadSize, 0);
  *Edit = 1;
  m_bench.ClearTranscript();
  EXPECT_EQ(SetData(), -1);
  EXPECT_TRUE(Out().empty());
  EXPECT_EQ(*Edit, 1);
}

TEST_F(MqcontrolEngineExports, SettingsFilesRoundTrip) {
  static const char device[] = "Tavrin3T1000:001:002";
  ASSERT_EQ(Init(device, 0), 1);
  const std::string one = m_bench.Dir() + "/one.bin", two = m_bench.Dir() + "/two.bin";
  // The file is a 4-byte head (0, 40, 0, 1, where 40 is the settings length) followed by the 40
  // settings bytes.
  ASSERT_EQ(Save(one.c_str()), 0);
  const Bytes settings = File("one.bin");
  Bytes expected{0, 40, 0, 1};
  expected.insert(expected.end(), 40, 'S');
  EXPECT_EQ(settings, expected);
  // Save2 appends IMFF, the pattern's own head 0, 60, 0, 1, its 60 bytes and four zero bytes. It
  // returns 0x1234, read from bytes 46 and 47 of the pattern.
  ASSERT_EQ(Save2(two.c_str()), 0x1234);
  Bytes pattern{0, 60, 0, 1};
  const Bytes imff = File("imff");
  pattern.insert(pattern.end(), imff.begin(), imff.end());
  expected.insert(expected.end(), {'I', 'M', 'F', 'F'});
  expected.insert(expected.end(), pattern.begin(), pattern.end());
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(File("two.bin"), expected);

  m_bench.ClearTranscript();
  EXPECT_EQ(Restore2(two.c_str()), 0x1234);
  std::vector<std::string> out = Out();
  // Each prefix ends with the file head in hex: 0028 is 40 and 003c is 60, followed by 0001.
  const std::string putSettings = "60:" + devwatch_test::HexText("PUT SOP SET DAT ") + "00280001";
  const std::string putPattern = "80:" + devwatch_test::HexText("PUT IMFF PTN DAT") + "003c0001";
  // Matches a data line that begins with head. Because out is captured by reference, reassigning
  // out later changes what has searches.
  auto has = [&out](const std::string& head) {
    for (const std::string& o : out)
      if (o.rfind(head, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has(putSettings));
  EXPECT_TRUE(has(putPattern));
  // The device holds what was restored: saving again gives the same file.
  ASSERT_EQ(Save2(two.c_str()), 0x1234);
  EXPECT_EQ(File("two.bin"), expected);

  m_bench.ClearTranscript();
  // A file without the IMFF part restores only the settings and returns 0.
  EXPECT_EQ(Restore2(one.c_str()), 0);
  out = Out();
  EXPECT_TRUE(has(putSettings));
  EXPECT_FALSE(has(putPattern));
  EXPECT_EQ(Restore(one.c_str()), 0);
  EXPECT_EQ(*ReadSize, 512);
}

}  // namespace
