// Text-index parameters: the defaults of a new table, parameters given at creation, a stream over
// three raw pages with items that just miss a page end, one read per cursor, writing only at the
// close, and damaged chains (counts, lengths, page types, broken and cyclic links) refused with
// 8965.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/index_test_support.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/word_lists.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

constexpr int32_t DataStart = TPage::HeaderSize;

std::vector<std::string> ListOf(const TLanguageStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
  return items;
}

// A sorted stop-word list without repeats, as a table keeps one.
struct TWordList {
  explicit TWordList(const std::vector<std::string>& words) {
    List.SetSorted(true);
    List.SetDuplicates(dupIgnore);
    for (const std::string& word : words) List.Add(word);
  }
  TLanguageStringList List;
};

// 15 words of 255 characters fill the first page to 3,889; the 16th word's length fits there
// but its 191 characters would end at 4,084, one past the page, so they start the second page.
// Sixteen more words end the second page the same way, and the sets go to the third.
std::vector<std::string> ThreePageWords() {
  std::vector<std::string> words;
  for (char c = 'A'; c <= 'O'; ++c) words.emplace_back(255, c);
  words.emplace_back(191, 'P');
  for (char c = 'A'; c <= 'P'; ++c) words.push_back("Q" + std::string(254, c));
  return words;
}

class TextIndexParamsTest : public TCursorTest {
 protected:
  std::string IndexFileName(const std::string& table) const { return Directory.DirectoryPath + table + ".IDX"; }

  std::string FileBytes(const std::string& name) const {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void PutFileBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The pages of slot 32's chain, read from the file.
  std::vector<int32_t> ChainPages(const std::string& table, int32_t root) const {
    const std::string bytes = FileBytes(IndexFileName(table));
    std::vector<int32_t> pages;
    for (int32_t page = root; page != 0 && pages.size() < 10;) {
      pages.push_back(page);
      std::memcpy(&page, bytes.data() + static_cast<std::size_t>(page) * TPage::PageSize + 7, 4);
    }
    return pages;
  }

  // A pool table whose parameters fill three pages; the chain's pages.
  std::vector<int32_t> CreateThreePageTable(const std::string& name) {
    CreatePool(name);
    TDataCursor& cursor = OpenCursor(name);
    const TWordList words(ThreePageWords());
    cursor.SetTextIndexParams(&words.List, TCharSet{' ', '#'}, GetDefaultTextIndexIncludeChars());
    const int32_t root = cursor.Table->IndexFile->GetDataRootPageNumber(TextIndexSlot);
    Cursors.clear();
    return ChainPages(name, root);
  }
};

TEST_F(TextIndexParamsTest, ANewTableHasTheDefaultsAndATableWithoutPagesReportsThem) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  std::vector<std::string> defaults(StopWordsArray.begin(), StopWordsArray.end());
  EXPECT_EQ(ListOf(cursor.GetTextStopWords()), defaults);
  EXPECT_EQ(cursor.GetTextSpaceChars(), GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(cursor.GetTextIncludeChars(), GetDefaultTextIndexIncludeChars());
  EXPECT_NE(cursor.Table->IndexFile->GetDataRootPageNumber(TextIndexSlot), 0);
  TIndexChecker checker(cursor, *cursor.Table->IndexFile);
  EXPECT_EQ(checker.CheckFile(), "");
  // Without a chain the defaults are reported all the same.
  cursor.Table->IndexFile->SetDataRootPageNumber(TextIndexSlot, 0);
  cursor.FlushBuffers(true, false, true, true, true);
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Pool");
  EXPECT_EQ(ListOf(reopened.GetTextStopWords()), defaults);
  EXPECT_EQ(reopened.GetTextSpaceChars(), GetDefaultTextIndexSpaceChars());
}

TEST_F(TextIndexParamsTest, ParametersGivenAtCreationReplaceTheDefaults) {
  TPoolStructure structure = PoolStructure();
  const TWordList words({"zap", "Bar"});
  {
    TDataCursor creator(&Directory);
    creator.SetTableName("Given");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                        structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, &words.List,
                        TCharSet{' ', '#'}, {}, false);
  }
  TDataCursor& cursor = OpenCursor("Given");
  EXPECT_EQ(ListOf(cursor.GetTextStopWords()), (std::vector<std::string>{"Bar", "zap"}));
  EXPECT_EQ(cursor.GetTextSpaceChars(), (TCharSet{' ', '#'}));
  EXPECT_EQ(cursor.GetTextIncludeChars(), GetDefaultTextIndexIncludeChars());
  // The table's own words and separators: ZAP is a stop word, "#" ends a word, "the" is a word.
  EXPECT_TRUE(cursor.TextSearch(2, "ZAP the", "the end"));
  EXPECT_EQ(cursor.TextOccurs(2, "b", "a#b#b"), 2);
  EXPECT_FALSE(cursor.IsTextStopWord("the"));
  // An empty list given at creation keeps no stop words.
  const TWordList none({});
  {
    TDataCursor creator(&Directory);
    creator.SetTableName("NoStops");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(structure.Fields.size()),
                        structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, &none.List, {},
                        {}, false);
  }
  EXPECT_EQ(OpenCursor("NoStops").GetTextStopWords().Count(), 0);
}

