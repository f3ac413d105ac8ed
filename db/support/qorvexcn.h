// The definitions that every layer of the database engine shares: data-type and subtype codes,
// the expression and SQL enumerations, small sets, the packed-decimal record, the field-width
// rule, table format versions, shared limits and stored-value constants, and DeAllocMem.
// Plain values and pure functions: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/base/bcd.h"
#include "platform/base/enum_set.h"
#include "platform/base/text.h"

// Data-type code of fields, values and expression nodes; one byte in field definitions, expression
// nodes and server requests. Codes 13 and 14 have a record width but no name: the engine never
// produces them. Any other unnamed value may still arrive from a damaged file, so every switch over
// a TDataType needs a default branch.
enum TDataType : uint8_t {
  dtUnknown = 0,  // an untyped NULL constant
  dtString = 1,
  dtDate = 2,
  dtBlob = 3,
  dtBoolean = 4,
  dtSmallInt = 5,
  dtInteger = 6,
  dtFloat = 7,
  dtBCD = 8,
  dtBytes = 9,
  dtTime = 10,
  dtTimeStamp = 11,
  dtWord = 12,
  dtVarBytes = 15,  // treated as dtBytes by CAST and the value conversions
  dtLargeInt = 18,
};

// Subtype code beside the data type; one byte.
enum TDataSubType : uint8_t {
  sbNone = 0,
  sbMoney = 21,          // dtFloat
  sbMemo = 22,           // dtBlob
  sbBinary = 23,         // dtBlob
  sbFormattedMemo = 24,  // dtBlob
  sbGraphic = 26,        // dtBlob
  sbTypedBinary = 28,    // dtBlob
  sbAutoInc = 29,        // dtInteger
  sbFixedChar = 31,      // dtString
  sbWideString = 32,     // dtString
};

// Operator of an expression node. The ordinal is sent as one byte in packed expressions, so the
// order is part of the wire format: never insert, remove or reorder.
enum TExpOperator : uint8_t {
  eoNOTDEFINED,  // 0: leaf nodes
  eoISBLANK,
  eoNOTBLANK,
  eoEQ,  // also IS NULL
  eoNE,  // also IS NOT NULL
  eoGT,
  eoLT,
  eoGE,
  eoLE,
  eoNOT,
  eoAND,  // 10
  eoOR,
  eoTUPLE,
  eoFIELD,
  eoCONST,
  eoMINUS,  // unary
  eoPLUS,   // unary
  eoADD,    // also the "||" concatenation
  eoSUB,
  eoMUL,
  eoDIV,  // 20
  eoMOD,
  eoREM,
  eoSUM,
  eoRUNSUM,
  eoCOUNT,
  eoMIN,
  eoMAX,
  eoAVG,
  eoCONT,
  eoUDF,  // 30
  eoCONTINUE,
  eoLIKE,
  eoIN,
  eoSUBIN,
  eoLIST,
  eoUPPER,
  eoLOWER,
  eoFUNC,
  eoLISTELEM,
  eoASSIGN,  // 40
  eoBETWEEN,
  eoNOTBETWEEN,
  eoNOTLIKE,
  eoNOTIN,
  eoNOTSUBIN,
  eoSUBSTRING,
  eoREPLACE,
  eoPOS,
  eoOCCURS,
  eoTRIMLEADING,  // 50
  eoTRIMTRAILING,
  eoTRIMBOTH,
  eoLENGTH,
  eoCAST,
  eoEXTRACTYEAR,
  eoEXTRACTMONTH,
  eoEXTRACTWEEK,
  eoEXTRACTDAY,
  eoEXTRACTDAYOFWEEK,
  eoEXTRACTDAYOFYEAR,  // 60
  eoEXTRACTHOUR,
  eoEXTRACTMINUTE,
  eoEXTRACTSECOND,
  eoIF,
  eoCOALESCE,
  eoIFNULL,
  eoABS,
  eoROUND,
  eoTEXTSEARCH,
  eoTEXTOCCURS,  // 70
  eoLASTAUTOINC,
  eoIDENTCURRENT,
};
inline constexpr int ExpOperatorCount = eoIDENTCURRENT + 1;
static_assert(ExpOperatorCount == 73, "the operator list is part of the wire format");

// Class of an expression node; one byte in every node and in packed expressions (wire format).
enum TExpNodeClass : uint8_t {
  enNULL,
  enUNARY,    // NOT
  enBINARY,   // AND, OR, arithmetic, concatenation, comparisons as parsed
  enCOMPARE,  // comparisons made by the filter rewriting
  enFIELD,
  enCONST,  // including NULL
  enTUPLE,
  enCONTINUE,
  enUDF,
  enLIST,
  enFUNC,  // aggregates and scalar functions
  enLISTELEM,
  enEXTBINARY,  // LIKE, BETWEEN, IN and their NOT forms
};
inline constexpr int ExpNodeClassCount = enEXTBINARY + 1;
static_assert(ExpNodeClassCount == 13, "the node class list is part of the wire format");

