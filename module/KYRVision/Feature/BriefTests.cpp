#include "KYRVision/Feature/BriefTests.h"

#include "KYRVision/Feature/BriefTestPattern.h"

namespace KYRVision {

void RunBriefTestsScalar(const std::uint8_t* centre, int rowStride, const std::int8_t* tests,
                         BinaryDescriptor& descriptor) {
  // Memory offsets first: the loop over them is then two loads per test.
  int offsets[2 * kBriefTestCount];
  for (int i = 0; i < 2 * kBriefTestCount; ++i) offsets[i] = tests[2 * i + 1] * rowStride + tests[2 * i];
  for (int j = 0; j < 32; ++j) {
    const int* pair = offsets + 16 * j;
    unsigned byte = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) byte |= unsigned(centre[pair[2 * k]] < centre[pair[2 * k + 1]]) << k;
    descriptor.mBytes[j] = std::uint8_t(byte);
  }
}

}  // namespace KYRVision
