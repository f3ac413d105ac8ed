/*
 * Frames requests, checks replies and walks their items, all in buffers the caller owns. A request
 * is built behind ten reserved bytes and its header is written last, when compression has settled
 * the sizes. A reply goes the other way: its lengths are checked before expansion, and its header
 * is then rewritten for the expanded bytes. ReadReplyItem steps through the items with a position
 * that moves only on success.
 */
#include "db/engine/remote_protocol.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/support/errors.h"

namespace kestrova {

namespace {

constexpr int64_t MaxMessageSize = std::numeric_limits<int32_t>::max();

template <typename THeader>
THeader ReadHeader(const std::vector<uint8_t>& buffer) {
  THeader header;
  // The caller must have made sure that ten bytes are there; the copy does not check.
  std::memcpy(&header, buffer.data(), sizeof(header));
  return header;
}

template <typename THeader>
void WriteHeader(std::vector<uint8_t>& buffer, const THeader& header) {
  std::memcpy(buffer.data(), &header, sizeof(header));
}

}  // namespace

void ReserveMessageBuffer(std::vector<uint8_t>& buffer, std::size_t size) {
  if (size <= buffer.capacity()) return;
  const std::size_t step = MessageBufferStep;
  // Rounds up to a whole step: a size of 40,000 asks for 65,536 bytes.
  buffer.reserve((size + step - 1) / step * step);
}

TRequestHeader EncodeRequest(std::vector<uint8_t>& buffer, uint16_t code, bool compress,
                             TMessageCompressor& compressor) {
  if (buffer.size() < static_cast<std::size_t>(MessageHeaderSize)) buffer.resize(MessageHeaderSize);
  if (compress) compressor.CompressTail(buffer, MessageHeaderSize);
  // Tested after compression, because the size as sent is what counts, and before the narrowing
  // casts below.
  if (static_cast<int64_t>(buffer.size()) > MaxMessageSize) RaiseError(QORVEX_OSENOMEM);
  TRequestHeader header;
  header.TotalLength = static_cast<int32_t>(buffer.size());
  header.Code = code;
  header.PayloadLength = static_cast<int32_t>(buffer.size()) - MessageHeaderSize;
  WriteHeader(buffer, header);
  return header;
}

bool ReplyLengthAcceptable(int32_t totalLength, int32_t maxSize) {
  return totalLength >= MessageHeaderSize && totalLength <= maxSize;
}

TReplyHeader DecodeReply(std::vector<uint8_t>& buffer, bool compressed, int32_t maxSize,
                         TMessageCompressor& compressor) {
  if (buffer.size() < static_cast<std::size_t>(MessageHeaderSize)) RaiseError(QORVEX_REMOTECOMMLOST);
  TReplyHeader header = ReadHeader<TReplyHeader>(buffer);
  const int64_t received = static_cast<int64_t>(buffer.size());
  // Both lengths must describe exactly the bytes that arrived: a shorter total would leave a
  // header of bytes never received, a longer payload would let the expansion read past them.
  if (header.TotalLength != received || header.PayloadLength != received - MessageHeaderSize) {
    RaiseError(QORVEX_REMOTECOMMLOST);
  }
  if (!compressed) return header;
  // With maxSize 100 the items may expand to 90 bytes. A maxSize below the header gives 0, not a
  // negative number turned into a huge unsigned one.
  const std::size_t room = static_cast<std::size_t>(std::max(maxSize - MessageHeaderSize, 0));
  compressor.ExpandTail(buffer, MessageHeaderSize, room);
  header.PayloadLength = static_cast<int32_t>(buffer.size()) - MessageHeaderSize;
  header.TotalLength = static_cast<int32_t>(buffer.size());
  WriteHeader(buffer, header);
  return header;
}

int32_t ReadReplyItem(const uint8_t* reply, int32_t end, int32_t& position, void* destination,
                      int32_t capacity) {
  if (position < 0 || end - static_cast<int64_t>(position) < 4) return -1;
  int32_t length;
  std::memcpy(&length, reply + position, sizeof(length));
  // With end 20 and position 10 a length of at most 6 fits, since the length itself takes four
  // bytes. Capacity binds even when destination is null, so skipping an item needs a capacity no
  // smaller than the item.
  if (length < 0 || length > capacity || end - static_cast<int64_t>(position) - 4 < length) return -1;
  position += 4;
  if (destination != nullptr && length > 0) {
    std::memcpy(destination, reply + position, static_cast<std::size_t>(length));
  }
  position += length;
  return length;
}

}  // namespace kestrova
