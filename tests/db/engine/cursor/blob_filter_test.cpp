// Filters over memo fields: each filter's visible records against a plain evaluation of the
// texts the records hold.
#include <gtest/gtest.h>

#include <random>

#include "blob_test_support.h"
#include "cursor_test_support.h"
#include "filter_test_support.h"

namespace kestrova::engine_tests {
namespace {

class BlobFilterTest : public TCursorTest {};

TEST_F(BlobFilterTest, MemoFiltersShowTheRecordsWhoseTextsMatch) {
  CreateBlobTable(Directory, "Notes");
  TDataCursor& writer = OpenCursor("Notes", true);
  TBlobPoster poster(writer);
  const std::vector<std::string> texts = {"", "alpha", "beta", "Beta", "alphabet soup", std::string(300, 'z') + "tail"};
  std::mt19937 random(7);
  std::map<int32_t, std::string> notes;
  for (int32_t i = 0; i < 60; ++i) {
    const std::string& text = texts[random() % texts.size()];
    const int32_t number = text.empty() ? poster.Append({}) : poster.Append({{NotesField, text}});
    notes[number] = text;
  }
  writer.CloseCursor();
  struct TCase {
    const char* Filter;
    std::function<bool(const std::string&)> Matches;
  };
  const TCase cases[] = {
      {"Notes = 'beta'", [](const std::string& t) { return t == "beta"; }},
      // A null memo compares as an empty text, as a null string does.
      {"Notes <> 'beta'", [](const std::string& t) { return t != "beta"; }},
      {"Notes LIKE 'alpha%'", [](const std::string& t) { return t.rfind("alpha", 0) == 0; }},
      {"Notes LIKE '%tail'", [](const std::string& t) { return t.size() >= 4 && t.substr(t.size() - 4) == "tail"; }},
      {"Notes IS NULL", [](const std::string& t) { return t.empty(); }},
      {"Notes IS NOT NULL", [](const std::string& t) { return !t.empty(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    TDataCursor& cursor = OpenCursor("Notes", false);
    TFilter* filter = nullptr;
    cursor.AddFilter(0, c.Filter, nullptr, true, nullptr, false, true, true, false, false, filter);
    cursor.ActivateFilter(filter);
    std::vector<int32_t> expected;
    for (const auto& [number, text] : notes) {
      if (c.Matches(text)) expected.push_back(number);
    }
    EXPECT_EQ(VisibleRecords(cursor), expected);
    // The filter's reads leave no BLOB open and the records as they were.
    EXPECT_TRUE(cursor.BlobBuffers.empty());
    cursor.CloseCursor();
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
