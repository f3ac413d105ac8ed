// The team file reader: encodings, normalised texts, the accepted columns and their sizes, and the
// refusal of a whole file for one bad part.
#include "app/pool/team_file_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Reads a file that must be accepted and returns its values in document order, repeated columns
// included. The check is EXPECT because googletest's ASSERT needs a function that returns void;
// after a failure the comparison in the caller still runs.
TPairs Read(const std::string& bytes) {
  std::vector<TTeamFileValue> values;
  std::string error;
  EXPECT_TRUE(ReadTeamFile(bytes, values, error)) << error;
  TPairs pairs;
  for (const auto& value : values) pairs.emplace_back(value.Column, value.Value);
  return pairs;
}

std::string Refusal(const std::string& bytes) {
  // The vector starts with an entry so that the emptiness check below proves the reader clears it
  // on refusal. Otherwise a caller could store values left from an earlier file.
  std::vector<TTeamFileValue> values{{"Team1Name", "left over"}};
  std::string error;
  EXPECT_FALSE(ReadTeamFile(bytes, values, error)) << bytes;
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(error.empty());
  return error;
}

std::string Repeat(const std::string& unit, int times) {
  std::string text;
  for (int k = 0; k < times; ++k) text += unit;
  return text;
}

// Writes each 16-bit unit as it stands, without checking pairs, so tests can build text with lone
// surrogates. U+00E9 becomes E9 00 in little-endian and 00 E9 in big-endian; a leading U+FEFF
// becomes the byte-order mark in the same way.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (const char16_t c : text) {
    const char high = static_cast<char>(c >> 8);
    const char low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}
std::string Utf16Le(const std::u16string& text) { return Utf16(text, false); }
std::string Utf16Be(const std::u16string& text) { return Utf16(text, true); }

// Writes each value as four bytes, even one that is no valid character, such as 0x110000. In
// little-endian U+FEFF gives FF FE 00 00, whose first two bytes are also the UTF-16LE mark, so a
// reader has to look at four bytes to tell the two apart.
std::string Utf32(const std::u32string& text, bool bigEndian) {
  std::string bytes;
  for (const char32_t c : text) {
    std::string unit;
    // The unit is built high byte first, which is big-endian order; the next line reverses it for
    // little-endian. The shift must be signed, as the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) unit += static_cast<char>((c >> shift) & 0xFF);
    bytes += bigEndian ? unit : std::string(unit.rbegin(), unit.rend());
  }
  return bytes;
}

struct TAcceptedCase {
  const char* What;
  std::string Bytes;
  // Column and value in document order. The values are Windows-1252 bytes whatever the file's
  // encoding, so a euro sign is expected as \x80.
  TPairs Expected;
};

