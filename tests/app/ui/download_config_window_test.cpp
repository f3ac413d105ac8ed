// The configuration download window against a scripted server on the loopback address: a good
// download shows the new year at once; every failure keeps the old file and the values read
// from it, with the window's message; no download host set fails at once and names the setting.
// Also the help and about windows reached from the main window.
#include "app/ui/download_config_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/about_window.h"
#include "app/ui/help_window.h"
#include "app/ui/program_fixture.h"
#include "http_test_server.h"

namespace kestrova::app_tests {
namespace {

// Compared whole with an entry of Prompter.Shown, which keeps the kind of prompt in front of the
// text. The two constants below carry no such prefix, because they are compared with
// Prompter.Messages(), which leaves the question out.
constexpr const char* Question =
    "question: You must be connected to the Internet to proceed with this operation.\nContinue?";
constexpr const char* Complete = "Download of Current Configuration XML file is complete!";
constexpr const char* Failed = "Error occurred while downloading Current Configuration XML file!";

// The two configurations differ in every value the tests read back: year 2026 or 2027, team file
// teams2026.xml or teams2027.xml, one address or two. A check on any one of them tells which file
// the program is working from.
const std::string OldConfig =
    "<CONFIG><YEAR>2026</YEAR><URL1>http://old.test/</URL1><TEAMFILE>teams2026.xml</TEAMFILE></CONFIG>\n";
const QByteArray NewConfig =
    "<CONFIG>\n<YEAR>2027</YEAR>\n<URL1>http://new.test/a/</URL1>\n<URL2>http://new.test/b/</URL2>\n"
    "<TEAMFILE>teams2027.xml</TEAMFILE>\n<MESSAGE>Good luck</MESSAGE>\n</CONFIG>\n";

// Puts the old configuration in the pool folder and points the download host at the scripted
// server, but does not start the program. Each test first adjusts Settings and Server as it needs,
// then calls Start() or Restart() itself.
class DownloadConfigTest : public TProgramTest {
 protected:
  // gtest runs this before it makes the first fixture object, so the application already exists
  // when the Server member is constructed.
  static void SetUpTestSuite() { TestApplication(); }

  void SetUp() override {
    // The base fixture goes first: Pool and Settings, used in the next lines, belong to it.
    TProgramTest::SetUp();
    WriteFile(Pool.File("KVCONFIG.XML"), OldConfig);
    Settings.DownloadHost = Server.Host().toStdString();
  }

  // Follows the pointer afresh on each call, so no test holds on to a window across a Restart().
  TfrmDownloadConfig& Window() const { return *Windows().frmDownloadConfig; }

  // Download Current Config, then the download button with `answer` to the question; the year
  // shown before and after, and the messages shown meanwhile.
  struct TRun {
    std::string YearBefore;
    std::string YearAfter;
    std::vector<std::string> Messages;
  };
  // The last lambda triggers the menu command that opens the window; the one before it runs while
  // the window is open and has to end with btnClose, so that the modal call can return. The result
  // covers this one opening, whatever the prompter has collected before.
  TRun Download(bool answer = true) {
    TRun run;
    // The prompter collects messages over the whole test. With three from earlier runs and one
    // new, the copy below starts at index 3 and holds just the new one, which lets a loop call
    // Download() again and again.
    const size_t before = Prompter.Messages().size();
    WhileModal(&Window(), [&] {
      run.YearBefore = Window().edtYear->text().toStdString();
      // The answer has to be queued before the click, because the question is put and answered
      // inside click().
      Prompter.YesNoAnswers.push_back(answer);
      Window().btnDownload->click();
      // Read while the window is still open and right after click() returns: the tests expect the
      // download to be over by then and the field to be up to date without reopening the window.
      run.YearAfter = Window().edtYear->text().toStdString();
      Window().btnClose->click();
    }, [&] { Main().DownloadCurrentConfig1->trigger(); });
    // Kept in a variable so that begin() and end() below belong to the same vector.
    const auto messages = Prompter.Messages();
    run.Messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end());
    return run;
  }

