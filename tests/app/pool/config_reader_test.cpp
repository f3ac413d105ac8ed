/*
 * Checks how a pool's configuration is read from XML: which values are taken, which survive a
 * second reading, and what is reported when the reading stops early. Some tests pass the document
 * as a string to ApplyConfigXml; others write a file and go through ReadConfigXml, which gives a
 * yes or no, or ReadConfigFile, which also tells the kinds of failure apart. Values are read into
 * a struct that may hold an earlier reading, so many tests fill it beforehand to see what is
 * cleared. The last two tests cover helpers that look at the start of a file.
 */
#include "app/pool/config_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace kestrova {
namespace {

class ConfigReaderTest : public ::testing::Test {
 protected:
  // Injected faults belong to the file layer, not to the fixture. Clearing them here also covers a
  // test that ends early, so the next one does not meet a leftover fault.
  void TearDown() override { FsClearFaults(); }

  // Binary mode keeps line ends and high bytes exactly as given, and truncation lets a test reuse
  // a name. The stream is a temporary that closes at the end of its statement, so the file is
  // complete when the path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = FDir.File(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Each test gets its own fixture object and so its own folder; files from one test are not seen
  // by another.
  test_support::TTempDirectory FDir{"pool-config"};
};

// White space around a value is dropped and runs inside it become one space, so the message over
// two lines comes out as one. URL numbers are used directly as indexes 1 to 4, which leaves index
// 0 unset.
TEST_F(ConfigReaderTest, ReadsYearUrlsTeamFileAndMessage) {
  const std::string path = Write("KVCONFIG.XML",
                                 "<CONFIG>\n"
                                 "  <YEAR> 2026 </YEAR>\n"
                                 "  <URL1>http://one.example/teams/</URL1>\n"
                                 "  <URL2>\n   http://two.example/  \n</URL2>\n"
                                 "  <TEAMFILE>Teams2026.xml</TEAMFILE>\n"
                                 "  <MESSAGE>Good   luck\n  everyone</MESSAGE>\n"
                                 "</CONFIG>\n");
  TConfigValues values;
  EXPECT_TRUE(ReadConfigXml(path, values));
  EXPECT_EQ(values.ConfigYear, "2026");
  EXPECT_EQ(values.ConfigUrl[1], "http://one.example/teams/");
  EXPECT_EQ(values.ConfigUrl[2], "http://two.example/");
  EXPECT_EQ(values.ConfigUrl[3], "");
  EXPECT_EQ(values.ConfigUrl[4], "");
  EXPECT_EQ(values.ConfigUrlCount, 2);
  EXPECT_EQ(values.ConfigUrlSet, (std::array<bool, 5>{false, true, true, false, false}));
  EXPECT_EQ(values.TeamFileName, "Teams2026.xml");
  EXPECT_EQ(values.ConfigMessage, "Good luck everyone");
}

TEST_F(ConfigReaderTest, SecondReadingKeepsUrl4AndTeamFileButCountsAfresh) {
  TConfigValues values;
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><YEAR>2025</YEAR><URL1>a</URL1><URL2>b</URL2><URL3>c</URL3><URL4>d</URL4>"
                             "<TEAMFILE>t.xml</TEAMFILE><MESSAGE>m</MESSAGE></CONFIG>",
                             values));
  EXPECT_EQ(values.ConfigUrlCount, 4);
  // The second document names URL2 alone, so whatever else is still filled afterwards must come
  // from the first reading.
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><URL2>B</URL2></CONFIG>", values));
  EXPECT_EQ(values.ConfigYear, "");
  EXPECT_EQ(values.ConfigUrl[1], "");
  EXPECT_EQ(values.ConfigUrl[2], "B");
  EXPECT_EQ(values.ConfigUrl[3], "");
  // URL4 keeps its old text while its flag in ConfigUrlSet is false. The flags and the count
  // describe the latest document, not which addresses are filled.
  EXPECT_EQ(values.ConfigUrl[4], "d");
  EXPECT_EQ(values.ConfigMessage, "");
  EXPECT_EQ(values.TeamFileName, "t.xml");
  EXPECT_EQ(values.ConfigUrlCount, 1);
  EXPECT_EQ(values.ConfigUrlSet, (std::array<bool, 5>{false, false, true, false, false}));
}

