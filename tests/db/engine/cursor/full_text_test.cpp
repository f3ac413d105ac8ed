// The full-text index: the keys of string and memo fields kept in step with appends, changes and
// deletes (randomized against a map of words, with write faults struck part-way), verification
// and rebuild of a record's keys, the word tests of TEXTSEARCH and TEXTOCCURS, and TEXTSEARCH
// filters served by the index. The random run takes a fixed seed; set KESTROVA_FULLTEXT_SEED to
// run another.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/engine/cursor/filter_test_support.h"
#include "db/engine/index_keys.h"
#include "db/engine/index_test_support.h"
#include "db/support/errors.h"
#include "db/support/word_lists.h"
#include "platform/io/file_system.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

constexpr int32_t TitleField = 2;
constexpr int32_t BodyField = 3;
constexpr int32_t CodeField = 4;

// What a record of the documents table holds.
struct TDocument {
  std::optional<std::string> Title;
  std::string Body;
  std::string Code;
  int32_t RecordNumber = 0;
};

using TDocuments = std::map<int32_t, TDocument>;

// The distinct words of a text as the index keeps them: upper-cased, at most 61 characters,
// without the default stop words. Written apart from the engine's splitter.
std::set<std::string> IndexedWords(const std::string& text) {
  static const std::string spaces = "*+,-./:;<=>\\`";
  std::set<std::string> words;
  std::string word;
  auto store = [&] {
    if (!word.empty()) words.insert(word);
    word.clear();
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 1 && byte <= 32) || spaces.find(c) != std::string::npos) {
      store();
    } else if (std::isalnum(byte) != 0 || c == '_' || (byte >= 128 && byte <= 254)) {
      if (word.size() < 61) word.push_back(static_cast<char>(std::toupper(byte)));
    }
  }
  store();
  for (const char* stop : StopWordsArray) words.erase(stop);
  return words;
}

class FullTextTest : public TEditingTest {
 protected:
  // ID (auto-increment), Title, Body (memo) and Code; Title and Body are text-indexed.
  void CreateDocuments(const std::string& name, bool textIndexed = true) {
    std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Title", dtString, 40),
                                            Field(3, "Body", dtBlob, 0, sbMemo), Field(4, "Code", dtString, 10)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    if (textIndexed) {
      indexes[TextIndexSlot].KeyFields[0] = TitleField;
      indexes[TextIndexSlot].KeyFields[1] = BodyField;
    }
    TDataCursor creator(&Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                        indexes.data(), true, nullptr, {}, {}, false);
  }

