// The SLAM tracker node on the rendered test scene: results into the tracking
// history, keyframe requests by the selector's rules and the queue's bound.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "KYRSDK/SLAM/Framework/KeyframeSelector.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Pose of the newest keyframe in both the selector cases and the rendered scene map; the selector
// test's keyframeCentre repeats its centre (0, 0, -1).
const KYRVision::SE3 kKeyframePose = KYRTest::SlamScenePose({0.0, 0.0, -1.0});

TEST(KeyframeSelector, MovedOrTurnedEnoughFromTheNewestKeyframe) {
  std::mutex mapMutex;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector3d keyframeCentre(0.0, 0.0, -1.0);  // that of kKeyframePose
  // Each case puts the newest keyframe at keyframeCentre and the tracked camera at centre, yawed
  // by yawDegrees. The cases bracket the rules: 0.05 away is too little but 0.15 is enough, and
  // just under 3 degrees is too little but 4 is enough. A NaN displacement leaves the answer to
  // the angle alone. The last case shows that distance is taken between camera centres, since its
  // translation moves 0.13 while its centre stays.
  const struct {
    const char* name;
    Eigen::Vector3d keyframeCentre;
    Eigen::Vector3d centre;
    double yawDegrees;
    bool needed;
  } cases[] = {
      {"0.05 away, turned 2 degrees", keyframeCentre, {0.03, 0.04, -1.0}, 2.0, false},
      {"0.15 away", keyframeCentre, {0.0, 0.09, -1.12}, 0.0, true},
      {"turned 4 degrees", keyframeCentre, {0.0, 0.0, -1.0}, 4.0, true},
      {"no displacement, 3 degrees", keyframeCentre, {0.0, 0.0, -1.0}, 3.0 - 1e-9, false},
      {"displacement not a number, 4 degrees", keyframeCentre, {nan, 0.0, -1.0}, 4.0, true},
      {"displacement not a number, 2 degrees", keyframeCentre, {nan, 0.0, -1.0}, 2.0, false},
      // Turning about a centre 3 from the origin moves the world-to-camera
      // translation by 0.13; the centre stays.
      {"3 from the origin, turned 2.5 degrees", {0.0, 0.0, -3.0}, {0.0, 0.0, -3.0}, 2.5, false},
  };
  // Frame ids rise from case to case, so each result has its own key for the lastKeyframeKey
  // check.
  std::int64_t frameId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    map.addKeyframe(KYRTest::SlamScenePose({0.5, 0.0, -1.0}), nullptr);  // older, far away
    // Added second, this is the newest keyframe; had the selector used the older one at x 0.5,
    // even the 0.05 case would count as moved.
    map.addKeyframe(KYRTest::SlamScenePose(c.keyframeCentre), nullptr);
    // A fresh selector per case, so lastKeyframeKey stays the empty FrameKey() unless this case
    // reports a keyframe needed.
    KeyframeSelector selector(&mapMutex);
    MapTrackResult result;
    result.mKey = FrameKey(++frameId);
    result.mTracked = true;
    result.mPose = KYRTest::SlamScenePose(c.centre, c.yawDegrees);
    // Writing NaN into the translation after the pose is built gives a displacement that is not a
    // number.
    if (!std::isfinite(c.centre.x())) result.mPose.mTranslation.x() = nan;
    EXPECT_EQ(selector.needNewKeyframe(map, result), c.needed);
    EXPECT_EQ(selector.lastKeyframeKey(), c.needed ? result.mKey : FrameKey());
  }
  KeyframeSelector selector(&mapMutex);
  MapTrackResult farAway;
  farAway.mPose = KYRTest::SlamScenePose({1.0, 0.0, -1.0});
  // An empty map has no newest keyframe, so even a pose 1.0 from the origin asks for none.
  EXPECT_FALSE(selector.needNewKeyframe(Map(), farAway)) << "a map without keyframes";
}

TEST(KeyframeRequests, AtMostFivePerMapTheOldestDropped) {
  KeyframeRequestQueue queue;
  // Seven requests for A against a bound the test name puts at five: ids 1 and 2 are dropped, and
  // 3 to 7 remain.
  for (std::int64_t id = 1; id <= 7; ++id) QueueKeyframeRequest(queue, "A", FrameKey(id));
  // B reuses frame id 4, which shows the bound is counted per map name and not per frame.
  QueueKeyframeRequest(queue, "B", FrameKey(4));
  ASSERT_EQ(queue.count("A"), kMaxKeyframeRequestsPerMap);
  std::int64_t expected = 3;
  // A's entries must come out with ids 3, 4, 5, 6, 7 in turn, the order they were queued.
  for (auto [it, end] = queue.equal_range("A"); it != end; ++it) EXPECT_EQ(it->second.mFrameId, expected++);
  EXPECT_EQ(queue.count("B"), 1u);
}

