#pragma once

#include <cstddef>

// Counts the operator new calls made on the calling thread between begin and
// end; allocations on other threads (detector, workers, mapper) are not counted.
namespace KYRBench {

void BeginCountingAllocations();
// The calls counted since BeginCountingAllocations.
std::size_t EndCountingAllocations();

}  // namespace KYRBench
