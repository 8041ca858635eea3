// Page-sized work buffers of one call, given back when they go. A large one
// is mapped by itself and asks for huge pages: touched 4 KB at a time, a
// fresh page buffer costs more in page faults than the work done in it.
#ifndef DRAVN_ORIENTATION_PAGE_BLOCKS_H
#define DRAVN_ORIENTATION_PAGE_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace turnsense {

// A block of at least `bytes` bytes, its contents undefined. Throws
// std::bad_alloc.
class PageBlock {
 public:
  explicit PageBlock(size_t bytes);
  ~PageBlock();
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  uint8_t* get() const { return m_data; }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(m_data);
  }

 private:
  uint8_t* m_data;
  size_t m_mapped;  // bytes mapped for the block; 0 when it came from malloc
};

}  // namespace turnsense

#endif
