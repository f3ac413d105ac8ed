#include "app/ui/bracket_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/exchange_record.h"
#include "app/data/prompter.h"
#include "app/data/shared_row_edit.h"
#include "app/data/table_filter.h"
#include "app/pool/bracket_numbering.h"
#include "app/ui/db/data_set_scan.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/exception_guard.h"
#include "app/ui/numbered_column.h"
#include "app/ui/import_window.h"
#include "app/ui/qt_text.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"
#include "platform/data/variant.h"

namespace {

using kestrova::GameCount;

// The bracket's geometry: 32 rows a side, rounds growing towards the centre; small enough for a
// 1366x768 screen with the window's frame and the task bar.
constexpr int RowHeight = 17;
constexpr int LabelHeight = 15;
constexpr int SeedWidth = 20;
constexpr int SlotWidth = 108;
constexpr int GameWidth = 84;
constexpr int Gap = 6;
constexpr int CentreWidth = 150;
constexpr int HalfWidth = SeedWidth + 2 + SlotWidth + 5 * (Gap + GameWidth);
constexpr int CanvasWidth = 2 * HalfWidth + 2 * Gap + CentreWidth;
constexpr int CanvasHeight = 32 * RowHeight;
constexpr int CentreX = HalfWidth + Gap;

constexpr const char* PlayerListEmptyText = "(Select a player...)";

// Where a label of the left half stands: column 0 the slots, 1..5 the rounds.
int LeftX(int column) { return column == 0 ? SeedWidth + 2 : SeedWidth + 2 + SlotWidth + Gap + (column - 1) * (Gap + GameWidth); }
int Width(int column) { return column == 0 ? SlotWidth : GameWidth; }

// The label rectangle of the item at position `index` of a column of round `round` (0: slots) on
// one side; it stands centred on the rows its feeders cover.
QRect ItemRect(bool left, int round, int index) {
  const int span = 1 << round;
  const int centreY = index * span * RowHeight + span * RowHeight / 2;
  const int x = left ? LeftX(round) : CanvasWidth - LeftX(round) - Width(round);
  return {x, centreY - LabelHeight / 2, Width(round), LabelHeight};
}

QRect SlotRect(int slot) {
  const bool left = slot <= 32;
  return ItemRect(left, 0, left ? slot - 1 : slot - 33);
}

QRect GameRect(int game) {
  if (game == 63) return {CentreX, 16 * RowHeight - LabelHeight / 2, CentreWidth, LabelHeight};
  struct TRound {
    int First, Count, Round;
  };
  static constexpr TRound rounds[] = {{1, 32, 1}, {33, 16, 2}, {49, 8, 3}, {57, 4, 4}, {61, 2, 5}};
  for (const TRound& r : rounds) {
    if (game >= r.First && game < r.First + r.Count) {
      const int half = r.Count / 2;
      const int offset = game - r.First;
      return ItemRect(offset < half, r.Round, offset % half);
    }
  }
  return {};
}

// The two feeders of game g (1..63): slots for the first round, games after it.
std::pair<QRect, QRect> FeederRects(int game) {
  if (game <= 32) return {SlotRect(2 * game - 1), SlotRect(2 * game)};
  const int k = game - 32;
  return {GameRect(2 * k - 1), GameRect(2 * k)};
}

// The canvas the labels stand on: it draws the lines that join each game to its feeders.
class TBracketCanvas : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    for (int game = 1; game < GameCount; ++game) {
      const QRect target = GameRect(game);
      const auto [a, b] = FeederRects(game);
      const bool leftSide = target.center().x() > a.center().x();
      const int feederEdge = leftSide ? a.right() : a.left();
      const int targetEdge = leftSide ? target.left() : target.right();
      const int middle = (feederEdge + targetEdge) / 2;
      for (const QRect& feeder : {a, b}) painter.drawLine(feederEdge, feeder.center().y(), middle, feeder.center().y());
      if (game == 63) {
        // The semifinal winners meet in the centre from both sides.
        const QRect right = GameRect(62);
        painter.drawLine(a.right(), a.center().y(), target.left(), target.center().y());
        painter.drawLine(right.left(), right.center().y(), target.right(), target.center().y());
        continue;
      }
      painter.drawLine(middle, a.center().y(), middle, b.center().y());
      painter.drawLine(middle, target.center().y(), targetEdge, target.center().y());
    }
  }
};

