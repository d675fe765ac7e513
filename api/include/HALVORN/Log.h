#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HALVORN/Export.h"

namespace HALVORN {
namespace LOG {

enum LogLevel : std::int32_t { Info = 1, Warning = 2, Error = 3 };

// Receives every log line with its level, on the thread of the call that logs.
using LogCallback = void (*)(const std::string& text, LogLevel level);

HALVORN_API void registerLogCallbackFunction(LogCallback callback);
// The newest log line, or the "no message yet" text when none is kept.
HALVORN_API std::string getLastLogMessage();
// The kept log lines (at most 100), newest first.
HALVORN_API std::vector<std::string> getAllLogMessages();

}  // namespace LOG
}  // namespace HALVORN
