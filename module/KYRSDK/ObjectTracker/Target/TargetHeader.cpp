#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"

// cereal's JSON archive sets rapidjson's assertion and flag macros; every file
// of the library includes rapidjson through it so they agree.
#include <cereal/archives/json.hpp>

#include <fstream>
#include <iterator>

namespace KYRSDK {
namespace {

// Headers are a few hundred bytes; anything far larger is not a header.
constexpr std::streamoff kMaxHeaderBytes = 1 << 20;
// Nested objects are read this deep; deeper ones keep no members, so a
// crafted file cannot recurse without bound.
constexpr int kMaxMemberDepth = 3;

bool ReadSmallTextFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxHeaderBytes) return false;
  text.resize(static_cast<std::size_t>(size));
  file.seekg(0);
  return static_cast<bool>(file.read(text.data(), size));
}

TargetHeaderMember ToMember(const rapidjson::Value::ConstMemberIterator& it, int depth) {
  TargetHeaderMember member;
  member.mKey.assign(it->name.GetString(), it->name.GetStringLength());
  const rapidjson::Value& value = it->value;
  if (value.IsString()) member.mText.emplace(value.GetString(), value.GetStringLength());
  if (value.IsNumber()) member.mNumber = value.GetDouble();
  if (value.IsInt64()) member.mInteger = value.GetInt64();
  if (value.IsUint64()) member.mUnsigned = value.GetUint64();
  if (value.IsObject() && depth < kMaxMemberDepth)
    for (auto child = value.MemberBegin(); child != value.MemberEnd(); ++child)
      member.mMembers.push_back(ToMember(child, depth + 1));
  return member;
}

bool ParseObjectFile(const std::string& path, rapidjson::Document& document) {
  std::string text;
  if (!ReadSmallTextFile(path, text)) return false;
  // Iterative parsing keeps a deeply nested file from exhausting the stack.
  document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  return !document.HasParseError() && document.IsObject();
}

void AppendMembers(const rapidjson::Value& object, std::vector<TargetHeaderMember>& members) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) members.push_back(ToMember(it, 1));
}

}  // namespace

bool ReadTargetHeader(const std::string& path, std::vector<TargetHeaderMember>& members) {
  members.clear();
  rapidjson::Document document;
  if (!ParseObjectFile(path, document) || document.MemberCount() == 0) return false;
  const rapidjson::Value& body = document.MemberBegin()->value;
  if (!body.IsObject()) return false;
  AppendMembers(body, members);
  return true;
}

bool ReadJsonObjectFile(const std::string& path, std::vector<TargetHeaderMember>& members) {
  members.clear();
  rapidjson::Document document;
  if (!ParseObjectFile(path, document)) return false;
  AppendMembers(document, members);
  return true;
}

const TargetHeaderMember* FindHeaderMember(const std::vector<TargetHeaderMember>& members, const std::string& key) {
  for (const TargetHeaderMember& member : members)
    if (member.mKey == key) return &member;
  return nullptr;
}

}  // namespace KYRSDK
