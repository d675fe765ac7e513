// Training and matching at detector scale: 20000 stored descriptors of the
// test photograph (seen through several warps) and 2000 queries from warps
// that are not stored, against a brute-force scan of the same sets.
#include <benchmark/benchmark.h>

#include <chrono>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "module/KYRVision/Feature/BinarySearchTree/PhotoDescriptors.h"

using namespace KYRVision;

namespace {

constexpr std::size_t kStored = 20000;
constexpr std::size_t kQueries = 2000;
constexpr std::int32_t kMaxDistance = 70;  // the detector's default limit

struct DataSet {
  std::vector<BinaryDescriptor> stored;
  std::vector<BinaryDescriptor> queries;
  std::vector<bool> bruteForceFinds;
  std::size_t bruteForceCount = 0;
};

const DataSet& Data() {
  static const DataSet data = [] {
    DataSet set;
    const ImageGray photo = KYRTest::LoadPhoto();
    for (int k = 0; set.stored.size() < kStored && k < 64; ++k) {
      const auto features = KYRTest::DetectFeatures(
          KYRTest::WarpImage(photo, KYRTest::WarpAboutCentre(photo.width(), photo.height(), 30.0 * k, 1.15 - 0.05 * (k % 8), 0.0001 * (k % 3))),
          2500);
      set.stored.insert(set.stored.end(), features.descriptors.begin(), features.descriptors.end());
    }
    set.stored.resize(std::min(set.stored.size(), kStored));
    for (int k = 0; set.queries.size() < kQueries && k < 16; ++k) {
      const auto features = KYRTest::DetectFeatures(
          KYRTest::WarpImage(photo, KYRTest::WarpAboutCentre(photo.width(), photo.height(), 13.0 + 71.0 * k, 0.92, 0.0002)), 2500);
      set.queries.insert(set.queries.end(), features.descriptors.begin(), features.descriptors.end());
    }
    set.queries.resize(std::min(set.queries.size(), kQueries));

    // Brute force with the same strict limit (its mask accepts distances up to the given maximum).
    std::vector<IndexMatch> matches;
    MatchBruteForce(matches, set.queries, set.stored, set.bruteForceFinds, std::uint32_t(kMaxDistance - 1));
    set.bruteForceCount = std::size_t(std::count(set.bruteForceFinds.begin(), set.bruteForceFinds.end(), true));
    return set;
  }();
  return data;
}

// Best of two brute-force runs under the current worker limit.
double BruteForceSeconds(const DataSet& data) {
  std::vector<IndexMatch> matches;
  std::vector<bool> mask;
  double best = 1e300;
  for (int run = 0; run < 2; ++run) {
    const auto start = std::chrono::steady_clock::now();
    MatchBruteForce(matches, data.queries, data.stored, mask, std::uint32_t(kMaxDistance - 1));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_Train20k(benchmark::State& state) {
  const DataSet& data = Data();
  for (auto _ : state) {
    BinarySearchTree tree;
    tree.addDescriptors(data.stored, 0);
    tree.train(srrg_hbst::BalancedBit);
    benchmark::DoNotOptimize(tree.trainedSize());
  }
  state.counters["entries"] = double(data.stored.size());
}
BENCHMARK(BM_Train20k)->Unit(benchmark::kMillisecond);

// Argument: worker limit (1: the calling thread alone, 0: every worker).
// The query is cut into 4 chunks, as the detector does. The speed-up is
// against brute force under the same worker limit.
void BM_Match2000Against20k(benchmark::State& state) {
  const DataSet& data = Data();
  BinarySearchTree tree;
  tree.addDescriptors(data.stored, 0);
  tree.train(srrg_hbst::BalancedBit);
  SetParallelWorkerLimit(int(state.range(0)));
  const double bruteForceSeconds = BruteForceSeconds(data);
  srrg_hbst::BinaryMatchableVector queries;
  std::vector<srrg_hbst::BinaryMatch> matches;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tree.makeQueryMatchables(data.queries, queries);
    tree.match(queries, matches, kMaxDistance, 4);
    tree.releaseMatchables(queries);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  SetParallelWorkerLimit(0);
  const double perRun = seconds / double(state.iterations());
  state.counters["workers"] = double(state.range(0) == 0 ? ParallelWorkerCount() : state.range(0));
  state.counters["speedup_vs_bruteforce"] = bruteForceSeconds / perRun;
  // Share of the queries brute force matches within the limit that the tree also matches.
  state.counters["recall"] = data.bruteForceCount ? double(matches.size()) / double(data.bruteForceCount) : 0.0;
  state.counters["bruteforce_matches"] = double(data.bruteForceCount);
  state.counters["tree_matches"] = double(matches.size());
}
BENCHMARK(BM_Match2000Against20k)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BruteForce2000Against20k(benchmark::State& state) {
  const DataSet& data = Data();
  std::vector<IndexMatch> matches;
  std::vector<bool> mask;
  for (auto _ : state) {
    MatchBruteForce(matches, data.queries, data.stored, mask, std::uint32_t(kMaxDistance - 1));
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = double(std::count(mask.begin(), mask.end(), true));
}
BENCHMARK(BM_BruteForce2000Against20k)->Unit(benchmark::kMillisecond);

}  // namespace
