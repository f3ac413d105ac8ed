#include "db/components/qorvexpw.h"

#include "db/components/qorvex_prompter.h"

bool PasswordDialog(TQORVEXSession& session) {
  TQORVEXPrompter* prompter = QORVEXPrompter();
  return prompter != nullptr && prompter->TablePassword(session);
}
