/*
 * Checks an in-memory byte stream through its public calls: seeking, reading, writing, resizing
 * and copying from another stream. The tests share two small helpers, one that appends text at the
 * current position and one that returns the whole contents as a string for comparison. Most tests
 * walk through hand-picked edge cases, where each step starts from the position the previous step
 * left. Two others compare the stream with a plain standard container that receives the same
 * operations, one of them with randomly chosen steps.
 */
#include "platform/io/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A stream without storage returns a null pointer from Memory, as after Clear, and a std::string
// must not be built from null, so that case becomes an empty string.
std::string Bytes(TMemoryStream& stream) {
  const auto* data = static_cast<const char*>(stream.Memory());
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(stream.Size()));
}

void Write(TStream& stream, const std::string& s) {
  stream.WriteBuffer(s.data(), static_cast<std::int64_t>(s.size()));
}

}  // namespace

TEST(MemoryStream, SeekOriginsAndPositionsPastTheEnd) {
  TMemoryStream stream;
  Write(stream, "abcdef");
  struct Case {
    std::int64_t offset;
    TSeekOrigin origin;
    std::int64_t expected;
  };
  stream.SetPosition(2);
  // The order matters, because a soCurrent case starts where the previous one ended. From position
  // 2 and size 6: 2+1=3, 6-2=4, 0, 6+10=16, 16-20=-4. Seek does not clamp at either end.
  const Case cases[] = {
      {1, soCurrent, 3}, {-2, soEnd, 4}, {0, soBeginning, 0}, {10, soEnd, 16}, {-20, soCurrent, -4}};
  for (const auto& c : cases) EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected);
  char buffer[4] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 0);  // negative position
  EXPECT_EQ(stream.Write("x", 1), 0);
  EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
  stream.SetPosition(100);
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  // Neither seeking to 16 nor setting the position to 100 changes the size; only a write or
  // SetSize does.
  EXPECT_EQ(stream.Size(), 6);
  // An unknown origin leaves the position (3 is the largest value the enumeration can hold).
  EXPECT_EQ(stream.Seek(0, static_cast<TSeekOrigin>(3)), 100);
}

TEST(MemoryStream, WritingPastTheEndGrowsAndZeroFillsTheGap) {
  TMemoryStream stream;
  // Nonzero bytes go in first, so that any left behind in storage after the shrink to 4 would show
  // up in the gap instead of zeros.
  Write(stream, std::string(64, '\xFF'));
  stream.SetSize(4);
  stream.Seek(10, soBeginning);
  Write(stream, "x");
  EXPECT_EQ(Bytes(stream), std::string(4, '\xFF') + std::string(6, '\0') + "x");
  // The size was 11 (4 kept, 6 of gap, 1 written), so growing to 40 adds 29 zero bytes and leaves
  // the position at 11.
  stream.SetSize(40);
  EXPECT_EQ(Bytes(stream), std::string(4, '\xFF') + std::string(6, '\0') + "x" + std::string(29, '\0'));
  EXPECT_EQ(stream.Position(), 11);
}

