#include "library/process_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace zelvo::library {

void retain_freed_memory() {
  // Blocks below 512 MiB come from the heap (not from their own mapping, which is unmapped on
  // free), and up to 1 GiB of free heap top is kept.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

void advise_huge_pages(void* p, std::size_t n) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const std::uintptr_t last = (begin + n) & ~(kHugePageSize - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace zelvo::library
