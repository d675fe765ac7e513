/*
 * Scope times the steady clock from its construction to its destruction and passes the seconds to
 * Record. The macros declare such a scope with a variable name taken from the line, or become a
 * no-op expression when profiling is off.
 */
#pragma once

// Named profiling scopes. They compile to nothing unless the build sets
// KYR_PROFILING, so hot paths may open them freely.
#if defined(KYR_PROFILING) && KYR_PROFILING

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace KYRVision {
namespace Profiling {

struct ScopeTotal {
  std::string name;
  std::uint64_t calls = 0;
  double seconds = 0.0;
};

void Record(const char* name, double seconds);
std::vector<ScopeTotal> Totals();
void Reset();

class Scope {
 public:
  explicit Scope(const char* name) : mName(name), mStart(std::chrono::steady_clock::now()) {}
  ~Scope() {
    Record(mName, std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count());
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  // Kept as a pointer and read only at destruction, so the name must outlive the scope, as string
  // literals and __func__ do.
  const char* mName;
  std::chrono::steady_clock::time_point mStart;
};

}  // namespace Profiling
}  // namespace KYRVision

#define KYR_PROFILE_CONCAT_INNER(a, b) a##b
#define KYR_PROFILE_CONCAT(a, b) KYR_PROFILE_CONCAT_INNER(a, b)
#define KYR_PROFILE_SCOPE(name) \
  ::KYRVision::Profiling::Scope KYR_PROFILE_CONCAT(kyrProfileScope, __LINE__)(name)
#define KYR_PROFILE_FUNCTION() KYR_PROFILE_SCOPE(__func__)

#else

#define KYR_PROFILE_SCOPE(name) static_cast<void>(0)
#define KYR_PROFILE_FUNCTION() static_cast<void>(0)

#endif
