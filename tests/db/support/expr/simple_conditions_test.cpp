// Conditions tested on every record decide exactly as the general evaluation's value says:
// random AND/OR/NOT trees over number comparisons and LIKE, on random records with NULLs and
// extremes, the truth (plain and with NULL counting as false) and the order of the column reads
// compared with the value EvaluateExpressionToken gives (a column named twice is read once); the
// same for the condition compiled once for all records.
#include "db/support/expr/simple_conditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/compiled_condition.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"

using expr_test::TColumn;
using kestrova::TExpTokenTree;
using namespace std::string_view_literals;

namespace {

// A column's field number is its place in this array counted from 1, so Qty is 1 and Price 7.
// Record, Locate and the expected reads use these numbers directly, so a column moved or inserted
// here has to be followed there.
const TColumn Columns[] = {
    {"Qty", dtInteger, sbNone, 4, 0}, {"Small", dtSmallInt, sbNone, 2, 0}, {"Big", dtLargeInt, sbNone, 8, 0},
    {"Word", dtWord, sbNone, 2, 0},   {"Rate", dtFloat, sbNone, 8, 0},     {"Name", dtString, sbNone, 21, 0},
    {"Price", dtBCD, sbNone, 34, 2},
};

bool LookUp(intptr_t, TExpToken& node) {
  return expr_test::DescribeColumn(Columns, node);
}

// Values maps a field number to the stored bytes, and a number without an entry stands for NULL.
// Reads logs the callback's loads in order and only grows, so the tests clear it between
// evaluations whose reads they compare.
struct TRecord {
  std::map<int, std::vector<uint8_t>> Values;
  std::vector<int> Reads;
};

// userData carries the address of a TRecord, which must outlive the evaluation. The read is logged
// before the value is looked up, so reading a NULL column counts too.
bool Load(intptr_t userData, uint8_t*, TExpToken& node) {
  TRecord& record = *reinterpret_cast<TRecord*>(userData);
  record.Reads.push_back(node.FieldNumber);
  expr_test::LoadStoredBytes(record.Values, node);
  return true;
}

// T has to be the column's storage type, as its bytes are stored unconverted: int32_t for Qty,
// int16_t for Small, double for Rate.
template <class T>
void Put(TRecord& record, int column, T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  record.Values[column] = bytes;
}

class TRandomConditions {
 public:
  explicit TRandomConditions(uint32_t seed) : FRandom(seed) {}

  std::string Condition(int depth) {
    // Below depth 2 only the choices 0 to 2 remain, a single comparison or LIKE, so the recursion
    // ends at depth 3 at the latest.
    const int choice = Pick(depth > 2 ? 3 : 7);
    if (choice < 2) return Comparison();
    if (choice == 2) return Like();
    if (choice == 3) return "NOT (" + Condition(depth + 1) + ")";
    // Joined without parentheses, so that the parser's own grouping is exercised too, for example
    // under a NOT (...) around it.
    if (choice == 4) return Comparison() + " AND " + Comparison();
    const char* joiner = choice == 5 ? " AND " : " OR ";
    return "(" + Condition(depth + 1) + ")" + joiner + "(" + Condition(depth + 1) + ")";
  }

  // Each of the columns 1 to 6 is left NULL about one time in five, and Price gets no value at
  // all, so it is NULL in every record. Each Pick advances the one generator shared with the
  // conditions: an added or removed call changes every condition and record that follows.
  TRecord Record() {
    TRecord record;
    if (Pick(5) != 0) Put<int32_t>(record, 1, Pick(3) == 0 ? Extreme32() : Pick(21) - 10);
    if (Pick(5) != 0) Put<int16_t>(record, 2, static_cast<int16_t>(Pick(3) == 0 ? -32768 : Pick(21) - 10));
    if (Pick(5) != 0)
      Put<int64_t>(record, 3, Pick(3) == 0 ? std::numeric_limits<int64_t>::min() : Pick(21) - 10);
    if (Pick(5) != 0) Put<uint16_t>(record, 4, static_cast<uint16_t>(Pick(3) == 0 ? 65535 : Pick(21)));
    if (Pick(5) != 0) {
      // NaN is neither less than, equal to nor greater than any number, so it shows whether both
      // ways answer each operator alike.
      const double rates[] = {-0.5, 0.0, 2.5, 7.0, std::numeric_limits<double>::quiet_NaN(), 1e300};
      Put<double>(record, 5, rates[Pick(6)]);
    }
    if (Pick(5) != 0) {
      // "fifty\0one" holds bytes after its end, which every reading ignores.
      const std::string_view names[] = {"", "Smith", "smith", "fifty one", "seventy", "Sm", "fifty\0one"sv};
      // Built from a view that knows its length, the string keeps the zero byte and the "one"
      // behind it; a plain C string would stop at "fifty".
      const std::string name(names[Pick(7)]);
      record.Values[6] = std::vector<uint8_t>(name.begin(), name.end());
      record.Values[6].push_back(0);
    }
    return record;
  }

