#pragma once

#include <cstdint>

#include "KYRVision/Feature/BinaryDescriptor.h"

namespace KYRVision {

// Runs the 256 tests whose (rotated) offsets tests[4t .. 4t + 3] = x1, y1,
// x2, y2 lie around centre: bit t is set when the first pixel is darker.
void RunBriefTestsScalar(const std::uint8_t* centre, int rowStride, const std::int8_t* tests,
                         BinaryDescriptor& descriptor);
// The same with gathers. Each sample is read as 4 bytes starting at the
// pixel, so no sample may lie on the last row of the buffer; rowStride must
// fit 16 bits.
void RunBriefTestsAvx2(const std::uint8_t* centre, int rowStride, const std::int8_t* tests,
                       BinaryDescriptor& descriptor);

}  // namespace KYRVision
