// TQORVEXPrompter, the one place where the dataset components ask the user something: the
// remote login and the table password. The application installs its implementation at start;
// without one every prompt answers "no". User-interface thread.
#pragma once

#include <string>

class TQORVEXPasswordDialog;
class TQORVEXSession;

class TQORVEXPrompter {
 public:
  virtual ~TQORVEXPrompter() = default;
  // The remote login: the user name and password to try, in and out; false gives up.
  virtual bool RemoteLogin(TQORVEXSession& session, std::string& userName, std::string& password) = 0;
  // The password dialog of an encrypted table: shows the model modally, passing the user's
  // typing and clicks to its handlers, and returns once it has a modal result; a window closed
  // any other way is the dialog's Cancel.
  virtual void ShowPasswordDialog(TQORVEXPasswordDialog& dialog) = 0;
};

// The installed prompter, or none. Installing returns the one replaced; the caller keeps
// ownership and uninstalls before freeing it.
TQORVEXPrompter* QORVEXPrompter();
TQORVEXPrompter* SetQORVEXPrompter(TQORVEXPrompter* prompter);
