// TIndexDef, the description of one index of a dataset (name, key fields, options), and
// TIndexDefs, a dataset's collection of them with the lookups by name and by key fields.
// One thread at a time, with the owning dataset.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/def_collection.h"
#include "platform/base/enum_set.h"

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = kestrova::EnumSet<TIndexOption>;

class TIndexDefs;

class TIndexDef {
 public:
  // Only a collection makes definitions.
  class Key {
    friend class TIndexDefs;
    friend class kestrova::TDefList<TIndexDefs, TIndexDef>;
    Key() = default;
  };

  TIndexDef(TIndexDefs& collection, int index, Key) : FCollection(&collection), FIndex(index) {}
  TIndexDef(const TIndexDef&) = delete;
  TIndexDef& operator=(const TIndexDef&) = delete;

  TIndexDefs& Collection() const { return *FCollection; }
  int Index() const { return FIndex; }

  const std::string& Name() const { return FName; }
  // Raises "Duplicate index name '%s'" when another definition of the collection has the
  // (non-empty) name, compared ignoring case.
  void SetName(const std::string& name);
  // The name, or "<Primary>" for the primary index when it has none.
  std::string DisplayName() const;

  // Fields and Expression share one text: the key field names separated by ";" for a field
  // index, the key expression for an expression index (ixExpression). Each reads empty for the
  // other kind of index. Setting a non-empty expression turns ixExpression on, an empty one off.
  std::string Fields() const;
  void SetFields(const std::string& fields);
  std::string Expression() const;
  void SetExpression(const std::string& expression);

  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions options);
  // Key fields (";"-separated) kept in descending order, or compared ignoring case.
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::string& fields);
  const std::string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const std::string& fields);
  const std::string& Source() const { return FSource; }
  void SetSource(const std::string& source);
  int GroupingLevel() const { return FGroupingLevel; }
  void SetGroupingLevel(int level);

  // Copies every property, the name included.
  void Assign(const TIndexDef& source);

 private:
  friend class TIndexDefs;
  friend class kestrova::TDefList<TIndexDefs, TIndexDef>;

  TIndexDefs* FCollection;
  int FIndex;
  std::string FName;
  std::string FFieldExpression;
  TIndexOptions FOptions;
  std::string FDescFields;
  std::string FCaseInsFields;
  std::string FSource;
  int FGroupingLevel = 0;
};

class TIndexDefs : public kestrova::TDefList<TIndexDefs, TIndexDef> {
 public:
  explicit TIndexDefs(TDefsOwner* owner = nullptr) : TDefList(owner) {}
  ~TIndexDefs() override = default;

  // Appends a definition. Raises "Duplicate index name '%s'" when the collection already has
  // the name, compared ignoring case (an empty name included); the collection is then unchanged.
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // Appends an empty definition for the caller to fill.
  TIndexDef& AddIndexDef() { return AddDef(); }
  // Replaces the definitions with copies of the source's.
  void Assign(const TIndexDefs& source) { AssignDefs(source); }

  // The definition of that name; raises "Index '%s' not found" when there is none.
  TIndexDef& Find(std::string_view name) const { return FindDef(name, "Index"); }

  // After Update, the first usable index whose key fields are exactly `fields` (";"-separated,
  // compared ignoring case); failing that, the first usable index whose key starts with those
  // fields. Descending and expression indexes are never usable; with caseInsensitive only
  // indexes that have ixCaseInsensitive are. nullptr when there is none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
  // GetIndexForFields(fields, false); raises "No index for fields '%s'" when there is none.
  TIndexDef& FindIndexForFields(std::string_view fields);

  // Asks the owner to fill the definitions (its UpdateIndexDefs).
  void Update() override;
};
