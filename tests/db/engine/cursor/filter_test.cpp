// Filters of a cursor: adding, ordering, refusing and dropping them, the visible records and
// their count, the optimiser's rating of conditions and its choice of indexes, and read errors
// during a build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "db/engine/cursor/filter_test_support.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/records_bitmap.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Runs a cursor's filters over small score tables filled by formula and checks which records stay
// visible. The fixture fills a table through a writer that keeps the bytes of the rows it wrote;
// expected sets are mostly worked out from those bytes, or by plain evaluation of the same text,
// and compared with what the filtered cursor walks and counts. Other tests look inside: the order
// of the filter list, the rating and shape of the compiled condition, the combined bitmap and the
// number of expression nodes in use. Tests that arm a read fault must clear it before they read
// on, and a filter handle is good only until its cursor drops the filter.
bool PassAll(intptr_t, TDataCursor*, const uint8_t*, int32_t) { return true; }

// The engine error's code and message that body raises.
std::pair<uint16_t, std::string> RaisedError(const std::function<void()>& body) {
  // Only the engine's own error is caught, so another exception type fails the calling test. A
  // body that ends normally gives code 0 and an empty message.
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    return {error.ErrorCode, error.ErrorMessage};
  }
  return {0, {}};
}

}  // namespace

// Shares one Writer among its helpers: Scores must run before Where, since the expected sets come
// from the rows that Writer recorded, and a second call of Scores replaces them.
class FilterTest : public TCursorTest {
 protected:
  // Rows i = 0 .. count - 1: Points i % 10 (NULL every seventh), Score i % 4, Amount i % 5, names
  // in mixed case.
  TDataCursor& Scores(int32_t count, bool exclusive = true, const std::string& name = "Scores") {
    CreateScoresTable(Directory, name, 0);
    TDataCursor& cursor = OpenCursor(name, true);
    Writer = std::make_unique<TScoresWriter>(cursor);
    for (int32_t i = 0; i < count; ++i) {
      // A NULL takes the place of the formula's value, which matters when counting by hand: of i =
      // 3, 13, 23 and 33, row 13 is NULL (13 % 7 = 6), so 40 rows hold Points = 3 three times, not
      // four.
      std::optional<int32_t> points = i % 7 == 6 ? std::nullopt : std::optional<int32_t>(i % 10);
      Writer->Append({i % 2 == 0 ? "ab" : "AB", points, "T" + std::to_string(i % 3), i % 5, i % 4});
    }
    // For a shared table the filling cursor is closed first and a second one is returned. Writer
    // was built on the closed cursor, so after such a call use it only for the rows it recorded;
    // tests that append or delete through it keep the exclusive cursor.
    if (exclusive) return cursor;
    cursor.CloseCursor();
    return OpenCursor(name, false);
  }

  // Tests the recorded bytes in memory, without asking the cursor, so a fault in filtering cannot
  // slip into the expected set as well.
  std::set<int32_t> Where(const std::function<bool(const std::vector<uint8_t>&)>& test) const {
    std::set<int32_t> numbers;
    for (const auto& [number, row] : Writer->Written) {
      if (test(row)) numbers.insert(number);
    }
    return numbers;
  }

  std::optional<int32_t> Points(TDataCursor& cursor, const std::vector<uint8_t>& row) const {
    return Integer(cursor, row, 3);
  }

  // Takes a field position counted from 1, while FieldDefinitions counts from 0: position 3 reads
  // element 2. The byte at the field's offset is 0 for NULL, and the four bytes of the value
  // follow it.
  static std::optional<int32_t> Integer(TDataCursor& cursor, const std::vector<uint8_t>& row, int32_t position) {
    const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    if (row[field.Offset] == 0) return std::nullopt;
    int32_t value;
    // The value starts one byte after the field's offset and may be unaligned, hence the copy
    // instead of a cast pointer.
    std::memcpy(&value, row.data() + field.Offset + 1, sizeof(value));
    return value;
  }

