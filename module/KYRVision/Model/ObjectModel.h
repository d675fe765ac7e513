#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KYRVision/Model/MeshModel.h"

namespace KYRVision {

// An element of the parameter block's two lists, carried along unread.
struct ObjectModelRecord {
  std::vector<float> mValues;
};

// What a CAD target tells its object model. Only the scale is read (by the
// mesh import); the other fields are carried along and copied.
struct ObjectModelParameters {
  std::array<float, 6> mValues = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<ObjectModelRecord> mFirstRecords;
  std::vector<ObjectModelRecord> mSecondRecords;
  std::uint64_t mValue = 0;
  float mScale = 0.001f;  // model-file units to metres
};

// A CAD target's model: its mesh file, name and parameters, and the mesh once
// someone asks to keep it. Not thread-safe: used on the loading thread.
class ObjectModel {
 public:
  ObjectModel(const std::string& modelPath, const std::string& name, const std::string& auxiliaryPath,
              const ObjectModelParameters& parameters);

  // The kept mesh, else a mesh read now from the model path with the
  // parameters' scale (textures from the model's folder), kept when asked.
  // Never null; an unreadable file gives a mesh with mLoaded false.
  std::shared_ptr<MeshModel> getMeshModel(bool keep);

  const std::string& modelPath() const { return mModelPath; }
  const std::string& name() const { return mName; }
  const std::string& auxiliaryPath() const { return mAuxiliaryPath; }
  const ObjectModelParameters& parameters() const { return mParameters; }

 private:
  std::string mModelPath;
  std::string mName;
  std::string mAuxiliaryPath;  // empty where the system builds object models
  ObjectModelParameters mParameters;
  std::shared_ptr<MeshModel> mMesh;
};

}  // namespace KYRVision
