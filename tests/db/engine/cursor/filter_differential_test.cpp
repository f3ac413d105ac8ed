// Filters against a plain evaluation of every row: random small tables with NULLs and texts in
// mixed case, without and with a collating language, random filters over indexed and unindexed
// fields, ranges on random indexes, and rows posted and deleted while a filter is active. Every filter must
// show the same rows with the optimiser off, serving every condition it can from indexes, and
// by costs. A fixed seed by default; KESTROVA_FILTER_SEED and KESTROVA_FILTER_ROUNDS run others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "db/engine/cursor/filter_test_support.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Compares the rows a filtered cursor shows with a set worked out by evaluating the same condition
// on each stored row. RunTable fills a table, then in each round picks an index and perhaps a
// range, has TFilterGenerator write a condition, takes the passing record numbers from Expected
// and checks the cursor against them in three optimiser modes. The writer's Written map, record
// number to bytes, is the data Expected works on, so it must be read again after a change to the
// table. One random generator feeds rows, indexes, ranges and conditions, so an added draw shifts
// those after it.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The empty text has to stay first: the pattern conditions pick with 1 + Pick(11), entries 1 to
// 11, to pass over it. A word added to the twelve needs that 11 raised too.
const std::vector<std::string> Words = {"", "a", "ab", "Ab", "abc", "ABC", "b", "Ba", "m", "zed", "Zed", "zz"};

class TFilterGenerator {
 public:
  explicit TFilterGenerator(std::mt19937& random) : FRandom(random) {}

  // Of the ten kinds, 0 to 6 are leaves, 7 is NOT, and 8 and 9 join two conditions. At depth 0
  // only the seven leaf kinds can be drawn, which ends the recursion; a start at depth 3 gives at
  // most eight leaves.
  std::string Condition(int32_t depth) {
    const int32_t kind = Pick(depth > 0 ? 10 : 7);
    switch (kind) {
      case 7:
        return "NOT (" + Condition(depth - 1) + ")";
      case 8:
      case 9:
        return "(" + Condition(depth - 1) + (Pick(2) == 0 ? " AND " : " OR ") + Condition(depth - 1) + ")";
      default:
        return Leaf();
    }
  }

 private:
  int32_t Pick(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(FRandom); }

  // Gives -1 to 10 while RandomRow fills numbers with 0 to 9, so some conditions lie wholly
  // outside the data.
  std::string Number() { return std::to_string(Pick(12) - 1); }
  std::string Text() { return "'" + Words[static_cast<std::size_t>(Pick(static_cast<int32_t>(Words.size())))] + "'"; }

  // Field and values are of the same type. Kinds 4 to 6 have a special form for texts only; a
  // number falls back to the plain comparison that 7 to 9 give.
  std::string Leaf() {
    static const char* numbers[] = {"Points", "Amount", "Score", "ID"};
    static const char* texts[] = {"Name", "Team"};
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const bool text = Pick(2) == 0;
    const std::string field = text ? texts[Pick(2)] : numbers[Pick(4)];
    auto value = [&] { return text ? Text() : Number(); };
    const std::string op = ops[Pick(6)];
    switch (Pick(10)) {
      case 0:
        return field + " " + op + " NULL";
      case 1:
        return value() + " " + op + " " + field;
      case 2:
        return field + (Pick(2) == 0 ? " IN (" : " NOT IN (") + value() + ", " + value() + ", " + value() + ")";
      case 3:
        // The bounds are drawn separately, so the lower may exceed the upper, as in BETWEEN 7 AND
        // 2.
        return field + (Pick(2) == 0 ? " BETWEEN " : " NOT BETWEEN ") + value() + " AND " + value();
      case 4:
        if (text) return field + " LIKE '" + Words[static_cast<std::size_t>(1 + Pick(11))] + "%'";
        return field + " " + op + " " + value();
      case 5:
        if (text) return field + " " + (Pick(2) == 0 ? "=" : "<>") + " '" + Words[static_cast<std::size_t>(1 + Pick(11))] + "*'";
        return field + " " + op + " " + value();
      case 6:
        if (text) return "UPPER(" + field + ") " + op + " UPPER(" + Text() + ")";
        return field + " " + op + " " + value();
      default:
        return field + " " + op + " " + value();
    }
  }

  std::mt19937& FRandom;
};

}  // namespace

