#include "library/process_memory.hpp"

#include <malloc.h>

namespace zelvo::library {

void retain_freed_memory() {
  // Blocks below 512 MiB come from the heap (not from their own mapping, which is unmapped on
  // free), and up to 1 GiB of free heap top is kept.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

}  // namespace zelvo::library