  // Nothing but the configuration file by that name in the pool folder.
  void ExpectNoTemporaryFiles() {
    // The comparison with position 0 is a test for a prefix: a leftover such as KVCONFIG.XML.tmp
    // would enter the set and fail the comparison, while the pool's other files stay out of it.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Pool.Path()))
      if (entry.path().filename().string().rfind("KVCONFIG.XML", 0) == 0) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"KVCONFIG.XML"}));
  }

  // gtest makes a new fixture object for each test, so Requests shows what that test alone has
  // asked for.
  THttpTestServer Server;
};

TEST_F(DownloadConfigTest, WindowShowsItsCaptionsAndTheYear) {
  Start();
  WhileModal(&Window(), [&] {
    EXPECT_EQ(Window().windowTitle().toStdString(), "Download Current Configuration");
    EXPECT_EQ(Window().lblCurrent->text().toStdString(), "Current Configuration File on YOUR Computer:");
    EXPECT_EQ(Window().edtYear->text().toStdString(), "2026");
    EXPECT_TRUE(Window().edtYear->isReadOnly());
    EXPECT_EQ(Window().btnDownload->text().toStdString(), "Download Kestrova Configuration File for Current Year");
    EXPECT_EQ(Window().btnClose->text().toStdString(), "Close");
    Window().btnClose->click();
  }, [&] { Main().DownloadCurrentConfig1->trigger(); });
  // The address is the setting between a fixed scheme and a fixed path. The host tests further
  // down rest on this form.
  EXPECT_EQ(Window().DownloadUrl().toStdString(), "http://" + Server.Host().toStdString() + "/xml/KVCONFIG.XML");
}

// Checks the three places the new values must reach: the open window, the file on disk byte for
// byte, and the module's values, all without a restart.
TEST_F(DownloadConfigTest, GoodDownloadReplacesTheFileAndShowsTheNewYearAtOnce) {
  Server.Answer("/xml/KVCONFIG.XML", NewConfig);
  Start();
  const TRun run = Download();
  EXPECT_EQ(run.YearBefore, "2026");
  EXPECT_EQ(run.YearAfter, "2027");
  EXPECT_EQ(run.Messages, std::vector<std::string>{Complete});
  // The last entry is the completion message, so the question is the one before it. The check on
  // Messages above has shown that a message was there.
  EXPECT_EQ(Prompter.Shown[Prompter.Shown.size() - 2], Question);
  EXPECT_EQ(ReadFile(Pool.File("KVCONFIG.XML")), NewConfig.toStdString());
  EXPECT_EQ(Module().ConfigYear, "2027");
  EXPECT_EQ(Module().TeamFileName, "teams2027.xml");
  EXPECT_EQ(Module().ConfigUrlCount, 2);
  // An assertion that ends the test, since Requests[0] below would be out of range on an empty
  // list.
  ASSERT_FALSE(Server.Requests.empty());
  EXPECT_TRUE(Server.Requests[0].startsWith("GET /xml/KVCONFIG.XML HTTP/1.1\r\n"));
  // The line breaks on both sides make this match a complete header line and not a part of a
  // longer one.
  EXPECT_TRUE(Server.Requests[0].contains("\r\nUser-Agent: Mozilla/4.0 (compatible; ICS)\r\n"));
  ExpectNoTemporaryFiles();
  EXPECT_TRUE(Errors.empty());
}

