#pragma once

#include <atomic>
#include <memory>

namespace KYRVision {

// True when `handle` is the only owner of its object, so the object may be
// written again although other threads held it before. A holder on another
// thread that let go just now may still be reading, as far as this thread can
// tell; its reads must happen before this thread's writes. The standard sets
// no ordering on the count, so this rests on the two standard libraries we
// build with (GCC's and LLVM's): both decrement the count with release
// ordering and read it in use_count() with an atomic load. The count read here
// is then the one the holder's release left, and the acquire fence after that
// read orders the holder's reads before this thread's writes.
// The second handle orders the same reads in a way ThreadSanitizer follows (it
// does not follow fences). Its increment is acquire-release in one of those
// libraries but relaxed in the other, where only the handle's release, an
// acquire-release decrement, orders them: the handle goes out of scope here,
// before the caller writes anything. Nobody else can take a new handle
// meanwhile: there is no other owner to copy from.
template <typename T>
bool IsSoleOwner(const std::shared_ptr<T>& handle) {
  if (handle.use_count() != 1) return false;
// GCC 12 and later warn that ThreadSanitizer ignores fences; older ones do not know the option.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"  // ThreadSanitizer ignores the fence; the second handle is for it
#endif
  std::atomic_thread_fence(std::memory_order_acquire);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
  const std::shared_ptr<T> second = handle;
  return second.use_count() == 2;
}

}  // namespace KYRVision