 private:
  // Gives 0 to count - 1; count must be positive, since it is the divisor.
  int Pick(int count) { return static_cast<int>(FRandom() % static_cast<uint32_t>(count)); }
  int32_t Extreme32() {
    return Pick(2) == 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }

  std::string Comparison() {
    const char* columns[] = {"Qty", "Small", "Big", "Word", "Rate", "Price", "Name"};
    const char* operators[] = {"=", "<>", "<", "<=", ">", ">="};
    const char* constants[] = {"0", "5", "-3", "7", "2.5", "NULL", "65535", "-32768", "2147483647", "'Sm'"};
    // Three times in four only the first five columns, the plain numbers, are drawn from. Price
    // and Name, whose comparisons are not simple, come up in about 1/4 * 2/7, or one in fourteen,
    // and so do not crowd out the simple trees.
    const std::string column = columns[Pick(Pick(4) == 0 ? 7 : 5)];
    // Pick(9) stops before the last constant, so 'Sm' is never compared with a number column.
    const std::string constant = column == "Name" ? "'Sm'" : constants[Pick(9)];
    const std::string op = operators[Pick(6)];
    // One comparison in four has its constant on the left, as in 5 < Qty, where the operator has
    // to be read the other way round.
    return Pick(4) == 0 ? constant + " " + op + " " + column : column + " " + op + " " + constant;
  }

  std::string Like() {
    const char* patterns[] = {"'%fifty%'", "'Sm%'", "'%h'",   "'s_ith'", "NULL",        "'Smith'",
                              "'%'",       "'%%'",  "'%i%h'", "'%ty'",   "'fifty one'", "'%y o%'"};
    return std::string("Name") + (Pick(3) == 0 ? " NOT LIKE " : " LIKE ") + patterns[Pick(12)];
  }

  std::mt19937 FRandom;
};

// The reads without those of a column read before.
std::vector<int> FirstReads(const std::vector<int>& reads) {
  // Keeps the order of first appearance: {1, 5, 1, 2} becomes {1, 5, 2}.
  std::vector<int> first;
  for (int column : reads) {
    if (std::find(first.begin(), first.end(), column) == first.end()) first.push_back(column);
  }
  return first;
}

// Raises when the text does not verify against Columns, which ForEachRandomCondition uses to skip
// such a condition.
TExpTokenTree Verified(const std::string& text) {
  TExpTokenTree tree = expr_test::Parse(text, expr_test::AllOptions());
  VerifyExpressionToken(QORVEX_INVALIDFILTER, "", "Orders", "filter expression", *tree, nullptr, 0, LookUp,
                        true, true);
  return tree;
}

// Calls test(tree, compiled) for each of `rounds` random conditions that verify, its text traced
// and the tree compiled once.
template <class TTest>
void ForEachRandomCondition(TRandomConditions& random, int rounds, TTest test) {
  for (int round = 0; round < rounds; ++round) {
    const std::string text = random.Condition(0);
    TExpTokenTree tree;
    // A condition that does not verify is skipped without a failure, so rounds is an upper limit.
    // The tests therefore check at their end that enough cases were left.
    if (expr_test::Raised([&] { tree = Verified(text); }).Code != 0) continue;
    SCOPED_TRACE(text);
    // Declared after the tree, the compiled condition is destroyed before it; Compile gets only a
    // plain pointer, and the tree stays owned here.
    kestrova::TCompiledCondition compiled;
    compiled.Compile(tree.get());
    test(tree, compiled);
  }
}

}  // namespace

