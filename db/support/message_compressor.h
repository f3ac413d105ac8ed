// The zlib streams of one remote connection, made once and reset for every message, so that a
// message costs its compression and no allocation of the streams' tables. The bytes are those
// of CompressBuffer and DecompressBuffer. One thread at a time: a session owns one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

class TMessageCompressor {
 public:
  TMessageCompressor();
  TMessageCompressor(const TMessageCompressor&) = delete;
  TMessageCompressor& operator=(const TMessageCompressor&) = delete;
  ~TMessageCompressor();

  // Replaces the bytes of buffer from offset on by their zlib stream (level 9, as CompressBuffer
  // makes it). Raises 15001 on any failure; the buffer is then unchanged.
  void CompressTail(std::vector<uint8_t>& buffer, std::size_t offset);

  // Replaces the bytes of buffer from offset on by their expansion, which may be at most
  // maxOutputSize bytes. Raises 15002 when they are not a complete zlib stream or expand past
  // the cap (as DecompressBuffer); the buffer is then unchanged. Bytes after the stream's end
  // are ignored.
  void ExpandTail(std::vector<uint8_t>& buffer, std::size_t offset, std::size_t maxOutputSize);

 private:
  struct TStreams;
  std::unique_ptr<TStreams> FStreams;
  // The work buffer of either direction; it keeps its capacity between messages.
  std::vector<uint8_t> FScratch;
};

}  // namespace kestrova
