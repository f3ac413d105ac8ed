// TFieldDef, the description of one field of a dataset (name, number, type, size), and
// TFieldDefs, a dataset's collection of them. One thread at a time, with the owning dataset.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/def_collection.h"
#include "platform/data/field_type.h"

class TFieldDefs;

// Whether a field of the type may have the size, by the rule that the field classes apply:
// no size below 0; bytes and variable bytes at least 1; BCD at most 32 digits, FMT BCD at most
// 64; a GUID exactly 38; string, BLOB and object types any size; every other type 0.
bool ValidFieldSize(TFieldType dataType, int size);

class TFieldDef {
 public:
  // Only a collection makes definitions.
  class Key {
    friend class TFieldDefs;
    friend class kestrova::TDefList<TFieldDefs, TFieldDef>;
    Key() = default;
  };

  TFieldDef(TFieldDefs& collection, int index, Key) : FCollection(&collection), FIndex(index) {}
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  TFieldDefs& Collection() const { return *FCollection; }
  // The position in the collection.
  int Index() const { return FIndex; }

  const std::string& Name() const { return FName; }
  // Raises "Duplicate field name '%s'" when another definition of the collection has the name
  // (compared ignoring case).
  void SetName(const std::string& name);
  // The field number given, or, when none was (0 or less), the position + 1.
  int FieldNo() const { return FFieldNo > 0 ? FFieldNo : FIndex + 1; }
  void SetFieldNo(int fieldNo);
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType dataType);
  int Size() const { return FSize; }
  void SetSize(int size);
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision);
  // Required is the faRequired attribute.
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool required);
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes attributes);
  const std::string& DisplayName() const { return FName; }

  // Copies name, data type, size, precision, attributes and the internal-calculated flag; the
  // field number is not copied and falls back to the position.
  void Assign(const TFieldDef& source);

 private:
  friend class TFieldDefs;
  friend class kestrova::TDefList<TFieldDefs, TFieldDef>;

  TFieldDefs* FCollection;
  int FIndex;
  std::string FName;
  int FFieldNo = 0;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  bool FInternalCalcField = false;
  TFieldAttributes FAttributes;
};

class TFieldDefs : public kestrova::TDefList<TFieldDefs, TFieldDef> {
 public:
  explicit TFieldDefs(TDefsOwner* owner = nullptr) : TDefList(owner) {}
  ~TFieldDefs() override = default;

  // Appends a definition. Raises "Field name missing" for an empty name, "Duplicate field name
  // '%s'" when the collection has the name (ignoring case) and "Invalid field size" when the size
  // does not suit the type (ValidFieldSize); the collection is then unchanged.
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  // Appends an empty definition, unchecked, for the caller to fill.
  TFieldDef& AddFieldDef() { return AddDef(); }
  // Replaces the definitions with copies of the source's (TFieldDef::Assign).
  void Assign(const TFieldDefs& source) { AssignDefs(source); }

  // The definition of that name; raises "Field '%s' not found" when there is none.
  TFieldDef& Find(std::string_view name) const { return FindDef(name, "Field"); }

  // Asks the owner to fill the definitions (its InitFieldDefs).
  void Update() override;
};
