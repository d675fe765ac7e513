#pragma once

#include <picojson.h>

#include <string>
#include <vector>

// Small edits of a parsed JSON document. A document or member of the wrong
// JSON type gives false instead of picojson's type-mismatch exception.
namespace KYRVision {

// Sets element `index` of the array member `key`; false when the document is
// not an object, the member is missing, null or not an array, or the index is
// past its end.
bool JsonSetArrayElement(picojson::value& document, std::size_t index, const std::string& key,
                         const picojson::value& value);

// Removes member `key`; false when the document is not an object or has no such member.
bool JsonEraseKey(picojson::value& document, const std::string& key);

// Replaces the existing, non-null member `key` by an array of `values`
// (an empty list leaves the member removed).
bool JsonReplaceWithArray(picojson::value& document, const std::string& key, const std::vector<picojson::value>& values);

// Appends to the array member `key`, creating it when missing or null. With
// `checkOnly` nothing changes: true exactly when the member is present.
bool JsonAppendToArray(picojson::value& document, const std::string& key, const picojson::value& value, bool checkOnly);

// Parses one JSON value (bounded nesting); false for an empty or invalid text.
bool ParseJsonText(picojson::value& out, const std::string& text);

// Compact serialisation; a null value gives an empty string.
std::string SerializeJson(const picojson::value& value);

// SerializeJson written with WriteTextFile; false for a null value, an empty
// path or a failed write.
bool WriteJsonFile(const picojson::value& value, const std::string& path);

}  // namespace KYRVision
