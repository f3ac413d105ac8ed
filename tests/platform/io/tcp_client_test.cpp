/*
 * Tests TTcpClient against real loopback sockets, each served by a small peer that accepts one
 * connection and runs a test's function on it in a thread. The client reports results as errno
 * values, with 0 for success, and gives the number of bytes read separately. The tests cover full
 * transfers, refused connections, time-outs, a closing peer and unexpected bytes. Hooks outside
 * the client object inject faults and record transfer sizes, so the fixture resets them after each
 * test.
 */
#include "platform/io/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrova::TTcpClient;
using kestrova::TTcpFaultOperation;

// A listener on 127.0.0.1 whose one accepted connection is served by the body in a thread; it
// ends by itself when the body returns.
class TLoopbackPeer {
 public:
  // The address leaves the port at 0, so the system picks a free one and getsockname reads it
  // back. Listening begins before the constructor returns, so a client can connect even if the
  // thread has not reached accept yet. The thread starts last because it uses FListener.
  explicit TLoopbackPeer(std::function<void(int)> body) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(FListener, 1);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this, body] {
      const int fd = ::accept(FListener, nullptr, nullptr);
      if (fd < 0) return;
      body(fd);
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still waiting in accept, so the join ends even if no client came.
  // A body that is already running has to return by itself. The listener is closed after the join,
  // when the thread no longer uses it.
  ~TLoopbackPeer() {
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
  }
  std::string Port() const { return std::to_string(FPort); }

 private:
  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

std::vector<char> ReadExactly(int fd, std::size_t count) {
  std::vector<char> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::recv(fd, bytes.data() + done, count - done, 0);
    // A closed connection or an error ends the loop, and the result is then shorter than count.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void SendAll(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
    // default end the test process.
    const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// i * 7 alone would repeat every 256 bytes. The slow second term shifts each repeat, so byte 0 is
// 0 and byte 256 is 1, and a misplaced block is noticed.
std::vector<char> Pattern(std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class TcpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kestrova::TcpClearFaults();
    kestrova::TcpRecordChunks(false);
  }
};

TEST_F(TcpClientTest, WholeBuffersGoThereAndBackWithTheirChunksRecorded) {
  const std::vector<char> data = Pattern(1 << 20);
  // The peer reads the whole megabyte before it answers, so the client may finish writing before
  // it reads anything.
  TLoopbackPeer peer([&](int fd) { SendAll(fd, ReadExactly(fd, data.size())); });
  TTcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), 0);
  EXPECT_TRUE(client.IsOpen());
  kestrova::TcpRecordChunks(true);
  EXPECT_EQ(client.Write(data.data(), data.size(), 2000), 0);
  std::vector<char> back(data.size());
  std::size_t done = 0;
  EXPECT_EQ(client.Read(back.data(), back.size(), 2000, done), 0);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(back, data);
  // A complete transfer is recorded as one entry of its full size.
  EXPECT_EQ(kestrova::TcpRecordedChunks(TTcpFaultOperation::Write), std::vector<std::size_t>{data.size()});
  EXPECT_EQ(kestrova::TcpRecordedChunks(TTcpFaultOperation::Read), std::vector<std::size_t>{data.size()});
}

TEST_F(TcpClientTest, ARefusedConnectIsReportedAndRecorded) {
  int port = 0;
  {
    TLoopbackPeer closed([](int) {});
    port = std::stoi(closed.Port());
    // This connection lets the peer's accept return. Once the block ends, the listener is closed
    // and the port number refers to nothing that listens.
    TTcpClient knock;
    knock.Connect("127.0.0.1", closed.Port(), 2000);
  }
  TTcpClient client;
  EXPECT_EQ(client.Connect("127.0.0.1", std::to_string(port), 2000), ECONNREFUSED);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(kestrova::TcpLastError(), ECONNREFUSED);
  EXPECT_EQ(client.Connect("127.0.0.1", "no-such-service-name", 2000), EHOSTUNREACH);
  std::size_t done = 0;
  char byte = 0;
  // After failed connects there is no connection to use, and both directions say so without
  // waiting.
  EXPECT_EQ(client.Read(&byte, 1, 10, done), ENOTCONN);
  EXPECT_EQ(client.Write(&byte, 1, 10), ENOTCONN);
}

TEST_F(TcpClientTest, ASilentPeerEndsEachWaitAfterTheTimeOut) {
  std::atomic<bool> release{false};
  TLoopbackPeer peer([&](int) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TTcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), 0);
  // Starts as true so that the check below proves the call wrote false. A wait that runs out is no
  // error here, unlike in Read.
  bool ready = true;
  EXPECT_EQ(client.WaitReadable(30, ready), 0);
  EXPECT_FALSE(ready);
  EXPECT_EQ(client.CheckIdle(), 0);
  const auto start = std::chrono::steady_clock::now();
  char buffer[8];
  std::size_t done = 0;
  EXPECT_EQ(client.Read(buffer, sizeof(buffer), 100, done), ETIMEDOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms for timer rounding, and the upper one is wide enough for a busy
  // machine.
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // Lets the peer's function return, which its destructor waits for.
  release = true;
}

