/*
 * Lets the user add, rename and delete the players of the open tournament in a grid bound to the
 * data module's players. Each command works on the current record of tblPlayers: it opens the
 * record, asks through the prompter, checks the name with NameProblem, and ends in Post or Cancel.
 * The button handlers run the commands under RunGuarded and then read the stored rows again. Rows
 * whose TypeFlag is not "P" can be neither renamed nor deleted here.
 */
#include "app/ui/add_edit_player_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/exception_guard.h"
#include "db/components/qorvex_table.h"
#include "platform/base/text.h"
#include "platform/data/field.h"

TfrmAddEditPlayer::TfrmAddEditPlayer(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName("frmAddEditPlayer");
  setWindowTitle(QStringLiteral("Add/Edit Player"));
  lblNote = new QLabel(QStringLiteral("NOTE: Players are no longer shared by all tournaments.\n"
                                      "Each tournament has its own players, listed here."),
                       this);
  lblNote->setObjectName("lblNote");
  gridPlayers = new TDBGrid(this);
  gridPlayers->setObjectName("gridPlayers");
  gridPlayers->SetColumns({{"Name", "Player Name"}});
  gridPlayers->SetDataSource(FDataModule.dsPlayers);
  gridPlayers->horizontalHeader()->setStretchLastSection(true);
  btnAdd = new QPushButton(QStringLiteral("&Add"), this);
  btnAdd->setObjectName("btnAdd");
  btnEdit = new QPushButton(QStringLiteral("&Edit"), this);
  btnEdit->setObjectName("btnEdit");
  btnDelete = new QPushButton(QStringLiteral("&Delete"), this);
  btnDelete->setObjectName("btnDelete");
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName("btnClose");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAdd);
  buttons->addWidget(btnEdit);
  buttons->addWidget(btnDelete);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblNote);
  layout->addWidget(gridPlayers, 1);
  layout->addLayout(buttons);
  resize(480, 460);

  // After each command, done or refused, the list shows the players as stored.
  connect(btnAdd, &QPushButton::clicked, this, [this] {
    // The refresh has its own guard and stands after the command's, not inside it, so a command
    // that throws does not skip it.
    kestrova::RunGuarded([this] { btnAddClick(); });
    ShowStoredPlayers();
  });
  connect(btnEdit, &QPushButton::clicked, this, [this] {
    kestrova::RunGuarded([this] { btnEditClick(); });
    ShowStoredPlayers();
  });
  connect(btnDelete, &QPushButton::clicked, this, [this] {
    kestrova::RunGuarded([this] { btnDeleteClick(); });
    ShowStoredPlayers();
  });
  connect(btnClose, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnCloseClick(); }); });
}

void TfrmAddEditPlayer::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, such as a restore after minimising; the rows
  // are read again just when the program shows the window.
  if (!event->spontaneous()) ShowStoredPlayers();
}

void TfrmAddEditPlayer::ShowStoredPlayers() {
  kestrova::RunGuarded([this] { FDataModule.ReadStoredRows(*FDataModule.tblPlayers); });
}

int TfrmAddEditPlayer::NameLength() const {
  return FDataModule.tblPlayers->FieldByName("Name").Size();
}

std::string TfrmAddEditPlayer::NameProblem(const std::string& name, int32_t exceptId) {
  // Compared as it would be stored: the field keeps only its first Size characters.
  const auto size = static_cast<std::size_t>(NameLength());
  // Cut first, then trimmed: with a Size of 5, "Anna Bell" becomes "Anna " and then "Anna", which
  // clashes with an existing Anna. A Size of 0 means no cut; without that test every name would
  // come out empty.
  const std::string wanted = Trim(size > 0 && name.size() > size ? name.substr(0, size) : name);
  // The bracket window lists players by name: an empty or a shared name could not be told apart.
  if (wanted.empty()) return "Please enter the player's name.";
  if (FDataModule.PlayerNameTaken(wanted, exceptId))
    return "A player named \"" + wanted + "\" is already in this tournament. Please choose another name.";
  return {};
}

void TfrmAddEditPlayer::btnAddClick() {
  TQORVEXTable& players = *FDataModule.tblPlayers;
  // The new record stays open while the name is asked for, so the grid takes no input until it is
  // posted or cancelled. Every way out of this method enables the grid again.
  gridPlayers->setEnabled(false);
  try {
    players.Append();
    std::string name;
    if (!FPrompter.InputQuery("Add Player", "Enter Player Name", name, NameLength())) {
      players.Cancel();
    } else if (const std::string problem = NameProblem(name, 0); !problem.empty()) {
      players.Cancel();
      FPrompter.ShowWarning(problem);
    } else {
      // The tournament's id ties the row to the open tournament, and "P" marks it as one that
      // btnEditClick and btnDeleteClick accept.
      players.FieldByName("TourneyId").SetAsInteger(FDataModule.CurrentTourneyId);
      players.FieldByName("Name").SetAsString(name);
      players.FieldByName("TypeFlag").SetAsString("P");
      players.Post();
    }
  } catch (...) {
    // A failed Post can leave the record in insert state, and it must not stay pending. The state
    // is tested because the exception may also come after a Cancel, from the warning. The rethrow
    // lets the guard around the command deal with the error.
    if (players.State() == dsInsert) players.Cancel();
    gridPlayers->setEnabled(true);
    throw;
  }
  gridPlayers->setEnabled(true);
}

void TfrmAddEditPlayer::btnEditClick() {
  TQORVEXTable& players = *FDataModule.tblPlayers;
  if (players.IsEmpty()) return;
  if (players.FieldByName("TypeFlag").AsString() != "P") {
    FPrompter.ShowWarning("Editing of [Results] or [WhatIf] not allowed!");
    return;
  }
  // Passed to NameProblem as the exception, so that confirming the box with the name unchanged is
  // not refused as a duplicate of the player itself.
  const int32_t id = players.FieldByName("Id").AsInteger();
  players.Edit();
  try {
    std::string name = players.FieldByName("Name").AsString();
    if (!FPrompter.InputQuery("Edit Player Name", "Edit Player Name", name, NameLength())) {
      players.Cancel();
    } else if (const std::string problem = NameProblem(name, id); !problem.empty()) {
      players.Cancel();
      FPrompter.ShowWarning(problem);
    } else {
      players.FieldByName("Name").SetAsString(name);
      players.Post();
    }
  } catch (...) {
    // As in btnAddClick, an edit left open by the exception is given up before the guard sees it.
    if (players.State() == dsEdit) players.Cancel();
    throw;
  }
}

void TfrmAddEditPlayer::btnDeleteClick() {
  TQORVEXTable& players = *FDataModule.tblPlayers;
  if (players.IsEmpty()) return;
  if (players.FieldByName("TypeFlag").AsString() != "P") {
    FPrompter.ShowWarning("Deletion of [Results] or [WhatIf] not allowed!");
    return;
  }
  const int32_t id = players.FieldByName("Id").AsInteger();
  // The question is asked just for a player with picks; one without is deleted at once. The picks
  // go first, so if deleting them throws, the player is still in the list.
  if (FDataModule.PlayerHasPicks(id)) {
    if (FPrompter.Ask(kestrova::qkOverwrite,
                      "This Player has Pick record(s) -- \nAre you sure you wish to delete all data for this Player?") !=
        kestrova::anYes) {
      return;
    }
    FDataModule.DeletePlayerPicks(id);
  }
  players.Delete();
}

void TfrmAddEditPlayer::btnCloseClick() { accept(); }