// What a caller lets the expression parser accept.
enum TParseModifiers : uint8_t {
  pmAllowAggregates,
  pmAllowAllFields,
  pmAllowExtPredicates,
  pmAllowParameters,
  pmAllowSubSelects,
};

enum TJoinType : uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

enum TUnionType : uint8_t { utUnion, utUnionAll };

// Aggregate of a result column of the SQL engine.
enum TResultCalculation : uint8_t { rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcCount };

// How far a filter expression can be served by indexes.
enum TOptimizeLevel : uint8_t { olNone, olPartial, olFull };

// Selects a field's minimum or maximum value expression.
enum TFieldExpressionType : uint8_t { feMinimum, feMaximum };

// A bit number inside one 32-bit word of a record bitmap: 0 to 31.
using TWordBits = uint8_t;


// Options passed by filters and SQL statements to the parser: one byte, bit n for the modifier of
// ordinal n (extended predicates are bit value 4, sub-selects 16).
using TParseOptions = kestrova::EnumSet<TParseModifiers, uint8_t, pmAllowSubSelects + 1>;
static_assert(sizeof(TParseOptions) == 1);

// One word of a record bitmap: bit n for the record at bit number n.
using TWordBitsSet = kestrova::EnumSet<TWordBits, uint32_t, 32>;
static_assert(sizeof(TWordBitsSet) == 4);

// A set of the 256 byte values, as stored for the space and include characters of full-text
// indexes: bit (c mod 8) of byte (c div 8) for character c.
struct TCharSet {
  constexpr TCharSet() = default;
  constexpr TCharSet(std::initializer_list<uint8_t> chars) {
    for (uint8_t c : chars) Include(c);
  }

  constexpr bool Contains(uint8_t c) const { return ((Bytes[c >> 3] >> (c & 7)) & 1) != 0; }
  constexpr TCharSet& Include(uint8_t c) {
    Bytes[c >> 3] = static_cast<uint8_t>(Bytes[c >> 3] | (1u << (c & 7)));
    return *this;
  }
  constexpr TCharSet& Exclude(uint8_t c) {
    Bytes[c >> 3] = static_cast<uint8_t>(Bytes[c >> 3] & ~(1u << (c & 7)));
    return *this;
  }
  // Includes every character from first to last, both included; nothing when last < first.
  constexpr TCharSet& IncludeRange(uint8_t first, uint8_t last) {
    for (unsigned c = first; c <= last; ++c) Include(static_cast<uint8_t>(c));
    return *this;
  }
  friend constexpr bool operator==(const TCharSet&, const TCharSet&) = default;

  std::array<uint8_t, 32> Bytes{};
};
static_assert(sizeof(TCharSet) == 32);

// The 34-byte packed-decimal record TBcd, the stored form of dtBCD, is the platform's own.

// One character with the language and sort id under which it is compared: the items that are
// sorted when a collation map is built.
struct TLanguageChar {
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint8_t Character = 0;
};
using pLanguageChar = TLanguageChar*;

// Pointers to a 64-bit scaled integer and to a 16-bit boolean.
using pComp = int64_t*;
using pWordBool = uint16_t*;

// A merge step of the record sort: the caller's user value, whether the source starts a new
// group, and the source and target record buffers; false drops the target.
using pSortCallback = bool (*)(intptr_t userData, bool first, uint8_t* source, uint8_t* target);

// The callbacks of a cursor's long operations. Each receives the user value installed with it
// first and the cursor second; only the password callback's result counts.
class TDataCursor;
// Whether it supplied a password (by adding it to the session's password list).
using pPasswordCallback = bool (*)(intptr_t userData, TDataCursor* cursor);
using pProgressCallback = bool (*)(intptr_t userData, TDataCursor* cursor, uint16_t percentDone);
using pSteppedProgressCallback = bool (*)(intptr_t userData, TDataCursor* cursor, const std::string& step,
                                          uint16_t percentDone);
using pLogCallback = bool (*)(intptr_t userData, TDataCursor* cursor, const std::string& logMessage);
// The cause of a loss while a table is restructured, its context text, and in-out whether to go
// on and whether to stop asking.
using pDataLostCallback = bool (*)(intptr_t userData, TDataCursor* cursor, uint8_t cause,
                                   const std::string& contextInfo, bool& continueRestructure, bool& stopAsking);
