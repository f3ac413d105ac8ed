// The evaluator over a table of expressions and a run of records, each result compared field by
// field (type, size, scale, null flag, buffer size and every buffer byte) with what evaluation
// has always given; errors raised mid-record, an evaluation nested inside another, and one tree
// evaluated from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/working_nodes.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "platform/base/date_time.h"

using expr_test::AllOptions;
using expr_test::TColumn;
using expr_test::Parse;
using kestrova::TExpTokenTree;
using kestrova::TWorkingNode;

namespace {

// The one schema for all the expressions: Number and LookUp resolve names against it, and the
// fourth value is the stored size in bytes. A value put into a TRecord has to match that size and
// type, so Small takes an int16_t, Active a uint16_t and Stamp a double; Set cannot check this.
const TColumn Columns[] = {
    {"Name", dtString, sbNone, 21, 0},  {"Qty", dtInteger, sbNone, 4, 0},     {"Small", dtSmallInt, sbNone, 2, 0},
    {"Big", dtLargeInt, sbNone, 8, 0},  {"Price", dtBCD, sbNone, 34, 2},      {"Rate", dtFloat, sbNone, 8, 0},
    {"Active", dtBoolean, sbNone, 2, 0}, {"Born", dtDate, sbNone, 4, 0},      {"At", dtTime, sbNone, 4, 0},
    {"Stamp", dtTimeStamp, sbNone, 8, 0}, {"Notes", dtBlob, sbMemo, 8, 0},    {"Code", dtBytes, sbNone, 4, 0},
    {"Word", dtWord, sbNone, 2, 0},      {"Closed", dtString, sbNone, 11, 0},
};

int Number(const char* name) { return expr_test::ColumnNumber(Columns, name); }

// Callback handed to VerifyExpressionToken to resolve column names. The user data goes unused
// because the columns are a constant table.
bool LookUp(intptr_t, TExpToken& node) { return expr_test::DescribeColumn(Columns, node); }

// The stored bytes of each non-NULL column by number; the column numbered FailOn raises when
// read, and OnRead runs before every read.
struct TRecord {
  std::map<int, std::vector<uint8_t>> Values;
  // Zero means that no read fails. This relies on no column being numbered 0, since Load compares
  // the field number without a separate test for unset.
  int FailOn = 0;
  std::function<void()> OnRead;

