// Older models that no family test names, in the groups whose counter and
// timer rules they share.
#ifndef DRAVN_MQCONTROL_LEGACY_MODELS_H
#define DRAVN_MQCONTROL_LEGACY_MODELS_H

#include <cstring>

namespace quorra {

enum Legacy { L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, kLegacyGroups };
// At most four names a group; the rest of a row is null.
inline constexpr const char* kLegacyNames[kLegacyGroups][4] = {
    {"QuillQ300"},
    {"DunmoC1200", "DunmoC1600"},
    {"QuillQ10", "QuillQ20", "QuillQ30", "QuillQ40"},
    {"QuillQ60", "QuillQ70"},
    {"QuillQ410", "QuillQ420"},
    {"QuillQ510", "QuillQ520", "QuillQ530", "QuillQ540"},
    {"QuillQ610", "QuillQ620"},
    {"QuillQ710", "QuillQ720"},
    {"QuillQ810"},
    // One of L6's models: only a power-saving model reads its timer.
    {"QuillQ540"},
};

inline const char* Name(const char* model) { return model ? model : ""; }

inline bool InLegacy(const char* model, Legacy group) {
  for (const char* n : kLegacyNames[group])
    if (n && std::strcmp(Name(model), n) == 0) return true;
  return false;
}

}  // namespace quorra

#endif
