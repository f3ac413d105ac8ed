/*
 * Compresses or expands the tail of a byte vector in place, leaving the bytes before the offset
 * alone. Each call readies its zlib stream, runs the whole tail into the shared scratch buffer,
 * then cuts the tail off and appends the result.
 */
#include "db/support/message_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "db/support/errors.h"
#include "db/support/zlib_stream_loops.h"

namespace kestrova {

namespace {

constexpr int CompressionLevel = 9;
constexpr std::size_t GrowthStep = 4096;
constexpr std::size_t MaxZlibChunk = std::numeric_limits<uInt>::max();

}  // namespace

// Each stream is made at its first use and reset before each later one; a stream whose making
// failed is tried again at the next message.
struct TMessageCompressor::TStreams {
  z_stream Deflater{};
  z_stream Inflater{};
  // Set only after a successful init, so the destructor ends no stream that was never made.
  bool DeflaterReady = false;
  bool InflaterReady = false;

  ~TStreams() {
    if (DeflaterReady) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }

  bool StartDeflate() {
    if (DeflaterReady) return deflateReset(&Deflater) == Z_OK;
    // Wipes what a failed attempt left; the null allocator fields make zlib use its own.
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

// Defined here, where TStreams is complete, as the unique_ptr must be able to delete it.
TMessageCompressor::~TMessageCompressor() = default;

void TMessageCompressor::CompressTail(std::vector<uint8_t>& buffer, std::size_t offset) {
  const std::size_t inputSize = buffer.size() - std::min(offset, buffer.size());
  try {
    if (!FStreams->StartDeflate()) RaiseError(QORVEX_COMPRESS);
    z_stream& stream = FStreams->Deflater;
    // Clamped before the cast, since uLong can be narrower than size_t.
    FScratch.resize(std::max<std::size_t>(deflateBound(&stream, static_cast<uLong>(std::min(inputSize, MaxZlibChunk))),
                                          GrowthStep));
    // The input is read from buffer itself, so the output goes to FScratch and the tail is cut
    // only once it is complete.
    const std::size_t produced = DeflateWhole(stream, buffer.data() + offset, inputSize, FScratch);
    buffer.resize(offset);
    buffer.insert(buffer.end(), FScratch.begin(), FScratch.begin() + static_cast<std::ptrdiff_t>(produced));
  } catch (const std::bad_alloc&) {
    RaiseError(QORVEX_COMPRESS);
  }
}

void TMessageCompressor::ExpandTail(std::vector<uint8_t>& buffer, std::size_t offset, std::size_t maxOutputSize) {
  const std::size_t inputSize = buffer.size() - std::min(offset, buffer.size());
  try {
    if (!FStreams->StartInflate()) RaiseError(QORVEX_UNCOMPRESS);
    z_stream& stream = FStreams->Inflater;
    // A guess at the expansion; the loop grows the buffer past it, and cuts it to the cap.
    const std::size_t start = std::max(inputSize * 4, GrowthStep);
    // Only ever enlarged here, which spares filling it anew: 3000 input bytes ask for 12000, 100
    // bytes for the minimum of 4096.
    if (FScratch.size() < start) FScratch.resize(start);
    const std::size_t produced = InflateWhole(stream, buffer.data() + offset, inputSize, maxOutputSize, FScratch);
    buffer.resize(offset);
    buffer.insert(buffer.end(), FScratch.begin(), FScratch.begin() + static_cast<std::ptrdiff_t>(produced));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported with the same code as a bad stream.
    RaiseError(QORVEX_UNCOMPRESS);
  }
}

}  // namespace kestrova
