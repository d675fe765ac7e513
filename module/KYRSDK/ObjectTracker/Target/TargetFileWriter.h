#pragma once

#include <string>
#include <utility>

#include "KYRVision/File/PortableBinaryFile.h"

namespace KYRSDK {

// The folder outputFolder/"TRACK_" + name, created with its parents; empty
// when the name is not a valid target name or the folder cannot be made.
std::string MakeTargetFolder(const std::string& outputFolder, const std::string& name);

// Runs writer(stream) on a new file (KYRVision::WriteBinaryFile).
template <typename Writer>
bool WriteTargetFile(const std::string& path, Writer&& writer) {
  return KYRVision::WriteBinaryFile(path, std::forward<Writer>(writer));
}

}  // namespace KYRSDK
