/*
 * Hands the binding of a one-field control to its field link, which holds the source, field name
 * and edit state.
 */
#include "app/ui/db/data_aware_control.h"

#include "app/ui/db/field_data_link.h"

namespace kestrova {

TDataAwareControl::TDataAwareControl() : FDataLink(std::make_unique<TFieldDataLink>()) {}

// Defined here, where TFieldDataLink is complete, because the unique_ptr must be able to delete
// it.
TDataAwareControl::~TDataAwareControl() = default;

TDataSource* TDataAwareControl::DataSource() const { return FDataLink->DataSource(); }

void TDataAwareControl::SetDataSource(TDataSource* dataSource) {
  FDataLink->SetDataSource(dataSource);
  ShowField();
}

const std::string& TDataAwareControl::DataField() const { return FDataLink->FieldName(); }

// Unlike SetDataSource, makes no ShowField call of its own.
void TDataAwareControl::SetDataField(const std::string& fieldName) { FDataLink->SetFieldName(fieldName); }

TField* TDataAwareControl::Field() const { return FDataLink->Field(); }

bool TDataAwareControl::StartEditing() { return FDataLink->Editing() || FDataLink->EditField(); }

void TDataAwareControl::WriteNow() {
  FDataLink->Modified();
  try {
    FDataLink->UpdateRecord();
  } catch (...) {
    FDataLink->Reset();
    throw;
  }
}

}  // namespace kestrova
