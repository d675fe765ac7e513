#pragma once

#include <cstddef>
#include <functional>

namespace KYRVision {

// Runs body(0) .. body(count - 1) over the process-wide worker pool and
// returns when all iterations have ended. The caller takes part in the work.
// Nested calls (from inside a body) and a pool of one worker run inline.
// An exception thrown by a body is rethrown to the caller after the loop ends.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// Upper bound on the threads one loop uses (the caller included); 0 means all.
// Results never depend on it; tests and benchmarks use it to compare.
void SetParallelWorkerLimit(int workers);
int ParallelWorkerCount();

}  // namespace KYRVision