// The causes of pDataLostCallback, with what its context names: any other write error (empty),
// a key violation (the index), a failed validity check (the field), a dropped field (its name),
// a value that cannot be converted (the new field).
enum TDataLossCause : uint8_t {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion
};
// A record filter: false removes the record.
using pFilterFunction = bool (*)(intptr_t userData, TDataCursor* cursor, const uint8_t* record,
                                 int32_t recordNumber);

// The callbacks of an SQL statement's execution. Each receives the user value installed with it
// first and the statement second; their results are ignored.
class TQueryStatementBase;
// Progress of an execution in percent; setting abort asks the execution to stop.
using pQueryProgressCallback = bool (*)(intptr_t userData, TQueryStatementBase* statement, uint16_t percentDone,
                                        bool& abort);
// A statement has been prepared: its kind (0 none to 12 COMMIT) and what its result will be.
using pQueryStatementCallback = bool (*)(intptr_t userData, TQueryStatementBase* statement, uint8_t statementKind,
                                         bool liveResult, bool liveResultPrepared, bool selectAllColumns);

namespace kestrova {

inline constexpr uint8_t BcdSignBit = 0x80;
inline constexpr uint8_t BcdPlacesMask = 0x3F;

// The width of a field's value in a record buffer (without its null-indicator byte), from its
// type and declared size: strings the declared length plus the terminating zero, bytes and every
// code without a fixed width the declared length.
constexpr int32_t FieldRecordWidth(TDataType type, int32_t declaredSize) {
  switch (static_cast<uint8_t>(type)) {
    case dtString:
      return declaredSize + 1;
    case dtDate:
    case dtInteger:
    case dtTime:
    case 13:
      return 4;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtBCD:
      return static_cast<int32_t>(sizeof(TBcd));
    case 14:
      return 10;
    default:
      return declaredSize;
  }
}

// The width of a field's value inside an index or sort key: its record width, except that a BCD
// value is converted to a scaled 64-bit integer first.
constexpr int32_t FieldKeyWidth(TDataType type, int32_t declaredSize) {
  return type == dtBCD ? 8 : FieldRecordWidth(type, declaredSize);
}

// Table format version codes, one byte in the data file header.
inline constexpr uint8_t TableVersion100 = 0;
inline constexpr uint8_t TableVersion102 = 1;
inline constexpr uint8_t TableVersion104 = 2;
inline constexpr uint8_t TableVersion108 = 3;
inline constexpr uint8_t TableVersion200 = 4;
inline constexpr uint8_t TableVersion300 = 5;
// New tables are written with this code; a data file with any other code must be upgraded first.
inline constexpr uint8_t CurrentTableVersion = TableVersion300;

// Limits that several layers share.
inline constexpr std::size_t MaxShortStringLength = ShortStringMax;  // names, paths, passwords, messages
inline constexpr int32_t MinDeclaredFieldSize = 1;                   // strings and bytes
inline constexpr int32_t MaxDeclaredFieldSize = 250;
inline constexpr int32_t MaxBcdScale = 4;
inline constexpr int32_t MaxFieldCount = 1024;  // a header announcing more is damaged
inline constexpr std::size_t MaxErrorMessageLength = 254;
inline constexpr int32_t MaxKeyCompressionCount = 254;  // leading or trailing bytes counted
inline constexpr int32_t MaxTextWordLength = 61;        // characters of a full-text word
inline constexpr int32_t MaxIdleExpressionNodes = 256;
inline constexpr int32_t MaxIdleRecordBitmaps = 64;

// Stored values: a date is a day number in which 0001-01-01 is day 1, so a date-time (days from
// 1899-12-30) is the day number minus this; a time stamp counts milliseconds, this many a day.
inline constexpr int32_t DayNumberOf18991230 = 693594;
inline constexpr int64_t MSecsPerDay = 86400000;

// Releases a heap block with free(): the deleter of blocks that are allocated with malloc or
// calloc and grown with realloc (ResizeBuffer, the compression output).
struct TFreeDeleter {
  void operator()(void* block) const noexcept { std::free(block); }
};

// A heap block of the support library and the engine, owned by exactly one variable.
template <typename T>
using THeapBlock = std::unique_ptr<T, TFreeDeleter>;

}  // namespace kestrova

// The text of a table format version code: "1.00" to "3.00" for codes 0 to 5, empty for any other.
std::string VersionToStr(uint8_t version);

// Frees the block a buffer variable holds and leaves the variable empty; an empty one is left
// alone. Every buffer of the support library and the engine lives in a std::unique_ptr
// (kestrova::THeapBlock for blocks of the C heap), so a buffer is also released when its owner
// goes away or an error unwinds past it; DeAllocMem is the one way to release it earlier.
template <typename T, typename TDeleter>
void DeAllocMem(std::unique_ptr<T, TDeleter>& buffer) noexcept {
  buffer.reset();
}
