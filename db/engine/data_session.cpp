#include "db/engine/data_session.h"

#include <cstring>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/text.h"

TDataSession::TDataSession(bool serverSession)
    : ServerSession(serverSession),
      DefaultDirectory(AddBS(Trim(OSGetCurrentDirectory()))),
      PrivateDirectory(OSGetTempDirectory()) {}

TDataSession::~TDataSession() = default;

int32_t TDataSession::Unpack(void* destination, int32_t capacity) {
  const int64_t total = static_cast<int64_t>(ReceiveBuffer.size());
  if (ReceivePosition < 0 || total - ReceivePosition < 4) RaiseError(QORVEX_UNCOMPRESS);
  int32_t length;
  std::memcpy(&length, ReceiveBuffer.data() + ReceivePosition, sizeof(length));
  if (length < 0 || length > capacity || total - ReceivePosition - 4 < length) RaiseError(QORVEX_UNCOMPRESS);
  ReceivePosition += 4;
  if (length > 0)
    std::memcpy(destination, ReceiveBuffer.data() + ReceivePosition, static_cast<std::size_t>(length));
  ReceivePosition += length;
  return length;
}

std::string TDataSession::GetPrivateDirectory() const {
  return PrivateDirectory.empty() ? DefaultDirectory : PrivateDirectory;
}