  static void WriteBody(TDataCursor& cursor, std::vector<uint8_t>& buffer, const std::string& body) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(BodyField, buffer.data(), 2, false, true, size), 0);
    ASSERT_EQ(cursor.TruncateBlob(BodyField, buffer.data(), 0, false), 0);
    ASSERT_EQ(cursor.PutBlob(BodyField, buffer.data(), 0, body.data(), static_cast<int32_t>(body.size()), false), 0);
  }

  static void Fill(TDataCursor& cursor, std::vector<uint8_t>& buffer, const TDocument& document) {
    cursor.PutField(TitleField, buffer.data(), document.Title ? document.Title->c_str() : nullptr, false, false);
    cursor.PutField(CodeField, buffer.data(), document.Code.c_str(), false, false);
  }

  // Appends the document; its record ID (the record number goes into the document).
  int32_t Append(TDataCursor& cursor, TDocument& document) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    Fill(cursor, buffer, document);
    if (!document.Body.empty()) WriteBody(cursor, buffer, document.Body);
    cursor.AppendRecord(buffer.data(), true);
    document.RecordNumber = TDataCursor::GetRecordNo(buffer.data());
    return TDataCursor::GetRecordID(buffer.data());
  }

  // The keys of slot 32 with their record numbers, read from the pages.
  static std::multiset<std::pair<std::string, int32_t>> StoredKeys(TDataCursor& cursor, std::string& problem) {
    // The read lock first, so that the walk sees the table as the other cursors left it.
    cursor.ReadLockTable();
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    std::vector<TIndexChecker::TEntry> entries;
    std::set<int32_t> pages;
    problem = checker.CheckTree(TextIndexSlot, entries, pages);
    if (problem.empty()) problem = checker.CheckFile();
    cursor.InternalSetIndexPos(0);
    cursor.ReadUnlockTable();
    std::multiset<std::pair<std::string, int32_t>> keys;
    for (const auto& entry : entries) keys.insert({entry.Key, entry.Reference});
    return keys;
  }

  static std::multiset<std::pair<std::string, int32_t>> ExpectedKeys(const TDocuments& documents) {
    std::multiset<std::pair<std::string, int32_t>> keys;
    for (const auto& [id, document] : documents) {
      auto add = [&, id = id, &document = document](uint16_t field, const std::string& text) {
        for (const std::string& word : IndexedWords(text)) {
          std::array<uint8_t, MaxKeySize> key{};
          MakeTextKey(field, word, id, 0, 0, key.data());
          keys.insert({KeyOf(key.data(), TextKeySize), document.RecordNumber});
        }
      };
      if (document.Title) add(TitleField, *document.Title);
      add(BodyField, document.Body);
    }
    return keys;
  }

  // The first difference between slot 32 and the documents, or an empty text.
  static std::string KeyProblem(TDataCursor& cursor, const TDocuments& documents) {
    std::string problem;
    const auto stored = StoredKeys(cursor, problem);
    if (!problem.empty()) return problem;
    const auto expected = ExpectedKeys(documents);
    if (stored != expected) {
      return "slot 32 holds " + std::to_string(stored.size()) + " keys, the documents give " +
             std::to_string(expected.size());
    }
    return {};
  }

  // A text of count random words of the vocabulary, with separators of every kind.
  static std::string RandomText(std::mt19937& random, int32_t count, std::size_t limit) {
    static const std::vector<std::string> vocabulary = {
        "cat",   "Dog",  "the", "AND",  "green", "Green", "grey",   "blue", "red",  "x1",  "under_score", "don't",
        "a",     "zebra", "Zebra", "WHICH", "42", std::string(70, 'w'), "north", "south"};
    static const std::vector<std::string> separators = {" ", ", ", ".", "-", "  ", "\t", "!", "/"};
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      std::string word = vocabulary[random() % vocabulary.size()];
      std::string next = text + (text.empty() ? "" : separators[random() % separators.size()]) + word;
      if (next.size() > limit) break;
      text = next;
    }
    return text;
  }
};

// The edge cases of the index and of the word tests.
TEST_F(FullTextTest, KeysOfWordsAndTheWordTests) {
  CreateDocuments("Docs");
  TDataCursor& cursor = OpenCursor("Docs");
  TDocuments documents;
  // Stop words and repeats give no keys of their own.
  TDocument pets{"the cat and the dog", "", "", 0};
  documents[Append(cursor, pets)] = pets;
  TDocument echo{"echo echo echo echo echo", "echo echo echo echo echo", "", 0};
  documents[Append(cursor, echo)] = echo;
  EXPECT_EQ(KeyProblem(cursor, documents), "");
  EXPECT_EQ(ExpectedKeys(documents).size(), 4u);
  EXPECT_EQ(cursor.TextOccurs(TitleField, "echo", "echo echo echo echo echo echo echo echo echo echo"), 10);

  // A change from red green to green blue removes RED and adds BLUE; GREEN is not touched.
  TDocument colours{"red green", "", "", 0};
  const int32_t id = Append(cursor, colours);
  documents[id] = colours;
  std::vector<uint8_t> buffer = GoTo(cursor, id);
  documents[id].Title = "green blue";
  Fill(cursor, buffer, documents[id]);
  cursor.ModifyRecord(buffer.data(), true, true);
  ASSERT_EQ(cursor.TextKeySteps.size(), 2u);
  EXPECT_FALSE(cursor.TextKeySteps[0].Added);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor.TextKeySteps[0].Key.data()) + 3), "RED");
  EXPECT_TRUE(cursor.TextKeySteps[1].Added);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor.TextKeySteps[1].Key.data()) + 3), "BLUE");
  EXPECT_EQ(KeyProblem(cursor, documents), "");

  struct TSearchCase {
    const char* Search;
    const char* Value;
    bool Found;
    int32_t Occurs;
  };
  const TSearchCase cases[] = {
      {"gre*", "green blue", true, 1},
      {"gre* yellow", "green blue", false, 1},
      {"the and", "green", true, 0},
      {"", "anything", true, 0},
      {"GREEN", "green", true, 1},
      {"blue green", "green, blue", true, 2},
      {"bl*", "", false, 0},
      {"gre*", "green grey green", true, 3},
      {"green", "green grey green", true, 2},
      {"the", "the the", true, 0},
      {"th*", "the the", true, 2},
      {"dont", "don't", true, 1},
      {"*", "one two", true, 2},
  };
  for (const TSearchCase& test : cases) {
    SCOPED_TRACE(std::string(test.Search) + " in " + test.Value);
    EXPECT_EQ(cursor.TextSearch(TitleField, test.Search, test.Value), test.Found);
    EXPECT_EQ(cursor.TextOccurs(TitleField, test.Search, test.Value), test.Occurs);
  }
}

