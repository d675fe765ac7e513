#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"

namespace {

using namespace std::chrono_literals;

// Counts its passes; a closed gate holds process() (and so the node mutex)
// until the test opens it.
class GatedNode : public KYRSDK::ProcessNode<int> {
 public:
  explicit GatedNode(bool threaded) : ProcessNode("gated", threaded) {}
  ~GatedNode() override {
    openGate();
    join();
  }

  void process() override {
    std::unique_lock<std::mutex> lock(mMutex);
    ++mCount;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mGateOpen; });
  }

  void closeGate() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGateOpen = false;
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGateOpen = true;
    mChanged.notify_all();
  }
  // Waits (bounded, so a lost wake-up fails instead of hanging) for n passes.
  bool waitForCount(int n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, 10s, [&] { return mCount >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
  bool mGateOpen = true;
};

TEST(BaseNode, StartsEnabledRunningAndAnswersNewInput) {
  for (bool threaded : {false, true}) {
    GatedNode node(threaded);
    EXPECT_EQ(node.getName(), "gated");
    EXPECT_TRUE(node.isEnabled());
    EXPECT_TRUE(node.isRunning());
    EXPECT_EQ(node.isThreaded(), threaded);
    EXPECT_TRUE(node.hasNewInput());
    EXPECT_EQ(node.getFrameState(), nullptr);
  }
}

TEST(BaseNode, UnthreadedNodeNeverProcessesOnItsOwn) {
  GatedNode node(false);
  EXPECT_FALSE(node.wake());
  EXPECT_FALSE(node.tryWake());
  node.join();
  EXPECT_EQ(node.count(), 0);
}

// Repeated so that some wake-ups land before the worker reaches its wait.
TEST(BaseNode, WakeRightAfterConstructionIsProcessedOnce) {
  for (int round = 0; round < 50; ++round) {
    GatedNode node(true);
    EXPECT_TRUE(node.wake());
    ASSERT_TRUE(node.waitForCount(1));
    node.join();
    EXPECT_EQ(node.count(), 1);
  }
}

TEST(BaseNode, StopWithoutWakeEndsWorkerWithoutProcessing) {
  GatedNode node(true);
  node.stop();
  EXPECT_FALSE(node.isRunning());
  node.join();
  EXPECT_EQ(node.count(), 0);
  EXPECT_FALSE(node.wake());
  EXPECT_FALSE(node.tryWake());
}

TEST(BaseNode, DestroyingAnIdleThreadedNodeReturns) {
  for (int round = 0; round < 20; ++round) {
    auto node = std::make_unique<GatedNode>(true);
    node.reset();
  }
}

TEST(BaseNode, BusyNodeRefusesTryWakeButKeepsBlockingWake) {
  GatedNode node(true);
  node.closeGate();
  ASSERT_TRUE(node.wake());
  ASSERT_TRUE(node.waitForCount(1));

  // The worker holds the node mutex inside process(): the skip rule says no.
  EXPECT_FALSE(node.tryWake());

  // A blocking wake given now waits for the pass to end and is not lost.
  std::thread waker([&] { EXPECT_TRUE(node.wake()); });
  std::this_thread::sleep_for(20ms);
  node.openGate();
  waker.join();
  ASSERT_TRUE(node.waitForCount(2));
  node.join();
  EXPECT_EQ(node.count(), 2);
}

TEST(BaseNode, StopDuringProcessLetsThePassFinish) {
  GatedNode node(true);
  node.closeGate();
  ASSERT_TRUE(node.wake());
  ASSERT_TRUE(node.waitForCount(1));
  std::thread stopper([&] { node.join(); });
  std::this_thread::sleep_for(20ms);
  node.openGate();
  stopper.join();
  EXPECT_EQ(node.count(), 1);
  EXPECT_FALSE(node.isRunning());
}

TEST(BaseNode, RestartAfterStopProcessesNewWakeUpsOnly) {
  GatedNode node(true);
  ASSERT_TRUE(node.wake());
  ASSERT_TRUE(node.waitForCount(1));
  node.stop();
  node.restart();
  EXPECT_TRUE(node.isRunning());
  // The wake-up that ended the old worker must not reach the new one.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(node.count(), 1);

  ASSERT_TRUE(node.tryWake());
  ASSERT_TRUE(node.waitForCount(2));
  node.restart();  // running: nothing happens
  node.join();
  EXPECT_EQ(node.count(), 2);
}

}  // namespace
