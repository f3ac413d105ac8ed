// A blocking TCP client as the engine's remote transport needs it: a connect bounded by a time-out,
// whole reads and writes whose every wait is a poll() bounded by a time-out, writes that never
// raise SIGPIPE, TCP keep-alive, checks of an idle connection, and a fault hook for tests. One
// thread uses a client at a time; the fault hook and the chunk record are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// Every call that reaches the system returns 0 or an errno value, as the file-system calls do.
class TTcpClient {
 public:
  TTcpClient() = default;
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;
  ~TTcpClient();

  // Connects to host (a name or a numeric address) at service (a port number in decimal or a
  // service name), trying each address the name resolves to; each attempt waits at most
  // timeoutMs. Keep-alive probes start after the same time of silence, so that a peer that
  // vanished without closing shows as an error on the socket within a few time-outs. A name
  // that does not resolve gives EHOSTUNREACH. Requires: not open.
  int Connect(const std::string& host, const std::string& service, int timeoutMs);
  bool IsOpen() const { return FFd >= 0; }
  void Close();

  // Writes all count bytes; each wait for room lasts at most timeoutMs (ETIMEDOUT).
  int Write(const void* data, std::size_t count, int timeoutMs);
  // Reads exactly count bytes; each silence lasts at most timeoutMs (ETIMEDOUT). When the peer
  // closes first the result is 0 with done < count.
  int Read(void* data, std::size_t count, int timeoutMs, std::size_t& done);
  // Waits at most timeoutMs until a read would not block (data, the peer's close or an error);
  // ready tells whether that happened.
  int WaitReadable(int timeoutMs, bool& ready);
  // For a connection between two messages: 0 while it is open and nothing unasked-for arrived;
  // ECONNRESET when the peer closed it, EPROTO when bytes arrived that nobody asked for, or the
  // error pending on the socket (ETIMEDOUT after unanswered keep-alive probes).
  int CheckIdle();

 private:
  int FFd = -1;
};

// The last error a client recorded for the calling thread (0 until one failed).
int TcpLastError();

// ---------------------------------------------------------------------------------------------
// Fault injection and the chunk record for tests; off until a test arms them.

enum class TTcpFaultOperation { Connect, Read, Write };

// The nth call (1 = the next) of the operation from now fails once with error, as if the system
// call had failed. For reads and writes, shortBytes >= 0 first moves at most that many bytes
// in the call's first system call (a short transfer); with error 0 the call then goes on as
// after any partial transfer.
void TcpInjectFault(TTcpFaultOperation operation, uint64_t nth, int error, int64_t shortBytes = -1);
// Whether the armed fault of the operation has struck.
bool TcpFaultStruck(TTcpFaultOperation operation);
void TcpClearFaults();

// While on, every Read and Write records its count; turning it on empties the record.
void TcpRecordChunks(bool on);
std::vector<std::size_t> TcpRecordedChunks(TTcpFaultOperation operation);

}  // namespace kestrova
