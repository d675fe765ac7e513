#pragma once

namespace KYRVision {

// Kernels with an AVX2 path call UseAvx2() to choose it; the scalar path gives
// identical results, so the choice never changes an output.
bool CpuHasAvx2();
bool UseAvx2();

// Forces the scalar paths while alive (tests compare both paths with it).
class ScopedScalarPath {
 public:
  ScopedScalarPath();
  ~ScopedScalarPath();
  ScopedScalarPath(const ScopedScalarPath&) = delete;
  ScopedScalarPath& operator=(const ScopedScalarPath&) = delete;

 private:
  bool mPrevious;
};

}  // namespace KYRVision
