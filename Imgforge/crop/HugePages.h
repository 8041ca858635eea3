// Huge-page advice for page-sized buffers, shared by both crop engines.
#ifndef DRAVN_IMGFORGE_CROP_HUGEPAGES_H
#define DRAVN_IMGFORGE_CROP_HUGEPAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// A page-sized buffer is written once from end to end: backed by huge pages
// where the kernel offers them, it faults once per 2 MiB instead of once per
// 4 KiB. Advice only: its contents do not change. Below 4 MiB nothing is
// asked.
inline void AdviseHugePages(void* p, size_t size) {
  if (!p || size < (size_t{4} << 20)) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + 4095) & ~uintptr_t(4095);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~uintptr_t(4095);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

#endif
