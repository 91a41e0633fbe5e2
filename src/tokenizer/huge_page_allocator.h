#pragma once
// HugePageAllocator: an allocator for the large tables an encoding builds once. Blocks of
// 2 MiB or more are aligned to 2 MiB and marked for transparent huge pages, so that filling a
// table costs a few page faults instead of one per 4 KiB page (a large share of building an
// encoding on a virtual machine). Smaller blocks come from operator new. Internal header.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ostrelle::tokenizer {

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it the table still works
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHugePage) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace ostrelle::tokenizer
