// TFieldDataLink: the link through which a data-aware control follows one field of a data
// source's dataset: it tells the control when to show the value again, when editing starts or
// ends, and when to write its pending value. User-interface thread only, with the dataset.
#pragma once

#include <functional>
#include <string>

#include "platform/data/data_link.h"

class TField;

class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink() = default;

  const std::string& FieldName() const { return FFieldName; }
  // The field is looked up again whenever the dataset opens or its layout changes.
  void SetFieldName(const std::string& name);
  // The field of the open dataset, or none.
  TField* Field() const { return FField; }

  // The link is active, has its field, and neither it nor the field nor the dataset is read-only.
  bool CanModify() const;
  // Puts the dataset in the edit state when it can be edited; answers Editing().
  bool EditField();
  // The control's value differs from the field's; UpdateData then writes it.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Forgets the control's pending value and shows the field's again.
  void Reset();

  // The field's value changed, or the record, or the field itself: show it again.
  std::function<void()> OnDataChange;
  // Editing began or ended.
  std::function<void()> OnEditingChange;
  // Write the control's pending value into Field().
  std::function<void()> OnUpdateData;
  // The dataset opened or closed.
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string FFieldName;
  TField* FField = nullptr;
  bool FModified = false;
};
