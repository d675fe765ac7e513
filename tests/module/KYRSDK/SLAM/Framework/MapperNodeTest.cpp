// The mapper node on the rendered test scene: seeding of the keyframe
// database and relocalisation of lost maps, picked up by the SLAM tracker node.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxTranslationErrorRatio = 0.01;  // of the distance to the world origin

double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  return KYRVision::RotationAngleBetween(estimate.mSO3, truth.mSO3) * 180.0 / M_PI;
}

double TranslationErrorRatio(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  const Eigen::Vector3d centre = truth.inverse().mTranslation;
  return (estimate.inverse().mTranslation - centre).norm() / centre.norm();
}

// Three keyframes around the start pose; a lost frame between them and the
// frame after it.
struct MapperScene {
  std::vector<KYRTest::SlamFrame> keyframes;
  std::shared_ptr<Map> map;  // of all three
  KYRTest::SlamFrame lostFrame, nextFrame;
};

const MapperScene& Scene() {
  static const MapperScene scene = [] {
    MapperScene s;
    s.keyframes.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({-0.1, 0.0, -1.0}, 4.0)));
    s.keyframes.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.1, 0.0, -1.0}, -4.0)));
    s.keyframes.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, -0.08, -0.85}, 0.0, 5.0)));
    s.map = KYRTest::BuildSlamMap("Scene", {&s.keyframes[0], &s.keyframes[1], &s.keyframes[2]});
    s.lostFrame = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.06, -0.03, -0.93}, -3.0, 2.0));
    s.nextFrame = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.07, -0.03, -0.92}, -3.5, 2.0));
    return s;
  }();
  return scene;
}

// A map of the scene's first `count` keyframes.
std::shared_ptr<Map> MapOfFirstKeyframes(std::size_t count) {
  std::vector<const KYRTest::SlamFrame*> frames;
  for (std::size_t i = 0; i < count; ++i) frames.push_back(&Scene().keyframes[i]);
  return KYRTest::BuildSlamMap("Scene", frames);
}

// Both nodes over one frame state, the mapper inline, the scene map
// registered. The tracker queues no keyframe requests of its own.
struct Graph {
  SLAMFrameState state;
  std::unique_ptr<TrackerNode> tracker;
  std::unique_ptr<MapperNode> mapper;
  std::shared_ptr<Map> map;

  explicit Graph(std::shared_ptr<Map> sceneMap, bool createKeyframes = true) : map(std::move(sceneMap)) {
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
    SLAMConfig trackerConfig;
    trackerConfig.mConfigMapperCreateKeyframeEnabled.mValue = false;
    tracker = std::make_unique<TrackerNode>("SLAM Tracker Node", false, trackerConfig);
    tracker->setFrameState(&state);
    tracker->initialize();
    SLAMConfig mapperConfig;
    mapperConfig.mConfigMapperCreateKeyframeEnabled.mValue = createKeyframes;
    mapper = std::make_unique<MapperNode>("SLAM Mapper Node", false, &state.mMapMutex, mapperConfig);
    mapper->setFrameState(&state);
    EXPECT_TRUE(mapper->initialize());
    state.mMaps[map->mName] = map;
    tracker->getMapPointTracker()->addMap(map);
  }

  void pushFrame(std::int64_t frameId, const KYRTest::SlamFrame& frame) {
    SLAMFrameInput input;
    input.mKey = FrameKey(frameId);
    input.mPyramid = frame.mPyramid;
    state.mCurrentKey.store(input.mKey);
    state.mFrameInputs.push(input.mKey, input);
  }

  // Tracks the frame from its true pose.
  void track(std::int64_t frameId, const KYRTest::SlamFrame& frame) {
    tracker->getMapPointTracker()->setPose(map->mName, FrameKey(frameId - 1), frame.mCameraFromWorld);
    pushFrame(frameId, frame);
    tracker->process();
  }

  void request(const std::string& mapName, std::int64_t frameId) {
    std::lock_guard<std::mutex> lock(state.mMapMutex);
    QueueKeyframeRequest(state.mKeyframeRequests, mapName, FrameKey(frameId));
  }
};