// A memo opened and only read during an edit keeps its keys; a table without text-indexed
// fields has no slot 32 tree.
TEST_F(FullTextTest, AReadMemoKeepsItsKeysAndATableWithoutTextIndexDoesNoWork) {
  CreateDocuments("Docs");
  TDataCursor& cursor = OpenCursor("Docs");
  TDocuments documents;
  TDocument document{"title", "memo words here", "A", 0};
  const int32_t id = Append(cursor, document);
  documents[id] = document;
  std::vector<uint8_t> buffer = GoTo(cursor, id);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
  int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(BodyField, buffer.data(), 2, false, true, size), 0);
  std::string read(static_cast<std::size_t>(size), '\0');
  int32_t countRead = 0;
  ASSERT_EQ(cursor.GetBlob(BodyField, buffer.data(), 0, read.data(), size, countRead, false), 0);
  EXPECT_EQ(read, document.Body);
  documents[id].Code = "B";
  Fill(cursor, buffer, documents[id]);
  cursor.ModifyRecord(buffer.data(), true, true);
  EXPECT_TRUE(cursor.TextKeySteps.empty());
  EXPECT_EQ(KeyProblem(cursor, documents), "");

  CreateDocuments("Plain", false);
  TDataCursor& plain = OpenCursor("Plain");
  TDocument other{"words", "more words", "", 0};
  const int32_t plainId = Append(plain, other);
  buffer = GoTo(plain, plainId);
  plain.DeleteRecord(buffer.data(), true);
  EXPECT_EQ(plain.Table->IndexFile->GetRootPageNumber(TextIndexSlot), 0);
  EXPECT_FALSE(plain.IsTextIndexed(TitleField));
  EXPECT_TRUE(cursor.IsTextIndexed(BodyField));
  EXPECT_FALSE(cursor.IsTextIndexed(CodeField));
}

