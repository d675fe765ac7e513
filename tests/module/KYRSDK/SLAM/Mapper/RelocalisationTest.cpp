/*
 * Tests the mapper node's relocaliser on rendered photographs of a planar target. Keyframe maps
 * are built at known poses and copied into the node's keyframe database, and relocalizeFrame must
 * then recover a frame's pose within half a degree and one percent. Views are rendered and
 * corner-detected once and shared, while each test builds fresh maps and a fresh mapper. Further
 * cases pin the twenty-match threshold and the inputs for which relocalisation returns false.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Mapper/CornerDetector.h"
#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"
#include "PhotoMap.h"

namespace {

using KYRSDK::SLAM::CornerDetector;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapperNode;
using KYRSDK::SLAM::SLAMFrameState;

constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxTranslationErrorRatio = 0.01;  // of the viewing distance

struct View {
  KYRVision::SE3 worldToCamera;
  std::shared_ptr<const KYRVision::ImagePyramid> pyramid;
  std::vector<KYRVision::FastCorner> corners;  // as the relocaliser detects them
};

// The fixed noise level and seed make the images, and so the corners, repeat exactly from run to
// run.
View RenderView(const KYRVision::SE3& worldToCamera) {
  View view;
  view.worldToCamera = worldToCamera;
  KYRTest::PhotoFrameOptions options;
  options.noiseSigma = 2.0;
  options.seed = 3;
  view.pyramid = KYRTest::MakeFramePyramid(KYRTest::RenderPhotoFrame(worldToCamera, options));
  CornerDetector detector(2000, {2, 2}, {640, 480}, 5);
  // The detected corners carry the descriptors that AddPlaneKeyframe later copies into keypoints
  // and observations.
  view.corners = detector.run(*view.pyramid, 2);
  return view;
}

// Three keyframes around the target and a frame between them, rendered once.
struct Scene {
  std::vector<View> keyframes;
  View frame;
};

const Scene& SharedScene() {
  // The lambda renders all four views on first use only; every test then reads the same const
  // scene.
  static const Scene scene = [] {
    Scene s;
    s.keyframes.push_back(RenderView(KYRTest::PhotoTargetPose(0.50, 0.0, 0.0)));
    s.keyframes.push_back(RenderView(KYRTest::PhotoTargetPose(0.45, 20.0, 10.0, {0.03, 0.0})));
    s.keyframes.push_back(RenderView(KYRTest::PhotoTargetPose(0.55, -15.0, -10.0, {-0.03, 0.02})));
    // The frame's pose lies among the three keyframes' poses, so more than one keyframe sees the
    // same part of the target.
    s.frame = RenderView(KYRTest::PhotoTargetPose(0.47, 14.0, 6.0, {0.02, 0.01}));
    return s;
  }();
  return scene;
}

// A mapper on a frame state with the frame camera, ready to relocalise.
struct Mapper {
  SLAMFrameState state;
  // The node is declared after state, so it is destroyed first and never outlives the mutex and
  // frame state it points to.
  std::unique_ptr<MapperNode> node;

  Mapper() {
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
    // The node shares the frame state's map mutex.
    node = std::make_unique<MapperNode>("SLAM Mapper Node", false, &state.mMapMutex, KYRSDK::SLAMConfig());
    // The frame state is attached before initialize, which the constructor expects to succeed.
    node->setFrameState(&state);
    EXPECT_TRUE(node->initialize());
  }
};

void AddToDatabase(MapperNode& node, const Map& map) {
  // Copies each keyframe of the map into the node's keyframe database; every test does this before
  // relocalising.
  for (const auto& [id, keyframe] : map.mKeyframes) node.keyframeDatabase().addKeyframe(keyframe);
}

TEST(Relocalisation, FindsTheFramePoseFromTheMostSimilarKeyframe) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  Map map;
  // Every corner of each keyframe becomes a map point on the target plane, with no observed list
  // given.
  for (const View& view : scene.keyframes)
    KYRTest::AddPlaneKeyframe(map, camera, view.worldToCamera, view.pyramid, view.corners);
  Mapper mapper;
  AddToDatabase(*mapper.node, map);

  KYRVision::SE3 pose;
  // relocalizeFrame writes the found pose into pose; the test stops here if it returns false.
  ASSERT_TRUE(mapper.node->relocalizeFrame(map, *scene.frame.pyramid, pose));
  const double rotationError = KYRTest::RotationErrorDegrees(pose, scene.frame.worldToCamera);
  const double translationError = KYRTest::TranslationErrorRatio(pose, scene.frame.worldToCamera);
  EXPECT_LT(rotationError, kMaxRotationErrorDegrees);
  EXPECT_LT(translationError, kMaxTranslationErrorRatio);
  // The best RANSAC hypothesis must also keep at least twenty inliers.
  EXPECT_GE(mapper.node->pnpRansac().bestResiduals.inlierCount(), 20u);
  // Besides being checked, the errors are recorded as properties in the test report.
  RecordProperty("rotation_error_deg", std::to_string(rotationError));
  RecordProperty("translation_error_percent", std::to_string(100.0 * translationError));
}

// Map points seen by one keyframe made from the frame itself, on corners no
// other corner of the frame comes within 80 bits of: each gives exactly one match.
std::vector<std::size_t> DistinctCorners(const View& view) {
  const std::vector<KYRSDK::SLAM::Keypoint> queries = KYRSDK::SLAM::QueryKeypoints(view.corners);
  std::vector<std::size_t> distinct;
  for (std::size_t i = 0; i < queries.size(); ++i)
    if (KYRSDK::SLAM::MatchToCandidates(queries, {&queries[i].mDescriptors}, 80).size() == 1) distinct.push_back(i);
  return distinct;
}

TEST(Relocalisation, NeedsTwentyMatchesToTryThePose) {
  const View& frame = SharedScene().frame;
  const std::vector<std::size_t> distinct = DistinctCorners(frame);
  ASSERT_GE(distinct.size(), 20u);
  // A keyframe made from the frame itself, observing exactly 19 or 20 distinct corners, yields 19
  // or 20 unambiguous matches, so the count alone decides whether the pose is tried.
  for (std::size_t count : {19u, 20u}) {
    SCOPED_TRACE(count);
    Map map;
    KYRTest::AddPlaneKeyframe(map, KYRTest::PhotoFrameCamera(), frame.worldToCamera, frame.pyramid, frame.corners,
                              std::vector<std::size_t>(distinct.begin(), distinct.begin() + count));
    Mapper mapper;
    AddToDatabase(*mapper.node, map);
    KYRVision::SE3 pose;
    const bool found = mapper.node->relocalizeFrame(map, *frame.pyramid, pose);
    EXPECT_EQ(found, count == 20u);
    EXPECT_EQ(mapper.node->pnpRansac().pool.size(), count == 20u ? 20u : 0u);  // 19 never reach the RANSAC
    if (found) {
      EXPECT_LT(KYRTest::RotationErrorDegrees(pose, frame.worldToCamera), kMaxRotationErrorDegrees);
      EXPECT_LT(KYRTest::TranslationErrorRatio(pose, frame.worldToCamera), kMaxTranslationErrorRatio);
    }
  }
}

// Three separate inputs that each make relocalizeFrame return false, each with a fresh map and
// mapper.
TEST(Relocalisation, GivesUpWithoutDescriptorsCandidatesOrFrame) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  KYRVision::SE3 pose;
  {
    SCOPED_TRACE("keyframes without descriptors");
    Map map;
    // The shared corners are copied, so clearing descriptors leaves the cached scene intact for
    // other tests.
    std::vector<KYRVision::FastCorner> bare = scene.keyframes[0].corners;
    for (KYRVision::FastCorner& corner : bare) corner.descriptors.clear();
    KYRTest::AddPlaneKeyframe(map, camera, scene.keyframes[0].worldToCamera, scene.keyframes[0].pyramid, bare);
    Mapper mapper;
    AddToDatabase(*mapper.node, map);
    EXPECT_FALSE(mapper.node->relocalizeFrame(map, *scene.frame.pyramid, pose));
  }
  {
    SCOPED_TRACE("voted keyframe has no observations");
    Map map;
    KYRTest::AddPlaneKeyframe(map, camera, scene.keyframes[1].worldToCamera, scene.keyframes[1].pyramid,
                              scene.keyframes[1].corners);
    // Only the keyframe-to-observation index is cleared; the observations and map points
    // themselves stay in the map.
    map.mKeyframeObservations.clear();
    Mapper mapper;
    AddToDatabase(*mapper.node, map);
    EXPECT_FALSE(mapper.node->relocalizeFrame(map, *scene.frame.pyramid, pose));
  }
  {
    SCOPED_TRACE("frame without levels");
    Map map;
    KYRTest::AddPlaneKeyframe(map, camera, scene.keyframes[1].worldToCamera, scene.keyframes[1].pyramid,
                              scene.keyframes[1].corners);
    Mapper mapper;
    AddToDatabase(*mapper.node, map);
    // The pyramid is constructed with two levels but build is never called on it.
    EXPECT_FALSE(mapper.node->relocalizeFrame(map, KYRVision::ImagePyramid(2, 0.5), pose));
  }
}

}  // namespace
