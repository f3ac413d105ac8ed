// TFields, the list of a dataset's fields in their order, with lookup by name and number.
// The list holds links; the fields are components owned through the component tree. One
// thread at a time, with the dataset.
#pragma once

#include <string_view>
#include <vector>

class TDataSet;
class TField;

class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FList.size()); }
  // Raises EListError outside 0 .. Count - 1.
  TField& Fields(int index) const;
  TField& operator[](int index) const { return Fields(index); }
  int IndexOf(const TField* field) const;

  // Compared ignoring case; none for an unknown name.
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(std::string_view name) const;
  // The field with that FieldNo; none when there is none.
  TField* FieldByNumber(int fieldNo) const;

  // Appends the field; "Field name missing" for an empty name and "Duplicate field name '%s'"
  // when another field has it. Called by TField::SetDataSet.
  void Add(TField* field);
  // Removes the field from the list (nothing when absent).
  void Remove(TField* field);
  // Detaches every field from the dataset and empties the list.
  void Clear();
  // Raises as Add does when `name` cannot be given to `field`.
  void CheckFieldName(const TField* field, std::string_view name) const;

 private:
  TDataSet* FDataSet;
  std::vector<TField*> FList;
};