const QString TeamStyle = QStringLiteral(
    "QLabel { background: white; border: 1px solid #a0a0a0; padding-left: 2px; color: black; font-size: 8pt; }"
    "QLabel:disabled { color: #808080; background: #ececec; }");
const QString PlayInSlotStyle = QStringLiteral(
    "QLabel { background: white; border: 1px solid #3050c0; padding-left: 2px; color: #0020c0; font-size: 8pt; "
    "font-weight: bold; }");
const QString SeedStyle = QStringLiteral("QLabel { color: #404040; font-size: 8pt; } QLabel:disabled { color: #a0a0a0; }");

}  // namespace

// ---- TBracketLabel ----

TBracketLabel::TBracketLabel(QWidget* parent) : QLabel(parent) {}

void TBracketLabel::mousePressEvent(QMouseEvent* event) {
  FLeftPressed = event->button() == Qt::LeftButton;
  if (OnMouseDown) kestrova::RunGuarded([&] { OnMouseDown(event->button()); });
  event->accept();
}

void TBracketLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = FLeftPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FLeftPressed = false;
  if (click && OnClick) kestrova::RunGuarded([&] { OnClick(); });
  event->accept();
}

QRect TBracketLabel::TextArea() const {
  QRect area = contentsRect();
  // A label with a frame and no indent of its own sets its text in by half an "x" on the side it
  // is aligned to: a name only a little narrower than the contents would be clipped there.
  int inset = indent();
  if (inset < 0 && frameWidth() > 0) inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  if (inset > 0 && (alignment() & Qt::AlignLeft)) area.setLeft(area.left() + inset);
  if (inset > 0 && (alignment() & Qt::AlignRight)) area.setRight(area.right() - inset);
  return area;
}

