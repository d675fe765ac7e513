/*
 * Runs a node's worker thread: a threaded node starts it at construction, each wake-up sets a
 * trigger under the node mutex, and the worker runs process() once per trigger while holding that
 * mutex; stop, join and restart end or replace the worker.
 */
#include "KYRSDK/ObjectTracker/Framework/BaseNode.h"

#include <utility>

namespace KYRSDK {

BaseNode::BaseNode(std::string name, bool threaded) : mName(std::move(name)), mThreaded(threaded) {
  if (mThreaded) startWorker();
}

BaseNode::~BaseNode() { join(); }

void BaseNode::startWorker() {
  mRunning.store(true);
  mThread = std::thread([this] { threadLoop(); });
}

void BaseNode::threadLoop() {
  while (mRunning.load()) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is tested before the first wait: an early wake-up is kept.
    mCondition.wait(lock, [this] { return mTrigger; });
    if (!mRunning.load()) return;
    process();
    // Cleared after process() and still under the lock, so no wake-up is lost: a wake() given
    // meanwhile waits for the mutex and sets the trigger again.
    mTrigger = false;
  }
}

bool BaseNode::wake() {
  std::lock_guard<std::mutex> lock(mMutex);
  mTrigger = true;
  mCondition.notify_one();
  return mThreaded && mRunning.load();
}

bool BaseNode::tryWake() {
  std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
  if (!lock.owns_lock() || !mRunning.load()) return false;
  mTrigger = true;
  mCondition.notify_one();
  return mThreaded;
}

void BaseNode::stop() {
  mRunning.store(false);
  wake();
}

void BaseNode::join() {
  if (!mThread.joinable()) return;
  // stop() comes first so that a worker waiting for a trigger wakes and returns.
  stop();
  mThread.join();
}

void BaseNode::restart() {
  if (!mThreaded || mRunning.load()) return;
  if (mThread.joinable()) mThread.join();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTrigger = false;
  }
  startWorker();
}

}  // namespace KYRSDK
