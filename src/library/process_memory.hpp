// Process-wide allocator settings for the programs that answer commands.
#pragma once

namespace zelvo::library {

// Keeps freed memory in the process for reuse instead of handing it back to the system at once.
// A whole-library answer builds a few hundred megabytes of records and JSON text for a large
// library; on machines where fresh pages are costly to map, reusing the previous load's memory
// makes the next load several times faster. Call once at process start.
void retain_freed_memory();

}  // namespace zelvo::library
