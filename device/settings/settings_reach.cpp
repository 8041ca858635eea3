/*
 * Answers per-model questions about where the settings image keeps the power-saving time and which
 * counters it holds. It finds the name in the full catalogue, then tests its family, its legacy
 * group or its place in the Velmorak list. PowerSavingPlaceOf gives the byte to write, the byte
 * and decoding to read back, whether the long-timer page is sent and whether the value is plain
 * minutes. The three PowerSaving predicates derive from it.
 */
#include "settings_reach.h"

#include <cstring>
#include <initializer_list>

#include "dravn_paths.h"
#include "legacy_models.h"
#include "model_catalog.h"

const char kPowerSavingKey[] = "PowerSaving";

namespace {

using dravn::Family;

// Returns the first entry matching either name; a null or unlisted name gives nullptr, which
// matches no family.
const dravn::CatalogModel* Find(const char* model) {
  if (!model) return nullptr;
  for (const dravn::CatalogModel& m : dravn::kAllModels)
    if (std::strcmp(model, m.model) == 0 || (m.altModel && std::strcmp(model, m.altModel) == 0)) return &m;
  return nullptr;
}

bool IsFamily(const dravn::CatalogModel* m, std::initializer_list<Family> families) {
  if (!m) return false;
  for (Family f : families)
    if (m->family == f) return true;
  return false;
}

// Velmorak models by their place in the catalogue (A to F).
bool IsVelmorak(const char* model, int index) {
  return model && std::strcmp(model, dravn::kVelmorakModels[index].model) == 0;
}

bool IsRtos(const char* model, const dravn::CatalogModel* m) {
  return IsFamily(m, {Family::Tavrin5, Family::Tavrin5E, Family::Gorlan, Family::Saldex3}) || IsVelmorak(model, 4) ||
         IsVelmorak(model, 5);
}

}  // namespace

bool SettingsImageReadable(const char* model) {
  // Only entries 8 and 9 of the Tavrin4LA list are unreadable; a null name counts as readable.
  for (const dravn::CatalogModel& m : {dravn::kTavrin4LAModels[8], dravn::kTavrin4LAModels[9]})
    if (model && std::strcmp(model, m.model) == 0) return false;
  return true;
}

bool CounterReadFromImage(const char* model, Counter counter) {
  const dravn::CatalogModel* m = Find(model);
  // Ruvik and Velmorak entry 5 read no counter from the image; for the rest the total ADF count
  // always comes from it.
  if (IsFamily(m, {Family::Ruvik}) || IsVelmorak(model, 5)) return false;
  switch (counter) {
    case Counter::TotalAdf:
      return true;
    case Counter::Roller:
      return !IsVelmorak(model, 3);
    case Counter::Pick:
      return !IsVelmorak(model, 3) && !IsVelmorak(model, 4) && !IsFamily(m, {Family::Selko, Family::Selko2});
  }
  return true;
}

int PowerSavingSettingOf(const char* model, XmlSettingReader* read) {
  static const char kPath[] = DRAVN_ETC_DIR "/consumablessettings.xml";
  return read && model ? read(model, kPowerSavingKey, 0, kPath) : 0;
}

PowerSavingPlace PowerSavingPlaceOf(const char* model, bool mixed) {
  using D = PowerSavingDecoding;
  using quorra::InLegacy;
  const dravn::CatalogModel* m = Find(model);
  // Starts with no write place, no page, step encoding and no read place.
  PowerSavingPlace place{-1, false, false, -1, D::None};
  if (mixed) {
    // Read back from the page, which the Selko, Selko2 and Brenna families
    // do not have: theirs is not read back at all.
    place.writeAt = 64;
    place.modePage = LongTimerPageSent(model);
    return place;
  }
  // Write places are tried in order, and a model matching none keeps -1.
  if (IsFamily(m, {Family::Tavrin4LA, Family::Docuvane, Family::Saldex, Family::Ruvik, Family::Tavrin3,
                   Family::Tavrin4, Family::Brenna, Family::Selko, Family::Selko2}) ||
      InLegacy(model, quorra::L6) || InLegacy(model, quorra::L8))
    place.writeAt = 64;
  else if (IsRtos(model, m))
    place.writeAt = 298;
  else if (IsFamily(m, {Family::Dunmo, Family::DunmoMe2, Family::Vantor, Family::Pilvo}))
    place.writeAt = 328;
  else if (InLegacy(model, quorra::L9))
    place.writeAt = 71, place.plainMinutes = true;

  if (IsVelmorak(model, 2) || IsVelmorak(model, 4) || IsVelmorak(model, 5)) {
    // These models' time is not read back.
  } else if (IsFamily(m, {Family::Pilvo})) {
    place.readAt = 328, place.decoding = D::D1;
  } else if (IsFamily(m, {Family::Saldex, Family::Ruvik, Family::Selko, Family::Selko2, Family::Brenna,
                          Family::Tavrin4, Family::Tavrin4LA, Family::Docuvane})) {
    place.readAt = 64, place.decoding = D::D1;
  } else if (IsFamily(m, {Family::Tavrin5, Family::Tavrin5E, Family::Gorlan, Family::Saldex3})) {
    place.readAt = 298, place.decoding = D::D1;
  } else if (IsFamily(m, {Family::Zembl})) {
    place.readAt = 70, place.decoding = D::Zembl;
  } else if (InLegacy(model, quorra::L10)) {
    place.readAt = 64, place.decoding = D::D2;
  } else {
    // Any other name, including one outside the catalogue, is read from byte 64 with D3.
    place.readAt = 64, place.decoding = D::D3;
  }
  return place;
}

bool PowerSavingReadBack(const char* model, bool mixed) {
  const PowerSavingPlace place = PowerSavingPlaceOf(model, mixed);
  return place.modePage || place.readAt >= 0;
}

bool PowerSavingSettable(const char* model, bool mixed) {
  const PowerSavingPlace place = PowerSavingPlaceOf(model, mixed);
  // Settable when the value goes by page, is never read back, or is read from the byte it is
  // written to. Tavrin5 reads and writes 298 and is settable, while a name outside the catalogue
  // and legacy groups writes nowhere but reads 64, so it is not.
  return place.modePage || place.readAt < 0 || place.readAt == place.writeAt;
}

bool PowerSavingOnPage(const char* model, bool mixed) {
  const PowerSavingPlace place = PowerSavingPlaceOf(model, mixed);
  // In non-mixed mode, a name outside the catalogue and legacy groups has no write place and so
  // counts as on the page.
  return place.modePage || place.writeAt < 0;
}

bool LongTimerPageSent(const char* model) {
  return !IsFamily(Find(model), {Family::Selko, Family::Selko2, Family::Brenna});
}
