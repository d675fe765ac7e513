#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>

#include "KYRSDK/ObjectTracker/Target/Target.h"

namespace KYRVision {
class ObjectModel;
}

namespace KYRSDK {

// A 3-D object described by a mesh file. The object model and the mesh's own
// bounding box come with the CAD model support; until then a CAD target keeps
// no model and the default box.
class CADTargetDetectableData : public Target {
 public:
  std::int32_t getType() const override { return static_cast<std::int32_t>(HALVORN::TargetType::CAD); }

  std::shared_ptr<KYRVision::ObjectModel> mObjectModel;
  Eigen::Vector3f mBoundsMin = Eigen::Vector3f::Constant(-1.0f);
  Eigen::Vector3f mBoundsMax = Eigen::Vector3f::Constant(1.0f);
};

}  // namespace KYRSDK
