/*
 * Edits a top-level member of a picojson object document through Member, which treats a JSON null
 * member as missing. It also parses, serialises and writes documents, refusing empty text, a null
 * value or an empty path.
 */
#include "KYRVision/Config/JsonDocument.h"

#include "KYRVision/Config/JsonPropertyLoader.h"
#include "KYRVision/Config/TextFile.h"

namespace KYRVision {
namespace {

// The member `key` of an object document, or null when the document is not
// an object or the member is missing or JSON null.
picojson::value* Member(picojson::value& document, const std::string& key) {
  if (!document.is<picojson::object>()) return nullptr;
  auto& object = document.get<picojson::object>();
  const auto it = object.find(key);
  return it == object.end() || it->second.is<picojson::null>() ? nullptr : &it->second;
}

}  // namespace

bool JsonSetArrayElement(picojson::value& document, std::size_t index, const std::string& key,
                         const picojson::value& value) {
  picojson::value* member = Member(document, key);
  if (!member || !member->is<picojson::array>()) return false;
  auto& array = member->get<picojson::array>();
  // Only replaces an existing element; an index at or past the end does not grow the array.
  if (index >= array.size()) return false;
  array[index] = value;
  return true;
}

bool JsonEraseKey(picojson::value& document, const std::string& key) {
  if (!document.is<picojson::object>()) return false;
  return document.get<picojson::object>().erase(key) > 0;
}

bool JsonReplaceWithArray(picojson::value& document, const std::string& key, const std::vector<picojson::value>& values) {
  if (!Member(document, key)) return false;
  // An empty values list leaves the key removed rather than holding an empty array, yet still
  // returns true.
  document.get<picojson::object>().erase(key);
  for (const auto& value : values) JsonAppendToArray(document, key, value, false);
  return true;
}

bool JsonAppendToArray(picojson::value& document, const std::string& key, const picojson::value& value, bool checkOnly) {
  if (!document.is<picojson::object>()) return false;
  picojson::value* member = Member(document, key);
  // checkOnly reports only whether a non-null member exists and changes nothing.
  if (checkOnly) return member != nullptr;
  if (!member) {
    // operator[] also reaches a member that holds null, which is then overwritten with the new
    // array.
    member = &document.get<picojson::object>()[key];
    *member = picojson::value(picojson::array());
  }
  // A member of any other type is left unchanged.
  if (!member->is<picojson::array>()) return false;
  member->get<picojson::array>().push_back(value);
  return true;
}

bool ParseJsonText(picojson::value& out, const std::string& text) {
  if (text.empty()) return false;
  return ParseJsonBounded(text, out, nullptr);
}

std::string SerializeJson(const picojson::value& value) {
  return value.is<picojson::null>() ? std::string() : value.serialize();
}

bool WriteJsonFile(const picojson::value& value, const std::string& path) {
  if (value.is<picojson::null>() || path.empty()) return false;
  return WriteTextFile(value.serialize(), path);
}

}  // namespace KYRVision
