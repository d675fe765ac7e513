#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/SLAM/Framework/KeyframeSelector.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Mapper/CornerDetector.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRSDK/SLAM/Mapper/KeyframeDatabase.h"
#include "KYRSDK/SLAM/Optimizer/MapOptimizer.h"
#include "KYRVision/Estimator/PnPEstimator.h"
#include "KYRVision/Estimator/Ransac.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

// Settings of relocalisation against a map.
struct RelocalisationParameters {
  std::uint64_t mMaxCorners = 2000;
  std::uint8_t mPyramidLevels = 2;
  std::uint8_t mMinCornerDistance = 5;       // pixels
  std::uint8_t mMaxDescriptorDistance = 80;  // of the tree query and the fine matching
  std::int32_t mGridColumns = 2, mGridRows = 2;
  std::uint64_t mMinCorrespondences = 20;
  double mInlierThreshold = 4.0;  // pixels
  std::uint64_t mMaxIterations = 300;
  bool mRefine = true;
};

// Second node of the SLAM graph, on its own thread when
// "Config.Mapper.RunOnBackground" is set. Once per frame it seeds the
// keyframe database with a fresh map's first keyframe, relocalises every map
// whose tracking is lost, turns the queued keyframe requests into keyframes
// and then refines every map of 3 or more keyframes by local bundle
// adjustment. Each keyframe and each adjustment raises the map's version.
//
// A registered map is written only by this node, so it reads maps without
// the map mutex and takes it for the maps table and for every change.
class MapperNode : public ProcessNode<SLAMFrameState> {
 public:
  using PnPRansac = KYRVision::Ransac<KYRVision::PnPEstimator>;

  // The map mutex is the frame state's; the node takes it to change maps.
  MapperNode(std::string name, bool threaded, std::mutex* mapMutex, const SLAMConfig& config);
  ~MapperNode() override;

  // Needs the frame state with its camera: makes the keyframe creator and
  // the map optimiser and sets the PnP inlier threshold to the pixel
  // threshold over fx. False without them.
  bool initialize();
  void process() override;

  // Takes every queued keyframe request and makes a keyframe of each whose
  // frame is still in the histories and still needs one beside the map's
  // newest keyframe, map by map in name order, requests in queue order. True
  // when a keyframe was added.
  bool createRequestedKeyframes();

  // When the newest tracking result is lost, relocalises the newest frame
  // input against the map and pushes the pose, untracked and without points,
  // into the relocalisation history under the frame key current at the push.
  void relocalizeByCoarseToFineMethod(const Map& map);

  // Coarse to fine: the frame's corners vote for the most similar keyframe in
  // the database, are matched by descriptor to that keyframe's observations
  // of the map, and a PnP RANSAC over those 2-D / 3-D pairs gives the pose.
  // The world-to-camera pose of the frame, or false (nothing else changes
  // but the corner detector's and the RANSAC's buffers). Reads the map
  // without its mutex: only the mapper thread writes a registered map.
  bool relocalizeFrame(const Map& map, const KYRVision::ImagePyramid& pyramid, KYRVision::SE3& worldToCamera);

  // The SLAM node adds a loaded map's keyframes before the graph runs.
  KeyframeDatabase& keyframeDatabase() { return mKeyframeDatabase; }
  const RelocalisationParameters& relocalisationParameters() const { return mRelocalisation; }
  // Last PnP result, for inspection.
  const PnPRansac& pnpRansac() const { return mPnPRansac; }

 private:
  // The maps table's entries, copied under the map mutex.
  std::vector<std::pair<std::string, std::shared_ptr<Map>>> copyMaps() const;
  // A map holding only its first keyframe puts it into an empty database.
  void seedKeyframeDatabase(const Map& map);

  std::unique_ptr<KeyframeCreator> mKeyframeCreator;
  std::unique_ptr<MapOptimizer> mMapOptimizer;
  KeyframeDatabase mKeyframeDatabase;
  SLAMConfig mConfig;
  std::unique_ptr<CornerDetector> mCornerDetector;  // made by the first relocalisation that detects
  std::mutex* mMapMutex;                            // not owned
  // Judges queued requests again: the tracker judged them before the
  // keyframes queued ahead of them existed.
  KeyframeSelector mKeyframeSelector{mMapMutex};
  RelocalisationParameters mRelocalisation;
  PnPRansac mPnPRansac;
};

}  // namespace SLAM
}  // namespace KYRSDK
