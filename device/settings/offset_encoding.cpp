/*
 * Classifies a model name by the offset layout its settings image can write back. A name in any of
 * the seven listed catalogue lists gives Main, the single end-of-page model gives EndOfPage, and a
 * Saldex3 list entry gives Saldex3. Anything else, null included, gives None.
 */
#include "offset_encoding.h"

#include <cstring>

#include "model_catalog.h"

namespace {

const char* const kEndOfPageModel = "DunmoD1600";

template <size_t N>
bool InCatalog(const char* model, const dravn::CatalogModel (&models)[N]) {
  for (const dravn::CatalogModel& m : models)
    if (std::strcmp(model, m.model) == 0 || (m.altModel && std::strcmp(model, m.altModel) == 0)) return true;
  return false;
}

}  // namespace

bool IsEndOfPageOffsetModel(const char* model) { return model && std::strcmp(model, kEndOfPageModel) == 0; }

OffsetEncoding OffsetEncodingOf(const char* model) {
  if (!model) return OffsetEncoding::None;
  using namespace dravn;
  // The first match wins, so the Main lists take precedence.
  if (InCatalog(model, kTavrin4LAModels) || InCatalog(model, kDocuvaneModels) || InCatalog(model, kTavrin5Models) ||
      InCatalog(model, kRuvikModels) || InCatalog(model, kTavrin3Models) || InCatalog(model, kTavrin4Models) ||
      InCatalog(model, kTavrin5EModels))
    return OffsetEncoding::Main;
  if (IsEndOfPageOffsetModel(model)) return OffsetEncoding::EndOfPage;
  if (InCatalog(model, kSaldex3Models)) return OffsetEncoding::Saldex3;
  return OffsetEncoding::None;
}
