/*
 * Produces each log line by passing the text through an spdlog logger whose sink writes into a
 * string stream. Under one mutex, it then drains that stream into a bounded history and copies the
 * callback pointer, and the callback runs after the lock is released. Queries read the same
 * history, newest first.
 */
#include "Logger.h"

#include "Messages.h"

namespace HALVORN {

std::string formatLogText(const MessageEntry& entry) {
  // Any level outside the three gets a blank letter.
  const char letter = entry.mLevel == LOG::Info ? 'I' : entry.mLevel == LOG::Warning ? 'W' : entry.mLevel == LOG::Error ? 'E' : ' ';
  return "[" + std::string(1, letter) + std::to_string(entry.mCode) + "] [" + entry.mText + "]";
}

Logger& Logger::getInstance() {
  static Logger* instance = new Logger();
  return *instance;
}

Logger::Logger()
    : mSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(mStream, false)),
      mLogger(std::make_shared<spdlog::logger>("TRACK", mSink)) {
  mLogger->set_pattern("[%n] [%l] %v");
  mLogger->set_level(spdlog::level::info);
}

void Logger::write(LOG::LogLevel level, const std::string& text) {
  const spdlog::level::level_enum spdLevel =
      level == LOG::Error ? spdlog::level::err : level == LOG::Warning ? spdlog::level::warn : spdlog::level::info;
  std::string line;
  LOG::LogCallback callback;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogger->log(spdLevel, spdlog::string_view_t(text.data(), text.size()));
    line = mStream.str();
    // Emptying the buffer and resetting its flags keeps each history line to one message;
    // otherwise lines would pile up.
    mStream.str(std::string());
    mStream.clear();
    mHistory.push_back(line);
    // At most 100 lines are kept: the 101st push drops the oldest.
    if (mHistory.size() > kHistoryLimit) mHistory.pop_front();
    callback = mCallback;
  }
  // Outside the lock: the callback may read the log itself. The callback is
  // the application's code; what it throws must not cut short the call that logs.
  if (!callback) return;
  try {
    callback(line, level);
  } catch (...) {
  }
}

std::string Logger::getLastMessage() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The placeholder line lacks the "[TRACK] [info]" prefix and newline that stored lines carry,
  // and it is not kept.
  return mHistory.empty() ? formatLogText(Messages::kNoLogMessage) : mHistory.back();
}

std::vector<std::string> Logger::getAllMessages() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHistory.empty()) return {formatLogText(Messages::kNoLogMessage)};
  return std::vector<std::string>(mHistory.rbegin(), mHistory.rend());
}

void Logger::clearHistory() {
  std::lock_guard<std::mutex> lock(mMutex);
  mHistory.clear();
}

void Logger::setCallback(LOG::LogCallback callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCallback = callback;
}

}  // namespace HALVORN
