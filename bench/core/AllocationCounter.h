#pragma once
// Heap allocations made by the calling thread, counted by the replaced global operator new of
// this benchmark executable (AllocationCounter.cpp). Benchmarks read it before and after a run.

#include <cstddef>

namespace dialgrove::bench {

std::size_t allocationCount();

} // namespace dialgrove::bench
