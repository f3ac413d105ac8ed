/*
 * Orders stored field values, and builds and reads the byte blocks and wide strings that rows
 * keep. CompareFields resolves a locale id and passes on to CompareFieldValues, which picks the
 * comparison by field type, decodes both spans and negates the result for a descending order.
 * String comparisons go on to a collation table, a byte comparison or, when the locale is ignored,
 * plain text order. The functions at the end move byte arrays between variants and streams and
 * translate index options. Nothing here keeps state between calls.
 */
#include "memtable/rvxmemtable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "memtable/mem_table_errors.h"
#include "platform/base/bcd.h"
#include "platform/base/collation.h"
#include "platform/base/currency.h"
#include "platform/io/stream.h"
#include "platform/io/strings.h"
#include "platform/base/text.h"
#include "platform/data/wide_string_field.h"

namespace kestrova {

namespace {

// The bytes of a block's count.
constexpr std::size_t VarLengthHeader = sizeof(int32_t);

// A fixed-size value from the front of a stored value; bytes the span lacks read as zeros, so
// a short span can never be read past its end.
template <class T>
T Load(std::span<const uint8_t> bytes, std::size_t offset = 0) {
  T value{};
  if (offset < bytes.size()) {
    // Copied rather than read through a cast pointer, because a stored value lies one byte behind
    // the start of its slot and need not be aligned.
    std::memcpy(&value, bytes.data() + offset, std::min(sizeof(T), bytes.size() - offset));
  }
  return value;
}

// Two tests instead of a subtraction, which could overflow or wrap around: with unsigned lengths 2
// and 3 the difference would be huge, while this gives -1.
template <class T>
int32_t SignOf(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A zero-terminated string that ends at the end of its span when no zero byte comes first.
std::string_view CString(std::span<const uint8_t> bytes) {
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  return {text, ::strnlen(text, bytes.size())};
}

// Only a-z fold; accented letters keep their case here, unlike in a comparison that goes through a
// collation.
uint16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<uint16_t>(c - 0x20) : c;
}

// Code-unit order of two wide strings, folding a-z when case does not count: the difference
// of the first differing units, else of the lengths.
int32_t CompareWideUnits(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int32_t ca = caseInsensitive ? FoldAscii(a[i]) : static_cast<uint16_t>(a[i]);
    const int32_t cb = caseInsensitive ? FoldAscii(b[i]) : static_cast<uint16_t>(b[i]);
    // Both units are between 0 and 65535, so the difference cannot overflow: "a" against "c" gives
    // -2. The order is that of code units, so U+1F600, stored as D83D DE00, sorts before U+FFFD.
    if (ca != cb) return ca - cb;
  }
  return SignOf(a.size(), b.size());
}

int32_t CompareThroughLocale(std::string_view key, std::string_view value, const TrvxLocale& locale,
                             bool caseInsensitive) {
  // Must come before the collation test: an invalid locale has a null Collation too and would
  // otherwise pass for language 0.
  if (!locale.Valid) throw EMemTableInvalidLocale("Invalid locale.");
  if (locale.Collation != nullptr) return locale.Collation->Compare(key, value, caseInsensitive);
  // CompareLanguage0 is given the opposite flag from Compare: true when case counts.
  const int result = CompareLanguage0(key, value, !caseInsensitive);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Cuts the value to the key's length when a partial comparison meets values of different
// lengths; answers whether the lengths were equal.
template <class View>
bool CutForPartial(const View& key, View& value) {
  // The key is never cut. Key "Sm" against "Smith" compares with "Sm" and is equal, with false
  // returned; key "Smith" against "Sm" leaves the value whole, and the longer key still differs.
  if (key.size() == value.size()) return true;
  value = value.substr(0, std::min(key.size(), value.size()));
  return false;
}

int32_t CompareStrings(std::string_view key, std::string_view value, const TrvxLocale& locale,
                       TrvxifoOptions options, bool& fullCompare) {
  const bool caseInsensitive = options.Contains(mtifoCaseInsensitive);
  fullCompare = true;
  if (options.Contains(mtifoPartial)) fullCompare = CutForPartial(key, value);
  // Returns before the locale is looked at, so an invalid one raises nothing when the locale is
  // ignored.
  if (options.Contains(mtifoIgnoreLocale)) {
    return caseInsensitive ? CompareText(key, value) : CompareStr(key, value);
  }
  return CompareThroughLocale(key, value, locale, caseInsensitive);
}

int32_t CompareWideStrings(std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                           const TrvxLocale& locale, TrvxifoOptions options, bool& fullCompare) {
  const std::u16string keyText = StoredToWideString(keyField.data(), keyField.size());
  const std::u16string valueText = StoredToWideString(aField.data(), aField.size());
  // The views point into keyText and valueText, which must therefore outlive them. A partial cut
  // counts UTF-16 units and is made before the conversion to Windows-1252.
  std::u16string_view key = keyText;
  std::u16string_view value = valueText;
  const bool caseInsensitive = options.Contains(mtifoCaseInsensitive);
  fullCompare = true;
  if (options.Contains(mtifoPartial)) fullCompare = CutForPartial(key, value);
  if (options.Contains(mtifoIgnoreLocale)) return CompareWideUnits(key, value, caseInsensitive);
  // The collation tables are those of Windows-1252, the system's text; characters it lacks
  // compare as "?".
  return CompareThroughLocale(Utf16ToAnsi(key), Utf16ToAnsi(value), locale, caseInsensitive);
}

int32_t CompareBcd(std::span<const uint8_t> keyField, std::span<const uint8_t> aField) {
  const TBcd key = Load<TBcd>(keyField);
  const TBcd value = Load<TBcd>(aField);
  Currency keyAmount;
  Currency valueAmount;
  if (!BCDToCurr(key, keyAmount) || !BCDToCurr(value, valueAmount)) return 0;
  return SignOf(keyAmount, valueAmount);
}

int32_t CompareTimeStamps(std::span<const uint8_t> keyField, std::span<const uint8_t> aField) {
  // The parts are compared from the front and the first difference decides: a signed 16-bit one,
  // five unsigned 16-bit ones at offsets 2 to 10, then an unsigned 32-bit one at offset 12.
  if (int32_t r = SignOf(Load<int16_t>(keyField, 0), Load<int16_t>(aField, 0))) return r;
  for (std::size_t offset = 2; offset <= 10; offset += 2) {
    if (int32_t r = SignOf(Load<uint16_t>(keyField, offset), Load<uint16_t>(aField, offset))) return r;
  }
  return SignOf(Load<uint32_t>(keyField, 12), Load<uint32_t>(aField, 12));
}

}  // namespace

// The size is raised to 0 before it is stored, so the header agrees with the allocation: size 5
// allocates 9 bytes. The caller owns the result and must hand it to VarLengthFree.
uint8_t* VarLengthCreate(int32_t size) {
  size = std::max(size, 0);
  auto block = std::make_unique<uint8_t[]>(VarLengthHeader + static_cast<std::size_t>(size));
  std::memcpy(block.get(), &size, VarLengthHeader);
  return block.release();
}

uint8_t* VarLengthCreateFrom(const void* data, int32_t size) {
  uint8_t* block = VarLengthCreate(size);
  // VarLengthCreate corrects only its own copy of the size, so a negative one has to be stopped
  // again here. Null data with a positive size leaves the block zero-filled.
  if (size > 0 && data != nullptr) std::memcpy(block + VarLengthHeader, data, static_cast<std::size_t>(size));
  return block;
}

uint8_t* VarLengthDuplicate(const uint8_t* block) {
  if (block == nullptr) return nullptr;
  return VarLengthCreateFrom(VarLengthData(block), VarLengthSize(block));
}

void VarLengthFree(uint8_t* block) {
  // Made by VarLengthCreate as an array of bytes.
  std::unique_ptr<uint8_t[]> owned(block);
}

uint8_t* VarLengthData(uint8_t* block) {
  return block + VarLengthHeader;
}
const uint8_t* VarLengthData(const uint8_t* block) {
  return block + VarLengthHeader;
}

// Reads the header without a null test, so the block must exist; VarLengthDuplicate checks for
// null first.
int32_t VarLengthSize(const uint8_t* block) {
  int32_t size;
  std::memcpy(&size, block, VarLengthHeader);
  return size;
}

// The slot keeps ownership of the returned block; its state byte is not consulted.
uint8_t* GetVarLengthBlock(const uint8_t* slot) {
  uint8_t* block;
  std::memcpy(&block, slot + 1, sizeof block);
  return block;
}

// Neither frees the block the slot held nor changes the state byte. A caller that replaces a block
// must take the old pointer first, or it is lost.
void SetVarLengthBlock(uint8_t* slot, uint8_t* block) {
  std::memcpy(slot + 1, &block, sizeof block);
}

std::u16string StoredToWideString(const uint8_t* stored, std::size_t available) {
  if (stored == nullptr || available < sizeof(int32_t)) return {};
  int32_t bytes;
  std::memcpy(&bytes, stored, sizeof bytes);
  // The stored count is bounded by the space really there: with 10 bytes available and a count of
  // 20, room is 3 and three characters are read, not ten.
  const std::size_t room = (available - sizeof(int32_t)) / 2;
  const std::size_t length = bytes <= 0 ? 0 : std::min(static_cast<std::size_t>(bytes) / 2, room);
  std::u16string result(length, u'\0');
  std::memcpy(result.data(), stored + sizeof(int32_t), length * 2);
  return result;
}

void WideStringToStored(std::u16string_view value, uint8_t* dest, int32_t maxChars) {
  if (maxChars >= 0 && value.size() > static_cast<std::size_t>(maxChars)) value = value.substr(0, maxChars);
  // Counted after the cut, and in bytes rather than characters: "abc" stores 6, then six bytes,
  // with no terminator.
  const auto bytes = static_cast<int32_t>(value.size() * 2);
  std::memcpy(dest, &bytes, sizeof bytes);
  std::memcpy(dest + sizeof bytes, value.data(), value.size() * 2);
}

TrvxLocale ResolveLocale(int32_t localeId) {
  // Unsigned, so that a negative id has its top bits set and is refused by the next test.
  const auto id = static_cast<uint32_t>(localeId);
  // Bits 20 to 31 are reserved: no locale sets them.
  if ((id >> 20) != 0) return {false, nullptr};
  auto languageId = static_cast<uint16_t>(id & 0xFFFF);
  // The low 16 bits are the language and the next four the sort order: 0x00010409 is language
  // 0x0409 with sort 1.
  const auto sortId = static_cast<uint16_t>((id >> 16) & 0xF);
  // Linux has no user or system locale of the Windows kind; the program's default language
  // stands in for both.
  if (languageId == 0x0400 || languageId == 0x0800) languageId = 0x0409;
  // Has to follow the replacement above: 0x0400 and 0x0800 also have a zero low byte and would
  // otherwise end up comparing bytes.
  if ((languageId & 0xFF) == 0) return {true, nullptr};
  const TCollation* collation = TCollation::Find(languageId, sortId);
  // An unknown language is only marked invalid here; the exception waits for a string comparison,
  // so numeric fields still compare under such an id.
  return {collation != nullptr, collation};
}

int32_t CompareFieldValues(std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                           TFieldType fieldType, const TrvxLocale& locale, TrvxifoOptions options,
                           bool& fullCompare) {
  int32_t result = 0;
  bool ordered = true;
  switch (fieldType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      result = CompareStrings(CString(keyField), CString(aField), locale, options, fullCompare);
      break;
    case ftWideString:
      result = CompareWideStrings(keyField, aField, locale, options, fullCompare);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      result = SignOf(Load<int32_t>(keyField), Load<int32_t>(aField));
      break;
    case ftSmallint:
      result = SignOf(Load<int16_t>(keyField), Load<int16_t>(aField));
      break;
    case ftWord:
      result = SignOf(Load<uint16_t>(keyField), Load<uint16_t>(aField));
      break;
    case ftBoolean:
      // Reduced to true or false first, so 1 and -1 are equal and false sorts before true.
      result = SignOf(Load<int16_t>(keyField) != 0, Load<int16_t>(aField) != 0);
      break;
    case ftLargeint:
      result = SignOf(Load<int64_t>(keyField), Load<int64_t>(aField));
      break;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      result = SignOf(Load<double>(keyField), Load<double>(aField));
      break;
    case ftBCD:
    case ftFMTBcd:
      result = CompareBcd(keyField, aField);
      break;
    case ftTimeStamp:
      result = CompareTimeStamps(keyField, aField);
      break;
    default:
      ordered = false;
      break;
  }
  // The string comparisons have set fullCompare themselves; setting it again for them would hide
  // that a partial match met different lengths.
  if (ordered && fieldType != ftString && fieldType != ftFixedChar && fieldType != ftGuid &&
      fieldType != ftWideString) {
    fullCompare = true;
  }
  if (options.Contains(mtifoDescending)) {
    // The unclipped results of the locale-free comparisons are small differences; clip the
    // one value that has no negation.
    result = result == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -result;
  }
  return result;
}

}  // namespace kestrova

// Resolves the locale on each call; a loop over many rows can call ResolveLocale once and use
// CompareFieldValues directly.
int32_t CompareFields(std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                      TFieldType fieldType, int32_t localeId, TrvxifoOptions options, bool& fullCompare) {
  return kestrova::CompareFieldValues(keyField, aField, fieldType, kestrova::ResolveLocale(localeId), options,
                                      fullCompare);
}

Variant StreamToVariant(TStream& stream) {
  const int64_t size = stream.Size();
  // Checked before the narrowing cast below. An empty stream passes and gives the bounds 0 to -1,
  // an array without elements.
  if (size > std::numeric_limits<int32_t>::max()) throw EVariantArrayCreateError();
  Variant result = VarArrayCreate({0, static_cast<int32_t>(size) - 1}, varByte);
  stream.SetPosition(0);
  if (size > 0) stream.ReadBuffer(VarArrayLock(result).data(), size);
  return result;
}

void VariantToStream(const Variant& value, TStream& stream) {
  // The mask strips the array flag from the type, leaving the element type to compare. The bytes
  // go to the stream's current position, which is not moved to 0 as StreamToVariant does.
  if (!VarIsArray(value) || (VarType(value) & varTypeMask) != varByte) return;
  const std::span<const uint8_t> bytes = VarArrayLock(value);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Translated one by one because the two enumerations number their options differently. Just these
// four have a counterpart; other index options are dropped.
TrvxMemTableCompareOptions IndexOptions2CompareOptions(TIndexOptions indexOptions) {
  TrvxMemTableCompareOptions result;
  if (indexOptions.Contains(ixUnique)) result.Include(mtcoUnique);
  if (indexOptions.Contains(ixDescending)) result.Include(mtcoDescending);
  if (indexOptions.Contains(ixCaseInsensitive)) result.Include(mtcoCaseInsensitive);
  if (indexOptions.Contains(ixNonMaintained)) result.Include(mtcoNonMaintained);
  return result;
}

// The partial-key, ignore-null and ignore-locale options have no place in the result, so going to
// index options and back loses them.
TIndexOptions CompareOptions2IndexOptions(TrvxMemTableCompareOptions compareOptions) {
  TIndexOptions result;
  if (compareOptions.Contains(mtcoUnique)) result.Include(ixUnique);
  if (compareOptions.Contains(mtcoDescending)) result.Include(ixDescending);
  if (compareOptions.Contains(mtcoCaseInsensitive)) result.Include(ixCaseInsensitive);
  if (compareOptions.Contains(mtcoNonMaintained)) result.Include(ixNonMaintained);
  return result;
}
