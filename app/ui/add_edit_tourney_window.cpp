#include "app/ui/add_edit_tourney_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QValidator>
#include <QVBoxLayout>
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/ui/db/db_check_box.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/exception_guard.h"
#include "app/ui/numbered_column.h"
#include "app/ui/qt_text.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"

namespace {

constexpr std::array<const char*, 7> RoundCaptions = {"Play-In", "1", "2", "3", "4", "Semi", "Final"};
// The names of the points boxes in the messages that refuse a value.
constexpr std::array<const char*, 7> PointsBoxNames = {"Play-In points", "Round 1 points", "Round 2 points",
                                                       "Round 3 points", "Round 4 points", "Semi points",
                                                       "Final points"};
constexpr const char* FlatPointsBoxName = "Flat Points Per Upset";
// What a points box takes, per correct pick or per upset.
constexpr int64_t MaxPoints = 100000;

// A points value as the boxes take it: decimal digits and nothing else (no sign, blank, hex or
// currency prefix, decimal point or exponent, and only ASCII digits), from 0 to MaxPoints. Anything
// else the integer column's own conversion would either read as some other number or refuse in
// the engine's words. Leading zeros are the number the digits after them spell, as the column's
// conversion reads them, however many there are.
bool IsPointsValue(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^0*([0-9]{1,6})$"));
  const QRegularExpressionMatch match = digits.match(text);
  return match.hasMatch() && match.captured(1).toInt() <= MaxPoints;
}

// Save refuses a box the user changed to anything but a points value.
bool IsRefusedText(const QString& text, const QString& shown) { return text != shown && !IsPointsValue(text); }

// Lets only digits be typed or pasted into a points box; a text pasted with anything else is
// refused whole. Digits outside the range stay in the box but are not accepted, so leaving the box
// does not write them into the row (where the column's conversion would refuse them in the
// engine's words): Save names the box and the range instead.
class TPointsValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    for (const QChar character : input)
      if (character < QLatin1Char('0') || character > QLatin1Char('9')) return Invalid;
    return IsPointsValue(input) ? Acceptable : Intermediate;
  }
};

// The rounds as a sentence names them, for the bonus boxes' tool tips.
constexpr std::array<const char*, 7> RoundNames = {"the play-in game", "round 1", "round 2", "round 3", "round 4",
                                                  "the semifinals", "the final"};

TDBEdit* FieldEdit(TDataSource* source, const std::string& field, QWidget* parent) {
  auto* edit = new TDBEdit(parent);
  edit->setObjectName(QString::fromStdString("edt" + field));
  edit->SetDataSource(source);
  edit->SetDataField(field);
  return edit;
}

}  // namespace