void TBracketLabel::paintEvent(QPaintEvent* event) {
  const QString name = text();
  const QRect area = TextArea();
  const QFontMetrics metrics(font());
  if (name.isEmpty() || metrics.horizontalAdvance(name) <= area.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  drawFrame(&painter);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(area, static_cast<int>(alignment()), metrics.elidedText(name, Qt::ElideRight, area.width()));
}

// ---- TfrmBracket ----

TfrmBracket::TfrmBracket(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmBracket"));
  setWindowTitle(QStringLiteral("Bracket"));
  setModal(true);
  // No close box: the window is left through "Close" only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  BuildWindow();
}

TfrmBracket::~TfrmBracket() = default;

void TfrmBracket::BuildWindow() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  QFont small = font();
  small.setPointSize(8);

  // ---- The top: heading or player list, the tie-break, the instructions ----
  auto* top = new QHBoxLayout;
  lblHeading = new QLabel(this);
  lblHeading->setObjectName(QStringLiteral("lblHeading"));
  QFont headingFont = font();
  headingFont.setPointSize(14);
  headingFont.setBold(true);
  lblHeading->setFont(headingFont);
  lblHeading->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
  top->addWidget(lblHeading);
  auto* playerCaption = new QLabel(QStringLiteral("&Player:"), this);
  playerCaption->setObjectName(QStringLiteral("lblPlayer"));
  dblcPlayer = new TDBLookupComboBox(this);
  dblcPlayer->setObjectName(QStringLiteral("dblcPlayer"));
  dblcPlayer->SetListSource(FDataModule.dsPlayers);
  dblcPlayer->SetKeyField("Id");  // two players may share a name; the key says which one
  dblcPlayer->SetListField("Name");
  dblcPlayer->SetEmptyText(PlayerListEmptyText);
  dblcPlayer->SetDropDownCount(20);
  dblcPlayer->setMinimumWidth(220);
  playerCaption->setBuddy(dblcPlayer);
  top->addWidget(playerCaption);
  top->addWidget(dblcPlayer);
  connect(dblcPlayer, &TDBLookupComboBox::OnDropDown, this, [this] { kestrova::RunGuarded([this] { dblcPlayerDropDown(); }); });
  connect(dblcPlayer, &TDBLookupComboBox::OnCloseUp, this, [this] { kestrova::RunGuarded([this] { dblcPlayerCloseUp(); }); });
  top->addSpacing(24);
  auto* tieCaption = new QLabel(QStringLiteral("&Tie-Break"), this);
  dbeTiePoints = new TDBEdit(this);
  dbeTiePoints->setObjectName(QStringLiteral("dbeTiePoints"));
  dbeTiePoints->SetDataSource(FDataModule.dsPicks2);
  dbeTiePoints->SetDataField("TiePoints");
  dbeTiePoints->setFixedWidth(60);
  // Digits only, 0 to 999: a letter can never reach the integer field, whose refusal would stop
  // every save. A stored value outside that range is still shown as it is and kept unless edited.
  dbeTiePoints->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), dbeTiePoints));
  dbeTiePoints->setAlignment(Qt::AlignRight);
  tieCaption->setBuddy(dbeTiePoints);
  top->addWidget(tieCaption);
  top->addWidget(dbeTiePoints);
  top->addWidget(new QLabel(QStringLiteral("Total Points"), this));
  top->addStretch(1);
  auto* instructions = new QLabel(QStringLiteral("Left-Click to Advance Team\nRight-Click to Undo Selection"), this);
  instructions->setFont(small);
  top->addWidget(instructions);
  layout->addLayout(top);

  // ---- The bracket ----
  auto* canvas = new TBracketCanvas(this);
  canvas->setObjectName(QStringLiteral("bracketCanvas"));
  canvas->setFixedSize(CanvasWidth, CanvasHeight);
  canvas->setFont(small);
  for (int n = 1; n <= 66; ++n) {
    auto* label = new TBracketLabel(canvas);
    label->setObjectName(QStringLiteral("TeamText%1").arg(n));
    label->setStyleSheet(TeamStyle);
    TeamText[static_cast<size_t>(n)] = label;
    auto* seed = new QLabel(canvas);
    seed->setObjectName(QStringLiteral("SeedPanel%1").arg(n));
    seed->setStyleSheet(SeedStyle);
    seed->setAlignment(Qt::AlignCenter);
    seed->setText(QString::number(kestrova::SeedOfTeam(n)));
    SeedPanel[static_cast<size_t>(n)] = seed;
    if (n <= 64) {
      const QRect r = SlotRect(n);
      label->setGeometry(r);
      const bool left = n <= 32;
      seed->setGeometry(left ? 0 : CanvasWidth - SeedWidth, r.y(), SeedWidth, r.height());
      const bool special = kestrova::IsPlayInSlotNumber(n);
      label->OnClick = [this, n] { ClickTeam(n); };
      if (special) label->OnMouseDown = [this, n](Qt::MouseButton button) {
        if (FModel.IsPlayInSlot(n)) MouseResponseSpecial(button);
      };
    }
  }
  for (int game = 0; game < GameCount; ++game) {
    auto* label = new TBracketLabel(canvas);
    label->setObjectName(QStringLiteral("g%1").arg(game));
    label->setStyleSheet(TeamStyle);
    g[static_cast<size_t>(game)] = label;
    if (game == 0) {
      label->hide();  // the play-in winner shows in its slot
      continue;
    }
    label->setGeometry(GameRect(game));
    label->OnMouseDown = [this, game](Qt::MouseButton button) { MouseResponse(game, button); };
  }
  g[63]->setAlignment(Qt::AlignCenter);
  auto* champion = new QLabel(QStringLiteral("NATIONAL CHAMPION"), canvas);
  champion->setObjectName(QStringLiteral("lblChampion"));
  QFont bold = small;
  bold.setBold(true);
  bold.setPointSize(9);
  champion->setFont(bold);
  champion->setAlignment(Qt::AlignCenter);
  champion->setGeometry(CentreX, 14 * RowHeight, CentreWidth, 2 * RowHeight - 4);

  // The play-in game under the champion: its caption and the panels "A" and "B".
  lblPlayInCaption = new QLabel(QStringLiteral("Play-In Game:"), canvas);
  lblPlayInCaption->setObjectName(QStringLiteral("lblPlayInCaption"));
  lblPlayInCaption->setFont(bold);
  lblPlayInCaption->setGeometry(CentreX, 20 * RowHeight, CentreWidth, RowHeight);
  for (int n = 65; n <= 66; ++n) {
    const int y = (21 + (n - 65)) * RowHeight + 2;
    QLabel* panel = SeedPanel[static_cast<size_t>(n)];
    panel->setText(n == 65 ? QStringLiteral("A") : QStringLiteral("B"));
    panel->setGeometry(CentreX, y, SeedWidth, LabelHeight);
    TBracketLabel* label = TeamText[static_cast<size_t>(n)];
    label->setGeometry(CentreX + SeedWidth + 2, y, CentreWidth - SeedWidth - 2, LabelHeight);
    label->OnClick = [this, n] { ClickTeam(n); };
  }

  // The regions: R1 and R2 on the left, R3 and R4 on the right, named at their outer rows.
  for (int region = 1; region <= 4; ++region) {
    auto* label = new QLabel(canvas);
    label->setObjectName(QStringLiteral("RegionName%1").arg(region));
    label->setFont(bold);
    const bool left = region <= 2;
    const int row = region % 2 == 1 ? 0 : 31;
    const int width = 2 * GameWidth + Gap;
    const int x = left ? LeftX(3) : CanvasWidth - LeftX(3) - width;
    label->setGeometry(x, row * RowHeight, width, RowHeight);
    label->setAlignment((left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    RegionName[static_cast<size_t>(region)] = label;
  }
  layout->addWidget(canvas, 0, Qt::AlignHCenter);

  // ---- The bottom: the hint and the buttons ----
  auto* bottom = new QHBoxLayout;
  auto* hint = new QLabel(QStringLiteral("Move mouse pointer over team name to see W-L record"), this);
  hint->setFont(small);
  bottom->addWidget(hint);
  bottom->addStretch(1);
  btnExport = new QPushButton(QStringLiteral("&Export Picks to KVX File"), this);
  btnExport->setObjectName(QStringLiteral("btnExport"));
  btnImport = new QPushButton(QStringLiteral("&Import Picks from KVX file"), this);
  btnImport->setObjectName(QStringLiteral("btnImport"));
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setAutoDefault(false);
  btnExport->setAutoDefault(false);
  btnImport->setAutoDefault(false);
  bottom->addWidget(btnExport);
  bottom->addWidget(btnImport);
  bottom->addSpacing(16);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnClose, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnCloseClick(); }); });
  connect(btnExport, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnExportClick(); }); });
  connect(btnImport, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnImportClick(); }); });
}

