#pragma once

#include <cstdint>

#include "HALVORN/Types.h"

namespace KYRSDK {

// The target kinds as the per-frame records and target classes store them.
constexpr std::int32_t kImageTargetType = static_cast<std::int32_t>(HALVORN::TargetType::Image);
constexpr std::int32_t kQRCodeTargetType = static_cast<std::int32_t>(HALVORN::TargetType::QRCode);
constexpr std::int32_t kCADTargetType = static_cast<std::int32_t>(HALVORN::TargetType::CAD);
constexpr std::int32_t kMapTargetType = static_cast<std::int32_t>(HALVORN::TargetType::Map);

}  // namespace KYRSDK
