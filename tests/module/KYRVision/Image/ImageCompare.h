#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KYRVision/Image/Image.h"

namespace KYRTest {

// Same size and same pixels; a failure names the first pixel that differs.
template <typename P>
void ExpectSameImages(const KYRVision::Image<P>& a, const KYRVision::Image<P>& b, const std::string& what) {
  ASSERT_EQ(a.mSize, b.mSize) << what;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << what << " at " << x << "," << y;
}

}  // namespace KYRTest