void TfrmBracket::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) kestrova::RunGuarded([this] { FormShow(); });
}

void TfrmBracket::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) FormClose();
}

void TfrmBracket::closeEvent(QCloseEvent* event) {
  // The window manager's close (there is no close box, but a key may ask for it) is "Close".
  if (FClosing) {
    event->accept();
    return;
  }
  event->ignore();
  kestrova::RunGuarded([this] { btnCloseClick(); });
}

// ---- Showing and closing ----

void TfrmBracket::FormShow() {
  btnExport->setEnabled(false);
  btnImport->setEnabled(false);
  ExportDisabled = false;
  FDataModule.FilterPoolPlayers();
  // The players and brackets as stored now, whichever program saved them.
  FDataModule.ReadStoredRows(*FDataModule.tblPlayers);
  FDataModule.ReadStoredRows(*FDataModule.tblPicks2);
  dblcPlayer->ClearSelection();
  FShownPlayerId = 0;
  EditEnabled = false;
  FModel.BracketChanged = false;
  const bool fixedRow = ResultsMode || WhatIfMode;
  if (fixedRow) {
    EditEnabled = true;
    lblHeading->setText(ResultsMode ? QStringLiteral("ACTUAL RESULTS") : QStringLiteral("\"WHAT IF\" RESULTS"));
  }
  lblHeading->setVisible(fixedRow);
  dblcPlayer->setVisible(!fixedRow);
  findChild<QLabel*>(QStringLiteral("lblPlayer"))->setVisible(!fixedRow);
  dbeTiePoints->setEnabled(fixedRow);
  FModel.SetPlayIn(FDataModule.PlayInEnabled, kestrova::PlayInSlotNumber(FDataModule.PlayInSlotLabel));
  ApplyPlayInLook();
  FillTeamLabels();
  if (fixedRow) FillGameLabels();
}

