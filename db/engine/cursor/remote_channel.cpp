// TDataCursor: the requests a cursor of a remote session sends through its session's transport.
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/support/errors.h"

void TDataCursor::SendCursorRequest(uint16_t code, const std::function<void()>& packItems, bool withHandle) {
  Directory->CheckForConnection();
  Directory->SetRequestCode(code);
  Directory->BeginPack();
  if (withHandle) Directory->Pack(&CursorHandle, sizeof(CursorHandle));
  packItems();
  Directory->EndPack();
  Directory->SendReceive();
  Directory->CheckForDataError();
}

void TDataCursor::PackPosition() {
  Directory->Pack(Bookmark.data(), GetBookmarkSize());
  const uint8_t bof = Bof ? 1 : 0;
  const uint8_t eof = Eof ? 1 : 0;
  Directory->Pack(&bof, 1);
  Directory->Pack(&eof, 1);
}

void TDataCursor::UnpackCursorInfo() {
  RaiseNotAvailable("remote cursor information is");
}