TEST(MapperNode, RelocalisesALostMapAndTheTrackerFollowsFromThere) {
  const MapperScene& scene = Scene();
  Graph graph(std::make_shared<Map>(*scene.map));
  for (const auto& entry : graph.map->mKeyframes) graph.mapper->keyframeDatabase().addKeyframe(entry.second);

  graph.pushFrame(10, scene.lostFrame);
  graph.mapper->process();  // no tracking result yet: lost
  ASSERT_EQ(graph.state.mRelocalisationResults.size(), 1u);
  const MapTrackResult result = graph.state.mRelocalisationResults.latest();
  EXPECT_EQ(result.mMapName, "Scene");
  EXPECT_EQ(result.mKey, FrameKey(10));
  EXPECT_FALSE(result.mTracked);
  EXPECT_EQ(result.mInlierCount, 0u);
  EXPECT_TRUE(result.mPoints.empty());
  EXPECT_LT(RotationErrorDegrees(result.mPose, scene.lostFrame.mCameraFromWorld), kMaxRotationErrorDegrees);
  EXPECT_LT(TranslationErrorRatio(result.mPose, scene.lostFrame.mCameraFromWorld), kMaxTranslationErrorRatio);

  graph.pushFrame(11, scene.nextFrame);
  graph.tracker->process();
  const MapTrackResult tracked = graph.state.mTrackResults.latest();
  ASSERT_TRUE(tracked.mTracked);
  EXPECT_LT(RotationErrorDegrees(tracked.mPose, scene.nextFrame.mCameraFromWorld), kMaxRotationErrorDegrees);
  EXPECT_LT(TranslationErrorRatio(tracked.mPose, scene.nextFrame.mCameraFromWorld), kMaxTranslationErrorRatio);

  // Tracked again: the mapper leaves the map alone.
  graph.mapper->process();
  EXPECT_EQ(graph.state.mRelocalisationResults.size(), 1u);
}

TEST(MapperNode, TheFrameKeyOfTheResultIsTheOneCurrentAtThePush) {
  const MapperScene& scene = Scene();
  Graph graph(std::make_shared<Map>(*scene.map));
  for (const auto& entry : graph.map->mKeyframes) graph.mapper->keyframeDatabase().addKeyframe(entry.second);
  graph.pushFrame(20, scene.lostFrame);
  graph.state.mCurrentKey.store(FrameKey(23));  // the caller has moved on
  graph.mapper->process();
  ASSERT_EQ(graph.state.mRelocalisationResults.size(), 1u);
  EXPECT_EQ(graph.state.mRelocalisationResults.latest().mKey, FrameKey(23));
}

TEST(MapperNode, SeedsAnEmptyDatabaseWithAFreshMapsOnlyKeyframe) {
  const MapperScene& scene = Scene();
  struct Case {
    const char* what;
    std::size_t keyframes;
    bool seeded;
  };
  for (const Case& c : {Case{"one keyframe", 1, true}, Case{"three keyframes", 3, false}}) {
    SCOPED_TRACE(c.what);
    auto map = std::make_shared<Map>(*scene.map);
    // As if the later keyframes had never been made.
    while (map->mKeyframes.size() > c.keyframes)
      map->mKeyframes.erase(MapElementId{map->mKeyframeIdGenerator.mId--, 0});
    Graph graph(map);
    graph.mapper->process();
    EXPECT_EQ(graph.mapper->keyframeDatabase().contains(map->mKeyframeIdGenerator), c.seeded);
    EXPECT_EQ(graph.mapper->keyframeDatabase().tree() != nullptr, c.seeded);
    graph.mapper->process();  // the same keyframe is never added twice
    if (c.seeded && graph.mapper->keyframeDatabase().tree()) {
      EXPECT_EQ(graph.mapper->keyframeDatabase().tree()->imageCount(), 1u);
    }
  }
}

