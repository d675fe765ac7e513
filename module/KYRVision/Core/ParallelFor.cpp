/*
 * Runs loop iterations on a process-wide pool of detached threads plus the calling thread. run
 * queues a shared Job and wakes the workers; every thread taking part claims indices from the
 * job's atomic counter, and whichever thread ends the last iteration wakes the caller. A job
 * leaves the queue once enough workers have joined it, or when the caller removes it after
 * finishing. The first exception is kept and rethrown in the caller only after all iterations have
 * ended.
 */
#include "KYRVision/Core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KYRVision {
namespace {

// True on every worker, and on the caller during its own share, so a parallelFor from inside a
// body runs inline.
thread_local bool tInsideLoop = false;
std::atomic<int> gWorkerLimit{0};

struct Job {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  int helpersWanted = 0;
  int helpersJoined = 0;  // guarded by the pool mutex
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex doneMutex;
  std::condition_variable done;
  std::exception_ptr error;  // guarded by doneMutex

  void work() {
    // fetch_add hands each index to exactly one thread; an index at or past count ends this
    // thread's share.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*body)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(doneMutex);
        if (!error) error = std::current_exception();
      }
      // Iterations that threw also count. Notifying under doneMutex keeps the wake-up from falling
      // between the caller's predicate check and its wait.
      if (finished.fetch_add(1) + 1 == count) {
        std::lock_guard<std::mutex> lock(doneMutex);
        done.notify_all();
      }
    }
  }
};

class WorkerPool {
 public:
  WorkerPool() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // Workers live as long as the process (the pool is never destroyed).
    for (unsigned i = 1; i < hw; ++i) std::thread([this] { workerLoop(); }).detach();
    mThreadCount = int(hw);
  }

  int threadCount() const { return mThreadCount; }

  void run(std::size_t count, const std::function<void(std::size_t)>& body) {
    int threads = threadCount();
    const int limit = gWorkerLimit.load();
    if (limit > 0) threads = std::min(threads, limit);
    // Example: 8 hardware threads, limit 3 and count 2 give 2 threads, so one helper is wanted.
    threads = int(std::min<std::size_t>(std::size_t(threads), count));
    if (threads <= 1 || tInsideLoop) {
      // Same contract as the pooled path: every iteration runs, then the first error leaves.
      std::exception_ptr error;
      for (std::size_t i = 0; i < count; ++i) {
        try {
          body(i);
        } catch (...) {
          if (!error) error = std::current_exception();
        }
      }
      if (error) std::rethrow_exception(error);
      return;
    }
    // A worker may take the job after run returns; shared ownership keeps the job alive, and
    // work() calls body only for claimed indices below count.
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->helpersWanted = threads - 1;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mJobs.push_back(job);
    }
    mWake.notify_all();

    tInsideLoop = true;
    job->work();
    tInsideLoop = false;
    {
      std::unique_lock<std::mutex> lock(job->doneMutex);
      job->done.wait(lock, [&] { return job->finished.load() == count; });
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The job is still queued when fewer helpers joined than wanted, for example when the caller
      // ended every iteration first.
      auto it = std::find(mJobs.begin(), mJobs.end(), job);
      if (it != mJobs.end()) mJobs.erase(it);
    }
    std::exception_ptr error;
    {
      std::lock_guard<std::mutex> lock(job->doneMutex);
      error = job->error;
    }
    if (error) std::rethrow_exception(error);
  }

 private:
  void workerLoop() {
    tInsideLoop = true;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mWake.wait(lock, [&] { return !mJobs.empty(); });
        job = mJobs.front();
        if (++job->helpersJoined >= job->helpersWanted) mJobs.pop_front();
      }
      job->work();
    }
  }

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::shared_ptr<Job>> mJobs;
  int mThreadCount = 1;  // workers plus the caller
};

// Never destroyed: node threads may still run loops while static objects are
// torn down at exit; the parked workers end with the process.
WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  Pool().run(count, body);
}

// A negative limit becomes 0, which means no limit.
void SetParallelWorkerLimit(int workers) { gWorkerLimit.store(std::max(0, workers)); }

int ParallelWorkerCount() {
  const int limit = gWorkerLimit.load();
  const int threads = Pool().threadCount();
  return limit > 0 ? std::min(limit, threads) : threads;
}

}  // namespace KYRVision
