// TRestructureIndexDef and TRestructureIndexDefs: the target indexes of a table's restructuring,
// each with its key compression. A table component owns one list; one thread at a time, with its
// table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/components/qorvextb.h"
#include "platform/data/index_def.h"

class TQORVEXTable;
class TRestructureIndexDefs;

class TRestructureIndexDef {
 public:
  // The owner only names the list the item belongs to; the list's Add places it.
  TRestructureIndexDef(TRestructureIndexDefs* owner, const std::string& name, const std::string& fields,
                       TIndexOptions options, TIndexCompression compression)
      : FOwner(owner), FName(name), FFields(fields), FOptions(options), FCompression(compression) {}

  TRestructureIndexDefs* Owner() const { return FOwner; }
  // Empty for the primary index.
  const std::string& Name() const { return FName; }
  // The key field names, separated by ";".
  const std::string& Fields() const { return FFields; }
  TIndexOptions Options() const { return FOptions; }
  TIndexCompression Compression() const { return FCompression; }

 private:
  TRestructureIndexDefs* FOwner;
  std::string FName;
  std::string FFields;
  TIndexOptions FOptions;
  TIndexCompression FCompression;
};

class TRestructureIndexDefs {
 public:
  explicit TRestructureIndexDefs(TQORVEXTable* table);
  TRestructureIndexDefs(const TRestructureIndexDefs&) = delete;
  TRestructureIndexDefs& operator=(const TRestructureIndexDefs&) = delete;
  ~TRestructureIndexDefs();

  // Raises "Duplicate index name '%s'" for a name the list holds (ignoring case); an empty name,
  // the primary index's, is allowed.
  TRestructureIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                            TIndexCompression compression);
  // Copies of the source's items; assigning the list to itself keeps it as it is.
  void Assign(const TRestructureIndexDefs& source);
  void Clear();
  // Index outside the list raises the platform's list-index error.
  void Delete(int index);
  // Reads the table's indexes unless the list is current (read, or edited by the caller, since
  // the table last changed).
  void Update();
  // After Update, the first usable item whose fields are exactly these (ignoring case), else the
  // first whose fields start with them up to a ";"; descending and expression indexes are never
  // usable, and with caseInsensitive only case-insensitive ones are. nullptr when none.
  TRestructureIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // Raises "No index for fields '%s'" when GetIndexForFields finds none.
  TRestructureIndexDef& FindIndexForFields(const std::string& fields);
  int Count() const { return static_cast<int>(FItems.size()); }
  TRestructureIndexDef& Items(int index) const;
  // -1 when absent; names compare ignoring case.
  int IndexOf(const std::string& name) const;

  TQORVEXTable* Table() const { return FTable; }
  // Current: read from the table, or holding the caller's edits. The table's property changes
  // make it out of date.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  TQORVEXTable* FTable;
  std::vector<std::unique_ptr<TRestructureIndexDef>> FItems;
  bool FUpdated = false;
};