  // The cursor's list owns the returned filter, so the pointer is for comparing, inspecting and
  // dropping, never for deleting. If adding raises an error, activation is not reached and the
  // error goes to the caller.
  TFilter* Activate(TDataCursor& cursor, const std::string& text) {
    TFilter* filter = nullptr;
    cursor.AddFilter(0, text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
    cursor.ActivateFilter(filter);
    return filter;
  }

  // A set forgets order and would hide a record met twice, which is why many tests compare
  // GetRecordCount as well.
  static std::set<int32_t> Visible(TDataCursor& cursor) {
    const std::vector<int32_t> visible = VisibleRecords(cursor);
    return {visible.begin(), visible.end()};
  }

  // Maps record numbers to row bytes through Written. Tests that build several tables in a loop
  // reset it before they clear Cursors, because it was built on one of those cursors.
  std::unique_ptr<TScoresWriter> Writer;
};

TEST_F(FilterTest, TheSixtyFifthFilterIsRefusedAndTheListKeepsSixtyFour) {
  TDataCursor& cursor = Scores(3);
  TFilter* filter = nullptr;
  for (int32_t i = 0; i < 64; ++i) {
    cursor.AddFilter(0, nullptr, nullptr, false, PassAll, false, true, true, false, false, filter);
  }
  // Sixty-four filters fill the list. The next one has to raise the limit error before it is
  // entered, so the size checked below is still 64.
  EXPECT_EQ(RaisedCode([&] {
              cursor.AddFilter(0, "Points = 1", nullptr, true, nullptr, false, true, true, false, false, filter);
            }),
            QORVEX_INTERNALLIMIT);
  EXPECT_EQ(cursor.FilterList.size(), 64u);
  // A null handle drops every filter. The same call is repeated on the empty list, where it must
  // raise nothing.
  cursor.DropFilter(nullptr);
  EXPECT_TRUE(cursor.FilterList.empty());
  cursor.DropFilter(nullptr);
}

TEST_F(FilterTest, FiltersEvaluatedLastFollowTheOthersInTheOrderOfAdding) {
  TDataCursor& cursor = Scores(3);
  TFilter* a = nullptr;
  TFilter* b = nullptr;
  TFilter* c = nullptr;
  cursor.AddFilter(0, "Points > 0", nullptr, true, nullptr, false, true, true, false, false, a);
  // The sixth argument marks this filter as evaluated last. Though added second, it must end up
  // behind the third: the list reads a, c, b.
  cursor.AddFilter(0, nullptr, nullptr, false, PassAll, true, true, true, false, false, b);
  cursor.AddFilter(0, "Points < 9", nullptr, true, nullptr, false, true, true, false, false, c);
  ASSERT_EQ(cursor.FilterList.size(), 3u);
  EXPECT_EQ(cursor.FilterList[0].get(), a);
  EXPECT_EQ(cursor.FilterList[1].get(), c);
  EXPECT_EQ(cursor.FilterList[2].get(), b);
  EXPECT_TRUE(b->IsCallback);
  // A callback offers no condition that an index could answer, so its rating stays at none.
  EXPECT_EQ(b->OptimizeLevel, olNone);
}

TEST_F(FilterTest, RefusedFilterTextsNameTheirFault) {
  TDataCursor& cursor = Scores(3);
  struct TCase {
    const char* Text;
    const char* Detail;
  };
  const TCase cases[] = {
      {nullptr, "filter expression is invalid"},
      {"", "filter expression is empty"},
      {"   ", "filter expression is empty"},
      {"Points + 1", "filter expression must be a boolean expression"},
      // Text after a whole condition would otherwise be dropped without a word.
      {"Team = 'T1' Points > 5", "Unknown or unexpected symbol"},
      {"Nothing = 1", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text != nullptr ? c.Text : "(no text)");
    TFilter* filter = nullptr;
    const auto [code, message] = RaisedError(
        [&] { cursor.AddFilter(0, c.Text, nullptr, true, nullptr, false, true, true, false, false, filter); });
    EXPECT_EQ(code, QORVEX_INVALIDFILTER);
    // An empty detail is found in any message, so the case with the unknown column checks the
    // error code alone.
    EXPECT_NE(message.find(c.Detail), std::string::npos) << message;
    // The handle has to stay null after a refusal, because a caller may use it to tell whether the
    // filter was added.
    EXPECT_EQ(filter, nullptr);
  }
  EXPECT_TRUE(cursor.FilterList.empty());
}

TEST_F(FilterTest, AConditionWithoutFieldsPassesAllOrNoneWithoutReadingRecords) {
  TDataCursor& cursor = Scores(30, false);
  // Armed before the filter exists, so that the very first read would fail. As the fault has not
  // struck, it stays armed for the second condition too, and both counts are taken under it.
  FsInjectFault(TFsFaultOperation::Read, 1, EIO);
  TFilter* filter = Activate(cursor, "1 = 1");
  EXPECT_FALSE(FsFaultStruck(TFsFaultOperation::Read));
  EXPECT_EQ(cursor.GetRecordCount(), 30);
  cursor.DropFilter(filter);
  filter = Activate(cursor, "2 < 1");
  EXPECT_FALSE(FsFaultStruck(TFsFaultOperation::Read));
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  // Cleared before the walk below, which may read the table.
  FsClearFaults();
  EXPECT_TRUE(Visible(cursor).empty());
}

TEST_F(FilterTest, OnlyATopLevelComparisonIsTurnedToHaveItsFieldOnTheLeft) {
  TDataCursor& cursor = Scores(3);
  TExpTokenTree top(cursor.ParseFilter("5 < Points"));
  cursor.VerifyFilter(*top);
  TDataCursor::NormalizeFilter(*top);
  // Swapping the sides mirrors the operator: 5 < Points becomes Points > 5.
  EXPECT_EQ(top->Operator, eoGT);
  EXPECT_EQ(top->Left->ColumnName, "Points");
  TExpTokenTree nested(cursor.ParseFilter("5 < Points AND 1 = 1"));
  cursor.VerifyFilter(*nested);
  TDataCursor::NormalizeFilter(*nested);
  // Beneath an AND the comparison keeps its written form, so code that walks the tree must accept
  // a field on either side.
  EXPECT_EQ(nested->Left->Operator, eoLT);
  EXPECT_EQ(nested->Left->Right->ColumnName, "Points");
}

TEST_F(FilterTest, AnUnknownHandleIsRefusedAndTheOtherFiltersStay) {
  TDataCursor& cursor = Scores(20);
  Activate(cursor, "Points > 4");
  const int32_t count = cursor.GetRecordCount();
  // A complete filter made for this very cursor but never added to it, so only its absence from
  // the list can be the ground for refusing it.
  TFilter stray(&cursor, nullptr, false, false, false, false, 0, PassAll);
  EXPECT_EQ(RaisedCode([&] { cursor.DropFilter(&stray); }), QORVEX_NOSUCHFILTER);
  EXPECT_EQ(RaisedCode([&] { cursor.ActivateFilter(&stray); }), QORVEX_NOSUCHFILTER);
  TExpTokenTree tree(cursor.ParseFilter("1 = 1"));
  // The tree is lent with get() instead of release(): the call is expected to refuse, so the tree
  // remains with its holder, which frees it.
  EXPECT_EQ(RaisedCode([&] { cursor.ResetFilter(tree.get(), &stray); }), QORVEX_NOSUCHFILTER);
  EXPECT_EQ(cursor.FilterList.size(), 1u);
  EXPECT_EQ(cursor.GetRecordCount(), count);
  // Without this the comparison of counts would also hold for a filter that passes nothing.
  EXPECT_GT(count, 0);
}

// A filter's handle that its caller keeps after the cursor dropped the filter (all of them, at
// the cursor's close, or at its database's end) is refused as unknown, never read.
TEST_F(FilterTest, AHandleOfAFilterTheCursorDroppedIsRefusedUnread) {
  enum class TEnd { AllDropped, CursorClosed, DatabaseFreed };
  const struct {
    const char* Name;
    TEnd End;
  } ends[] = {{"every filter dropped", TEnd::AllDropped},
              {"the cursor closed", TEnd::CursorClosed},
              {"the database freed", TEnd::DatabaseFreed}};
  // Fills the table once and closes it; each round below opens it through a session of its own,
  // since one of the endings frees the database.
  Scores(20).CloseCursor();
  for (const auto& end : ends) {
    SCOPED_TRACE(end.Name);
    TDataSession session(false);
    TDataDirectory* database = session.OpenDataDirectory({}, Directory.DirectoryPath, false);
    auto cursor = std::make_unique<TDataCursor>(database);
    cursor->SetTableName("Scores");
    cursor->OpenCursor();
    TFilter* handle = Activate(*cursor, "Points > 4");
    // After any of these endings the handle points at a filter that no longer exists. The cursor
    // object itself lives on in the unique_ptr, even when its database has been freed, and must
    // still answer calls.
    switch (end.End) {
      case TEnd::AllDropped:
        cursor->DropFilter(nullptr);
        break;
      case TEnd::CursorClosed:
        cursor->CloseCursor();
        break;
      case TEnd::DatabaseFreed:
        session.CloseDataDirectory(database, false);
        break;
    }
    // The handle may only be compared with the list's pointers here; reading through it would
    // touch freed memory.
    EXPECT_EQ(RaisedCode([&] { cursor->DropFilter(handle); }), QORVEX_NOSUCHFILTER);
    EXPECT_EQ(RaisedCode([&] { cursor->ActivateFilter(handle); }), QORVEX_NOSUCHFILTER);
    EXPECT_EQ(RaisedCode([&] { cursor->DeactivateFilter(handle); }), QORVEX_NOSUCHFILTER);
    TExpTokenTree tree(cursor->ParseFilter("1 = 1"));
    // Any engine error will do here, while the three calls above must name the unknown filter.
    EXPECT_NE(RaisedCode([&] { cursor->ResetFilter(tree.get(), handle); }), 0);
    EXPECT_TRUE(cursor->FilterList.empty());
  }
}

TEST_F(FilterTest, AddedAndDeletedRecordsChangeTheVisibleCount) {
  TDataCursor& cursor = Scores(20);
  Activate(cursor, "Points > 4");
  const int32_t count = cursor.GetRecordCount();
  const int32_t passing = Writer->Append({"x", 9, "T", 0, 0});
  // The row is appended first, then the cursor is told its number and bytes so that it can test
  // them against the filter. Points 9 passes and adds one to the count; Points 1 below fails and
  // leaves it alone.
  cursor.RefreshRangeAndFilterUpdate(passing, Writer->Written.at(passing).data());
  EXPECT_EQ(cursor.GetRecordCount(), count + 1);
  const int32_t failing = Writer->Append({"y", 1, "T", 0, 0});
  cursor.RefreshRangeAndFilterUpdate(failing, Writer->Written.at(failing).data());
  EXPECT_EQ(cursor.GetRecordCount(), count + 1);
  Writer->Delete(passing);
  cursor.RefreshRangeAndFilterDelete(passing);
  EXPECT_EQ(cursor.GetRecordCount(), count);
  EXPECT_EQ(Visible(cursor).count(passing), 0u);
}

TEST_F(FilterTest, TheVisibleRecordsBitmapIsTheProductOfItsSourcesWhateverTheirSpans) {
  // Thirteen words of records, with deleted ones at both ends and inside.
  TDataCursor& cursor = Scores(400);
  // Filters and ranges below reach into these gaps: record 150 is deleted, so "ID = 150" must give
  // an empty product, though the number lies inside the table.
  for (int32_t number : {1, 2, 150, 151, 399, 400}) {
    Writer->Delete(number);
    cursor.RefreshRangeAndFilterDelete(number);
  }
  const struct {
    const char* Filter;
    const char* Second;  // another filter, active beside the first; none when empty
    int32_t RangeLow;    // the primary index range's IDs; none when 0
    int32_t RangeHigh;
  } cases[] = {
      {"ID >= 100 AND ID < 110", "", 0, 0},
      {"ID >= 100 AND ID < 110", "Points > 4", 0, 0},
      {"ID >= 100 AND ID < 110", "", 50, 300},
      {"ID >= 100 AND ID < 110", "", 105, 390},
      {"ID = 150", "", 0, 0},
      {"ID = 398", "Points > 4", 0, 0},
      {"ID > 390", "", 1, 395},
      {"Points > 4", "", 140, 160},
      {"Points > 4", "Amount = 1", 0, 0},
      {"ID < 0", "", 0, 0},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(std::string(step.Filter) + " / " + step.Second + " / " + std::to_string(step.RangeLow));
    // Evaluated before the range and the filters are set, so that neither can narrow the expected
    // rows.
    const std::vector<int32_t> all = PlainlyPassingInOrder(cursor, step.Filter);
    std::set<int32_t> expected(all.begin(), all.end());
    if (*step.Second != 0) {
      const std::vector<int32_t> second = PlainlyPassingInOrder(cursor, step.Second);
      std::set<int32_t> both;
      for (int32_t number : second) {
        if (expected.count(number) != 0) both.insert(number);
      }
      expected = both;
    }
    if (step.RangeLow != 0) {
      std::vector<uint8_t> lowKey(cursor.RecordBufferSize);
      std::vector<uint8_t> highKey(cursor.RecordBufferSize);
      TDataCursor::PutRecordID(lowKey.data(), step.RangeLow);
      TDataCursor::PutRecordID(highKey.data(), step.RangeHigh);
      cursor.SetRange(false, lowKey.data(), 1, highKey.data(), 1);
      std::set<int32_t> within;
      for (int32_t number : expected) {
        // Compares a record number with the range's IDs, which works because the rows were
        // appended one after another and the two run in step. "ID >= 100 AND ID < 110" within 105
        // .. 390 leaves 105 .. 109, five records.
        if (number >= step.RangeLow && number <= step.RangeHigh) within.insert(number);
      }
      expected = within;
    }
    TOptimizerModeScope scope(TFilterOptimizerMode::IndexAlways);
    TFilter* first = Activate(cursor, step.Filter);
    TFilter* second = *step.Second != 0 ? Activate(cursor, step.Second) : nullptr;
    // The product taken in the order of the sources, from the live records' bitmap on.
    TRecordsBitmap product;
    product.Assign(*cursor.DeletedBitmap);
    if (cursor.RangeActive) product.AndBits(*cursor.RangeBitmap);
    for (const auto& filter : cursor.FilterList) {
      if (filter->Active) product.AndBits(*filter->Bitmap);
    }
    const TRecordsBitmap& visible = *cursor.FilterBitmap;
    // Equal bits are not enough: the size, the span of words and the number of set bits must also
    // match those of the product taken step by step, whichever source is the narrowest.
    EXPECT_EQ(visible.Bits(), product.Bits());
    EXPECT_EQ(visible.NumOfBits(), product.NumOfBits());
    EXPECT_EQ(visible.BufferSize(), product.BufferSize());
    EXPECT_EQ(visible.LowWord(), product.LowWord());
    EXPECT_EQ(visible.HighWord(), product.HighWord());
    EXPECT_EQ(visible.GetTotalBitsSet(), product.GetTotalBitsSet());
    EXPECT_EQ(Visible(cursor), expected);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    // Filters and range are both removed, so that the next case's plain evaluation sees the whole
    // table again.
    if (second != nullptr) cursor.DropFilter(second);
    cursor.DropFilter(first);
    cursor.ResetRange();
  }
}

TEST_F(FilterTest, AnAndKeepsItsIndexedConditionOnTheLeftWhicheverWayItIsWritten) {
  TDataCursor& cursor = Scores(20);
  for (const char* text : {"Amount = 3 AND Points = 3", "Points = 3 AND Amount = 3"}) {
    SCOPED_TRACE(text);
    TFilter* filter = Activate(cursor, text);
    EXPECT_EQ(filter->OptimizeLevel, olPartial);
    // The root is the AND, its left child the comparison and that one's left child the column.
    // Points has an index and Amount has none, so Points must come first in both spellings.
    EXPECT_EQ(filter->Expression->Left->Left->ColumnName, "Points");
    // Of the 20 rows just i = 3 passes: i = 13 would have Points 3 too, but holds NULL.
    EXPECT_EQ(Visible(cursor), Where([&](const auto& row) {
                return Points(cursor, row) == 3 && Integer(cursor, row, 5) == 3;
              }));
    cursor.DropFilter(filter);
  }
}

TEST_F(FilterTest, RatingOfConditions) {
  TDataCursor& cursor = Scores(20);
  struct TCase {
    const char* Text;
    TOptimizeLevel Level;
  };
  // An OR needs an index on both sides, since the rows of an unindexed side could lie anywhere; an
  // AND can still narrow by one side and is then partial. A LIKE pattern with a fixed beginning
  // bounds a range of the index, one that starts with % does not.
  const TCase cases[] = {
      {"Points = 3 OR Amount = 3", olNone}, {"Points = 3 OR Score = 3", olFull},
      {"(Points = 3 OR Score = 1) AND Amount = 2", olPartial}, {"NOT (Points > 3)", olFull},
      {"Name LIKE 'a%'", olFull}, {"Name LIKE '%a'", olNone},
      {"Points = NULL", olFull}, {"Points <> NULL", olFull},
      {"Points IN (1, 2)", olFull}, {"Points BETWEEN 2 AND 4", olFull},
      {"Amount > 1", olNone}, {"UPPER(Name) = UPPER('ab')", olFull},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = Activate(cursor, c.Text);
    EXPECT_EQ(filter->OptimizeLevel, c.Level);
    cursor.DropFilter(filter);
  }
  // With no filter left the cursor's rating is none. One fully indexed filter raises it to full,
  // and an unindexed one beside it lowers it to partial.
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olNone);
  Activate(cursor, "Points = 3");
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olFull);
  Activate(cursor, "Amount = 3");
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olPartial);
}

