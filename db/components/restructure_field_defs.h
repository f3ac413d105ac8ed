// TRestructureFieldDef and TRestructureFieldDefs: the target fields of a table's restructuring,
// with the engine's attributes the platform's field definitions lack (default, minimum, maximum,
// description, character case, field number). A table component owns one list; one thread at a
// time, with its table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"
#include "platform/data/field_type.h"

class TQORVEXTable;
class TRestructureFieldDefs;

class TRestructureFieldDef {
 public:
  // Raises "Invalid field size" when the size does not suit the type (strings and bytes 1 to
  // 250, BCD decimals 0 to 32, every other type 0). The owner only names the list the item
  // belongs to; the list's Add and Insert place it.
  TRestructureFieldDef(TRestructureFieldDefs* owner, const std::string& name, TFieldType dataType, int size,
                       bool required, const std::string& defaultValue, const std::string& minValue,
                       const std::string& maxValue, const std::string& description, TFieldCharCase charCase,
                       int32_t fieldNo);
  TRestructureFieldDef(TRestructureFieldDefs* owner, int32_t fieldNo, const std::string& name,
                       TFieldType dataType, int size, bool required, const std::string& defaultValue,
                       const std::string& minValue, const std::string& maxValue,
                       const std::string& description, TFieldCharCase charCase)
      : TRestructureFieldDef(owner, name, dataType, size, required, defaultValue, minValue, maxValue,
                             description, charCase, fieldNo) {}

  TRestructureFieldDefs* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  TFieldType DataType() const { return FDataType; }
  bool Required() const { return FRequired; }
  // The length of strings and bytes, the decimals of BCD values, else 0.
  int Size() const { return FSize; }
  // An existing field keeps its number, so that the engine carries its values over; index
  // definitions name fields by it.
  int32_t FieldNo() const { return FFieldNo; }
  const std::string& DefaultValue() const { return FDefaultValue; }
  const std::string& MinValue() const { return FMinValue; }
  const std::string& MaxValue() const { return FMaxValue; }
  const std::string& Description() const { return FDescription; }
  TFieldCharCase CharCase() const { return FCharCase; }

 private:
  friend class TRestructureFieldDefs;

  TRestructureFieldDefs* FOwner;
  std::string FName;
  TFieldType FDataType;
  bool FRequired;
  int FSize;
  int32_t FFieldNo;
  std::string FDefaultValue;
  std::string FMinValue;
  std::string FMaxValue;
  std::string FDescription;
  TFieldCharCase FCharCase;
};

class TRestructureFieldDefs {
 public:
  explicit TRestructureFieldDefs(TQORVEXTable* table);
  TRestructureFieldDefs(const TRestructureFieldDefs&) = delete;
  TRestructureFieldDefs& operator=(const TRestructureFieldDefs&) = delete;
  ~TRestructureFieldDefs();

  // Add and Insert raise "Field name missing" for an empty name and "Duplicate field name '%s'"
  // for a name the list holds (ignoring case); the list is then unchanged.
  TRestructureFieldDef& Add(const std::string& name, TFieldType dataType, int size, bool required,
                            const std::string& defaultValue, const std::string& minValue,
                            const std::string& maxValue, const std::string& description,
                            TFieldCharCase charCase, int32_t fieldNo);
  TRestructureFieldDef& Add(int32_t fieldNo, const std::string& name, TFieldType dataType, int size,
                            bool required, const std::string& defaultValue, const std::string& minValue,
                            const std::string& maxValue, const std::string& description,
                            TFieldCharCase charCase);
  // Requires: 0 <= index <= Count().
  TRestructureFieldDef& Insert(int index, const std::string& name, TFieldType dataType, int size,
                               bool required, const std::string& defaultValue, const std::string& minValue,
                               const std::string& maxValue, const std::string& description,
                               TFieldCharCase charCase, int32_t fieldNo);
  TRestructureFieldDef& Insert(int index, int32_t fieldNo, const std::string& name, TFieldType dataType,
                               int size, bool required, const std::string& defaultValue,
                               const std::string& minValue, const std::string& maxValue,
                               const std::string& description, TFieldCharCase charCase);
  // Index and CurIndex outside the list raise the platform's list-index error.
  void Delete(int index);
  void Move(int curIndex, int newIndex);
  // Copies of the source's items; assigning the list to itself keeps it as it is.
  void Assign(const TRestructureFieldDefs& source);
  void Clear();
  // Reads the table's fields unless the list is current (read, or edited by the caller, since
  // the table last changed).
  void Update();
  // Appends the engine definition's field as the bridge maps it; a type without a platform field
  // type is skipped, and no duplicate check is made.
  void AddFieldDefinition(const TFieldDefinition& definition, bool required, const std::string& defaultValue,
                          const std::string& minValue, const std::string& maxValue,
                          const std::string& description, uint8_t charCase, uint16_t fieldNo);
  // Raises "Field '%s' not found" when absent.
  TRestructureFieldDef& Find(const std::string& name) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  TRestructureFieldDef& Items(int index) const;
  // -1 when absent; names compare ignoring case.
  int IndexOf(const std::string& name) const;

  TQORVEXTable* Table() const { return FTable; }
  // Current: read from the table, or holding the caller's edits. The table's property changes
  // make it out of date.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  void CheckNewName(const std::string& name) const;
  TRestructureFieldDef& Place(std::unique_ptr<TRestructureFieldDef> item, int index);
  void Edited() { FUpdated = true; }

  TQORVEXTable* FTable;
  std::vector<std::unique_ptr<TRestructureFieldDef>> FItems;
  bool FUpdated = false;
};
