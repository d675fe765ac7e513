/*
 * Tests for parallelFor, which runs a loop body once per index, and for the process-wide worker
 * limit that SetParallelWorkerLimit sets and ParallelWorkerCount reports. The cases check that
 * each index runs exactly once, that a nested call finishes its inner loop before returning, that
 * several threads can run loops at once without mixing up results, that a limit of one keeps all
 * work on the calling thread, and that an exception reaches the caller only after every iteration
 * has run. Tests that change the limit set it back to 0 before they finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"

using KYRVision::parallelFor;

TEST(ParallelFor, RunsEveryIterationExactlyOnce) {
  // The counts cover an empty loop, a single index, two, an uneven seven, and a large loop; the
  // atomics are sized in place because std::atomic cannot be copied.
  for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(count);
    parallelFor(count, [&](std::size_t i) { hits[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << "count " << count << " index " << i;
  }
}

TEST(ParallelFor, NestedLoopsRunInline) {
  std::atomic<int> total{0};
  // Eight outer iterations each run eight inner ones, so 64 increments are expected only if every
  // nested loop completes before its outer iteration returns.
  parallelFor(8, [&](std::size_t) { parallelFor(8, [&](std::size_t) { total.fetch_add(1); }); });
  EXPECT_EQ(total.load(), 64);
}

TEST(ParallelFor, ConcurrentCallersEachGetTheirOwnLoop) {
  std::vector<std::thread> callers;
  std::vector<long> sums(4, 0);
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 50; ++round) {
        std::vector<long> parts(100, 0);
        // Each caller's body writes only its own local parts vector, so a loop that ran another
        // caller's body would show up as a wrong sum.
        parallelFor(parts.size(), [&](std::size_t i) { parts[i] = long(i) * (c + 1); });
        long sum = 0;
        for (long p : parts) sum += p;
        sums[c] += sum;
      }
    });
  }
  for (auto& t : callers) t.join();
  // The sum of 0 to 99 is 4950; scaled by c + 1 and repeated for 50 rounds, caller 2 expects 50 *
  // 4950 * 3 = 742500.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(sums[c], 50L * 4950L * (c + 1));
}

TEST(ParallelFor, WorkerLimitOfOneRunsOnTheCaller) {
  KYRVision::SetParallelWorkerLimit(1);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  parallelFor(64, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) elsewhere = true;
  });
  // The limit is reset before the checks, so a failing expectation does not leave later tests
  // running on one worker; the expectation below shows that 0 restores the hardware thread count,
  // with a floor of 1.
  KYRVision::SetParallelWorkerLimit(0);
  EXPECT_FALSE(elsewhere.load());
  EXPECT_EQ(KYRVision::ParallelWorkerCount(), int(std::max(1u, std::thread::hardware_concurrency())));
}

// Whether the loop runs on the pool, on the caller alone (a limit of one
// worker, a one-core machine) or nested inside another loop, an exception
// leaves only after every iteration has run.
TEST(ParallelFor, ExceptionReachesTheCallerAfterAllIterations) {
  // Indices 17 and 60 throw, so two exceptions arise in one loop, yet only one std::runtime_error
  // is expected at the caller and the counter must still reach 100.
  const auto throwingLoop = [](std::atomic<int>& ran) {
    parallelFor(100, [&](std::size_t i) {
      ran.fetch_add(1);
      if (i == 17 || i == 60) throw std::runtime_error("boom");
    });
  };
  // Limit 0 runs the loop on the pool and limit 1 runs it on the caller alone; both must give the
  // same behaviour.
  for (int limit : {0, 1}) {
    KYRVision::SetParallelWorkerLimit(limit);
    std::atomic<int> ran{0};
    EXPECT_THROW(throwingLoop(ran), std::runtime_error) << "worker limit " << limit;
    EXPECT_EQ(ran.load(), 100) << "worker limit " << limit;
  }
  KYRVision::SetParallelWorkerLimit(0);

  std::atomic<int> ran{0};
  std::atomic<int> caught{0};
  // Each of the four outer iterations catches its own inner exception, so 4 catches and 4 * 100 =
  // 400 inner iterations are expected.
  parallelFor(4, [&](std::size_t) {
    try {
      throwingLoop(ran);
    } catch (const std::runtime_error&) {
      caught.fetch_add(1);
    }
  });
  EXPECT_EQ(caught.load(), 4);
  EXPECT_EQ(ran.load(), 400);
}