class FilterDifferentialTest : public TCursorTest {
 protected:
  // About one value in six is null, and a text may also be empty, which is drawn apart from null.
  // Braces evaluate left to right, so the draws keep their order.
  TScoresRow RandomRow(std::mt19937& random) {
    auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(random); };
    auto text = [&]() -> std::optional<std::string> {
      if (pick(6) == 0) return std::nullopt;
      return Words[static_cast<std::size_t>(pick(static_cast<int32_t>(Words.size())))];
    };
    auto number = [&]() -> std::optional<int32_t> {
      if (pick(6) == 0) return std::nullopt;
      return pick(10);
    };
    return {text(), number(), text(), number(), number()};
  }

  // The records that pass the filter by evaluating it on each row, within the range by key.
  std::set<int32_t> Expected(TDataCursor& cursor, const std::string& text, const std::map<int32_t, std::vector<uint8_t>>& rows) {
    TExpTokenTree parsed(cursor.ParseFilter(text.c_str()));
    cursor.VerifyFilter(*parsed);
    TExpTokenTree tree(BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(&cursor),
                                                 TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                 cursor.SortID, false, false));
    std::set<int32_t> passing;
    for (const auto& [number, row] : rows) {
      std::vector<uint8_t> copy = row;
      // The range is applied by comparing keys of the current index; a key equal to either bound
      // stays in, since only a result above 0 drops the row.
      if (cursor.RangeActive) {
        std::array<uint8_t, MaxKeySize> key{};
        cursor.GetKeyValues(copy.data(), key.data(), copy.data());
        if (cursor.CompareKeys(cursor.RangeBeginKey.data(), key.data(), cursor.KeySize) > 0 ||
            cursor.CompareKeys(key.data(), cursor.RangeEndKey.data(), cursor.KeySize) > 0) {
          continue;
        }
      }
      TExpTokenTree result(EvaluateExpressionToken(*tree, copy.data(), reinterpret_cast<intptr_t>(&cursor),
                                                   TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                   cursor.SortID));
      if (StoredValue<uint16_t>(*result) != 0) passing.insert(number);
    }
    return passing;
  }

  // Rounds share one table, so rows changed in one round are the data of the next.
  void RunTable(uint16_t languageId, std::mt19937& random, int32_t rounds) {
    const std::string name = "Scores" + std::to_string(languageId);
    CreateScoresTable(Directory, name, languageId);
    TDataCursor& cursor = OpenCursor(name, true);
    TScoresWriter writer(cursor);
    const int32_t rows = std::uniform_int_distribution<int32_t>(20, 60)(random);
    for (int32_t i = 0; i < rows; ++i) writer.Append(RandomRow(random));
    TFilterGenerator generator(random);
    static const char* indexes[] = {"", "ByPoints", "ByTeamName", "ByNameCI", "ByName", "ByScore"};
    for (int32_t round = 0; round < rounds; ++round) {
      // The index is set before the range because Expected compares the range's bounds with keys
      // of the current index. The modulus has to match the number of names in the list.
      cursor.SetIndexName(indexes[random() % 6]);
      // About one round in three has a range. Its ends are drawn independently, so the first
      // record may sort after the second; the check for an empty map keeps the modulus from being
      // zero.
      if (random() % 3 == 0 && !writer.Written.empty()) {
        const auto low = std::next(writer.Written.begin(), static_cast<std::ptrdiff_t>(random() % writer.Written.size()));
        const auto high = std::next(writer.Written.begin(), static_cast<std::ptrdiff_t>(random() % writer.Written.size()));
        cursor.SetRange(false, low->second.data(), 1, high->second.data(), 1);
      } else {
        cursor.ResetRange();
      }
      const std::string text = generator.Condition(3);
      SCOPED_TRACE("language " + std::to_string(languageId) + ", index '" + cursor.IndexName + "', filter " + text);
      const std::set<int32_t> expected = Expected(cursor, text, writer.Written);
      for (TFilterOptimizerMode mode :
           {TFilterOptimizerMode::Off, TFilterOptimizerMode::IndexAlways, TFilterOptimizerMode::CostBased}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        TOptimizerModeScope scope(mode);
        TFilter* filter = nullptr;
        cursor.AddFilter(0, text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
        cursor.ActivateFilter(filter);
        const std::vector<int32_t> visible = VisibleRecords(cursor);
        EXPECT_EQ(std::set<int32_t>(visible.begin(), visible.end()), expected);
        // The set hides a record shown twice; comparing the sizes brings it out.
        EXPECT_EQ(visible.size(), expected.size());
        EXPECT_EQ(cursor.FilterRecordCount, static_cast<int32_t>(expected.size()));
        cursor.DropFilter(filter);
      }
      // Rows posted and deleted through the cursor while the filter is active.
      if (round % 5 == 4) {
        // Reached in rounds 4, 9, 14 and so on, 30 of the default 150. No mode scope is open here,
        // so the filter runs in whatever mode is in force outside them.
        TFilter* filter = nullptr;
        cursor.AddFilter(0, text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
        cursor.ActivateFilter(filter);
        for (int32_t i = 0; i < 3; ++i) Post(cursor, RandomRow(random));
        std::vector<uint8_t> buffer(cursor.RecordBufferSize);
        cursor.SetToBegin();
        if (cursor.GetNextRecord(buffer.data()) == 0) cursor.DeleteRecord(buffer.data(), true);
        // Post does not enter its rows in Written, nor does the delete take one out, so the map is
        // rebuilt from the table before Expected uses it.
        writer.Written = TableRows(cursor);
        const std::set<int32_t> after = Expected(cursor, text, writer.Written);
        const std::vector<int32_t> visible = VisibleRecords(cursor);
        EXPECT_EQ(std::set<int32_t>(visible.begin(), visible.end()), after) << "after posts and a delete";
        EXPECT_EQ(cursor.FilterRecordCount, static_cast<int32_t>(after.size()));
        // Deletes and changes one after another as a walk meets the records, without a walk from
        // the start in between: the visible records and their count follow each one.
        std::mt19937 deleting(static_cast<uint32_t>(round));
        // The steps below draw from a generator seeded with the round number, so apart from the
        // table's contents they leave the main sequence of draws as it was.
        cursor.SetToBegin();
        for (int32_t deletes = 1 + static_cast<int32_t>(deleting() % 6); deletes > 0; --deletes) {
          bool found = false;
          // Passes over skip records and stops on the next: with skip 2, two are read and left,
          // and the third is found. Each step goes on from where the last one stood.
          for (uint32_t skip = deleting() % 3; cursor.GetNextRecord(buffer.data()) == 0; --skip) {
            if (skip == 0) {
              found = true;
              break;
            }
          }
          if (!found) break;
          if (deleting() % 2 == 0) {
            cursor.DeleteRecord(buffer.data(), true);
          } else {
            // Gives -1 to 9, with -1 put as null. New points can carry the record out of the
            // filter or to another place in an index on them.
            const int32_t points = static_cast<int32_t>(deleting() % 11) - 1;
            cursor.PutField(3, buffer.data(), points < 0 ? nullptr : &points, false, false);
            cursor.ModifyRecord(buffer.data(), true, false);
          }
          writer.Written = TableRows(cursor);
          const std::set<int32_t> left = Expected(cursor, text, writer.Written);
          // The count is not compared while the bitmap reports HasDecision; the checks after the
          // loop are made in either case.
          if (cursor.FilterBitmap->HasDecision()) continue;
          EXPECT_EQ(cursor.FilterRecordCount, static_cast<int32_t>(left.size())) << "steps left " << deletes;
        }
        const std::set<int32_t> afterDeletes = Expected(cursor, text, writer.Written);
        const std::vector<int32_t> shown = VisibleRecords(cursor);
        EXPECT_EQ(std::set<int32_t>(shown.begin(), shown.end()), afterDeletes) << "after deletes and changes";
        EXPECT_EQ(cursor.FilterRecordCount, static_cast<int32_t>(afterDeletes.size()));
        cursor.DropFilter(filter);
      }
      if (HasFailure()) return;
    }
  }

  // Puts fields 2 to 6, an absent value going in as a null pointer, which stores null. InitRecord
  // has to come first, since the puts replace the defaults it sets.
  static void Post(TDataCursor& cursor, const TScoresRow& row) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.InitRecord(buffer.data());
    auto text = [&](int32_t field, const std::optional<std::string>& value) {
      cursor.PutField(field, buffer.data(), value ? value->c_str() : nullptr, false, false);
    };
    auto number = [&](int32_t field, const std::optional<int32_t>& value) {
      cursor.PutField(field, buffer.data(), value ? &*value : nullptr, false, false);
    };
    text(2, row.Name);
    number(3, row.Points);
    text(4, row.Team);
    number(5, row.Amount);
    number(6, row.Score);
    cursor.AppendRecord(buffer.data(), true);
  }

  // The live records as the table holds them.
  static std::map<int32_t, std::vector<uint8_t>> TableRows(TDataCursor& cursor) {
    std::map<int32_t, std::vector<uint8_t>> rows;
    // Goes by record number rather than by a walk, so rows outside the active filter and range are
    // found too.
    for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.GetRecord(number, false, 1, record));
      const uint8_t* bytes = record->GetRecordBufferPtr();
      // Deleted slots are left out, and the bytes are copied before PutRecord gives the record
      // back.
      if (bytes[RecordStatusOffset] == RecordLive) rows[number].assign(bytes, bytes + cursor.RecordBufferSize);
      cursor.PutRecord(record);
    }
    return rows;
  }
};

TEST_F(FilterDifferentialTest, EveryModeShowsTheRowsThatPlainEvaluationPasses) {
  std::mt19937 random(EnvNumber("KESTROVA_FILTER_SEED", 20261213u));
  const int32_t rounds = static_cast<int32_t>(EnvNumber("KESTROVA_FILTER_ROUNDS", 150));
  for (uint16_t language : {uint16_t{0}, GermanLanguage}) {
    RunTable(language, random, rounds);
    if (HasFailure()) return;
  }
}