// The count goes up for each URL element read: URL1 twice and URL4 once make 3, although just two
// flags are set. It is therefore not the number of different addresses.
TEST_F(ConfigReaderTest, RepeatedUrlOverwritesAndCountsAgain) {
  TConfigValues values;
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><URL1>a</URL1><URL1>b</URL1><URL4>d</URL4></CONFIG>", values));
  EXPECT_EQ(values.ConfigUrl[1], "b");
  EXPECT_EQ(values.ConfigUrlCount, 3);
  EXPECT_EQ(values.ConfigUrlSet, (std::array<bool, 5>{false, true, false, false, true}));
}

TEST_F(ConfigReaderTest, NamesAreCaseSensitiveAndUnknownNamesSkipped) {
  TConfigValues values;
  // YEAR stands last so that the test also shows the reading going on after names it does not
  // know.
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><year>1999</year><Url1>x</Url1><URL5>y</URL5><URL0>z</URL0><URL>w</URL>"
                             "<YEARS>2</YEARS><teamfile>a</teamfile><YEAR>2026</YEAR></CONFIG>",
                             values));
  EXPECT_EQ(values.ConfigYear, "2026");
  EXPECT_EQ(values.ConfigUrlCount, 0);
  for (const std::string& url : values.ConfigUrl) EXPECT_EQ(url, "");
  EXPECT_EQ(values.TeamFileName, "");
}

TEST_F(ConfigReaderTest, TextAfterAnEndTagBelongsToThatTag) {
  // A text part goes with the tag read last, whichever kind it was.
  TConfigValues values;
  // The stray text follows the end tag of YEAR and replaces the 2026 read before it. An empty
  // MESSAGE element likewise takes the text that comes after it.
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><YEAR>2026</YEAR>stray<MESSAGE/>hello</CONFIG>", values));
  EXPECT_EQ(values.ConfigYear, "stray");
  EXPECT_EQ(values.ConfigMessage, "hello");
}

TEST_F(ConfigReaderTest, TeamFileNameMustBeABareFileName) {
  struct TCase {
    const char* Value;
    const char* Taken;
  };
  // References are decoded before the check, so &lt; is refused as the character it stands for.
  // Two dots are refused anywhere in the name, even in a..b, while a single leading dot and bytes
  // above 127 are accepted.
  const TCase cases[] = {
      {"Teams.xml", "Teams.xml"},
      {"My Teams 2026.XML", "My Teams 2026.XML"},
      {"\xC9quipes.xml", "\xC9quipes.xml"},
      {".hidden", ".hidden"},
      {"../Teams.xml", ""},
      {"..", ""},
      {".", ""},
      {"a..b", ""},
      {"sub/Teams.xml", ""},
      {"/etc/passwd", ""},
      {"sub\\Teams.xml", ""},
      {"C:Teams.xml", ""},
      {"Team*.xml", ""},
      {"Team?.xml", ""},
      {"Team\".xml", ""},
      {"Team|x", ""},
      {"Team&lt;x", ""},
      {"Team&gt;x", ""},
      {"Team&#9;x", "Team x"},  // a tab is white space, collapsed before the check
      {"Team&#127;x", ""},
  };
  for (const TCase& c : cases) {
    TConfigValues values;
    // The earlier name shows the difference between refusing and ignoring: a refused name empties
    // the field instead of leaving the old one.
    values.TeamFileName = "earlier.xml";
    ASSERT_TRUE(ApplyConfigXml(std::string("<CONFIG><TEAMFILE>") + c.Value + "</TEAMFILE></CONFIG>", values))
        << c.Value;
    EXPECT_EQ(values.TeamFileName, c.Taken) << c.Value;
  }
  // The longest accepted name has 255 bytes. The function is called directly here, so white space
  // handling and entity decoding play no part.
  EXPECT_FALSE(IsBareFileName(std::string(256, 'a')));
  EXPECT_TRUE(IsBareFileName(std::string(255, 'a')));
  EXPECT_FALSE(IsBareFileName(std::string("a\x01", 2)));
  EXPECT_FALSE(IsBareFileName(""));
}

// Values are kept as Windows-1252. Without a declaration high bytes pass through unchanged, and a
// character reference becomes the single byte of that character, &#xE8; giving E8.
TEST_F(ConfigReaderTest, WithoutDeclarationTheBytesAreWindows1252) {
  TConfigValues values;
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><MESSAGE>Caf\xE9 \x80 &amp; &#xE8;</MESSAGE></CONFIG>", values));
  EXPECT_EQ(values.ConfigMessage, "Caf\xE9 \x80 & \xE8");
}

