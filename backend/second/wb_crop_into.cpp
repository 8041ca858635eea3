#include "wb_crop_into.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fsip_records.h"
#include "fsip_wb_crop.h"
#include "image_libs.h"
#include "large_block.h"

namespace {

// The block the cut may go into; null: none.
struct CutBlock {
  unsigned char* data;
  size_t capacity;
};

// Rows of whole bytes without padding, as the control entry's crops give
// them. The engine writes every byte of the block, padding and tail
// included, so a fresh block is not cleared first.
int AllocateCut(FSIP_S_IMAGEINFO_EX* info, void* user) {
  if (!info || info->nDepth <= 0 || info->nWidth < 0 || info->nHeight < 0) return -1;
  const int64_t bytesPerLine = (static_cast<int64_t>(info->nWidth) * info->nDepth + 7) / 8;
  const int64_t imageSize = std::max<int64_t>(info->nImageSize, bytesPerLine * info->nHeight);
  if (bytesPerLine > INT32_MAX || imageSize > INT32_MAX) return -1;
  info->nBytesPerLine = static_cast<int32_t>(bytesPerLine);
  info->nImageSize = static_cast<int32_t>(imageSize);
  const size_t size = imageSize > 0 ? static_cast<size_t>(imageSize) : 1;
  const auto* block = static_cast<const CutBlock*>(user);
  info->pImageData =
      block->data && size <= block->capacity ? block->data : static_cast<unsigned char*>(AllocateLargeBlock(size));
  return info->pImageData ? 0 : -1;
}

}  // namespace

int CutWhiteBackground(fsipctl_request& request, fsipctl_image& page, const KeptBlock& kept, unsigned char lut[256],
                       fsipctl_image* result) {
  if (!g_FSIPImageProcessFunction || !g_InitImageinfoFunction) {
    // Without the engine's own entries the control entry cuts the page
    // into a block of the library's.
    fsipctl_image input[2] = {page, {}}, results[2] = {};
    const int rc = g_FSIPCTLFucntion(&request, input, results, lut);
    *result = results[0];
    return rc;
  }
  FSIP_S_IMAGEINFO_EX in[2] = {}, out[2] = {};
  int rc = g_InitImageinfoFunction(&page, &in[0]);
  if (rc != 0) return rc;
  unsigned char toneBlock[266];
  memcpy(toneBlock, kFsipToneBlockHeader, sizeof kFsipToneBlockHeader);
  memcpy(toneBlock + sizeof kFsipToneBlockHeader, lut, 256);
  FSIP_CRPWB_S_CRPALL record =
      FsipWhiteCropRecord(request.szScanner, static_cast<uint8_t>(request.nSide & 0xFF), AllocateCut, toneBlock);
  // Never into the page it is cut from, nor into any part of it; a 1-bit
  // page, which these roads never cut, gets a block of its own.
  CutBlock block{nullptr, 0};
  const uintptr_t a = reinterpret_cast<uintptr_t>(kept.data), b = reinterpret_cast<uintptr_t>(page.pImageData);
  if (kept.data && page.nDepth != 1 && (a >= b + static_cast<size_t>(in[0].nImageSize) || b >= a + kept.size))
    block = CutBlock{kept.data, kept.size};
  FSIP_S_IP_MODE mode{sizeof(FSIP_S_IP_MODE), 2, 9};
  rc = g_FSIPImageProcessFunction(&mode, in, &record, out, nullptr, &block);
  if (rc != 0) {
    // The cut is ours from the allocator on; the kept block stays kept.
    if (out[0].pImageData != kept.data) free(out[0].pImageData);
    return rc;
  }
  result->pImageData = out[0].pImageData;
  result->nResolution = out[0].nXResolution;
  result->nWidth = out[0].nWidth;
  result->nHeight = out[0].nHeight;
  result->nDepth = out[0].nDepth;
  result->nImageSize = out[0].nImageSize;
  return 0;
}
