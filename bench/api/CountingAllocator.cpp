/*
 * Counts the operator new calls made on the calling thread between BeginCountingAllocations and
 * EndCountingAllocations. It does this by routing every global new through malloc or
 * aligned_alloc, and every delete through free. The flag and the count are thread_local, so each
 * thread counts on its own, and only a thread that has called Begin adds to its count.
 */
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

// Replaces the global operator new of the whole program. Array and nothrow
// forms reach these through the library's defaults.
namespace {

thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

void* Allocate(std::size_t size) {
  if (tCounting) ++tAllocations;
  // A zero-byte request becomes 1, because operator new must return a distinct, non-null pointer.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (tCounting) ++tAllocations;
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  // A zero size rounds to 0, so the request becomes one alignment unit instead.
  if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace KYRBench {

void BeginCountingAllocations() {
  // The count is reset before counting is switched on, so counts from earlier begin and end pairs
  // never carry over.
  tAllocations = 0;
  tCounting = true;
}

std::size_t EndCountingAllocations() {
  tCounting = false;
  return tAllocations;
}

}  // namespace KYRBench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
// Every form calls free, which matches both malloc and aligned_alloc, so the size and alignment
// arguments can be ignored.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