TfrmAddEditTourney::TfrmAddEditTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmAddEditTourney"));
  setWindowTitle(QStringLiteral("Add/Edit Tournament"));
  setModal(true);
  TDataSource* source = FDataModule.dsTourneys;

  auto* layout = new QVBoxLayout(this);

  // ---- Name ----
  auto* nameRow = new QHBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("Tournament &Name:"), this);
  edtName = FieldEdit(source, "Name", this);
  edtName->setMaxLength(50);
  edtName->setMinimumWidth(edtName->fontMetrics().averageCharWidth() * 40);
  nameLabel->setBuddy(edtName);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(edtName, 1);
  layout->addLayout(nameRow);

  // ---- Points per round, with the bonus boxes under rounds 1 to 6 ----
  auto* pointsBox = new QGroupBox(QStringLiteral("Point Values (By Round):"), this);
  auto* grid = new QGridLayout(pointsBox);
  const int editWidth = fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16;
  for (int round = 0; round < 7; ++round) {
    auto* label = new QLabel(QString::fromLatin1(RoundCaptions[static_cast<size_t>(round)]), pointsBox);
    label->setAlignment(Qt::AlignCenter);
    edtPoints[static_cast<size_t>(round)] = FieldEdit(source, kestrova::NumberedColumn("r", round, "p"), pointsBox);
    edtPoints[static_cast<size_t>(round)]->setFixedWidth(editWidth);
    edtPoints[static_cast<size_t>(round)]->setAlignment(Qt::AlignRight);
    edtPoints[static_cast<size_t>(round)]->setValidator(new TPointsValidator(edtPoints[static_cast<size_t>(round)]));
    label->setBuddy(edtPoints[static_cast<size_t>(round)]);
    grid->addWidget(label, 0, round + 1, Qt::AlignHCenter);
    grid->addWidget(edtPoints[static_cast<size_t>(round)], 1, round + 1, Qt::AlignHCenter);
    if (round == 0) lblPlayIn = label;
  }
  grid->addWidget(new QLabel(QStringLiteral("BONUS ->"), pointsBox), 2, 1, Qt::AlignRight);
  for (int round = 1; round <= 6; ++round) {
    auto* box = new QCheckBox(pointsBox);
    box->setObjectName(QStringLiteral("chkBonus%1").arg(round));
    box->setToolTip(
        QStringLiteral("Upset bonus counts in %1").arg(QLatin1String(RoundNames[static_cast<size_t>(round)])));
    chkBonus[static_cast<size_t>(round - 1)] = box;
    grid->addWidget(box, 2, round + 1, Qt::AlignHCenter);
  }
  layout->addWidget(pointsBox);

  // ---- The two Y/N boxes ----
  chkNarrowRpt = new TDBCheckBox(
      QStringLiteral("Print Narrow Bracket &Reports (if your printer  truncates the edge)"), this);
  chkNarrowRpt->setObjectName(QStringLiteral("chkNarrowRpt"));
  chkPlayIn = new TDBCheckBox(QStringLiteral("This tournament supports the \"&play-in\" game (for #16 seed)"), this);
  chkPlayIn->setObjectName(QStringLiteral("chkPlayIn"));
  for (TDBCheckBox* box : {chkNarrowRpt, chkPlayIn}) {
    box->SetDataSource(source);
    box->SetValueChecked("Y");
    box->SetValueUnchecked("N");
    layout->addWidget(box);
  }
  chkNarrowRpt->SetDataField("NarrowRptFlag");
  chkPlayIn->SetDataField("PlayInFlag");

  // ---- Bonus mode ----
  grpBonus = new QGroupBox(QStringLiteral(" Bonus Points "), this);
  auto* bonusLayout = new QGridLayout(grpBonus);
  rbNoBonus = new QRadioButton(QStringLiteral("No &Bonus Points"), grpBonus);
  rbFlatPoints = new QRadioButton(QStringLiteral("&Flat Points Per Upset"), grpBonus);
  rbSeedDifference = new QRadioButton(QStringLiteral("Bonus = Seed &Difference"), grpBonus);
  rbSeedNumber = new QRadioButton(QStringLiteral("Bonus = S&eed#"), grpBonus);
  rbNoBonus->setChecked(true);
  edtFlatPoints = new QLineEdit(QStringLiteral("0"), grpBonus);
  edtFlatPoints->setObjectName(QStringLiteral("edtFlatPoints"));
  edtFlatPoints->setFixedWidth(editWidth);
  edtFlatPoints->setAlignment(Qt::AlignRight);
  edtFlatPoints->setValidator(new TPointsValidator(edtFlatPoints));
  bonusLayout->addWidget(rbNoBonus, 0, 0);
  bonusLayout->addWidget(rbFlatPoints, 1, 0);
  bonusLayout->addWidget(edtFlatPoints, 1, 1, Qt::AlignLeft);
  bonusLayout->addWidget(rbSeedDifference, 2, 0);
  bonusLayout->addWidget(rbSeedNumber, 3, 0);
  bonusLayout->setColumnStretch(2, 1);
  layout->addWidget(grpBonus);

  // ---- Save and Cancel ----
  auto* buttons = new QDialogButtonBox(this);
  btnSave = buttons->addButton(QStringLiteral("&Save"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btnSave->setDefault(true);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnSave, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnSaveClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(chkPlayIn, &QCheckBox::clicked, this, [this] { kestrova::RunGuarded([this] { chkPlayInClick(); }); });
  for (QRadioButton* button : {rbNoBonus, rbFlatPoints, rbSeedDifference, rbSeedNumber})
    connect(button, &QRadioButton::clicked, this, [this] { kestrova::RunGuarded([this] { UpdateBonusControls(); }); });

  // Tab order follows the window from top to bottom.
  QWidget* previous = edtName;
  for (QWidget* next : std::initializer_list<QWidget*>{
           edtPoints[0], edtPoints[1], edtPoints[2], edtPoints[3], edtPoints[4], edtPoints[5], edtPoints[6],
           chkBonus[0], chkBonus[1], chkBonus[2], chkBonus[3], chkBonus[4], chkBonus[5], chkNarrowRpt, chkPlayIn,
           rbNoBonus, rbFlatPoints, edtFlatPoints, rbSeedDifference, rbSeedNumber, btnSave, btnCancel}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

TfrmAddEditTourney::~TfrmAddEditTourney() = default;

void TfrmAddEditTourney::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    kestrova::RunGuarded([this] { FormShow(); });
    edtName->setFocus();
    edtName->selectAll();
  }
}

void TfrmAddEditTourney::FormShow() {
  const bool playIn = FDataModule.tblTourneys->FieldByName("PlayInFlag").AsString() == "Y";
  edtPoints[0]->setEnabled(playIn);
  lblPlayIn->setEnabled(playIn);
  LoadBonusControls();
  TQORVEXTable& tourneys = *FDataModule.tblTourneys;
  for (size_t round = 0; round < edtPoints.size(); ++round) {
    FShownPoints[round] = edtPoints[round]->text();
    FStoredPoints[round] = tourneys.FieldByName(edtPoints[round]->DataField()).AsString();
  }
  FShownFlatPoints = edtFlatPoints->text();
}

bool TfrmAddEditTourney::PointsInRange() {
  // Only what the user entered is checked: a value stored outside the range (by another program,
  // or before the range was kept) stays as it is unless it is edited. An edited box holds digits
  // only (its validator sees to that), but an emptied box or one with too many digits reaches here.
  // A disabled box is not the user's to mend: Save keeps its stored value instead.
  const auto refused = [&](QLineEdit* box, const QString& shown, const char* name) {
    if (!box->isEnabled() || !IsRefusedText(box->text(), shown)) return false;
    FPrompter.ShowWarning(std::string(name) + " must be a whole number from 0 to " + std::to_string(MaxPoints) + ".");
    box->setFocus();
    box->selectAll();
    return true;
  };
  for (size_t round = 0; round < edtPoints.size(); ++round)
    if (refused(edtPoints[round], FShownPoints[round], PointsBoxNames[round])) return false;
  return !refused(edtFlatPoints, FShownFlatPoints, FlatPointsBoxName);
}

void TfrmAddEditTourney::KeepDisabledPoints() {
  TQORVEXTable& tourneys = *FDataModule.tblTourneys;
  for (size_t round = 0; round < edtPoints.size(); ++round) {
    TDBEdit* box = edtPoints[round];
    // The column may hold a value the box wrote when it last lost the focus, and the box a text
    // that posting would write: setting the column to the value from before drops both.
    if (!box->isEnabled() && IsRefusedText(box->text(), FShownPoints[round]))
      tourneys.FieldByName(box->DataField()).SetAsString(FStoredPoints[round]);
  }
}

void TfrmAddEditTourney::LoadBonusControls() {
  TQORVEXTable& tourneys = *FDataModule.tblTourneys;
  switch (tourneys.FieldByName("BonusMode").AsInteger()) {
    case 0: rbNoBonus->setChecked(true); break;
    case 1: rbFlatPoints->setChecked(true); break;
    case 2: rbSeedDifference->setChecked(true); break;
    case 3: rbSeedNumber->setChecked(true); break;
    default: break;
  }
  for (int round = 1; round <= 6; ++round)
    chkBonus[static_cast<size_t>(round - 1)]->setChecked(
        tourneys.FieldByName("Bonus" + std::to_string(round) + "Enabled").AsInteger() == 1);
  edtFlatPoints->setText(kestrova::AnsiToQString(tourneys.FieldByName("BonusFlatPoints").AsString()));
  UpdateBonusControls();
}

void TfrmAddEditTourney::UpdateBonusControls() {
  for (QCheckBox* box : chkBonus) box->setEnabled(!rbNoBonus->isChecked());
  edtFlatPoints->setEnabled(rbFlatPoints->isChecked());
}

void TfrmAddEditTourney::chkPlayInClick() {
  edtPoints[0]->setEnabled(chkPlayIn->isChecked());
  lblPlayIn->setEnabled(chkPlayIn->isChecked());
}

void TfrmAddEditTourney::btnSaveClick() {
  // The name first, the window's first box: a name the tables cannot hold is refused before any
  // other column is touched.
  edtName->UpdateRecord();
  if (!PointsInRange()) return;
  KeepDisabledPoints();
  TQORVEXTable& tourneys = *FDataModule.tblTourneys;
  int bonusMode = 0;
  if (rbFlatPoints->isChecked()) bonusMode = 1;
  else if (rbSeedDifference->isChecked()) bonusMode = 2;
  else if (rbSeedNumber->isChecked()) bonusMode = 3;
  tourneys.FieldByName("BonusMode").SetAsInteger(bonusMode);
  for (int round = 1; round <= 6; ++round)
    tourneys.FieldByName("Bonus" + std::to_string(round) + "Enabled")
        .SetAsInteger(chkBonus[static_cast<size_t>(round - 1)]->isChecked() ? 1 : 0);
  // The box holds a value the check above took, or the text the row's stored value showed (an
  // empty one for a stored null, which stays null); a disabled box that holds neither keeps the
  // stored value.
  const bool keepFlatPoints =
      !edtFlatPoints->isEnabled() && IsRefusedText(edtFlatPoints->text(), FShownFlatPoints);
  tourneys.FieldByName("BonusFlatPoints")
      .SetAsString(kestrova::QStringToAnsi(keepFlatPoints ? FShownFlatPoints : edtFlatPoints->text()));
  tourneys.Post();

  // Only a stored row changes the open tournament's play-in state: a failed post above leaves it
  // as it was.
  FDataModule.PlayInEnabled = tourneys.FieldByName("PlayInFlag").AsString() == "Y";
  FDataModule.ConfigurePlayIn();
  if (NewMode) {
    // The posted row is the new tournament: its own Id, never the highest Id of the table, which
    // another program adding a tournament at the same moment would change.
    const TField& id = tourneys.FieldByName("Id");
    FDataModule.AddPseudoPlayers(id.IsNull() || id.AsInteger() <= 0 ? -1 : id.AsInteger());
  }
  accept();
}

bool TfrmAddEditTourney::RowBeingEdited() const {
  const TDataSetState state = FDataModule.tblTourneys->State();
  return state == dsEdit || state == dsInsert;
}

void TfrmAddEditTourney::btnCancelClick() {
  if (RowBeingEdited()) FDataModule.tblTourneys->Cancel();
  QDialog::reject();
}

void TfrmAddEditTourney::reject() {
  kestrova::RunGuarded([this] { btnCancelClick(); });
}
