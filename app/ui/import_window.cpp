/*
 * Lists the *.KVX files of the working directory and leaves the user's choice in ImportCancelled
 * and ImportFileName, to be read after the modal run. The list is rebuilt at each show the program
 * itself asks for. The Import button and a double-click end in btnImportClick; Cancel, Escape and
 * the frame end in btnCancelClick, so each way out sets the flag anew.
 */
#include "app/ui/import_window.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/ui/exception_guard.h"

TfrmImport::TfrmImport(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmImport"));
  setWindowTitle(QStringLiteral("Import Player Pick File (.KVX)"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  lstFiles = new QListWidget(this);
  lstFiles->setObjectName(QStringLiteral("lstFiles"));
  lstFiles->setMinimumSize(320, 240);
  lstFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(lstFiles);
  auto* buttons = new QDialogButtonBox(this);
  btnImport = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
  btnImport->setObjectName(QStringLiteral("btnImport"));
  btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnImport->setDefault(true);
  layout->addWidget(buttons);
  connect(btnImport, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnImportClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnCancelClick(); }); });
  connect(lstFiles, &QListWidget::itemDoubleClicked, this, [this] { kestrova::RunGuarded([this] { btnImportClick(); }); });
}

TfrmImport::~TfrmImport() = default;

void TfrmImport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show event, such as a restore from the minimised state, keeps the list and its
  // selection.
  if (!event->spontaneous()) kestrova::RunGuarded([this] { FormShow(); });
}

void TfrmImport::FormShow() {
  lstFiles->clear();
  // Files only, hidden ones too: a name that began with a dot is still somebody's bracket.
  const QStringList names = QDir::current().entryList({QStringLiteral("*.KVX")},
                                                      QDir::Files | QDir::Hidden | QDir::Readable, QDir::Name);
  lstFiles->addItems(names);
}

void TfrmImport::btnImportClick() {
  QListWidgetItem* item = lstFiles->currentItem();
  // With nothing selected, as in an empty list, the window stays open and both results keep their
  // values.
  if (item == nullptr || !item->isSelected()) return;
  ImportCancelled = false;
  ImportFileName = QDir::current().absoluteFilePath(item->text()).toStdString();
  QDialog::accept();
}

// Leaves ImportFileName as it was, so ImportCancelled must be looked at first. QDialog::reject is
// called by its qualified name because the override calls this method; a plain reject() would
// recurse without end.
void TfrmImport::btnCancelClick() {
  ImportCancelled = true;
  QDialog::reject();
}

void TfrmImport::reject() {
  // Leaving by the frame or Escape must not import the previous choice again.
  btnCancelClick();
}
