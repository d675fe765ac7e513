/*
 * One process-wide Mersenne Twister sits behind a mutex. draw maps it to a uniform index and
 * reseedFromSystem replaces its state, so calls from different threads never run inside the engine
 * together.
 */
#include "KYRVision/Feature/BinarySearchTree/types/random_bit_engine.h"

#include <mutex>
#include <random>

namespace srrg_hbst {
namespace RandomBitEngine {
namespace {

std::mutex gMutex;
std::mt19937 gEngine(5489u);

}  // namespace

std::size_t draw(std::size_t count) {
  // The distribution is built outside the lock; only the engine call touches shared state.
  std::uniform_int_distribution<std::size_t> index(0, count - 1);
  std::lock_guard<std::mutex> lock(gMutex);
  return index(gEngine);
}

void reseedFromSystem() {
  // The seed is drawn before the lock is taken, so a slow device read does not block draws.
  std::random_device device("/dev/urandom");
  const auto seed = device();
  std::lock_guard<std::mutex> lock(gMutex);
  gEngine.seed(seed);
}

}  // namespace RandomBitEngine
}  // namespace srrg_hbst
