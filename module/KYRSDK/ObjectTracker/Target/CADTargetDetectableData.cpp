/*
 * Builds a CAD target from its target folder. It creates the object model over the folder's mesh
 * file, then reads that model's mesh once and copies the mesh's bounding box into the target.
 */
#include "KYRSDK/ObjectTracker/Target/CADTargetDetectableData.h"

#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"

namespace KYRSDK {

CADTargetDetectableData::CADTargetDetectableData(const std::string& dataPath, const std::string& name,
                                                 const std::string& auxiliaryPath,
                                                 const KYRVision::ObjectModelParameters& parameters)
    : mModelParameters(parameters) {
  using namespace TargetFileNames;
  const std::string folder = TargetFolderPath(dataPath, name);
  // An empty folder comes from an invalid name or an empty dataPath; it gives an empty model path,
  // and the object model is still built over it.
  const std::string modelPath =
      folder.empty() ? std::string() : TargetFilePath(folder, kCADTargetStem, kCADModelSuffix, kObjExtension);
  mObjectModel = std::make_shared<KYRVision::ObjectModel>(modelPath, name, auxiliaryPath, mModelParameters);
  const std::shared_ptr<KYRVision::MeshModel> mesh = mObjectModel->getMeshModel(false);
  mBoundsMin = mesh->mBoundsMin;
  mBoundsMax = mesh->mBoundsMax;
}

}  // namespace KYRSDK
