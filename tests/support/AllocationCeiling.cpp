#include "support/AllocationCeiling.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gCeiling{0};  // 0: no ceiling
std::atomic<std::size_t> gLargestRequest{0};

void* Allocate(std::size_t size) {
  const std::size_t ceiling = gCeiling.load(std::memory_order_relaxed);
  if (ceiling != 0) {
    std::size_t largest = gLargestRequest.load(std::memory_order_relaxed);
    while (size > largest && !gLargestRequest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    if (size > ceiling) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace KYRTest {

AllocationCeiling::AllocationCeiling(std::size_t bytes) {
  assert(bytes != 0 && gCeiling.load() == 0);
  gLargestRequest.store(0);
  gCeiling.store(bytes);
}

AllocationCeiling::~AllocationCeiling() { gCeiling.store(0); }

std::size_t AllocationCeiling::largestRequest() const { return gLargestRequest.load(); }

}  // namespace KYRTest

// Every form that pairs with the plain operator delete is replaced, so that
// memory from one always returns through the other (sanitizers check the pair).
// The aligned forms are left to the runtime as a separate pair.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
