// TrvxCustomDeltaHandler: walks the rows of a memory table changed since its last check point
// (versions on) and calls one operation per row by its change (inserted, modified, deleted,
// unchanged), so that a descendant can apply the changes elsewhere. The values of the row as
// it is now and as it was at the check point are read through the handler while it resolves.
// One thread at a time, with its table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "memtable/rvxmemtable.h"
#include "platform/data/component.h"
#include "platform/data/update_status.h"
#include "platform/data/variant.h"

class TField;
class TrvxCustomMemTable;

class TrvxCustomDeltaHandler : public TComponent {
 public:
  // May replace the value GetValues answers.
  using TrvxGetValueEvent =
      std::function<void(TrvxCustomDeltaHandler& handler, TField* field, Variant& value)>;

  explicit TrvxCustomDeltaHandler(TComponent* owner) : TComponent(owner) {}

  // The table the handler serves; set by the table's DeltaHandler property.
  TrvxCustomMemTable* DataSet() const { return FDataSet; }
  void SetDataSet(TrvxCustomMemTable* dataSet) { FDataSet = dataSet; }

  // Calls the operation of every stored row by its change since the check point, in slot
  // order, repeating a call while it asks for a retry. The store is held for the walk; the
  // table's AttachedAutoRefresh is off meanwhile, and the browsing tables on the store are
  // refreshed afterwards when it is on.
  virtual void Resolve();

  // Each of these raises EMemTableError "Delta handler is not assigned to any memorytables."
  // without a table; the values raise EMemTableError "No current record." outside Resolve.
  void CheckDataSet() const;
  int32_t GetFieldCount() const;
  // The field's value at the check point / now; Null for a null field.
  Variant GetOrigValues(int32_t fieldIndex);
  Variant GetOrigValuesByName(const std::string& fieldName);
  Variant GetValues(int32_t fieldIndex);
  Variant GetValuesByName(const std::string& fieldName);
  std::string GetFieldNames(int32_t fieldIndex) const;
  TField* GetFields(int32_t fieldIndex) const;
  // The row's slot number plus 1, and its unique id.
  int32_t GetRecordNo() const;
  int32_t GetUniqueRecordID() const;

  TrvxGetValueEvent OnGetValue;

 protected:
  // One per change; each does nothing here. Setting retry calls again with the status as left.
  virtual void InsertRecord(bool& /*retry*/, TUpdateStatus& /*status*/) {}
  virtual void DeleteRecord(bool& /*retry*/, TUpdateStatus& /*status*/) {}
  virtual void ModifyRecord(bool& /*retry*/, TUpdateStatus& /*status*/) {}
  virtual void UnmodifiedRecord(bool& /*retry*/, TUpdateStatus& /*status*/) {}
  // The table being freed: the handler forgets it.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // The row's change as Resolve reports it, from its own status and its oldest version.
  static TUpdateStatus ResolvedStatus(PrvxRecord record, PrvxRecord base);
  void CallOperation(TUpdateStatus status);
  PrvxRecord CheckedCurrentRecord() const;
  // The field's value in the record, read with the record as the table's override record.
  Variant ValueIn(PrvxRecord record, TField* field);

  TrvxCustomMemTable* FDataSet = nullptr;
  PrvxRecord FCurrentRecord = nullptr;
  PrvxRecord FBaseRecord = nullptr;
};