// One program run goes through all cases in turn, so the old values must survive each failure and
// still be there for the next. After each case the message, the year shown, the file and the
// module's values are compared.
TEST_F(DownloadConfigTest, FailedDownloadsKeepTheOldFileAndItsValues) {
  struct TCase {
    const char* What;
    // Sets up the routes on a server that has just been reset. A script that does nothing leaves
    // the path without a route, which gives the 404 case.
    std::function<void(THttpTestServer&)> Script;
    // The full text expected: the general failure line alone, or followed on a second line by the
    // reason in square brackets.
    std::string Message;
  };
  const std::vector<TCase> cases = {
      // An answer that is no configuration file is named by its first words, on one line.
      {"an error page", [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<html><body>Oops</body></html>"); },
       std::string(Failed) +
           "\n[The answer is not a configuration file: it begins '<html><body>Oops</body></html>'.]"},
      {"a long page over several lines",
       [](THttpTestServer& s) {
         // Each run of line breaks and blanks is quoted as one blank, and the quotation is cut
         // after 60 characters. Here the 60th is the end of </title>, so the 5000 letters of the
         // body do not reach the message.
         s.Answer("/xml/KVCONFIG.XML",
                  "<!DOCTYPE html>\r\n<html>\r\n  <head><title>Site Maintenance</title></head>\r\n  <body>" +
                      QByteArray(5000, 'x') + "</body>\r\n</html>\r\n");
       },
       std::string(Failed) + "\n[The answer is not a configuration file: it begins '<!DOCTYPE html> <html> "
                             "<head><title>Site Maintenance</title>...'.]"},
      {"plain text in UTF-8",
       [](THttpTestServer& s) {
         // The message holds single-byte Windows-1252 text: the two bytes C3 A9 come back as E9,
         // the three bytes E2 80 94 as 97. The line break at the end is dropped from the
         // quotation.
         s.Answer("/xml/KVCONFIG.XML", "Caf\xC3\xA9 ferm\xC3\xA9 \xE2\x80\x94 come back later\n");
       },
       std::string(Failed) +
           "\n[The answer is not a configuration file: it begins 'Caf\xE9 ferm\xE9 \x97 come back later'.]"},
      {"an empty answer", [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", ""); },
       std::string(Failed) + "\n[The answer is empty, not a configuration file.]"},
      {"an empty configuration", [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<CONFIG></CONFIG>"); },
       Failed},
      {"a configuration without a year",
       [](THttpTestServer& s) {
         // Well-formed and with the right root, but without a year. Like the empty configuration
         // before it and the blank year after it, it gets the failure line with no reason in
         // brackets.
         s.Answer("/xml/KVCONFIG.XML", "<CONFIG><URL1>http://x.test/</URL1><TEAMFILE>t.xml</TEAMFILE></CONFIG>");
       },
       Failed},
      {"a year of blanks",
       [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<CONFIG><YEAR> \t </YEAR><URL1>u</URL1></CONFIG>"); },
       Failed},
      {"a long reason phrase",
       [](THttpTestServer& s) {
         THttpTestServer::TRoute route;
         route.Status = 500;
         // The phrase is cut after 60 letters. The message then shows four dots: three for the cut
         // and one that ends the sentence.
         route.Reason = QByteArray(5000, 'r');
         s.Route("/xml/KVCONFIG.XML", route);
       },
       std::string(Failed) + "\n[The server answered HTTP 500 " + std::string(60, 'r') + "....]"},
      {"a file the configuration reader cannot finish",
       [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<CONFIG><YEAR>2027</YEAR><URL1>broken"); },
       std::string(Failed) +
           "\n[The configuration file is not a well-formed XML document (line 1): Premature end of document.]"},
      {"a document type inside the root",
       [](THttpTestServer& s) {
         // The answer begins with the right root, so it gets past the look at its first words, and
         // it is the XML reader that has to refuse it.
         s.Answer("/xml/KVCONFIG.XML", "<CONFIG><!DOCTYPE CONFIG [<!ENTITY y \"<YEAR>1\">]><YEAR>2027</YEAR></CONFIG>");
       },
       std::string(Failed) + "\n[The configuration file is not a well-formed XML document (line 1): A document type "
                             "declaration stands after the root element's start.]"},
      // A downloaded configuration begins with its root, so no document type can declare an entity
      // in it: one that tries is refused for its first bytes, a reference without one as undeclared.
      {"an external entity declared before the root",
       [](THttpTestServer& s) {
         // The 60 characters quoted end exactly at the closing quote of the entity's address,
         // which is why the expected text stops there.
         s.Answer("/xml/KVCONFIG.XML",
                  "<!DOCTYPE CONFIG [<!ENTITY x SYSTEM \"http://elsewhere.test/\">]><CONFIG><YEAR>&x;2027</YEAR>"
                  "</CONFIG>");
       },
       std::string(Failed) + "\n[The answer is not a configuration file: it begins '<!DOCTYPE CONFIG "
                             "[<!ENTITY x SYSTEM \"http://elsewhere.test/\"...'.]"},
      {"an entity reference without a declaration",
       [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<CONFIG><YEAR>2027&x;</YEAR></CONFIG>"); },
       std::string(Failed) +
           "\n[The configuration file is not a well-formed XML document (line 1): Entity 'x' not declared.]"},
      {"not found", [](THttpTestServer&) {}, std::string(Failed) + "\n[The server answered HTTP 404 Not Found.]"},
      {"six redirections",
       [](THttpTestServer& s) {
         // The route below puts one more redirection in front of the chain, so the path leads past
         // the limit of 5. A good file waits at /final: a client that followed too far would
         // succeed and fail the test.
         s.RedirectChain(6, "/final");
         THttpTestServer::TRoute route;
         route.Kind = THttpTestServer::TRoute::Redirect;
         route.Status = 302;
         route.Location = "/hop6";
         s.Route("/xml/KVCONFIG.XML", route);
         s.Answer("/final", NewConfig);
       },
       std::string(Failed) + "\n[The server redirected more than 5 times.]"},
      {"a dropped connection",
       [](THttpTestServer& s) {
         THttpTestServer::TRoute route;
         route.Kind = THttpTestServer::TRoute::Drop;
         // The 30 bytes sent reach just past the YEAR element with 2027, so taking the partial
         // body for the file could show the new year. The declared 5000 bytes are what tells the
         // client that the answer is incomplete.
         route.Body = NewConfig.left(30);
         route.DeclaredLength = 5000;
         s.Route("/xml/KVCONFIG.XML", route);
       },
       std::string(Failed) + "\n[The server closed the connection before the answer was complete.]"},
      {"a body over 64 KiB",
       [](THttpTestServer& s) { s.Answer("/xml/KVCONFIG.XML", "<CONFIG>" + QByteArray(64 * 1024, ' ') + "</CONFIG>"); },
       std::string(Failed) + "\n[The answer is larger than 65536 bytes.]"},
      {"a stalling server",
       [](THttpTestServer& s) {
         // Relies on the timeout of one second set below the table, which is also the number in
         // the message.
         THttpTestServer::TRoute route;
         route.Kind = THttpTestServer::TRoute::Stall;
         s.Route("/xml/KVCONFIG.XML", route);
       },
       std::string(Failed) + "\n[The server sent nothing for 1 seconds.]"},
  };
  // Keeps the stalling case short; its expected text, "for 1 seconds", follows from this value.
  Settings.HttpTimeoutSeconds = 1;
  Start();
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    // Removes the routes of the case before. Without it the "not found" case, which scripts
    // nothing, would get an earlier answer.
    Server.Reset();
    testCase.Script(Server);
    const TRun run = Download();
    EXPECT_EQ(run.Messages, std::vector<std::string>{testCase.Message});
    EXPECT_EQ(run.YearAfter, "2026");
    EXPECT_EQ(ReadFile(Pool.File("KVCONFIG.XML")), OldConfig);
    EXPECT_EQ(Module().ConfigYear, "2026");
    EXPECT_EQ(Module().TeamFileName, "teams2026.xml");
    ExpectNoTemporaryFiles();
  }
  // The failures are reported through the window's message; no exception may have reached the
  // application on the way.
  EXPECT_TRUE(Errors.empty());
}

// The configuration path itself is the first redirection, to /hop4; then /hop4, /hop3, /hop2 and
// /hop1 each lead one step on, the last to /final. That makes exactly 5, the most that is allowed.
TEST_F(DownloadConfigTest, FiveRedirectionsAreFollowed) {
  Server.RedirectChain(5, "/final");
  THttpTestServer::TRoute route;
  route.Kind = THttpTestServer::TRoute::Redirect;
  route.Status = 302;
  // Enters the chain one step below its top: /hop5 would make a sixth redirection.
  route.Location = "/hop4";
  Server.Route("/xml/KVCONFIG.XML", route);
  Server.Answer("/final", NewConfig);
  Start();
  const TRun run = Download();
  EXPECT_EQ(run.Messages, std::vector<std::string>{Complete});
  EXPECT_EQ(run.YearAfter, "2027");
}

TEST_F(DownloadConfigTest, WithoutADownloadHostItFailsAtOnceAndNamesTheSetting) {
  Settings.DownloadHost.clear();
  Start();
  std::vector<std::string> messages;
  // Does not use Download(), which would queue an answer to a question that must not be asked
  // here.
  WhileModal(&Window(), [&] {
    const size_t before = Prompter.Shown.size();
    Window().btnDownload->click();
    // Exactly one entry more, the failure message. A question put first would make it two.
    EXPECT_EQ(Prompter.Shown.size(), before + 1) << "no question";
    Window().btnClose->click();
  }, [&] { Main().DownloadCurrentConfig1->trigger(); });
  EXPECT_EQ(Prompter.Messages().back(),
            std::string(Failed) + "\n[The setting DownloadHost is not set in kestrova.conf.]");
  EXPECT_TRUE(Server.Requests.empty());
  EXPECT_EQ(ReadFile(Pool.File("KVCONFIG.XML")), OldConfig);
}

// A host that would change the address is refused, quoted in part when long; nothing is asked of
// any server.
TEST_F(DownloadConfigTest, HostThatWouldChangeTheAddressIsRefused) {
  const struct {
    std::string Host;
    std::string Quoted;
  } cases[] = {{"example.test/evil?", "example.test/evil?"},
               {"example.test/" + std::string(100000, 'h'), "example.test/" + std::string(47, 'h') + "..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Quoted);
    Settings.DownloadHost = c.Host;
    // The program is started anew for each host, so that each round works with its own setting.
    Restart();
    WhileModal(&Window(), [&] {
      Window().btnDownload->click();
      Window().btnClose->click();
    }, [&] { Main().DownloadCurrentConfig1->trigger(); });
    EXPECT_EQ(Prompter.Messages().back(), std::string(Failed) +
                                              "\n[The setting DownloadHost of kestrova.conf is not a host name: " +
                                              c.Quoted + "]");
  }
  EXPECT_TRUE(Server.Requests.empty());
  EXPECT_EQ(ReadFile(Pool.File("KVCONFIG.XML")), OldConfig);
}

// A good answer stands ready on the server, so a download made in spite of the "no" would succeed
// and show up in the requests and in the file.
TEST_F(DownloadConfigTest, AnsweringNoDownloadsNothing) {
  Server.Answer("/xml/KVCONFIG.XML", NewConfig);
  Start();
  const TRun run = Download(false);
  EXPECT_TRUE(run.Messages.empty());
  EXPECT_TRUE(Server.Requests.empty());
  EXPECT_EQ(ReadFile(Pool.File("KVCONFIG.XML")), OldConfig);
}

// ---- Help and About ----

using HelpAboutTest = TProgramTest;

// The menu command and the tool bar button must lead to the same window, so every check runs once
// for each.
TEST_F(HelpAboutTest, HelpIsResizableAndCoversTheTopics) {
  Start();
  for (QAction* command : {Main().Contents1, Main().sbHelp}) {
    TfrmHelp& help = *Windows().frmHelp;
    WhileModal(&help, [&] {
      // Qt fixes the size of a window by making its minimum and maximum equal, so a difference
      // means that the user can resize it.
      EXPECT_NE(help.minimumSize(), help.maximumSize()) << "resizable";
      EXPECT_TRUE(help.memHelp->isReadOnly());
      EXPECT_EQ(help.memHelp->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      const QString text = help.memHelp->toPlainText();
      for (const char* topic : {"THE POOL FOLDER", "CREATING A TOURNAMENT", "POINT VALUES", "PLAY-IN GAME",
                                "BONUS POINTS", "SETTING UP THE TEAMS", "TEAM IMPORT FILE", "INSTANT IMPORT",
                                "ENTERING PICKS", "ENTERING RESULTS"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(topic))) << topic;
      // The pool folder in full, and where the examples are.
      EXPECT_TRUE(text.contains(QStringLiteral("\n    ") + QDir(QString::fromStdString(Pool.Path())).canonicalPath() + '\n'))
          << text.toStdString();
      EXPECT_TRUE(text.contains(QStringLiteral("KVTEAMS2026.XML (made-up teams) are ")));
      EXPECT_TRUE(text.contains(QStringLiteral("The status panel below the tool bar")));
      EXPECT_EQ(help.btnClose->text().toStdString(), "Close");
      help.btnClose->click();
    }, [&] { command->trigger(); });
  }
}

TEST_F(HelpAboutTest, AboutShowsTheProgramAndClosesOnAClick) {
  Settings.WebAddress = "www.kestrova.example";
  Start();
  TfrmAbout& about = *Windows().frmAbout;
  WhileModal(&about, [&] {
    EXPECT_EQ(about.lblProduct->text().toStdString(), "Kestrova");
    // The version the caption gives.
    EXPECT_EQ(about.lblVersion->text().toStdString(), "Version 7.02 - NCAA Basketball Tournament Tracker");
    EXPECT_TRUE(Main().windowTitle().startsWith(QStringLiteral("Kestrova 7.02 - FREE NCAA Basketball Tournament Tracker")));
    EXPECT_FALSE(about.lblMaker->text().isEmpty());
    EXPECT_FALSE(about.lblNote->text().isEmpty());
    EXPECT_FALSE(about.imgLogo->pixmap().isNull());
    // Asks whether the label would show whenever the window does, that is, whether it has been
    // hidden itself. The next test uses the same question for the opposite case.
    EXPECT_TRUE(about.lblWebAddress->isVisibleTo(&about));
    EXPECT_TRUE(about.lblWebAddress->openExternalLinks());
    EXPECT_EQ(about.lblWebAddress->text().toStdString(),
              "<a href=\"http://www.kestrova.example\">www.kestrova.example</a>");
    // Without these title bar buttons the window is left by a click on it or by btnClose, and both
    // ways are tried below.
    EXPECT_FALSE(about.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinMaxButtonsHint);
    // A click anywhere on the window closes it.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), about.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Delivered at once and to the window itself, so no child widget lying under the point takes
    // part.
    QCoreApplication::sendEvent(&about, &press);
  }, [&] { Main().About1->trigger(); });
  EXPECT_FALSE(about.isVisible());
  // And so does its Close button.
  WhileModal(&about, [&] { about.btnClose->click(); }, [&] { Main().About1->trigger(); });
}

// Settings.WebAddress is left as the fixture gives it; the label must then be hidden, not shown as
// an empty link.
TEST_F(HelpAboutTest, AboutWithoutAWebAddressShowsNoLink) {
  Start();
  TfrmAbout& about = *Windows().frmAbout;
  WhileModal(&about, [&] {
    EXPECT_FALSE(about.lblWebAddress->isVisibleTo(&about));
    about.btnClose->click();
  }, [&] { Main().About1->trigger(); });
}

// The four general commands are checked before and after a tournament is opened. mnuSetupTeams is
// the contrast: it changes from disabled to enabled, which proves that the state really changed in
// between.
TEST_F(HelpAboutTest, CommandsOfThisWindowFollowTheTournamentState) {
  Start();
  for (QAction* always : {Main().DownloadCurrentConfig1, Main().Contents1, Main().About1, Main().sbHelp})
    EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
  EXPECT_FALSE(Main().mnuSetupTeams->isEnabled());
  AddTourney("Office 2026", true);
  OpenActiveTourney();
  for (QAction* always : {Main().DownloadCurrentConfig1, Main().Contents1, Main().About1, Main().sbHelp})
    EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
  EXPECT_TRUE(Main().mnuSetupTeams->isEnabled());
}

}  // namespace
}  // namespace kestrova::app_tests
