#include "db/components/qorvex_data_set_stream.h"

#include "db/support/errors.h"

namespace {

[[noreturn]] void RaiseNotAvailable() {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "the table image stream is not available yet");
}

}  // namespace

TQORVEXDataSetStream::TQORVEXDataSetStream(TDataCursor* cursor, TQORVEXDataSetStreamMode mode)
    : FCursor(cursor), FMode(mode) {
  RaiseNotAvailable();
}

TQORVEXDataSetStream::~TQORVEXDataSetStream() = default;

std::int64_t TQORVEXDataSetStream::Read(void*, std::int64_t) { RaiseNotAvailable(); }
std::int64_t TQORVEXDataSetStream::Write(const void*, std::int64_t) { RaiseNotAvailable(); }
std::int64_t TQORVEXDataSetStream::Seek(std::int64_t, TSeekOrigin) { RaiseNotAvailable(); }
void TQORVEXDataSetStream::Truncate() { RaiseNotAvailable(); }
int32_t TQORVEXDataSetStream::GetMemoryTableSize() { RaiseNotAvailable(); }
