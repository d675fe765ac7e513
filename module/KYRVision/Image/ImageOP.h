#pragma once

// Every free image operation: colour conversion and pixel operations,
// smoothing filters, resizing and integral images.
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Colormap.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/IntegralImage.h"
#include "KYRVision/Image/PixelOps.h"
#include "KYRVision/Image/Resize.h"
