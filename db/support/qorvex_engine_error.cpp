#include "db/support/qorvex_engine_error.h"

#include <charconv>

#include "db/support/errors.h"

namespace {

int32_t ToInt32(const std::string& text) {
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

EQORVEXEngineError::EQORVEXEngineError(uint16_t code) : EDatabaseError(std::string()), ErrorCode(code) {
  // One lock across all reads, so the exception describes one error even when another thread
  // raises meanwhile (RaiseError already holds it; the lock is re-entrant).
  kestrova::TErrorInformationLock lock;
  const std::string message = GetErrorString(code);
  ErrorServer = GetErrorContext(0);
  ErrorUser = GetErrorContext(1);
  ErrorDatabase = GetErrorContext(2);
  ErrorTable = GetErrorContext(3);
  ErrorField = GetErrorContext(4);
  ErrorIndex = GetErrorContext(5);
  ErrorMessage = GetErrorContext(6);
  OSErrorCode = ToInt32(GetErrorContext(7));
  SocketErrorCode = ToInt32(GetErrorContext(8));
  SetMessage("QORVEX Engine Error # " + std::to_string(code) + " " + message);
}
