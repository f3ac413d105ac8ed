// TfrmBracket: the bracket editor, in player, results or what-if mode, with the exchange-file
// export and import. It draws the bracket model's tags as team names; every click acts through the
// model. Shown modally by the main window. User-interface thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <array>
#include <functional>
#include <string>

#include "app/pool/bracket_model.h"

class QPushButton;
class TDBEdit;
class TDBLookupComboBox;
class TdmodMain;
class TfrmImport;

namespace kestrova {
class TPrompter;
}

// A label of the bracket that answers the mouse: a press with either button, and a left click (a
// press and release of the left button on it).
class TBracketLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TBracketLabel(QWidget* parent = nullptr);

  std::function<void(Qt::MouseButton)> OnMouseDown;
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // A name wider than the label is drawn cut short with an ellipsis; the label's text stays whole.
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the label sets its text: the contents less the indent.
  QRect TextArea() const;

  bool FLeftPressed = false;
};

class TfrmBracket : public QDialog {
  Q_OBJECT

 public:
  TfrmBracket(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmBracket() override;

  // The chooser the import shows; without one the window makes its own on first use.
  void SetImportWindow(TfrmImport* window) { FImportWindow = window; }

  // Set by the main window before showing; cleared when the window closes.
  bool ResultsMode = false;
  bool WhatIfMode = false;
  // Clicks change the bracket.
  bool EditEnabled = false;
  // An import happened since the window was shown.
  bool ExportDisabled = false;
  // A label changed since the bracket was loaded or saved.
  bool BracketChanged() const { return FModel.BracketChanged; }
  const kestrova::TBracketModel& Model() const { return FModel; }

  // ---- Events, callable from tests
  void FormShow();
  void FormClose();
  void dblcPlayerDropDown();
  void dblcPlayerCloseUp();
  void ClickTeam(int32_t team);
  void MouseResponseSpecial(Qt::MouseButton button);
  void MouseResponse(int32_t game, Qt::MouseButton button);
  void btnCloseClick();
  void btnExportClick();
  void btnImportClick();

  // ---- Operations
  void FillTeamLabels();
  void FillGameLabels();
  void StoreBracket();

  // ---- Controls
  std::array<TBracketLabel*, 67> TeamText{};  // 1..66
  std::array<TBracketLabel*, 64> g{};         // 0..63; g0 hidden
  std::array<QLabel*, 67> SeedPanel{};        // 1..66
  std::array<QLabel*, 5> RegionName{};        // 1..4
  QLabel* lblHeading = nullptr;
  TDBLookupComboBox* dblcPlayer = nullptr;
  TDBEdit* dbeTiePoints = nullptr;
  QLabel* lblPlayInCaption = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnImport = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape does not leave the window: only "Close" does.
  void reject() override {}

 private:
  void BuildWindow();
  // Draws every label from the model's tags.
  void ShowLabels();
  void ShowLabel(QLabel* label, int32_t tag);
  QString TeamName(int32_t team) const;
  bool RowHasChanges() const;
  // The current row of Players: its bracket into the labels, its Picks2 row (made when missing)
  // into edit state. Raises, with nothing loaded, when the row cannot be edited.
  void LoadPlayerBracket();
  // The player shown before a choice that failed, with the bracket as stored; no player when 0 or
  // when that bracket cannot be had again.
  void ReturnToPlayer(int32_t playerId);
  void ShowNoPlayer();
  void EnableExchangeButtons();
  void ApplyPlayInLook();

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
  kestrova::TBracketModel FModel;
  // The open tournament's team names and records, read once per fill: a click redraws from these.
  std::array<std::string, 67> FTeamNames;
  std::array<std::string, 67> FTeamRecords;
  TfrmImport* FImportWindow = nullptr;
  TfrmImport* FOwnImportWindow = nullptr;
  bool FClosing = false;
  // The player whose bracket the labels show in player mode; 0 for none.
  int32_t FShownPlayerId = 0;
};
