#include "db/support/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/zlib_stream_loops.h"

namespace {

constexpr std::size_t BufferStep = 256;
constexpr int CompressionLevel = 9;
// zlib counts its buffers in uInt; longer buffers are handed over in pieces of this size.
constexpr std::size_t MaxZlibChunk = std::numeric_limits<uInt>::max();

std::size_t RoundUpToStep(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - (BufferStep - 1)) {
    return n;
  }
  return (n + BufferStep - 1) / BufferStep * BufferStep;
}

uInt ChunkOf(std::size_t n) { return static_cast<uInt>(std::min(n, MaxZlibChunk)); }

// Ends a zlib stream on every path out, so a raised error leaks nothing.
class TDeflateGuard {
 public:
  explicit TDeflateGuard(z_stream& stream) : FStream(stream) {}
  TDeflateGuard(const TDeflateGuard&) = delete;
  TDeflateGuard& operator=(const TDeflateGuard&) = delete;
  ~TDeflateGuard() { deflateEnd(&FStream); }

 private:
  z_stream& FStream;
};

class TInflateGuard {
 public:
  explicit TInflateGuard(z_stream& stream) : FStream(stream) {}
  TInflateGuard(const TInflateGuard&) = delete;
  TInflateGuard& operator=(const TInflateGuard&) = delete;
  ~TInflateGuard() { inflateEnd(&FStream); }

 private:
  z_stream& FStream;
};

std::vector<uint8_t> Compress(const uint8_t* input, std::size_t inputSize) {
  // Larger than zlib's bound for this input, so the loop below normally runs once.
  std::size_t capacity = inputSize + inputSize / 10 + 12;
  if (capacity < inputSize) {
    RaiseError(QORVEX_COMPRESS);
  }
  std::vector<uint8_t> output(RoundUpToStep(capacity));

  z_stream stream{};
  if (deflateInit(&stream, CompressionLevel) != Z_OK) {
    RaiseError(QORVEX_COMPRESS);
  }
  TDeflateGuard guard(stream);

  const std::size_t produced = kestrova::DeflateWhole(stream, input, inputSize, output);
  output.resize(produced);
  output.shrink_to_fit();
  return output;
}

std::vector<uint8_t> Decompress(const uint8_t* input, std::size_t inputSize,
                                std::size_t maxOutputSize) {
  // The buffer may hold one byte more than the cap: a stream that fills that byte is too long.
  const std::size_t hardLimit =
      maxOutputSize == std::numeric_limits<std::size_t>::max() ? maxOutputSize : maxOutputSize + 1;
  std::vector<uint8_t> output(
      std::min(std::max(RoundUpToStep(inputSize), BufferStep), hardLimit));

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    RaiseError(QORVEX_UNCOMPRESS);
  }
  TInflateGuard guard(stream);

  const std::size_t produced = kestrova::InflateWhole(stream, input, inputSize, maxOutputSize, output);
  output.resize(produced);
  output.shrink_to_fit();
  return output;
}

}  // namespace

std::vector<uint8_t> CompressBuffer(const void* input, std::size_t inputSize) {
  try {
    return Compress(static_cast<const uint8_t*>(input), inputSize);
  } catch (const EQORVEXEngineError&) {
    throw;
  } catch (...) {
    // The library's own reasons (lack of memory among them) are reported only as this code.
    RaiseError(QORVEX_COMPRESS);
  }
}

std::vector<uint8_t> DecompressBuffer(const void* input, std::size_t inputSize,
                                      std::size_t /*sizeEstimate*/, std::size_t maxOutputSize) {
  try {
    return Decompress(static_cast<const uint8_t*>(input), inputSize, maxOutputSize);
  } catch (const EQORVEXEngineError&) {
    throw;
  } catch (...) {
    RaiseError(QORVEX_UNCOMPRESS);
  }
}

namespace kestrova {

std::size_t DeflateWhole(z_stream& stream, const uint8_t* input, std::size_t inputSize,
                         std::vector<uint8_t>& output) {
  std::size_t inputLeft = inputSize;
  std::size_t produced = 0;
  for (;;) {
    if (produced == output.size()) {
      output.resize(std::max(output.size() * 2, BufferStep));
    }
    const uInt inChunk = ChunkOf(inputLeft);
    const uInt outChunk = ChunkOf(output.size() - produced);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = inChunk;
    stream.next_out = output.data() + produced;
    stream.avail_out = outChunk;
    const int rc = deflate(&stream, inChunk == inputLeft ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t consumed = inChunk - stream.avail_in;
    input += consumed;
    inputLeft -= consumed;
    produced += outChunk - stream.avail_out;
    if (rc == Z_STREAM_END) {
      return produced;
    }
    // Z_BUF_ERROR only says that no progress was possible; with room left that cannot recur.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced == output.size())) {
      RaiseError(QORVEX_COMPRESS);
    }
  }
}

std::size_t InflateWhole(z_stream& stream, const uint8_t* input, std::size_t inputSize, std::size_t maxOutputSize,
                         std::vector<uint8_t>& output) {
  // The buffer may hold one byte more than the cap: a stream that fills that byte is too long.
  const std::size_t hardLimit =
      maxOutputSize == std::numeric_limits<std::size_t>::max() ? maxOutputSize : maxOutputSize + 1;
  if (output.size() > hardLimit) {
    output.resize(hardLimit);
  }
  std::size_t inputLeft = inputSize;
  std::size_t produced = 0;
  for (;;) {
    if (produced == output.size()) {
      if (output.size() >= hardLimit) {
        RaiseError(QORVEX_UNCOMPRESS);
      }
      // Doubling keeps the cost of the copies linear in the output, however far it expands.
      const std::size_t grown =
          output.size() > hardLimit / 2 ? hardLimit : std::max(output.size() * 2, BufferStep);
      output.resize(std::min(grown, hardLimit));
    }
    const uInt inChunk = ChunkOf(inputLeft);
    const uInt outChunk = ChunkOf(output.size() - produced);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = inChunk;
    stream.next_out = output.data() + produced;
    stream.avail_out = outChunk;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t consumed = inChunk - stream.avail_in;
    input += consumed;
    inputLeft -= consumed;
    produced += outChunk - stream.avail_out;
    if (produced > maxOutputSize) {
      RaiseError(QORVEX_UNCOMPRESS);
    }
    if (rc == Z_STREAM_END) {
      return produced;
    }
    if (rc == Z_OK) {
      continue;
    }
    // No progress: acceptable only when the output was full; with the input used up the stream
    // is cut short.
    if (rc == Z_BUF_ERROR && produced == output.size()) {
      continue;
    }
    RaiseError(QORVEX_UNCOMPRESS);
  }
}

}  // namespace kestrova
