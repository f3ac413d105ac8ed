/*
 * Lets the user open the active tournament or make another one active, and moves the data module
 * over to it. Prepare sets the starting choice before the dialog is shown, and showing it removes
 * the table's filter and reads the rows again so that the list is complete. OK then sets
 * CurrentTourneyId, filters the tournaments table to that row and sets up the play-in and the
 * player pool from it. The dialog works directly on the data module it refers to, which must
 * outlive it.
 */
#include "app/ui/select_tourney_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/table_filter.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/db/db_radio_group.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"
#include "platform/data/variant.h"

TfrmSelectTourney::TfrmSelectTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmSelectTourney"));
  setWindowTitle(QStringLiteral("Select Tournament"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  rgChoice = new TDBRadioGroup(this);
  rgChoice->setObjectName(QStringLiteral("rgChoice"));
  rgChoice->SetItems({QStringLiteral("&Use Current Active Tournament"), QStringLiteral("&Activate Different Tournament")});
  layout->addWidget(rgChoice);

  auto* form = new QFormLayout;
  edtActiveName = new QLineEdit(this);
  edtActiveName->setObjectName(QStringLiteral("edtActiveName"));
  edtActiveName->setReadOnly(true);
  edtActiveName->setFocusPolicy(Qt::NoFocus);
  // Read-only in look as well: the window's background rather than an edit's.
  edtActiveName->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
  edtActiveName->setMinimumWidth(edtActiveName->fontMetrics().averageCharWidth() * 40);
  form->addRow(QStringLiteral("Active tournament:"), edtActiveName);

  cboTourney = new TDBLookupComboBox(this);
  cboTourney->setObjectName(QStringLiteral("cboTourney"));
  cboTourney->SetListSource(FDataModule.dsTourneys);
  cboTourney->SetKeyField("Id");
  cboTourney->SetListField("Name");
  cboTourney->SetEmptyText("(Select tournament...)");
  cboTourney->SetDropDownCount(5);
  // Starts disabled; rgChoiceClick enables it when the second radio item is chosen.
  cboTourney->setEnabled(false);
  auto* listLabel = new QLabel(QStringLiteral("&Tournament:"), this);
  listLabel->setBuddy(cboTourney);
  form->addRow(listLabel, cboTourney);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(this);
  btnOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btnOK->setDefault(true);
  layout->addWidget(buttons);
  // Ties the dialog to the size its layout asks for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Qt does not support exceptions that leave a slot, so each handler runs inside RunGuarded.
  connect(rgChoice, &TDBRadioGroup::ItemClicked, this, [this] { kestrova::RunGuarded([this] { rgChoiceClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnCancelClick(); }); });
}

TfrmSelectTourney::~TfrmSelectTourney() = default;

void TfrmSelectTourney::Prepare(TChoice choice, const std::string& activeName) {
  rgChoice->SetItemIndex(choice);
  edtActiveName->setText(kestrova::AnsiToQString(activeName));
  // Forgets the tournament picked last time, so that OK with "Activate Different Tournament" asks
  // for a new choice.
  cboTourney->ClearSelection();
  // Called directly so that the list is enabled or disabled to match the item just set, without
  // relying on a click signal.
  rgChoiceClick();
}

void TfrmSelectTourney::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Skipping them avoids reading the table again and moving the focus while the user is
  // choosing.
  if (!event->spontaneous()) kestrova::RunGuarded([this] { FormShow(); });
}

void TfrmSelectTourney::FormShow() {
  // Every tournament is offered, whatever filter the last opening left on the table.
  FDataModule.tblTourneys->SetFiltered(false);
  // Tournaments another program added or renamed are offered too.
  FDataModule.ReadStoredRows(*FDataModule.tblTourneys);
  btnOK->setFocus();
}

void TfrmSelectTourney::rgChoiceClick() { cboTourney->setEnabled(rgChoice->ItemIndex() == ActivateDifferent); }

void TfrmSelectTourney::btnOKClick() {
  TdmodMain& dmod = FDataModule;
  if (rgChoice->ItemIndex() == ActivateDifferent) {
    const Variant& key = cboTourney->KeyValue();
    // Stops before anything in the data module is changed, and the dialog stays open for a choice.
    if (VarIsNull(key) || VarIsEmpty(key)) {
      FPrompter.ShowWarning("Please select a tournament!");
      return;
    }
    // Comes before SetActiveTourney, so that the flag set for the chosen tournament is not cleared
    // again.
    dmod.ClearActiveFlags();
    // The chosen entry's own key: the list's row, whatever the table's cursor did since.
    dmod.CurrentTourneyId = key.AsInteger();
    dmod.SetActiveTourney(dmod.CurrentTourneyId);
  } else {
    dmod.CurrentTourneyId = dmod.ActiveTourneyId();
  }
  dmod.BadTeamsBuilt = false;
  dmod.LoadPseudoPlayerIds(dmod.CurrentTourneyId);
  TQORVEXTable& tourneys = *dmod.tblTourneys;
  // With Id 12 the filter is "Id = 12". It has to come before PlayInFlag is read, so that the
  // field is taken from the chosen tournament's row. FormShow removes this filter the next time
  // the dialog is shown.
  kestrova::FilterTable(tourneys, "Id = " + std::to_string(dmod.CurrentTourneyId));
  // Only an exact "Y" turns the play-in on; a lower-case "y" counts as off.
  dmod.PlayInEnabled = tourneys.FieldByName("PlayInFlag").AsString() == "Y";
  dmod.ConfigurePlayIn();
  dmod.FilterPoolPlayers();
  // Reached only when every step above has succeeded; an exception skips it and the dialog stays
  // open.
  accept();
}

void TfrmSelectTourney::btnCancelClick() { reject(); }
