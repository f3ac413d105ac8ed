// The table password dialog: asks for the passwords of an encrypted table and adds them to the
// session. The dialog's model is TQORVEXPasswordDialog; the installed prompter shows it.
// User-interface thread.
#pragma once

#include "db/components/qorvex_password_dialog.h"

class TQORVEXSession;

// Shows the dialog modally through the installed prompter: true when it was closed with OK
// (passwords were added to the session); false when cancelled or when no prompter is installed.
bool PasswordDialog(TQORVEXSession& session);
