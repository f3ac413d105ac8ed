// A small database server for the remote cursor's tests and benchmark: a child process that
// listens on 127.0.0.1 at a port the system picks and serves the session, database and cursor
// requests of one client at a time from local engine cursors over the tables of one directory.
// It speaks only as much of the protocol as the tests need and ends by itself at its deadline or
// when its owner goes; the owner's destructor stops it. Test threads only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TDataCursor;

namespace kestrova::remote_tests {

// The items a server sends for an open cursor: its cursor information, and its table's static
// information as a server of that version lays it out.
std::vector<std::string> CursorInfoItems(TDataCursor& cursor);
std::vector<std::string> StaticInfoItems(TDataCursor& cursor, int64_t version);

struct TEngineServerOptions {
  // The engine version the server claims in its connection reply.
  int64_t Version = 32700;
  int DeadlineMs = 120000;
};

class TEngineServer {
 public:
  // Serves every database name from the tables in directory (with its trailing "/").
  TEngineServer(const std::string& directory, TEngineServerOptions options = {});
  TEngineServer(const TEngineServer&) = delete;
  TEngineServer& operator=(const TEngineServer&) = delete;
  ~TEngineServer();

  int Port() const { return FPort; }
  // Ends the server process and waits for it.
  void Stop();

 private:
  pid_t FChild = -1;
  int FPort = 0;
};

}  // namespace kestrova::remote_tests
