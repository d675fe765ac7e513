#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KYRSDK {

// One member of a target's JSON header with the scalar readings its value allows.
struct TargetHeaderMember {
  std::string mKey;
  std::optional<std::string> mText;          // a string
  std::optional<double> mNumber;             // any number
  std::optional<std::int64_t> mInteger;      // a number written without fraction or exponent
  std::optional<std::uint64_t> mUnsigned;    // such a number that is not negative
  std::vector<TargetHeaderMember> mMembers;  // an object's members, down to a few levels
};

// Reads a target header: a JSON object whose first member, whatever its key,
// is the object holding the fields. Gives that object's members in file order.
// False for a missing, oversized or malformed file, a root that is not an
// object, or a first member that is not an object.
bool ReadTargetHeader(const std::string& path, std::vector<TargetHeaderMember>& members);

// Reads a JSON file whose root is an object and gives the root's members in
// file order. False for a missing, oversized or malformed file or a root that
// is not an object.
bool ReadJsonObjectFile(const std::string& path, std::vector<TargetHeaderMember>& members);

// The first member under the key, or null.
const TargetHeaderMember* FindHeaderMember(const std::vector<TargetHeaderMember>& members, const std::string& key);

}  // namespace KYRSDK
