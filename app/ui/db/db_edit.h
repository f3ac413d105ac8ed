// TDBEdit: a one-line edit of one field of a data source's dataset. It shows the field's text,
// starts editing the dataset when the user types, and writes the text through the field's own
// conversion when editing finishes or the dataset posts. User-interface thread only.
#pragma once

#include <QLineEdit>
#include <memory>
#include <string>

class TDataSource;
class TField;
class TFieldDataLink;

class TDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  ~TDBEdit() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* dataSource);
  const std::string& DataField() const;
  void SetDataField(const std::string& fieldName);
  // The bound field of the open dataset, or none.
  TField* Field() const;
  // Read-only by choice; the edit is read-only as well while the dataset is closed or cannot be
  // edited, or the field cannot be modified.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // Writes a pending text into the field now, as leaving the edit does. Raises the field's
  // conversion error (for example "'x' is not a valid integer value for field 'r1p'").
  void UpdateRecord();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowField();
  void UpdateReadOnly();
  void TextEdited();
  void WriteField();

  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FReadOnly = false;
};
