#include "db/support/message_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "db/support/errors.h"

namespace kestrova {

namespace {

constexpr int CompressionLevel = 9;
constexpr std::size_t GrowthStep = 4096;
constexpr std::size_t MaxZlibChunk = std::numeric_limits<uInt>::max();

uInt ChunkOf(std::size_t n) { return static_cast<uInt>(std::min(n, MaxZlibChunk)); }

}  // namespace

// Each stream is made at its first use and reset before each later one; a stream whose making
// failed is tried again at the next message.
struct TMessageCompressor::TStreams {
  z_stream Deflater{};
  z_stream Inflater{};
  bool DeflaterReady = false;
  bool InflaterReady = false;

  ~TStreams() {
    if (DeflaterReady) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }

  bool StartDeflate() {
    if (DeflaterReady) return deflateReset(&Deflater) == Z_OK;
    Deflater = z_stream{};
    DeflaterReady = deflateInit(&Deflater, CompressionLevel) == Z_OK;
    return DeflaterReady;
  }

  bool StartInflate() {
    if (InflaterReady) return inflateReset(&Inflater) == Z_OK;
    Inflater = z_stream{};
    InflaterReady = inflateInit(&Inflater) == Z_OK;
    return InflaterReady;
  }
};

TMessageCompressor::TMessageCompressor() : FStreams(std::make_unique<TStreams>()) {}

TMessageCompressor::~TMessageCompressor() = default;

void TMessageCompressor::CompressTail(std::vector<uint8_t>& buffer, std::size_t offset) {
  const std::size_t inputSize = buffer.size() - std::min(offset, buffer.size());
  try {
    if (!FStreams->StartDeflate()) RaiseError(QORVEX_COMPRESS);
    z_stream& stream = FStreams->Deflater;
    FScratch.resize(std::max<std::size_t>(deflateBound(&stream, static_cast<uLong>(std::min(inputSize, MaxZlibChunk))),
                                          GrowthStep));
    const uint8_t* input = buffer.data() + offset;
    std::size_t inputLeft = inputSize;
    std::size_t produced = 0;
    for (;;) {
      if (produced == FScratch.size()) FScratch.resize(FScratch.size() * 2);
      const uInt inChunk = ChunkOf(inputLeft);
      const uInt outChunk = ChunkOf(FScratch.size() - produced);
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = inChunk;
      stream.next_out = FScratch.data() + produced;
      stream.avail_out = outChunk;
      const int rc = deflate(&stream, inChunk == inputLeft ? Z_FINISH : Z_NO_FLUSH);
      const std::size_t consumed = inChunk - stream.avail_in;
      input += consumed;
      inputLeft -= consumed;
      produced += outChunk - stream.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced == FScratch.size())) RaiseError(QORVEX_COMPRESS);
    }
    buffer.resize(offset);
    buffer.insert(buffer.end(), FScratch.begin(), FScratch.begin() + static_cast<std::ptrdiff_t>(produced));
  } catch (const std::bad_alloc&) {
    RaiseError(QORVEX_COMPRESS);
  }
}

void TMessageCompressor::ExpandTail(std::vector<uint8_t>& buffer, std::size_t offset, std::size_t maxOutputSize) {
  const std::size_t inputSize = buffer.size() - std::min(offset, buffer.size());
  // The work buffer may hold one byte more than the cap: a stream that fills that byte is too long.
  const std::size_t hardLimit =
      maxOutputSize == std::numeric_limits<std::size_t>::max() ? maxOutputSize : maxOutputSize + 1;
  try {
    if (!FStreams->StartInflate()) RaiseError(QORVEX_UNCOMPRESS);
    z_stream& stream = FStreams->Inflater;
    if (FScratch.size() < GrowthStep) FScratch.resize(GrowthStep);
    const std::size_t start = std::min(std::max(inputSize * 4, GrowthStep), hardLimit);
    if (FScratch.size() < start) FScratch.resize(start);
    if (FScratch.size() > hardLimit) FScratch.resize(hardLimit);
    const uint8_t* input = buffer.data() + offset;
    std::size_t inputLeft = inputSize;
    std::size_t produced = 0;
    for (;;) {
      if (produced == FScratch.size()) {
        if (FScratch.size() >= hardLimit) RaiseError(QORVEX_UNCOMPRESS);
        const std::size_t grown = FScratch.size() > hardLimit / 2 ? hardLimit : FScratch.size() * 2;
        FScratch.resize(std::min(grown, hardLimit));
      }
      const uInt inChunk = ChunkOf(inputLeft);
      const uInt outChunk = ChunkOf(FScratch.size() - produced);
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = inChunk;
      stream.next_out = FScratch.data() + produced;
      stream.avail_out = outChunk;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      const std::size_t consumed = inChunk - stream.avail_in;
      input += consumed;
      inputLeft -= consumed;
      produced += outChunk - stream.avail_out;
      if (produced > maxOutputSize) RaiseError(QORVEX_UNCOMPRESS);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      // No progress: acceptable only when the output was full; with the input used up the
      // stream is cut short.
      if (rc == Z_BUF_ERROR && produced == FScratch.size()) continue;
      RaiseError(QORVEX_UNCOMPRESS);
    }
    buffer.resize(offset);
    buffer.insert(buffer.end(), FScratch.begin(), FScratch.begin() + static_cast<std::ptrdiff_t>(produced));
  } catch (const std::bad_alloc&) {
    RaiseError(QORVEX_UNCOMPRESS);
  }
}

}  // namespace kestrova