// Keyframe, map and two frames: one near the keyframe, one 0.15 from it.
struct NodeScene {
  std::shared_ptr<Map> map;
  KYRTest::SlamFrame nearFrame, farFrame;
};

// Renders the keyframe and both views once, on the first call, so each test avoids the rendering;
// setups copy the map rather than change it.
const NodeScene& Scene() {
  static const NodeScene scene = [] {
    NodeScene s;
    const KYRTest::SlamFrame keyframe = KYRTest::RenderSlamFrame(kKeyframePose);
    s.map = KYRTest::BuildSlamMap("Scene", {&keyframe});
    s.nearFrame = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.03, -0.02, -0.98}, 1.0));
    s.farFrame = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.12, -0.05, -0.92}, 2.0, -1.0));
    return s;
  }();
  return scene;
}

// A node over its own frame state, as the SLAM framework sets it up.
struct NodeSetup {
  SLAMFrameState state;
  std::unique_ptr<TrackerNode> node;

  // The camera goes on the state before initialize, because the node builds its map point tracker
  // only when a camera is present.
  explicit NodeSetup(bool createKeyframes = true) {
    SLAMConfig config;
    config.mConfigMapperCreateKeyframeEnabled.mValue = createKeyframes;
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
    node = std::make_unique<TrackerNode>("SLAM Tracker Node", false, config);
    node->setFrameState(&state);
    node->initialize();
  }

  // Registers a copy of the scene map under `name` with a prior, as the SLAM node does.
  void addMap(const std::string& name, const KYRVision::SE3& prior) {
    // Copying keeps the shared Scene() map unchanged across tests and lets two names hold separate
    // maps.
    auto map = std::make_shared<Map>(*Scene().map);
    map->mName = name;
    state.mMaps[name] = map;
    node->getMapPointTracker()->addMap(map);
    // The prior at FrameKey(0) is where tracking of this map starts: tests pass the true pose, a
    // pose that sees nothing, or one that a relocalisation replaces.
    node->getMapPointTracker()->setPose(name, FrameKey(0), prior);
  }

  // Sets both the input and the current key before process; with only the key set, the node tracks
  // nothing.
  void runFrame(std::int64_t frameId, const KYRTest::SlamFrame& frame) {
    SLAMFrameInput input;
    input.mKey = FrameKey(frameId);
    input.mPyramid = frame.mPyramid;
    state.mFrameInputs.push(input.mKey, input);
    state.mCurrentKey.store(input.mKey);
    node->process();
  }
};

// Of the three setups (no frame state, a state without a camera, and a state with the scene
// camera), only the last gets a map point tracker; the keyframe selector exists even with no frame
// state.
TEST(SLAMTrackerNode, BuildsItsMapPointTrackerOnlyOverACamera) {
  TrackerNode alone("SLAM Tracker Node", false, SLAMConfig());
  alone.initialize();
  EXPECT_EQ(alone.getMapPointTracker(), nullptr);
  EXPECT_NE(alone.getKeyframeSelector(), nullptr);
  alone.process();  // nothing to do, and no crash

  SLAMFrameState state;
  TrackerNode withoutCamera("SLAM Tracker Node", false, SLAMConfig());
  withoutCamera.setFrameState(&state);
  withoutCamera.initialize();
  EXPECT_EQ(withoutCamera.getMapPointTracker(), nullptr);

  NodeSetup setup;
  MapPointTracker* first = setup.node->getMapPointTracker();
  ASSERT_NE(first, nullptr);
  // The tracker's per-level cameras follow the pyramid; level 2 must be 160 pixels wide.
  EXPECT_EQ(first->levelCamera(2).width(), 160);
  setup.node->initialize();  // a second initialisation replaces the tracker
  EXPECT_NE(setup.node->getMapPointTracker(), nullptr);
}

