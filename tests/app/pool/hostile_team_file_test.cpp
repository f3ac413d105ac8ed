// Team files built to cost the reader the most for their size, each at the size limit: every one is
// read, or refused for what it holds, with a short message (their times are the benchmark's).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/pool/config_reader.h"
#include "app/pool/hostile_team_files.h"
#include "app/pool/team_file_reader.h"
#include "app/pool/xml_text_scanner.h"

namespace kestrova {
namespace {

struct TOutcome {
  std::string Value;  // Team1Name as read, when the file is read
  std::string Error;  // the refusal, or a part of it when it ends in "..."
};

const std::map<std::string, TOutcome>& Expected() {
  static const std::string notWellFormed = "The team file is not a well-formed XML document (line 1): ";
  static const std::string expanded = "The team file's entity references expand to more than 1048576 characters (line 1).";
  static const std::map<std::string, TOutcome> outcomes = {
      {"entity literal of character reference starts",
       {"", notWellFormed + "Expected '[a-zA-Z]' or '[0-9]', but got '&'."}},
      {"entity literal of one long character reference",
       {"", "The team file declares the entity 'e' (line 1) with markup in its text, which is not read."}},
      {"character reference of a million digits", {"A", ""}},
      {"character references", {std::string(20, 'A'), ""}},
      {"references to one long entity", {"", expanded}},
      {"references to one short entity", {std::string(20, 'x'), ""}},
      {"references in attribute values", {"", expanded}},
      {"entities nested in entities", {"", expanded}},
      {"a document type inside the root",
       {"", notWellFormed + "A document type declaration stands after the root element's start."}},
      {"entity declarations", {"x", ""}},
      {"a chain of entities to an external one", {"", "The team file refers to the external entity '..."}},
      {"an entity of many references",
       {"", "The team file refers to the external entity 'x' (line 1), which is not read."}},
      {"comments", {"x", ""}},
      {"a comment that does not end", {"", notWellFormed + "A comment does not end."}},
      {"CDATA sections", {"x", ""}},
      {"a CDATA section that does not end", {"", notWellFormed + "A CDATA section does not end."}},
      {"processing instructions", {"x", ""}},
      {"a processing instruction that does not end", {"", notWellFormed + "A processing instruction does not end."}},
      {"attributes of one element", {"Ohio", ""}},
      {"a long element name", {"", notWellFormed + "..."}},
      {"a long attribute name", {"", notWellFormed + "..."}},
      {"a long entity name", {"", notWellFormed + "..."}},
      {"deep nesting", {"", "The team file nests elements more than 256 deep (line 1)."}},
      {"a long text", {std::string(20, 'x'), ""}},
      {"a long run of white space", {"a b", ""}},
      {"lines ended by carriage returns alone", {"Ohio", ""}},
      {"a byte not in UTF-8 on the last line",
       {"", "The team file is not in 'UTF-8', the encoding its byte-order mark names (line 36158)."}},
      {"a lone surrogate on the last line of UTF-16",
       {"", "The team file is not in 'UTF-16LE', the encoding its byte-order mark names (line 18724)."}},
      {"an attribute named twice on the last line",
       {"", "The team file is not a well-formed XML document (line 37449): Attribute 'b' redefined."}},
  };
  return outcomes;
}

TEST(HostileTeamFiles, EachIsReadOrRefusedForWhatItHolds) {
  ASSERT_EQ(test_support::HostileTeamFiles().size(), Expected().size());
  for (const auto& file : test_support::HostileTeamFiles()) {
    SCOPED_TRACE(file.Name);
    const std::string bytes = file.Build(TeamFileByteLimit);
    EXPECT_LE(bytes.size(), static_cast<size_t>(TeamFileByteLimit));
    EXPECT_GT(bytes.size(), static_cast<size_t>(TeamFileByteLimit) / 2);
    const TOutcome& expected = Expected().at(file.Name);
    std::vector<TTeamFileValue> values;
    std::string error;
    const bool read = ReadTeamFile(bytes, values, error);
    EXPECT_LT(error.size(), 200u);
    if (expected.Error.empty()) {
      ASSERT_TRUE(read) << error;
      ASSERT_FALSE(values.empty());
      // Every value stands under Team1Name, the last one is what the column keeps.
      EXPECT_EQ(values.back().Column, "Team1Name");
      EXPECT_EQ(values.back().Value, expected.Value);
    } else if (expected.Error.size() > 3 && expected.Error.compare(expected.Error.size() - 3, 3, "...") == 0) {
      EXPECT_FALSE(read);
      EXPECT_EQ(error.rfind(expected.Error.substr(0, expected.Error.size() - 3), 0), 0u) << error;
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, expected.Error);
    }
  }
}

// Each of the scanner's own passes examines every character of a file a few times at most,
// whatever the file holds: the count of characters examined shows a pass that goes back over the
// text (each "&#" of an entity searching to the end of the file for its ";", say) long before its
// time would, and on any machine. Each file is read at growing sizes up to the largest a team file
// may have; a pass that does more than linear work fails at the first size that shows it, before
// the larger ones would hold the test for minutes.
TEST(HostileTeamFiles, EveryScanExaminesEachCharacterAFewTimesAtMost) {
  constexpr int64_t MostTimesEach = 12;
  for (const auto& file : test_support::HostileTeamFiles()) {
    for (const int64_t size : {int64_t{16} << 10, int64_t{128} << 10, TeamFileByteLimit}) {
      SCOPED_TRACE(std::string(file.Name) + ", " + std::to_string(size >> 10) + " KiB");
      const std::string bytes = file.Build(static_cast<size_t>(size));
      const auto length = static_cast<int64_t>(bytes.size());
      std::vector<TTeamFileValue> values;
      std::string error;
      int64_t before = XmlCharactersExamined();
      ReadTeamFile(bytes, values, error);
      const int64_t teamFile = XmlCharactersExamined() - before;
      TConfigValues config;
      before = XmlCharactersExamined();
      ApplyConfigXml(bytes, config);
      const int64_t configuration = XmlCharactersExamined() - before;
      // Every file is looked at whole once, at the least.
      EXPECT_GE(teamFile, length / 2);
      EXPECT_GE(configuration, length / 2);
      EXPECT_LE(teamFile, MostTimesEach * length) << teamFile / length << " times each character";
      EXPECT_LE(configuration, MostTimesEach * length) << configuration / length << " times each character";
      if (teamFile > MostTimesEach * length || configuration > MostTimesEach * length) break;
    }
  }
}

}  // namespace
}  // namespace kestrova
