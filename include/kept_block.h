// A page-sized block a pipeline keeps from sheet to sheet: writing a page
// into memory that is already mapped spares it the faults of fresh memory,
// one per 4 KB touched.
#ifndef DRAVN_KEPT_BLOCK_H
#define DRAVN_KEPT_BLOCK_H

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "large_block.h"

struct KeptBlock {
  unsigned char* data = nullptr;
  size_t size = 0;

  // At least `need` bytes (a smaller block is given up); null when out of
  // memory.
  unsigned char* Reserve(size_t need) {
    if (size < need) {
      Release();
      data = static_cast<unsigned char*>(AllocateLargeBlock(need));
      size = data ? need : 0;
    }
    return data;
  }
  // Keeps `block` of `bytes` at least in place of a smaller one; otherwise
  // it goes. What the allocator gave beyond the bytes asked for counts: the
  // next page, a few rows longer, still fits.
  void Keep(unsigned char* block, size_t bytes) {
    if (!block) return;
    bytes = std::max(bytes, malloc_usable_size(block));
    if (bytes <= size) {
      free(block);
      return;
    }
    Release();
    data = block;
    size = bytes;
  }
  // The block has become a page's: no longer ours to free.
  void HandOn() { *this = KeptBlock(); }
  void Release() {
    free(data);
    HandOn();
  }
};

#endif
