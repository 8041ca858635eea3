// The staged libmqcontrol loaded by name as its callers load it, over a
// generic simulated scanner whose EEPROM the test gives.
#ifndef DRAVN_TESTS_MQCONTROL_STAGED_MQCONTROL_H
#define DRAVN_TESTS_MQCONTROL_STAGED_MQCONTROL_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "devwatch_test_util.h"
#include "test_support.h"

namespace staged_mqcontrol {

// An inline variable, so every file including this header shares one path, resolved once at static
// initialisation.
inline const std::string kMqcontrol = dravn_test::StagedLib("libmqcontrol.so");

using Get0 = int (*)();
using Get1 = int (*)(int);
using Set2 = int (*)(int, int);
using Frame = void (*)(int*, int*, int*, int*);
using SetFrame = int (*)(int, int, int, int);

class StagedLibrary : public testing::Test {
 protected:
  // Static, so the simulated libusb is opened once per process and stays loaded; RTLD_GLOBAL lets
  // libmqcontrol and libdevwatch, opened later, resolve libusb against it.
  void SetUp() override {
    static void* sim = dlopen((std::string(dravn_test::SimLibDir()) + "/libusb-1.0.so.0").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(sim, nullptr) << dlerror();
  }
  // Lets the library run exitlibrary, if exported, before it is unloaded; with no library loaded
  // nothing happens. DevInfo::Reopen calls this directly as well.
  void TearDown() override {
    if (m_lib) {
      if (auto* exit = Fn<void (*)()>("exitlibrary")) exit();
      dlclose(m_lib);
    }
  }
  void Load() {
    m_lib = dlopen(kMqcontrol.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << dlerror();
  }
  template <typename F>
  F Fn(const char* name) {
    // A missing symbol adds a non-fatal failure and returns null; Call0, Call1 and Call2 then
    // answer -99, and ReadFrame leaves all four values at -99.
    F fn = reinterpret_cast<F>(dlsym(m_lib, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  int Call0(const char* name) {
    auto fn = Fn<Get0>(name);
    return fn ? fn() : -99;
  }
  int Call1(const char* name, int a) {
    auto fn = Fn<Get1>(name);
    return fn ? fn(a) : -99;
  }
  int Call2(const char* name, int a, int b) {
    auto fn = Fn<Set2>(name);
    return fn ? fn(a, b) : -99;
  }
  std::vector<int> ReadFrame(const char* name) {
    std::vector<int> v(4, -99);
    if (auto fn = Fn<Frame>(name)) fn(&v[0], &v[1], &v[2], &v[3]);
    return v;
  }
  // A generic simulated scanner of the model's product id, whose EEPROM
  // starts as the given bytes; libmqcontrol reads it into its image.
  void OpenDevice(int productId, const char* device, const std::vector<std::pair<int, int>>& bytes,
                  const std::string& extra = "") {
    // Each pair is offset and value in a 512-byte zero image, e.g. {96, 23} sets byte 96 to 23.
    std::string image(512, '\0');
    for (const auto& b : bytes) image[b.first] = static_cast<char>(b.second);
    std::string fixture = m_bench.Dir() + "/eeprom.bin";
    dravn_test::WriteFile(fixture, image);
    char line[160];
    // The product id is written as four hex digits, e.g. 0x1601 gives "2d4e:1601"; the config line
    // and the scenario, with the EEPROM and a state file per product id, are written before the
    // library is loaded.
    std::snprintf(line, sizeof line, "device generic 2d4e:%04x bus=1 address=2\n", productId);
    char conf[64];
    std::snprintf(conf, sizeof conf, "usb 0x2d4e 0x%04x\n", productId);
    m_bench.Config(conf);
    m_bench.Scenario(std::string(line) + "set eeprom=" + fixture + "\nset state=" + m_bench.Dir() + "/state" +
                     std::to_string(productId) + "\n" + extra);
    Load();
    m_device = device;
    ASSERT_EQ(Fn<int (*)(const char*, int)>("initlibrary")(m_device.c_str(), 0), 1);
    ASSERT_EQ(Call0("GetEEPROMData"), 1);
  }
  // The device's persistent EEPROM, read past the library.
  std::vector<unsigned char> Persistent() {
    std::vector<unsigned char> out(512, 0);
    // RTLD_NOLOAD only returns libdevwatch if it is already loaded, here by libmqcontrol, and
    // never loads a second copy; dlclose then drops only this extra reference.
    void* devwatch = dlopen(devwatch_test::kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(devwatch, nullptr);
    if (!devwatch) return out;
    using Read = int (*)(const char*, unsigned char*, unsigned short);
    auto read = reinterpret_cast<Read>(dlsym(devwatch, "dvwc_GetEEPROM_Element"));
    EXPECT_TRUE(read && read(m_device.c_str(), out.data(), 512));
    dlclose(devwatch);
    return out;
  }

  // Holds the directory and the config and scenario files that OpenDevice writes.
  devwatch_test::Bench m_bench;
  void* m_lib = nullptr;
  std::string m_device;
};

}  // namespace staged_mqcontrol

#endif
