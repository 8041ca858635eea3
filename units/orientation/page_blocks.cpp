#include "page_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace turnsense {
namespace {

// Below this a block comes from the allocator's own free lists. The
// sanitizer build keeps every block on the allocator, where it sees overruns.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMapped = SIZE_MAX;
#else
constexpr size_t kMapped = size_t(1) << 20;
#endif
constexpr size_t kHuge = size_t(2) << 20;

}  // namespace

PageBlock::PageBlock(size_t bytes) : m_data(nullptr), m_mapped(0) {
  if (bytes >= kMapped) {
    const size_t length = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Where the system offers huge pages only on request; refused, the
    // block is as good, only slower to touch.
    madvise(p, length, MADV_HUGEPAGE);
    m_data = static_cast<uint8_t*>(p);
    m_mapped = length;
    return;
  }
  m_data = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!m_data) throw std::bad_alloc();
}

PageBlock::~PageBlock() {
  if (m_mapped)
    munmap(m_data, m_mapped);
  else
    std::free(m_data);
}

}  // namespace turnsense
