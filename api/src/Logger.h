#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <deque>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "MessageEntry.h"

namespace HALVORN {

// The process-wide log of the exported interface: each message becomes one
// line "[TRACK] [level] [<letter><code>] [<text>]\n", kept in a history of
// the last 100 lines and handed to the application's callback.
class Logger {
 public:
  // Never destroyed, so objects with static lifetime may log at process exit.
  static Logger& getInstance();

  // Caller-supplied strings only ever fill the message's placeholders.
  template <typename... Args>
  void log(const MessageEntry& entry, const Args&... args) {
    const std::string pattern = formatLogText(entry);
    std::string text;
    try {
      text = fmt::format(fmt::runtime(pattern), args...);
    } catch (const fmt::format_error&) {
      text = pattern;  // a malformed table entry still leaves a line
    }
    write(entry.mLevel, text);
  }

  std::string getLastMessage() const;
  std::vector<std::string> getAllMessages() const;
  void clearHistory();
  void setCallback(LOG::LogCallback callback);

 private:
  Logger();
  void write(LOG::LogLevel level, const std::string& text);

  static constexpr std::size_t kHistoryLimit = 100;

  mutable std::mutex mMutex;  // the history, the stream and the callback pointer
  LOG::LogCallback mCallback = nullptr;
  std::deque<std::string> mHistory;
  std::ostringstream mStream;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> mSink;
  std::shared_ptr<spdlog::logger> mLogger;
};

}  // namespace HALVORN
