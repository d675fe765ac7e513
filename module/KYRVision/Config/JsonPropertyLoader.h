#pragma once

#include <picojson.h>

#include <map>
#include <string>

namespace KYRVision {

// Objects and arrays nested deeper than this make a JSON text invalid.
constexpr int kMaxJsonDepth = 64;

// Object member keys mapped to the values under them in a parsed document.
using JsonKeyTable = std::multimap<std::string, const picojson::value*>;

// Parses one JSON value followed only by white space, with bounded nesting
// and finite numbers. With `keys`, records every member of every object that
// is reached from the root through objects only; the pointers refer into
// `out`. Never throws.
bool ParseJsonBounded(const std::string& text, picojson::value& out, JsonKeyTable* keys);

// Reads a property file and records its keys for PropertyRegistry.
class JsonPropertyLoader {
 public:
  JsonPropertyLoader() = default;
  JsonPropertyLoader(const JsonPropertyLoader&) = delete;  // the key table points into the document
  JsonPropertyLoader& operator=(const JsonPropertyLoader&) = delete;

  // ReadTextFile, then parse; an empty text fails.
  bool load(const std::string& path);
  // Replaces the document and the key table; on failure both are empty.
  bool parse(const std::string& text);

  const picojson::value& document() const { return mDocument; }
  const JsonKeyTable& keys() const { return mKeys; }

 private:
  picojson::value mDocument;
  JsonKeyTable mKeys;
};

}  // namespace KYRVision
