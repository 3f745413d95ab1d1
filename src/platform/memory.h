#pragma once
// Handing memory that the allocator holds free back to the system.

namespace platform {

// Returns the free pages of every allocator arena to the system where the C library can
// (glibc's malloc_trim); elsewhere it does nothing. Takes a few milliseconds for a large heap.
void release_free_memory();

}  // namespace platform
