#include "app/ui/program_parts.h"

#include "app/data/data_module.h"
#include "app/data/remote_data_module.h"
#include "app/ui/about_window.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/bracket_window.h"
#include "app/ui/download_config_window.h"
#include "app/ui/help_window.h"
#include "app/ui/import_window.h"
#include "app/ui/main_window.h"
#include "app/ui/select_tourney_window.h"
#include "app/ui/standings_window.h"
#include "platform/data/application.h"

namespace kestrova {

struct TProgramParts::TOwnedWindows {
  std::unique_ptr<TfrmMain> frmMain;
  std::unique_ptr<TfrmBracket> frmBracket;
  std::unique_ptr<TfrmAddEditTourney> frmAddEditTourney;
  std::unique_ptr<TfrmSelectTourney> frmSelectTourney;
  std::unique_ptr<TfrmAddEditPlayer> frmAddEditPlayer;
  std::unique_ptr<TfrmAddEditTeams> frmAddEditTeams;
  std::unique_ptr<TfrmAbout> frmAbout;
  std::unique_ptr<TfrmHelp> frmHelp;
  std::unique_ptr<TfrmStandings> frmStandings;
  std::unique_ptr<TfrmImport> frmImport;
  Tdmr* dmr = nullptr;
  std::unique_ptr<TfrmDownloadConfig> frmDownloadConfig;
};

namespace {

// Makes one window and records it at once, so that a window made later can reach the earlier ones.
template <class TWindow, class... Args>
void Make(std::unique_ptr<TWindow>& holder, TWindow*& entry, Args&&... args) {
  holder = std::make_unique<TWindow>(std::forward<Args>(args)...);
  entry = holder.get();
}

}  // namespace

TProgramParts::TProgramParts(TPrompter& prompter, const TProgramSettings& settings, const std::string& privateDir)
    : FSettings(settings), FOwned(std::make_unique<TOwnedWindows>()) {
  try {
    FDataModule = CreateComponent<TdmodMain>(Application(), prompter, privateDir);
    TdmodMain& dmod = *FDataModule;
    TOwnedWindows& own = *FOwned;
    Make(own.frmMain, FWindows.frmMain, dmod, prompter, FSettings, FWindows);
    // The modal windows belong to the main window, so that they open centred over it.
    QWidget* main = own.frmMain.get();
    Make(own.frmBracket, FWindows.frmBracket, dmod, prompter, main);
    Make(own.frmAddEditTourney, FWindows.frmAddEditTourney, dmod, prompter, main);
    Make(own.frmSelectTourney, FWindows.frmSelectTourney, dmod, prompter, main);
    Make(own.frmAddEditPlayer, FWindows.frmAddEditPlayer, dmod, prompter, main);
    Make(own.frmAddEditTeams, FWindows.frmAddEditTeams, dmod, prompter, main);
    Make(own.frmAbout, FWindows.frmAbout, dmod, prompter, main);
    Make(own.frmHelp, FWindows.frmHelp, dmod, prompter, main);
    Make(own.frmStandings, FWindows.frmStandings, dmod, prompter, main);
    Make(own.frmImport, FWindows.frmImport, dmod, prompter, main);
    // The bracket editor's import shows this one chooser, which keeps the last chosen path.
    FWindows.frmBracket->SetImportWindow(FWindows.frmImport);
    own.dmr = CreateComponent<Tdmr>(Application(), FSettings);
    FWindows.dmr = own.dmr;
    Make(own.frmDownloadConfig, FWindows.frmDownloadConfig, dmod, prompter, main);
  } catch (...) {
    FreeAll();
    throw;
  }
}

TProgramParts::~TProgramParts() { FreeAll(); }

// The windows go before the data module whose data sources they are linked to; the data module
// goes before its session's private folder (the caller's) is removed.
void TProgramParts::FreeAll() noexcept {
  TOwnedWindows& own = *FOwned;
  own.frmDownloadConfig.reset();
  if (own.dmr != nullptr) FreeComponent(own.dmr);
  own.dmr = nullptr;
  own.frmImport.reset();
  own.frmStandings.reset();
  own.frmHelp.reset();
  own.frmAbout.reset();
  own.frmAddEditTeams.reset();
  own.frmAddEditPlayer.reset();
  own.frmSelectTourney.reset();
  own.frmAddEditTourney.reset();
  own.frmBracket.reset();
  own.frmMain.reset();
  if (FDataModule != nullptr) FreeComponent(FDataModule);
  FDataModule = nullptr;
  FWindows = TProgramWindows{};
}

}  // namespace kestrova
