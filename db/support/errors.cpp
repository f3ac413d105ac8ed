#include "db/support/errors.h"

#include "db/support/qorvex_engine_error.h"

EQORVEXEngineError::EQORVEXEngineError(uint16_t code) : ErrorCode(code) {
  SetMessage("QORVEX Engine Error # " + std::to_string(code));
}

void RaiseError(uint16_t code, const std::string& server, const std::string& user,
                const std::string& database, const std::string& table, const std::string& field,
                const std::string& index, const std::string& message) {
  EQORVEXEngineError error(code);
  error.ErrorServer = server;
  error.ErrorUser = user;
  error.ErrorDatabase = database;
  error.ErrorTable = table;
  error.ErrorField = field;
  error.ErrorIndex = index;
  error.ErrorMessage = message;
  throw error;
}
