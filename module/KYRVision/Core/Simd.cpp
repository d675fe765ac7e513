#include "KYRVision/Core/Simd.h"

#include <atomic>

namespace KYRVision {
namespace {
std::atomic<bool> gForceScalar{false};
}

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Every extension the *_avx2.cpp files are compiled for: the compiler may use any of them there.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                          __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2");
  return has;
#else
  return false;
#endif
}

bool UseAvx2() { return CpuHasAvx2() && !gForceScalar.load(std::memory_order_relaxed); }

ScopedScalarPath::ScopedScalarPath() : mPrevious(gForceScalar.exchange(true)) {}
ScopedScalarPath::~ScopedScalarPath() { gForceScalar.store(mPrevious); }

}  // namespace KYRVision