TEST_F(ConfigReaderTest, WithDeclarationTheDeclaredEncodingIsDecoded) {
  TConfigValues values;
  ASSERT_TRUE(ApplyConfigXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<CONFIG><MESSAGE>Caf\xC3\xA9 \xE4\xB8\xAD</MESSAGE></CONFIG>",
                             values));
  // The two bytes C3 A9 become the one byte E9. The Chinese character has no place in Windows-1252
  // and is replaced by BF, an inverted question mark.
  EXPECT_EQ(values.ConfigMessage, "Caf\xE9 \xBF");
}

TEST_F(ConfigReaderTest, DamagedFileIsReadAsFarAsItGoes) {
  const std::string path = Write("KVCONFIG.XML", "<CONFIG><YEAR>2026</YEAR><URL1>http://a/</URL1><URL2>http://b");
  TConfigValues values;
  // Set by hand to show that a damaged file, too, leaves URL4 from before in place.
  values.ConfigUrl[4] = "kept";
  // False does not mean that nothing was taken: the year and URL1 were complete before the end of
  // the file and are in the struct.
  EXPECT_FALSE(ReadConfigXml(path, values));
  EXPECT_EQ(values.ConfigYear, "2026");
  EXPECT_EQ(values.ConfigUrl[1], "http://a/");
  EXPECT_EQ(values.ConfigUrl[2], "") << "a text cut short is not taken";
  EXPECT_EQ(values.ConfigUrl[4], "kept");
  EXPECT_EQ(values.ConfigUrlCount, 1);
}

// A configuration that cannot be read to its end says why; what stood before the fault is taken.
TEST_F(ConfigReaderTest, RefusalNamesWhatStoppedTheReading) {
  // The expected year tells how far each reading got. A byte that breaks the declared encoding
  // leaves it empty even though YEAR stands before that byte, while a broken tag or too much
  // expansion keeps the 2026 already read.
  const struct {
    const char* What;
    std::string Document;
    std::string Error;
    const char* Year;
  } cases[] = {
      {"a Windows-1252 byte in a file declared UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CONFIG><YEAR>2026</YEAR><MESSAGE>Caf\xE9</MESSAGE></CONFIG>",
       "The configuration file is not in its declared encoding, 'UTF-8' (line 1).", ""},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><CONFIG><YEAR>2026</YEAR></CONFIG>",
       "The configuration file declares an unknown encoding, 'x-none' (line 1).", ""},
      {"an entity with markup",
       "<!DOCTYPE CONFIG [<!ENTITY y \"<YEAR>1999</YEAR>\">]><CONFIG><YEAR>2026</YEAR>&y;</CONFIG>",
       "The configuration file declares the entity 'y' (line 1) with markup in its text, which is not read.", ""},
      {"a document type inside the root", "<CONFIG>\n<YEAR>2026</YEAR>\n<!DOCTYPE CONFIG>\n</CONFIG>",
       "The configuration file is not a well-formed XML document (line 3): A document type declaration stands after "
       "the root element's start.",
       "2026"},
      {"a broken end tag", "<CONFIG><YEAR>2026</YEAR>\n<URL1>u</URL2></CONFIG>",
       "The configuration file is not a well-formed XML document (line 2): Opening and ending tag mismatch.", "2026"},
      {"entity references that expand too far",
       "<!DOCTYPE CONFIG [<!ENTITY m \"" + std::string(4000, 'm') + "\">]><CONFIG><YEAR>2026</YEAR><MESSAGE>" + [] {
         std::string references;
         // 300 references to a text of 4000 characters make 1,200,000, which is past the bound of
         // 1,048,576, while the document itself stays small.
         for (int k = 0; k < 300; ++k) references += "&m;";
         return references;
       }() + "</MESSAGE></CONFIG>",
       "The configuration file's entity references expand to more than 1048576 characters (line 1).", "2026"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    // A fresh struct for each case keeps a year taken by one case from showing up in the next.
    TConfigValues values;
    std::string error;
    EXPECT_FALSE(ApplyConfigXml(testCase.Document, values, &error));
    EXPECT_EQ(error, testCase.Error);
    EXPECT_EQ(values.ConfigYear, testCase.Year);
    EXPECT_EQ(values.ConfigMessage, "") << "a text the fault cut short is not taken";
  }
  TConfigValues values;
  // A successful reading must clear the text, so a caller can reuse one string without seeing the
  // reason of an earlier failure.
  std::string error = "left over";
  EXPECT_TRUE(ApplyConfigXml("<CONFIG><YEAR>2026</YEAR></CONFIG>", values, &error));
  EXPECT_EQ(error, "");
}

