#include "platform/data/string_field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"
#include "platform/data/field_in_place.h"
#include "platform/data/text_slot_state.h"

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  InitSize(20);
}

void TStringField::SetFixedChar(bool value) {
  FFixedChar = value;
  SetDataType(value ? ftFixedChar : ftString);
}

namespace {

// Values up to this many bytes move through the stack, so that reading or writing a short
// string field allocates nothing beyond the string itself.
constexpr std::size_t StackValueSize = 256;

// A zeroed buffer of size bytes: on the stack when it fits, else in heap.
class TValueBuffer {
 public:
  explicit TValueBuffer(std::size_t size) {
    if (size > StackValueSize) {
      FHeap.assign(size, '\0');
      FData = FHeap.data();
    } else {
      std::memset(FStack, 0, size);
    }
  }
  char* Data() { return FData; }

 private:
  char FStack[StackValueSize];
  std::vector<char> FHeap;
  char* FData = FStack;
};

}  // namespace

std::string_view TStringField::Text(const char* bytes, std::size_t room) const {
  // The dataset's bytes are trusted only up to the room: a missing terminator cannot run on.
  const void* terminator = std::memchr(bytes, '\0', room);
  const std::size_t length =
      terminator != nullptr ? static_cast<std::size_t>(static_cast<const char*>(terminator) - bytes) : room;
  return Trimmed(bytes, length);
}

std::string_view TStringField::Trimmed(const char* bytes, std::size_t length) const {
  if (FFixedChar) {
    while (length > 0 && static_cast<unsigned char>(bytes[length - 1]) <= ' ') --length;
  }
  return {bytes, length};
}

std::string_view TStringField::SlotText(const std::uint8_t* slot, int storedSize) const {
  const char* bytes = reinterpret_cast<const char*>(slot + 1);
  const std::size_t room = Room(storedSize);
  // A length the state byte gives is still held to the room, as a search would be.
  if (kestrova::TextSlotKnowsLength(slot[0]))
    return Trimmed(bytes, std::min(kestrova::TextSlotLength(slot[0]), room));
  return Text(bytes, room);
}

void TStringField::AssignText(std::string& value, const char* bytes, std::size_t room) const {
  value.assign(Text(bytes, room));
}

std::size_t TStringField::Room(int storedSize) const {
  return static_cast<std::size_t>(std::max(std::min(Size(), storedSize), 0));
}

bool TStringField::GetValue(std::string& value) const {
  int storedSize = 0;
  if (const std::uint8_t* slot = PublishedSlot(storedSize)) {
    if (slot[0] == 0) return false;
    value.assign(SlotText(slot, storedSize));
    return true;
  }
  const std::uint8_t* stored = nullptr;
  if (GetDataInPlace(stored, storedSize)) {
    if (stored == nullptr) return false;
    AssignText(value, reinterpret_cast<const char*>(stored), Room(storedSize));
    return true;
  }
  TValueBuffer buffer(static_cast<std::size_t>(DataSize()) + 1);
  if (!GetData(buffer.Data())) return false;
  AssignText(value, buffer.Data(), Room(Size()));
  return true;
}

std::string TStringField::GetAsString() const {
  // A walk's read of a plain text straight from the published row; every other read out of
  // line. Descendants with texts of another form read through their own GetValue.
  int storedSize = 0;
  const std::uint8_t* slot =
      DataType() == ftString || DataType() == ftFixedChar ? PublishedSlot(storedSize) : nullptr;
  if (slot == nullptr) [[unlikely]] return ReadAsString();
  if (slot[0] == 0) return {};
  return std::string(SlotText(slot, storedSize));
}

std::string TStringField::ReadAsString() const {
  const std::uint8_t* stored = nullptr;
  int storedSize = 0;
  // Descendants with texts of another form read through their own GetValue.
  const bool plainText = DataType() == ftString || DataType() == ftFixedChar;
  if (plainText && GetDataInPlace(stored, storedSize)) {
    if (stored == nullptr) return {};
    return std::string(Text(reinterpret_cast<const char*>(stored), Room(storedSize)));
  }
  std::string value;
  if (!GetValue(value)) value.clear();
  return value;
}

void TStringField::SetAsStringValue(const std::string& value) {
  TValueBuffer buffer(static_cast<std::size_t>(DataSize()));
  std::size_t length = std::min(value.size(), static_cast<std::size_t>(Size()));
  std::copy_n(value.data(), length, buffer.Data());
  SetData(buffer.Data());
}

int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(IntToStr(value)); }
int64_t TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntValue(int64_t value) { SetAsStringValue(IntToStr(value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }

bool TStringField::GetAsBoolean() const {
  std::string text = GetAsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }

TDateTime TStringField::GetAsDateTime() const {
  std::string text = GetAsString();
  try {
    return Variant(text).AsDateTime();
  } catch (const EVariantError&) {
    throw EConvertError("'" + text + "' is not a valid date and time");
  }
}

void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsStringValue(Variant::FromDateTime(value).AsString()); }

Variant TStringField::GetAsVariant() const {
  std::string value;
  if (!GetValue(value)) return Null();
  return Variant(std::move(value));
}

void TStringField::SetVarValue(const Variant& value) { SetAsStringValue(value.AsString()); }