// Each case tracks one view from its true pose as prior. The near view asks for no keyframe, and
// the view 0.15 away asks for one unless keyframe creation is off in the config.
TEST(SLAMTrackerNode, TrackedFarFromTheKeyframeQueuesARequest) {
  const struct {
    const char* name;
    bool far;
    bool createKeyframes;
    std::size_t requests;
  } cases[] = {
      {"near the keyframe", false, true, 0},
      {"0.15 from the keyframe", true, true, 1},
      {"0.15 from the keyframe, keyframe creation off", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeSetup setup(c.createKeyframes);
    const KYRTest::SlamFrame& frame = c.far ? Scene().farFrame : Scene().nearFrame;
    setup.addMap("Scene", frame.mCameraFromWorld);
    setup.runFrame(10, frame);
    MapTrackResult stored;
    ASSERT_TRUE(setup.state.mTrackResults.find(10, stored));
    EXPECT_TRUE(stored.mTracked);
    EXPECT_EQ(stored.mMapName, "Scene");
    // Compared by camera centre, the inverse's translation, which must lie within 0.003 of the
    // rendering's.
    EXPECT_LT((stored.mPose.inverse().mTranslation - frame.mCameraFromWorld.inverse().mTranslation).norm(), 0.003);
    ASSERT_EQ(setup.state.mKeyframeRequests.size(), c.requests);
    if (c.requests) {
      // The request's value is the key of the frame that triggered it.
      EXPECT_EQ(setup.state.mKeyframeRequests.begin()->second, FrameKey(10));
    }
    EXPECT_EQ(setup.node->lastProcessedKey(), FrameKey(10));
  }
}

// Frame 10 has only a current key and frame 11 an input with no pyramid. Neither leaves a track
// result, a request, a last processed key or a tracker result.
TEST(SLAMTrackerNode, AFrameWithoutInputOrPyramidIsNotTracked) {
  NodeSetup setup;
  setup.addMap("Scene", Scene().farFrame.mCameraFromWorld);
  setup.state.mCurrentKey.store(FrameKey(10));  // no input pushed
  setup.node->process();
  KYRTest::SlamFrame noPyramid;
  setup.runFrame(11, noPyramid);
  EXPECT_EQ(setup.state.mTrackResults.size(), 0u);
  EXPECT_TRUE(setup.state.mKeyframeRequests.empty());
  EXPECT_EQ(setup.node->lastProcessedKey(), FrameKey());
  EXPECT_TRUE(setup.node->getMapPointTracker()->results().empty());
}

TEST(SLAMTrackerNode, AnUntrackedMapNeverQueuesARequest) {
  NodeSetup setup;
  // A prior at z 3 sees none of the map, so the result is stored untracked, and an untracked map
  // queues no request.
  setup.addMap("Scene", KYRTest::SlamScenePose({0.0, 0.0, 3.0}));  // nothing in view from the prior
  setup.runFrame(10, Scene().farFrame);
  MapTrackResult stored;
  ASSERT_TRUE(setup.state.mTrackResults.find(10, stored));
  EXPECT_FALSE(stored.mTracked);
  EXPECT_TRUE(setup.state.mKeyframeRequests.empty());
}

// Maps are added B then A. Both are tracked and each queues its own request, but the history keeps
// one result per frame: A, the first by name rather than by insertion.
TEST(SLAMTrackerNode, TwoMapsAreTrackedAndTheHistoryKeepsTheFirstByName) {
  NodeSetup setup;
  const KYRVision::SE3 truth = Scene().farFrame.mCameraFromWorld;
  setup.addMap("B", truth);
  setup.addMap("A", truth);
  setup.runFrame(10, Scene().farFrame);
  const auto& results = setup.node->getMapPointTracker()->results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results.at("A").mTracked);
  EXPECT_TRUE(results.at("B").mTracked);
  MapTrackResult stored;
  ASSERT_TRUE(setup.state.mTrackResults.find(10, stored));
  EXPECT_EQ(stored.mMapName, "A");
  EXPECT_EQ(setup.state.mKeyframeRequests.count("A"), 1u);
  EXPECT_EQ(setup.state.mKeyframeRequests.count("B"), 1u);
}

// Two relocalisations wait, key 7 for this map and key 5 for another. Key 7 becomes the prior,
// which replaces the blind prior at z 3, so the map is tracked.
TEST(SLAMTrackerNode, TheNewestRelocalisationBecomesThePrior) {
  NodeSetup setup;
  setup.addMap("Scene", KYRTest::SlamScenePose({0.0, 0.0, 3.0}));
  MapTrackResult relocalisation;
  relocalisation.mMapName = "Scene";
  relocalisation.mKey = FrameKey(7);
  relocalisation.mPose = Scene().farFrame.mCameraFromWorld;
  setup.state.mRelocalisationResults.push(relocalisation.mKey, relocalisation);
  MapTrackResult other = relocalisation;
  other.mMapName = "Other";
  other.mKey = FrameKey(5);  // older: not the one taken
  setup.state.mRelocalisationResults.push(other.mKey, other);
  setup.runFrame(10, Scene().farFrame);
  EXPECT_TRUE(setup.node->getMapPointTracker()->results().at("Scene").mTracked);
  EXPECT_EQ(setup.node->getMapPointTracker()->states().at("Scene").mPriorKey, FrameKey(7));
}

}  // namespace
}  // namespace SLAM
}  // namespace KYRSDK
