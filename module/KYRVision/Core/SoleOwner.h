#pragma once

#include <memory>

namespace KYRVision {

// True when `handle` is the only owner of its object, so the object may be
// written again although other threads held it before. The count alone is
// read without ordering: a holder on another thread that let go just now may
// still be reading, as far as this thread can tell. Taking a second handle is
// an acquire-release increment that reads the count that holder released, so
// its reads happen before this thread's writes. Nobody else can take a new
// handle meanwhile: there is no other owner to copy from.
template <typename T>
bool IsSoleOwner(const std::shared_ptr<T>& handle) {
  if (handle.use_count() != 1) return false;
  const std::shared_ptr<T> second = handle;
  return second.use_count() == 2;
}

}  // namespace KYRVision
