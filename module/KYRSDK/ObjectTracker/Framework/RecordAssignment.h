#pragma once

#include <map>
#include <utility>
#include <unordered_map>

namespace KYRSDK {

// Copies that reuse the destination's storage. Records of the last few frames
// are assigned into records that held an earlier frame; value by value, a
// result's point table keeps its nodes instead of allocating them again
// (a whole-map copy would build every value anew).

// The source's entries into a map that holds the same keys, value by value;
// a map with other keys gets a plain copy.
template <typename Map>
void AssignEntries(Map& destination, const Map& source) {
  bool sameKeys = destination.size() == source.size();
  for (auto entry = source.begin(); sameKeys && entry != source.end(); ++entry)
    sameKeys = destination.count(entry->first) != 0;
  if (!sameKeys) {
    destination = source;
    return;
  }
  for (const auto& [key, value] : source) destination.find(key)->second = value;
}

// Records without tables of their own are plainly copied.
template <typename T>
void AssignRecord(T& destination, const T& source) {
  destination = source;
}

template <typename K, typename V, typename... Rest>
void AssignRecord(std::map<K, V, Rest...>& destination, const std::map<K, V, Rest...>& source) {
  AssignEntries(destination, source);
}

template <typename K, typename V, typename... Rest>
void AssignRecord(std::unordered_map<K, V, Rest...>& destination, const std::unordered_map<K, V, Rest...>& source) {
  AssignEntries(destination, source);
}

// A node's output: text, key and its entries by target name.
template <typename NodeData>
void AssignNodeData(NodeData& destination, const NodeData& source) {
  destination.mText = source.mText;
  destination.mKey = source.mKey;
  AssignEntries(destination.mEntries, source.mEntries);
}

// A record that holds a point table back to its defaults, its table keeping
// the nodes for the next copy into it (the table's content is stale until then).
template <typename Record>
void ResetKeepingPoints(Record& record) {
  auto points = std::move(record.mPoints);
  record = Record();
  record.mPoints = std::move(points);
}

}  // namespace KYRSDK