  // Stores the value's raw bytes, so T alone decides how many are written: a plain 7 would give
  // four bytes even for Small. The integer calls therefore name T outright, while 2.5 can be left
  // to deduce double.
  template <class T>
  TRecord& Set(const char* name, T value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    Values[Number(name)] = bytes;
    return *this;
  }
  // The closing zero is stored with the text, so "Smith" takes six bytes; the length is not
  // compared with the column's size.
  TRecord& SetText(const char* name, const std::string& text) {
    Values[Number(name)] = std::vector<uint8_t>(text.begin(), text.end());
    Values[Number(name)].push_back(0);
    return *this;
  }
};

// Column reader for the evaluator; userData is the address of a TRecord, which must outlive the
// evaluation. OnRead comes first, so it also sees the read that then raises. A column without an
// entry in Values still returns true: NULL is no failure.
bool Load(intptr_t userData, uint8_t*, TExpToken& node) {
  TRecord& record = *reinterpret_cast<TRecord*>(userData);
  if (record.OnRead) record.OnRead();
  if (record.FailOn == node.FieldNumber) {
    RaiseError(QORVEX_INVALIDFILTER, {}, {}, {}, {}, {}, {}, "unreadable column " + node.ColumnName);
  }
  expr_test::LoadStoredBytes(record.Values, node);
  return true;
}

TExpTokenTree Verified(const std::string& text) {
  TExpTokenTree tree = Parse(text, AllOptions());
  VerifyExpressionToken(QORVEX_INVALIDFILTER, "", "Orders", "filter expression", *tree, nullptr, 0, LookUp, true,
                        true);
  return tree;
}

// Everything a caller can see of a value: its class, type, size, scale, null flag, buffer size,
// the first bytes up to its size and a hash of the whole buffer (stale bytes show there).
std::string Fingerprint(const TExpToken& value) {
  // 32-bit FNV-1a over the whole buffer, with an unsigned product that wraps. Bytes beyond
  // DataSize count too.
  uint32_t hash = 2166136261u;
  for (int32_t i = 0; i < value.ValueBufferSize; ++i) hash = (hash ^ value.ValueBuffer[i]) * 16777619u;
  std::string bytes;
  // At least 8 and at most 40 bytes are printed, but never more than the buffer holds: a 4-byte
  // integer in a 64-byte buffer shows 8 bytes, a 705-byte text shows 40.
  const int32_t shown = std::min(std::max(value.DataSize, 8), std::min(value.ValueBufferSize, 40));
  char hex[4];
  for (int32_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", value.ValueBuffer[i]);
    bytes += hex;
  }
  return std::to_string(value.NodeClass) + " " + std::to_string(value.DataType) + "/" +
         std::to_string(value.SubType) + " " + std::to_string(value.DataSize) + "," + std::to_string(value.Scale) +
         (value.IsNull ? " null " : " ") + std::to_string(value.ValueBufferSize) + " " + bytes + " #" +
         std::to_string(hash);
}

std::vector<TRecord> Records() {
  std::vector<TRecord> records(4);
  TRecord& full = records[0];
  full.SetText("Name", "Smith").Set<int32_t>("Qty", 7).Set<int16_t>("Small", 32767).Set<int64_t>("Big", 5);
  full.Set("Price", CurrToTBCD(Currency::FromScaled(25000), 2)).Set("Rate", 2.5).Set<uint16_t>("Active", 1);
  // At is milliseconds since midnight: 1439 minutes times 60000 is 86340000. Adding 120000, as one
  // expression does, gives 86460000, past the 86400000 of a full day.
  full.Set<int32_t>("Born", 733110).Set<int32_t>("At", (23 * 60 + 59) * 60000);
  full.Set("Stamp", TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(2006, 1, 1) + EncodeTime(23, 0, 0, 0))));
  full.SetText("Notes", "long text").Set<uint16_t>("Word", 65535);
  // Written directly because the column holds four bytes, padding zeros included; SetText would
  // store only 'a', 'b' and one zero.
  full.Values[Number("Code")] = {'a', 'b', 0, 0};
  records[1].Set<int32_t>("Qty", -3);  // every other column NULL
  TRecord& wide = records[2];
  // The escape ends before the r, which is no hex digit, so the text starts with the single byte
  // E4, a non-ASCII letter for the two collations to treat. Qty and Small sit at the ends of their
  // ranges.
  wide.SetText("Name", "\xE4rger").Set<int32_t>("Qty", 2147483647).Set<int16_t>("Small", -32768);
  wide.Set<int64_t>("Big", INT64_MIN).Set("Price", CurrToTBCD(Currency::FromScaled(-12345), 2)).Set("Rate", -0.125);
  wide.Set<uint16_t>("Active", 0).Set<int32_t>("Born", 1).Set<int32_t>("At", 0).Set("Stamp", 0.0);
  // 700 letters and " end" make 704 characters, so SUBSTRING from position 690 still finds 15 of
  // them.
  wide.SetText("Notes", std::string(700, 'n') + " end").SetText("Closed", "Sm").Set<uint16_t>("Word", 0);
  // Evaluated right after the record of extreme values, the copy shows whether anything from that
  // one leaks into the next result.
  records[3] = records[0];
  return records;
}

