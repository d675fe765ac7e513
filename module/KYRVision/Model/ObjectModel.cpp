/*
 * Holds a target's file paths and parameters and reads its mesh on demand, caching it when asked.
 */
#include "KYRVision/Model/ObjectModel.h"

namespace KYRVision {

ObjectModel::ObjectModel(const std::string& modelPath, const std::string& name, const std::string& auxiliaryPath,
                         const ObjectModelParameters& parameters)
    : mModelPath(modelPath), mName(name), mAuxiliaryPath(auxiliaryPath), mParameters(parameters) {}

std::shared_ptr<MeshModel> ObjectModel::getMeshModel(bool keep) {
  // Without keep, each call reads the file again.
  if (mMesh) return mMesh;
  auto mesh = std::make_shared<MeshModel>(mModelPath, std::string(), mParameters.mScale);
  if (keep) mMesh = mesh;
  return mesh;
}

}  // namespace KYRVision
