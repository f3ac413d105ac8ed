/*
 * Edits the tournament's team row: four region names, 64 bracket slots, the two play-in teams and
 * the region their winner joins. The boxes are bound to one data source, and both imports write
 * into the same row through ApplyTeamValues, so nothing they bring is stored until btnSaveClick
 * posts it; leaving through reject() cancels the edit. FormActive keeps the region group from
 * rewriting slots while the window is hidden, and FDownloading keeps the window open during a
 * download. An import reads and checks its whole file before it touches the row.
 */
#include "app/ui/add_edit_teams_window.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <utility>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/pool/bracket_numbering.h"
#include "app/pool/config_reader.h"
#include "app/pool/team_file_reader.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_radio_group.h"
#include "app/ui/exception_guard.h"
#include "app/ui/http_client.h"
#include "app/data/message_with_reason.h"
#include "app/ui/qt_text.h"
#include "app/ui/busy_cursor.h"
#include "db/components/qorvex_table.h"
#include "platform/base/text.h"
#include "platform/data/field.h"
#include "platform/io/file_system.h"

namespace {

constexpr const char* OverwriteQuestion = "This will overwrite the teams for this tournament. Continue?";
constexpr const char* InstantQuestion =
    "This will overwrite the teams for this tournament. \nYou must be connected to the Internet to proceed with "
    "INSTANT IMPORT.\nContinue?";
constexpr const char* ImportComplete = "Team Import complete!";
constexpr const char* ImportFailed = "Team Import failed!";
constexpr const char* InstantNotAvailable = "INSTANT IMPORT files not available at this time -- sorry!";
constexpr const char* ConfigIncomplete =
    "Current Configuration XML file does not appear to be correct/complete.  Try downloading latest Current Config "
    "(Setup menu) and try again.";
// Stands in the slot that the play-in winner will take. rgPlayInRegionClick finds it again by
// exact comparison, so with another text here the placeholders in rows already stored would no
// longer be recognised.
constexpr const char* PlayInPlaceholder = "PLAYIN-TBA";
constexpr const char* Note =
    "(NOTE: Region 1 (R1) plays Region 2 (R2) in SemiFinals, Region 3 (R3) plays Region 4 (R4) in SemiFinals)";

// Makes a box bound to one column and named after it, such as edtTeam17Name for Team17Name. The
// parent owns the box; the caller chooses the length limit.
TDBEdit* FieldEdit(TDataSource* source, const std::string& field, int maxLength, QWidget* parent) {
  auto* edit = new TDBEdit(parent);
  edit->setObjectName(QString::fromStdString("edt" + field));
  edit->SetDataSource(source);
  edit->SetDataField(field);
  edit->setMaxLength(maxLength);
  return edit;
}

// The name a download replaces in the pool folder: the file that is there under any letter case,
// else the name itself.
std::string TargetName(const std::string& name) {
  std::string actual;
  kestrova::FsLookupName(name, actual);
  return actual;
}

// The team file the configuration names, as the pool folder spells it: the configuration's texts
// are Windows-1252, the file system's names UTF-8.
std::string TeamFilePath(const TdmodMain& dataModule) { return AnsiToUtf8(dataModule.TeamFileName); }

// Why the configuration names no team file when it could not be read, as the configuration
// download gives it; empty otherwise. A team import shows it in place of its own reason.
std::string ConfigRefusal(const TdmodMain& dataModule) {
  if (!dataModule.TeamFileName.empty()) return {};
  return dataModule.ConfigRefusal;
}

}  // namespace