// The order is part of the golden file, which is compared line by line, so a new or moved entry
// needs that file written again. Some entries aim at a limit: with Qty 7, Qty * 306783379 is
// 2147483653, six above the largest 32-bit integer.
const char* const Expressions[] = {
    "Qty + 1",
    "Small + 1",
    "Big + 9223372036854775807",
    "Qty * 306783379",
    "7 / 2",
    "Qty / 0",
    "Rate / 0.0",
    "-Rate",
    "-Qty",
    "Word + 1",
    "Price * Price",
    "Price / 4",
    "Price + CAST(0.0025 AS DECIMAL(10, 4))",
    "Qty + Rate",
    "Small * Big",
    "Born + 1",
    "At + 120000",
    "Stamp - Born",
    "EXTRACT(YEAR FROM Stamp)",
    "EXTRACT(DAYOFWEEK FROM At)",
    "EXTRACT(WEEK FROM Born)",
    "EXTRACT(MINUTE FROM At)",
    "Name || 'x'",
    "Notes || Name",
    "UPPER(Name) || LOWER('AB')",
    "UPPER(Notes)",
    "SUBSTRING(Name FROM 2 FOR 3)",
    "SUBSTRING(Notes FROM 690)",
    "TRIM(BOTH 'n' FROM Notes)",
    "TRIM(LEADING 'S' FROM Name)",
    "REPLACE('m' WITH 'MM' IN Name)",
    "POS('i' IN Name)",
    "OCCURS('n' IN Notes)",
    "LENGTH(Notes)",
    "LENGTH(Closed)",
    "CAST(Qty AS CHAR(10))",
    "CAST(Qty AS VARCHAR(3))",
    "CAST(Name AS INTEGER)",
    "CAST(Notes AS BYTES(4))",
    "CAST(Qty AS DECIMAL(10, 4))",
    "CAST(Rate AS INTEGER)",
    "IF(Active, Name, 'none')",
    "IF(Qty > 0, Qty, -Qty)",
    "IFNULL(Closed, 'none', Closed)",
    "COALESCE(Closed, Name, 'x')",
    "ABS(-Qty)",
    "ABS(Price)",
    "ROUND(Rate TO 1)",
    "ROUND(Price TO 0)",
    "Name = 'Smith'",
    "Name = 'SMITH'",
    "Name > 'Sm'",
    "Closed = NULL",
    "Name <> NULL",
    "Qty > NULL",
    "Closed IS NULL",
    "Name IS NOT NULL",
    "Code = Code",
    "CAST(Code AS CHAR(4)) = 'ab'",
    "Born > Stamp",
    "Price > Qty",
    "Rate = Price",
    "Qty IN (1, 7, -3)",
    "Qty NOT IN (1, NULL)",
    "Qty BETWEEN -5 AND 8",
    "Name LIKE 'Sm%'",
    "Name LIKE '%RGER'",
    "Notes LIKE '%end'",
    "Closed NOT LIKE 'a%'",
    "NOT (Qty = 7)",
    "Active AND Qty > 1",
    "Active OR Qty < 0",
    "Active AND NOT Active OR Qty = 7",
    "Qty > 1 AND UPPER(Name) LIKE 'S%' OR Price * 2 > 3",
    "SUM(Qty)",
    "MAX(Qty)",
    "MIN(Born)",
    "AVG(Rate)",
};

// Every expression over every record, in order, under the plain and a German collation; an
// expression the verifier refuses gives its message.
std::vector<std::string> EvaluateAll() {
  std::vector<std::string> lines;
  std::vector<TRecord> records = Records();
  for (const char* text : Expressions) {
    TExpTokenTree tree;
    // A code of 0 means the tree was verified. After a refusal the tree is still empty, so the
    // loop must move on before anything dereferences it.
    const expr_test::TRaised refused = expr_test::Raised([&] { tree = Verified(text); });
    if (refused.Code != 0) {
      lines.push_back(std::string(text) + ": refused " + refused.Message);
      continue;
    }
    // 0x0407 is the Windows language identifier for German and prints as 1031. An accepted
    // expression gives eight lines, two languages times four records; a refused one gives a single
    // line.
    for (const uint16_t language : {uint16_t{0}, uint16_t{0x0407}}) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        TExpTokenTree value(
            EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&records[i]), Load, language, 0));
        lines.push_back(std::string(text) + " @" + std::to_string(language) + "/" + std::to_string(i) + ": " +
                        Fingerprint(*value));
      }
    }
  }
  return lines;
}

// The result is a pool node owned by the caller, so its uses wrap it in a TExpTokenTree at once; a
// bare pointer would keep the node out of the pool.
TExpToken* Evaluate(const TExpToken& tree, TRecord& record, uint16_t language = 0) {
  return EvaluateExpressionToken(tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, language, 0);
}

TWorkingNode Held(const TExpToken& tree, TRecord& record, uint16_t language = 0) {
  return kestrova::EvaluateExpressionValue(tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, language, 0);
}

}  // namespace

