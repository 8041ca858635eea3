// Page blocks: every byte asked for is there, and a block's memory leaves
// the process when the block goes (nothing is kept for the next page).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "page_blocks.h"

using namespace turnsense;

namespace {

constexpr size_t kMB = size_t(1) << 20;

// The process's mapped size in bytes.
size_t MappedBytes() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return size_t(pages) * 4096;
}

TEST(PageBlocks, EveryByteIsThereAndLeavesWithTheBlock) {
  for (size_t bytes : {size_t(0), size_t(100), kMB - 1, kMB, 9 * kMB - 5, 64 * kMB}) {
    SCOPED_TRACE(bytes);
    const size_t before = MappedBytes();
    {
      std::vector<std::unique_ptr<PageBlock>> blocks;
      for (int i = 0; i < 3; ++i) {
        blocks.emplace_back(new PageBlock(bytes));
        std::memset(blocks.back()->get(), 0x40 + i, bytes);
      }
      for (int i = 0; bytes && i < 3; ++i)
        for (size_t at : {size_t(0), bytes / 2, bytes - 1}) {
          EXPECT_EQ(blocks[size_t(i)]->get()[at], 0x40 + i);
        }
    }
    // A large block is mapped for itself and unmapped when it goes; small
    // ones go back to the allocator (all of them under the sanitizer).
#if !defined(__SANITIZE_ADDRESS__)
    if (bytes >= kMB) {
      EXPECT_LE(MappedBytes(), before + kMB);
    }
#else
    (void)before;
#endif
  }
}

}  // namespace