TEST_F(FilterTest, AConditionMatchingMostRowsIsDeferredThenPromotedBesideAnIndexedOne) {
  CreateScoresTable(Directory, "Most", 0);
  TDataCursor& cursor = OpenCursor("Most", true);
  TScoresWriter writer(cursor);
  // Points is 1 in rows 0 .. 94 and 2 in the last five, so "Points = 1" matches 95 of 100.
  for (int32_t i = 0; i < 100; ++i) writer.Append({"n", i < 95 ? 1 : 2, "T", i, i % 10});
  cursor.IsSourceTable = true;
  TFilter* filter = Activate(cursor, "Points = 1");
  // The index could answer this condition, but with nearly every row matching it is put off and
  // rated as unindexed. The estimate is kept and the count must still be exact.
  EXPECT_EQ(filter->OptimizeLevel, olNone);
  EXPECT_TRUE(filter->Expression->OptimizeDeferred);
  EXPECT_EQ(filter->Expression->RecordEstimate, 95);
  EXPECT_EQ(cursor.GetRecordCount(), 95);
  cursor.DropFilter(filter);
  filter = Activate(cursor, "Points = 1 AND Score = 3");
  // A narrow indexed partner brings the deferred condition back to the index. Score is 3 in rows
  // 3, 13, .. 93, all of them below 95, hence ten rows.
  EXPECT_EQ(filter->OptimizeLevel, olFull);
  EXPECT_EQ(cursor.GetRecordCount(), 10);
  cursor.DropFilter(filter);
  filter = Activate(cursor, "Points IN (1, 2)");
  EXPECT_EQ(filter->Expression->RecordEstimate, 5);
  EXPECT_EQ(cursor.GetRecordCount(), 100);
}

