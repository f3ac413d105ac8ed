// The table password dialog: asks for the password of an encrypted table and adds it to the
// session. Shown through the installed prompter; user-interface thread.
#pragma once

class TQORVEXSession;

// True when a password was given (and added to the session); false when declined or when no
// prompter is installed.
bool PasswordDialog(TQORVEXSession& session);
