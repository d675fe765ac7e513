#pragma once

#include <exception>
#include <fstream>
#include <string>

namespace KYRSDK {

// The folder outputFolder/"TRACK_" + name, created with its parents; empty
// when the name is not a valid target name or the folder cannot be made.
std::string MakeTargetFolder(const std::string& outputFolder, const std::string& name);

// Runs writer(stream) on a new file. False when the file cannot be opened,
// the writer throws (an archive error) or the written bytes do not reach the file.
template <typename Writer>
bool WriteTargetFile(const std::string& path, Writer&& writer) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (!stream) return false;
  try {
    writer(static_cast<std::ostream&>(stream));
  } catch (const std::exception&) {
    return false;
  }
  stream.close();
  return !stream.fail();
}

}  // namespace KYRSDK
