#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

// Threads are ordered by what the kernel reports, never by sleeping: a thread
// in state 'S' waits on a lock or a condition. Linux only, like the capture kit.
char ThreadState(pid_t id) {
  std::ifstream file("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return 0;
  const std::size_t nameEnd = stat.rfind(')');  // the name may hold spaces and parentheses
  return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() ? 0 : stat[nameEnd + 2];
}

// True once the thread waits; false when it ends first or after 10 s.
bool WaitUntilThreadBlocks(pid_t id) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = ThreadState(id);
    if (state == 'S') return true;
    if (state == 0 || state == 'Z' || state == 'X') return false;
    std::this_thread::yield();
  }
  return false;
}

std::set<pid_t> ThreadIdsOfThisProcess() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(pid_t(std::stol(entry.path().filename().string())));
  return ids;
}

// Runs one call on its own thread, so the test can see it block inside.
class CallOnThread {
 public:
  explicit CallOnThread(std::function<void()> call)
      : mThread([this, call = std::move(call)] {
          mId = gettid();
          call();
          mReturned = true;
        }) {}
  ~CallOnThread() { join(); }

  // True once the call blocks; false when it returns first.
  bool waitUntilBlocked() {
    while (mId.load() == 0) std::this_thread::yield();
    return WaitUntilThreadBlocks(mId.load());
  }
  bool returned() const { return mReturned.load(); }
  void join() {
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::atomic<pid_t> mId{0};
  std::atomic<bool> mReturned{false};
  std::thread mThread;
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
  // Destroyed on a helper thread, so that a hang fails here within 10 s
  // instead of at the suite's timeout. On a hang the helper is left behind.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> destroyed = done->get_future();
  std::thread([done] {
    for (int round = 0; round < 20; ++round) std::make_unique<GatedNode>(true).reset();
    done->set_value();
  }).detach();
  EXPECT_TRUE(destroyed.wait_for(10s) == std::future_status::ready) << "a destructor did not return within 10 s";
}

TEST(BaseNode, BusyNodeRefusesTryWakeButKeepsBlockingWake) {
  GatedNode node(true);
  node.closeGate();
  ASSERT_TRUE(node.wake());
  ASSERT_TRUE(node.waitForCount(1));

  // The worker holds the node mutex inside process(): the skip rule says no.
  EXPECT_FALSE(node.tryWake());

  // A blocking wake given now waits for the pass to end and is not lost.
  bool accepted = false;
  CallOnThread waker([&] { accepted = node.wake(); });
  EXPECT_TRUE(waker.waitUntilBlocked());
  EXPECT_FALSE(waker.returned());
  node.openGate();
  waker.join();
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(node.waitForCount(2));
  node.join();
  EXPECT_EQ(node.count(), 2);
}

TEST(BaseNode, StopDuringProcessLetsThePassFinish) {
  GatedNode node(true);
  node.closeGate();
  ASSERT_TRUE(node.wake());
  ASSERT_TRUE(node.waitForCount(1));
  CallOnThread stopper([&] { node.join(); });
  // join() has cleared the running flag and now waits for the pass in progress.
  EXPECT_TRUE(stopper.waitUntilBlocked());
  EXPECT_FALSE(node.isRunning());
  EXPECT_EQ(node.count(), 1);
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
  // The closed gate holds a pass on the stale wake-up that ended the old
  // worker, so that the new worker blocks either way: in its wait (right) or
  // inside that pass (wrong, and counted).
  node.closeGate();
  const std::set<pid_t> before = ThreadIdsOfThisProcess();
  node.restart();
  EXPECT_TRUE(node.isRunning());
  std::set<pid_t> started;
  for (pid_t id : ThreadIdsOfThisProcess())
    if (!before.count(id)) started.insert(id);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(WaitUntilThreadBlocks(*started.begin()));
  EXPECT_EQ(node.count(), 1) << "the new worker processed the old worker's wake-up";
  node.openGate();

  ASSERT_TRUE(node.tryWake());
  ASSERT_TRUE(node.waitForCount(2));
  node.restart();  // running: nothing happens
  node.join();
  EXPECT_EQ(node.count(), 2);
}

}  // namespace