// Nothing outside the configuration file is ever read. A reference to an external entity ends the
// reading there, as a damaged file does: the values before it are taken, the one it stands in is
// not, and the reason names the entity and its line. Declaring one without referencing it is
// harmless.
TEST_F(ConfigReaderTest, ReferenceToAnExternalEntityStopsTheReading) {
  const std::string declared = "<!DOCTYPE CONFIG [<!ENTITY x SYSTEM \"http://elsewhere.test/name\">]>\n";
  const struct {
    const char* What;
    std::string Document;
    std::string Error;
    const char* Year;
    const char* TeamFile;
  } cases[] = {
      {"in the team file's name", declared + "<CONFIG><YEAR>2026</YEAR>\n<TEAMFILE>&x;teams.xml</TEAMFILE></CONFIG>",
       "The configuration file refers to the external entity 'x' (line 3), which is not read.", "2026", "earlier.xml"},
      {"as the year", declared + "<CONFIG><YEAR>&x;</YEAR><TEAMFILE>teams.xml</TEAMFILE></CONFIG>",
       "The configuration file refers to the external entity 'x' (line 2), which is not read.", "", "earlier.xml"},
      {"through another entity",
       "<!DOCTYPE CONFIG [<!ENTITY y \"20&x;\"><!ENTITY x SYSTEM \"x\">]><CONFIG><YEAR>&y;26</YEAR></CONFIG>",
       "The configuration file refers to the external entity 'x' (line 1), which is not read.", "", "earlier.xml"},
      {"a parameter entity",
       "<!DOCTYPE CONFIG [\n<!ENTITY % p SYSTEM \"config.dtd\">\n%p;]><CONFIG><YEAR>2026</YEAR></CONFIG>",
       "The configuration file refers to the external entity 'p' (line 3), which is not read.", "", "earlier.xml"},
      {"an entity left to an external document type",
       "<!DOCTYPE CONFIG SYSTEM \"config.dtd\"><CONFIG><YEAR>2026</YEAR><TEAMFILE>&t;</TEAMFILE></CONFIG>",
       "The configuration file is not a well-formed XML document (line 1): Entity 't' not declared.", "2026",
       "earlier.xml"},
  };
  // Lines ended by a carriage return alone, as older editors write them, are lines as well.
  for (const auto& testCase : cases) {
    // Each case runs with all three line ends and expects the same message, so the line number
    // must not depend on them. CR LF has to count as one line, not two.
    for (const std::string lineEnd : {"\n", "\r", "\r\n"}) {
      SCOPED_TRACE(std::string(testCase.What) + ", line end " +
                   (lineEnd == "\n" ? "LF" : lineEnd == "\r" ? "CR" : "CR LF"));
      std::string document;
      // Each line feed is swapped for the line end under test and other characters are copied as
      // they are.
      for (const char c : testCase.Document) document += c == '\n' ? lineEnd : std::string(1, c);
      const std::string path = Write("KVCONFIG.XML", document);
      TConfigValues values;
      // The team file named before must survive in each case, because none of them gets through a
      // TEAMFILE element. In the first the name is dropped whole, including the teams.xml after
      // the reference.
      values.TeamFileName = "earlier.xml";
      std::string error;
      // The stop counts as damage, not as an unreadable file, so callers still find the values
      // read before it.
      EXPECT_EQ(ReadConfigFile(path, values, error), TConfigReading::crDamaged);
      EXPECT_EQ(error, testCase.Error);
      EXPECT_EQ(values.ConfigYear, testCase.Year);
      EXPECT_EQ(values.TeamFileName, testCase.TeamFile);
    }
  }
  // The same declaration without a reference to it reads to the end and takes the team file.
  const std::string path = Write("KVCONFIG.XML", declared + "<CONFIG><YEAR>2026</YEAR><TEAMFILE>t.xml</TEAMFILE></CONFIG>");
  TConfigValues values;
  std::string error;
  EXPECT_EQ(ReadConfigFile(path, values, error), TConfigReading::crComplete) << "declared, never referenced";
  EXPECT_EQ(values.ConfigYear, "2026");
  EXPECT_EQ(values.TeamFileName, "t.xml");
}

