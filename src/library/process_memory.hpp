// Process-wide allocator settings for the programs that answer commands.
#pragma once

#include <cstddef>

namespace zelvo::library {

// Keeps freed memory in the process for reuse instead of handing it back to the system at once.
// A whole-library answer builds a few hundred megabytes of records and JSON text for a large
// library; on machines where fresh pages are costly to map, reusing the previous load's memory
// makes the next load several times faster. Call once at process start.
void retain_freed_memory();

// Asks the system to back the whole 2 MiB pages inside [p, p + n) with huge pages when they are
// first touched: one fault per 2 MiB instead of one per 4 KiB, which is most of the cost of
// filling fresh memory on some machines. Only advice; nothing changes where it is not taken.
void advise_huge_pages(void* p, std::size_t n);

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

}  // namespace zelvo::library