void TfrmBracket::ApplyPlayInLook() {
  const bool playIn = FModel.PlayInEnabled();
  lblPlayInCaption->setEnabled(playIn);
  for (int n = 65; n <= 66; ++n) {
    TeamText[static_cast<size_t>(n)]->setEnabled(playIn);
    SeedPanel[static_cast<size_t>(n)]->setEnabled(playIn);
  }
  for (int32_t region = 1; region <= 4; ++region) {
    const int32_t n = kestrova::PlayInSlotOfRegion(region);
    TeamText[static_cast<size_t>(n)]->setStyleSheet(FModel.IsPlayInSlot(n) ? PlayInSlotStyle : TeamStyle);
  }
}

void TfrmBracket::FormClose() {
  ResultsMode = false;
  WhatIfMode = false;
  EditEnabled = false;
}

// ---- Filling the labels ----

void TfrmBracket::FillTeamLabels() {
  FModel.FillTeamLabels();
  TQORVEXTable& teams = *FDataModule.tblTeams;
  FDataModule.FilterOpenTourneyTeams();
  const bool found = !teams.Eof();
  for (int n = 1; n <= 66; ++n) {
    FTeamNames[static_cast<size_t>(n)] = found ? teams.FieldByName(kestrova::NumberedColumn("Team", n, "Name")).AsString() : "";
    FTeamRecords[static_cast<size_t>(n)] = found ? teams.FieldByName(kestrova::NumberedColumn("T", n, "Rec")).AsString() : "";
  }
  for (int region = 1; region <= 4; ++region) {
    const std::string name = found ? teams.FieldByName(kestrova::NumberedColumn("Region", region, "Name")).AsString() : "";
    const QString mark = QStringLiteral("R%1").arg(region);
    RegionName[static_cast<size_t>(region)]->setText(region <= 2 ? mark + QStringLiteral("  ") + kestrova::AnsiToQString(name)
                                                                   : kestrova::AnsiToQString(name) + QStringLiteral("  ") + mark);
  }
  ShowLabels();
}

void TfrmBracket::FillGameLabels() {
  kestrova::TBracketPicks stored{};
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  for (int32_t game = 0; game < GameCount; ++game) {
    const TField& field = picks.FieldByName(kestrova::GameColumn(game));
    stored[static_cast<size_t>(game)] = field.IsNull() ? 0 : field.AsInteger();
  }
  FModel.FillGameLabels(stored);
  ShowLabels();
}

QString TfrmBracket::TeamName(int32_t team) const {
  if (team < 1 || team > 66) return {};
  return kestrova::AnsiToQString(FTeamNames[static_cast<size_t>(team)]);
}

void TfrmBracket::ShowLabel(QLabel* label, int32_t tag) {
  label->setText(TeamName(tag));
  label->setProperty("tag", tag);
}

void TfrmBracket::ShowLabels() {
  for (int n = 1; n <= 66; ++n) {
    TBracketLabel* label = TeamText[static_cast<size_t>(n)];
    const int32_t tag = FModel.SlotTag(n);
    ShowLabel(label, tag);
    // The play-in slot shows the play-in winner and so that team's record.
    const int32_t recordOf = FModel.IsPlayInSlot(n) ? tag : n;
    label->setToolTip(recordOf > 0 ? QStringLiteral("Record: ") + kestrova::AnsiToQString(FTeamRecords[static_cast<size_t>(recordOf)])
                                   : QString());
  }
  for (int32_t game = 0; game < GameCount; ++game) {
    QLabel* label = g[static_cast<size_t>(game)];
    ShowLabel(label, FModel.GameTag(game));
    label->setToolTip(label->text());  // a long name may not fit a game's label
  }
  if (FModel.GameTag(0) == kestrova::TBracketModel::NoPlayInTag) g[0]->setText(QStringLiteral("PLAYIN-TBA"));
}