// Fills edtRegions at 1 to 4 and edtTeams at 1 to 66, the numbers used in the column names. The
// other methods use the same indexes, so every one of these boxes must exist before the window is
// shown.
TfrmAddEditTeams::TfrmAddEditTeams(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmAddEditTeams"));
  setWindowTitle(QStringLiteral("Setup Teams/Seedings"));
  setModal(true);
  TDataSource* source = FDataModule.dsTeams;
  // Room for 22 average characters and a margin, a little more than the 20 that a team name may
  // have: 166 pixels when the average character takes 7.
  const int teamWidth = fontMetrics().averageCharWidth() * 22 + 12;

  auto* layout = new QVBoxLayout(this);
  auto* regions = new QGridLayout;
  regions->setHorizontalSpacing(16);
  for (int region = 1; region <= 4; ++region) {
    auto* box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("grpRegion%1").arg(region));
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(2);
    auto* regionLabel = new QLabel(QStringLiteral("R%1").arg(region), box);
    regionLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    edtRegions[static_cast<size_t>(region)] = FieldEdit(source, "Region" + std::to_string(region) + "Name", 15, box);
    edtRegions[static_cast<size_t>(region)]->setFixedWidth(teamWidth);
    regionLabel->setBuddy(edtRegions[static_cast<size_t>(region)]);
    grid->addWidget(regionLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(edtRegions[static_cast<size_t>(region)], 0, 1);
    for (int slot = 1; slot <= 16; ++slot) {
      // Each region holds 16 consecutive team numbers: region 1 has 1 to 16, and slot 5 of region
      // 3 is team 37. Region 4 ends at 64, which leaves 65 and 66 for the play-in pair.
      const int team = (region - 1) * 16 + slot;
      // The slot is a place in the bracket, not a seed; the seed shown beside it comes from the
      // shared numbering.
      auto* seed = new QLabel(QString::number(kestrova::SeedOfTeam(team)), box);
      seed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      TDBEdit* edit = FieldEdit(source, "Team" + std::to_string(team) + "Name", 20, box);
      edit->setFixedWidth(teamWidth);
      edtTeams[static_cast<size_t>(team)] = edit;
      seed->setBuddy(edit);
      grid->addWidget(seed, slot, 0);
      grid->addWidget(edit, slot, 1);
    }
    // Regions 1 and 2 side by side, then 3 and 4.
    regions->addWidget(box, 0, region - 1);
  }
  layout->addLayout(regions);

  lblNote = new QLabel(QString::fromLatin1(Note), this);
  lblNote->setAlignment(Qt::AlignCenter);
  layout->addWidget(lblNote);

  // ---- The play-in game and its region ----
  auto* playIn = new QHBoxLayout;
  auto* pair = new QGridLayout;
  lblPlayInGame = new QLabel(QStringLiteral("PLAY-IN GAME"), this);
  lblPlayInGame->setStyleSheet(QStringLiteral("font-weight: bold;"));
  lblPlayInA = new QLabel(QStringLiteral("a"), this);
  lblPlayInB = new QLabel(QStringLiteral("b"), this);
  edtTeams[65] = FieldEdit(source, "Team65Name", 20, this);
  edtTeams[66] = FieldEdit(source, "Team66Name", 20, this);
  edtTeams[65]->setFixedWidth(teamWidth);
  edtTeams[66]->setFixedWidth(teamWidth);
  lblPlayInA->setBuddy(edtTeams[65]);
  lblPlayInB->setBuddy(edtTeams[66]);
  pair->addWidget(lblPlayInGame, 0, 0, 1, 2);
  pair->addWidget(lblPlayInA, 1, 0, Qt::AlignRight);
  pair->addWidget(edtTeams[65], 1, 1);
  pair->addWidget(lblPlayInB, 2, 0, Qt::AlignRight);
  pair->addWidget(edtTeams[66], 2, 1);
  playIn->addLayout(pair);
  auto* winner = new QVBoxLayout;
  lblPlayInWinner = new QLabel(QStringLiteral("Play-In Game Winner"), this);
  lblPlayInSeed = new QLabel(QStringLiteral("is #16 seed in:"), this);
  winner->addStretch();
  winner->addWidget(lblPlayInWinner);
  winner->addWidget(lblPlayInSeed);
  winner->addStretch();
  playIn->addSpacing(12);
  playIn->addLayout(winner);
  rgPlayInRegion = new TDBRadioGroup(this);
  rgPlayInRegion->setObjectName(QStringLiteral("rgPlayInRegion"));
  rgPlayInRegion->SetItems({QStringLiteral("Region 1"), QStringLiteral("Region 2"), QStringLiteral("Region 3"),
                            QStringLiteral("Region 4")});
  // The stored values match the order of the items, so the region's number is the item's index
  // plus one; rgPlayInRegionClick relies on this.
  rgPlayInRegion->SetValues({"1", "2", "3", "4"});
  rgPlayInRegion->SetDataSource(source);
  rgPlayInRegion->SetDataField("PlayInRegion");
  playIn->addWidget(rgPlayInRegion);
  playIn->addStretch();

  // ---- Buttons ----
  auto* buttons = new QVBoxLayout;
  btnImport = new QPushButton(QStringLiteral("Import From File"), this);
  btnInstantImport = new QPushButton(QStringLiteral("Instant Import (via Web)"), this);
  btnSave = new QPushButton(QStringLiteral("&Save"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter in a box presses Save, not one of the import buttons.
  btnSave->setDefault(true);
  auto* importRow = new QHBoxLayout;
  importRow->addWidget(btnImport);
  importRow->addWidget(btnInstantImport);
  auto* saveRow = new QHBoxLayout;
  saveRow->addStretch();
  saveRow->addWidget(btnSave);
  saveRow->addWidget(btnCancel);
  buttons->addStretch();
  buttons->addLayout(importRow);
  buttons->addLayout(saveRow);
  playIn->addLayout(buttons);
  layout->addLayout(playIn);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnSave, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnSaveClick(); }); });
  // The button goes to reject(), where Qt also sends Escape and the title bar's close button, so
  // each of these ways out cancels the row's edit.
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnImportClick(); }); });
  connect(btnInstantImport, &QPushButton::clicked, this,
          [this] { kestrova::RunGuarded([this] { btnInstantImportClick(); }); });
  connect(rgPlayInRegion, &TDBRadioGroup::ItemClicked, this,
          [this](int) { kestrova::RunGuarded([this] { rgPlayInRegionClick(); }); });

  // Tab order: the regions in order, each name then its slots, then the play-in pair.
  QWidget* previous = nullptr;
  // Links each control to the one before it; the first has none. Qt builds the order pair by pair,
  // so the calls must follow the wanted order from start to end.
  auto chain = [&](QWidget* next) {
    if (previous != nullptr) setTabOrder(previous, next);
    previous = next;
  };
  for (int region = 1; region <= 4; ++region) {
    chain(edtRegions[static_cast<size_t>(region)]);
    for (int slot = 1; slot <= 16; ++slot) chain(edtTeams[static_cast<size_t>((region - 1) * 16 + slot)]);
  }
  // The list's type is spelled out because the controls are of different classes, from which no
  // common type would be deduced.
  for (QWidget* next : std::initializer_list<QWidget*>{edtTeams[65], edtTeams[66], rgPlayInRegion, btnImport,
                                                       btnInstantImport, btnSave, btnCancel})
    chain(next);
}

