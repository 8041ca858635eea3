/*
 * Reads and writes a scanner's position offsets and magnifications in the shared EEPROM image
 * g_byEEPData, with the byte layout chosen by the active model. GetOffSetDataOf decodes whatever
 * the image holds, so the image must be filled first, and sets the support flags. SetOffSetDataOf
 * encodes the values back into bytes 53 to 57 (and 359), marks the changed entries in
 * g_Tavrin3modFlags, then writes and locks them through dvwc calls. Offsets are stored as
 * sign-and-magnitude nibbles, and magnifications as a sign bit plus magnitude.
 */
#include "offset_data.h"

#include <cstring>

#include "dvwc_calls.h"
#include "field_merge.h"
#include "ft_device_group.h"
#include "model_catalog.h"
#include "mqcontrol_context.h"
#include "offset_encoding.h"

namespace {

// Which layout a model's offsets take. The qv-series names that no family
// test covers are this library's configuration.
const char* const kOlderFiveBit[] = {"ZemblZ350", "QuillQ410", "QuillQ420", "QuillQ510", "QuillQ520"};
// These models use the layout at bytes 218 to 222, with six magnitude bits.
const char* const kOlderSixBit[] = {"QuillQ10", "QuillQ20", "QuillQ30", "QuillQ40", "QuillQ60", "QuillQ70"};
// These models read with the main layout at bytes 53 to 57.
const char* const kMainReadOnly[] = {"QuillQ530", "QuillQ540", "QuillQ610", "QuillQ620", "QuillQ710", "QuillQ720"};
// This model stores offsets as position pairs, not nibbles.
const char* const kPositionPairModel = "DunmoD1200";
const char* const kNoFlatbedRk[] = {"DocuvaneRK50", "DocuvaneRK70"};
// Feeder-only models: those the function profiles configure without a
// flatbed (every written form), and the older qv-series ones.
const char* const kNoFlatbedQv[] = {
    "Vantor410",    "vantor410",    "Vantor520",    "Pilvo700",     "pilvo700",     "Tavrin4T3000", "Tavrin4T4000",
    "Tavrin4LA160", "Tavrin4LA170", "Tavrin4LA180", "Tavrin4LA190", "Tavrin4LA200", "Tavrin3T2000", "Tavrin3T4000",
    "Tavrin3T6000", "dunmoMe2M40",  "DunmoMe2M50",  "dunmoMe2M50",  "Saldex800",    "Tv5A100",      "Tv5A200",
    "Tv5A300",      "Tv5A400",      "Feyra2F90",    "ZemblZ350",    "Tv5E100",      "Tv5E150",      "Tv5E200",
    "Tv5E250",      "Tv5E300",      "QuillQ10",     "QuillQ20",     "QuillQ30",     "QuillQ40"};
// These models set modelFlag alongside the Ruvik family.
const char* const kModelFlagQv[] = {"QuillQ300", "QuillQ810", "QuillQ910"};

// Gives "" when no scanner is active, so the comparisons never see null.
const char* Active() { return g_cpActiveScannerName ? g_cpActiveScannerName : ""; }

template <size_t N>
bool In(const char* const (&names)[N]) {
  for (const char* n : names)
    if (std::strcmp(Active(), n) == 0) return true;
  return false;
}
template <size_t N>
bool InCatalog(const dravn::CatalogModel (&models)[N]) {
  for (const dravn::CatalogModel& m : models)
    if (std::strcmp(Active(), m.model) == 0 || (m.altModel && std::strcmp(Active(), m.altModel) == 0)) return true;
  return false;
}
bool Is(const char* name) { return std::strcmp(Active(), name) == 0; }

// The Tavrin3 and Tavrin4 names, which the front end may also change.
bool MainLayoutQv() {
  return InCatalog(dravn::kTavrin3Models) || InCatalog(dravn::kTavrin4Models) || In(kMainReadOnly);
}
bool EndOfPageModel() { return IsEndOfPageOffsetModel(Active()); }
bool OffsetsQv() {
  return MainLayoutQv() || In(kOlderFiveBit) || In(kOlderSixBit) || EndOfPageModel() || Is(kPositionPairModel);
}

// Signed big-endian read from the image. Example: 0xFF 0xF4 gives -12.
int16_t Be16(int at) { return static_cast<int16_t>(g_byEEPData[at] << 8 | g_byEEPData[at + 1]); }
// The difference of two positions in steps of 12, toward zero.
int32_t PositionPair(int at, int base) { return static_cast<int16_t>(Be16(at) - Be16(base)) / 12; }

// Example: byte 0x9A gives low = -2 (nibble 0xA) and high = -1 (nibble 0x9).
void DecodePair(int at, int32_t* low, int32_t* high) {
  *low = OffsetOfNibble(g_byEEPData[at] & 0x0F);
  *high = OffsetOfNibble(g_byEEPData[at] >> 4);
}
void EncodePair(int at, int32_t low, int32_t high) {
  // Only values from -7 to 7 survive the three magnitude bits.
  g_byEEPData[at] = static_cast<unsigned char>(NibbleOfOffset(low) | NibbleOfOffset(high) << 4);
}

// Sets the entry's 32-bit word, at byte entry*4, to 1.
void Mark(int entry) {
  const uint32_t one = 1;
  std::memcpy(g_Tavrin3modFlags + entry * 4, &one, sizeof one);
}

}  // namespace

