// The engine's exception: every engine failure reaches callers as one of these, with its 16-bit
// code, the operating-system and socket error numbers and the context names. Built from the
// process-wide error record (see errors.h), under that record's lock; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/exceptions.h"

class EQORVEXEngineError : public EDatabaseError {
 public:
  // Builds the exception from the process-wide error record, which RaiseError has filled. The
  // message is "QORVEX Engine Error # ", the code, a blank and the code's formatted message.
  explicit EQORVEXEngineError(uint16_t code);

  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorServer;
  std::string ErrorUser;
  std::string ErrorDatabase;
  std::string ErrorTable;
  std::string ErrorField;
  std::string ErrorIndex;
  std::string ErrorMessage;
};
