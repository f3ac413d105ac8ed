/*
 * Lets stream code move a table image through a cursor's buffer calls. Construction begins a save
 * or a load on the cursor, Read and Write transfer bytes at a position kept here, and End closes
 * that save or load once, whether reached from Finish, Discard or the destructor.
 */
#include "db/components/qorvex_data_set_stream.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "db/components/qorvex_stream_position.h"
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"
#include "platform/data/application.h"

namespace {

using kestrova::MaxEnginePosition;

[[noreturn]] void RaiseBadPosition(const TDataCursor* cursor) {
  RaiseError(QORVEX_INVALIDBLOBLEN, {}, {}, {}, cursor != nullptr ? cursor->TableName : std::string{});
}

}  // namespace

TQORVEXDataSetStream::TQORVEXDataSetStream(TDataCursor* cursor, TQORVEXDataSetStreamMode mode)
    : FCursor(cursor), FMode(mode), FUncaught(std::uncaught_exceptions()) {
  if (FMode == msWrite) {
    FCursor->BeginBufferSave();
    try {
      Truncate();
    } catch (...) {
      // No destructor runs for an object whose constructor throws, so the save begun above must be
      // given up here.
      FCursor->DiscardBufferSave();
      throw;
    }
  } else {
    FCursor->BeginBufferLoad();
  }
}

TQORVEXDataSetStream::~TQORVEXDataSetStream() {
  if (FFinished) return;
  try {
    // Compared with the count at construction, not with zero: a stream created and freed by
    // cleanup code while one exception unwinds sees 1 > 1, and its image is kept.
    End(std::uncaught_exceptions() > FUncaught);
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
}

void TQORVEXDataSetStream::Finish() { End(false); }

void TQORVEXDataSetStream::Discard() { End(true); }

void TQORVEXDataSetStream::End(bool discard) {
  if (FFinished) return;
  // Set before the engine call, so that if the call raises, the destructor does not end the stream
  // again.
  FFinished = true;
  if (FMode == msRead) {
    FCursor->EndBufferLoad();
  } else if (discard) {
    FCursor->DiscardBufferSave();
  } else {
    FCursor->EndBufferSave();
  }
}

std::int64_t TQORVEXDataSetStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Shortens a read at the offset limit: from position 2,147,483,600, a request for 100 bytes asks
  // for 47.
  const auto length = static_cast<int32_t>(std::min(count, MaxEnginePosition - FPosition));
  const int32_t read = FCursor->LoadFromBuffer(static_cast<uint8_t*>(buffer), FPosition, length);
  FPosition += read;
  return read;
}

std::int64_t TQORVEXDataSetStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Subtracting keeps a huge count from overflowing the sum. Unlike Read, nothing is shortened:
  // the whole write is refused before any byte is passed on.
  if (count > MaxEnginePosition - FPosition) RaiseBadPosition(FCursor);
  const auto length = static_cast<int32_t>(count);
  FCursor->SaveToBuffer(static_cast<const uint8_t*>(buffer), FPosition, length);
  FPosition += length;
  return length;
}

std::int64_t TQORVEXDataSetStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int32_t size = origin == soEnd ? GetMemoryTableSize() : 0;
  const std::optional<int32_t> position = kestrova::EngineSeekPosition(FPosition, size, offset, origin);
  if (!position) RaiseBadPosition(FCursor);
  FPosition = *position;
  return FPosition;
}

void TQORVEXDataSetStream::Truncate() { FCursor->SaveToBuffer(nullptr, FPosition, 0); }

int32_t TQORVEXDataSetStream::GetMemoryTableSize() { return FCursor->GetBufferSize(); }
