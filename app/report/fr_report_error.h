// EfrReportError: every refusal of the report layer (a template or prepared report it cannot read,
// a file it cannot write, a printer that cannot start). Its message is UTF-8, as the report's texts
// and the paths it names are, where the rest of the program's messages are Windows-1252: whoever
// shows it decodes it as UTF-8. Any thread.
#pragma once

#include <string>

#include "platform/base/exceptions.h"

class EfrReportError : public Exception {
 public:
  explicit EfrReportError(std::string utf8Message) : Exception(std::move(utf8Message)) {}
};
