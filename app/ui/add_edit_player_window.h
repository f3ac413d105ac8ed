// TfrmAddEditPlayer: the open tournament's pool players (tblPlayers as the tournament's filter
// leaves it): add one, rename one, delete one with that player's brackets. Names must be given
// and must differ from those of the tournament's other players. User-interface thread.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class TDBGrid;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAddEditPlayer : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditPlayer(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

  void btnAddClick();
  void btnEditClick();
  void btnDeleteClick();
  void btnCloseClick();

  TDBGrid* gridPlayers;
  QLabel* lblNote;
  QPushButton* btnAdd;
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Lists the players as stored now, whichever program added, renamed or deleted them.
  void ShowStoredPlayers();
  // The characters the Name column keeps, which the name boxes take no more than: what the user
  // sees typed is what is stored.
  int NameLength() const;
  // The reason a name cannot be given to a player of the open tournament (the player `exceptId`
  // keeps its own name), or empty when it can.
  std::string NameProblem(const std::string& name, int32_t exceptId);

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