// A quoted text that names a column is that column, through an index or record by record; beside
// another column it stays the text written.
TEST_F(FilterTest, AQuotedTextThatNamesAColumnIsThatColumn) {
  TDataCursor& cursor = Scores(40);
  // The names and teams of these two rows spell column names. Without them, "Name = 'Points'"
  // would expect no rows, and a text wrongly taken for the column could go unnoticed.
  Writer->Append({"Points", 3, "Team", 1, 2});
  Writer->Append({"Amount", std::nullopt, "T1", 4, 3});
  // The result stays optional: an empty one compares below every number, so a NULL fails > 3 and
  // >= 8 as it does in the filter language.
  const auto points = [&](const std::vector<uint8_t>& row) { return Points(cursor, row); };
  const auto name = [&](const std::vector<uint8_t>& row) {
    // Reads the text after the NULL flag up to its terminating zero and ignores the flag, which is
    // enough as every row here has a name.
    const TFieldDefinition& field = cursor.FieldDefinitions[1];
    return std::string(reinterpret_cast<const char*>(row.data() + field.Offset + 1));
  };
  const struct {
    const char* Text;
    std::function<bool(const std::vector<uint8_t>&)> Admits;
  } cases[] = {
      {"\"Points\" = 3", [&](const auto& row) { return points(row) == 3; }},
      {"3 < \"Points\"", [&](const auto& row) { return points(row) > 3; }},
      {"\"Amount\" = 4", [&](const auto& row) { return Integer(cursor, row, 5) == 4; }},
      {"\"Name\" = 'ab'", [&](const auto& row) { return name(row) == "ab"; }},
      {"\"Score\" IN (1, 2) AND \"Points\" >= 8", [&](const auto& row) {
         const auto score = Integer(cursor, row, 6);
         return (score == 1 || score == 2) && points(row) >= 8;
       }},
      {"Name = 'Points'", [&](const auto& row) { return name(row) == "Points"; }},
      {"'Amount' = Name", [&](const auto& row) { return name(row) == "Amount"; }},
      {"Team = 'Team'", [&](const auto& row) { return name(row) == "Points"; }},
      {"Name = 'Nothing'", [](const auto&) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = Activate(cursor, c.Text);
    const std::set<int32_t> expected = Where(c.Admits);
    EXPECT_EQ(Visible(cursor), expected);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    cursor.DropFilter(filter);
  }
}

TEST_F(FilterTest, TextComparisonsTakeAnIndexOfTheirOwnCaseRule) {
  TDataCursor& cursor = Scores(3);
  // Field 2 is Name. The second argument asks for a comparison that ignores case, and the index
  // chosen must follow the same rule, or its order would not bracket the matching rows.
  ASSERT_TRUE(cursor.ChangeToIndexForField(2, false, false));
  EXPECT_EQ(cursor.IndexName, "ByName");
  ASSERT_TRUE(cursor.ChangeToIndexForField(2, true, false));
  EXPECT_EQ(cursor.IndexName, "ByNameCI");
  // A number is served by an index whatever its case rule.
  ASSERT_TRUE(cursor.ChangeToIndexForField(3, true, false));
  EXPECT_EQ(cursor.IndexName, "ByPoints");
  // Amount has no index. The refusal must also leave the current index in place, as the name
  // checked next shows.
  EXPECT_FALSE(cursor.ChangeToIndexForField(5, false, true));
  EXPECT_EQ(cursor.IndexName, "ByPoints");
}

TEST_F(FilterTest, IndexRangesKeepTheLanguageRulesForNullAndBounds) {
  TDataCursor& cursor = Scores(40);
  // Adds a row whose Name is NULL as well as its Points; the generated rows all have a name.
  Writer->Append({std::nullopt, std::nullopt, std::nullopt, 1, 1});
  // Forces the index path whatever the cost, so that the bounds of the index ranges are what is
  // tested.
  TOptimizerModeScope scope(TFilterOptimizerMode::IndexAlways);
  auto points = [&](const std::function<bool(std::optional<int32_t>)>& test) {
    return Where([&](const auto& row) { return test(Points(cursor, row)); });
  };
  struct TCase {
    const char* Text;
    std::function<bool(std::optional<int32_t>)> Test;
  };
  // NULL fails every ordering comparison, yet passes <> 5 and NOT (Points <= 5). An index range
  // has to leave the NULL entries out in the first case and take them in for the others.
  const TCase cases[] = {
      {"Points > 5", [](auto p) { return p && *p > 5; }},
      {"Points < 5", [](auto p) { return p && *p < 5; }},
      {"Points = NULL", [](auto p) { return !p; }},
      {"Points <> NULL", [](auto p) { return p.has_value(); }},
      {"Points <> 5", [](auto p) { return !p || *p != 5; }},
      {"Points IN (1, 2)", [](auto p) { return p && (*p == 1 || *p == 2); }},
      {"NOT (Points <= 5)", [](auto p) { return !p || *p > 5; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = Activate(cursor, c.Text);
    EXPECT_EQ(filter->OptimizeLevel, olFull);
    EXPECT_EQ(Visible(cursor), points(c.Test));
    cursor.DropFilter(filter);
  }
  // A NULL text is the empty text: it is below every other text, and not below ''.
  const int32_t all = static_cast<int32_t>(Writer->Written.size());
  // There are 41 rows: 40 named ab or AB and the one with a NULL name. All lie below 'b', and just
  // the NULL one is not above '', which gives 40 for the last condition.
  for (const auto& [text, count] : std::vector<std::pair<std::string, int32_t>>{
           {"Name < 'b'", all}, {"Name >= ''", all}, {"Name < ''", 0}, {"Name > ''", all - 1}}) {
    SCOPED_TRACE(text);
    TFilter* filter = Activate(cursor, text);
    EXPECT_EQ(cursor.GetRecordCount(), count);
    cursor.DropFilter(filter);
  }
}

TEST_F(FilterTest, AFailedReadRaisesTheEngineErrorInsteadOfBuildingAgain) {
  for (const char* text : {"Amount = 3", "Points = 3"}) {
    SCOPED_TRACE(text);
    // Each condition gets a table of its own name, because Scores creates the table anew in every
    // round.
    TDataCursor& cursor = Scores(200, false, text[0] == 'A' ? "Unindexed" : "Indexed");
    // The first read from now on fails: of an index page while the filter is rated or built, or
    // of a record while it is evaluated (at the latest when the count is asked for).
    FsInjectFault(TFsFaultOperation::Read, 1, EIO);
    TFilter* filter = nullptr;
    EXPECT_NE(RaisedCode([&] {
                cursor.AddFilter(0, text, nullptr, true, nullptr, false, false, false, false, false, filter);
                cursor.ActivateFilter(filter);
                cursor.GetRecordCount();
              }),
              0);
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Read));
    FsClearFaults();
    // The failure may have struck while adding, which leaves the handle null, or later, with the
    // filter already in the list. Adding it again in the second case would leave two filters.
    EXPECT_EQ(RaisedCode([&] {
                if (filter == nullptr) {
                  cursor.AddFilter(0, text, nullptr, true, nullptr, false, false, false, false, false, filter);
                }
                cursor.ActivateFilter(filter);
              }),
              0);
    // Amount is 3 in 200 / 5 = 40 rows. Points would be 3 in 200 / 10 = 20, but rows 13, 83 and
    // 153 hold NULL, which leaves 17.
    EXPECT_EQ(cursor.GetRecordCount(), 200 / (text[0] == 'A' ? 5 : 10) - (text[0] == 'A' ? 0 : 3));
    Writer.reset();
    Cursors.clear();
  }
}

namespace {

// Passes the rows whose Score (the sixth field) is not 0.
bool ScoreNotZero(intptr_t, TDataCursor* cursor, const uint8_t* record, int32_t) {
  const TFieldDefinition& field = cursor->FieldDefinitions[5];
  int32_t score = 0;
  std::memcpy(&score, record + field.Offset + 1, sizeof(score));
  // A NULL score passes too. The expected sets agree, since an empty optional also differs from 0.
  return record[field.Offset] == 0 || score != 0;
}

// The filter text as the cursor compiles it, as a caller's own tree.
TExpTokenTree Compiled(TDataCursor& cursor, const char* text) {
  // The parsed tree is freed on return, so the caller receives only the built one. It is made with
  // this cursor's address and language, so use it on this cursor.
  TExpTokenTree parsed(cursor.ParseFilter(text));
  cursor.VerifyFilter(*parsed);
  return TExpTokenTree(BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(&cursor),
                                                 TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                 cursor.SortID, false, false));
}

}  // namespace

