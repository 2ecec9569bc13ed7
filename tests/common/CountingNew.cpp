/*
 * Replaces the program's global new and delete so that a thread can tally its own allocations
 * while a scope object lives. The constructor zeroes the tally and sets the thread's flag, every
 * form of new goes through one allocator that reads the flag, and the destructor clears it. The
 * tally stays readable after the scope ends, until the next one zeroes it.
 */
#include "CountingNew.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so what other threads allocate meanwhile stays out of the tally.
thread_local bool counting = false;
// Shared by the threads: two of them counting at once would add to one total.
std::atomic<int> allocations { 0 };
} // namespace

namespace test
{
int allocationsSoFar() { return allocations.load(); }
// Scopes do not stack: an inner one zeroes the outer one's tally, and its end stops the counting
// for both.
CountingAllocations::CountingAllocations() { allocations = 0; counting = true; }
CountingAllocations::~CountingAllocations() { counting = false; }
} // namespace test

// Every replaceable form of new and delete, so that whatever one a library picks (std::stable_sort's
// buffer takes the nothrow new, over-aligned types the aligned one) is counted, and is freed by the
// delete that matches it: all of them allocate with malloc and free with free.
namespace
{
void* allocate (std::size_t size, std::size_t alignment)
{
    // Counted before the memory is asked for, so a failed attempt counts too.
    if (counting)
        allocations.fetch_add (1);
    // malloc (0) may return null, which orThrow would take for a failure.
    size = size == 0 ? 1 : size;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64
    // = 128.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size) { return orThrow (allocate (size, 0)); }
void* operator new[] (std::size_t size) { return orThrow (allocate (size, 0)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, 0); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, 0); }
void* operator new (std::size_t size, std::align_val_t a) { return orThrow (allocate (size, (std::size_t) a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return orThrow (allocate (size, (std::size_t) a)); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
