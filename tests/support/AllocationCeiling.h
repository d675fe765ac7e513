#pragma once

#include <cstddef>

namespace KYRTest {

// While one is alive, a single allocation through operator new larger than
// `bytes` is refused with std::bad_alloc, on any thread, and the largest
// request is remembered. It shows that a reader refuses a file before
// allocating what the file's counts promise, without the memory being spent
// when it does not. AllocationCeiling.cpp replaces the global operator new, so
// list it among the sources of the test program that needs it. One at a time.
class AllocationCeiling {
 public:
  explicit AllocationCeiling(std::size_t bytes);
  ~AllocationCeiling();
  AllocationCeiling(const AllocationCeiling&) = delete;
  AllocationCeiling& operator=(const AllocationCeiling&) = delete;

  // The largest single request made since construction, refused or not.
  std::size_t largestRequest() const;
};

}  // namespace KYRTest
