#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Estimator/HomographyEstimator.h"
#include "KYRVision/Estimator/Ransac.h"
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {

struct DetectorParameters {
  bool writeImage = false;  // a debug image per estimated target
  bool guidedMatching = false;
  std::int32_t descriptorMinDist = 65;  // Hamming distance limit of matching
  double homographyErrThreshold = 4.0;  // RANSAC inlier threshold, pixels
  std::uint64_t homographyMinIter = 500;
  std::int32_t fastThreshold = 25;
  // Fewest kept corners and matches; inliers must exceed it.
  std::uint64_t minInlierForGoodDetect = 15;
  std::int32_t homographyMethod = 1;
  bool homographyNormalization = false;
  std::uint64_t fastExpectedRawCorners = 2500;  // corner budget
  std::int32_t fastGridBinSizeColumns = 2;
  std::int32_t fastGridBinSizeRows = 2;
  std::uint8_t minDistanceBetweenCorners = 2;
  std::string debugOutputPath;
  // Fixed: no configuration key reaches these.
  std::uint8_t maxCandidates = 100;
  bool progressiveRansac = true;
  std::int32_t maskSquareSize = 11;
  std::int32_t minMatchesPerTarget = 15;  // a target needs more
  std::int32_t lastTargetCounter = 6;     // at most 7 targets are estimated per frame
};

// One target found (or tried) in a frame.
struct ImageTargetDetection {
  std::string mName;
  // Target plane (X, Y, 1) in object units to homogeneous normalised image coordinates.
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Zero();
  double mRMSE = 0.0;  // of the inliers, normalised image units
  std::uint64_t mInlierCount = 0;
  KYRVision::SE3 mPose;  // target in the camera frame
};

// Finds image targets in a frame from scratch: corners with binary
// descriptors on the frame's full-resolution level, away from the targets
// already tracked, matched against one descriptor tree of all registered
// targets; each target with enough matches gets a plane-to-image homography
// by progressive RANSAC and the pose it implies.
//
// Used by one thread at a time (its detector node's).
class DetectorBinaryImpl {
 public:
  using HomographyRansac = KYRVision::Ransac<KYRVision::HomographyEstimator>;
  using RansacParameters = HomographyRansac::Parameters;

  // A detected corner that survived the mask.
  struct KeptCorner {
    Eigen::Vector2d position;  // level-0 pixels
    KYRVision::BinaryDescriptor descriptor;
  };
  // One matched reference: query corner, the target keypoint and its target.
  struct KeypointMatch {
    std::uint32_t corner = 0;    // index into keptCorners()
    std::uint32_t keypoint = 0;  // index into the target's mKeypoints
    std::uint32_t target = 0;    // target index
    double distance = 0.0;
  };

  DetectorBinaryImpl();
  DetectorBinaryImpl(const DetectorBinaryImpl&) = delete;
  DetectorBinaryImpl& operator=(const DetectorBinaryImpl&) = delete;

  // The frames' camera; the mask follows its size until frames say otherwise.
  void setCamera(std::shared_ptr<const KYRVision::Camera> camera);
  const DetectorParameters& getParameters() const { return mParameters; }
  void setParameters(const DetectorParameters& parameters) { mParameters = parameters; }
  // Takes the parameters into the RANSAC settings; call after every change.
  void applyParameters();

  // Registers the target's descriptors under the next target index; the
  // target must outlive the detector. False for a null target. Without
  // `train` the tree is trained later, once for all targets (trainTree).
  bool addTarget(const ImageTargetDetectableData* target, bool train);
  bool trainTree();

  // Searches level 0 of the pyramid for the candidates, leaving out the
  // squares around the points of targets tracked in `tracked`. The records
  // of this frame go to results(). False when nothing could be searched:
  // no level, no target, no candidate, or too few corners or matches.
  bool detect(const std::unordered_set<std::string>& candidates, const KYRVision::ImagePyramid& pyramid,
              const TrackerNodeData& tracked);

  // The candidates with more than minMatchesPerTarget matches of the current
  // frame, most matches first, then by name.
  std::vector<std::string> rankTargetsByMatches(const std::vector<std::string>& candidates) const;

  // Side-by-side debug image of the frame and the target with the inlier
  // matches, the pose's axes and the target outline, written as
  // "detected_image_%05d.png" into the debug folder.
  void writeDebugImage(const ImageTargetDetectableData& target, const KYRVision::ImageGray& frame,
                       const KYRVision::SE3& pose, const std::vector<KeypointMatch>& inliers) const;

  const std::unordered_map<std::string, ImageTargetDetection>& results() const { return mResults; }
  const std::vector<KeptCorner>& keptCorners() const { return mKeptCorners; }
  const std::vector<KeypointMatch>& keypointMatches() const { return mKeypointMatches; }
  std::size_t targetCount() const { return mTargets.size(); }
  // Makes RANSAC draw the same samples for the same input.
  void seedRansac(std::uint32_t seed) { mRansac.seed(seed); }

 private:
  bool prepareCornerDetector(int width, int height);
  void buildMask(const TrackerNodeData& tracked, int width, int height);
  void keepUnmaskedCorners();
  bool matchKeptCorners();
  void estimateTarget(const std::string& name, const ImageTargetDetectableData& target, std::uint32_t index,
                      const KYRVision::ImageGray& frame);
  void storeFailure(const std::string& name);

  std::shared_ptr<const KYRVision::Camera> mCamera;
  HomographyRansac mRansac;
  std::unordered_map<std::string, ImageTargetDetection> mResults;
  std::unordered_map<std::string, const ImageTargetDetectableData*> mTargets;
  std::unordered_map<std::string, std::uint8_t> mTargetIndices;
  KYRVision::BinarySearchTree mTree;
  srrg_hbst::BinaryMatchableVector mQueries;
  std::vector<srrg_hbst::BinaryMatch> mMatches;
  DetectorParameters mParameters;
  RansacParameters mRansacParameters;
  std::unique_ptr<KYRVision::FastCornerDetector> mCornerDetector;
  Eigen::Vector2i mCornerDetectorSize = Eigen::Vector2i::Zero();
  KYRVision::ImageGray mMask;

  // Buffers of the current frame, reused.
  std::vector<KeptCorner> mKeptCorners;
  std::vector<KYRVision::BinaryDescriptor> mQueryDescriptors;
  std::vector<KeypointMatch> mKeypointMatches;
  std::vector<KeypointMatch> mTargetMatches;
  KYRVision::HomographyEstimator::Correspondences mCorrespondences;
};

}  // namespace KYRSDK