// Bit 3 is the sign. Example: 0x0B gives -3 and 0x03 gives 3; 0x08 gives 0.
int OffsetOfNibble(unsigned nibble) { return nibble & 0x08 ? -static_cast<int>(nibble & 0x07) : nibble & 0x07; }
unsigned NibbleOfOffset(int value) {
  // Example: -3 gives 0x0B.
  return value >= 0 ? static_cast<unsigned>(value) & 0x07 : (static_cast<unsigned>(-value) & 0x07) | 0x08;
}
// Bit 7 is the sign, with the magnitude in the low bits. Example: 0x85 with 5 bits gives -5; with
// 5 bits, bits 5 and 6 are ignored.
int MagnificationOfByte(unsigned char b, int magnitudeBits) {
  const int magnitude = b & ((1 << magnitudeBits) - 1);
  return b & 0x80 ? -magnitude : magnitude;
}
unsigned char ByteOfMagnification(int value) {
  // Keeps six magnitude bits. Example: -5 gives 0x85.
  return static_cast<unsigned char>(value >= 0 ? value & 0x3F : ((-value) & 0x3F) | 0x80);
}

void GetOffSetDataOf(kelo_offset_data* d) {
  FtDeviceGroup g;
  d->offsetsSupported = (g.IsTavrin4LA() || g.IsDocuvane() || g.IsTavrin5() || g.IsPilvo() || g.IsTavrin5E() ||
                         g.IsGorlan() || g.IsSaldex3() || OffsetsQv())
                            ? 1
                            : 0;
  // Feeder-only models, Gorlan and Saldex3 report no flatbed.
  d->flatbed = In(kNoFlatbedRk) || In(kNoFlatbedQv) || g.IsGorlan() || g.IsSaldex3() ? 0 : 1;
  d->modelFlag = g.IsRuvik() || In(kModelFlagQv) ? 1 : 0;

  const bool fiveBit = In(kOlderFiveBit);
  // The older layouts put the magnifications at 218 and 219 and the pairs at 220 to 222.
  if (fiveBit || In(kOlderSixBit)) {
    const int bits = fiveBit ? 5 : 6;
    DecodePair(220, &d->adfFrontMain, &d->adfFrontSub);
    DecodePair(221, &d->adfBackMain, &d->adfBackSub);
    DecodePair(222, &d->flatbedMain, &d->flatbedSub);
    d->adfMagnification = MagnificationOfByte(g_byEEPData[218], bits);
    d->flatbedMagnification = MagnificationOfByte(g_byEEPData[219], bits);
  } else if (g.IsTavrin4LA() || g.IsDocuvane() || g.IsTavrin5() || g.IsRuvik() || g.IsGorlan() || g.IsTavrin5E() ||
             MainLayoutQv()) {
    DecodePair(53, &d->adfFrontMain, &d->adfFrontSub);
    DecodePair(54, &d->adfBackMain, &d->adfBackSub);
    DecodePair(55, &d->flatbedMain, &d->flatbedSub);
    d->adfMagnification = MagnificationOfByte(g_byEEPData[56], 5);
    d->flatbedMagnification = MagnificationOfByte(g_byEEPData[57], 5);
  } else if (EndOfPageModel()) {
    DecodePair(53, &d->adfFrontMain, &d->adfFrontSub);
    DecodePair(54, &d->adfBackMain, &d->adfBackSub);
    // End-of-page models put their end offsets in byte 55 and leave the flatbed fields unset.
    DecodePair(55, &d->adfFrontEnd, &d->adfBackEnd);
    d->adfMagnification = MagnificationOfByte(g_byEEPData[56], 5);
    d->flatbedMagnification = MagnificationOfByte(g_byEEPData[57], 5);
  } else if (g.IsSaldex3()) {
    DecodePair(53, &d->adfFrontMain, &d->adfFrontSub);
    DecodePair(54, &d->adfBackMain, &d->adfBackSub);
    // Saldex3 keeps its end offsets at 359 and has no flatbed magnification.
    DecodePair(359, &d->adfFrontEnd, &d->adfBackEnd);
    d->adfMagnification = MagnificationOfByte(g_byEEPData[56], 5);
  } else if (Is(kPositionPairModel)) {
    // Each value is the difference from its base in steps of 12. Example: 48 at 16 against 24 at
    // 76 gives 2. The ADF front main value is negated.
    d->flatbedSub = PositionPair(16, 76);
    d->flatbedMain = PositionPair(18, 78);
    d->adfFrontSub = PositionPair(20, 80);
    d->adfFrontMain = -PositionPair(22, 82);
  } else {
    // Other models report zeros; the end-of-page fields keep whatever the caller held.
    d->flatbedMain = d->flatbedSub = d->adfFrontMain = d->adfFrontSub = d->adfBackMain = d->adfBackSub = 0;
    d->flatbedMagnification = d->adfMagnification = 0;
  }
  // End-of-page editing is offered only without password protection.
  d->endOfPageSupported = !g_bPwdProtect && (EndOfPageModel() || g.IsSaldex3()) ? 1 : 0;
}

