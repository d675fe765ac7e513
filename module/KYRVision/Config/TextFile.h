#pragma once

#include <string>

namespace KYRVision {

// The file's lines joined without their line ends, with every carriage return
// and tab removed (also inside JSON strings). Empty for an empty path or an
// unreadable file.
std::string ReadTextFile(const std::string& path);

// Writes the text and a line feed, replacing the file. False when either
// argument is empty or opening, writing or flushing fails.
bool WriteTextFile(const std::string& text, const std::string& path);

}  // namespace KYRVision
