#pragma once

#include <cstdint>
#include <string>

#include "HALVORN/Log.h"

namespace HALVORN {

// One numbered message: level, code and an fmt pattern whose "{}" take the arguments.
struct MessageEntry {
  LOG::LogLevel mLevel;
  std::int32_t mCode;
  const char* mText;
};

// "[" + level letter + code + "] [" + text + "]"
std::string formatLogText(const MessageEntry& entry);

}  // namespace HALVORN