// Each good file is compared as a whole list, so a value too many, one missing or a changed order
// fails as well as a wrong text. The cases fix some less obvious rules: CDATA text gives no value,
// a ">" inside a quoted attribute does not end the tag, and text after an empty element's tag
// counts as that element's, as "tail" does for T2Rec.
TEST(TeamFileReader, ReadsEveryTextPartOfAGoodFile) {
  // Characters that Windows-1252 lacks come out as \xBF, as the Greek capital omega does. Literals
  // such as "\xBC" "d" are split because d is a hex digit and would otherwise be taken into the
  // escape. Cuts come at 20 characters for a team, 5 for a record and 15 for a region, so
  // "10-20-30" is kept as "10-20".
  const std::vector<TAcceptedCase> cases = {
      {"declaration with UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Teams><Team1Name>Caf\xC3\xA9 \xE2\x82\xAC</Team1Name>"
       "<Team2Name>\xCE\xA9mega</Team2Name></Teams>",
       {{"Team1Name", "Caf\xE9 \x80"}, {"Team2Name", "\xBFmega"}}},
      {"declaration without an encoding is UTF-8",
       "<?xml version=\"1.0\"?><Teams><Region1Name>S\xC3\xBC" "d</Region1Name></Teams>",
       {{"Region1Name", "S\xFC" "d"}}},
      {"declaration with another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Teams><Team3Name>Caf\xE9</Team3Name></Teams>",
       {{"Team3Name", "Caf\xE9"}}},
      {"no declaration: Windows-1252 bytes as they are",
       "<Teams><Team4Name>Caf\xE9 \x80 \x9C</Team4Name></Teams>", {{"Team4Name", "Caf\xE9 \x80 \x9C"}}},
      {"entities and character references",
       "<Teams><Team5Name>A&amp;M &lt;&gt; &quot;&apos; &#233;&#x41;</Team5Name></Teams>",
       {{"Team5Name", "A&M <> \"' \xE9" "A"}}},
      {"white space inside and around values",
       "<Teams>\n  <Team6Name>  North \n\t Carolina  </Team6Name>\r\n  <T6Rec>\t25-7\n</T6Rec>\n</Teams>\n",
       {{"Team6Name", "North Carolina"}, {"T6Rec", "25-7"}}},
      {"values longer than their columns are cut",
       "<Teams><Team7Name>ABCDEFGHIJKLMNOPQRSTUVWXYZ</Team7Name><T7Rec>10-20-30</T7Rec>"
       "<Region2Name>The Long Western Region</Region2Name></Teams>",
       {{"Team7Name", "ABCDEFGHIJKLMNOPQRST"}, {"T7Rec", "10-20"}, {"Region2Name", "The Long Wester"}}},
      {"comments, processing instructions and CDATA are ignored",
       "<!-- teams --><Teams><!-- first --><Team8Name>Iowa<!-- x --></Team8Name><?pi data?>"
       "<![CDATA[<Id>5</Id>]]><T8Rec><![CDATA[99-99]]>20-9</T8Rec></Teams>",
       {{"Team8Name", "Iowa"}, {"T8Rec", "20-9"}}},
      {"every kind of column, the edges of the ranges and the play-in region",
       "<Teams><Team1Name>a</Team1Name><Team66Name>b</Team66Name><T1Rec>1-0</T1Rec><T66Rec>0-1</T66Rec>"
       "<Region4Name>East</Region4Name><PlayInRegion> 3 </PlayInRegion></Teams>",
       {{"Team1Name", "a"},
        {"Team66Name", "b"},
        {"T1Rec", "1-0"},
        {"T66Rec", "0-1"},
        {"Region4Name", "East"},
        {"PlayInRegion", "3"}}},
      {"element names in another case take the column's spelling",
       "<Teams><TEAM9NAME>Utah</TEAM9NAME><playinregion>2</playinregion></Teams>",
       {{"Team9Name", "Utah"}, {"PlayInRegion", "2"}}},
      {"an empty file of teams", "<Teams/>", {}},
      {"empty elements give nothing", "<Teams><Team1Name/><Team2Name>  </Team2Name></Teams>", {}},
      {"attributes anywhere give nothing",
       "<Teams version='2' a=\"x>y\"><Team1Name note = 'first' b=\"&amp;\">Ohio</Team1Name><T1Rec r='1'/>"
       "<T2Rec r='2' />tail</Teams>",
       {{"Team1Name", "Ohio"}, {"T2Rec", "tail"}}},
      {"UTF-16 little-endian with a byte-order mark", Utf16Le(u"\uFEFF<Teams><Team1Name>Caf\u00E9</Team1Name></Teams>"),
       {{"Team1Name", "Caf\xE9"}}},
      {"UTF-16 big-endian with a byte-order mark and a declaration",
       Utf16Be(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><Teams><T1Rec>20-1</T1Rec></Teams>"),
       {{"T1Rec", "20-1"}}},
      {"UTF-32 little-endian with a byte-order mark", Utf32(U"\uFEFF<Teams><Region1Name>S\u00FCd</Region1Name></Teams>", false),
       {{"Region1Name", "S\xFC" "d"}}},
      {"UTF-32 big-endian with a byte-order mark", Utf32(U"\uFEFF<Teams><PlayInRegion>4</PlayInRegion></Teams>", true),
       {{"PlayInRegion", "4"}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    EXPECT_EQ(Read(testCase.Bytes), testCase.Expected);
  }
}

struct TRefusedCase {
  const char* What;
  std::string Bytes;
  // A fragment that the message must contain, not the whole of it; TRefusalCase below carries full
  // messages.
  std::string InError;
};

// Several of these files hold good values before the bad part, and Refusal checks that none of
// them survives. Numbers run from 1 to 66 for teams and 1 to 4 for regions, without leading zeros.
// Element names may differ in letter case, as the accepted files show, but the root must be
// spelled exactly Teams.
TEST(TeamFileReader, RefusesTheWholeFileForOneBadPart) {
  const std::vector<TRefusedCase> cases = {
      {"an unknown element", "<Teams><Team1Name>Ohio</Team1Name><Coach>X</Coach></Teams>", "'Coach'"},
      {"the row's id", "<Teams><Team1Name>Ohio</Team1Name><Id>7</Id></Teams>", "'Id'"},
      {"the row's tournament", "<Teams><TourneyId>2</TourneyId><Team1Name>Ohio</Team1Name></Teams>",
       "'TourneyId'"},
      {"a team number past 66", "<Teams><Team67Name>X</Team67Name></Teams>", "'Team67Name'"},
      {"team number 0", "<Teams><Team0Name>X</Team0Name></Teams>", "'Team0Name'"},
      {"a leading zero", "<Teams><Team01Name>X</Team01Name></Teams>", "'Team01Name'"},
      {"a record past 66", "<Teams><T67Rec>1-1</T67Rec></Teams>", "'T67Rec'"},
      {"region 5", "<Teams><Region5Name>X</Region5Name></Teams>", "'Region5Name'"},
      {"text in the root itself", "<Teams>stray<Team1Name>Ohio</Team1Name></Teams>", "'Teams'"},
      {"play-in region 5", "<Teams><PlayInRegion>5</PlayInRegion></Teams>", "PlayInRegion"},
      {"play-in region 0", "<Teams><PlayInRegion>0</PlayInRegion></Teams>", "PlayInRegion"},
      {"play-in region not a number", "<Teams><PlayInRegion>two</PlayInRegion></Teams>", "PlayInRegion"},
      {"another root", "<CONFIG><Team1Name>Ohio</Team1Name></CONFIG>", "'CONFIG'"},
      {"a root in another case", "<teams><Team1Name>Ohio</Team1Name></teams>", "'teams'"},
      {"no element at all", "just text", "root"},
      {"an empty file", "", "root"},
      {"a file that breaks off", "<Teams><Team1Name>Ohio</Team1Name><Team2Name>Ut", "well-formed"},
      {"mismatched tags", "<Teams><Team1Name>Ohio</Team2Name></Teams>", "well-formed"},
      {"an attribute named twice", "<Teams><Team1Name a='1' b='2' a='3'>Ohio</Team1Name></Teams>", "well-formed"},
      {"an attribute without a value", "<Teams><Team1Name a>Ohio</Team1Name></Teams>", "well-formed"},
      {"attributes not apart", "<Teams><Team1Name a='1'b='2'>Ohio</Team1Name></Teams>", "well-formed"},
      {"markup in an attribute", "<Teams><Team1Name a='<'>Ohio</Team1Name></Teams>", "well-formed"},
      {"an unknown entity in an attribute", "<Teams><Team1Name a='&x;'>Ohio</Team1Name></Teams>", "well-formed"},
      {"UTF-16 that breaks off", Utf16Le(u"\uFEFF<Teams><Team1Name>Ohio</Team1Name>"), "well-formed"},
      {"UTF-16 with another root", Utf16Be(u"\uFEFF<Team><Team1Name>Ohio</Team1Name></Team>"), "'Team'"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    const std::string error = Refusal(testCase.Bytes);
    // The whole message is printed on a mismatch, since the fragment alone would not show what the
    // reader said.
    EXPECT_NE(error.find(testCase.InError), std::string::npos) << error;
  }
}

// A file whose root is Teams but that cannot be read before it is refused for what stopped the
// reading, never for a missing root; only a document without any element has none.
struct TRefusalCase {
  const char* What;
  std::string Bytes;
  // Compared in full, so the wording and the line number are both part of what these tests hold
  // fixed.
  std::string Error;
};

// Files refused for what stopped the reading, most at a line of their own.
const std::vector<TRefusalCase>& StoppedReadingCases() {
  // A good body to put after a faulty prolog, so that the prolog is the one thing that can stop
  // the reading.
  const std::string teams = "<Teams><Team1Name>Ohio</Team1Name></Teams>";
  static const std::vector<TRefusalCase> cases = {
      {"a Windows-1252 byte in a file declared UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Teams><Team1Name>Caf\xE9</Team1Name></Teams>",
       "The team file is not in its declared encoding, 'UTF-8' (line 2)."},
      {"invalid UTF-8 in a file declared so by default", "<?xml version=\"1.0\"?><Teams>\xFF</Teams>",
       "The team file is not in its declared encoding, 'UTF-8' (line 1)."},
      {"invalid UTF-8 after a byte-order mark", "\xEF\xBB\xBF<Teams><Team1Name>\xC3</Team1Name></Teams>",
       "The team file is not in 'UTF-8', the encoding its byte-order mark names (line 1)."},
      // The line of the first byte that is not in the encoding, however far into the file.
      {"a byte not in UTF-8 on line 5000",
       "<?xml version=\"1.0\"?>\n<Teams>" + Repeat("\n<Team1Name>Caf\xC3\xA9</Team1Name>", 4997) +
           "\n<Team2Name>\xC3</Team2Name>\n\xFF</Teams>",
       "The team file is not in its declared encoding, 'UTF-8' (line 5000)."},
      {"a lead byte whose next byte is a line end", "<?xml version=\"1.0\"?>\n<Teams><T1Rec>1\xC3\n2</T1Rec></Teams>",
       "The team file is not in its declared encoding, 'UTF-8' (line 2)."},
      {"a byte not in UTF-8 on line 3 after a byte-order mark",
       "\xEF\xBB\xBF<Teams>\n<Team1Name>S\xC3\xBC" "d</Team1Name>\r\n<Team2Name>\xFC</Team2Name>\n</Teams>",
       "The team file is not in 'UTF-8', the encoding its byte-order mark names (line 3)."},
      {"a byte not in US-ASCII on line 3", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<Teams>\n\xE9</Teams>",
       "The team file is not in its declared encoding, 'US-ASCII' (line 3)."},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?>" + teams,
       "The team file declares an unknown encoding, 'no-such-code' (line 1)."},
      {"an unknown encoding named on the declaration's second line",
       "<?xml version=\"1.0\"\n  encoding=\"no-such-code\"?>" + teams,
       "The team file declares an unknown encoding, 'no-such-code' (line 2)."},
      {"UTF-16 declared without a byte-order mark", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + teams,
       "The team file is not in its declared encoding, 'UTF-16' (line 1)."},
      {"a declaration not at the start", "\n <?xml version=\"1.0\"?>" + teams,
       "The team file is not a well-formed XML document (line 2): XML declaration not at start of document."},
      {"an entity with markup", "<!DOCTYPE Teams [\n<!ENTITY e \"<Team2Name>x</Team2Name>\">]>" + teams,
       "The team file declares the entity 'e' (line 2) with markup in its text, which is not read."},
      {"an entity with markup by reference", "<!DOCTYPE Teams [<!ENTITY e \"&#x3C;b/>\">]>" + teams,
       "The team file declares the entity 'e' (line 1) with markup in its text, which is not read."},
      {"a comment that does not end", "<!-- list\n\n" + teams,
       "The team file is not a well-formed XML document (line 1): A comment does not end."},
      {"a document type inside the root", "<Teams>\n<!DOCTYPE Teams>\n</Teams>",
       "The team file is not a well-formed XML document (line 2): A document type declaration stands after the "
       "root element's start."},
      {"a second document type", "<!DOCTYPE Teams><!DOCTYPE Teams>" + teams,
       "The team file is not a well-formed XML document (line 1): A second document type declaration."},
      {"mismatched tags on a later line", "<Teams>\n<Team1Name>Ohio</Team2Name>\n</Teams>",
       "The team file is not a well-formed XML document (line 2): Opening and ending tag mismatch."},
      {"a line count that attributes over several lines keep",
       "<Teams>\n<Team1Name\n a='1'\n b='2'\n a='3'>Ohio</Team1Name>\n</Teams>",
       "The team file is not a well-formed XML document (line 5): Attribute 'a' redefined."},
      // A fault in a start tag over several lines is named at the attribute that holds it.
      {"an attribute named twice on the tag's third line",
       "<Teams>\n<Team1Name\n a='1'\n a='3'\n b='2'\n>Ohio</Team1Name>\n</Teams>",
       "The team file is not a well-formed XML document (line 4): Attribute 'a' redefined."},
      {"an undeclared entity in an attribute on the tag's second line",
       "<Teams>\n<Team1Name\n a='&q;'\n b='2'\n>Ohio</Team1Name>\n</Teams>",
       "The team file is not a well-formed XML document (line 3): Entity 'q' not declared."},
      {"markup in an attribute on the tag's third line",
       "<Teams>\n<Team1Name a='1'\n b='2'\n c='<'\n d='4'>Ohio</Team1Name>\n</Teams>",
       "The team file is not a well-formed XML document (line 4): Unexpected '<'."},
      {"an undeclared entity in the 26th of 40 attributes, one to a line",
       [] {
         std::string tag = "<Teams>\n<Team1Name";
         for (int k = 0; k < 40; ++k) tag += "\n a" + std::to_string(k) + (k == 25 ? "='&q;'" : "='x'");
         return tag + "\n>Ohio</Team1Name></Teams>";
       }(),
       "The team file is not a well-formed XML document (line 28): Entity 'q' not declared."},
      {"a broken attribute", "<Teams>\n\n<Team1Name a>Ohio</Team1Name></Teams>",
       "The team file is not a well-formed XML document (line 3): An attribute has no value."},
      {"elements nested too deep", "<Teams>\n" + Repeat("<a>", 300),
       "The team file nests elements more than 256 deep (line 2)."},
      {"entity references that expand too far",
       "<!DOCTYPE Teams [<!ENTITY e \"" + std::string(4000, 'x') + "\">]>\n<Teams><Team1Name>" + Repeat("&e;", 300) +
           "</Team1Name></Teams>",
       "The team file's entity references expand to more than 1048576 characters (line 2)."},
      {"no element at all", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "The team file has no root element Teams."},
      {"another root that breaks off", "<CONFIG><YEAR>", "The team file's root element is 'CONFIG', not 'Teams'."},
  };
  // Returned by reference to the static table, which EveryRefusalNamesItsLineWhateverEndsTheLines
  // points to while it loops.
  return cases;
}

TEST(TeamFileReader, RefusalNamesWhatStoppedTheReading) {
  for (const auto& testCase : StoppedReadingCases()) {
    SCOPED_TRACE(testCase.What);
    // Refusal also checks that no values are left, so both the message and the empty result are
    // covered for each file.
    EXPECT_EQ(Refusal(testCase.Bytes), testCase.Error);
  }
}

// Nothing outside a team file is ever read. A reference to an external entity, however it is
// reached, refuses the whole file, naming the entity and the line of the reference; a file that
// only declares one reads as without it.
const std::vector<TRefusalCase>& ExternalEntityCases() {
  const std::string external = "<!DOCTYPE Teams [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n";
  const std::string refused = "The team file refers to the external entity 'x' (line 2), which is not read.";
  // A parameter entity is refused at its %p; in the same way. With an external document type,
  // which is not read, the entity y simply stays undeclared, and the file is refused as not
  // well-formed. The 300-character name is quoted as 60 characters and three dots.
  static const std::vector<TRefusalCase> cases = {
      {"before a region's name", external + "<Teams><Region1Name>&x;East</Region1Name></Teams>", refused},
      {"as a team's whole name", external + "<Teams><Team1Name>&x;</Team1Name></Teams>", refused},
      {"after good values, on a later line",
       external + "<Teams><Team1Name>Ohio</Team1Name>\n\n<T1Rec>20-&x;</T1Rec></Teams>",
       "The team file refers to the external entity 'x' (line 4), which is not read."},
      {"in an attribute", external + "<Teams><Team1Name a='&x;'>Ohio</Team1Name></Teams>", refused},
      {"declared with a public identifier",
       "<!DOCTYPE Teams [<!ENTITY x PUBLIC \"-//Pool//Teams\" \"teams.ent\">]>\n<Teams><Team1Name>&x;</Team1Name></Teams>",
       refused},
      {"an unparsed entity",
       "<!DOCTYPE Teams [<!NOTATION gif SYSTEM \"image/gif\">\n<!ENTITY x SYSTEM \"logo.gif\" NDATA gif>]>"
       "<Teams><Team1Name>&x;</Team1Name></Teams>",
       refused},
      {"through an entity that refers to it",
       "<!DOCTYPE Teams [<!ENTITY name \"Ohio &x;\">\n<!ENTITY x SYSTEM \"x.xml\">]><Teams><Team1Name>&name;</Team1Name></Teams>",
       refused},
      {"a parameter entity between the declarations",
       "<!DOCTYPE Teams [<!ENTITY % p SYSTEM \"teams.dtd\">\n%p;\n<!ENTITY y \"Ohio\">]>"
       "<Teams><Team1Name>&y;</Team1Name></Teams>",
       "The team file refers to the external entity 'p' (line 2), which is not read."},
      {"an entity left to an external document type",
       "<!DOCTYPE Teams SYSTEM \"teams.dtd\">\n<Teams><Team1Name>&y;Ohio</Team1Name></Teams>",
       "The team file is not a well-formed XML document (line 2): Entity 'y' not declared."},
      {"a long name, quoted in part",
       "<!DOCTYPE Teams [<!ENTITY " + std::string(300, 'x') + " SYSTEM \"x\">]>\n<Teams><Team1Name>&" +
           std::string(300, 'x') + ";</Team1Name></Teams>",
       "The team file refers to the external entity '" + std::string(60, 'x') + "...' (line 2), which is not read."},
  };
  return cases;
}

TEST(TeamFileReader, ReferenceToAnExternalEntityRefusesTheFile) {
  for (const auto& testCase : ExternalEntityCases()) {
    SCOPED_TRACE(testCase.What);
    EXPECT_EQ(Refusal(testCase.Bytes), testCase.Error);
  }
  // The other half of the rule: a notation, an external entity, a parameter entity and an unparsed
  // entity are declared but nothing refers to them, so the file reads as if they were not there.
  EXPECT_EQ(Read("<!DOCTYPE Teams [<!NOTATION gif SYSTEM \"image/gif\"><!ENTITY x SYSTEM \"x.xml\">"
                 "<!ENTITY % p SYSTEM \"teams.dtd\"><!ENTITY logo SYSTEM \"logo.gif\" NDATA gif>]>\n"
                 "<Teams><Team1Name>Ohio</Team1Name></Teams>"),
            (TPairs{{"Team1Name", "Ohio"}}))
      << "declared, never referenced";
}

// The text with every line end (line feed, or carriage return and line feed) written as lineEnd.
std::string WithLineEnds(const std::string& text, const std::string& lineEnd) {
  // Works on bytes, which suits the two tables it is used on, as their files have one byte per
  // ASCII character. In UTF-16 a line end takes more than one byte, and the replacement would
  // break the units.
  std::string result;
  for (size_t at = 0; at < text.size(); ++at) {
    // Drops the CR of a CR LF pair and leaves its LF to be replaced, so the pair gives one line
    // end, not two: "a\r\nb" with "\r" becomes "a\rb". A CR that stands alone is copied as it is.
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    result += text[at] == '\n' ? lineEnd : std::string(1, text[at]);
  }
  return result;
}

// Older editors end lines with a carriage return alone, as XML reads it too: every refusal names
// the same line whatever ends the lines.
TEST(TeamFileReader, EveryRefusalNamesItsLineWhateverEndsTheLines) {
  // Pointers to the two static tables, so no case is copied.
  for (const auto* cases : {&StoppedReadingCases(), &ExternalEntityCases()}) {
    for (const auto& testCase : *cases) {
      // Without a line feed there is nothing to replace, and the file would only repeat the
      // earlier tests.
      if (testCase.Bytes.find('\n') == std::string::npos) continue;
      for (const std::string lineEnd : {"\r", "\r\n"}) {
        SCOPED_TRACE(std::string(testCase.What) + (lineEnd == "\r" ? ", lines ended by CR" : ", by CR LF"));
        EXPECT_EQ(Refusal(WithLineEnds(testCase.Bytes, lineEnd)), testCase.Error);
      }
    }
  }
}

// A UTF-16 or UTF-32 file that does not decode is refused at the line of its first fault, as a
// UTF-8 one is, and nothing of it is taken; a character written as a surrogate pair is read.
TEST(TeamFileReader, Utf16AndUtf32ThatDoNotDecodeAreRefusedAtTheirLine) {
  const std::u16string head = u"\uFEFF<Teams>\n<Team1Name>Ohio</Team1Name>\r<Team2Name>";
  const std::u16string tail = u"</Team2Name>\r\n</Teams>";
  // The same layout with CR and LF exchanged, so both are also counted in four-byte units.
  const std::u32string head32 = U"\uFEFF<Teams>\r<Team1Name>Ohio</Team1Name>\n<Team2Name>";
  const std::u32string tail32 = U"</Team2Name>\r\n</Teams>";
  // The encoding is named with its byte order, as found from the byte-order mark, not as a
  // declaration would name it.
  const auto refused = [](const char* encoding, int line) {
    return "The team file is not in '" + std::string(encoding) +
           "', the encoding its byte-order mark names (line " + std::to_string(line) + ").";
  };
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  // Of two high surrogates the first is at fault, although the second has its low half. The odd
  // last byte 0x0A is half a unit and not a line feed, so the line stays 4. The two zero bytes
  // need an explicit length, as a plain literal would end at the first of them. 0x110000 is the
  // first value past the Unicode range.
  const TRefusalCase cases[] = {
      {"a high surrogate without its low half", Utf16Le(head + u"A" + high + u"B" + tail),
       refused("UTF-16LE", 3)},
      {"a low surrogate alone", Utf16Be(head + low + tail), refused("UTF-16BE", 3)},
      {"two high surrogates", Utf16Le(head + high + high + low + tail), refused("UTF-16LE", 3)},
      {"a high surrogate as the last unit", Utf16Le(head + tail + high), refused("UTF-16LE", 4)},
      {"an odd last byte", Utf16Le(head + tail) + "\x0A", refused("UTF-16LE", 4)},
      {"a surrogate in UTF-32", Utf32(head32 + char32_t{0xDC00} + tail32, false), refused("UTF-32LE", 3)},
      {"a value past U+10FFFF", Utf32(head32 + char32_t{0x110000} + tail32, true), refused("UTF-32BE", 3)},
      {"a UTF-32 file cut short", Utf32(head32 + tail32, false) + std::string("\0\0", 2),
       refused("UTF-32LE", 4)},
      {"UTF-8 cut short in its last character",
       "\xEF\xBB\xBF<Teams>\r<Team1Name>Ohio</Team1Name>\r\n<Team2Name>Caf\xC3", refused("UTF-8", 3)},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    EXPECT_EQ(Refusal(testCase.Bytes), testCase.Error);
  }
  EXPECT_EQ(Read(Utf16Le(head + u"Caf\u00E9 " + high + low + tail)),
            (TPairs{{"Team1Name", "Ohio"}, {"Team2Name", "Caf\xE9 \xBF"}}));
  // The same character as a single UTF-32 unit must give the same result as the pair in UTF-16.
  EXPECT_EQ(Read(Utf32(head32 + U"\U0001F600" + tail32, true)),
            (TPairs{{"Team1Name", "Ohio"}, {"Team2Name", "\xBF"}}));
}

// A name or value quoted in a refusal is cut to its first 60 characters, however long it is.
TEST(TeamFileReader, RefusalQuotesABoundedPartOfTheFile) {
  const std::string longName = "R" + std::string(4000, 'x');
  // The R and 59 more characters make the 60 that are quoted; the three dots come on top of them.
  const std::string quoted = "R" + std::string(59, 'x') + "...";
  // The three places where text from the file gets into a message: the root's name, an element's
  // name and a value. The last is over a million characters long, so a message that quoted it
  // whole could not pass unnoticed.
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"the root's name", "<" + longName + "><Team1Name>Ohio</Team1Name></" + longName + ">"},
      {"an unknown element's name", "<Teams><" + longName + ">x</" + longName + "></Teams>"},
      {"the play-in region", "<Teams><PlayInRegion>" + longName + std::string(1000000, 'x') + "</PlayInRegion></Teams>"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    const std::string error = Refusal(testCase.Bytes);
    // The quotation marks are part of the search, so a longer or shorter quote fails. A failure
    // prints just the first 200 characters of the message.
    EXPECT_NE(error.find("'" + quoted + "'"), std::string::npos) << error.substr(0, 200);
    EXPECT_LT(error.size(), 200u);
  }
}

// A byte-order mark, a declaration, a comment and a document type together before the root. The
// mark and the declaration name the same encoding here, and the document type declares nothing.
TEST(TeamFileReader, RootMayFollowADeclarationCommentsAndADocumentType) {
  EXPECT_EQ(Read("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- list -->\n<!DOCTYPE Teams>\n"
                 "<Teams><Team1Name>Ohio</Team1Name></Teams>"),
            (TPairs{{"Team1Name", "Ohio"}}));
}

TEST(TeamFileReader, ColumnNamesAndSizes) {
  struct TCase {
    const char* Element;
    const char* Column;
    // The column's length limit. It is 0 for PlayInRegion, which has no cut, and for a refused
    // name too, so the empty column name is what marks an unknown element, not the size.
    int Size;
  };
  // The refused names are near misses: no number, a sign before the digit, a number with too many
  // digits, and a letter too many at the end.
  const TCase cases[] = {{"Team1Name", "Team1Name", 20},   {"Team66Name", "Team66Name", 20}, {"T12Rec", "T12Rec", 5},
                         {"Region3Name", "Region3Name", 15}, {"PlayInRegion", "PlayInRegion", 0}, {"TeamName", "", 0},
                         {"Team-1Name", "", 0},            {"Team+1Name", "", 0},              {"Team100Name", "", 0},
                         {"PlayInRegions", "", 0},          {"", "", 0}};
  for (const auto& testCase : cases) {
    // Starts at a value the function never gives in these cases, so the check below proves that it
    // sets the size even for a name it refuses.
    int size = -1;
    EXPECT_EQ(TeamFileColumn(testCase.Element, size), testCase.Column) << testCase.Element;
    EXPECT_EQ(size, testCase.Size) << testCase.Element;
  }
}

// Random files of good columns with messy white space read back as a plain model says: the
// values in document order, white space collapsed, cut to the column's size.
TEST(TeamFileReader, RandomFilesReadBackAsTheModelSays) {
  // A fixed seed gives the same files on each run, so a failure can be repeated.
  std::mt19937 random(4141);
  const char* blanks[] = {" ", "  ", "\t", "\n", "\r\n", " \t "};
  for (int round = 0; round < 300; ++round) {
    // Half the files have a declaration, which makes them UTF-8, and the rest are read as
    // Windows-1252. The text is plain ASCII, so the expected values are the same for both.
    std::string document = random() % 2 ? "<?xml version=\"1.0\"?>" : "";
    document += "<Teams>";
    // One entry per element, with no merging: the same column can be drawn twice in a file, and
    // both values are then expected, in their order.
    TPairs expected;
    // From 0 to 19 elements; with 0 the root is empty and no values are expected.
    const int count = static_cast<int>(random() % 20);
    for (int i = 0; i < count; ++i) {
      std::string element;
      // Stays 0 for PlayInRegion alone, which the code below uses to choose between a region digit
      // and words.
      size_t size = 0;
      switch (random() % 4) {
        case 0: element = "Team" + std::to_string(1 + random() % 66) + "Name"; size = 20; break;
        case 1: element = "T" + std::to_string(1 + random() % 66) + "Rec"; size = 5; break;
        case 2: element = "Region" + std::to_string(1 + random() % 4) + "Name"; size = 15; break;
        default: element = "PlayInRegion"; break;
      }
      std::string raw;
      std::string model;
      if (size == 0) {
        // One digit from 1 to 4, the range the reader accepts; another digit would refuse the
        // whole file.
        model = std::string(1, static_cast<char>('1' + random() % 4));
        raw = blanks[random() % 6] + model + blanks[random() % 6];
      } else {
        // Up to four words of up to eight letters with three spaces between them make 35
        // characters, more than any column holds, while short draws fit, so both cut and uncut
        // values occur.
        const int words = static_cast<int>(1 + random() % 4);
        for (int w = 0; w < words; ++w) {
          std::string word;
          const int letters = static_cast<int>(1 + random() % 8);
          for (int l = 0; l < letters; ++l) word += static_cast<char>('A' + random() % 26);
          // A blank goes before the first word as well, so the raw text starts with white space
          // that the reader has to drop.
          raw += blanks[random() % 6] + word;
          // The model has a single space between words and none before the first, whatever blanks
          // the raw text got.
          model += (w ? " " : "") + word;
        }
        raw += blanks[random() % 6];
        // The cut comes after the white space is collapsed and may leave a space at the end: "ABCD
        // EF" in a record column of 5 becomes "ABCD ". The reader must not trim again after
        // cutting, or it would differ from the model.
        if (model.size() > size) model.resize(size);
      }
      // The blank after the closing tag lies directly in the root, where white space is allowed
      // but other text would refuse the file.
      document += "<" + element + ">" + raw + "</" + element + ">" + blanks[random() % 6];
      expected.emplace_back(element, model);
    }
    document += "</Teams>";
    // Puts the whole generated document into a failure's output, so it can be copied into a test
    // of its own.
    SCOPED_TRACE(document);
    EXPECT_EQ(Read(document), expected);
  }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// The example files shipped for organisers without a download server read as a full field.
std::string ExampleFile(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk. KESTROVA_SOURCE_DIR has to be defined by the
  // build. A file that cannot be opened is not reported here: the result is then empty, and the
  // callers' first check on how the text starts fails.
  std::ifstream file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "docs" / "examples" / name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TeamFileExamples, ExampleTeamFileIsAFullField) {
  const std::string bytes = ExampleFile("KVTEAMS2026.XML");
  // rfind with position 0 matches at the start alone, so this is a prefix test. A byte-order mark
  // or an XML declaration before the root would fail it, though the reader itself accepts both.
  ASSERT_EQ(bytes.rfind("<Teams", 0), 0u) << "a downloaded team file must begin with <Teams";
  std::vector<TTeamFileValue> values;
  std::string error;
  ASSERT_TRUE(ReadTeamFile(bytes, values, error)) << error;
  std::map<std::string, std::string> byColumn;
  // A later value for the same column replaces an earlier one, so the checks below see the last
  // one.
  for (const auto& value : values) byColumn[value.Column] = value.Value;
  std::set<std::string> names;
  for (int team = 1; team <= 66; ++team) {
    // Looking up a missing column creates an empty text, so a team left out of the file fails the
    // next check instead of throwing.
    const std::string name = byColumn["Team" + std::to_string(team) + "Name"];
    EXPECT_FALSE(name.empty()) << team;
    // The placeholder stands for a team not yet known, so it needs no record and is kept out of
    // the set of names.
    if (name != "PLAYIN-TBA") {
      // insert reports false in second when the name is already there, which catches a team
      // entered in two slots.
      EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
      EXPECT_FALSE(byColumn["T" + std::to_string(team) + "Rec"].empty()) << team;
    }
  }
  // The 66 slots less one placeholder. A second placeholder would leave 64 names and fail here.
  EXPECT_EQ(names.size(), 65u);
  for (int region = 1; region <= 4; ++region) EXPECT_FALSE(byColumn["Region" + std::to_string(region) + "Name"].empty());
  EXPECT_EQ(byColumn["PlayInRegion"], "2");
  // Each region has 16 slots, so region 2 starts at 17 and its second slot is 18. This must agree
  // with the PlayInRegion value checked above: changing one in the example means changing the
  // other.
  EXPECT_EQ(byColumn["Team18Name"], "PLAYIN-TBA") << "region 2's 16 seed is the play-in winner";
}

TEST(TeamFileExamples, ExampleConfigurationNamesTheExampleTeamFile) {
  const std::string bytes = ExampleFile("KVCONFIG.XML");
  EXPECT_EQ(bytes.rfind("<CONFIG>", 0), 0u);
  // Ties the two example files together: renaming the team file without changing the configuration
  // fails here.
  EXPECT_NE(bytes.find("<TEAMFILE>KVTEAMS2026.XML</TEAMFILE>"), std::string::npos);
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

TEST(TeamFileBytes, LoadsTheFileOrSaysWhyNot) {
  // The process id in the name keeps test runs going on at the same time from using and deleting
  // each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrova_teamfile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string good = (folder / "teams.xml").string();
  { std::ofstream(good, std::ios::binary) << "<Teams/>"; }
  // Both are reused for every call below, so each check looks at what the latest call left in
  // them.
  std::string bytes, error;
  EXPECT_TRUE(LoadTeamFileBytes(good, bytes, error)) << error;
  EXPECT_EQ(bytes, "<Teams/>");
  // Another letter case finds the same file.
  EXPECT_TRUE(LoadTeamFileBytes((folder / "TEAMS.XML").string(), bytes, error)) << error;
  EXPECT_FALSE(LoadTeamFileBytes((folder / "missing.xml").string(), bytes, error));
  // The system's own wording for a missing file is expected inside the message, so the user sees
  // the cause and not just that loading failed.
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(LoadTeamFileBytes("", bytes, error));
  // An empty path has its own message, pointing to the configuration, since there is no file name
  // to report.
  EXPECT_EQ(error, "The configuration names no team file.");
  const std::string big = (folder / "big.xml").string();
  { std::ofstream(big, std::ios::binary) << std::string(TeamFileByteLimit + 1, ' '); }
  EXPECT_FALSE(LoadTeamFileBytes(big, bytes, error));
  // The file is one byte over the limit of 1048576, the smallest size that must be refused.
  EXPECT_NE(error.find("larger than 1048576 bytes"), std::string::npos) << error;
  EXPECT_TRUE(bytes.empty());
  // The checks above are EXPECT, which lets the test go on after a failure, so the folder is
  // removed then too.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrova
