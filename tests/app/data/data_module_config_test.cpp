// The data module's reading of "KVCONFIG.XML" from the pool folder: the warning of a missing
// file, the values copied into the module, and the values an earlier reading leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"

namespace kestrova::app_tests {
namespace {

using DataModuleConfig = TDataModuleTest;

// Replaces an existing file of that name. The stream closes on return, so the text is on file
// before the module reads it.
void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Compared as a whole, so the two spaces after the colon count.
constexpr const char* Warning = "WARNING:  No Current Configuration XML file found!";

// The missing file gives exactly one message and empty values, and the main database object still
// exists afterwards.
TEST_F(DataModuleConfig, StartingWithoutTheFileWarnsAndGoesOn) {
  TdmodMain& m = Start();
  EXPECT_EQ(Prompter.Messages(), (std::vector<std::string>{Warning}));
  EXPECT_EQ(m.ConfigYear, "");
  EXPECT_EQ(m.ConfigUrlCount, 0);
  EXPECT_TRUE(m.DatabaseMain != nullptr);
}

// Spaces around the year are dropped, and the run of three inside the message shrinks to one.
// ConfigUrl and ConfigUrlSet are indexed by the number in the tag, so URL1 sets entry 1 and entry
// 0 stays false.
TEST_F(DataModuleConfig, StartingWithTheFileReadsItsValues) {
  WriteFile("KVCONFIG.XML",
            "<CONFIG><YEAR> 2026 </YEAR><URL1>http://a.example/</URL1><URL2>http://b.example/</URL2>"
            "<TEAMFILE>Teams2026.xml</TEAMFILE><MESSAGE>Hello   there</MESSAGE></CONFIG>");
  TdmodMain& m = Start();
  EXPECT_TRUE(Prompter.Messages().empty());
  EXPECT_EQ(m.ConfigYear, "2026");
  EXPECT_EQ(m.ConfigUrl[1], "http://a.example/");
  EXPECT_EQ(m.ConfigUrl[2], "http://b.example/");
  EXPECT_EQ(m.ConfigUrl[3], "");
  EXPECT_EQ(m.ConfigUrlCount, 2);
  EXPECT_EQ(m.ConfigUrlSet, (std::array<bool, 5>{false, true, true, false, false}));
  EXPECT_EQ(m.TeamFileName, "Teams2026.xml");
  EXPECT_EQ(m.ConfigMessage, "Hello there");
  EXPECT_TRUE(m.LoadConfigXml());
}

TEST_F(DataModuleConfig, URL4AndTheTeamFileKeepAnEarlierReadingsValues) {
  WriteFile("KVCONFIG.XML",
            "<CONFIG><YEAR>2025</YEAR><URL1>one</URL1><URL4>four</URL4><TEAMFILE>T.xml</TEAMFILE>"
            "<MESSAGE>m</MESSAGE></CONFIG>");
  TdmodMain& m = Start();
  // Makes sure there is an earlier value to keep; otherwise the checks below would prove nothing.
  ASSERT_EQ(m.ConfigUrl[4], "four");
  WriteFile("KVCONFIG.XML", "<CONFIG><URL2>two</URL2></CONFIG>");
  EXPECT_TRUE(m.LoadConfigXml());
  EXPECT_EQ(m.ConfigYear, "");
  EXPECT_EQ(m.ConfigUrl[1], "");
  EXPECT_EQ(m.ConfigUrl[2], "two");
  EXPECT_EQ(m.ConfigUrl[4], "four");
  // The count and the flags describe the latest reading only: ConfigUrl[4] still holds "four", yet
  // it is neither counted nor flagged.
  EXPECT_EQ(m.ConfigUrlCount, 1);
  EXPECT_EQ(m.ConfigUrlSet, (std::array<bool, 5>{false, false, true, false, false}));
  EXPECT_EQ(m.TeamFileName, "T.xml");
  EXPECT_EQ(m.ConfigMessage, "");

  // Without the file: the warning, the same values emptied, URL 4 and the team file kept.
  ASSERT_EQ(std::remove("KVCONFIG.XML"), 0);
  // Drops earlier messages so that the comparison sees only what this reading shows.
  Prompter.Shown.clear();
  EXPECT_FALSE(m.LoadConfigXml());
  EXPECT_EQ(Prompter.Messages(), (std::vector<std::string>{Warning}));
  EXPECT_EQ(m.ConfigUrl[2], "");
  EXPECT_EQ(m.ConfigUrlCount, 0);
  EXPECT_EQ(m.ConfigUrlSet, (std::array<bool, 5>{}));
  EXPECT_EQ(m.ConfigUrl[4], "four");
  EXPECT_EQ(m.TeamFileName, "T.xml");
}

// A cut-off file makes LoadConfigXml return false, as a missing one does, but without a warning at
// start, and the values before the damage are kept. URL2, whose closing tag is broken, is left
// unchecked.
TEST_F(DataModuleConfig, ADamagedFileIsReadAsFarAsItGoes) {
  WriteFile("KVCONFIG.XML", "<CONFIG><YEAR>2026</YEAR><URL1>one</URL1><URL2>two</BROKEN");
  TdmodMain& m = Start();
  EXPECT_TRUE(Prompter.Messages().empty());
  EXPECT_FALSE(m.LoadConfigXml());
  EXPECT_EQ(m.ConfigYear, "2026");
  EXPECT_EQ(m.ConfigUrl[1], "one");
}

// A file larger than a download may be is not read: the program says so and goes on as without one.
TEST_F(DataModuleConfig, AFileLargerThanADownloadIsRefusedWithAWarning) {
  const std::string values = "<CONFIG><YEAR>2026</YEAR><URL1>one</URL1><URL4>four</URL4><TEAMFILE>T.xml</TEAMFILE>";
  // The closing tag is 9 bytes long, so the padding brings the file to exactly 65536 bytes, the
  // largest size still read.
  WriteFile("KVCONFIG.XML", values + std::string(64 * 1024 - values.size() - 9, ' ') + "</CONFIG>");
  TdmodMain& m = Start();
  EXPECT_TRUE(Prompter.Messages().empty()) << "64 KiB is still read";
  EXPECT_EQ(m.ConfigYear, "2026");

  // One more space makes 65537 bytes, the smallest size refused. The refusal empties the year, URL
  // 1 and the count set by the first reading, while URL 4 and the team file stay.
  WriteFile("KVCONFIG.XML", values + std::string(64 * 1024 - values.size() - 8, ' ') + "</CONFIG>");
  Prompter.Shown.clear();
  EXPECT_FALSE(m.LoadConfigXml());
  EXPECT_EQ(Prompter.Messages(), (std::vector<std::string>{
                                     "WARNING:  The Current Configuration XML file is larger than 65536 bytes and "
                                     "was not read!"}));
  EXPECT_EQ(m.ConfigYear, "");
  EXPECT_EQ(m.ConfigUrl[1], "");
  EXPECT_EQ(m.ConfigUrlCount, 0);
  EXPECT_EQ(m.ConfigUrl[4], "four") << "as without the file";
  EXPECT_EQ(m.TeamFileName, "T.xml");
}

// The name is dropped as a whole, not shortened to "outside.xml".
TEST_F(DataModuleConfig, ATeamFileNameWithADirectoryIsNotTaken) {
  WriteFile("KVCONFIG.XML", "<CONFIG><TEAMFILE>../outside.xml</TEAMFILE></CONFIG>");
  TdmodMain& m = Start();
  EXPECT_EQ(m.TeamFileName, "");
}

// On a file system that tells letter case apart, opening "KVCONFIG.XML" by its exact name would
// miss this file.
TEST_F(DataModuleConfig, TheFileIsFoundWhateverItsLetterCase) {
  WriteFile("kvconfig.xml", "<CONFIG><YEAR>2027</YEAR></CONFIG>");
  TdmodMain& m = Start();
  EXPECT_TRUE(Prompter.Messages().empty());
  EXPECT_EQ(m.ConfigYear, "2027");
}

}  // namespace
}  // namespace kestrova::app_tests
