#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class Camera;
}

namespace KYRSDK {

// One scored pose hypothesis of a CAD detection: the object is at B o A in
// the camera frame (A places the object, B corrects it).
struct CADDetectionCandidate {
  Eigen::Quaternionf mRotationA = Eigen::Quaternionf::Identity();
  Eigen::Vector3f mTranslationA = Eigen::Vector3f::Zero();
  Eigen::Quaternionf mRotationB = Eigen::Quaternionf::Identity();
  Eigen::Vector3f mTranslationB = Eigen::Vector3f::Zero();
  float mScore = 0.0f;
  std::array<std::uint8_t, 16> mCandidateData{};  // handed on to the tracker unchanged
};

// Candidates of a target under ":" + its name.
using CADCandidateMap = std::unordered_map<std::string, std::vector<CADDetectionCandidate>>;
std::string CADCandidateKey(const std::string& targetName);

// What the detector node needs of a CAD detector, so that another detector
// (or a test's) can stand in.
class CADDetector {
 public:
  virtual ~CADDetector() = default;
  virtual void initialize() = 0;
  // Candidates for the named targets in the frame's colour image.
  virtual CADCandidateMap detect(const KYRVision::ImageRGB& frame, const FrameKey& key,
                                 const std::set<std::string>& names) = 0;
};

// The CAD detector of this platform: it knows the camera but finds nothing,
// so no CAD target is ever detected.
class CADDetectorImpl : public CADDetector {
 public:
  explicit CADDetectorImpl(const KYRVision::Camera& camera);

  void initialize() override {}
  // Always empty.
  CADCandidateMap detect(const KYRVision::ImageRGB& frame, const FrameKey& key,
                         const std::set<std::string>& names) override;

  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  Eigen::Vector2f mFocalLength = Eigen::Vector2f::Zero();
  Eigen::Vector2f mInverseFocalLength = Eigen::Vector2f::Zero();
  Eigen::Vector2f mPrincipalPoint = Eigen::Vector2f::Zero();
  Eigen::Matrix3f mIntrinsicMatrix = Eigen::Matrix3f::Identity();
};

}  // namespace KYRSDK