TfrmAddEditTeams::~TfrmAddEditTeams() = default;

void TfrmAddEditTeams::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Restoring a minimised window also sends a show event, a spontaneous one; it must not move the
  // focus away from the box the user was in.
  if (!event->spontaneous()) {
    kestrova::RunGuarded([this] { FormShow(); });
    edtTeams[1]->setFocus();
  }
}

void TfrmAddEditTeams::hideEvent(QHideEvent* event) {
  // From here until the next FormShow, a change of the region group no longer moves the
  // placeholder. Minimising is spontaneous and leaves the flag as it is.
  if (!event->spontaneous()) FormActive = false;
  QDialog::hideEvent(event);
}

// Opens the region group's handler for clicks and enables the play-in controls just when the data
// module has the play-in game switched on. The flag is read at each showing, so a change made in
// between is picked up.
void TfrmAddEditTeams::FormShow() {
  FormActive = true;
  const bool playIn = FDataModule.PlayInEnabled;
  for (QWidget* control : std::initializer_list<QWidget*>{rgPlayInRegion, lblPlayInGame, lblPlayInA, lblPlayInB,
                                                          lblPlayInWinner, lblPlayInSeed, edtTeams[65], edtTeams[66]})
    control->setEnabled(playIn);
}

// Moves the placeholder to the chosen region's play-in slot. Going from region 2 to 3 blanks the
// slot of region 2 and writes the placeholder into that of region 3, over whatever name was there.
void TfrmAddEditTeams::rgPlayInRegionClick() {
  if (!FormActive) return;
  const int region = rgPlayInRegion->ItemIndex() + 1;
  // With no item chosen, an index of -1 gives region 0, which has no play-in slot.
  if (region < 1 || region > 4) return;
  TQORVEXTable& teams = *FDataModule.tblTeams;
  for (int r = 1; r <= 4; ++r) {
    // A slot is blanked just when its box shows the placeholder, so real team names in the other
    // regions' play-in slots stay.
    TDBEdit* edit = edtTeams[static_cast<size_t>(kestrova::PlayInSlotOfRegion(r))];
    if (kestrova::QStringToAnsi(edit->text()) == PlayInPlaceholder)
      teams.FieldByName(edit->DataField()).SetAsString(" ");
  }
  TDBEdit* chosen = edtTeams[static_cast<size_t>(kestrova::PlayInSlotOfRegion(region))];
  teams.FieldByName(chosen->DataField()).SetAsString(PlayInPlaceholder);
}

