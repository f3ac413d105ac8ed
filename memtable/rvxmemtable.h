// The memory tables' shared declarations: option and state enumerations, the field-type sets,
// the stored row (TrvxRecord), variable-length value blocks, the option translations and the
// comparison of one field value with another. Plain values and functions; any thread (a row is
// used under its store's lock, see rvx_common.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/enum_set.h"
#include "platform/data/field_type.h"
#include "platform/data/index_def.h"
#include "platform/data/text_slot_state.h"
#include "platform/data/update_status.h"
#include "platform/data/variant.h"

class TStream;

namespace kestrova {
struct TCollation;
}

// The most fields a record layout and a field list hold.
inline constexpr int RVX_MAX_FIELDS = 256;

enum TrvxPerformance { mtpfFast, mtpfBalanced, mtpfSmall };
enum TrvxVersioningMode { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };

// Per-field comparison options of a field list.
enum TrvxifoOption {
  mtifoDescending,
  mtifoCaseInsensitive,
  mtifoPartial,
  mtifoIgnoreNull,
  mtifoIgnoreLocale
};
using TrvxifoOptions = kestrova::EnumSet<TrvxifoOption>;

// Options of an index; the first five match the per-field options bit for bit.
enum TrvxMemTableCompareOption {
  mtcoDescending,
  mtcoCaseInsensitive,
  mtcoPartialKey,
  mtcoIgnoreNullKey,
  mtcoIgnoreLocale,
  mtcoUnique,
  mtcoNonMaintained,
};
using TrvxMemTableCompareOptions = kestrova::EnumSet<TrvxMemTableCompareOption>;

// After which field result a record comparison stops.
enum TrvxCompareHow { chBreakNE, chBreakLT, chBreakGT, chBreakLTE, chBreakGTE };

enum TrvxIndexType { mtitNonSorted, mtitSorted };
enum TrvxIndexUpdateHow { mtiuhInsert, mtiuhEdit, mtiuhDelete };

// The bulk operation a table is running.
enum TrvxState {
  mtstBrowse,
  mtstLoad,
  mtstSave,
  mtstEmpty,
  mtstPack,
  mtstCheckPoint,
  mtstSearch,
  mtstUpdate,
  mtstSort,
};

enum TrvxProgressCode {
  mtpcLoad,
  mtpcSave,
  mtpcEmpty,
  mtpcPack,
  mtpcCheckPoint,
  mtpcSearch,
  mtpcCopy,
  mtpcUpdate,
  mtpcSort,
};

using TrvxProgressCodes = kestrova::EnumSet<TrvxProgressCode>;

// Where a table's rows go to or come from in OnSave and OnLoad.
enum TrvxMemTableStorageType { mtstDataSet, mtstStream, mtstBinaryStream, mtstFile, mtstBinaryFile };

// What CreateTableAs copies from another dataset.
enum TrvxMemTableCopyTableOption {
  mtcpoStructure,
  mtcpoOnlyActiveFields,
  mtcpoProperties,
  mtcpoLookup,
  mtcpoCalculated,
  mtcpoAppend,
  mtcpoFieldIndex,
  mtcpoDontDisableIndexes,
  mtcpoIgnoreErrors,
  mtcpoStringAsWideString,
  mtcpoWideStringUTF8,
};
using TrvxMemTableCopyTableOptions = kestrova::EnumSet<TrvxMemTableCopyTableOption>;

// What UpdateRecords does with a row of the other dataset: change the row found by key, append
// a row for a key not found. mtufDontClear is kept for callers and not consulted.
enum TrvxMemTableUpdateFlag { mtufEdit, mtufAppend, mtufDontClear };
using TrvxMemTableUpdateFlags = kestrova::EnumSet<TrvxMemTableUpdateFlag>;