TEST(MemoryStream, ShrinkingMovesAPositionBeyondTheNewEndToIt) {
  TMemoryStream stream;
  Write(stream, "0123456789");
  stream.SetSize(4);
  EXPECT_EQ(stream.Position(), 4);
  // Position 2 still lies inside the new size of 3, so this shrink must not move it.
  stream.SetPosition(2);
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(MemoryStream, ReadBufferRaisesOnAShortReadAndKeepsWhatReadReturns) {
  TMemoryStream stream;
  Write(stream, "abc");
  // Only two bytes remain from here, so asking for five makes ReadBuffer raise, while Read below
  // returns the two it can get.
  stream.SetPosition(1);
  char buffer[8] = {};
  try {
    stream.ReadBuffer(buffer, 5);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  stream.SetPosition(1);
  EXPECT_EQ(stream.Read(buffer, 5), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  stream.SetPosition(0);
  EXPECT_NO_THROW(stream.ReadBuffer(buffer, 3));
  // The position is now 3, the end of the stream, and a request for zero bytes still succeeds
  // there.
  EXPECT_NO_THROW(stream.ReadBuffer(buffer, 0));
  EXPECT_THROW(stream.ReadBuffer(buffer, -1), EStreamError);
}

TEST(MemoryStream, GrowsThroughManySmallWrites) {
  TMemoryStream stream;
  std::string model;
  for (int i = 0; i < 40000; ++i) {
    std::string piece = std::to_string(i) + ";";
    Write(stream, piece);
    model += piece;
  }
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(model.size()));
  EXPECT_GE(stream.Capacity(), stream.Size());
  EXPECT_EQ(Bytes(stream), model);
}

TEST(MemoryStream, RandomWritesReadsSeeksAndResizesMatchAByteVector) {
  std::mt19937 rng(3);
  // Both bounds are inclusive, so pick(3) chooses among four cases and pick(300) can give an empty
  // buffer.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  TMemoryStream stream;
  std::vector<char> model;
  std::int64_t position = 0;
  for (int step = 0; step < 4000; ++step) {
    switch (pick(3)) {
      case 0: {
        std::string data(pick(300), '\0');
        for (char& c : data) c = static_cast<char>(pick(255));
        EXPECT_EQ(stream.Write(data.data(), static_cast<std::int64_t>(data.size())),
                  static_cast<std::int64_t>(data.size()));
        // An empty write changes neither size nor position, even beyond the end, so the model
        // skips the gap filling too.
        if (!data.empty()) {
          // With 10 bytes in the model, position 15 and 4 bytes of data, end is 19: bytes 10 to 14
          // become zero and the data fills 15 to 18.
          std::size_t end = static_cast<std::size_t>(position) + data.size();
          if (end > model.size()) model.resize(end, '\0');
          std::copy(data.begin(), data.end(), model.begin() + position);
          position = static_cast<std::int64_t>(end);
        }
        break;
      }
      case 1: {
        std::vector<char> buffer(pick(300));
        // A position past the end makes the difference negative, and the clamp turns that into an
        // expected read of 0.
        std::int64_t expected =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(model.size()) - position, 0, buffer.size());
        ASSERT_EQ(stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size())), expected);
        // Past the model's end nothing is read, and the model's iterator may not move there.
        if (expected > 0) {
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, model.begin() + position));
        }
        position += expected;
        break;
      }
      case 2:
        // Reaches up to 200 bytes past the end, so later steps also read, write and resize from
        // there.
        position = pick(static_cast<int>(model.size()) + 200);
        EXPECT_EQ(stream.Seek(position - stream.Position(), soCurrent), position);
        break;
      default: {
        std::size_t size = pick(static_cast<int>(model.size()) + 100);
        stream.SetSize(static_cast<std::int64_t>(size));
        model.resize(size, '\0');
        // The position is pulled back even when the stream grows, if it still lies beyond the new
        // size: position 150 with a resize from 100 to 120 ends at 120.
        position = std::min<std::int64_t>(position, static_cast<std::int64_t>(size));
        break;
      }
    }
    ASSERT_EQ(stream.Position(), position) << "step " << step;
    ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(model.size()));
    ASSERT_EQ(Bytes(stream), std::string(model.begin(), model.end())) << "step " << step;
  }
}

TEST(MemoryStream, CopyFromWithCountZeroCopiesTheWholeSourceFromItsStart) {
  TMemoryStream source;
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  Write(source, data);
  // A count of zero must ignore this position and copy from the start of the source.
  source.SetPosition(12345);
  TMemoryStream target;
  Write(target, "head");
  EXPECT_EQ(target.CopyFrom(source, 0), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(Bytes(target), "head" + data);
  EXPECT_EQ(source.Position(), source.Size());

  TMemoryStream part;
  // A nonzero count copies from the source's current position instead, here bytes 10 to 14.
  source.SetPosition(10);
  EXPECT_EQ(part.CopyFrom(source, 5), 5);
  EXPECT_EQ(Bytes(part), data.substr(10, 5));
  // Three bytes are left, so a request for four must raise rather than return a short count.
  source.SetPosition(source.Size() - 3);
  EXPECT_THROW(part.CopyFrom(source, 4), EReadError);
  EXPECT_THROW(part.CopyFrom(source, -1), EReadError);

  TMemoryStream empty;
  EXPECT_EQ(part.CopyFrom(empty, 0), 0);
}
