#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace KYRVision {

class PropertyRegistry;

// A typed, named setting. Owners read and write mValue directly; the registry
// only serves lookup by name, property files and printing. Constructing a
// property registers it, so a property set declares its registry first and
// its properties after it.
template <typename T>
class Property {
 public:
  using ValueType = T;

  Property(PropertyRegistry& registry, std::string name, T defaultValue, std::string description);
  // A copy would stay registered nowhere; property sets copy values instead.
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  std::string mName;
  T mValue;
  T mDefault;
  std::string mDescription;
};

using BoolProperty = Property<bool>;
using IntProperty = Property<std::int32_t>;
using FloatProperty = Property<double>;
using StringProperty = Property<std::string>;
using IntArrayProperty = Property<std::vector<std::int32_t>>;
using FloatArrayProperty = Property<std::vector<double>>;
using StringArrayProperty = Property<std::vector<std::string>>;

// The seven value types, in the order of their type index.
using PropertyRef = std::variant<BoolProperty*, IntProperty*, FloatProperty*, StringProperty*, IntArrayProperty*,
                                 FloatArrayProperty*, StringArrayProperty*>;

// Name-ordered references to the properties of one property set. Not
// copyable: a set copies itself by constructing fresh properties (which
// register in its own registry) and then taking the source's values:
//
//   Settings(const Settings& other) : Settings() { mRegistry.copyValuesFrom(other.mRegistry); }
//   Settings& operator=(const Settings& other) { mRegistry.copyValuesFrom(other.mRegistry); return *this; }
class PropertyRegistry {
 public:
  PropertyRegistry() = default;
  PropertyRegistry(const PropertyRegistry&) = delete;
  PropertyRegistry& operator=(const PropertyRegistry&) = delete;

  // Overwrites the properties whose names occur as keys anywhere in the
  // file's nesting of objects (keys inside arrays do not count). Fails, with
  // nothing changed, when the path is not a readable regular file, the JSON is
  // malformed or too deep, any key occurs twice, or a value does not convert
  // to its property's type (wrong JSON type, int32 out of range).
  bool loadFromFile(const std::string& path);

  // One line per name: "<name>, <TypeLabel>, default (<v>), current (<v>)".
  std::ostream& printAll(std::ostream& stream) const;

  // The property registered under `name` with value type T, or null.
  template <typename T>
  Property<T>* find(const std::string& name) const {
    const auto it = mProperties.find(name);
    if (it == mProperties.end()) return nullptr;
    auto* const* property = std::get_if<Property<T>*>(&it->second);
    return property ? *property : nullptr;
  }

  // Number of registered names.
  std::size_t size() const { return mProperties.size(); }

  // Copies current values member by member from a registry filled by the
  // same property-set type (same properties in the same order).
  void copyValuesFrom(const PropertyRegistry& source);

 private:
  template <typename T>
  friend class Property;

  template <typename T>
  void add(Property<T>& property) {
    mProperties[property.mName] = &property;  // a later property of the same name replaces the earlier
    mInOrder.push_back(&property);
  }

  std::map<std::string, PropertyRef> mProperties;
  std::vector<PropertyRef> mInOrder;  // every property in construction order
};

template <typename T>
Property<T>::Property(PropertyRegistry& registry, std::string name, T defaultValue, std::string description)
    : mName(std::move(name)), mValue(defaultValue), mDefault(std::move(defaultValue)), mDescription(std::move(description)) {
  registry.add(*this);
}

}  // namespace KYRVision
