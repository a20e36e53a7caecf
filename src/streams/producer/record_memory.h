// The memory of the C API's producer records, kept per thread. A program
// makes records on its own threads and often destroys them in their
// callbacks, which run on the library's threads: through the general
// allocator every such free would meet the maker's arena lock. Here each
// block belongs to the cache of the thread that made it; the maker takes
// and gives back blocks without atomics, any other thread hands a block
// back to its maker's cache with one atomic push, and the maker takes
// those back all at once when its own are used up. A cache keeps at most
// kKeptBlocks free blocks of each kind; blocks beyond go to the general
// allocator. A thread's cache outlives the thread: blocks still alive may
// come back to it later, and the next thread to need a cache takes it
// over with the free blocks it keeps.
#pragma once

#include <cstddef>

namespace tesk {

namespace record_memory {

// The largest object a block holds.
constexpr size_t kBlockBytes = 192;
// The free blocks a cache keeps, of its own and of those handed back.
constexpr long kKeptBlocks = 32768;

// A block of at least `size` bytes, aligned for any object; null when the
// general allocator has no memory. Objects larger than kBlockBytes get
// memory of their own from the general allocator.
void *Take(size_t size) noexcept;
// Gives back a block from Take (null is ignored), from any thread.
void Give(void *block) noexcept;

}  // namespace record_memory
}  // namespace tesk
