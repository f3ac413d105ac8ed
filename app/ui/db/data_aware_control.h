// kestrova::TDataAwareControl: what every data-aware control over one field shares: the field
// link and the accessors for its data source and field. The control shows the field again
// through ShowField. User-interface thread only, with the dataset.
#pragma once

#include <memory>
#include <string>

class TDataSource;
class TField;
class TFieldDataLink;

namespace kestrova {

class TDataAwareControl {
 public:
  TDataAwareControl(const TDataAwareControl&) = delete;
  TDataAwareControl& operator=(const TDataAwareControl&) = delete;

  TDataSource* DataSource() const;
  // Shows the field of the new source at once.
  void SetDataSource(TDataSource* dataSource);
  const std::string& DataField() const;
  void SetDataField(const std::string& fieldName);
  // The bound field of the open dataset, or none.
  TField* Field() const;

 protected:
  TDataAwareControl();
  virtual ~TDataAwareControl();

  virtual void ShowField() = 0;
  // Puts the dataset in the edit state unless it is there already; false when it cannot be edited.
  bool StartEditing();
  // Writes the control's value into the field at once; when that fails the pending value is
  // forgotten and the error passed on.
  void WriteNow();

  std::unique_ptr<TFieldDataLink> FDataLink;
};

}  // namespace kestrova