// Random appends, changes and deletes of titles and memos: slot 32 holds exactly the documents'
// keys after every batch, and every record verifies.
TEST_F(FullTextTest, RandomEditsKeepTheKeysOfAMapOfWords) {
  const char* seedText = std::getenv("KESTROVA_FULLTEXT_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 23;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  CreateDocuments("Docs");
  TDataCursor& cursor = OpenCursor("Docs");
  TDataCursor& checker = OpenCursor("Docs");
  TDocuments documents;
  for (int32_t batch = 0; batch < 12; ++batch) {
    for (int32_t step = 0; step < 12; ++step) {
      const uint32_t choice = random() % 10;
      if (documents.empty() || choice < 4) {
        TDocument document;
        if (random() % 4 != 0) document.Title = RandomText(random, 1 + static_cast<int32_t>(random() % 6), 39);
        if (document.Title && document.Title->empty()) document.Title.reset();
        if (random() % 3 != 0) document.Body = RandomText(random, static_cast<int32_t>(random() % 30), 400);
        document.Code = "C" + std::to_string(step);
        const int32_t id = Append(cursor, document);
        documents[id] = document;
        continue;
      }
      auto target = std::next(documents.begin(), static_cast<long>(random() % documents.size()));
      std::vector<uint8_t> buffer = GoTo(cursor, target->first);
      if (choice < 8) {
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        TDocument& document = target->second;
        const uint32_t what = random() % 4;
        if (what == 0 || what == 3) {
          document.Title = RandomText(random, static_cast<int32_t>(random() % 6), 39);
          if (document.Title->empty()) document.Title.reset();
        }
        if (what == 1 || what == 3) {
          document.Body = RandomText(random, static_cast<int32_t>(random() % 30), 400);
          WriteBody(cursor, buffer, document.Body);
        }
        if (what == 2) {
          // Only read: the memo keeps its keys.
          int32_t size = 0;
          ASSERT_EQ(cursor.OpenBlob(BodyField, buffer.data(), 2, false, true, size), 0);
          EXPECT_EQ(size, static_cast<int32_t>(document.Body.size()));
        }
        document.Code = "M" + std::to_string(step);
        Fill(cursor, buffer, document);
        cursor.ModifyRecord(buffer.data(), true, true);
      } else {
        cursor.DeleteRecord(buffer.data(), true);
        documents.erase(target);
      }
    }
    ASSERT_EQ(KeyProblem(checker, documents), "") << "batch " << batch;
    for (const auto& [id, document] : documents) {
      TRecord* record = nullptr;
      ASSERT_TRUE(checker.GetRecord(document.RecordNumber, false, 1, record));
      std::vector<uint8_t> copy(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + checker.RecordBufferSize);
      checker.PutRecord(record);
      EXPECT_TRUE(checker.VerifyTextIndexes(copy.data())) << "record " << id;
    }
    checker.InternalSetIndexPos(0);
  }
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Docs");
  EXPECT_EQ(KeyProblem(reopened, documents), "");
}

// A record whose keys went missing fails verification, and its keys are made again from the
// stored record, the memo read from the BLOB file.
TEST_F(FullTextTest, VerifyFindsMissingKeysAndCreateMakesThemAgain) {
  CreateDocuments("Docs");
  TDataCursor& cursor = OpenCursor("Docs", true);
  TDocuments documents;
  TDocument document{"alpha beta", "gamma delta, epsilon", "", 0};
  const int32_t id = Append(cursor, document);
  documents[id] = document;
  TDocument other{"beta", "", "", 0};
  documents[Append(cursor, other)] = other;
  TRecord* record = nullptr;
  ASSERT_TRUE(cursor.GetRecord(document.RecordNumber, false, 1, record));
  std::vector<uint8_t> copy(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + cursor.RecordBufferSize);
  cursor.PutRecord(record);
  EXPECT_TRUE(cursor.VerifyTextIndexes(copy.data()));
  cursor.RemoveTextKeyValues(BodyField, document.Body, id, document.RecordNumber);
  cursor.RemoveTextKeyValues(TitleField, *document.Title, id, document.RecordNumber);
  EXPECT_FALSE(cursor.VerifyTextIndexes(copy.data()));
  // Removing a key that is not there is damage.
  EXPECT_EQ(RaisedCode([&] { cursor.RemoveTextKeyValues(TitleField, "alpha", id, document.RecordNumber); }),
            QORVEX_INDEXCORRUPT);
  cursor.CreateTextIndexes(copy.data());
  EXPECT_TRUE(cursor.VerifyTextIndexes(copy.data()));
  // A key pointing at another record does not verify.
  TRecord* second = nullptr;
  ASSERT_TRUE(cursor.GetRecord(other.RecordNumber, false, 1, second));
  std::vector<uint8_t> moved(second->GetRecordBufferPtr(), second->GetRecordBufferPtr() + cursor.RecordBufferSize);
  cursor.PutRecord(second);
  TDataCursor::PutRecordNo(moved.data(), document.RecordNumber);
  EXPECT_FALSE(cursor.VerifyTextIndexes(moved.data()));
  cursor.FlushBuffers(true, false, true, true, true);
  EXPECT_EQ(KeyProblem(cursor, documents), "");
}

// A write that fails part-way through an append, change or delete leaves slot 32 with the keys
// of the records as they are.
class FullTextFaultTest : public FullTextTest {
 protected:
  // What the table holds after the operation: the ID and record number of the record appended
  // with the code (0 when there is none), and whether the target has the changed title or is gone.
  struct TOutcome {
    int32_t AppendedId = 0;
    int32_t AppendedNumber = 0;
    bool Changed = false;
    bool Present = false;
  };

  TOutcome Outcome(int32_t target, const std::string& code) {
    TDataCursor& cursor = OpenCursor("Docs");
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    TOutcome outcome;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      char text[48] = {};
      bool isNull = true;
      cursor.GetField(CodeField, buffer.data(), text, isNull);
      if (!isNull && std::string(text) == code) {
        outcome.AppendedId = TDataCursor::GetRecordID(buffer.data());
        outcome.AppendedNumber = TDataCursor::GetRecordNo(buffer.data());
      }
      if (TDataCursor::GetRecordID(buffer.data()) != target) continue;
      outcome.Present = true;
      std::fill(std::begin(text), std::end(text), '\0');
      cursor.GetField(TitleField, buffer.data(), text, isNull);
      outcome.Changed = std::string(text) == "changed title";
    }
    Cursors.pop_back();
    return outcome;
  }
};