// The golden copy was written by evaluation as it was when every node took a pool node; set
// KESTROVA_PRINT_EVALUATIONS to print the lines again.
TEST(ExpressionEvaluator, EveryResultAsEvaluationHasAlwaysGivenIt) {
  const std::vector<std::string> lines = EvaluateAll();
  // Printing comes before the golden file is opened, so new lines can be obtained even when that
  // file is missing.
  if (std::getenv("KESTROVA_PRINT_EVALUATIONS") != nullptr) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  }
  std::ifstream file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "db" / "support" / "expr" / "golden" /
                     "evaluations.txt");
  ASSERT_TRUE(file) << "the golden copy of the evaluations";
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  // Has to stop the test on a difference, since the loop below indexes both lists by the same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

TEST(ExpressionEvaluator, TheHeldValueIsTheValueEvaluationGives) {
  std::vector<TRecord> records = Records();
  for (const char* text : Expressions) {
    TExpTokenTree tree;
    // Refused expressions have no tree to evaluate; their messages are pinned by the golden lines.
    if (expr_test::Raised([&] { tree = Verified(text); }).Code != 0) continue;
    SCOPED_TRACE(text);
    for (TRecord& record : records) {
      TExpTokenTree value(Evaluate(*tree, record, 0x0407));
      const TWorkingNode held = Held(*tree, record, 0x0407);
      EXPECT_EQ(Fingerprint(*held), Fingerprint(*value));
      EXPECT_EQ(held->Left, nullptr);
      EXPECT_TRUE(held->Arguments.empty());
    }
  }
}

TEST(ExpressionEvaluator, ARecordTakesNoPoolNodeButTheResult) {
  std::vector<TRecord> records = Records();
  TExpTokenTree tree = Verified("Qty > 1 AND UPPER(Name) LIKE 'S%' OR Price * 2 > 3 AND LENGTH(Notes) > 2");
  // Taken after the tree is built, so the tree's own nodes are part of the baseline and only
  // evaluation is measured.
  const int64_t before = kestrova::ExpTokensInUse();
  for (TRecord& record : records) {
    int64_t most = 0;
    // A column read is where the test can look inside a running evaluation, so the peak is sampled
    // there.
    record.OnRead = [&] { most = std::max(most, kestrova::ExpTokensInUse() - before); };
    {
      // The braces around this value return its node before the held evaluation starts; otherwise
      // it would be counted there as well.
      TExpTokenTree value(Evaluate(*tree, record));
      EXPECT_EQ(most, 1) << "only the caller's result is a pool node";
    }
    most = 0;
    const TWorkingNode held = Held(*tree, record);
    EXPECT_EQ(most, 0) << "a held value takes no pool node at all";
    // The lambda refers to most, which ends with this iteration, and the records are read again
    // below, so the callback must go.
    record.OnRead = nullptr;
  }
  // Counted only after the evaluations above have filled the thread's store of idle nodes. Each
  // held value below is destroyed within its pass, so the number must come back unchanged.
  const std::size_t idle = kestrova::IdleWorkingNodeCount();
  for (TRecord& record : records) {
    const TWorkingNode held = Held(*tree, record);
  }
  EXPECT_EQ(kestrova::IdleWorkingNodeCount(), idle) << "a warm thread reuses its working nodes";
}

TEST(ExpressionEvaluator, AnErrorMidRecordLeavesTheEvaluatorReusable) {
  std::vector<TRecord> records = Records();
  TExpTokenTree tree = Verified("Qty > 1 AND UPPER(Name) LIKE 'S%' OR Price * 2 > 3 AND LENGTH(Notes) > 2");
  std::vector<std::string> clean;
  for (TRecord& record : records) {
    TExpTokenTree value(Evaluate(*tree, record));
    clean.push_back(Fingerprint(*value));
  }
  // Both baselines are taken with no result alive, so later counts can be compared directly.
  const int64_t inUse = kestrova::ExpTokensInUse();
  const std::size_t idle = kestrova::IdleWorkingNodeCount();
  for (const char* failing : {"Name", "Price", "Notes"}) {
    SCOPED_TRACE(failing);
    int raisedCount = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // A copy, so that FailOn does not touch the record used for the clean evaluation further
      // down.
      TRecord broken = records[i];
      broken.FailOn = Number(failing);
      const expr_test::TRaised raised = expr_test::Raised([&] { TExpTokenTree value(Evaluate(*tree, broken)); });
      EXPECT_EQ(kestrova::ExpTokensInUse(), inUse) << "no node is lost when a column raises";
      // A record may get its result without reading the failing column, and then nothing raises;
      // the count after the loop makes sure that at least one did.
      if (raised.Code != 0) {
        ++raisedCount;
        EXPECT_EQ(raised.Message, std::string("unreadable column ") + failing);
      }
      // Evaluating the intact record straight after the error shows that no half-finished state
      // from the broken one is reused.
      TExpTokenTree value(Evaluate(*tree, records[i]));
      EXPECT_EQ(Fingerprint(*value), clean[i]);
      const TWorkingNode held = Held(*tree, records[i]);
      EXPECT_EQ(Fingerprint(*held), clean[i]);
    }
    EXPECT_GT(raisedCount, 0);
  }
  // At least, not exactly: the store may have grown since the baseline, but it must not have
  // shrunk.
  EXPECT_GE(kestrova::IdleWorkingNodeCount(), idle) << "every working node came back";
}

