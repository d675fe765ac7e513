/*
 * Exported log functions, each forwarding to the process-wide Logger, which holds the history and
 * the callback.
 */
#include "HALVORN/Log.h"

#include "Logger.h"

namespace HALVORN {
namespace LOG {

void registerLogCallbackFunction(LogCallback callback) { Logger::getInstance().setCallback(callback); }
std::string getLastLogMessage() { return Logger::getInstance().getLastMessage(); }
std::vector<std::string> getAllLogMessages() { return Logger::getInstance().getAllMessages(); }

}  // namespace LOG
}  // namespace HALVORN
