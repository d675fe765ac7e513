#include "KYRVision/Config/JsonPropertyLoader.h"

#include <cmath>

#include "KYRVision/Config/TextFile.h"

namespace KYRVision {
namespace {

// picojson parse context that bounds the nesting of objects and arrays,
// refuses non-finite numbers (picojson would throw on them) and records the
// member keys of objects reached through objects only.
class BoundedContext {
 public:
  BoundedContext(picojson::value* out, int depth, JsonKeyTable* keys) : mOut(out), mDepth(depth), mKeys(keys) {}
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;

  bool set_null() {
    *mOut = picojson::value();
    return true;
  }
  bool set_bool(bool b) {
    *mOut = picojson::value(b);
    return true;
  }
  bool set_number(double number) {
    if (!std::isfinite(number)) return false;
    *mOut = picojson::value(number);
    return true;
  }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    *mOut = picojson::value(picojson::string_type, false);
    return picojson::_parse_string(mOut->get<std::string>(), in);
  }
  bool parse_array_start() {
    if (mDepth >= kMaxJsonDepth) return false;
    *mOut = picojson::value(picojson::array_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, size_t) {
    auto& array = mOut->get<picojson::array>();
    array.emplace_back();
    BoundedContext item(&array.back(), mDepth + 1, nullptr);  // keys inside arrays are not recorded
    return picojson::_parse(item, in);
  }
  bool parse_array_stop(size_t) { return true; }
  bool parse_object_start() {
    if (mDepth >= kMaxJsonDepth) return false;
    *mOut = picojson::value(picojson::object_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
    // Map nodes do not move, so the recorded pointer stays valid. A key given
    // twice in one object is recorded twice, which the caller refuses before
    // following any pointer.
    picojson::value& member = mOut->get<picojson::object>()[key];
    BoundedContext value(&member, mDepth + 1, mKeys);
    if (!picojson::_parse(value, in)) return false;
    if (mKeys) mKeys->emplace(key, &member);
    return true;
  }
  bool parse_object_stop() { return true; }

 private:
  picojson::value* mOut;
  int mDepth;
  JsonKeyTable* mKeys;
};

}  // namespace

bool ParseJsonBounded(const std::string& text, picojson::value& out, JsonKeyTable* keys) {
  try {
    picojson::input<std::string::const_iterator> in(text.begin(), text.end());
    BoundedContext root(&out, 0, keys);
    if (!picojson::_parse(root, in)) return false;
    in.skip_ws();
    return in.getc() == -1;  // nothing but white space may follow the value
  } catch (const std::exception&) {
    return false;
  }
}

bool JsonPropertyLoader::load(const std::string& path) {
  const std::string text = ReadTextFile(path);
  if (text.empty()) {
    mKeys.clear();
    mDocument = picojson::value();
    return false;
  }
  return parse(text);
}

bool JsonPropertyLoader::parse(const std::string& text) {
  mKeys.clear();
  mDocument = picojson::value();
  if (text.empty()) return false;
  if (ParseJsonBounded(text, mDocument, &mKeys)) return true;
  mKeys.clear();
  mDocument = picojson::value();
  return false;
}

}  // namespace KYRVision
