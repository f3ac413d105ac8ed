// The engine's exception: every engine failure reaches callers as one of these, with its
// 16-bit code, the operating-system and socket error numbers and the context names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exceptions.h"

class EQORVEXEngineError : public EDatabaseError {
 public:
  // Builds the exception from the process-wide error record, which RaiseError has filled.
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