// ---- The player list ----

bool TfrmBracket::RowHasChanges() const {
  const TDataSetState state = FDataModule.tblPicks2->State();
  return (state == dsEdit || state == dsInsert) && FDataModule.tblPicks2->Modified();
}

void TfrmBracket::dblcPlayerDropDown() {
  const bool wasEnabled = EditEnabled;
  EditEnabled = false;
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  const TDataSetState state = picks.State();
  const bool editing = state == dsEdit || state == dsInsert;
  if (editing) dbeTiePoints->UpdateRecord();
  if (RowHasChanges() || FModel.BracketChanged) {
    switch (FPrompter.Ask(kestrova::qkSaveChanges, "Save changes before selecting new player?")) {
      case kestrova::anYes:
        StoreBracket();
        picks.Post();
        break;
      case kestrova::anNo:
        if (editing) picks.Cancel();
        break;
      case kestrova::anCancel:
        // The player chosen before stays, with its changes unsaved and still editable; the list
        // does not open.
        EditEnabled = wasEnabled;
        dblcPlayer->RefuseDropDown();
        return;
    }
  } else if (editing) {
    // Nothing to save: the row's lock goes before the list chooses another row.
    picks.Cancel();
  }
  FModel.BracketChanged = false;
  // The list offers the players as stored now, one another program added included.
  FDataModule.ReadStoredRows(*FDataModule.tblPlayers);
}

void TfrmBracket::dblcPlayerCloseUp() {
  const std::string text = dblcPlayer->Text();
  if (text.empty() || text == PlayerListEmptyText || VarIsNull(dblcPlayer->KeyValue())) return;
  const int32_t chosen = FDataModule.tblPlayers->FieldByName("Id").AsInteger();
  const int32_t before = FShownPlayerId;
  FShownPlayerId = 0;
  try {
    LoadPlayerBracket();
  } catch (...) {
    // Refused (another copy has that bracket open, say): the list and the bracket go back to the
    // player chosen before, so that no one reads the refused bracket as empty; then the refusal
    // is shown.
    ReturnToPlayer(before);
    throw;
  }
  FShownPlayerId = chosen;
}

void TfrmBracket::LoadPlayerBracket() {
  TQORVEXTable& players = *FDataModule.tblPlayers;
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  dbeTiePoints->setEnabled(true);
  if (picks.State() == dsEdit || picks.State() == dsInsert) picks.Cancel();
  const int32_t playerId = players.FieldByName("Id").AsInteger();
  // The bracket as stored now: another program may have saved it, or made the row.
  const std::string filter = "(TourneyId = " + std::to_string(FDataModule.CurrentTourneyId) + ") AND (PlayerId = " +
                             std::to_string(playerId) + ")";
  FDataModule.FilterStoredRows(picks, filter);
  if (picks.Eof()) {
    picks.Append();
    picks.FieldByName("TourneyId").SetAsInteger(FDataModule.CurrentTourneyId);
    picks.FieldByName("PlayerId").SetAsInteger(playerId);
    picks.FieldByName("PlayerType").SetAsString(players.FieldByName("TypeFlag").AsString());
    picks.Post();
    kestrova::FilterTable(picks, filter);
    picks.First();
  }
  kestrova::EditSharedRow(picks, players.FieldByName("Name").AsString() + "'s bracket");
  FillTeamLabels();
  FillGameLabels();
  EnableExchangeButtons();
  EditEnabled = true;
}

void TfrmBracket::ReturnToPlayer(int32_t playerId) {
  if (playerId > 0) {
    try {
      bool found = false;
      kestrova::MoveQuietly([&] { found = FDataModule.tblPlayers->Locate("Id", Variant(playerId), {}); });
      if (found) {
        dblcPlayer->SetKeyValue(Variant(playerId));
        LoadPlayerBracket();
        FShownPlayerId = playerId;
        return;
      }
    } catch (...) {
      // That bracket cannot be had again either (deleted, or now open elsewhere too): the window
      // shows no player, as when it opened. The refusal of the chosen one is the message shown.
    }
  }
  ShowNoPlayer();
}

