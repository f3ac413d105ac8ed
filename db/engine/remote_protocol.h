// The messages between a remote session and its database server: the 10-byte request and reply
// headers, the framing and compression of a message, the one checker of a received frame, and
// the reading of a reply's items. Nothing here touches a socket, so whatever a peer may send can
// be fed to it directly. Plain functions; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/packed_fields.h"
#include "db/support/message_compressor.h"

// Both headers: the bytes of the whole message as sent (header included), the request code or
// the result code, and the bytes after the header as sent. Little-endian.
struct TRequestHeader {
  kestrova::TUnaligned<int32_t> TotalLength;
  kestrova::TUnaligned<uint16_t> Code;
  kestrova::TUnaligned<int32_t> PayloadLength;
};
struct TReplyHeader {
  kestrova::TUnaligned<int32_t> TotalLength;
  kestrova::TUnaligned<uint16_t> Code;
  kestrova::TUnaligned<int32_t> PayloadLength;
};
static_assert(sizeof(TRequestHeader) == 10 && alignof(TRequestHeader) == 1, "a wire record");
static_assert(sizeof(TReplyHeader) == 10 && alignof(TReplyHeader) == 1, "a wire record");

namespace kestrova {

inline constexpr int32_t MessageHeaderSize = 10;
// Messages move in chunks of at most this many bytes.
inline constexpr int32_t MessageChunkSize = 65536;
// The message buffers grow in steps of this many bytes and never shrink.
inline constexpr int32_t MessageBufferStep = 32768;
// The engine version this client announces: 3.27.
inline constexpr int64_t ClientEngineVersion = 32700;
// A server that does not say its version counts as 3.03.
inline constexpr int64_t UnstatedServerVersion = 30300;

// The length in milliseconds of one second of a session's RemoteTimeOut. Process-wide so that
// tests of stalled and vanished servers need not wait whole seconds.
inline constexpr int32_t DefaultRemoteSecondMilliseconds = 1000;
inline std::atomic<int32_t> RemoteSecondMilliseconds{DefaultRemoteSecondMilliseconds};

// The table information a server sends, in one layout for every reply that carries it, each
// value an item of exactly its width:
// - static (at an open, request 86): from 3.08 ReadOnly (1); ReadOnlyAttribute (1); the data
//   file's 127-byte header; one 768-byte field definition per field of that header; the index
//   file's whole 4,096-byte header; the BLOB file's whole 512-byte header (also for a table
//   without BLOB fields, whose copy is then not used). Each passes a table file's checks.
// - variable (in every cursor information): the data file's physical record count (4), last
//   record ID (4) and last-updated time (8, the platform's form); then the index file's record
//   count (4).

// A record block's field data (requests 136 and 137) travels as one item in the layout of a
// peer with 4-byte pointers: per field of the cursor's list an indicator byte and the value's
// PhysicalSize bytes; per BLOB field 9 bytes, the indicator, the int32 length and 4 zero bytes
// where the caller's pointer stands. Each BLOB field's content follows as an item of its own,
// in field order, after the block's item.
//
// From 3.11 a server sends BLOB contents: the reply to opening a stored BLOB (request 62) ends
// with its int32 size and an item of that many bytes; the reply to cloning a record (request 25)
// ends, after the record, with the size and content of each non-null BLOB field of the copy, in
// the order of the cursor's fields. The copy's fields name the server's open buffers.
inline constexpr int32_t WireBlobPointerSize = 4;
inline constexpr int32_t WireBlobFieldDataSize = 1 + 4 + WireBlobPointerSize;

// Reserves room for size bytes in 32,768-byte steps; the buffer never shrinks.
void ReserveMessageBuffer(std::vector<uint8_t>& buffer, std::size_t size);

// Completes a request whose buffer holds 10 bytes of room for the header and then the items:
// with compress, the items are replaced by their zlib form, made with the connection's streams.
// Writes the header in front and returns it. Raises 15001 when compression fails and 9482 when
// the message would not fit the header's 32-bit length.
TRequestHeader EncodeRequest(std::vector<uint8_t>& buffer, uint16_t code, bool compress,
                             TMessageCompressor& compressor);

// Whether the total length that a reply announces in its first 4 bytes can be a reply: at least
// a header, at most maxSize bytes.
bool ReplyLengthAcceptable(int32_t totalLength, int32_t maxSize);

// The one check of a whole received reply (header and payload as sent): the header's lengths
// must agree with the bytes received, and a compressed payload must expand to at most maxSize
// bytes less the header. On return the buffer holds the header and the items, uncompressed, and
// the header is returned. A frame whose header contradicts its bytes raises 11276 (the peer
// does not speak the protocol); a payload that does not expand raises 15002.
TReplyHeader DecodeReply(std::vector<uint8_t>& buffer, bool compressed, int32_t maxSize,
                         TMessageCompressor& compressor);

// Reads the item at position of a reply that ends at end: its int32 length n, then n bytes,
// which go to destination unless it is null. The length must be 0 to capacity and the bytes
// must lie before end; otherwise nothing moves and the result is -1. Else position advances and
// the result is n.
int32_t ReadReplyItem(const uint8_t* reply, int32_t end, int32_t& position, void* destination,
                      int32_t capacity);

}  // namespace kestrova
