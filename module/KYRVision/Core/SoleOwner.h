#pragma once

#include <atomic>
#include <memory>

namespace KYRVision {

// True when `handle` is the only owner of its object, so the object may be
// written again although other threads held it before. The count is read
// without ordering: a holder on another thread that let go just now may still
// be reading, as far as this thread can tell. Its reads come before its
// release of the count, and the count read here is the one that release left;
// the acquire fence after that read makes those reads happen before this
// thread's writes, on the language's memory model alone.
// The second handle orders the same reads in a way ThreadSanitizer follows (it
// does not follow fences). Its increment is acquire-release in one common
// standard library but relaxed in another, where only the handle's release,
// an acquire-release decrement, orders them: the handle goes out of scope
// here, before the caller writes anything. Nobody else can take a new handle
// meanwhile: there is no other owner to copy from.
template <typename T>
bool IsSoleOwner(const std::shared_ptr<T>& handle) {
  if (handle.use_count() != 1) return false;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"  // ThreadSanitizer ignores the fence; the second handle is for it
#endif
  std::atomic_thread_fence(std::memory_order_acquire);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  const std::shared_ptr<T> second = handle;
  return second.use_count() == 2;
}

}  // namespace KYRVision
