#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"

// cereal's JSON archive sets rapidjson's assertion and flag macros; every file
// of the library includes rapidjson through it so they agree.
#include <cereal/archives/json.hpp>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "KYRVision/File/FileBytes.h"

namespace KYRSDK {
namespace {

// Headers are a few hundred bytes; anything far larger is not a header.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
// Nested objects are read this deep; deeper ones keep no members, so a
// crafted file cannot grow the member tree without bound.
constexpr int kMaxMemberDepth = 3;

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

// Collects the members of one object as the parser meets them: the root
// itself, or the object under the root's first key. Numbers arrive as their
// text (kParseNumbersAsStringsFlag), so they are read by ReadNumber, never by
// rapidjson's own conversion. Returning false stops the parse with an error.
class MemberCollector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberCollector> {
 public:
  enum class Source { kRoot, kFirstMember };

  MemberCollector(Source source, std::vector<TargetHeaderMember>& members) : mSource(source), mOut(members) {}

  bool found() const { return mFound; }

  bool Default() { return scalar(); }  // null and booleans give no readings
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (mPending) mPending->mText.emplace(text, length);
    return scalar();
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (mPending) ReadNumber(std::string_view(text, length), *mPending);
    return scalar();
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Frame& frame = mFrames.back();
    if (frame.members) {
      mPending = &frame.members->emplace_back();
      mPending->mKey.assign(text, length);
    }
    if (mFrames.size() == 1 && mSource == Source::kFirstMember && !mFound) mBodyNext = true;
    return true;
  }
  bool StartObject() {
    if (mFrames.empty()) {
      mFound = mSource == Source::kRoot;
      mFrames.push_back({mFound ? &mOut : nullptr, 1});
    } else if (mBodyNext) {
      mBodyNext = false;
      mFound = true;
      mFrames.push_back({&mOut, 1});
    } else {
      // Members of an object under a member are kept a few levels down.
      const int level = mFrames.back().level;
      const bool keep = mPending && level < kMaxMemberDepth;
      mFrames.push_back({keep ? &mPending->mMembers : nullptr, level + 1});
    }
    mPending = nullptr;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    mFrames.pop_back();
    return true;
  }
  bool StartArray() {
    if (mFrames.empty() || mBodyNext) return false;
    mPending = nullptr;
    mFrames.push_back({nullptr, mFrames.back().level + 1});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    mFrames.pop_back();
    return true;
  }

 private:
  // An open object or array; keys in it add to `members` unless that is null.
  // A member vector only grows while it is the innermost open one, so the
  // pointers into the members of outer ones stay valid.
  struct Frame {
    std::vector<TargetHeaderMember>* members;
    int level;
  };

  // A scalar root, or a scalar where the fields' object belongs, is refused.
  bool scalar() {
    mPending = nullptr;
    return !mFrames.empty() && !mBodyNext;
  }

  Source mSource;
  std::vector<TargetHeaderMember>& mOut;
  std::vector<Frame> mFrames;
  TargetHeaderMember* mPending = nullptr;  // the member whose value comes next
  bool mBodyNext = false;
  bool mFound = false;
};

bool ReadMembers(const std::string& path, MemberCollector::Source source, std::vector<TargetHeaderMember>& members) {
  members.clear();
  std::vector<std::uint8_t> text;
  if (!KYRVision::ReadFileBytes(path, kMaxHeaderBytes, text)) return false;
  MemberCollector collector(source, members);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(reinterpret_cast<const char*>(text.data()), text.size());
  // Iterative parsing keeps a deeply nested file from exhausting the stack.
  const auto parsed =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, collector);
  if (parsed.IsError() || !collector.found()) {
    members.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ReadTargetHeader(const std::string& path, std::vector<TargetHeaderMember>& members) {
  return ReadMembers(path, MemberCollector::Source::kFirstMember, members);
}

bool ReadJsonObjectFile(const std::string& path, std::vector<TargetHeaderMember>& members) {
  return ReadMembers(path, MemberCollector::Source::kRoot, members);
}

const TargetHeaderMember* FindHeaderMember(const std::vector<TargetHeaderMember>& members, const std::string& key) {
  for (const TargetHeaderMember& member : members)
    if (member.mKey == key) return &member;
  return nullptr;
}

}  // namespace KYRSDK
