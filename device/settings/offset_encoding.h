// Which offsets and magnifications a model's settings layout can write back:
// the settings library writes by it, and consutool offers only what it can
// write.
#ifndef DRAVN_MQCONTROL_OFFSET_ENCODING_H
#define DRAVN_MQCONTROL_OFFSET_ENCODING_H

enum class OffsetEncoding {
  None,       // offsets, if shown at all, are read only
  Main,       // bytes 53-57: both ADF sides, the flatbed pair, both magnifications
  EndOfPage,  // as Main, with the end-of-page pair in place of the flatbed pair
  Saldex3,    // bytes 53, 54, 56 and the end-of-page pair at 359
};

OffsetEncoding OffsetEncodingOf(const char* model);

// The one model whose byte 55 holds the end-of-page offsets.
bool IsEndOfPageOffsetModel(const char* model);

#endif