TEST_F(TextIndexParamsTest, AStreamOverThreePagesMovesItemsThatMissAPageEnd) {
  const std::vector<int32_t> pages = CreateThreePageTable("Pool");
  ASSERT_EQ(pages.size(), 3u);
  const std::string bytes = FileBytes(IndexFileName("Pool"));
  auto data = [&](int32_t page) { return bytes.data() + static_cast<std::size_t>(page) * TPage::PageSize + DataStart; };
  int32_t value = 0;
  std::memcpy(&value, data(pages[0]), 4);
  EXPECT_EQ(value, 32);
  // The 16th word's length is the last item of the first page; the rest of the page is left.
  std::memcpy(&value, data(pages[0]) + 3889, 4);
  EXPECT_EQ(value, 191);
  EXPECT_EQ(std::string(data(pages[0]) + 3893, TPage::DataSize - 3893), std::string(TPage::DataSize - 3893, '\0'));
  EXPECT_EQ(std::string(data(pages[1]), 191), std::string(191, 'P'));
  for (int32_t page : pages) EXPECT_EQ(static_cast<uint8_t>(bytes[static_cast<std::size_t>(page) * TPage::PageSize]), 4);

  TDataCursor& cursor = OpenCursor("Pool");
  EXPECT_EQ(ListOf(cursor.GetTextStopWords()), ThreePageWords());
  EXPECT_EQ(cursor.GetTextSpaceChars(), (TCharSet{' ', '#'}));
  EXPECT_EQ(cursor.GetTextIncludeChars(), GetDefaultTextIndexIncludeChars());
  TIndexChecker checker(cursor, *cursor.Table->IndexFile);
  EXPECT_EQ(checker.CheckFile(), "");
  cursor.InternalSetIndexPos(0);
  cursor.ReadUnlockTable();
  // A shorter list written over the chain reuses its first page; the later pages stay linked.
  const TWordList few({"one"});
  cursor.SetTextIndexParams(&few.List, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars());
  Cursors.clear();
  EXPECT_EQ(ChainPages("Pool", pages[0]), pages);
  EXPECT_EQ(ListOf(OpenCursor("Pool").GetTextStopWords()), std::vector<std::string>{"one"});
}

TEST_F(TextIndexParamsTest, ParametersAreReadOnceAndWrittenOnlyAtTheClose) {
  CreatePool("Pool");
  TDataCursor& reader = OpenCursor("Pool");
  EXPECT_EQ(reader.GetTextStopWords().Count(), 22);
  TDataCursor& writer = OpenCursor("Pool");
  const std::string before = FileBytes(IndexFileName("Pool"));
  const TWordList words({"foo"});
  writer.SetTextIndexParams(&words.List, TCharSet{' '}, TCharSet{'f', 'o'});
  EXPECT_EQ(ListOf(writer.GetTextStopWords()), std::vector<std::string>{"foo"});
  EXPECT_EQ(writer.GetTextSpaceChars(), TCharSet{' '});
  EXPECT_EQ(FileBytes(IndexFileName("Pool")), before);
  TDataCursor& early = OpenCursor("Pool");
  EXPECT_EQ(early.GetTextStopWords().Count(), 22);
  writer.CloseCursor(false);
  EXPECT_NE(FileBytes(IndexFileName("Pool")), before);
  // Cursors that read before keep what they read.
  EXPECT_EQ(reader.GetTextStopWords().Count(), 22);
  EXPECT_EQ(early.GetTextStopWords().Count(), 22);
  TDataCursor& late = OpenCursor("Pool");
  EXPECT_EQ(ListOf(late.GetTextStopWords()), std::vector<std::string>{"foo"});
  EXPECT_EQ(late.GetTextIncludeChars(), (TCharSet{'f', 'o'}));
  // A cursor that only reads writes nothing at its close.
  const std::string written = FileBytes(IndexFileName("Pool"));
  Cursors.clear();
  EXPECT_EQ(FileBytes(IndexFileName("Pool")), written);
  // A read-only cursor could never write its parameters: they are refused at once.
  TDataCursor& readOnly = OpenCursor("Pool", false, false);
  readOnly.SetReadOnly(true);
  readOnly.OpenCursor();
  EXPECT_NE(RaisedCode([&] { readOnly.SetTextIndexParams(&words.List, {}, {}); }), 0);
}

