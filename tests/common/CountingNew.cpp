#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
} // namespace

namespace test
{
int allocationsSoFar() { return allocations.load(); }
CountingAllocations::CountingAllocations() { allocations = 0; counting = true; }
CountingAllocations::~CountingAllocations() { counting = false; }
} // namespace test

void* operator new (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
