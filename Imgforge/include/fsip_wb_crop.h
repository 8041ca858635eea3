// The white-background crop record as the control entry builds it: shared
// by that entry and by a backend that calls the crop engine itself with an
// allocator of its own.
#ifndef DRAVN_IMGFORGE_FSIP_WB_CROP_H
#define DRAVN_IMGFORGE_FSIP_WB_CROP_H

#include <cstdint>
#include <cstring>

#include "fsip_records.h"

// Header of the 266-byte tone block that crop records point to: 256
// one-byte entries follow it.
constexpr unsigned char kFsipToneBlockHeader[10] = {0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};

// The record for the model text `scanner` (32 bytes as they stand) and face
// selector `side`; `notify` allocates the output, `toneBlock` is 266 bytes.
inline FSIP_CRPWB_S_CRPALL FsipWhiteCropRecord(const char* scanner, uint8_t side, FSIP_NOTIFY_OUT_IMG_INFO notify,
                                               unsigned char* toneBlock) {
  FSIP_CRPWB_S_CRPALL r;
  memset(&r, 0, sizeof r);
  r.cbSize = 98;
  r.bADF = 1;
  r.wFBCropSearchWidth = 0xFFFF;
  r.wFBCropIgnoreLength = 0xFFFF;
  r.wBlackBkThreshold = 64;
  memcpy(r.szScanner, scanner, sizeof r.szScanner);
  r.NotifyOutImgInfo = notify;
  r.byTransferDataType = 0x83;
  r.bySide = side;
  r.sOVS = -1;
  r.pbySendData = toneBlock;
  return r;
}

#endif