// A file from the pool folder has the bound of a downloaded one: a larger one is not read at all.
TEST_F(ConfigReaderTest, FileLargerThanTheBoundIsNotRead) {
  const std::string head = "<CONFIG><YEAR>2026</YEAR>";
  const std::string tail = "</CONFIG>";
  TConfigValues values;
  std::string error;
  // Spaces fill the document to exactly the bound: head and tail take 25 + 9 = 34 bytes, so 65,502
  // spaces make 65,536. White space between elements does not change the values.
  const std::string atBound = Write("bound.xml", head + std::string(ConfigFileByteLimit - head.size() - tail.size(), ' ') + tail);
  EXPECT_EQ(ReadConfigFile(atBound, values, error), TConfigReading::crComplete) << error;
  EXPECT_EQ(values.ConfigYear, "2026");
  // One more space puts the file a single byte over the bound, which pins the limit as inclusive.
  const std::string past = Write("past.xml", head + std::string(ConfigFileByteLimit - head.size() - tail.size() + 1, ' ') + tail);
  EXPECT_EQ(ReadConfigFile(past, values, error), TConfigReading::crTooLarge);
  EXPECT_EQ(error, "The configuration file is larger than 65536 bytes.");
  // The year from the reading before is gone: a file that is too large still clears the struct,
  // though nothing is taken from it.
  EXPECT_EQ(values.ConfigYear, "");
  const std::string damaged = Write("damaged.xml", head + "<URL1>");
  EXPECT_EQ(ReadConfigFile(damaged, values, error), TConfigReading::crDamaged);
  // Here the year is taken again. A damaged file gives what it held up to the fault, unlike one
  // that is too large.
  EXPECT_EQ(values.ConfigYear, "2026");
  EXPECT_EQ(error, "The configuration file is not a well-formed XML document (line 1): Premature end of document.");
  // An absent file has its own result, and the message ends with the system's reason.
  EXPECT_EQ(ReadConfigFile(FDir.File("absent.xml"), values, error), TConfigReading::crUnreadable);
  EXPECT_EQ(error, "The configuration file cannot be read: No such file or directory");
}

TEST_F(ConfigReaderTest, MissingOrUnreadableFileEmptiesButKeepsUrl4AndTeamFile) {
  TConfigValues values;
  ASSERT_TRUE(ApplyConfigXml("<CONFIG><YEAR>1</YEAR><URL1>a</URL1><URL4>d</URL4><TEAMFILE>t</TEAMFILE>"
                             "<MESSAGE>m</MESSAGE></CONFIG>",
                             values));
  // No file has been written in this test so far, so the path leads nowhere. The reading fails,
  // yet it clears the same values that a successful one would.
  EXPECT_FALSE(ReadConfigXml(FDir.File("KVCONFIG.XML"), values));
  EXPECT_EQ(values.ConfigYear, "");
  EXPECT_EQ(values.ConfigUrl[1], "");
  EXPECT_EQ(values.ConfigMessage, "");
  EXPECT_EQ(values.ConfigUrlCount, 0);
  EXPECT_EQ(values.ConfigUrl[4], "d");
  EXPECT_EQ(values.TeamFileName, "t");

  EXPECT_FALSE(ReadConfigXml(FDir.Path(), values)) << "a folder is no file";

  const std::string path = Write("KVCONFIG.XML", "<CONFIG><YEAR>2026</YEAR></CONFIG>");
  // The file is sound and can be opened; the input/output error comes from the injected fault
  // alone, so the reading fails after the point where a missing file would.
  FsInjectFault(TFsFaultOperation::Read, 1, EIO);
  EXPECT_FALSE(ReadConfigXml(path, values));
  EXPECT_EQ(values.ConfigYear, "");
  FsClearFaults();
  // The same file reads well once the fault is cleared, which shows that the failure before came
  // from the fault and left nothing behind.
  EXPECT_TRUE(ReadConfigXml(path, values));
  EXPECT_EQ(values.ConfigYear, "2026");
}

