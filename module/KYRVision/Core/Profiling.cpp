/*
 * Keeps, under one mutex, a per-name count of calls and sum of seconds that Scope destructors add
 * to and that Totals copies out in name order.
 */
#include "KYRVision/Core/Profiling.h"

#if defined(KYR_PROFILING) && KYR_PROFILING

#include <map>
#include <mutex>

namespace KYRVision {
namespace Profiling {
namespace {

std::mutex gMutex;
std::map<std::string, ScopeTotal>& Table() {
  static std::map<std::string, ScopeTotal> table;
  return table;
}

}  // namespace

void Record(const char* name, double seconds) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Keyed by string contents, so equal names given through different pointers share one total.
  ScopeTotal& total = Table()[name];
  total.name = name;
  ++total.calls;
  total.seconds += seconds;
}

std::vector<ScopeTotal> Totals() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<ScopeTotal> out;
  for (const auto& entry : Table()) out.push_back(entry.second);
  return out;
}

void Reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  Table().clear();
}

}  // namespace Profiling
}  // namespace KYRVision

#endif
