#include "db/components/qorvexpw.h"

#include "db/components/qorvex_prompter.h"

bool PasswordDialog(TQORVEXSession& session) {
  TQORVEXPrompter* prompter = QORVEXPrompter();
  if (prompter == nullptr) return false;
  // The model lives for this call only, whether showing it succeeds or raises.
  TQORVEXPasswordDialog dialog(session);
  prompter->ShowPasswordDialog(dialog);
  return dialog.ModalResult() == mrOk;
}