void TfrmAddEditTeams::btnSaveClick() {
  TQORVEXTable& teams = *FDataModule.tblTeams;
  // Texts still being typed reach the row first, so that what is saved is what is shown; in the
  // order of the window, so that a text refused brings the user back to the first such box.
  for (int region = 1; region <= 4; ++region) {
    edtRegions[static_cast<size_t>(region)]->UpdateRecord();
    for (int slot = 1; slot <= 16; ++slot) edtTeams[static_cast<size_t>((region - 1) * 16 + slot)]->UpdateRecord();
  }
  edtTeams[65]->UpdateRecord();
  edtTeams[66]->UpdateRecord();
  // The region is read from the row after the boxes have been written to it. Both calls come
  // before the Post: if one throws, the row stays unposted and accept() is not reached, so the
  // window stays open with the user's entries.
  FDataModule.SavePlayInRegion(teams.FieldByName("PlayInRegion").AsInteger());
  FDataModule.ConfigurePlayIn();
  // When nothing was changed the row is not in an edit state, and there is nothing to post.
  if (teams.State() == dsEdit || teams.State() == dsInsert) teams.Post();
  accept();
}

void TfrmAddEditTeams::btnCancelClick() {
  TQORVEXTable& teams = *FDataModule.tblTeams;
  if (teams.State() == dsEdit || teams.State() == dsInsert) teams.Cancel();
}

void TfrmAddEditTeams::reject() {
  // Disabling the buttons does not stop Escape or the title bar's close button. Leaving in the
  // middle of a download would cancel the edit and hide the window, and the download's end would
  // then write teams into a row no longer on show.
  if (FDownloading) return;
  kestrova::RunGuarded([this] { btnCancelClick(); });
  QDialog::reject();
}

// Writes the values into the row, all of them or none: an exception puts the earlier contents back
// and goes on to the caller. The row is left in edit state, for Save to post or Cancel to drop.
void TfrmAddEditTeams::ApplyTeamValues(const std::vector<kestrova::TTeamFileValue>& values) {
  TQORVEXTable& teams = *FDataModule.tblTeams;
  // An edit already open is kept, so what the user has typed in columns the file does not name
  // survives the import.
  if (teams.State() != dsEdit && teams.State() != dsInsert) teams.Edit();
  std::vector<std::pair<TField*, Variant>> written;
  try {
    for (const kestrova::TTeamFileValue& value : values) {
      TField& field = teams.FieldByName(value.Column);
      // The old value is noted before the write, so a field whose own write fails is restored too.
      written.emplace_back(&field, field.AsVariant());
      field.SetAsString(value.Value);
    }
  } catch (...) {
    // Backwards, because a column may come twice. If Team1Name goes from A to B to C, the list
    // holds A and then B; restoring B first and A last ends with A.
    for (auto it = written.rbegin(); it != written.rend(); ++it) it->first->SetAsVariant(it->second);
    throw;
  }
}

