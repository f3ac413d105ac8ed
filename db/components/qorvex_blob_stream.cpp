#include "db/components/qorvex_blob_stream.h"

#include "db/support/errors.h"

namespace {

[[noreturn]] void RaiseNotAvailable() {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "the BLOB stream is not available yet");
}

}  // namespace

TQORVEXBlobStream::TQORVEXBlobStream(TField* field, TBlobStreamMode) : FField(field) { RaiseNotAvailable(); }

TQORVEXBlobStream::~TQORVEXBlobStream() = default;

std::int64_t TQORVEXBlobStream::Read(void*, std::int64_t) { RaiseNotAvailable(); }
std::int64_t TQORVEXBlobStream::Write(const void*, std::int64_t) { RaiseNotAvailable(); }
std::int64_t TQORVEXBlobStream::Seek(std::int64_t, TSeekOrigin) { RaiseNotAvailable(); }
void TQORVEXBlobStream::Truncate() { RaiseNotAvailable(); }
int32_t TQORVEXBlobStream::GetBlobSize() { RaiseNotAvailable(); }
