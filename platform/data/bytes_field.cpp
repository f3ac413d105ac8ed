/*
 * Reads and writes binary values in two record layouts, fixed length and length-prefixed. The base
 * class turns text and variants into byte strings and back, and leaves the layout to the virtual
 * GetValue and SetBytes of the derived classes. Both build a full-size buffer first, since GetData
 * and SetData take only a pointer and no length.
 */
#include "platform/data/bytes_field.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/text.h"

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  // A starting size of 16 bytes, which gives a 16-byte record for the fixed field and 18 for the
  // variable one.
  InitSize(16);
}

std::string TBinaryField::GetAsString() const {
  std::string bytes;
  return GetValue(bytes) ? bytes : std::string();
}

void TBinaryField::SetAsStringValue(const std::string& value) { SetBytes(value); }

Variant TBinaryField::GetAsVariant() const {
  std::string bytes;
  if (!GetValue(bytes)) return Null();
  Variant result = VarArrayCreate({0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
  std::span<uint8_t> data = VarArrayLock(result);
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return result;
}

void TBinaryField::SetVarValue(const Variant& value) {
  if (VarIsArray(value) && (VarType(value) & varTypeMask) == varByte) {
    std::span<const uint8_t> data = VarArrayLock(value);
    SetBytes(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  } else {
    SetBytes(value.AsString());
  }
}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {}

bool TBytesField::GetValue(std::string& bytes) const {
  std::string buffer(static_cast<std::size_t>(Size()), '\0');
  if (!GetData(buffer.data())) return false;
  // The caller's string is replaced only after a successful read; on null it keeps what it had.
  bytes = std::move(buffer);
  return true;
}

void TBytesField::SetBytes(const std::string& bytes) {
  std::string buffer(static_cast<std::size_t>(Size()), '\0');
  // With Size 4, "ab" is stored as a, b and two zero bytes, and "abcdef" as "abcd".
  std::copy_n(bytes.data(), std::min(bytes.size(), buffer.size()), buffer.data());
  SetData(buffer.data());
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {}

bool TVarBytesField::GetValue(std::string& bytes) const {
  std::vector<char> buffer(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return false;
  uint16_t length;
  std::memcpy(&length, buffer.data(), sizeof length);
  // The length comes from the record, so it is checked before it is used to copy. With Size 16 the
  // buffer has 18 bytes, and a length of 17 would read past its end.
  if (length > Size()) {
    DatabaseError("Field '" + DisplayName() + "' holds " + IntToStr(length) + " bytes, more than its size " +
                  IntToStr(Size()));
  }
  bytes.assign(buffer.data() + 2, length);
  return true;
}

void TVarBytesField::SetBytes(const std::string& bytes) {
  std::vector<char> buffer(static_cast<std::size_t>(DataSize()), '\0');
  uint16_t length = static_cast<uint16_t>(std::min(bytes.size(), static_cast<std::size_t>(Size())));
  // Copied bytewise in the machine's own byte order, as GetValue reads it, because a char buffer
  // promises no alignment for a uint16_t.
  std::memcpy(buffer.data(), &length, sizeof length);
  // Bytes after the value stay zero from the buffer's initialisation, so no old data reaches the
  // record.
  std::copy_n(bytes.data(), length, buffer.data() + 2);
  SetData(buffer.data());
}