TEST_F(TcpClientTest, APeerThatClosesGivesAShortReadAndWritesRaiseNoSignal) {
  TLoopbackPeer peer([](int fd) { SendAll(fd, {'a', 'b', 'c'}); });
  TTcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), 0);
  char buffer[10];
  std::size_t done = 0;
  // The end of the stream is no error: Read returns 0 and done tells that 3 of the 10 bytes came.
  EXPECT_EQ(client.Read(buffer, sizeof(buffer), 2000, done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(client.CheckIdle(), ECONNRESET);
  // Writing into a closed connection fails with an error, never with SIGPIPE.
  const std::vector<char> data = Pattern(64 * 1024);
  int result = 0;
  // The first writes can succeed because the system only buffers them; the error appears once the
  // peer's reset has arrived. Which of the two codes comes depends on that timing.
  for (int i = 0; i < 50 && result == 0; ++i) result = client.Write(data.data(), data.size(), 500);
  EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
}

TEST_F(TcpClientTest, UnaskedBytesOnAnIdleConnectionAreNoticed) {
  std::atomic<bool> release{false};
  TLoopbackPeer peer([&](int fd) {
    SendAll(fd, {'x'});
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TTcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), 0);
  bool ready = false;
  // Waiting first makes sure the byte has arrived, since CheckIdle on a silent connection returns
  // 0.
  EXPECT_EQ(client.WaitReadable(2000, ready), 0);
  EXPECT_TRUE(ready);
  EXPECT_EQ(client.CheckIdle(), EPROTO);
  release = true;
}

TEST_F(TcpClientTest, TheFaultHookFailsOrShortensTheNthCall) {
  const std::vector<char> data = Pattern(100000);
  TLoopbackPeer peer([&](int fd) {
    // The peer answers only after exactly 200000 bytes, which are the two successful writes below.
    // The failed write between them must send nothing, or the echoed data would be wrong.
    SendAll(fd, ReadExactly(fd, 2 * data.size()));
    SendAll(fd, data);
  });
  TTcpClient client;
  kestrova::TcpInjectFault(TTcpFaultOperation::Connect, 1, ECONNREFUSED);
  EXPECT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), ECONNREFUSED);
  EXPECT_TRUE(kestrova::TcpFaultStruck(TTcpFaultOperation::Connect));
  // The injected fault is used up by one call, so the same client connects normally now.
  ASSERT_EQ(client.Connect("127.0.0.1", peer.Port(), 2000), 0);

  // A short write that goes on: everything still arrives.
  kestrova::TcpInjectFault(TTcpFaultOperation::Write, 1, 0, 10);
  EXPECT_EQ(client.Write(data.data(), data.size(), 2000), 0);
  // A failed write moves nothing.
  kestrova::TcpInjectFault(TTcpFaultOperation::Write, 1, EPIPE);
  EXPECT_EQ(client.Write(data.data(), data.size(), 2000), EPIPE);
  EXPECT_EQ(client.Write(data.data(), data.size(), 2000), 0);

  std::vector<char> back(data.size());
  std::size_t done = 0;
  // The fault is set for the second Read: the first passes untouched, and the next gets a short
  // piece of 3 bytes but still goes on to fill its buffer.
  kestrova::TcpInjectFault(TTcpFaultOperation::Read, 2, 0, 3);
  EXPECT_EQ(client.Read(back.data(), 1000, 2000, done), 0);
  EXPECT_FALSE(kestrova::TcpFaultStruck(TTcpFaultOperation::Read));
  EXPECT_EQ(client.Read(back.data() + 1000, back.size() - 1000, 2000, done), 0);
  EXPECT_TRUE(kestrova::TcpFaultStruck(TTcpFaultOperation::Read));
  EXPECT_EQ(back, data);
  // The peer sends 300000 bytes in all and 100000 have been read, so exactly 200000 remain.
  std::vector<char> twice(2 * data.size());
  EXPECT_EQ(client.Read(twice.data(), twice.size(), 2000, done), 0);
  EXPECT_EQ(std::vector<char>(twice.begin(), twice.begin() + data.size()), data);

  kestrova::TcpInjectFault(TTcpFaultOperation::Read, 1, EIO);
  EXPECT_EQ(client.Read(back.data(), back.size(), 2000, done), EIO);
  // The count is reset on failure and does not keep the 200000 of the previous call.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(kestrova::TcpLastError(), EIO);
}

}  // namespace
