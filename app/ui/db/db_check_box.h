// TDBCheckBox: a check box over one field of a data source's dataset. The field holds
// ValueChecked or ValueUnchecked (for example "Y" and "N"); a click by the user starts editing
// the dataset and writes the new value into the field at once, before the box's clicked signal,
// so a handler connected to clicked finds the field set. User-interface thread only.
#pragma once

#include <QCheckBox>
#include <string>

#include "app/ui/db/data_aware_control.h"

class TDataSource;
class TField;

class TDBCheckBox : public QCheckBox, public kestrova::TDataAwareControl {
  Q_OBJECT

 public:
  explicit TDBCheckBox(QWidget* parent = nullptr);
  TDBCheckBox(const QString& text, QWidget* parent = nullptr);
  ~TDBCheckBox() override;

  // "True" and "False" unless set. A field value that equals neither (case ignored), or null,
  // shows the box unchecked.
  const std::string& ValueChecked() const { return FValueChecked; }
  void SetValueChecked(const std::string& value);
  const std::string& ValueUnchecked() const { return FValueUnchecked; }
  void SetValueUnchecked(const std::string& value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

 protected:
  // A click toggles only when the dataset can be edited.
  void nextCheckState() override;

 private:
  void ShowField() override;
  void WriteField();

  std::string FValueChecked = "True";
  std::string FValueUnchecked = "False";
  bool FReadOnly = false;
};
