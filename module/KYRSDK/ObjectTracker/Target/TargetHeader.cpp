#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"

// cereal's JSON archive sets rapidjson's assertion and flag macros; every file
// of the library includes rapidjson through it so they agree.
#include <cereal/archives/json.hpp>

#include <charconv>
#include <fstream>
#include <string_view>

namespace KYRSDK {
namespace {

// Headers are a few hundred bytes; anything far larger is not a header.
constexpr std::streamoff kMaxHeaderBytes = 1 << 20;

bool ReadSmallTextFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxHeaderBytes) return false;
  text.resize(static_cast<std::size_t>(size));
  file.seekg(0);
  return static_cast<bool>(file.read(text.data(), size));
}

// Reads a JSON number from its own digits. rapidjson's full-precision path
// indexes past its power table for decimal exponents below about -348 and
// reads zero mantissas with large exponents as garbage; std::from_chars is
// exact for every number a double holds and refuses the ones it does not.
void ReadNumber(std::string_view text, TargetHeaderMember& member) {
  const char* first = text.data();
  const char* last = first + text.size();
  double number = 0;
  const auto [numberEnd, numberError] = std::from_chars(first, last, number);
  if (numberError == std::errc() && numberEnd == last) member.mNumber = number;
  if (text.find_first_of(".eE") != std::string_view::npos) return;
  std::int64_t integer = 0;
  const auto [integerEnd, integerError] = std::from_chars(first, last, integer);
  if (integerError == std::errc() && integerEnd == last) member.mInteger = integer;
  std::uint64_t unsignedInteger = 0;  // from_chars takes no sign for unsigned types
  const auto [unsignedEnd, unsignedError] = std::from_chars(first, last, unsignedInteger);
  if (unsignedError == std::errc() && unsignedEnd == last) member.mUnsigned = unsignedInteger;
}

// Collects the members of the root's first member as the parser meets them.
// Numbers arrive as their text (kParseNumbersAsStringsFlag), so they are read
// by ReadNumber, never by rapidjson's own conversion. Returning false stops
// the parse with an error.
class HeaderHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, HeaderHandler> {
 public:
  explicit HeaderHandler(std::vector<TargetHeaderMember>& members) : mMembers(members) {}

  bool found() const { return mBody == Body::kClosed; }

  bool Default() { return scalar(); }  // null and booleans give no readings
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (atMemberValue()) mMembers.back().mText.emplace(text, length);
    return scalar();
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (atMemberValue()) ReadNumber(std::string_view(text, length), mMembers.back());
    return scalar();
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (mDepth == 1 && mBody == Body::kAwaitingKey) mBody = Body::kNextValue;
    if (mDepth == 2 && mBody == Body::kOpen) {
      mMembers.emplace_back();
      mMembers.back().mKey.assign(text, length);
    }
    return true;
  }
  bool StartObject() {
    if (mDepth == 1 && mBody == Body::kNextValue) mBody = Body::kOpen;
    return open();
  }
  bool EndObject(rapidjson::SizeType) {
    if (mDepth == 2 && mBody == Body::kOpen) mBody = Body::kClosed;
    --mDepth;
    return mDepth > 0 || mBody == Body::kClosed;
  }
  bool StartArray() { return mDepth > 0 && mBody != Body::kNextValue && open(); }
  bool EndArray(rapidjson::SizeType) {
    --mDepth;
    return true;
  }

 private:
  enum class Body { kAwaitingKey, kNextValue, kOpen, kClosed };

  bool atMemberValue() const { return mDepth == 2 && mBody == Body::kOpen; }
  // A scalar root, or a scalar where the body object belongs, is not a header.
  bool scalar() const { return mDepth > 0 && mBody != Body::kNextValue; }
  bool open() {
    ++mDepth;
    return true;
  }

  std::vector<TargetHeaderMember>& mMembers;
  int mDepth = 0;
  Body mBody = Body::kAwaitingKey;
};

}  // namespace

bool ReadTargetHeader(const std::string& path, std::vector<TargetHeaderMember>& members) {
  members.clear();
  std::string text;
  if (!ReadSmallTextFile(path, text)) return false;
  // Iterative parsing keeps a deeply nested file from exhausting the stack.
  HeaderHandler handler(members);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  const auto parsed =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
  if (parsed.IsError() || !handler.found()) {
    members.clear();
    return false;
  }
  return true;
}

const TargetHeaderMember* FindHeaderMember(const std::vector<TargetHeaderMember>& members, const std::string& key) {
  for (const TargetHeaderMember& member : members)
    if (member.mKey == key) return &member;
  return nullptr;
}

}  // namespace KYRSDK