// A filter evaluated last is built over what the filters before it let pass: once one of those
// is dropped, switched off or given another condition, it must pass what it passes on its own.
TEST_F(FilterTest, AFilterEvaluatedLastWidensWhenAnEarlierFilterNoLongerNarrows) {
  for (const char* change : {"drop", "deactivate", "reset"}) {
    SCOPED_TRACE(change);
    TDataCursor& cursor = Scores(60, true, std::string("Scores") + change);
    // Rows 3, 23, 33, 43 and 53 pass, all with a score other than 0. On its own the callback
    // passes 45 of the 60 rows, so a bitmap still narrowed to five would show at once.
    TFilter* earlier = Activate(cursor, "Points = 3");
    TFilter* last = nullptr;
    cursor.AddFilter(0, nullptr, nullptr, false, ScoreNotZero, true, true, true, false, false, last);
    cursor.ActivateFilter(last);
    const auto scoreNotZero = [&](const std::vector<uint8_t>& row) { return Integer(cursor, row, 6) != 0; };
    EXPECT_EQ(Visible(cursor), Where([&](const auto& row) { return Points(cursor, row) == 3 && scoreNotZero(row); }));
    if (std::string(change) == "drop") {
      cursor.DropFilter(earlier);
      EXPECT_EQ(Visible(cursor), Where(scoreNotZero));
    } else if (std::string(change) == "deactivate") {
      cursor.DeactivateFilter(earlier);
      EXPECT_EQ(Visible(cursor), Where(scoreNotZero));
      // Switching the earlier filter on again must narrow the result once more.
      cursor.ActivateFilter(earlier);
      EXPECT_EQ(Visible(cursor),
                Where([&](const auto& row) { return Points(cursor, row) == 3 && scoreNotZero(row); }));
    } else {
      // No row satisfies both this condition and the old Points = 3, so any result left over from
      // the old one would show. The filter owns its condition, hence release() hands the tree
      // over.
      TExpTokenTree wider(Compiled(cursor, "Points > 3"));
      cursor.ResetFilter(wider.release(), earlier);
      EXPECT_EQ(Visible(cursor), Where([&](const auto& row) { return Points(cursor, row) > 3 && scoreNotZero(row); }));
    }
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(Visible(cursor).size()));
    Writer.reset();
    Cursors.clear();
  }
}

