// An allocator for the column summary's large tables (the exact frequency table, the quantile
// sketch's exact list), which a part of a file fills once and drops: blocks of 2 MiB and more are
// mapped apart, aligned to 2 MiB and marked for transparent huge pages, so that the kernel backs
// them a huge page at a time instead of faulting in every 4 KiB page (on a virtual machine a
// fault can take ten microseconds, far more than filling its page). Smaller blocks come from
// operator new. Where the kernel gives no huge pages the mapping behaves as any other.
//
//   std::vector<double, HugePageAllocator<double>> values;
//
// Thread-safety: stateless; any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace tabsift {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT: converting, as allocators are

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) {
      return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    }
    // One huge page more than needed, then the parts before the first boundary and after the
    // block unmapped.
    const size_t mapped = mapped_bytes(bytes);
    void* raw = ::mmap(nullptr, mapped + kHugePageBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + mapped + kHugePageBytes;
    if (end > aligned + mapped) ::munmap(reinterpret_cast<void*>(aligned + mapped), end - aligned - mapped);
    (void)::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) {
      ::operator delete(p, std::align_val_t(alignof(T)));
      return;
    }
    ::munmap(p, mapped_bytes(bytes));
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static size_t mapped_bytes(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
};

}  // namespace tabsift