TEST(SimpleConditions, DecideAsTheGeneralEvaluationOnRandomTreesAndRecords) {
  TRandomConditions random(20261213);
  int simple = 0;
  int checked = 0;
  ForEachRandomCondition(
      random, 600, [&](const TExpTokenTree& tree, const kestrova::TCompiledCondition& compiled) {
        if (kestrova::IsSimpleCondition(*tree)) ++simple;
        for (int r = 0; r < 8; ++r) {
          TRecord record = random.Record();
          // The general evaluation runs first as the reference. Its reads are copied before the
          // log is cleared for the evaluation under test.
          TExpTokenTree value(
              EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
          const std::vector<int> generalReads = record.Reads;
          // The result's truth is a 16-bit word, and its NULL flag is separate: without
          // nullIsFalse the word alone decides, with it a NULL result counts as false whatever the
          // word holds.
          const bool nonZero = kestrova::StoredValue<uint16_t>(*value) != 0;
          record.Reads.clear();
          EXPECT_EQ(
              kestrova::EvaluateCondition(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0),
              nonZero);
          // General reads of {1, 1}, from a tree naming Qty twice, are expected as {1} when the
          // tree is simple and unchanged when it is not.
          EXPECT_EQ(record.Reads,
                    kestrova::IsSimpleCondition(*tree) ? FirstReads(generalReads) : generalReads)
              << "the columns are read in the same order, each once";
          EXPECT_EQ(kestrova::EvaluateCondition(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0,
                                                0, true),
                    nonZero && !value->IsNull);
          // One compilation serves both treatments of NULL, as nullIsFalse is given per call.
          for (const bool nullIsFalse : {false, true}) {
            record.Reads.clear();
            EXPECT_EQ(compiled.Holds(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, nullptr, 0, 0,
                                     nullIsFalse),
                      nonZero && !(nullIsFalse && value->IsNull));
            EXPECT_EQ(record.Reads,
                      kestrova::IsSimpleCondition(*tree) ? FirstReads(generalReads) : generalReads);
          }
          ++checked;
        }
      });
  // At most 600 * 8 = 4800 records can be checked. The lower limits make the test fail if a change
  // to the generator leaves too few verified or simple trees; simple counts trees, not records.
  EXPECT_GT(checked, 2000);
  EXPECT_GT(simple, 150) << "most trees take the simple way";
}

TEST(SimpleConditions, TakeOnlyTheFormsTheyDecide) {
  // The simple forms are a number column against a constant, on either side, and Name LIKE a
  // constant pattern, joined by AND, OR and NOT. A NULL constant, a text or DECIMAL comparison,
  // arithmetic, a second column or a function call is not simple, and one such part makes the
  // whole tree not simple, as the last case shows.
  const struct {
    const char* Text;
    bool Simple;
  } cases[] = {
      {"Qty > 5", true},
      {"5 <= Qty AND Qty < 7", true},
      {"NOT (Small = 3) OR Rate > 2", true},
      {"Name LIKE '%fifty%'", true},
      {"Name NOT LIKE 'S%' AND Word <> 0", true},
      {"Qty > NULL", false},
      {"Qty IS NULL", false},
      {"Name = 'Smith'", false},
      {"Price > 3", false},
      {"Qty + 1 > 5", false},
      {"Qty > Small", false},
      {"UPPER(Name) LIKE 'S%'", false},
      {"Qty > 5 AND Price > 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TExpTokenTree tree = Verified(c.Text);
    EXPECT_EQ(kestrova::IsSimpleCondition(*tree), c.Simple);
  }
}

namespace {

// A stored record of the columns: per column a null flag byte and the column's size in value
// bytes, as a table keeps it; the callback's values written there.
struct TStoredRecord {
  std::vector<uint8_t> Bytes;
  std::vector<int32_t> Offsets;

  explicit TStoredRecord(const TRecord& record) {
    for (const TColumn& column : Columns) {
      // Taken before the offset is pushed, so the first column gets 1. Each column takes its size
      // plus the flag byte: Qty lies at 0, Small at 5, Big at 8, Word at 17.
      const int number = static_cast<int>(Offsets.size()) + 1;
      Offsets.push_back(static_cast<int32_t>(Bytes.size()));
      std::vector<uint8_t> field(static_cast<std::size_t>(column.Size) + 1, 0);
      if (const auto value = record.Values.find(number); value != record.Values.end()) {
        // A flag of 1 marks a value; a column missing from the record keeps flag 0 and zero bytes,
        // which is its NULL.
        field[0] = 1;
        std::copy_n(value->second.begin(), std::min(value->second.size(), field.size() - 1),
                    field.begin() + 1);
      }
      Bytes.insert(Bytes.end(), field.begin(), field.end());
    }
  }
};

// Locates every column but Word (left to the callback) and Small, which it reports with a type of
// its own that the condition must not read in place.
bool Locate(intptr_t, uint8_t* recordBuffer, const TExpToken& node, kestrova::TStoredField& field) {
  if (recordBuffer == nullptr || node.FieldNumber < 1 || node.FieldNumber > std::size(Columns)) return false;
  if (node.FieldNumber == 4) return false;
  // The buffer is the address of a TStoredRecord rather than raw record bytes, so the tests must
  // pass a cast pointer to one.
  const auto& stored = *reinterpret_cast<const TStoredRecord*>(recordBuffer);
  const TColumn& column = Columns[node.FieldNumber - 1];
  // Points at the null flag, with the value one byte further. It points into the vector of the
  // stored record, which must stay alive and unchanged while the condition is evaluated.
  field.Bytes = stored.Bytes.data() + stored.Offsets[node.FieldNumber - 1];
  field.Size = column.Size;
  // Small has the same two bytes as a Word but a sign: -32768 read in place as a Word would be
  // 32768, so a wrong reading shows in the result as well as in the reads.
  field.Type = node.FieldNumber == 2 ? dtWord : column.Type;
  return true;
}

}  // namespace

TEST(SimpleConditions, ReadLocatedColumnsInPlaceAsTheCallbackLoadsThem) {
  TRandomConditions random(20261214);
  int inPlace = 0;
  ForEachRandomCondition(
      random, 600, [&](const TExpTokenTree& tree, const kestrova::TCompiledCondition& compiled) {
        const bool simple = kestrova::IsSimpleCondition(*tree);
        for (int r = 0; r < 8; ++r) {
          TRecord record = random.Record();
          TStoredRecord stored(record);
          auto* storedBuffer = reinterpret_cast<uint8_t*>(&stored);
          const auto user = reinterpret_cast<intptr_t>(&record);
          TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, user, Load, 0, 0));
          const bool nonZero = kestrova::StoredValue<uint16_t>(*value) != 0;
          // Read through the callback: the columns not read in place, each once; or, for a tree not
          // decided in place, what the general evaluation reads.
          const std::vector<int> generalReads = record.Reads;
          std::vector<int> notInPlace;
          for (int column : FirstReads(generalReads)) {
            // Of general reads {1, 2, 1, 4} only {2, 4} should reach the callback: Small for its
            // foreign type, Word because Locate refuses it.
            if (column == 2 || column == 4) notInPlace.push_back(column);
          }
          record.Reads.clear();
          EXPECT_EQ(kestrova::EvaluateCondition(*tree, storedBuffer, user, Load, Locate, 0, 0), nonZero);
          const std::vector<int> evaluatedReads = record.Reads;
          record.Reads.clear();
          EXPECT_EQ(compiled.Holds(*tree, storedBuffer, user, Load, Locate, 0, 0, false), nonZero);
          EXPECT_EQ(record.Reads, evaluatedReads) << "the compiled condition reads what the evaluation reads";
          record.Reads = evaluatedReads;
          if (simple) {
            EXPECT_EQ(record.Reads, notInPlace)
                << "only the columns not read in place go through the callback";
          } else {
            // A tree that is not simple may go either way, but entirely: all of the general reads,
            // or only those that cannot be done in place.
            EXPECT_TRUE(record.Reads == generalReads || record.Reads == notInPlace);
          }
          // Counts records, eight for each simple tree, unlike the count of trees in the test
          // above.
          if (simple) ++inPlace;
          EXPECT_EQ(kestrova::EvaluateCondition(*tree, storedBuffer, user, Load, Locate, 0, 0, true),
                    nonZero && !value->IsNull);
        }
      });
  EXPECT_GT(inPlace, 1000) << "most trees take the simple way";
}

