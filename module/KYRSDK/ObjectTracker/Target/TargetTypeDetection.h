#pragma once

#include <cstdint>
#include <string>

namespace KYRSDK {

// The kind of target held by the folder dataPath/"TRACK_" + name, decided by
// the files present: 1 image, 2 QR code, 3 CAD, 4 map target, in this order of
// precedence; 0 when no kind has all its files or the name is not valid.
// Nothing is remembered between calls: a folder that changed, or the same
// name under another data path, is seen as it is now.
std::int32_t detectTargetType(const std::string& dataPath, const std::string& name);

}  // namespace KYRSDK
