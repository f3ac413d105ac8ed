// The teams window (with and without the play-in game, filled from the example team file), the
// configuration download, About and Help as a user sees them, each required to fit a 1366x768
// screen. With KESTROVA_SCREENSHOT_DIR set (the screenshot script sets it under Xvfb) the pictures
// are also saved there as PNG files.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/about_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/download_config_window.h"
#include "app/ui/help_window.h"
#include "app/ui/program_fixture.h"

namespace kestrova::app_tests {
namespace {

class WindowPicturesSetup : public TProgramTest {
 protected:
  void Picture(QWidget& window, const char* name) {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    TakePicture(window, name);
  }

  // The shipped examples put into the pool folder, as the README tells an organiser to do.
  void CopyExamples() {
    const std::filesystem::path examples = std::filesystem::path(KESTROVA_SOURCE_DIR) / "docs" / "examples";
    for (const char* name : {"KVCONFIG.XML", "KVTEAMS2026.XML"})
      std::filesystem::copy_file(examples / name, Pool.File(name),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // The teams window of a new tournament, filled by Import From File, its picture taken.
  void TeamsPicture(bool playIn, const char* name) {
    // The new tournament is the one active tournament, so that Open Tournament offers it.
    Module().ClearActiveFlags();
    AddTourney(playIn ? "Office Pool 2026" : "Family Pool 2026", true, playIn);
    OpenActiveTourney();
    ASSERT_EQ(Module().PlayInEnabled, playIn);
    TfrmAddEditTeams& window = *Windows().frmAddEditTeams;
    WhileModal(&window, [&] {
      Prompter.YesNoAnswers.push_back(true);
      window.btnImport->click();
      EXPECT_EQ(Prompter.Messages().back(), "Team Import complete!");
      Picture(window, name);
      window.btnSave->click();
    }, [&] { Main().mnuSetupTeams->trigger(); });
    Main().mnuFileClose->trigger();
  }
};

TEST_F(WindowPicturesSetup, TeamsWindowWithAndWithoutThePlayInGame) {
  CopyExamples();
  Start();
  ASSERT_EQ(Module().TeamFileName, "KVTEAMS2026.XML");
  TeamsPicture(false, "teams");
  TeamsPicture(true, "teams-playin");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowPicturesSetup, DownloadAboutAndHelp) {
  CopyExamples();
  Settings.WebAddress = "www.kestrova.example";
  Settings.DownloadHost = "downloads.example.invalid";
  Start();
  TfrmDownloadConfig& download = *Windows().frmDownloadConfig;
  WhileModal(&download, [&] {
    Picture(download, "download-config");
    download.btnClose->click();
  }, [&] { Main().DownloadCurrentConfig1->trigger(); });
  TfrmAbout& about = *Windows().frmAbout;
  WhileModal(&about, [&] {
    Picture(about, "about");
    about.btnClose->click();
  }, [&] { Main().About1->trigger(); });
  TfrmHelp& help = *Windows().frmHelp;
  WhileModal(&help, [&] {
    Picture(help, "help");
    help.btnClose->click();
  }, [&] { Main().Contents1->trigger(); });
}

}  // namespace
}  // namespace kestrova::app_tests
