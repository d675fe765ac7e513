#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace KYRSDK {

// A node of the tracking graph. An unthreaded node is processed by the
// framework on the caller's thread; a threaded node owns a worker thread that
// processes once per wake-up and holds the node mutex while it does, so a
// framework sees a busy node as a mutex it cannot take.
//
// A derived node whose process() touches its own members must call join() in
// its destructor: the base destructor only runs after those members are gone.
class BaseNode {
 public:
  BaseNode(std::string name, bool threaded);
  virtual ~BaseNode();
  BaseNode(const BaseNode&) = delete;
  BaseNode& operator=(const BaseNode&) = delete;

  virtual void process() = 0;
  // Asked before each visit; true means the node is to process in this pass.
  virtual bool hasNewInput() { return true; }

  const std::string& getName() const { return mName; }
  bool isEnabled() const { return mEnabled; }
  void setEnabled(bool enabled) { mEnabled = enabled; }
  bool isThreaded() const { return mThreaded; }
  bool isRunning() const { return mRunning.load(); }

  // Sets the trigger under the node mutex, waiting while the worker holds it.
  // Returns whether a running worker will see the trigger.
  bool wake();
  // Sets the trigger only when the node mutex is free at once; false when the
  // worker is busy (or the node is stopped), so the wake-up was not given.
  bool tryWake();
  // Clears the running flag and wakes the worker so it leaves its loop. A
  // process() in progress finishes first.
  void stop();
  // Stops the worker and waits for it to end. Safe to call more than once.
  void join();
  // Starts a fresh worker for a threaded node whose worker was stopped; the
  // wake-up that ended the old worker is dropped. Does nothing otherwise.
  void restart();

 private:
  void startWorker();
  void threadLoop();

  std::string mName;
  bool mEnabled = true;
  const bool mThreaded;
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::thread mThread;
  std::atomic<bool> mRunning{true};
  bool mTrigger = false;  // guarded by mMutex
};

}  // namespace KYRSDK