int SetOffSetDataOf(const kelo_offset_data* d) {
  const OffsetEncoding encoding = OffsetEncodingOf(Active());
  const bool endOfPage = encoding == OffsetEncoding::EndOfPage;
  const bool saldex3 = encoding == OffsetEncoding::Saldex3;
  // A model without a write encoding would only rewrite unchanged bytes.
  if (encoding == OffsetEncoding::None) return 0;

  // Bytes 53, 54 and 56 are written for every encoding.
  EncodePair(53, d->adfFrontMain, d->adfFrontSub);
  EncodePair(54, d->adfBackMain, d->adfBackSub);
  g_byEEPData[56] = ByteOfMagnification(d->adfMagnification);
  if (saldex3) {
    EncodePair(359, d->adfFrontEnd, d->adfBackEnd);
    // Saldex3 marks entries 6 and 7; the other encodings mark only 6.
    Mark(6);
    Mark(7);
  } else {
    if (endOfPage)
      EncodePair(55, d->adfFrontEnd, d->adfBackEnd);
    else
      EncodePair(55, d->flatbedMain, d->flatbedSub);
    // Non-Saldex3 encodings also write the flatbed magnification at 57.
    g_byEEPData[57] = ByteOfMagnification(d->flatbedMagnification);
    Mark(6);
  }

  auto* write = Dvwc<DvwcWriteEeprom>("dvwc_WriteEEPROM");
  if (!write) return 0;
  // Sends the five bytes 53 to 57 to device address 53. Byte 359 is sent only for the first
  // Saldex3 catalogue model.
  int done = write(g_cpActiveScanner, g_byEEPData + 53, 5, 53);
  if (done && std::strcmp(Active(), dravn::kSaldex3Models[0].model) == 0)
    done = write(g_cpActiveScanner, g_byEEPData + 359, 1, 359);
  // A write the device did not commit is lost at its next power cycle: a
  // refused commit is a failed write.
  if (auto* lock = Dvwc<DvwcLockEeprom>("dvwc_LockEEPROM"))
    if (lock(g_cpActiveScanner) != 1) done = 0;
  // If the lock call is unavailable, the write result stands as it is.
  return done ? 1 : 0;
}
