// TDataDirectory, one open database of a session: a directory of table files, the in-memory
// database, or a database that a server holds for a remote session. Used by its session's
// thread only.
#pragma once

#include <string>

class TDataSession;

class TDataDirectory {
 public:
  explicit TDataDirectory(TDataSession* session);
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;
  virtual ~TDataDirectory();

  // The database context of error messages: the database name in a remote session or a
  // server's session, otherwise the directory path.
  std::string GetProperDataDirectoryName() const;

  // Not owned: the session owns its databases.
  TDataSession* const Session;
  std::string DatabaseName;
  // The resolved directory with a trailing "/", or empty.
  std::string DirectoryPath;
};
