#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Target/Target.h"
#include "KYRVision/Model/ObjectModel.h"

namespace KYRSDK {

// A 3-D object described by a mesh file.
class CADTargetDetectableData : public Target {
 public:
  // No model, and the box (-1, -1, -1) to (1, 1, 1).
  CADTargetDetectableData() = default;
  // The target of folder dataPath/"TRACK_" + name: its object model over the
  // folder's mesh file, and the mesh's own bounding box. The mesh is read
  // for the box and not kept; an unreadable mesh (or an invalid name or
  // empty dataPath, which name no file) leaves the box at +FLT_MAX / -FLT_MAX.
  CADTargetDetectableData(const std::string& dataPath, const std::string& name, const std::string& auxiliaryPath,
                          const KYRVision::ObjectModelParameters& parameters);

  std::int32_t getType() const override { return static_cast<std::int32_t>(HALVORN::TargetType::CAD); }

  std::shared_ptr<KYRVision::ObjectModel> mObjectModel;
  KYRVision::ObjectModelParameters mModelParameters;
  Eigen::Vector3f mBoundsMin = Eigen::Vector3f::Constant(-1.0f);
  Eigen::Vector3f mBoundsMax = Eigen::Vector3f::Constant(1.0f);
};

}  // namespace KYRSDK