void TfrmAddEditTeams::btnImportClick() {
  if (FPrompter.Ask(kestrova::qkOverwrite, OverwriteQuestion) != kestrova::anYes) return;
  // Held in an optional so that it can be ended before a message waits for the user; if
  // ApplyTeamValues throws, its destructor ends it.
  std::optional<kestrova::TBusyCursor> busy(std::in_place);
  std::string bytes;
  std::string error;
  std::vector<kestrova::TTeamFileValue> values;
  // The second step runs just when the first succeeds, so the error comes from the step that
  // failed. The row has not been touched yet.
  if (!kestrova::LoadTeamFileBytes(TeamFilePath(FDataModule), bytes, error) ||
      !kestrova::ReadTeamFile(bytes, values, error)) {
    busy.reset();
    // When the configuration itself was refused there is no team file name, and the loader's
    // complaint would hide the real cause; the refusal is shown instead.
    const std::string refusal = ConfigRefusal(FDataModule);
    FPrompter.ShowError(kestrova::WithReason(ImportFailed, refusal.empty() ? error : refusal));
    return;
  }
  ApplyTeamValues(values);
  busy.reset();
  FPrompter.ShowMessage(ImportComplete);
}

// Builds one address for each of the four configured places that is set and not empty; with places
// 1 and 3 set, the list has two entries. The file name is appended as it is, so the configured
// text must bring its own separator. Without a team file name the list is empty.
std::vector<std::string> TfrmAddEditTeams::InstantImportUrls() const {
  std::vector<std::string> urls;
  if (FDataModule.TeamFileName.empty()) return urls;
  for (size_t k = 1; k <= 4; ++k)
    if (FDataModule.ConfigUrlSet[k] && !FDataModule.ConfigUrl[k].empty())
      urls.push_back(FDataModule.ConfigUrl[k] + FDataModule.TeamFileName);
  return urls;
}

void TfrmAddEditTeams::btnInstantImportClick() {
  const std::vector<std::string> urls = InstantImportUrls();
  if (urls.empty()) {
    const std::string refusal = ConfigRefusal(FDataModule);
    FPrompter.ShowWarning(refusal.empty() ? std::string(ConfigIncomplete)
                                          : kestrova::WithReason(ConfigIncomplete, refusal));
    return;
  }
  if (FPrompter.Ask(kestrova::qkOverwrite, InstantQuestion) != kestrova::anYes) return;
  // bounded(n) gives 0 to n - 1, and the empty list has been dealt with above. One place is picked
  // at random and tried; a failure does not move on to another.
  const std::string& url = urls[QRandomGenerator::global()->bounded(static_cast<quint32>(urls.size()))];

  // Declared outside the callback, which fills it while checking the file; the same values go into
  // the row once Download has returned, without a second reading.
  std::vector<kestrova::TTeamFileValue> values;
  kestrova::THttpClient client(FSettings.HttpTimeoutSeconds, this);
  // Set before the download starts and cleared after it, so that reject() refuses to close the
  // window in between.
  FDownloading = true;
  for (QPushButton* button : {btnSave, btnCancel, btnImport, btnInstantImport}) button->setEnabled(false);
  const auto outcome = client.Download(
      kestrova::AnsiToQString(url), TargetName(TeamFilePath(FDataModule)), kestrova::TeamFileByteLimit,
      [&](const std::string& tempPath, std::string& why) {
        // A downloaded team file starts with its root element, nothing before it.
        if (!TdmodMain::FileBeginsWith(tempPath, "<Teams")) return false;
        std::string bytes;
        return kestrova::LoadTeamFileBytes(tempPath, bytes, why) && kestrova::ReadTeamFile(bytes, values, why);
      });
  for (QPushButton* button : {btnSave, btnCancel, btnImport, btnInstantImport}) button->setEnabled(true);
  FDownloading = false;
  // A refusal that carries no reason falls through to the general message below, as do the other
  // failures.
  if (outcome == kestrova::THttpClient::TOutcome::Refused && !client.Error().empty()) {
    // A file the reader refused: its reason tells the organiser what the server sent.
    FPrompter.ShowError(kestrova::WithReason(InstantNotAvailable, client.Error()));
    return;
  }
  if (outcome != kestrova::THttpClient::TOutcome::Replaced) {
    FPrompter.ShowError(InstantNotAvailable);
    return;
  }
  // Reached just when the file passed the check and took its place in the pool folder. As with an
  // import from file, the teams are now in the row but not yet posted.
  ApplyTeamValues(values);
  FPrompter.ShowMessage(ImportComplete);
}
