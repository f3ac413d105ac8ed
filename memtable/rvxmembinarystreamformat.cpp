// The binary stream format's type and kind names.
#include "memtable/rvxmembinarystreamformat.h"

#include <array>

namespace kestrova {

namespace {

// Name serves both writing and lookup. Loadable is kept apart from it, so a type such as Cursor
// has a name and is still refused in a stream's definitions.
struct TTypeEntry {
  std::string_view Name;
  bool Loadable;
};

// By field-type ordinal; the names are the ones that streams carry.
constexpr std::array<TTypeEntry, FieldTypeCount> TypeTable = {{
    {"Unknown", false},     {"String", true},       {"SmallInt", true},   {"Integer", true},
    {"Word", true},         {"Boolean", true},      {"Float", true},      {"Currency", true},
    {"BCD", true},          {"Date", true},         {"Time", true},       {"DateTime", true},
    {"Bytes", true},        {"VarBytes", true},     {"AutoInc", true},    {"Blob", true},
    {"Memo", true},         {"Graphic", true},      {"FmtMemo", true},    {"ParadoxOle", true},
    {"dBaseOle", true},     {"TypedBinary", true},  {"Cursor", false},    {"FixedChar", true},
    {"WideString", true},   {"LargeInt", true},     {"ADT", true},        {"Array", true},
    {"Reference", false},   {"DataSet", false},     {"HugeBlob", true},   {"HugeClob", true},
    {"Variant", false},     {"Interface", false},   {"Dispatch", false},  {"Guid", true},
    {"SQLTimeStamp", true}, {"FMTBcdField", true},
}};

// Indexed by the ordinal of TFieldKind and cast back from the position, so the order must stay
// that of the enumeration.
constexpr std::array<std::string_view, 5> KindNames = {"Data", "Calculated", "Lookup", "InternalCalc",
                                                       "Aggregate"};

}  // namespace

// The cast to an unsigned type turns a negative ordinal into a huge one, so one bound check covers
// both ends; such a type is written as "Unknown".
std::string_view BinaryStreamTypeName(TFieldType type) {
  const auto ordinal = static_cast<std::size_t>(type);
  return ordinal < TypeTable.size() ? TypeTable[ordinal].Name : TypeTable[0].Name;
}

// Leaves `type` untouched when nothing matches. "Unknown" and "Cursor" are found like other names,
// so success does not mean that the type may be loaded; BinaryStreamTypeLoadable answers that.
bool BinaryStreamTypeByName(std::string_view name, TFieldType& type) {
  for (std::size_t i = 0; i < TypeTable.size(); ++i) {
    if (TypeTable[i].Name == name) {
      type = static_cast<TFieldType>(i);
      return true;
    }
  }
  return false;
}

bool BinaryStreamTypeLoadable(TFieldType type) {
  const auto ordinal = static_cast<std::size_t>(type);
  return ordinal < TypeTable.size() && TypeTable[ordinal].Loadable;
}

// An ordinal outside the table is written as "Data", the first entry.
std::string_view BinaryStreamKindName(TFieldKind kind) {
  const auto ordinal = static_cast<std::size_t>(kind);
  return ordinal < KindNames.size() ? KindNames[ordinal] : KindNames[0];
}

// As with the types, `kind` keeps its value when the name is not found.
bool BinaryStreamKindByName(std::string_view name, TFieldKind& kind) {
  for (std::size_t i = 0; i < KindNames.size(); ++i) {
    if (KindNames[i] == name) {
      kind = static_cast<TFieldKind>(i);
      return true;
    }
  }
  return false;
}

TBinaryValueKind BinaryStreamValueKind(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return TBinaryValueKind::Integer;
    case ftBoolean:
      return TBinaryValueKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return TBinaryValueKind::Float;
    // Takes in the texts, bytes and BLOBs, and also ftGuid, ftTimeStamp and ftFMTBcd; ftFMTBcd
    // thus travels differently from ftBCD, which is a Float above.
    default:
      return TBinaryValueKind::String;
  }
}

}  // namespace kestrova
