// The benchmark program's counting allocator (see AllocationCounter.h).
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// Decides where a plain operator new is counted: with the macro set, in the malloc below; without
// it, in countedAllocation. Both places must test the same macro, or an allocation is counted
// twice or not at all.
#define QVAR_BENCH_COUNT_MALLOC 1
#endif

namespace {
thread_local std::size_t tAllocations = 0;

// The process's count, spread over counters of a cache line each: one shared
// counter, bumped by every allocation of every thread, made the benchmarks
// whose threads allocate much (the zone build: GEOS allocates for every
// buffer) wait for that one cache line.
constexpr std::size_t kCounterShards = 64;
// The alignment also pads the size to 64 bytes, so neighbouring array elements never share a cache
// line.
struct alignas(64) Shard {
    std::atomic<std::size_t> count{0};
};
Shard gAllocations[kCounterShards];
std::atomic<std::size_t> gNextShard{0};
// Threads take shards in turn as they first count. The 65th thread to do so gets 64 % 64 = 0 and
// shares shard 0 with the first, which is why the shards stay atomic.
thread_local const std::size_t tShard = gNextShard.fetch_add(1, std::memory_order_relaxed) % kCounterShards;

// Must not allocate: malloc calls it, so an allocation in here would recurse.
void countAllocation() {
    ++tAllocations;
    gAllocations[tShard].count.fetch_add(1, std::memory_order_relaxed);
}

void* countedAllocation(std::size_t size) {
#ifndef QVAR_BENCH_COUNT_MALLOC
    countAllocation();  // otherwise malloc counts it
#endif
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    // Counted under either setting of the macro, since posix_memalign is not among the functions
    // replaced below.
    countAllocation();
    void* p = nullptr;
    // posix_memalign rejects alignments below the size of a pointer, so a request for 4 becomes 8
    // on a 64-bit platform.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAlignedAllocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAlignedAllocation(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return countedAlignedAllocation(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return countedAlignedAllocation(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
// Memory from malloc and posix_memalign alike goes back through free, so every form ignores size
// and alignment. Freeing leaves the counters alone; they only grow.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifdef QVAR_BENCH_COUNT_MALLOC
// Eigen's dynamic matrices and GDAL allocate with malloc directly; glibc lets
// a program put its own malloc in front of the library's.
extern "C" {
// The C library's own entry points; calling malloc by its usual name from the replacement would
// recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    // Each call counts as one, even if the block is resized in place.
    countAllocation();
    return __libc_realloc(p, size);
}
}
#endif

namespace qvar::bench {

std::size_t allocationsOnThisThread() { return tAllocations; }

// Not a snapshot: allocations made by other threads during the loop may be missed. Threads that
// have ended stay included.
std::size_t allocationsInProcess() {
    std::size_t total = 0;
    for (const Shard& shard : gAllocations) {
        total += shard.count.load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace qvar::bench
