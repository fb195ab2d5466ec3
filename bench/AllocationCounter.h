#pragma once

// Heap allocations of the benchmark program, counted by its own operator new
// and (outside sanitizer builds, whose runtime owns malloc) malloc, calloc and
// realloc in front of the C library's.

#include <cstddef>

namespace qvar::bench {

/// Allocations made so far by the calling thread.
std::size_t allocationsOnThisThread();

/// Allocations made so far by every thread of the process.
std::size_t allocationsInProcess();

}  // namespace qvar::bench