TEST(ExpressionEvaluator, AnEvaluationNestedInAnotherKeepsBothResults) {
  // A column read that evaluates another tree on the same thread, as a sub-select's filter does.
  std::vector<TRecord> records = Records();
  TExpTokenTree outer = Verified("UPPER(Name) || CAST(Qty * 2 AS CHAR(12))");
  TExpTokenTree inner = Verified("COALESCE(Closed, Name) || SUBSTRING(Notes FROM 2 FOR 4)");
  std::vector<std::string> plainOuter, plainInner;
  for (TRecord& record : records) {
    TExpTokenTree a(Evaluate(*outer, record));
    TExpTokenTree b(Evaluate(*inner, record));
    plainOuter.push_back(Fingerprint(*a));
    plainInner.push_back(Fingerprint(*b));
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    TRecord nested = records[i];
    // Copied before OnRead is set on nested, so the inner evaluation reads a record that starts no
    // further evaluation.
    TRecord source = records[i];
    int depth = 0;
    std::vector<std::string> seen;
    // Runs the inner tree while the outer one waits for a column, which puts two evaluations on
    // the same thread's working nodes at once.
    nested.OnRead = [&] {
      if (depth > 0) return;
      ++depth;
      const TWorkingNode b = Held(*inner, source);
      seen.push_back(Fingerprint(*b));
      --depth;
    };
    TExpTokenTree a(Evaluate(*outer, nested));
    EXPECT_EQ(Fingerprint(*a), plainOuter[i]);
    const TWorkingNode held = Held(*outer, nested);
    EXPECT_EQ(Fingerprint(*held), plainOuter[i]);
    // Without this, a callback that never ran would let the loop below pass with nothing compared.
    ASSERT_FALSE(seen.empty());
    for (const std::string& line : seen) EXPECT_EQ(line, plainInner[i]);
  }
}

TEST(ExpressionEvaluator, OneTreeEvaluatedFromSeveralThreadsAtOnce) {
  const std::vector<TRecord> records = Records();
  TExpTokenTree tree = Verified("IF(Qty > 0, UPPER(Name) || CAST(Qty AS CHAR(12)), TRIM(BOTH 'n' FROM Notes))");
  std::vector<std::string> expected;
  for (TRecord record : records) {
    TExpTokenTree value(Evaluate(*tree, record));
    expected.push_back(Fingerprint(*value));
  }
  // One counter per thread, so no two threads write the same element; they are read only after the
  // joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable moves on while the thread runs. What is
    // captured by reference, the tree included, outlives the joins.
    threads.emplace_back([&, t] {
      // Load works on a mutable record, so each thread reads its own copies and shares only the
      // tree.
      std::vector<TRecord> own = records;
      for (int round = 0; round < 300; ++round) {
        // The offset starts the threads on different records: thread 0 takes 0, 1, 2, 3 and thread
        // 1 takes 1, 2, 3, 0.
        const std::size_t i = static_cast<std::size_t>(round + t) % own.size();
        TExpTokenTree value(Evaluate(*tree, own[i]));
        const TWorkingNode held = Held(*tree, own[i]);
        if (Fingerprint(*value) != expected[i] || Fingerprint(*held) != expected[i]) {
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
