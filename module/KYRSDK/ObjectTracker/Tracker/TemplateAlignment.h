#pragma once

#include "KYRVision/Estimator/EsmTemplate.h"

namespace KYRSDK {

// Each row narrowed to the columns its neighbour rows also cover, less one
// pixel at each of its own ends; the first and last rows (and all rows of a
// list shorter than three) become (0, 0), as does a row that ends before it
// starts. Keeps gradients and errors off the rim of the warped area.
KYRVision::RowSpans ErodeRowSpans(const KYRVision::RowSpans& spans);

}  // namespace KYRSDK
