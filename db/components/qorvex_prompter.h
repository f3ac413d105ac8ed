// TQORVEXPrompter, the one place where the dataset components ask the user something: the
// remote login and the table password. The application installs its implementation at start;
// without one every prompt answers "no". User-interface thread.
#pragma once

#include <string>

class TQORVEXSession;

class TQORVEXPrompter {
 public:
  virtual ~TQORVEXPrompter() = default;
  // The remote login: the user name and password to try, in and out; false gives up.
  virtual bool RemoteLogin(TQORVEXSession& session, std::string& userName, std::string& password) = 0;
  // The password of an encrypted table: true when a password was added to the session.
  virtual bool TablePassword(TQORVEXSession& session) = 0;
};

// The installed prompter, or none. Installing returns the one replaced; the caller keeps
// ownership and uninstalls before freeing it.
TQORVEXPrompter* QORVEXPrompter();
TQORVEXPrompter* SetQORVEXPrompter(TQORVEXPrompter* prompter);
