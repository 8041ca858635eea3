// The family and legacy model groups that steer the consumables and timer
// rules of the settings library.
#ifndef DRAVN_MQCONTROL_QUORRA_GROUPS_H
#define DRAVN_MQCONTROL_QUORRA_GROUPS_H

#include <cstdint>
#include <cstring>

#include "ft_device_group.h"
#include "legacy_models.h"
#include "model_catalog.h"

namespace quorra {

template <size_t N>
inline bool InCatalog(const char* model, const dravn::CatalogModel (&models)[N]) {
  for (const dravn::CatalogModel& m : models)
    if (std::strcmp(Name(model), m.model) == 0 || (m.altModel && std::strcmp(Name(model), m.altModel) == 0))
      return true;
  return false;
}

// The family and legacy groups of one model, asked once per step.
struct Groups {
  explicit Groups(const char* m) : model(m) {}
  const char* model;
  FtDeviceGroup g;
  bool L(Legacy l) const { return InLegacy(model, l); }
  // Tavrin3 and Tavrin4 of their own lists, without the Tavrin4LA models.
  bool T3() const { return InCatalog(model, dravn::kTavrin3Models); }
  bool T4() const { return InCatalog(model, dravn::kTavrin4Models); }
  bool LA() const { return g.IsTavrin4LA(); }
  bool Docu() const { return g.IsDocuvane(); }
  bool T5() const { return g.IsTavrin5(); }
  bool T5E() const { return g.IsTavrin5E(); }
  bool Dunmo() const { return g.IsDunmo(); }
  bool Me2() const { return g.IsDunmoMe2(); }
  bool Vantor() const { return g.IsVantor(); }
  bool Pilvo() const { return g.IsPilvo(); }
  bool Saldex() const { return g.IsSaldex(); }
  bool Saldex3() const { return g.IsSaldex3(); }
  bool Gorlan() const { return g.IsGorlan(); }
  bool Zembl() const { return g.IsZembl(); }
  bool Feyra2() const { return g.IsFeyra2(); }
  bool Ruvik() const { return g.IsRuvik(); }
  bool Ruvik2() const { return g.IsRuvik2(); }
  bool Rtos() const { return g.IsRTOS(); }
  bool SeriesA() const { return g.IsVelmorakSeriesA(); }
  bool VA() const { return g.IsVelmorakModelA(); }
  bool VB() const { return g.IsVelmorakModelB(); }
  bool VC() const { return g.IsVelmorakModelC(); }
  bool VD() const { return g.IsVelmorakModelD(); }
  bool VE() const { return g.IsVelmorakModelE(); }
  bool VF() const { return g.IsVelmorakModelF(); }
  bool Selko() const { return g.IsSelkoFamily(); }
  bool Brenna() const { return g.IsBrenna(); }
  // The families whose roller and pick counters sit at 124/125 and 60/61.
  bool TavrinCounters() const { return LA() || Saldex() || T3() || T4() || Brenna() || Docu(); }
  bool Wide() const { return LA() || Docu() || T5() || T4() || T5E() || Gorlan() || Saldex3(); }
};

inline uint16_t U16(const unsigned char* p, int at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }

}  // namespace quorra

#endif
