#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetDetectableData.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "Node/PipelineFixtures.h"
#include "support/TestSupport.h"

namespace KYRTest {

// The framework with its graph edges in view and map-target writes caught.
class FrameworkProbe : public KYRSDK::ObjectTrackerFramework {
 public:
  using ObjectTrackerFramework::ObjectTrackerFramework;

  // Edges as "from>to", sorted.
  std::vector<std::string> edges() const {
    std::vector<std::string> list;
    for (const auto& [from, to] : mEdges) list.push_back(from + ">" + to);
    std::sort(list.begin(), list.end());
    return list;
  }
  std::vector<std::string> order() const {
    std::vector<std::string> names;
    for (const KYRSDK::BaseNode* node : getExecutionOrder()) names.push_back(node->getName());
    return names;
  }

  struct Write {
    std::string folder;
    std::string targetName;
    std::string baseName;
    std::string mapName;
    std::size_t mapPoints = 0;
    std::uint64_t mapVersion = 0;
    std::uint64_t targetVersion = 0;
    double axisSize = 0.0;
    bool mapMutexFree = false;  // the SLAM map mutex was not held while writing
  };
  std::vector<Write> writes;
  bool writeSucceeds = true;
  bool writesFiles = false;  // records, then writes the files as the framework does

 protected:
  bool writeMapTargetFiles(const std::string& folder, const KYRSDK::MapTargetDetectableData& target) override {
    bool mapMutexFree = true;
    if (getSLAMNode()) {
      std::mutex& mutex = KYRSDK::SLAM::SLAMFramework::getInstance(getSLAMNode()->getSLAMConfig())->getFrameState()->mMapMutex;
      // The mapper thread takes the mutex for a moment now and then; held by
      // the writing thread itself, it is never free.
      mapMutexFree = false;
      for (int attempt = 0; attempt < 1000 && !mapMutexFree; ++attempt) {
        mapMutexFree = mutex.try_lock();
        if (mapMutexFree)
          mutex.unlock();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    writes.push_back({folder, target.mTargetName, target.mName, target.mMap->mName, target.mMap->mMapPoints.size(),
                      target.mMap->mVersion.load(), target.mVersion.load(), target.mAxisSize, mapMutexFree});
    if (writesFiles) return ObjectTrackerFramework::writeMapTargetFiles(folder, target);
    return writeSucceeds;
  }
};

// Settings as the exported interface gives them for image targets, reading
// targets from dataPath, with recording off.
inline KYRSDK::FrameworkConfig ImageTargetConfig(const std::string& dataPath, std::vector<std::string> names) {
  KYRSDK::FrameworkConfig config;
  config.mConfigTargetPath.mValue = dataPath;
  config.mConfigTargetNames.mValue = std::move(names);
  config.mDetectImageTargetEnabled.mValue = true;
  config.mTrackerImageTargetEnabled.mValue = true;
  config.mRecorderEnabled.mValue = false;
  config.mConfigDebugOutputPath.mValue = dataPath + "/";
  return config;
}

// Runs body on another thread and ends the test program when it hangs.
template <typename Body>
void FinishesWithin(std::chrono::seconds limit, Body&& body) {
  auto done = std::async(std::launch::async, std::forward<Body>(body));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "did not finish within " << limit.count() << " s";
    std::_Exit(1);
  }
  done.get();
}

// Polls until the condition holds or the time is up.
template <typename Condition>
bool Eventually(Condition&& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace KYRTest
