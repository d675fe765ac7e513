/*
 * Module tests that build an object-tracker framework through a probe and check how configuration
 * switches shape setup: which nodes the graph holds and in what order, which target kinds load,
 * when initialisation fails, which relocator, smoothers and mesh model exist, and how reset,
 * teardown, the process-wide accessor and recording behave. Each test first writes target folders
 * into a TempDir and builds a config from them. It then places a camera in the frame state before
 * initialize(). Finally it reads the graph and frame state back through the probe's accessors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FrameworkProbe.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Node/CameraNode.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Model/MeshModel.h"
#include "module/KYRSDK/SLAM/Common/MapFixtures.h"

namespace {

using KYRTest::FrameworkProbe;
using Names = std::vector<std::string>;

// Each row sets the threaded-detector, detector-sink, pose-sink and map-creator switches, and
// lists the expected edges as "From>To" strings and the expected execution order. Threading moves
// the tracker's input from the detector to the camera (CameraNode>TrackerNode). Sinks and the SLAM
// node hang off the detector or the tracker and come after the tracker in the order.
TEST(ObjectTrackerSetup, GraphFollowsTheSwitches) {
  struct Case {
    const char* label;
    // Edges and order are compared as whole vectors, so both their contents and their sequence
    // must match.
    bool threaded, detectorSink, poseSink, mapCreator;
    Names edges;
    Names order;
  };
  const Case cases[] = {
      {"inline detector", false, false, false, false,
       {"CameraNode>DetectorNode", "DetectorNode>TrackerNode"},
       {"CameraNode", "DetectorNode", "TrackerNode"}},
      {"threaded detector", true, false, false, false,
       {"CameraNode>DetectorNode", "CameraNode>TrackerNode"},
       {"CameraNode", "DetectorNode", "TrackerNode"}},
      {"inline, every node", false, true, true, true,
       {"CameraNode>DetectorNode", "DetectorNode>DetectorSinkNode", "DetectorNode>TrackerNode",
        "TrackerNode>PoseSinkNode", "TrackerNode>SLAMNode"},
       {"CameraNode", "DetectorNode", "TrackerNode", "DetectorSinkNode", "SLAMNode", "PoseSinkNode"}},
      {"threaded, every node", true, true, true, true,
       {"CameraNode>DetectorNode", "CameraNode>TrackerNode", "DetectorNode>DetectorSinkNode",
        "TrackerNode>PoseSinkNode", "TrackerNode>SLAMNode"},
       {"CameraNode", "DetectorNode", "TrackerNode", "DetectorSinkNode", "SLAMNode", "PoseSinkNode"}},
      {"map creator only", false, false, false, true,
       {"CameraNode>DetectorNode", "DetectorNode>TrackerNode", "TrackerNode>SLAMNode"},
       {"CameraNode", "DetectorNode", "TrackerNode", "SLAMNode"}},
  };
  // One target folder serves every row, since a row only changes switches and builds a fresh
  // framework from a fresh config.
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  for (const Case& c : cases) {
    auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    config.mDetectThreadedMode.mValue = c.threaded;
    config.mDetectSinkNodeEnabled.mValue = c.detectorSink;
    config.mTrackerSinkNodeEnabled.mValue = c.poseSink;
    config.mConfigMapTargetCreatorEnabled.mValue = c.mapCreator;
    FrameworkProbe framework(config);
    // The camera goes into the frame state before initialize(); a later test expects
    // initialisation to fail without one.
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize()) << c.label;
    EXPECT_TRUE(framework.isInitialized());
    EXPECT_EQ(framework.edges(), c.edges) << c.label;
    EXPECT_EQ(framework.order(), c.order) << c.label;
    // Threading is checked on the detector node itself as well as through the edge shape above.
    EXPECT_EQ(framework.getDetectorNode()->isThreaded(), c.threaded) << c.label;
    // Whatever the switches, the camera node is expected to stay the root.
    EXPECT_EQ(framework.getRoot(), framework.getCameraNode());
  }
}

// With image tracking switched off, the tracker node is still built and ordered but disabled. One
// pushed frame then yields one detector output and no tracker output.
TEST(ObjectTrackerSetup, TrackerWithoutTrackingSwitchesStaysInTheGraphButNeverRuns) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
  config.mTrackerImageTargetEnabled.mValue = false;
  FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
  ASSERT_TRUE(framework.initialize());
  EXPECT_EQ(framework.order(), (Names{"CameraNode", "DetectorNode", "TrackerNode"}));
  EXPECT_FALSE(framework.getTrackerNode()->isEnabled());
  KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
  framework.pushFrame(frame);
  framework.run();
  EXPECT_EQ(framework.getFrameState()->mTrackerOutput.size(), 0u);
  EXPECT_EQ(framework.getFrameState()->mDetectorOutput.size(), 1u);
}

TEST(ObjectTrackerSetup, LoadTargetsTriesEachKindThatIsSwitchedOn) {
  struct Case {
    const char* label;
    Names names;
    bool image, qrCode, cad, mapTracker;
    bool loaded;
    Names images, qrCodes, cads;
  };
  // A name listed twice ends up once in its table and still counts as success. The M row expects
  // the load to fail, and the last check in the loop expects the map table to stay empty in every
  // row.
  const Case cases[] = {
      {"no names", {}, false, false, false, false, true, {}, {}, {}},
      {"the default list holds an empty name", {""}, true, true, true, true, false, {}, {}, {}},
      {"image target", {"I"}, true, false, false, false, true, {"I"}, {}, {}},
      {"image target, image detection off", {"I"}, false, true, true, false, false, {}, {}, {}},
      {"QR code", {"Q"}, false, true, false, false, true, {}, {"Q"}, {}},
      {"image target and QR code", {"Q", "I"}, true, true, false, false, true, {"I"}, {"Q"}, {}},
      {"CAD target", {"C"}, false, false, true, false, true, {}, {}, {"C"}},
      {"CAD target, CAD off", {"C"}, true, true, false, true, false, {}, {}, {}},
      {"unreadable map target", {"M"}, false, false, false, true, false, {}, {}, {}},
      {"unknown name", {"X"}, true, true, true, true, false, {}, {}, {}},
      {"one good, one unknown", {"I", "X"}, true, false, false, false, false, {"I"}, {}, {}},
      {"a name listed twice loads once", {"I", "I"}, true, false, false, false, true, {"I"}, {}, {}},
  };
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "I");
  KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
  KYRTest::WriteCADTargetFolder(dir.path(), "C");
  KYRTest::WriteMapTargetFolder(dir.path(), "M");
  auto namesOf = [](const auto& table) {
    Names names;
    for (const auto& entry : table) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    // A fresh default config per row, with only the path, the names and the four switches taken
    // from the row.
    KYRSDK::FrameworkConfig config;
    config.mConfigTargetPath.mValue = dir.path();
    config.mConfigTargetNames.mValue = c.names;
    config.mDetectImageTargetEnabled.mValue = c.image;
    config.mDetectQRCodeEnabled.mValue = c.qrCode;
    config.mDetectCADTargetEnabled.mValue = c.cad;
    config.mConfigMapTargetTrackerEnabled.mValue = c.mapTracker;
    FrameworkProbe framework(config);
    EXPECT_EQ(framework.loadTargets(), c.loaded) << c.label;
    // Read whatever loadTargets() returned, so the manager is expected to exist even after a
    // failed load.
    const KYRSDK::TargetManager& manager = *framework.getFrameState()->mTargetManager;
    EXPECT_EQ(namesOf(manager.imageTargets()), c.images) << c.label;
    EXPECT_EQ(namesOf(manager.qrCodeTargets()), c.qrCodes) << c.label;
    EXPECT_EQ(namesOf(manager.cadTargets()), c.cads) << c.label;
    EXPECT_TRUE(manager.mapTargets().empty()) << c.label;
  }
}

// Expects a CAD mesh model only when exactly one CAD target is loaded, even beside an image
// target; two CAD targets or none leave it null.
TEST(ObjectTrackerSetup, CADMeshModelOnlyForExactlyOneCADTarget) {
  KYRTest::TempDir dir;
  KYRTest::WriteCADTargetFolder(dir.path(), "C");
  KYRTest::WriteCADTargetFolder(dir.path(), "D");
  KYRTest::WriteImageTargetFolder(dir.path(), "I");
  struct Case {
    const char* label;
    Names names;
    bool mesh;
  };
  const Case cases[] = {
      {"one CAD target", {"C"}, true},
      {"one CAD target beside an image target", {"I", "C"}, true},
      {"two CAD targets", {"C", "D"}, false},
      {"no CAD target", {"I"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRSDK::FrameworkConfig config;
    config.mConfigTargetPath.mValue = dir.path();
    config.mConfigTargetNames.mValue = c.names;
    config.mDetectImageTargetEnabled.mValue = true;
    config.mDetectCADTargetEnabled.mValue = true;
    FrameworkProbe framework(config);
    EXPECT_EQ(framework.getCADMeshModel(), nullptr);  // nothing loaded yet
    ASSERT_TRUE(framework.loadTargets());
    const std::shared_ptr<KYRVision::MeshModel> mesh = framework.getCADMeshModel();
    // ASSERT rather than EXPECT, so a mismatch ends the row before the pointer is dereferenced
    // below.
    ASSERT_EQ(mesh != nullptr, c.mesh);
    if (!mesh) continue;
    // The one-triangle model, in metres, with its box in the target information.
    EXPECT_TRUE(mesh->mLoaded);
    EXPECT_EQ(mesh->mVertices.size(), 3u);
    // Only the upper corner's x and y are compared with a 1e-9 tolerance; the lower corner and the
    // upper z are expected exactly.
    const HALVORN::TargetInformation info =
        framework.getFrameState()->mTargetManager->getTargetInformation().at("C");
    EXPECT_EQ(info.mMin, (std::array<double, 3>{0, 0, 0}));
    EXPECT_NEAR(info.mMax[0], 0.001, 1e-9);
    EXPECT_NEAR(info.mMax[1], 0.001, 1e-9);
    EXPECT_EQ(info.mMax[2], 0.0);
  }
}

// Each row varies the camera, its first focal component, the play mode, the sequence resolution
// and the keypoint count of the written target. Camera problems fail before targets load, so no
// manager exists. An unsupported sequence resolution or a target with no keypoints fails after
// loading, so the manager is present. In Camera play mode, even HD succeeds.
TEST(ObjectTrackerSetup, InitializeFailsWithoutUsableCameraSourceOrDetection) {
  struct Case {
    const char* label;
    bool camera;
    double fx;
    const char* playMode;
    const char* resolution;
    int keypoints;
    bool initialised;
    bool targetsLoaded;
  };
  const Case cases[] = {
      {"no camera", false, 500, "ImageSeq", "VGA", 6, false, false},
      {"zero focal length", true, 0, "ImageSeq", "VGA", 6, false, false},
      {"sequence of unsupported resolution", true, 500, "ImageSeq", "HD", 6, false, true},
      {"sequence in P360", true, 500, "ImageSeq", "P360", 6, true, true},
      {"live camera ignores the resolution", true, 500, "Camera", "HD", 6, true, true},
      {"nothing the detector can search", true, 500, "ImageSeq", "VGA", 0, false, true},
  };
  for (const Case& c : cases) {
    // A fresh folder per row, because each row writes its target with a different keypoint count.
    KYRTest::TempDir dir;
    KYRTest::WriteImageTargetFolder(dir.path(), "A", c.keypoints);
    auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    config.mConfigSequencePlayMode.mValue = c.playMode;
    config.mConfigSequenceImageResolution.mValue = c.resolution;
    FrameworkProbe framework(config);
    if (c.camera) {
      auto camera = KYRTest::MakePhotoCamera();
      // Only the first focal component varies; 0 there is expected to fail initialisation before
      // any target loads.
      camera->setFocalLength(c.fx, 500);
      framework.getFrameState()->mCamera = camera;
    }
    EXPECT_EQ(framework.initialize(), c.initialised) << c.label;
    EXPECT_EQ(framework.isInitialized(), c.initialised) << c.label;
    EXPECT_EQ(framework.getFrameState()->mTargetManager != nullptr, c.targetsLoaded) << c.label;
  }
}

// Play mode picks the camera node's source and resolution type, compared as raw integers. The
// Camera row expects the same resolution type as the ImageSeq P360 row, although VGA is
// configured.
TEST(ObjectTrackerSetup, CameraNodeTakesTheSourceOfThePlayMode) {
  struct Case {
    const char* playMode;
    const char* resolution;
    std::int32_t source, resolutionType;
  };
  // Each Case is copied by value out of the braced list.
  for (const Case c : {Case{"ImageSeq", "VGA", 1, 0}, Case{"ImageSeq", "P360", 1, 4}, Case{"Camera", "VGA", 0, 4}}) {
    KYRTest::TempDir dir;
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    config.mConfigSequencePlayMode.mValue = c.playMode;
    config.mConfigSequenceImageResolution.mValue = c.resolution;
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize());
    EXPECT_EQ(framework.getCameraNode()->getSource(), c.source) << c.playMode;
    EXPECT_EQ(framework.getCameraNode()->getResolutionType(), c.resolutionType) << c.playMode << c.resolution;
  }
}

// The first initialize() fails after the threaded detector was built. The second, with map
// creation off, must rebuild the whole graph rather than keep old nodes, and must then process
// frames. Destroying the framework must also finish inside the time limit.
TEST(ObjectTrackerSetup, SecondInitializeAfterAFailedOneReplacesEverythingAndTearDownEnds) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  KYRTest::WriteImageTargetFolder(dir.path(), "B");
  // Map generation needs a single image target: this fails after the
  // threaded detector was built.
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"A", "B"});
  config.mDetectThreadedMode.mValue = true;
  config.mDetectSinkNodeEnabled.mValue = true;
  config.mConfigMapTargetCreatorEnabled.mValue = true;
  // The whole body runs under FinishesWithin with a 60-second limit, so setup, frames and teardown
  // all count towards it.
  KYRTest::FinishesWithin(std::chrono::seconds(60), [&] {
    auto framework = std::make_unique<FrameworkProbe>(config);
    framework->getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_FALSE(framework->initialize());
    // The failed call still leaves a threaded detector node behind, and that is the state the
    // second call has to replace.
    ASSERT_NE(framework->getDetectorNode(), nullptr);
    EXPECT_TRUE(framework->getDetectorNode()->isThreaded());

    // Switching map creation off on the same config object is what lets the second initialize()
    // succeed.
    config.mConfigMapTargetCreatorEnabled.mValue = false;
    ASSERT_TRUE(framework->initialize());
    EXPECT_EQ(framework->order(), (Names{"CameraNode", "DetectorNode", "TrackerNode", "DetectorSinkNode"}));
    // Position 1 of the execution order must be the current detector node, not the one left from
    // the failed call.
    EXPECT_EQ(framework->getExecutionOrder()[1], framework->getDetectorNode()) << "the graph holds the new nodes";
    EXPECT_EQ(framework->getSLAMNode(), nullptr);
    KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
    for (int i = 0; i < 3; ++i) {
      framework->pushFrame(frame);
      framework->run();
    }
    // Destroying the framework inside the timed body makes teardown of the threaded detector part
    // of what must finish.
    framework.reset();
  });
}

// With map creation on, a QR code target alone is not enough: initialize() is expected to fail
// because no image target is loaded.
TEST(ObjectTrackerSetup, MapGenerationNeedsOneImageTarget) {
  KYRTest::TempDir dir;
  KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"Q"});
  config.mDetectQRCodeEnabled.mValue = true;
  config.mConfigMapTargetCreatorEnabled.mValue = true;
  FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
  EXPECT_FALSE(framework.initialize());
}

// A tracked map target is stored under the name it was loaded by, even from
// a renamed folder, and its keyframes are ready for relocalisation.
TEST(ObjectTrackerSetup, TrackedMapTargetIsRegisteredWithItsKeyframes) {
  // A synthetic map is written as a map target named Stored. Its folder is then renamed from
  // TRACK_Stored to TRACK_Room, so the configured name differs from the name inside the file.
  KYRTest::TempDir dir;
  KYRSDK::MapTargetDetectableData saved;
  saved.mTargetName = "Stored";
  saved.mMap = std::make_shared<KYRSDK::SLAM::Map>(KYRTest::MakeSyntheticMap({}));
  saved.mMap->mName = "Stored";
  saved.mVersion = 5;
  ASSERT_TRUE(KYRSDK::writeMapTarget(dir.path(), saved));
  std::filesystem::rename(dir.file("TRACK_Stored"), dir.file("TRACK_Room"));

  KYRSDK::FrameworkConfig config;
  config.mConfigTargetPath.mValue = dir.path();
  config.mConfigTargetNames.mValue = {"Room"};
  // Image detection is off and only the map tracker is on, so Room loads as a tracked map target.
  config.mDetectImageTargetEnabled.mValue = false;
  config.mConfigMapTargetTrackerEnabled.mValue = true;
  FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
  ASSERT_TRUE(framework.initialize());
  const KYRSDK::SLAMNode& node = *framework.getSLAMNode();
  // The SLAM node keeps the configured name Room, reports its map ready, and has keyframe creation
  // switched off in the SLAM config it holds.
  EXPECT_EQ(node.getMapTargetName(), "Room");
  EXPECT_TRUE(node.isMapReady());
  EXPECT_FALSE(node.getSLAMConfig().mConfigMapperCreateKeyframeEnabled.mValue);

  // The SLAM framework is looked up with the node's own config. Its map table is read under
  // mMapMutex.
  auto* slam = KYRSDK::SLAM::SLAMFramework::getInstance(node.getSLAMConfig());
  std::shared_ptr<KYRSDK::SLAM::Map> map;
  {
    std::lock_guard<std::mutex> lock(slam->getFrameState()->mMapMutex);
    ASSERT_EQ(slam->getFrameState()->mMaps.count("Room"), 1u);
    // The map is copied out as a shared pointer inside the lock, so the checks below run after the
    // lock is released.
    map = slam->getFrameState()->mMaps.at("Room");
  }
  EXPECT_EQ(map->mName, "Room");
  EXPECT_EQ(map->mKeyframes.size(), saved.mMap->mKeyframes.size());
  // Every keyframe id of the saved map is expected in the mapper's keyframe database, and the
  // database must also hold descriptors.
  const KYRSDK::SLAM::KeyframeDatabase& database = slam->getMapperNode()->keyframeDatabase();
  EXPECT_TRUE(database.hasDescriptors());
  for (const auto& [id, keyframe] : saved.mMap->mKeyframes) EXPECT_TRUE(database.contains(id)) << id.mId;
}

// Runs once with the relocator and pose-smoother switches off and once with them on. Off leaves
// the relocator and both smoothers null. On creates one relocator, shared by the detector and
// tracker nodes, and one smoother per target name.
TEST(ObjectTrackerSetup, RelocatorAndSmoothersAreCreatedBehindTheirSwitches) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
  for (const bool on : {false, true}) {
    auto config = KYRTest::ImageTargetConfig(dir.path(), {"A", "Q"});
    config.mDetectQRCodeEnabled.mValue = true;
    config.mDetectRelocatorEnabled.mValue = on;
    config.mTrackerPoseSmootherEnabled.mValue = on;
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize());
    const auto& relocator = framework.getRelocator();
    EXPECT_EQ(relocator != nullptr, on);
    // Both nodes must hold the very pointer the framework holds, null included when the switch is
    // off.
    EXPECT_EQ(framework.getDetectorNode()->getRelocator(), relocator);
    EXPECT_EQ(framework.getTrackerNode()->getRelocator(), relocator);
    EXPECT_EQ(framework.getSmoother("A") != nullptr, on);
    EXPECT_EQ(framework.getSmoother("Q") != nullptr, on);
    if (!on) continue;
    // Of A and Q only A registers, because the QR code target is not counted.
    EXPECT_EQ(relocator->registeredTargetCount(), 1u) << "image targets only";
    // Pyramid scale 0.5, thumbnail width 40 and last restored frame id -1 are the expected
    // starting parameters for this config.
    EXPECT_EQ(relocator->pyramidScale(), 0.5);
    EXPECT_EQ(relocator->parameters().mThumbnailWidth, 40);
    EXPECT_EQ(relocator->parameters().mLastRestoredFrameId, -1);
    // Rotation criteria are configured in degrees and used in radians.
    const auto& rotation = framework.getSmoother("A")->parameters().mRotationTable;
    // Three rows are expected. The third criterion, 5 degrees, must arrive as 5·π/180 ≈ 0.0873
    // radians, paired with coefficient 0.4.
    ASSERT_EQ(rotation.size(), 3u);
    EXPECT_DOUBLE_EQ(rotation[2].first, M_PI * 5.0 / 180.0);
    EXPECT_DOUBLE_EQ(rotation[2].second, 0.4);
  }
}

// With a threaded detector and frames already processed, reset() while Running drops every node,
// the root, the order and the edges, and returns to Idle. It keeps the initialised flag, the
// relocator, the smoothers and the camera, but clears the frames. A second initialize() builds the
// graph again, and its new detector thread must produce output.
TEST(ObjectTrackerSetup, ResetDropsTheGraphWhileTheDetectorWorksAndInitializeBuildsItAgain) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
  config.mDetectThreadedMode.mValue = true;
  config.mDetectSinkNodeEnabled.mValue = true;
  config.mDetectRelocatorEnabled.mValue = true;
  config.mTrackerPoseSmootherEnabled.mValue = true;
  KYRTest::FinishesWithin(std::chrono::seconds(60), [&] {
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize());
    KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
    for (int i = 0; i < 3; ++i) {
      framework.pushFrame(frame);
      framework.run();
    }
    // Forcing Running lets the test confirm that reset() brings the state back to Idle.
    framework.setState(HALVORN::FrameworkState::Running);
    // Held before reset() so the test can show that the same relocator and camera objects survive
    // it.
    const auto relocator = framework.getRelocator();
    const auto camera = framework.getFrameState()->mCamera;

    // The detector thread may still be on the last frame.
    framework.reset();
    EXPECT_EQ(framework.getCameraNode(), nullptr);
    EXPECT_EQ(framework.getDetectorNode(), nullptr);
    EXPECT_EQ(framework.getTrackerNode(), nullptr);
    EXPECT_EQ(framework.getDetectorSinkNode(), nullptr);
    EXPECT_EQ(framework.getRoot(), nullptr);
    EXPECT_TRUE(framework.order().empty());
    EXPECT_TRUE(framework.edges().empty());
    EXPECT_EQ(framework.getState(), HALVORN::FrameworkState::Idle);
    // isInitialized() stays true after reset() even though the graph is empty, so it does not
    // report whether nodes exist.
    EXPECT_TRUE(framework.isInitialized());
    EXPECT_EQ(framework.getRelocator(), relocator);
    EXPECT_NE(framework.getSmoother("A"), nullptr);
    EXPECT_EQ(framework.getFrameState()->mCamera, camera);
    EXPECT_EQ(framework.getFrameState()->mFrames.size(), 0u) << "the frames went with the old state";
    // A pass over no graph yields nothing; a second reset has nothing to do.
    framework.pushFrame(frame);
    framework.run();
    EXPECT_TRUE(framework.getTrackingResults().empty());
    framework.reset();

    // Initialising again on the same framework must rebuild the same four-node order as before.
    ASSERT_TRUE(framework.initialize());
    EXPECT_EQ(framework.order(), (Names{"CameraNode", "DetectorNode", "TrackerNode", "DetectorSinkNode"}));
    // Pushing and running repeat until detector output appears, since with a threaded detector the
    // output may not be there after the first pass.
    EXPECT_TRUE(KYRTest::Eventually([&] {
      framework.pushFrame(frame);
      framework.run();
      return framework.getFrameState()->mDetectorOutput.size() > 0;
    })) << "the new detector thread detects";
  });
}

TEST(ObjectTrackerSetup, SmootherKindFollowsTheMethodName) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  struct Case {
    const char* method;
    // A plain function pointer; the capture-less lambdas below convert to it.
    bool (*isKind)(const KYRVision::SmoothingMethod*);
  };
  // AEMA, EMA and MA each map to their smoother class, while the lowercase "ema" yields no
  // smoother although smoothing is switched on. The EMA check also rejects an AEMA object, so that
  // row passes only for a smoother that is not AEMA.
  const Case cases[] = {
      {"AEMA", [](const KYRVision::SmoothingMethod* s) { return dynamic_cast<const KYRVision::SmoothingMethodAEMA*>(s) != nullptr; }},
      {"EMA", [](const KYRVision::SmoothingMethod* s) {
         return dynamic_cast<const KYRVision::SmoothingMethodEMA*>(s) != nullptr &&
                dynamic_cast<const KYRVision::SmoothingMethodAEMA*>(s) == nullptr;
       }},
      {"MA", [](const KYRVision::SmoothingMethod* s) { return dynamic_cast<const KYRVision::SmoothingMethodMA*>(s) != nullptr; }},
      {"ema", [](const KYRVision::SmoothingMethod* s) { return s == nullptr; }},
  };
  for (const Case& c : cases) {
    auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    config.mTrackerPoseSmootherEnabled.mValue = true;
    config.mTrackerPoseSmootherMethod.mValue = c.method;
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize());
    EXPECT_TRUE(c.isKind(framework.getSmoother("A"))) << c.method;
  }
}

// pairCriteria zips two lists into (criterion, coefficient) rows and replaces the table only when
// the lengths match. Three and three gives three rows; three and two leaves the built-in table
// untouched; two empty lists replace it with an empty table.
TEST(ObjectTrackerSetup, PairCriteriaReplacesTheTableOnlyForListsOfEqualLength) {
  using Table = KYRVision::SmoothingParameters::CoefficientTable;
  struct Case {
    const char* label;
    std::vector<double> criteria, coefficients;
    Table expected;
  };
  const Table builtIn{{1.0, 0.5}, {2.0, 0.25}};
  const Case cases[] = {
      {"equal lengths", {0.1, 0.2, 0.3}, {0.9, 0.8, 0.7}, {{0.1, 0.9}, {0.2, 0.8}, {0.3, 0.7}}},
      {"three criteria, two coefficients", {0.1, 0.2, 0.3}, {0.9, 0.8}, builtIn},
      {"both empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Each row starts from a copy of the built-in table, so a rejected pair shows up as that table
    // unchanged.
    Table table = builtIn;
    KYRSDK::ObjectTrackerFramework::pairCriteria(c.criteria, c.coefficients, table);
    EXPECT_EQ(table, c.expected) << c.label;
  }
}

// getInstance() returns one process-wide framework, and repeated calls give the same pointer.
// Destroying a separately built framework leaves it in place. Deleting the held one makes the next
// call build a fresh Idle framework. Passing true as the second argument returns null, and the
// test then deletes fresh itself.
TEST(ObjectTrackerSetup, ProcessWideAccessorHoldsOneFrameworkUntilToldToForget) {
  const KYRSDK::FrameworkConfig config;
  auto* held = KYRSDK::ObjectTrackerFramework::getInstance(config);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(KYRSDK::ObjectTrackerFramework::getInstance(config), held);
  {
    KYRSDK::ObjectTrackerFramework other(config);  // destroying another framework forgets nothing
  }
  EXPECT_EQ(KYRSDK::ObjectTrackerFramework::getInstance(config), held);

  // Setting Running on the held framework lets the later check tell a new object from a reused
  // one, since a fresh framework starts Idle.
  held->setState(HALVORN::FrameworkState::Running);
  delete held;  // its owner destroys it; the accessor forgets it then
  auto* fresh = KYRSDK::ObjectTrackerFramework::getInstance(config);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getState(), HALVORN::FrameworkState::Idle);

  EXPECT_EQ(KYRSDK::ObjectTrackerFramework::getInstance(config, true), nullptr);
  delete fresh;
}

// Sinks write their CSV tables when the framework is destroyed, named by appending to the debug
// output path: out gives outdetector_sink_data.csv and outpose_sink_data.csv. If initialize()
// fails, no table is written.
TEST(ObjectTrackerSetup, SinkTablesAreWrittenAtTearDownOnlyBySinksThatExist) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
  config.mDetectSinkNodeEnabled.mValue = true;
  config.mTrackerSinkNodeEnabled.mValue = true;
  config.mConfigDebugOutputPath.mValue = dir.file("out");  // joined without a separator
  {
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework.initialize());
    KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
    framework.pushFrame(frame);
    framework.run();
  }
  EXPECT_TRUE(KYRVision::IsRegularFile(dir.file("outdetector_sink_data.csv")));
  EXPECT_TRUE(KYRVision::IsRegularFile(dir.file("outpose_sink_data.csv")));

  config.mConfigDebugOutputPath.mValue = dir.file("failed");
  // The missing name makes initialize() fail, so neither sink writes its table at teardown.
  config.mConfigTargetNames.mValue = {"A", "missing"};
  {
    FrameworkProbe framework(config);
    framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_FALSE(framework.initialize());
  }
  EXPECT_FALSE(KYRVision::IsRegularFile(dir.file("faileddetector_sink_data.csv")));
  EXPECT_FALSE(KYRVision::IsRegularFile(dir.file("failedpose_sink_data.csv")));
}

// Before initialise there is no camera node, so toggleRecording() returns false. After initialise,
// each toggle returns true and flips the camera node's recording, first on and then off.
TEST(ObjectTrackerSetup, ToggleRecordingStartsAndStopsTheCameraNodesRecording) {
  KYRTest::TempDir dir;
  KYRTest::WriteImageTargetFolder(dir.path(), "A");
  auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
  config.mRecorderEnabled.mValue = true;
  config.mRecorderThreadedMode.mValue = false;
  config.mRecorderOutputFolderPath.mValue = dir.file("records");
  FrameworkProbe framework(config);
  EXPECT_FALSE(framework.toggleRecording()) << "no camera node before initialise";
  framework.getFrameState()->mCamera = KYRTest::MakePhotoCamera();
  ASSERT_TRUE(framework.initialize());
  EXPECT_FALSE(framework.isRecording());
  EXPECT_TRUE(framework.toggleRecording());
  EXPECT_TRUE(framework.isRecording());
  EXPECT_TRUE(framework.toggleRecording());
  EXPECT_FALSE(framework.isRecording());
}

}  // namespace