TEST(SimpleConditions, CompiledForOneTreeLeaveAnyOtherToTheGeneralWay) {
  // The compiled tree and another of the same forms with other constants: each decides as its
  // own tree says, whichever was compiled.
  TExpTokenTree compiledTree = Verified("Qty > 5 AND Rate < 3");
  TExpTokenTree otherTree = Verified("Qty < 5 OR Rate > 3");
  kestrova::TCompiledCondition compiled;
  compiled.Compile(compiledTree.get());
  TRecord record;
  // With Qty 7 and Rate 2.5 the first tree holds (7 > 5 and 2.5 < 3) and the second does not
  // (neither 7 < 5 nor 2.5 > 3), so deciding by the wrong tree's constants would flip the answer.
  Put<int32_t>(record, 1, 7);
  Put<double>(record, 5, 2.5);
  TStoredRecord stored(record);
  auto* storedBuffer = reinterpret_cast<uint8_t*>(&stored);
  const auto user = reinterpret_cast<intptr_t>(&record);
  EXPECT_TRUE(compiled.Holds(*compiledTree, storedBuffer, user, Load, Locate, 0, 0, false));
  EXPECT_FALSE(compiled.Holds(*otherTree, storedBuffer, user, Load, Locate, 0, 0, false));
  compiled.Compile(otherTree.get());
  EXPECT_FALSE(compiled.Holds(*otherTree, storedBuffer, user, Load, Locate, 0, 0, false));
  EXPECT_TRUE(compiled.Holds(*compiledTree, storedBuffer, user, Load, Locate, 0, 0, false));
  // Compiling no tree drops the compiled form, and Holds then decides by the tree it is given.
  compiled.Compile(nullptr);
  EXPECT_TRUE(compiled.Holds(*compiledTree, storedBuffer, user, Load, Locate, 0, 0, false));
  EXPECT_TRUE(record.Reads.empty()) << "both trees' columns read in place";
}