TEST_F(FullTextFaultTest, AFailedWriteLeavesTheKeysOfTheRecordsAsTheyAre) {
  CreateDocuments("Docs");
  TDocuments documents;
  {
    TDataCursor& cursor = OpenCursor("Docs");
    for (int32_t i = 0; i < 6; ++i) {
      TDocument document{"title " + std::to_string(i) + " cat", "body dog " + std::to_string(i), "", 0};
      documents[Append(cursor, document)] = document;
    }
  }
  Cursors.clear();
  int32_t failed = 0;
  for (int32_t operation = 0; operation < 3; ++operation) {
    for (uint64_t nth = 1;; ++nth) {
      TDataCursor& cursor = OpenCursor("Docs");
      const int32_t target = documents.begin()->first;
      TDocuments after = documents;
      std::vector<uint8_t> buffer;
      if (operation != 0) buffer = GoTo(cursor, target);
      TDocument fresh{"fresh words", "fresh memo " + std::to_string(nth), "F" + std::to_string(nth), 0};
      if (operation == 1) {
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        after[target].Title = "changed title";
        after[target].Body = "changed memo words";
        WriteBody(cursor, buffer, after[target].Body);
        Fill(cursor, buffer, after[target]);
      }
      FsInjectFault(TFsFaultOperation::Write, nth, EIO);
      uint16_t code = 0;
      if (operation == 0) {
        code = RaisedCode([&] { Append(cursor, fresh); });
      } else if (operation == 1) {
        code = RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); });
      } else {
        code = RaisedCode([&] { cursor.DeleteRecord(buffer.data(), true); });
        after.erase(target);
      }
      const bool struck = FsFaultStruck(TFsFaultOperation::Write);
      FsClearFaults();
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true, false);
      Cursors.clear();
      // A failure may be reported after the record was stored (the release of replaced BLOB
      // chains comes last): the table says whether the change was made.
      const TOutcome outcome = Outcome(target, fresh.Code);
      if (operation == 0 && outcome.AppendedId != 0) {
        fresh.RecordNumber = outcome.AppendedNumber;
        after[outcome.AppendedId] = fresh;
      }
      const bool made = operation == 0 ? outcome.AppendedId != 0 : operation == 1 ? outcome.Changed : !outcome.Present;
      if (made) documents = after;
      if (code != 0) ++failed;
      if (!struck) {
        EXPECT_EQ(code, 0);
      }
      TDataCursor& reopened = OpenCursor("Docs");
      ASSERT_EQ(KeyProblem(reopened, documents), "") << "operation " << operation << " write " << nth;
      Cursors.clear();
      if (!struck) break;
    }
  }
  EXPECT_GT(failed, 2);
}

