/*
 * Fills the engine's parameter block, its mode word and a filter kernel from a profile file read
 * through GetPrivateProfileString. Each Key table names one section's entries, each with a
 * fallback text and a slot: InitParam and FixParameters entries set block entries, Mode entries
 * are ORed into the mode word at their bit, and when a device section is named its entries are
 * added onto block entries 0 to 4. The kernel is built from entry 10 after InitParam is read and
 * before FixParameters.
 */
#include "device_param.h"

#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "unit_profile.h"

namespace {

// One profile entry: its key, the text used when the profile lacks it, and the block entry or mode
// bit it fills.
struct Key {
  const char* name;
  const char* fallback;
  int slot;  // block entry, or bit of the mode word
};

// Fills block entries 0 to 7, 10 to 15 and 19 to 22; GaussLogFilterM's fallback "1" reaches
// CreateLogFilter as 0.001.
const Key kInitParam[] = {
    {"CONTRAST_CORRECTION", "0", 0},   {"BRIGHTNESS_CORRECTION", "0", 1}, {"GAMMA_CORRECTION", "25", 2},
    {"EDGE", "0", 3},                  {"BACKGROUND", "0", 4},            {"MarkRemovalAdjustMode", "0", 19},
    {"TLC_PARAMETER", "0", 5},         {"TLA_PARAMETER", "0", 6},         {"NOISE_REMOVAL", "0", 7},
    {"GaussLogFilterM", "1", 10},      {"THREAD_NUM", "1", 11},           {"LINEINITADJUST_PARAMETER", "0", 12},
    {"TsenThreshold", "10", 13},       {"TBContThreshold", "50", 14},     {"BPixelRThreshold", "50", 15},
    {"MarkMode", "0", 20},             {"MarkOffsetX", "50", 21},         {"MarkOffsetY", "50", 22},
};

// Each bit is ORed on its own, so the order of the entries does not change the word.
const Key kModeBits[] = {
    {"AUTO_CONTRAST", "1", 0},
    {"PRE_PROC", "1", 1},
    {"TEXT_LINE_CONNECTION", "0", 3},
    {"ANALYZE_BACKGROUND", "1", 2},
    {"TEXT_LINE_ADJUSTMENT", "0", 4},
    {"THREAD_AUTO", "0", 5},
    {"LINEINIT_ADJUST", "0", 6},
    {"AIQC_TsenThreshold_Mode", "0", 7},
    {"AIQC_TBContThreshold_Mode", "0", 8},
    {"AIQC_BPixelRThreshold_Mode", "0", 9},
    {"PreMedianFilter_Mode2", "0", 12},
    {"PreMedianFilter_Mode1", "0", 11},
    {"PreMedianFilter_Mode0", "0", 10},
    {"PreMedianFilterAutoMode", "0", 13},
    {"FunctionPress_Modeb3", "0", 31},
    {"FunctionPress_Modeb2", "0", 30},
    {"FunctionPress_Modeb1", "0", 29},
    {"FunctionPress_Modeb0", "0", 28},
};

const Key kFixParameters[] = {{"TextWide", "5", 8}, {"BackGroundStep", "4", 9}};

const Key kDeviceAddends[] = {
    {"CONTRAST_COR0", "0", 0}, {"BRIGHT_COR0", "0", 1}, {"GAMMA_COR0", "0", 2}, {"EDGE0", "0", 3}, {"BACKGROUND0", "0", 4},
};

// strtol takes leading digits and gives 0 for text without any, so "12abc" reads as 12 and "abc"
// as 0.
int Read(const char* section, const Key& key, const char* path) {
  char text[256] = {};
  GetPrivateProfileString(section, key.name, key.fallback, text, sizeof text, path);
  return int(std::strtol(text, nullptr, 10));
}

}  // namespace

void GetDeviceParam(const char* profile, char* device, int* mode, int* params, int* kernel) {
  // The caller's path as it is: a cut one would name another file.
  const char* path = profile ? profile : "";
  // Block entries that no table names stay 0.
  std::memset(params, 0, sizeof(int) * kBinParams);
  *mode = 0;
  for (const Key& k : kInitParam) params[k.slot] = Read("InitParam", k, path);
  // Values are not masked: a value above 1 reaches the bits above its own.
  for (const Key& k : kModeBits) *mode |= int(unsigned(Read("Mode", k, path)) << k.slot);
  // Entry 10 is read in thousandths: 1000 gives 1.0.
  CreateLogFilter(params[10] / 1000.0, 5, kernel);
  for (const Key& k : kFixParameters) params[k.slot] = Read("FixParameters", k, path);
  // A device's values are added to what InitParam gave: GAMMA_CORRECTION 25 with GAMMA_COR0 -5
  // leaves entry 2 at 20.
  if (device)
    for (const Key& k : kDeviceAddends) params[k.slot] += Read(device, k, path);
}
