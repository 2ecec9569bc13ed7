#pragma once

// Counts every operator new on the current thread while a CountingAllocations is alive, so a test can
// prove that audio processing allocates nothing.
namespace test
{
int allocationsSoFar();

struct CountingAllocations
{
    CountingAllocations();
    ~CountingAllocations();
    int count() const { return allocationsSoFar(); }
};
} // namespace test