// A replaced condition is released only when the filter owns it: a caller's trees stay whole
// and usable, an owned one goes back to the node pool.
TEST_F(FilterTest, AReplacedConditionIsReleasedOnlyWhenTheFilterOwnsIt) {
  TDataCursor& cursor = Scores(40);
  const auto points = [&](int32_t value) {
    return Where([&, value](const auto& row) { return Points(cursor, row) == value; });
  };
  {
    TExpTokenTree first(Compiled(cursor, "Points = 3"));
    TExpTokenTree second(Compiled(cursor, "Points = 4"));
    TFilter* filter = nullptr;
    // The fourth argument is false: the filter borrows the tree, and the caller must keep it alive
    // for as long as the filter uses it.
    cursor.AddFilter(0, nullptr, first.get(), false, nullptr, false, true, true, false, false, filter);
    cursor.ActivateFilter(filter);
    cursor.ResetFilter(second.get(), filter);
    EXPECT_EQ(Visible(cursor), points(4));
    // Nodes taken from the pool now would be the first tree's, had the filter released it.
    TExpTokenTree other(Compiled(cursor, "Score = 1 AND Amount = 2"));
    cursor.DropFilter(filter);
    // Using the first tree a second time proves that neither the replacement nor the drop freed or
    // altered it.
    cursor.AddFilter(0, nullptr, first.get(), false, nullptr, false, true, true, false, false, filter);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(Visible(cursor), points(3));
    cursor.DropFilter(filter);
  }
  // Taken after the borrowed trees of the block above are freed, so the comparison at the end
  // covers the owned ones alone: both the replaced and the replacing condition must have gone
  // back.
  const int64_t inUse = ExpTokensInUse();
  TFilter* owned = Activate(cursor, "Points = 3");
  cursor.ResetFilter(Compiled(cursor, "Points = 5").release(), owned);
  EXPECT_EQ(Visible(cursor), points(5));
  cursor.DropFilter(owned);
  EXPECT_EQ(ExpTokensInUse(), inUse);
}

