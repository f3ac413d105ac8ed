// Whole-buffer compression for the remote transport and the compressed file copy: a zlib
// stream (zlib wrapper, deflate at level 9, default window and memory) and its expansion.
// Any thread; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest expansion DecompressBuffer accepts unless its caller names another cap. A reply
// from a peer is expanded with this cap, so a small hostile stream cannot claim the memory of
// the process.
inline constexpr std::size_t DefaultMaxUncompressedSize = std::size_t{256} * 1024 * 1024;

// The zlib stream of the input bytes; the result's size is the compressed size. Nothing is put
// in front of the stream: the compressed size travels separately. Raises 15001 (with every
// context empty) on any failure, including lack of memory. An empty input gives a valid stream
// of a few bytes.
std::vector<uint8_t> CompressBuffer(const void* input, std::size_t inputSize);

// The bytes of the zlib stream in `input`. `sizeEstimate` is accepted for the callers that
// know one and is deliberately not used: it comes from a peer. Raises 15002 (every context
// empty) when the input is not a complete zlib stream, or when it would expand to more than
// `maxOutputSize` bytes. Bytes after the end of the stream are ignored.
std::vector<uint8_t> DecompressBuffer(const void* input, std::size_t inputSize,
                                      std::size_t sizeEstimate = 0,
                                      std::size_t maxOutputSize = DefaultMaxUncompressedSize);