void TfrmBracket::ShowNoPlayer() {
  EditEnabled = false;
  FModel.BracketChanged = false;
  dblcPlayer->ClearSelection();
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  if (picks.State() == dsEdit || picks.State() == dsInsert) picks.Cancel();
  // No row, so the tie-break box shows no one's guess (the refused player's least of all).
  kestrova::FilterTable(picks, "(TourneyId = " + std::to_string(FDataModule.CurrentTourneyId) + ") AND (PlayerId = 0)");
  dbeTiePoints->setEnabled(false);
  btnExport->setEnabled(false);
  btnImport->setEnabled(false);
  FillTeamLabels();
}

void TfrmBracket::EnableExchangeButtons() {
  const bool player = !ResultsMode && !WhatIfMode && FDataModule.tblPlayers->FieldByName("Id").AsInteger() > 1;
  btnImport->setEnabled(player);
  btnExport->setEnabled(player && !ExportDisabled);
}

// ---- Clicks ----

void TfrmBracket::ClickTeam(int32_t team) {
  if (!EditEnabled) return;
  FModel.ClickTeam(team);
  ShowLabels();
}

void TfrmBracket::MouseResponseSpecial(Qt::MouseButton button) {
  if (!EditEnabled || (button != Qt::LeftButton && button != Qt::RightButton)) return;
  FModel.MouseResponseSpecial(button == Qt::LeftButton);
  ShowLabels();
}

void TfrmBracket::MouseResponse(int32_t game, Qt::MouseButton button) {
  if (!EditEnabled || (button != Qt::LeftButton && button != Qt::RightButton)) return;
  FModel.MouseResponse(game, button == Qt::LeftButton);
  ShowLabels();
}

// ---- Saving and closing ----

void TfrmBracket::StoreBracket() {
  const kestrova::TBracketPicks picks = FModel.StoreBracket();
  TQORVEXTable& table = *FDataModule.tblPicks2;
  for (int32_t game = 0; game < GameCount; ++game)
    table.FieldByName(kestrova::GameColumn(game)).SetAsInteger(picks[static_cast<size_t>(game)]);
}

void TfrmBracket::btnCloseClick() {
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  const bool editing = picks.State() == dsEdit || picks.State() == dsInsert;
  if (editing) dbeTiePoints->UpdateRecord();
  if (RowHasChanges() || FModel.BracketChanged) {
    switch (FPrompter.Ask(kestrova::qkSaveChanges, "Save changes?")) {
      case kestrova::anYes:
        StoreBracket();
        picks.Post();
        FModel.BracketChanged = false;
        if (ResultsMode) FDataModule.BadTeamsBuilt = false;
        break;
      case kestrova::anNo:
        if (editing) picks.Cancel();
        break;
      case kestrova::anCancel:
        // Back to the bracket: nothing saved, nothing discarded.
        return;
    }
  } else if (editing) {
    // Nothing changed: the row is let go rather than left locked in edit state.
    picks.Cancel();
  }
  FModel.BracketChanged = false;
  FClosing = true;
  done(QDialog::Accepted);
  FClosing = false;
}

// ---- The exchange ----

void TfrmBracket::btnExportClick() {
  if (!EditEnabled) return;
  FDataModule.ExportPicks();
}

void TfrmBracket::btnImportClick() {
  if (!EditEnabled) return;
  if (!ExportDisabled) {
    FPrompter.ShowWarning(
        "To avoid confusion (and accidental overwriting of data),\nEXPORTing will now be disabled for this session");
  }
  btnExport->setEnabled(false);
  ExportDisabled = true;
  TfrmImport* chooser = FImportWindow;
  if (chooser == nullptr) {
    if (FOwnImportWindow == nullptr) FOwnImportWindow = new TfrmImport(FDataModule, FPrompter, this);
    chooser = FOwnImportWindow;
  }
  chooser->ImportCancelled = false;
  chooser->exec();
  if (chooser->ImportCancelled) return;
  if (FDataModule.ImportPicks(chooser->ImportFileName)) {
    FillTeamLabels();
    FillGameLabels();
  }
}