// A clone carries the filters: the same visible rows, the same ones switched off, each with its
// own tree, so that the original can drop its filters and the clone keeps filtering.
TEST_F(FilterTest, AClonedCursorFiltersAsTheOriginalWithFiltersOfItsOwn) {
  TDataCursor& cursor = Scores(50, false);
  const int64_t inUse = ExpTokensInUse();
  Activate(cursor, "Points > 4");
  TFilter* last = nullptr;
  cursor.AddFilter(0, nullptr, nullptr, false, ScoreNotZero, true, true, true, false, false, last);
  cursor.ActivateFilter(last);
  TFilter* inactive = nullptr;
  // Added but never activated. As it is not marked to be evaluated last, it goes before the
  // callback, at index 1 of the list, where the clone's copy is looked up below.
  cursor.AddFilter(0, "Amount = 1", nullptr, true, nullptr, false, true, true, false, false, inactive);
  const std::set<int32_t> visible = Visible(cursor);
  ASSERT_FALSE(visible.empty());
  {
    std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
    ASSERT_EQ(clone->FilterList.size(), 3u);
    EXPECT_EQ(Visible(*clone), visible);
    EXPECT_EQ(clone->GetRecordCount(), static_cast<int32_t>(visible.size()));
    // Frees the original's trees while the clone is still in use; a tree shared between the two
    // would now be gone.
    cursor.DropFilter(nullptr);
    EXPECT_EQ(Visible(*clone), visible);
    // The filter switched off here is switched off there too, and works once switched on.
    TFilter* copied = clone->FilterList[1].get();
    EXPECT_FALSE(copied->Active);
    clone->ActivateFilter(copied);
    // Of the 50 rows i = 26 and 46 remain. Row 6 has NULL points, and rows 16 and 36 have a score
    // of 0.
    EXPECT_EQ(Visible(*clone), Where([&](const auto& row) {
                const std::optional<int32_t> points = Points(cursor, row);
                return points.has_value() && *points > 4 && Integer(cursor, row, 5) == 1 &&
                       Integer(cursor, row, 6) != 0;
              }));
  }
  // The clone has been destroyed at the end of the block, so its copied trees must be back in the
  // pool as well.
  EXPECT_EQ(ExpTokensInUse(), inUse);
}