// The comparison is on bytes: case counts, and a leading space or byte order mark prevents a
// match. A file shorter than the prefix does not match either.
TEST_F(ConfigReaderTest, FileBeginsWithComparesTheFirstBytes) {
  struct TCase {
    std::string Bytes;
    std::string Prefix;
    bool Match;
  };
  // The last two cases mark the longest prefix that can match: 27 characters do, 28 do not, even
  // though the file holds all of them. A line feed itself still belongs to what is read, so a
  // prefix may end with one.
  const TCase cases[] = {
      {"<CONFIG>\r\n<YEAR>", "<CONFIG>", true},
      {"<CONFIG>\n", "<CONFIG>", true},
      {"<CONFIG>", "<CONFIG>", true},
      {"<config>\n", "<CONFIG>", false},
      {"", "<CONFIG>", false},
      {"<CONF", "<CONFIG>", false},
      {" <CONFIG>", "<CONFIG>", false},
      {"\xEF\xBB\xBF<CONFIG>", "<CONFIG>", false},
      {"<?xml version=\"1.0\"?>\n<Teams>", "<Teams", false},
      {"<Teams>\n<Team1Name>", "<Teams", true},
      // Reading stops after a line feed: a prefix reaching past it never matches.
      {"<Te\nams", "<Te\nams", false},
      {"<Te\n", "<Te\n", true},
      {"abcdefghijklmnopqrstuvwxyz0", "abcdefghijklmnopqrstuvwxyz0", true},
      {"abcdefghijklmnopqrstuvwxyz01", "abcdefghijklmnopqrstuvwxyz01", false},
  };
  int k = 0;
  for (const TCase& c : cases) {
    // The counter gives every case its own file, so no case reads the bytes of another.
    const std::string path = Write("f" + std::to_string(k++), c.Bytes);
    EXPECT_EQ(FileBeginsWith(path, c.Prefix), c.Match) << "'" << c.Bytes << "' / '" << c.Prefix << "'";
  }
  // Absent files and folders give false, the same answer as a file that begins differently; the
  // caller cannot tell them apart.
  EXPECT_FALSE(FileBeginsWith(FDir.File("absent"), "<CONFIG>"));
  EXPECT_FALSE(FileBeginsWith(FDir.Path(), "<CONFIG>"));
}

// What a refusal quotes of an answer that is no configuration file: its first characters on one
// line, within the bound of every quote, UTF-8 read as UTF-8 and other bytes as Windows-1252.
TEST_F(ConfigReaderTest, FileStartExcerptQuotesTheFirstCharactersOnOneLine) {
  // An excerpt holds up to 60 characters, with three dots after it when more follows: the long
  // page gives 16 characters of its first line and 44 of the next. White space and control bytes,
  // NUL included, shrink to one space, and those in front are dropped without using up the 60.
  const struct {
    const char* What;
    std::string Bytes;
    std::string Excerpt;
  } cases[] = {
      {"an error page", "<html>\r\n  <body>\tOops</body>\n</html>\n", "<html> <body> Oops</body> </html>"},
      {"plain text", "Service Unavailable", "Service Unavailable"},
      {"a long page", "<!DOCTYPE html>\n" + std::string(5000, 'x'),
       "<!DOCTYPE html> " + std::string(44, 'x') + "..."},
      {"white space before the words", std::string(3000, ' ') + "\n\nNot here", "Not here"},
      {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xE9 \x80"},
      {"UTF-8 of characters Windows-1252 lacks", "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0",
       std::string(6, '?')},
      {"60 two-byte characters and more", std::string(200, 'a').replace(0, 120, [] {
         std::string e;
         // Sixty characters of two bytes each replace the first 120 of the 200 letters, leaving 80
         // behind them. All sixty appear in the excerpt, so the bound counts characters and not
         // bytes.
         for (int k = 0; k < 60; ++k) e += "\xC3\xA9";
         return e;
       }()),
       std::string(60, '\xE9') + "..."},
      {"bytes that are no UTF-8", "Caf\xE9 \x80", "Caf\xE9 \x80"},
      {"control bytes and NULs", std::string("GIF89a\0\x01\x02\x7F;", 11), "GIF89a ;"},
      {"an empty answer", "", ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Characters that Windows-1252 lacks appear as a question mark here, not as the BF byte used
    // for configuration values.
    EXPECT_EQ(FileStartExcerpt(Write("answer" + std::to_string(k++), c.Bytes)), c.Excerpt);
  }
  // A file that cannot be opened gives an empty excerpt, just as an empty file does.
  EXPECT_EQ(FileStartExcerpt(FDir.File("absent")), "");
}

}  // namespace
}  // namespace kestrova
