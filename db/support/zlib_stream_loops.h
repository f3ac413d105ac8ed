// The two loops that run a zlib stream over a whole buffer, shared by the one-off compression of
// table files and messages (compression.cpp) and the kept streams of a remote connection
// (message_compressor.cpp), so that both make the same bytes and refuse the same streams. The
// caller owns the stream; one thread at a time per stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

// Deflates the input to its end (Z_FINISH) with a stream that is initialised or reset, into
// output from its start, growing output as needed; returns the bytes produced. Raises 15001.
std::size_t DeflateWhole(z_stream& stream, const uint8_t* input, std::size_t inputSize,
                         std::vector<uint8_t>& output);

// Inflates one complete zlib stream from the input with a stream that is initialised or reset,
// into output from its start, growing output by doubling up to one byte past maxOutputSize;
// returns the bytes produced. Raises 15002 for a stream cut short or damaged, or one that expands
// past maxOutputSize. Bytes after the stream's end are ignored.
std::size_t InflateWhole(z_stream& stream, const uint8_t* input, std::size_t inputSize, std::size_t maxOutputSize,
                         std::vector<uint8_t>& output);

}  // namespace kestrova
