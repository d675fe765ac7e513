/*
 * Fills, prints and copies the values of the properties a PropertyRegistry refers to. loadFromFile
 * parses the file with JsonPropertyLoader and refuses it if any key was recorded twice. For each
 * registered name found among the keys, it converts the JSON value with the FromJson overload that
 * std::visit picks from the property's value type, and it runs the queued assignments only after
 * every conversion succeeded. printAll walks the name map, while copyValuesFrom pairs properties
 * by construction order.
 */
#include "KYRVision/Config/PropertyRegistry.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>

#include "KYRVision/Config/JsonPropertyLoader.h"
#include "KYRVision/File/FileSystem.h"

namespace KYRVision {
namespace {

// Conversions from a JSON value to each property type; false for a value
// that does not convert, never a throw.
bool FromJson(const picojson::value& json, bool& out) {
  if (!json.is<bool>()) return false;
  out = json.get<bool>();
  return true;
}

// Example: 3.9 gives 3 and -3.9 gives -3, while 3e9 fails; the negated range test also fails for
// NaN.
bool FromJson(const picojson::value& json, std::int32_t& out) {
  if (!json.is<double>()) return false;
  // Truncated toward zero; a value outside int32 would be undefined to convert.
  const double truncated = std::trunc(json.get<double>());
  if (!(truncated >= double(std::numeric_limits<std::int32_t>::min()) &&
        truncated <= double(std::numeric_limits<std::int32_t>::max())))
    return false;
  out = std::int32_t(truncated);
  return true;
}

bool FromJson(const picojson::value& json, double& out) {
  if (!json.is<double>()) return false;
  out = json.get<double>();
  return true;
}

bool FromJson(const picojson::value& json, std::string& out) {
  if (!json.is<std::string>()) return false;
  out = json.get<std::string>();
  return true;
}

// Converts into a local vector, so `out` is untouched when any element fails; an empty array gives
// an empty vector.
template <typename T>
bool FromJson(const picojson::value& json, std::vector<T>& out) {
  if (!json.is<picojson::array>()) return false;
  const auto& array = json.get<picojson::array>();
  std::vector<T> values(array.size());
  for (std::size_t i = 0; i < array.size(); ++i)
    if (!FromJson(array[i], values[i])) return false;
  out = std::move(values);
  return true;
}

template <typename T>
void PrintValue(std::ostream& stream, const T& value) {
  stream << value;
}

template <typename T>
void PrintValue(std::ostream& stream, const std::vector<T>& values) {
  // Each element is followed by a space, so {1, 2} prints as "1 2 " and an empty vector prints
  // nothing.
  for (const auto& value : values) stream << value << ' ';
}

// Declared only: a T without one of the specialisations below compiles but does not link.
template <typename T>
const char* TypeLabel();
template <> const char* TypeLabel<bool>() { return "TypeBool"; }
template <> const char* TypeLabel<std::int32_t>() { return "TypeInt"; }
template <> const char* TypeLabel<double>() { return "TypeFloat"; }
template <> const char* TypeLabel<std::string>() { return "TypeString"; }
template <> const char* TypeLabel<std::vector<std::int32_t>>() { return "TypeIntArray"; }
template <> const char* TypeLabel<std::vector<double>>() { return "TypeFloatArray"; }
template <> const char* TypeLabel<std::vector<std::string>>() { return "TypeStringArray"; }

// The multimap keeps equal keys next to each other, so one pass finds a repeat, whether it comes
// from one object or from two different nested objects.
bool HasDuplicateKey(const JsonKeyTable& keys) {
  return std::adjacent_find(keys.begin(), keys.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }) != keys.end();
}

}  // namespace

bool PropertyRegistry::loadFromFile(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  JsonPropertyLoader loader;
  if (!loader.load(path)) return false;
  const JsonKeyTable& keys = loader.keys();
  if (HasDuplicateKey(keys)) return false;

  // Convert every value first and assign only when all converted, so a
  // failed load never leaves a set half overwritten.
  std::vector<std::function<void()>> assignments;
  // Only registered names are looked up: file keys without a property are ignored, and properties
  // absent from the file keep their values.
  for (const auto& [name, ref] : mProperties) {
    const auto found = keys.find(name);
    if (found == keys.end()) continue;
    const picojson::value& json = *found->second;
    const bool converted = std::visit(
        [&](auto* property) {
          typename std::remove_pointer_t<decltype(property)>::ValueType value;
          if (!FromJson(json, value)) return false;
          // The converted value moves into the queued lambda; the property is written only when
          // that lambda runs.
          assignments.emplace_back([property, value = std::move(value)] { property->mValue = value; });
          return true;
        },
        ref);
    if (!converted) return false;
  }
  for (const auto& assign : assignments) assign();
  return true;
}

// Lines follow the name order of mProperties; a property replaced under its name by a later one is
// not printed.
std::ostream& PropertyRegistry::printAll(std::ostream& stream) const {
  for (const auto& entry : mProperties) {
    std::visit(
        [&](const auto* property) {
          using T = typename std::remove_pointer_t<std::remove_const_t<decltype(property)>>::ValueType;
          stream << property->mName << ", " << TypeLabel<T>() << ", default (";
          PrintValue(stream, property->mDefault);
          stream << "), current (";
          PrintValue(stream, property->mValue);
          stream << ")\n";
        },
        entry.second);
  }
  return stream;
}

void PropertyRegistry::copyValuesFrom(const PropertyRegistry& source) {
  assert(source.mInOrder.size() == mInOrder.size());
  // With unequal sizes, where the assert is compiled out, only the shared prefix is copied.
  const std::size_t count = std::min(source.mInOrder.size(), mInOrder.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::visit(
        [&](auto* target) {
          using PropertyType = std::remove_pointer_t<decltype(target)>;
          // Null when the source property at this position has another value type; that position
          // is then skipped, as is copying a property onto itself.
          auto* const* from = std::get_if<PropertyType*>(&source.mInOrder[i]);
          assert(from && (*from)->mName == target->mName);
          if (from && *from != target) target->mValue = (*from)->mValue;
        },
        mInOrder[i]);
  }
}

}  // namespace KYRVision