TEST(MapperNode, NothingToRelocaliseAgainst) {
  const MapperScene& scene = Scene();
  struct Case {
    const char* what;
    bool database, frame, tracked;
  };
  const Case cases[] = {
      {"empty database", false, true, false},
      {"no frame input", true, false, false},
      {"newest result tracked", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph graph(std::make_shared<Map>(*scene.map));
    if (c.database)
      for (const auto& entry : graph.map->mKeyframes) graph.mapper->keyframeDatabase().addKeyframe(entry.second);
    if (c.frame) graph.pushFrame(5, scene.lostFrame);
    if (c.tracked) {
      MapTrackResult tracked;
      tracked.mMapName = "Scene";
      tracked.mTracked = true;
      graph.state.mTrackResults.push(FrameKey(5), tracked);
    }
    graph.mapper->process();
    EXPECT_EQ(graph.state.mRelocalisationResults.size(), 0u);
  }
}

// One keyframe step raises a map's version once per keyframe and once more
// when the map, then of 3 keyframes or more, is adjusted. The requested
// frame is the scene's third keyframe view, far enough from the first two to
// need a keyframe.
TEST(MapperNode, VersionCountsKeyframesAndAdjustments) {
  const KYRTest::SlamFrame& requested = Scene().keyframes[2];
  struct Case {
    const char* what;
    std::size_t keyframes;
    bool request, createKeyframes;
    std::uint64_t versionGain;
    std::size_t keyframesAfter, requestsLeft;
  };
  const Case cases[] = {
      {"2 keyframes, then 3: created and adjusted", 2, true, true, 2, 3, 0},
      {"1 keyframe, then 2: created only", 1, true, true, 1, 2, 0},
      {"no request", 2, false, true, 0, 2, 0},
      {"creation off leaves the request", 2, true, false, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph graph(MapOfFirstKeyframes(c.keyframes), c.createKeyframes);
    for (const auto& entry : graph.map->mKeyframes) graph.mapper->keyframeDatabase().addKeyframe(entry.second);
    graph.track(1, requested);
    ASSERT_TRUE(graph.state.mTrackResults.latest().mTracked);
    if (c.request) graph.request("Scene", 1);
    const std::uint64_t before = graph.map->mVersion.load();
    graph.mapper->process();
    EXPECT_EQ(graph.map->mVersion.load(), before + c.versionGain);
    EXPECT_EQ(graph.map->mKeyframes.size(), c.keyframesAfter);
    EXPECT_EQ(graph.state.mKeyframeRequests.size(), c.requestsLeft);
    if (c.keyframesAfter > c.keyframes) {
      const Keyframe& added = graph.map->mKeyframes.at(graph.map->mKeyframeIdGenerator);
      EXPECT_TRUE(graph.mapper->keyframeDatabase().contains(added.mID));
      EXPECT_LT(RotationErrorDegrees(added.mPoseWorldToCamera, requested.mCameraFromWorld), kMaxRotationErrorDegrees);
    }
  }
}

// A mapper that falls behind finds several requests queued, one per frame,
// each judged before the keyframes ahead of it existed. Two requests of one
// view: the first makes a keyframe, the second now lies on it and is dropped,
// instead of a keyframe pair with no baseline between them.
TEST(MapperNode, RequestsBesideAKeyframeMadeSinceAreDropped) {
  const KYRTest::SlamFrame& requested = Scene().keyframes[2];
  Graph graph(MapOfFirstKeyframes(2));
  graph.track(1, requested);
  graph.track(2, requested);
  graph.request("Scene", 1);
  graph.request("Scene", 2);
  const std::uint64_t before = graph.map->mVersion.load();
  graph.mapper->process();
  EXPECT_EQ(graph.map->mKeyframes.size(), 3u);
  EXPECT_EQ(graph.map->mVersion.load(), before + 2);  // one keyframe, one adjustment
  EXPECT_TRUE(graph.state.mKeyframeRequests.empty());
}

TEST(MapperNode, RequestsForFramesThatLeftTheHistoriesAreDropped) {
  Graph graph(MapOfFirstKeyframes(2));
  graph.track(1, Scene().lostFrame);
  graph.request("Scene", 1);
  graph.request("Elsewhere", 1);  // no such map
  // Five newer frames push frame 1 out of both 5-frame histories.
  for (std::int64_t id = 2; id <= 6; ++id) {
    graph.pushFrame(id, Scene().lostFrame);
    MapTrackResult untracked;
    graph.state.mTrackResults.push(FrameKey(id), untracked);
  }
  const std::uint64_t before = graph.map->mVersion.load();
  graph.mapper->process();
  EXPECT_EQ(graph.map->mVersion.load(), before);
  EXPECT_EQ(graph.map->mKeyframes.size(), 2u);
  EXPECT_TRUE(graph.state.mKeyframeRequests.empty());
}

}  // namespace
}  // namespace SLAM
}  // namespace KYRSDK