// The form in which the parameters travel to and from a server: packed into a request, read
// back from a reply.
TEST_F(TextIndexParamsTest, ThePackedFormGivesBackTheSameParameters) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  // Read once, so that the getters show what a reply gives.
  cursor.GetTextStopWords();
  const TWordList words({"and", "Or", "x"});
  const TCharSet space{' ', '#'};
  Session.SendBuffer.clear();
  cursor.PackTextIndexParams(&words.List, space, GetDefaultTextIndexIncludeChars());
  Session.ReceiveBuffer = Session.SendBuffer;
  Session.ReceivePosition = 0;
  cursor.UnpackTextIndexParams();
  EXPECT_EQ(ListOf(cursor.GetTextStopWords()), (std::vector<std::string>{"and", "Or", "x"}));
  EXPECT_EQ(cursor.GetTextSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIncludeChars(), GetDefaultTextIndexIncludeChars());
  // Without a list the count is -1 and no stop word comes back.
  Session.SendBuffer.clear();
  cursor.PackTextIndexParams(nullptr, space, space);
  int32_t count = 0;
  std::memcpy(&count, Session.SendBuffer.data() + 4, 4);
  EXPECT_EQ(count, -1);
  Session.ReceiveBuffer = Session.SendBuffer;
  Session.ReceivePosition = 0;
  cursor.UnpackTextIndexParams();
  EXPECT_EQ(cursor.GetTextStopWords().Count(), 0);
  // A count the reply cannot hold is refused before anything is taken.
  count = 1000;
  std::memcpy(Session.ReceiveBuffer.data() + 4, &count, 4);
  Session.ReceivePosition = 0;
  EXPECT_EQ(RaisedCode([&] { cursor.UnpackTextIndexParams(); }), QORVEX_UNCOMPRESS);
  EXPECT_EQ(cursor.GetTextIncludeChars(), space);
}

TEST_F(TextIndexParamsTest, DamagedChainsAreRefusedWithIndexCorruption) {
  struct TDamage {
    const char* Name;
    int32_t Page;    // index into the chain
    int32_t Offset;  // from the page's start
    int32_t Value;
    bool Byte;
  };
  const TDamage cases[] = {
      {"count -1", 0, DataStart, -1, false},
      {"count beyond any chain", 0, DataStart, INT32_MAX, false},
      {"count 5,000", 0, DataStart, 5000, false},
      {"length -1", 0, DataStart + 4, -1, false},
      {"length 256", 0, DataStart + 4, 256, false},
      {"length 5,000", 0, DataStart + 4, 5000, false},
      {"first page of another type", 0, 0, 2, true},
      {"next page of another type", 1, 0, 0, true},
      {"set length 31", 2, -1, 31, false},
      {"broken: no third page", 1, 7, 0, false},
      {"broken: a page outside the file", 1, 7, 99999, false},
      {"cyclic: back to the first page", 1, 7, -1, false},
      {"cyclic: the page itself", 0, 7, -1, false},
  };
  const std::vector<int32_t> pages = CreateThreePageTable("Pool");
  ASSERT_EQ(pages.size(), 3u);
  const std::string good = FileBytes(IndexFileName("Pool"));
  for (const TDamage& damage : cases) {
    SCOPED_TRACE(damage.Name);
    std::string bytes = good;
    const std::size_t page = static_cast<std::size_t>(pages[static_cast<std::size_t>(damage.Page)]) * TPage::PageSize;
    int32_t value = damage.Value;
    // A negative link names the chain's first page.
    if (damage.Offset == 7 && value < 0) value = pages[0];
    // -1: the length item of the space characters, after the 255 characters of the last word,
    // which start the third page.
    const std::size_t offset = damage.Offset == -1 ? DataStart + 255 : static_cast<std::size_t>(damage.Offset);
    if (damage.Byte) {
      bytes[page + offset] = static_cast<char>(value);
    } else {
      std::memcpy(bytes.data() + page + offset, &value, 4);
    }
    PutFileBytes(IndexFileName("Pool"), bytes);
    // Opened alone: the bytes change behind the engine's back with the same stamps, so a shared
    // open would be handed the caches kept from the case before.
    TDataCursor& cursor = OpenCursor("Pool", true);
    EXPECT_EQ(RaisedCode([&] { cursor.GetTextStopWords(); }), QORVEX_INDEXCORRUPT);
    // Nothing was taken for read: the next use meets the damage again.
    EXPECT_EQ(RaisedCode([&] { cursor.IsTextStopWord("A"); }), QORVEX_INDEXCORRUPT);
    Cursors.clear();
  }
  PutFileBytes(IndexFileName("Pool"), good);
  EXPECT_EQ(ListOf(OpenCursor("Pool", true).GetTextStopWords()), ThreePageWords());
}

}  // namespace
