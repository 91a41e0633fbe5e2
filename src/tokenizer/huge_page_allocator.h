#pragma once
// HugePageAllocator: an allocator for the large tables an encoding builds once. Blocks of
// 256 KiB or more are rounded up to whole 2 MiB pages, aligned to 2 MiB and marked for
// transparent huge pages, so that filling a table costs a page fault or two instead of one per
// 4 KiB page (on a virtual machine each fault costs tens of microseconds, and the faults were
// most of building an encoding). Smaller blocks come from operator new. Internal header.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace ostrelle::tokenizer {

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kLarge = std::size_t{256} << 10;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it the table still works
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kLarge) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;
using LargeBytes = std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>>;

}  // namespace ostrelle::tokenizer
