/*
 * Checks the operations a stream class inherits from TStream: full-length buffer transfers, size,
 * position and copying. Most tests run them on a small stream that supplies just Read, Write and
 * Seek and moves at most three bytes per call, so the inherited code has to keep calling until
 * everything has moved. A call that moves nothing must end in a read or write error. The last test
 * ties the error classes to their common bases.
 */
#include "platform/io/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/io/memory_stream.h"

namespace {

// A stream over a string that moves at most Limit bytes per call, as a pipe or socket may, and
// can be told to stop accepting writes.
class TTrickleStream : public TStream {
 public:
  static constexpr std::int64_t Limit = 3;

  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The clamp keeps the result between 0 and the smaller of count and Limit. With 12 bytes held,
    // position 9 gives 3 and position 12 gives 0, which ReadBuffer reports as EReadError.
    std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(FData.size()) - FPosition, 0,
                                                 std::min(count, Limit));
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(done));
    FPosition += done;
    return done;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (FFull) return 0;
    std::int64_t done = std::min(count, Limit);
    // Overwrites what is there and lengthens the string when fewer than done characters remain, so
    // appending needs no case of its own.
    FData.replace(static_cast<std::size_t>(FPosition), static_cast<std::size_t>(done),
                  static_cast<const char*>(buffer), static_cast<std::size_t>(done));
    FPosition += done;
    return done;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = origin == soBeginning ? 0
                        : origin == soCurrent ? FPosition
                                              : static_cast<std::int64_t>(FData.size());
    FPosition = base + offset;
    return FPosition;
  }

  std::string FData;
  std::int64_t FPosition = 0;
  bool FFull = false;
};

}  // namespace

TEST(Stream, ReadBufferAndWriteBufferCompleteShortTransfers) {
  TTrickleStream stream;
  stream.WriteBuffer("hello, world", 12);
  EXPECT_EQ(stream.FData, "hello, world");
  EXPECT_EQ(stream.Size(), 12);
  EXPECT_EQ(stream.Position(), 12);
  stream.SetPosition(0);
  char buffer[12];
  stream.ReadBuffer(buffer, 12);
  EXPECT_EQ(std::string(buffer, 12), "hello, world");
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

TEST(Stream, AWriteThatStopsRaisesAWriteError) {
  TTrickleStream stream;
  stream.FFull = true;
  try {
    stream.WriteBuffer("abc", 3);
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  // With nothing to move, a stream that accepts no bytes is no failure.
  EXPECT_NO_THROW(stream.WriteBuffer("abc", 0));
}

TEST(Stream, SizeComesFromSeekingAndLeavesThePosition) {
  TTrickleStream stream;
  stream.FData = "0123456789";
  stream.SetPosition(4);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 4);
  stream.SetSize(2);  // a stream that cannot resize keeps its size
  EXPECT_EQ(stream.Size(), 10);
}

TEST(Stream, CopyFromMovesMoreThanOneBufferBetweenStreams) {
  TMemoryStream source;
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  source.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  TTrickleStream target;
  // A count of 0 asks for the whole source, although the write above left it at its end.
  EXPECT_EQ(target.CopyFrom(source, 0), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(target.FData, data);
  TMemoryStream back;
  target.SetPosition(0);
  // Any other count copies from the current position, hence the rewind before it.
  EXPECT_EQ(back.CopyFrom(target, 100001), 100001);
  EXPECT_EQ(std::memcmp(back.Memory(), data.data(), 100001), 0);
}

TEST(Stream, ExceptionsFormOneFamily) {
  EXPECT_THROW(throw EReadError("x"), EStreamError);
  EXPECT_THROW(throw EWriteError("x"), EStreamError);
  EXPECT_THROW(throw EFOpenError("x"), EStreamError);
  EXPECT_THROW(throw EFCreateError("x"), EStreamError);
  EXPECT_THROW(throw EStreamError("x"), Exception);
}
