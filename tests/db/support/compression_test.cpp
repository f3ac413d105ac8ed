/*
 * Packs byte buffers into zlib streams and expands them again, checking both the bytes and the
 * refusals. The packing tests compare round trips, the stream header and the exact output of zlib
 * at level 9. The expanding tests feed damaged input and vary the two optional sizes of
 * DecompressBuffer: an estimate, which must not affect the result, and a cap, which must not be
 * exceeded. Refusals are observed through RaisedCode, which turns the engine error into its
 * number.
 */
#include "db/support/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"

namespace {

// Runs `action` and returns the code of the engine error it raised, or 0 when it raised none.
template <typename Action>
uint16_t RaisedCode(Action action) {
  try {
    action();
  } catch (const EQORVEXEngineError& e) {
    // The error must carry its code alone, with the server, table and message left empty.
    EXPECT_TRUE(e.ErrorServer.empty() && e.ErrorTable.empty() && e.ErrorMessage.empty());
    return e.ErrorCode;
  }
  return 0;
}

// The same seed gives the same bytes on each run. Random bytes hardly compress, so they exercise
// streams about as long as their input.
std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

// A zlib stream of `size` zero bytes, made a piece at a time so the test never holds them.
std::vector<uint8_t> StreamOfZeros(std::size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
  std::vector<uint8_t> zeros(1 << 20);
  std::vector<uint8_t> out;
  std::vector<uint8_t> piece(1 << 16);
  std::size_t left = size;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t chunk = std::min(left, zeros.size());
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(chunk);
    // Z_FINISH goes with the last piece only. For 1 MiB and one byte, the first pass feeds
    // 1,048,576 zeros with Z_NO_FLUSH and the second feeds the last one with Z_FINISH.
    const int flush = chunk == left ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output piece means deflate may hold more, so it is called again until
    // room is left over.
    do {
      stream.next_out = piece.data();
      stream.avail_out = static_cast<uInt>(piece.size());
      rc = deflate(&stream, flush);
      out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
    } while (stream.avail_out == 0);
    left -= chunk - stream.avail_in;
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace

TEST(CompressBuffer, RoundTripsBuffersOfManyShapes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> text;
  for (int i = 0; i < 5000; ++i) {
    const char* word = i % 3 == 0 ? "Kestrova " : "pool ";
    text.insert(text.end(), word, word + std::char_traits<char>::length(word));
  }
  const Case cases[] = {
      {"one byte", {0x42}},
      {"255 bytes", RandomBytes(255, 1)},
      {"256 bytes", RandomBytes(256, 2)},
      {"random 100000", RandomBytes(100000, 3)},
      {"text", text},
      {"zeros 3 MiB", std::vector<uint8_t>(3 << 20, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packed = CompressBuffer(c.bytes.data(), c.bytes.size());
    const auto unpacked = DecompressBuffer(packed.data(), packed.size(), c.bytes.size());
    EXPECT_EQ(unpacked, c.bytes);
  }
}

TEST(CompressBuffer, ZerosGiveAShortStreamWithTheLevelNineHeader) {
  const std::vector<uint8_t> zeros(1000, 0);
  const auto packed = CompressBuffer(zeros.data(), zeros.size());
  ASSERT_GE(packed.size(), 2u);
  // These two bytes are the zlib header for a 32 KiB window and the highest compression level.
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0xDA);
  EXPECT_LT(packed.size(), 50u);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), zeros);
}

TEST(CompressBuffer, IsExactlyZlibAtLevelNine) {
  const auto input = RandomBytes(4000, 7);
  std::vector<uint8_t> expected(compressBound(input.size()));
  // Goes in as the room available and comes back as the length written, to which the buffer is
  // then cut.
  uLongf size = expected.size();
  ASSERT_EQ(compress2(expected.data(), &size, input.data(), input.size(), 9), Z_OK);
  expected.resize(size);
  EXPECT_EQ(CompressBuffer(input.data(), input.size()), expected);
}

TEST(CompressBuffer, EmptyBufferGivesAValidStreamThatExpandsToNothing) {
  const auto packed = CompressBuffer(nullptr, 0);
  // Even with no data the stream has its header, an empty final block and a checksum.
  EXPECT_GT(packed.size(), 2u);
  EXPECT_LT(packed.size(), 16u);
  EXPECT_TRUE(DecompressBuffer(packed.data(), packed.size()).empty());
}

TEST(DecompressBuffer, DamagedOrForeignInputRaises15002) {
  const std::vector<uint8_t> text(2000, 'a');
  const auto good = CompressBuffer(text.data(), text.size());
  auto truncated = good;
  // The stream ends in a four-byte checksum, so dropping three bytes leaves the data whole and
  // only the end incomplete.
  truncated.resize(good.size() - 3);
  auto badChecksum = good;
  // The data still expands correctly here; only the comparison with the stored checksum can reveal
  // the damage.
  badChecksum.back() ^= 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"plain text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"random", RandomBytes(500, 11)},
      {"header only", {0x78, 0xDA}},
      {"truncated", truncated},
      {"bad checksum", badChecksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RaisedCode([&] { DecompressBuffer(c.bytes.data(), c.bytes.size()); }),
              QORVEX_UNCOMPRESS);
  }
}

TEST(DecompressBuffer, ExpansionBeyondTheCapRaises15002) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  const auto packed = CompressBuffer(zeros.data(), zeros.size());
  // The fourth argument is the cap, and it is inclusive: 1,048,576 bytes pass under a cap of the
  // same number, while one less raises the error.
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), 0, zeros.size()), zeros);
  EXPECT_EQ(RaisedCode([&] { DecompressBuffer(packed.data(), packed.size(), 0, zeros.size() - 1); }),
            QORVEX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { DecompressBuffer(packed.data(), packed.size(), 0, 0); }),
            QORVEX_UNCOMPRESS);
  const auto empty = CompressBuffer(nullptr, 0);
  // A cap of 0 still admits a stream that expands to nothing.
  EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size(), 0, 0).empty());
}

TEST(DecompressBuffer, SizeEstimateFromAPeerIsNotTrusted) {
  const std::vector<uint8_t> bytes = RandomBytes(3000, 5);
  const auto packed = CompressBuffer(bytes.data(), bytes.size());
  // An estimate of 1 for 3,000 bytes means the output has to grow beyond it, and SIZE_MAX cannot
  // be allocated as it stands. Both must give the same bytes.
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), 1), bytes);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), SIZE_MAX), bytes);
}

TEST(DecompressBuffer, DefaultCapRefusesAStreamThatExpandsPast256MiB) {
  const auto atCap = StreamOfZeros(DefaultMaxUncompressedSize);
  EXPECT_EQ(DecompressBuffer(atCap.data(), atCap.size()).size(), DefaultMaxUncompressedSize);
  // One byte past the default cap is enough to be refused, while the stream of exactly that size
  // above expands in full.
  const auto pastCap = StreamOfZeros(DefaultMaxUncompressedSize + 1);
  EXPECT_EQ(RaisedCode([&] { DecompressBuffer(pastCap.data(), pastCap.size()); }),
            QORVEX_UNCOMPRESS);
}