// The texts of the field kinds, in the order of TFieldKind, as the stream formats write them.
inline constexpr const char* FieldKindNames[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

using TFieldTypes = kestrova::EnumSet<TFieldType>;

inline constexpr TFieldTypes rvxSupportedFieldTypes{
    ftString,  ftSmallint, ftInteger,    ftWord,     ftBoolean,     ftFloat,     ftCurrency,   ftBCD,
    ftDate,    ftTime,     ftDateTime,   ftBytes,    ftVarBytes,    ftAutoInc,   ftBlob,       ftMemo,
    ftGraphic, ftFmtMemo,  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftFixedChar, ftWideString, ftLargeint,
    ftADT,     ftArray,    ftOraBlob,    ftOraClob,  ftGuid,        ftTimeStamp, ftFMTBcd};
inline constexpr TFieldTypes rvxStringTypes{ftString,     ftMemo,    ftFmtMemo, ftFixedChar,
                                            ftWideString, ftOraClob, ftGuid};
inline constexpr TFieldTypes rvxBinaryTypes{ftBytes,       ftVarBytes, ftBlob,       ftMemo,
                                            ftGraphic,     ftFmtMemo,  ftParadoxOle, ftDBaseOle,
                                            ftTypedBinary, ftOraBlob,  ftOraClob};
inline constexpr TFieldTypes rvxBlobTypes{ftBlob,     ftMemo,        ftGraphic, ftFmtMemo, ftParadoxOle,
                                          ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob};
inline constexpr TFieldTypes rvxNonBlobTypes{
    ftString,   ftSmallint, ftInteger,  ftWord,  ftBoolean,   ftFloat,   ftCurrency,  ftBCD,
    ftDate,     ftTime,     ftDateTime, ftBytes, ftVarBytes,  ftAutoInc, ftFixedChar, ftWideString,
    ftLargeint, ftADT,      ftArray,    ftGuid,  ftTimeStamp, ftFMTBcd};
inline constexpr TFieldTypes rvxVarLengthNonBlobTypes{ftString, ftBytes, ftVarBytes, ftFixedChar,
                                                      ftWideString};

// One row of a memory table: this header, then the data area in the same heap block (its
// layout is the store's, see TrvxCommon::LayoutRecord). Records are made and freed only by
// their store.
struct TrvxRecord {
  int32_t RecordNo;        // position in the current index of the table that placed it; -1
  int32_t RecordID;        // slot in the store's record list; -1 when it has none
  int32_t UniqueRecordID;  // drawn at append, never reused until the store is emptied; -1
  uint8_t Flag;            // kestrova::rvxRecordOwned, kestrova::rvxRecordSkipCheckPoint
  TUpdateStatus UpdateStatus;
  int32_t TransactionLevel;  // the store's level when the record was last written; -1
  int32_t Tag;               // a value for the table's users
  TrvxRecord* PrevRecordVersion;
  uint8_t* Data;  // the data area: always right behind this header
};
using PrvxRecord = TrvxRecord*;

namespace kestrova {

// Flag bits of a record.
inline constexpr uint8_t rvxRecordOwned = 1;           // belongs to the store; owns its versions
inline constexpr uint8_t rvxRecordSkipCheckPoint = 2;  // the check point passes it by

// Flag bits of a field number in the store's layout.
inline constexpr uint8_t rvxFieldVarLength = 1;
inline constexpr uint8_t rvxFieldCompressed = 2;
inline constexpr uint8_t rvxFieldModified = 4;

// A slot's state byte: 0 is null; the store and the tables write this for a value. An in-line
// text of a string field may instead carry its length in the state byte (text_slot_state.h),
// which every write of the text keeps; readers that search for the terminator see the same text.
inline constexpr uint8_t rvxValuePresent = 2;
static_assert(rvxValuePresent != 0 && rvxValuePresent < TextSlotLengthBase);

// A variable-length field's slot: the state byte, then a native pointer to its block.
inline constexpr int32_t rvxVarLengthSlotSize = 1 + static_cast<int32_t>(sizeof(uint8_t*));

// Variable-length blocks: a 32-bit byte count n, then n bytes. A block belongs to exactly one
// record slot; these functions are the only ones that make and free blocks.
// A zero-filled block of n bytes (a negative n counts as 0).
uint8_t* VarLengthCreate(int32_t size);
// A block holding a copy of the bytes.
uint8_t* VarLengthCreateFrom(const void* data, int32_t size);
// A copy of a block; nullptr for nullptr.
uint8_t* VarLengthDuplicate(const uint8_t* block);
// Frees a block; nullptr is ignored.
void VarLengthFree(uint8_t* block);
uint8_t* VarLengthData(uint8_t* block);
const uint8_t* VarLengthData(const uint8_t* block);
int32_t VarLengthSize(const uint8_t* block);
// The block pointer kept in a variable-length slot (unaligned) and its replacement.
uint8_t* GetVarLengthBlock(const uint8_t* slot);
void SetVarLengthBlock(uint8_t* slot, uint8_t* block);

// The stored form of a wide string: a 32-bit byte count, then the UTF-16 code units. Reading
// takes at most the `available` bytes of the stored value (count included) and half the count
// in characters, rounded down; writing cuts the text to maxChars characters when that is 0 or
// more and needs 4 + 2 x length bytes at `dest`.
std::u16string StoredToWideString(const uint8_t* stored, std::size_t available);
void WideStringToStored(std::u16string_view value, uint8_t* dest, int32_t maxChars = -1);

// The comparison rules of a locale id: a collation table, or byte order for language 0; an id
// that has neither is refused at the first comparison that needs it.
struct TrvxLocale {
  bool Valid = true;
  const TCollation* Collation = nullptr;  // nullptr: language 0, bytes
};
// Locale ids 1024 (the user's default) and 2048 (the system's) stand for English (United
// States) with the sort order of the id; language 0 compares bytes.
TrvxLocale ResolveLocale(int32_t localeId);

// CompareFields with the locale already resolved; raises EMemTableInvalidLocale "Invalid
// locale." when a string comparison needs an invalid one.
int32_t CompareFieldValues(std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                           TFieldType fieldType, const TrvxLocale& locale, TrvxifoOptions options,
                           bool& fullCompare);

}  // namespace kestrova

// The bytes of the whole stream, read from position 0, as a byte array 0 .. size - 1.
Variant StreamToVariant(TStream& stream);
// Writes the bytes of a non-empty byte array to the stream; anything else writes nothing.
void VariantToStream(const Variant& value, TStream& stream);

TrvxMemTableCompareOptions IndexOptions2CompareOptions(TIndexOptions indexOptions);
TIndexOptions CompareOptions2IndexOptions(TrvxMemTableCompareOptions compareOptions);

// Compares two stored field values (the bytes behind their state bytes; a string ends at its
// zero byte or at the end of the span): negative when the key sorts first, 0 when equal,
// positive when after; negated with mtifoDescending. fullCompare becomes false only when a
// partial string comparison met values of different lengths, true for every other type that
// has an order, and stays as it is for the types without one (bytes, BLOBs), which compare
// equal. Raises EMemTableInvalidLocale "Invalid locale." when a string comparison needs a
// locale id that has no rules.
int32_t CompareFields(std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                      TFieldType fieldType, int32_t localeId, TrvxifoOptions options, bool& fullCompare);
