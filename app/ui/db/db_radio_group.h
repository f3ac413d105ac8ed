// TDBRadioGroup: a framed group of radio buttons, one per item. Bound to a field, the checked
// item follows the field's value (Values[i], or the item's caption where no values are given)
// and a click by the user writes it at once; without a data source it is a plain radio group.
// User-interface thread only.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <string>
#include <vector>

#include "app/ui/db/data_aware_control.h"

class QButtonGroup;
class QRadioButton;
class TDataSource;
class TField;

class TDBRadioGroup : public QGroupBox, public kestrova::TDataAwareControl {
  Q_OBJECT

 public:
  explicit TDBRadioGroup(QWidget* parent = nullptr);
  TDBRadioGroup(const QString& title, QWidget* parent = nullptr);
  ~TDBRadioGroup() override;


  // The captions, one radio button each, top to bottom.
  QStringList Items() const { return FItems; }
  void SetItems(const QStringList& items);
  // The field value of each item (Windows-1252); where fewer values than items are given, an
  // item's caption is its value.
  const std::vector<std::string>& Values() const { return FValues; }
  void SetValues(const std::vector<std::string>& values);
  // The checked item, -1 for none. Setting it checks the item without writing the field.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  // The checked item's value, empty for none.
  std::string Value() const;
  // The button of an item, for tests and focus.
  QRadioButton* Button(int index) const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

 signals:
  // A click by the user changed the checked item (after the field was written).
  void ItemClicked(int index);

 private:
  void ButtonClicked(int index);
  void ShowField() override;
  std::string ValueOf(int index) const;

  QButtonGroup* FButtons;
  QStringList FItems;
  std::vector<std::string> FValues;
  int FItemIndex = -1;
  bool FReadOnly = false;
};
