// The settings file "kestrova.conf": names and values around "=", comments, blanks, unknown names,
// a missing file, and a time-out that is no whole positive number.
#include "app/data/program_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support/temp_directory.h"

namespace kestrova {
namespace {

// Writes the text as the settings file of a new temporary folder and loads it through the same
// call the program makes, so each case starts from a file of its own.
TProgramSettings LoadText(const std::string& text) {
  const test_support::TTempDirectory folder("kestrova-settings");
  // Binary mode keeps "\r\n" and "\n" exactly as the test gives them. The unnamed stream is closed
  // at the end of this statement, so the whole text is in the file before Load reads it.
  std::ofstream(folder.File(ProgramSettingsFileName), std::ios::binary) << text;
  return TProgramSettings::Load(folder.File(ProgramSettingsFileName));
}

TEST(ProgramSettings, MissingFileLeavesEverySettingEmpty) {
  const test_support::TTempDirectory folder("kestrova-settings");
  // The folder exists but nothing was written to it; Load has to return its defaults, not raise.
  const TProgramSettings settings = TProgramSettings::Load(folder.File(ProgramSettingsFileName));
  EXPECT_EQ(settings.WebAddress, "");
  EXPECT_EQ(settings.DownloadHost, "");
  EXPECT_EQ(settings.RemoteHost, "");
  EXPECT_EQ(settings.RemoteUserName, "");
  EXPECT_EQ(settings.RemotePassword, "");
  EXPECT_EQ(settings.RemoteDatabase, "");
  // 30 seconds is the default, and also what a refused time-out gives.
  EXPECT_EQ(settings.HttpTimeoutSeconds, 30);
}

TEST(ProgramSettings, ReadsEveryNameAndSkipsWhatItCannotRead) {
  const TProgramSettings settings = LoadText(
      "# the pool's settings\r\n"
      "  WebAddress =  www.example.org  \r\n"
      "DownloadHost=downloads.example.org:8080\n"
      "\n"
      "a line without an equals sign\n"
      "Unknown = ignored\n"
      "webaddress = names are compared exactly\n"
      "RemoteHost=127.0.0.1\n"
      "RemoteUserName=organiser\n"
      "RemotePassword=p=w\n"
      "RemoteDatabase=POOLS\n"
      "HttpTimeoutSeconds=45\n");
  // The blanks around the name and the value and the "\r" are gone. Since later lines win, the
  // "webaddress" line further down would have replaced this value if case were ignored.
  EXPECT_EQ(settings.WebAddress, "www.example.org");
  EXPECT_EQ(settings.DownloadHost, "downloads.example.org:8080");
  EXPECT_EQ(settings.RemoteHost, "127.0.0.1");
  EXPECT_EQ(settings.RemoteUserName, "organiser");
  EXPECT_EQ(settings.RemotePassword, "p=w") << "the value runs from the first equals sign";
  EXPECT_EQ(settings.RemoteDatabase, "POOLS");
  EXPECT_EQ(settings.HttpTimeoutSeconds, 45);
}

TEST(ProgramSettings, TimeOutMustBeAWholeNumberOfSecondsUpToADay) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {
      {"10", 10}, {"0", 30}, {"-5", 30}, {"12s", 30}, {"", 30}, {"99999999999999999999", 30}, {"1.5", 30},
      {"86400", 86400}, {"86401", 30}, {"3000000", 30}, {"2147483647", 30},
  };
  // 86400 is 24 * 60 * 60, the highest value taken; 86401 gives the default 30 and is not cut down
  // to 86400. The 20-digit case is too large even for 64 bits, and it too must end in 30 without
  // an exception.
  for (const auto& each : cases)
    EXPECT_EQ(LoadText(std::string("HttpTimeoutSeconds=") + each.text + "\n").HttpTimeoutSeconds, each.seconds)
        << each.text;
}

// Some editors write a byte-order mark before the first line; it is no part of the line's name.
TEST(ProgramSettings, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, and the "D" of "DownloadHost" is one. The "#" and "W" below are not, so those need no
  // split.
  const TProgramSettings settings = LoadText("\xEF\xBB\xBF" "DownloadHost=downloads.example.org\r\nWebAddress=w\r\n");
  EXPECT_EQ(settings.DownloadHost, "downloads.example.org");
  EXPECT_EQ(settings.WebAddress, "w");
  EXPECT_EQ(LoadText("\xEF\xBB\xBF# a comment\nWebAddress=after\n").WebAddress, "after");
  EXPECT_EQ(LoadText("WebAddress=first\n\xEF\xBB\xBFWebAddress=second\n").WebAddress, "first")
      << "only the file's start may hold one";
}

TEST(ProgramSettings, LaterLinesWin) {
  EXPECT_EQ(LoadText("WebAddress=first\nWebAddress=second\n").WebAddress, "second");
  // An empty value is a setting like any other, so the earlier "first" does not survive it.
  EXPECT_EQ(LoadText("WebAddress=first\nWebAddress=\n").WebAddress, "") << "an empty value clears it";
}

}  // namespace
}  // namespace kestrova