// TEXTSEARCH filters: the index serves "= TRUE" and "<> FALSE" on a text-indexed field; every
// other comparison of its result, a field without the index and a prefix that begins a stop
// word are read record by record. Every mode shows the rows a plain TextSearch of each record
// gives.
TEST_F(FullTextTest, TextSearchFiltersGiveTheRowsOfThePlainTestInEveryMode) {
  CreateDocuments("Docs");
  TDataCursor& cursor = OpenCursor("Docs");
  TDocuments documents;
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {"the green cat", "a dog"},   {"grey dog", ""},       {std::nullopt, "green memo"},
      {"blue", "the thin cat"},     {"Green, GREY", "cat"}, {"this and that", ""},
      {"catalogue", "dogma"},       {"", "theory"}};
  std::map<int32_t, int32_t> idOfNumber;
  for (const auto& [title, body] : rows) {
    TDocument document{title, body, "K", 0};
    const int32_t id = Append(cursor, document);
    documents[id] = document;
    idOfNumber[document.RecordNumber] = id;
  }
  struct TFilterCase {
    std::string Text;
    bool Served;
  };
  const TFilterCase cases[] = {
      {"TEXTSEARCH('cat' IN Title)", true},
      {"TEXTSEARCH('green cat' IN Title) = TRUE", true},
      {"TEXTSEARCH('gre*' IN Title) <> FALSE", true},
      {"TEXTSEARCH('cat' IN Body)", true},
      {"TEXTSEARCH('the and' IN Title)", true},
      {"TEXTSEARCH('cat' IN Title) = FALSE", false},
      {"TEXTSEARCH('cat' IN Title) <> TRUE", false},
      {"NOT TEXTSEARCH('cat' IN Title)", true},
      {"TEXTSEARCH('th*' IN Body)", false},
      {"TEXTSEARCH('*' IN Title)", false},
      {"TEXTSEARCH('cat' IN Code)", false},
      {"TEXTSEARCH('cat' IN Title) AND TEXTSEARCH('dog' IN Body)", true},
      {"TEXTSEARCH('cat' IN Title) OR TEXTSEARCH('grey' IN Title)", true},
  };
  for (const TFilterCase& test : cases) {
    SCOPED_TRACE(test.Text);
    std::set<int32_t> expected;
    {
      TOptimizerModeScope scope(TFilterOptimizerMode::Off);
      TFilter* filter = nullptr;
      cursor.AddFilter(0, test.Text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
      cursor.ActivateFilter(filter);
      for (int32_t number : VisibleRecords(cursor)) expected.insert(number);
      cursor.DropFilter(filter);
    }
    // The plain word test of each record agrees with the record-by-record filter.
    if (test.Text.find(" AND ") == std::string::npos && test.Text.find(" OR ") == std::string::npos &&
        test.Text.find("Code") == std::string::npos) {
      const std::size_t open = test.Text.find('\'');
      const std::string words = test.Text.substr(open + 1, test.Text.find('\'', open + 1) - open - 1);
      const bool body = test.Text.find("IN Body") != std::string::npos;
      const bool negated = test.Text.find("FALSE") != std::string::npos && test.Text.find("<>") == std::string::npos;
      const bool inverted = negated || test.Text.find("<> TRUE") != std::string::npos || test.Text.rfind("NOT", 0) == 0;
      std::set<int32_t> plain;
      for (const auto& [id, document] : documents) {
        const std::string value = body ? document.Body : document.Title.value_or("");
        if (cursor.TextSearch(body ? BodyField : TitleField, words, value) != inverted) plain.insert(document.RecordNumber);
      }
      EXPECT_EQ(plain, expected);
    }
    for (TFilterOptimizerMode mode : {TFilterOptimizerMode::IndexAlways, TFilterOptimizerMode::CostBased}) {
      TOptimizerModeScope scope(mode);
      TFilter* filter = nullptr;
      cursor.AddFilter(0, test.Text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
      cursor.ActivateFilter(filter);
      const std::vector<int32_t> visible = VisibleRecords(cursor);
      EXPECT_EQ(std::set<int32_t>(visible.begin(), visible.end()), expected);
      EXPECT_EQ(cursor.GetFilterOptimizeLevel() == olFull, test.Served);
      cursor.DropFilter(filter);
    }
  }
}

}  // namespace
