// The B-tree through the cursor's key operations: directed cases for splits, merges, balancing
// and the errors, and a randomized test against a std::multimap checked by a walk of the whole
// index file. The randomized test runs a fixed seed and count by default; set
// KESTROVA_BTREE_SEED and KESTROVA_BTREE_OPS to run others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/index_file.h"
#include "db/engine/index_test_support.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/records_bitmap.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// A unique key of the full 526 bytes: seven fit a leaf, so a few keys make a deep tree.
std::string WideKey(int32_t value) {
  // Byte 0 is 1, bytes 1 to 4 hold the value and the rest stay zero, so two keys differ in those
  // four bytes alone. The tests below rely on keys sorting as their values do.
  std::string key(MaxKeySize, '\0');
  key[0] = 1;
  FlipIntegerBits(value, key.data() + 1);
  return key;
}

// The status takes byte 0 and the record ID bytes 1 to 4, so giving a record another status means
// replacing its key, as UpdateIndexKey does in the tests.
std::string DeletedKey(uint8_t status, int32_t recordId) {
  std::string key(DeletedKeySize, '\0');
  key[0] = static_cast<char>(status);
  FlipIntegerBits(recordId, key.data() + 1);
  return key;
}

// A page of the cursor's index, copied out.
struct TPageView {
  uint8_t Type = 0;
  int32_t Left = 0;
  int32_t Right = 0;
  std::vector<std::string> Keys;
  // On a leaf these are record numbers, on a page above the leaves the page numbers of the
  // children, which is why tests pass them back to View.
  std::vector<int32_t> References;
  // For an entry above the leaves, the number of keys under that one child and not a running
  // total: two leaves of four keys give 4 and 4.
  std::vector<int32_t> Counts;
};

// Entries are numbered from 1 on a page, while the vectors of the view count from 0.
TPageView View(TDataCursor& cursor, int32_t pageNumber) {
  TPage* page = nullptr;
  EXPECT_TRUE(cursor.GetPage(pageNumber, false, page));
  TPageView view;
  view.Type = page->PageType;
  view.Left = page->LeftPage;
  view.Right = page->RightPage;
  for (int32_t i = 1; i <= page->KeyCount; ++i) {
    view.Keys.push_back(KeyOf(page->GetKeyEntryPtr(i), page->KeySize));
    view.References.push_back(page->GetRecordNumber(i));
    view.Counts.push_back(page->GetLowerKeyEntryCount(i));
  }
  // Gives back the page taken by GetPage. What the tests compare has been copied by now, so a view
  // taken before a merge still shows the old state after it.
  cursor.PutPage(page);
  return view;
}

// An unset or empty variable gives the fallback. Text that does not start with a number becomes 0
// through strtol, not the fallback.
int32_t EnvironmentNumber(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

class KeyMaintenanceTest : public TIndexTest {
 protected:
  // A table whose slot 1 is a unique index of WideKey keys.
  TDataCursor& WideIndex() {
    // Sets both FTable and FCursor, which the helpers below dereference, so a test calls this
    // before any of them.
    FTable = &NewIndexedTable("Wide");
    FTable->IndexFile->AddSecondaryIndex(RawIndex("Wide", MaxKeySize, true, 0));
    FCursor = NewCursor(*FTable, 1);
    return *FCursor;
  }

  // The value doubles as the record number, so a test can foresee the references of a leaf from
  // its keys.
  void InsertWide(std::initializer_list<int32_t> values) {
    for (int32_t value : values) FCursor->AddIndexKey(Bytes(WideKey(value)), value);
  }

  void RemoveWide(std::initializer_list<int32_t> values) {
    for (int32_t value : values) FCursor->RemoveIndexKey(Bytes(WideKey(value)));
  }

  // Asked of the index file on each call, because a split, a merge or an emptied tree can change
  // the root. It is 0 while the index has no keys.
  int32_t Root() const { return FTable->IndexFile->GetRootPageNumber(FCursor->IndexPosition); }

  std::string CheckFile() { return TIndexChecker(*FCursor, *FTable->IndexFile).CheckFile(); }

  TDataTable* FTable = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

TEST_F(KeyMaintenanceTest, InsertingIntoAnEmptyIndexMakesARootLeaf) {
  TDataCursor& cursor = WideIndex();
  InsertWide({5});
  ASSERT_NE(Root(), 0);
  const TPageView root = View(cursor, Root());
  EXPECT_EQ(root.Type, TPage::RootLeafPageType);
  EXPECT_EQ(root.Keys, std::vector<std::string>{WideKey(5)});
  EXPECT_EQ(root.References, std::vector<int32_t>{5});
  EXPECT_TRUE(cursor.SearchIndexKeys(Bytes(WideKey(5))));
  EXPECT_FALSE(cursor.SearchIndexKeys(Bytes(WideKey(6))));
}

TEST_F(KeyMaintenanceTest, ARootThatSplitsGivesANewRootOfTwoEntries) {
  TDataCursor& cursor = WideIndex();
  // Seven keys just fill the root leaf. The eighth splits it into 1 to 4 and 5 to 8, and the new
  // root holds the first key of each half, hence the keys 1 and 5 below.
  InsertWide({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(View(cursor, Root()).Type, TPage::RootLeafPageType);
  InsertWide({8});
  const TPageView root = View(cursor, Root());
  EXPECT_EQ(root.Type, TPage::RootPageType);
  ASSERT_EQ(root.Keys.size(), 2u);
  EXPECT_EQ(root.Keys[0], WideKey(1));
  EXPECT_EQ(root.Keys[1], WideKey(5));
  EXPECT_EQ(root.Counts, (std::vector<int32_t>{4, 4}));
  const TPageView left = View(cursor, root.References[0]);
  EXPECT_EQ(left.Type, TPage::LeafPageType);
  EXPECT_EQ(left.Right, root.References[1]);
  EXPECT_EQ(View(cursor, root.References[1]).Left, root.References[0]);
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(KeyMaintenanceTest, ASmallestKeyBecomesTheFirstKeyOfEveryPageOnTheLeftmostPath) {
  TDataCursor& cursor = WideIndex();
  for (int32_t value = 10; value < 200; value += 2) InsertWide({value});
  ASSERT_EQ(View(cursor, Root()).Type, TPage::RootPageType);
  // The key sorts before all the others, so it lands in the leftmost leaf, and each page above
  // must lower its first entry too or a descent would start from a stale key.
  InsertWide({1});
  int32_t levels = 0;
  for (int32_t page = Root(); page != 0; ++levels) {
    const TPageView view = View(cursor, page);
    EXPECT_EQ(view.Keys.front(), WideKey(1));
    page = view.Type == TPage::LeafPageType ? 0 : view.References.front();
  }
  // The 95 keys of the loop and this one need at least 14 leaves at seven to a leaf, and the test
  // expects at least one level between those leaves and the root.
  EXPECT_GE(levels, 3);
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(KeyMaintenanceTest, TheFirstChildBalancesWithItsRightNeighbour) {
  TDataCursor& cursor = WideIndex();
  // Leaves 1 to 4 and 5 to 9. Removing 1 and 2 leaves two keys beside five, which are shared out
  // as 3, 4, 5 and 6, 7, 8, 9. The second root key must therefore move from 5 to 6.
  InsertWide({1, 2, 3, 4, 5, 6, 7, 8, 9});
  RemoveWide({1, 2});
  const TPageView root = View(cursor, Root());
  ASSERT_EQ(root.Keys.size(), 2u);
  EXPECT_EQ(root.Counts, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(root.Keys[0], WideKey(3));
  EXPECT_EQ(root.Keys[1], WideKey(6));
  EXPECT_EQ(View(cursor, root.References[0]).Keys,
            (std::vector<std::string>{WideKey(3), WideKey(4), WideKey(5)}));
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(KeyMaintenanceTest, ALaterChildMergesIntoItsLeftNeighbourAndTheRootGivesWay) {
  TDataCursor& cursor = WideIndex();
  InsertWide({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // This leaves 5 and 6 beside 1 to 4. Six keys go into one leaf, where the seven of the test
  // above were shared between two. A root with a single child is of no use, so the merged leaf
  // becomes the root and has no neighbours.
  RemoveWide({9, 8, 7});
  const TPageView root = View(cursor, Root());
  EXPECT_EQ(root.Type, TPage::RootLeafPageType);
  EXPECT_EQ(root.Keys.size(), 6u);
  EXPECT_EQ(root.Left, 0);
  EXPECT_EQ(root.Right, 0);
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(KeyMaintenanceTest, AMergeLinksTheFarNeighbourBackToTheSurvivor) {
  TDataCursor& cursor = WideIndex();
  // Gives three leaves: 1 to 4, 5 to 8 and 9 to 12. Removing 5 and 6 makes the middle one merge
  // into the first, so the third leaf, which took no part in the merge, has to have its left link
  // changed as well.
  InsertWide({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const TPageView before = View(cursor, Root());
  ASSERT_EQ(before.References.size(), 3u);
  RemoveWide({5, 6});
  const TPageView root = View(cursor, Root());
  ASSERT_EQ(root.References.size(), 2u);
  EXPECT_EQ(root.References[0], before.References[0]);
  EXPECT_EQ(View(cursor, root.References[1]).Left, root.References[0]);
  EXPECT_EQ(View(cursor, root.References[0]).Right, root.References[1]);
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(KeyMaintenanceTest, DeletingTheLastKeyLeavesNoRootAndFreesIt) {
  TDataCursor& cursor = WideIndex();
  InsertWide({1});
  const int32_t root = Root();
  RemoveWide({1});
  EXPECT_EQ(Root(), 0);
  TIndexDefinition definition;
  FTable->IndexFile->GetIndexDefinition(1, definition);
  // The page given up must head the index file's list of free pages, or the insert below would
  // have to lengthen the file.
  EXPECT_EQ(definition.NextFreePage, root);
  EXPECT_FALSE(cursor.SearchIndexKeys(Bytes(WideKey(1))));
  // The freed page is the next one taken.
  InsertWide({2});
  EXPECT_EQ(Root(), root);
  EXPECT_EQ(FTable->IndexFile->GetPhysicalPagesUsed(), 1);
}

TEST_F(KeyMaintenanceTest, AKeyThatIsNotThereRaisesIndexCorruptionAndChangesNothing) {
  TDataCursor& cursor = WideIndex();
  // Fifty even values, so that an odd one is missing while its neighbours exist.
  for (int32_t value = 2; value <= 100; value += 2) InsertWide({value});
  EXPECT_EQ(RaisedCode([&] { cursor.RemoveIndexKey(Bytes(WideKey(51))); }), QORVEX_INDEXCORRUPT);
  // Table and index are both named Wide here. The key violation test further down, where the names
  // differ, has the index in context 5 and the table in context 3.
  EXPECT_EQ(GetErrorContext(5), "Wide");
  EXPECT_EQ(RaisedCode([&] { cursor.BeginIndexKeyDelete(Bytes(WideKey(51))); }), QORVEX_INDEXCORRUPT);
  // The new key 52 is already in the index, so a removal that failed late, after the insertion,
  // would show up in the checks that follow.
  EXPECT_EQ(RaisedCode([&] { cursor.UpdateIndexKey(Bytes(WideKey(51)), Bytes(WideKey(52)), 1); }),
            QORVEX_INDEXCORRUPT);
  EXPECT_EQ(CheckFile(), "");
  std::vector<TIndexChecker::TEntry> keys;
  std::set<int32_t> pages;
  EXPECT_EQ(TIndexChecker(cursor, *FTable->IndexFile).CheckTree(1, keys, pages), "");
  EXPECT_EQ(keys.size(), 50u);

  // Below every key, between two leaves' keys and above every key: the counts lowered on the
  // way down are all back, and the keys around still go.
  for (const int32_t missing : {1, 15, 101}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(RaisedCode([&] { cursor.RemoveIndexKey(Bytes(WideKey(missing))); }), QORVEX_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { cursor.UpdateIndexKey(Bytes(WideKey(missing)), Bytes(WideKey(missing)), 1); }),
              QORVEX_INDEXCORRUPT);
    EXPECT_EQ(CheckFile(), "");
  }
  // These are neighbours of the missing 1, 15 and 101. Their removal descends through the same
  // pages as the failed attempts, and 50 keys less 3 leaves 47.
  RemoveWide({2, 16, 100});
  keys.clear();
  pages.clear();
  EXPECT_EQ(TIndexChecker(cursor, *FTable->IndexFile).CheckTree(1, keys, pages), "");
  EXPECT_EQ(keys.size(), 47u);

  // Nothing was ever added to this index, so the removal meets a tree without a root and has to
  // report the same error.
  auto empty = NewCursor(*FTable, DeletedIndexSlot);
  EXPECT_EQ(RaisedCode([&] { empty->RemoveIndexKey(Bytes(DeletedKey(0, 1))); }), QORVEX_INDEXCORRUPT);
}

TEST_F(KeyMaintenanceTest, UniqueAndSystemIndexesReportKeyViolations) {
  TDataTable& table = NewIndexedTable("Keys");
  table.IndexFile->AddSecondaryIndex(RawIndex("ByWide", MaxKeySize, true, 0));
  table.IndexFile->AddSecondaryIndex(RawIndex("Loose", MaxKeySize, false, 0));
  auto unique = NewCursor(table, 1);
  auto loose = NewCursor(table, 2);
  auto deleted = NewCursor(table, DeletedIndexSlot);
  unique->AddIndexKey(Bytes(WideKey(7)), 3);
  loose->AddIndexKey(Bytes(WideKey(7)), 3);
  deleted->AddIndexKey(Bytes(DeletedKey(0, 3)), 3);
  EXPECT_TRUE(unique->CheckForKeyViolation(Bytes(WideKey(7))));
  EXPECT_FALSE(unique->CheckForKeyViolation(Bytes(WideKey(8))));
  // The same key is present here too. The index is not unique, so that is no violation, whereas
  // the system index just below counts as unique without being declared so in this test.
  EXPECT_FALSE(loose->CheckForKeyViolation(Bytes(WideKey(7))));
  EXPECT_TRUE(deleted->CheckForKeyViolation(Bytes(DeletedKey(0, 3))));
  EXPECT_EQ(RaisedCode([&] { unique->RaiseKeyViolationError(); }), QORVEX_KEYVIOL);
  EXPECT_EQ(GetErrorContext(3), "Keys");
  EXPECT_EQ(GetErrorContext(5), "ByWide");

  EXPECT_TRUE(unique->VerifyIndexKey(Bytes(WideKey(7)), 3));
  // The key exists but belongs to record 3, so verifying compares the record number as well as the
  // key.
  EXPECT_FALSE(unique->VerifyIndexKey(Bytes(WideKey(7)), 4));
  deleted->UpdateIndexKey(Bytes(DeletedKey(0, 3)), Bytes(DeletedKey(1, 3)), 3);
  EXPECT_FALSE(deleted->SearchIndexKeys(Bytes(DeletedKey(0, 3))));
  EXPECT_TRUE(deleted->VerifyIndexKey(Bytes(DeletedKey(1, 3)), 3));
}

TEST_F(KeyMaintenanceTest, ALinkBackToTheRootIsRefusedInsteadOfFollowed) {
  TDataCursor& cursor = WideIndex();
  for (int32_t value = 1; value <= 20; ++value) InsertWide({value});
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(cursor.GetRootPage(root, changed));
  ASSERT_EQ(root->PageType, TPage::RootPageType);
  // The last entry of the root now points at the root itself. Keys 20 and 30 both descend through
  // that entry, so an operation that just followed it would go round without end.
  root->SetRecordNumber(root->KeyCount, root->PageNumber);
  cursor.PutPage(root);
  // The unary plus turns each captureless lambda into a plain function pointer, which gives the
  // braced list the single element type it needs.
  for (auto* operation : {+[](TDataCursor& c) { c.SearchIndexKeys(Bytes(WideKey(30))); },
                          +[](TDataCursor& c) { c.AddIndexKey(Bytes(WideKey(30)), 30); },
                          +[](TDataCursor& c) { c.BeginIndexKeyDelete(Bytes(WideKey(20))); }}) {
    EXPECT_EQ(RaisedCode([&] { operation(cursor); }), QORVEX_INDEXCORRUPT);
  }
}

// ---------------------------------------------------------------------------------------------
// The randomized test.

namespace {

enum class TKeyKind { Integer, Text, Wide, FullText };

struct TModelConfig {
  const char* Name;
  int32_t Slot;
  uint16_t KeySize;
  // When false, the last four bytes of a key hold the record ID, so equal values still make
  // distinct keys.
  bool Unique;
  // As the configurations show, 1 stands for leading bytes, 2 for trailing bytes and 3 for both.
  uint8_t Compression;
  bool Descending;
  // Nonzero in the configuration without counts; Check and CheckRange then leave out their
  // comparisons of ranks.
  uint8_t IndexFlag;
  TKeyKind Kind;
  bool InMemory;
  // Pages per slot in the cache: few, so that pages are evicted and read back all the time.
  int32_t CachePages;
};

// The key sizes follow from TKeyMaker's layouts: an integer key is 1 byte, 4 of value and 4 of
// record ID, which makes 9, or 5 when unique. The text field is 42 bytes, or 46 with the record
// ID.
const TModelConfig ModelConfigs[] = {
    {"integers, duplicates", 1, 9, false, 0, false, 0, TKeyKind::Integer, true, 2},
    {"integers, duplicates, both compressions", 1, 9, false, 3, false, 0, TKeyKind::Integer, false, 2},
    {"integers, duplicates, leading bytes", 1, 9, false, 1, false, 0, TKeyKind::Integer, true, 16},
    {"integers, unique, trailing bytes", 1, 5, true, 2, false, 0, TKeyKind::Integer, true, 16},
    {"integers, duplicates, descending", 1, 9, false, 0, true, 0, TKeyKind::Integer, true, 2},
    {"texts, unique", 1, 42, true, 0, false, 0, TKeyKind::Text, true, 16},
    {"texts, unique, leading bytes", 1, 42, true, 1, false, 0, TKeyKind::Text, false, 4},
    {"texts, unique, trailing bytes", 1, 42, true, 2, false, 0, TKeyKind::Text, true, 16},
    {"texts, both compressions, descending", 1, 46, false, 3, true, 0, TKeyKind::Text, true, 16},
    {"wide keys", 1, 526, false, 0, false, 0, TKeyKind::Wide, true, 16},
    {"wide keys, both compressions", 1, 526, false, 3, false, 0, TKeyKind::Wide, true, 16},
    {"wide keys, no counts", 1, 526, false, 0, false, 1, TKeyKind::Wide, true, 16},
    {"full-text words", TextIndexSlot, 68, false, 3, false, 0, TKeyKind::FullText, true, 16},
};

// Index order as the cursor compares, for the model.
struct TKeyOrder {
  // The order is that of the index the cursor is on at the moment of comparing, descending or not.
  // The cursor must outlive the model and be on the configuration's slot whenever the model is
  // searched.
  const TDataCursor* Cursor;
  bool operator()(const std::string& a, const std::string& b) const {
    return Cursor->CompareKeys(Bytes(a), Bytes(b), Cursor->KeySize) < 0;
  }
};

using TModel = std::multimap<std::string, int32_t, TKeyOrder>;

class TKeyMaker {
 public:
  TKeyMaker(const TModelConfig& config, std::mt19937& random) : FConfig(config), FRandom(random) {}

  // A key for the record ID: a random one for run 0, else the next of a run of values that fall
  // (run -1) or rise (run 1) from where the last run ended.
  std::string Make(int32_t recordId, int32_t run) {
    std::string key(FConfig.KeySize, '\0');
    const int32_t tail = FConfig.Unique ? 0 : 4;
    const bool inRun = run != 0;
    // Run 0 leaves the value alone, so random keys in between do not break a run. The first rising
    // value is 1000001 and the first falling one 999999, both far above the random integers.
    FRun += run;
    switch (FConfig.Kind) {
      case TKeyKind::Integer: {
        // A narrow range, so that values repeat.
        const int32_t value = inRun ? FRun : Number(-150, 150);
        key[0] = 1;
        FlipIntegerBits(value, key.data() + 1);
        break;
      }
      case TKeyKind::Text:
      case TKeyKind::Wide: {
        key[0] = 1;
        const int32_t fieldEnd = FConfig.KeySize - tail;
        // Long shared prefixes, then a few varying letters, then zeros.
        const int32_t prefix = Number(0, std::min(fieldEnd - 3, 300));
        // With a field of 42 bytes the prefix is at most 39 long and fills bytes 1 to 39. A letter
        // can then go into byte 40, and byte 41 stays zero: the loop below stops before the last
        // byte of the field however many letters were drawn.
        for (int32_t i = 1; i <= prefix; ++i) key[static_cast<std::size_t>(i)] = 'K';
        const int32_t letters = Number(1, 3);
        for (int32_t i = 0; i < letters && prefix + 1 + i < fieldEnd - 1; ++i) {
          key[static_cast<std::size_t>(prefix + 1 + i)] = static_cast<char>('A' + Number(0, 4));
        }
        // Written last, over the start of the prefix, so that the number decides the order and the
        // letters behind it still vary.
        if (inRun) FlipIntegerBits(FRun, key.data() + 1);
        break;
      }
      case TKeyKind::FullText: {
        key[0] = 1;
        FlipWordBits(static_cast<uint16_t>(Number(1, 3)), key.data() + 1);
        const int32_t length = Number(1, 8);
        for (int32_t i = 0; i < length; ++i)
          key[static_cast<std::size_t>(3 + i)] = static_cast<char>('A' + Number(0, 5));
        // The number replaces the first four letters, but the value in bytes 1 and 2 in front of
        // it stays a random 1 to 3.
        if (inRun) FlipIntegerBits(FRun, key.data() + 3);
        break;
      }
    }
    if (!FConfig.Unique) FlipIntegerBits(recordId, key.data() + FConfig.KeySize - 4);
    return key;
  }

 private:
  int32_t Number(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(FRandom);
  }

  const TModelConfig& FConfig;
  // Shared with TModelRun, so one seed fixes keys and operations together. An extra draw anywhere
  // changes everything that follows it.
  std::mt19937& FRandom;
  int32_t FRun = 1000000;
};

// Applies each operation to the trees and to a multimap, then compares the two. A record has a key
// in the index under test and normally one in the index of record slots, so two trees grow and
// shrink within one file and compete for its pages.
class TModelRun {
 public:
  TModelRun(const TModelConfig& config, TDataTable& table, TDataCursor& cursor, TDataCursor& deleted,
            uint32_t seed)
      : FConfig(config),
        FTable(table),
        FCursor(cursor),
        FDeleted(deleted),
        FRandom(seed),
        FModel(TKeyOrder{&cursor}),
        FMaker(config, FRandom) {}

  // run as TKeyMaker::Make; withSlots also gives the record its key in the index of record slots.
  void Insert(int32_t run, bool withSlots = true) {
    // The ID is used up even if the key turns out to be taken, so IDs can have gaps but never
    // repeat.
    const int32_t id = ++FLastId;
    const std::string key = FMaker.Make(id, run);
    // A repeated unique key must be reported by the cursor, and then neither the tree nor the
    // model changes. Keys of the other configurations end in the new ID and cannot repeat.
    if (FConfig.Unique && FModel.count(key) > 0) {
      ASSERT_TRUE(FCursor.CheckForKeyViolation(Bytes(key)));
      return;
    }
    FCursor.AddIndexKey(Bytes(key), id);
    FModel.emplace(key, id);
    // Every record also has its key in the index of record slots, in the same file.
    if (withSlots) FDeleted.AddIndexKey(Bytes(DeletedKey(0, id)), id);
  }

  void Delete() {
    if (FModel.empty()) return;
    auto victim = std::next(FModel.begin(), Number(0, static_cast<int32_t>(FModel.size()) - 1));
    FCursor.RemoveIndexKey(Bytes(victim->first));
    // The record's slot key changes from status 0 to 1 instead of going away. That needs the key
    // to exist, so a record inserted without slots must not be deleted here.
    FDeleted.UpdateIndexKey(Bytes(DeletedKey(0, victim->second)), Bytes(DeletedKey(1, victim->second)),
                            victim->second);
    // Comes last because the calls above still read the key and the ID through the iterator.
    FModel.erase(victim);
  }

  // Everything the file and the trees must satisfy, compared with the model.
  void Check(const std::string& when) {
    SCOPED_TRACE(when);
    TIndexChecker checker(FCursor, *FTable.IndexFile);
    ASSERT_EQ(checker.CheckFile(), "");
    std::vector<TIndexChecker::TEntry> keys;
    std::set<int32_t> pages;
    ASSERT_EQ(checker.CheckTree(FConfig.Slot, keys, pages), "");
    // The checker walks other indexes through this same cursor. The scans, searches and model
    // look-ups below all depend on the cursor's current index, so it is put back on the configured
    // slot first.
    SelectIndex(FCursor, *FTable.IndexFile, FConfig.Slot);
    ASSERT_EQ(keys.size(), FModel.size());
    auto expected = FModel.begin();
    for (const TIndexChecker::TEntry& entry : keys) {
      ASSERT_EQ(entry.Key, expected->first);
      ASSERT_EQ(entry.Reference, expected->second);
      ++expected;
    }
    // CheckTree goes through the parents, these scans along the sibling links. Comparing both
    // directions finds a wrong left or right link that a descent would not meet. The argument of
    // Ordered means reversed, hence the opposite values.
    ASSERT_EQ(Scan(true), Ordered(false));
    ASSERT_EQ(Scan(false), Ordered(true));
    for (int32_t probe = 0; probe < 12; ++probe) {
      const std::string key = Probe();
      ASSERT_EQ(FCursor.SearchIndexKeys(Bytes(key)), FModel.count(key) > 0);
      if (FConfig.IndexFlag != 0 || FConfig.Slot == TextIndexSlot) continue;
      // The number of model keys below the probe, whether or not the probe itself is present.
      const auto rank = static_cast<int32_t>(std::distance(FModel.begin(), FModel.lower_bound(key)));
      ASSERT_EQ(KeysBefore(key), rank);
    }
    for (int32_t probe = 0; probe < 6; ++probe) {
      std::string low = Probe();
      std::string high = Probe();
      // A range needs its low end first in index order, which in a descending index is the larger
      // value.
      if (TKeyOrder{&FCursor}(high, low)) std::swap(low, high);
      CheckRange(low, high);
    }
  }

  int32_t Number(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(FRandom);
  }
  const TModel& Model() const { return FModel; }

 private:
  // A key of the model or a new one.
  std::string Probe() {
    // About half the probes are existing keys, so that both hits and misses are tried. An empty
    // model always takes the other way.
    if (!FModel.empty() && Number(0, 1) == 0) {
      return std::next(FModel.begin(), Number(0, static_cast<int32_t>(FModel.size()) - 1))->first;
    }
    return FMaker.Make(Number(1, FLastId + 1), 0);
  }

  std::vector<std::string> Ordered(bool reversed) const {
    std::vector<std::string> keys;
    for (const auto& entry : FModel) keys.push_back(entry.first);
    if (reversed) std::reverse(keys.begin(), keys.end());
    return keys;
  }

  // The leaves' keys along the sibling links, from the first leaf forward or the last backward.
  std::vector<std::string> Scan(bool forward) {
    std::vector<std::string> keys;
    TPage* page = nullptr;
    bool changed = false;
    if (!FCursor.GetRootPage(page, changed)) return keys;
    while (!page->GetIsLeaf()) {
      const int32_t child = page->GetRecordNumber(forward ? 1 : page->KeyCount);
      FCursor.PutPage(page);
      EXPECT_TRUE(FCursor.GetPage(child, false, page));
    }
    for (;;) {
      for (int32_t i = 1; i <= page->KeyCount; ++i) {
        keys.push_back(KeyOf(page->GetKeyEntryPtr(forward ? i : page->KeyCount + 1 - i), page->KeySize));
      }
      const int32_t next = forward ? page->RightPage : page->LeftPage;
      FCursor.PutPage(page);
      // Links that form a circle would keep the loop going, so it stops once there are more keys
      // than the model has. The surplus then makes the comparison in Check fail.
      if (next == 0 || keys.size() > FModel.size()) break;
      EXPECT_TRUE(FCursor.GetPage(next, false, page));
    }
    return keys;
  }

  // The keys before the key in index order, from the lower-key counts along a find descent.
  int32_t KeysBefore(const std::string& key) {
    TPage* page = nullptr;
    bool changed = false;
    if (!FCursor.GetRootPage(page, changed)) return 0;
    int32_t count = 0;
    for (;;) {
      int32_t pos = 0;
      // The count is passed on from level to level, and each page adds the keys that lie before
      // the entry it picks.
      page->FindScan(FCursor, Bytes(key), pos, count, true);
      if (page->GetIsLeaf()) {
        // The descent may end on an entry below the key, which then counts too. If it stops on the
        // last of 10, 12 and 14 for the key 20, the count is 2 and this makes it 3.
        if (FCursor.CompareKeys(page->GetKeyEntryPtr(pos), Bytes(key), FCursor.KeySize) < 0) ++count;
        break;
      }
      const int32_t child = page->GetRecordNumber(pos);
      FCursor.PutPage(page);
      EXPECT_TRUE(FCursor.GetPage(child, false, page));
    }
    FCursor.PutPage(page);
    return count;
  }

  // Descends with a range scan; the leaf and the entry it reached, and the keys before it.
  TPage* RangeDescent(const std::string& key, bool begin, int32_t& pos, int32_t& count) {
    TPage* page = nullptr;
    bool changed = false;
    count = 0;
    if (!FCursor.GetRootPage(page, changed)) return nullptr;
    for (;;) {
      if (begin) {
        page->BeginRangeScan(FCursor, count, Bytes(key), pos);
      } else {
        page->EndRangeScan(FCursor, count, Bytes(key), pos);
      }
      // The leaf is handed over still held, so the caller has to put it back; the pages above have
      // been put back on the way. An empty tree gives null.
      if (page->GetIsLeaf()) return page;
      const int32_t child = page->GetRecordNumber(pos);
      FCursor.PutPage(page);
      EXPECT_TRUE(FCursor.GetPage(child, false, page));
    }
  }

  void CheckRange(const std::string& low, const std::string& high) {
    std::vector<int32_t> expected;
    for (auto it = FModel.lower_bound(low); it != FModel.end() && !TKeyOrder{&FCursor}(high, it->first);
         ++it) {
      expected.push_back(it->second);
    }
    // The bitmap is read out by rising record number, while the range was collected in key order.
    std::sort(expected.begin(), expected.end());
    // The record bitmap of the range, leaf by leaf from the first key at or above the low key.
    TRecordsBitmap bitmap;
    bitmap.SetNumOfBits(FLastId + 1);
    int32_t pos = 0;
    int32_t before = 0;
    TPage* page = RangeDescent(low, true, pos, before);
    int32_t first = 0;
    if (page != nullptr) {
      first = before + 1;
      // All keys of this leaf may lie below the low key, and the range then starts at the next
      // leaf. If the descent for 15 stops on the last of 10, 12 and 14, two keys come before it,
      // first goes from 3 to 4, and 4 is the number of the next leaf's first key.
      if (FCursor.CompareKeys(page->GetKeyEntryPtr(pos), Bytes(low), FCursor.KeySize) < 0) {
        const int32_t next = page->RightPage;
        FCursor.PutPage(page);
        page = nullptr;
        ++first;
        pos = 1;
        if (next != 0) {
          EXPECT_TRUE(FCursor.GetPage(next, false, page));
        }
        // No leaf follows, so no key is at or above the low key; 0 marks that for the count below.
        if (page == nullptr) first = 0;
      }
      while (page != nullptr) {
        // Marks the records of this leaf from pos on. The walk moves to the right neighbour, and
        // there to its first entry, for as long as the result says that the range may go on.
        const bool more = page->FilterSetIndexedBits(FCursor, Bytes(high), pos, bitmap);
        const int32_t next = page->RightPage;
        FCursor.PutPage(page);
        page = nullptr;
        if (more && next != 0) {
          EXPECT_TRUE(FCursor.GetPage(next, false, page));
          pos = 1;
        }
      }
    }
    std::vector<int32_t> marked;
    for (int32_t n = 1; n <= bitmap.NumOfBits(); ++n) {
      if (bitmap.IsBitSet(n)) marked.push_back(n);
    }
    ASSERT_EQ(marked, expected);
    if (FConfig.IndexFlag != 0 || FConfig.Slot == TextIndexSlot) return;
    // The logical numbers of the range's ends, as a cursor counts a range.
    int32_t last = 0;
    page = RangeDescent(high, false, pos, before);
    if (page != nullptr) {
      last = before + 1;
      // An entry above the high key is outside the range, so the last number is that of the key
      // before it. In the leftmost leaf there is no such key, hence 0.
      if (FCursor.CompareKeys(page->GetKeyEntryPtr(pos), Bytes(high), FCursor.KeySize) > 0) {
        last = page->LeftPage == 0 ? 0 : last - 1;
      }
      FCursor.PutPage(page);
    }
    // A range that falls between two keys gives a last below its first: with keys 10 and 20 and
    // the range 12 to 18, first is 2 and last is 1, which counts as empty.
    const int32_t counted = first == 0 || last == 0 || last < first ? 0 : last - first + 1;
    ASSERT_EQ(counted, static_cast<int32_t>(expected.size()));
    if (!expected.empty()) {
      ASSERT_EQ(first, static_cast<int32_t>(std::distance(FModel.begin(), FModel.lower_bound(low))) + 1);
    }
  }

  const TModelConfig& FConfig;
  TDataTable& FTable;
  TDataCursor& FCursor;
  TDataCursor& FDeleted;
  // Declared before FMaker, which keeps a reference to it: members are constructed in the order of
  // their declaration, so the generator is seeded before the key maker gets it.
  std::mt19937 FRandom;
  TModel FModel;
  TKeyMaker FMaker;
  int32_t FLastId = 0;
};

}  // namespace

class BTreeModelTest : public TIndexTest, public ::testing::WithParamInterface<TModelConfig> {
 protected:
  // A table with the configuration's index (the full-text slot needs none) and a run over it.
  TModelRun& StartRun(const std::string& name) {
    const TModelConfig& config = GetParam();
    // Set before the table is created, so that the small cache applies from the start.
    Session.MaxTableIndexBufferSize = config.CachePages * TIndexFile::CacheBytesPerPage;
    FTable = &NewIndexedTable(name, config.InMemory);
    if (config.Slot == TextIndexSlot) {
      EXPECT_EQ(FTable->IndexFile->GetIndexCount(), 0);
    } else {
      FTable->IndexFile->AddSecondaryIndex(RawIndex(name, config.KeySize, config.Unique, config.Compression,
                                                    config.Descending, config.IndexFlag));
    }
    FCursor = NewCursor(*FTable, config.Slot);
    FDeleted = NewCursor(*FTable, DeletedIndexSlot);
    FRun = std::make_unique<TModelRun>(config, *FTable, *FCursor, *FDeleted, FSeed);
    return *FRun;
  }

  // Calls step(number, operations) for every step, checking the file against the model after
  // every batch and after reopening the table half-way; stops at the first fatal failure.
  template <class TStep>
  void RunSteps(TStep step) {
    // By default 3000 / 8 gives a check after every 375 steps. With the minimum of 100 operations
    // the batch is 50, not 12, which makes two checks.
    const int32_t batch = std::max(FOperations / 8, 50);
    for (int32_t number = 1; number <= FOperations; ++number) {
      step(number, FOperations);
      // A failed ASSERT returns just from the function it stands in, so the loop has to ask for
      // the failure itself. The tests do the same after RunSteps.
      if (::testing::Test::HasFatalFailure()) return;
      if (number % batch == 0) {
        FRun->Check("after step " + std::to_string(number));
        if (::testing::Test::HasFatalFailure()) return;
      }
      if (number == FOperations / 2) {
        // The same cursors and model go on afterwards, so the second half of the steps works on a
        // tree read back from a reopened table.
        Reopen(*FTable);
        FRun->Check("after reopening");
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }

  const uint32_t FSeed = static_cast<uint32_t>(EnvironmentNumber("KESTROVA_BTREE_SEED", 20240501));
  const int32_t FOperations = std::max(EnvironmentNumber("KESTROVA_BTREE_OPS", 3000), 100);
  TDataTable* FTable = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::unique_ptr<TDataCursor> FDeleted;
  // Holds references to the table and both cursors. As the last member it is destroyed first,
  // while they still exist.
  std::unique_ptr<TModelRun> FRun;
};

TEST_P(BTreeModelTest, RandomInsertsAndDeletesAgreeWithAMultimap) {
  const TModelConfig& config = GetParam();
  SCOPED_TRACE("seed " + std::to_string(FSeed) + ", " + std::to_string(FOperations) + " operations");
  TModelRun& run = StartRun("Model");
  TDataTable& table = *FTable;

  // Growth with some deletions, falling runs, shrinking, then emptying the index completely.
  RunSteps([&run](int32_t step, int32_t operations) {
    // With 3000 operations, steps up to 1199 insert three times in four, steps 1200 to 1799 add a
    // falling run four times in five, and the rest delete two times in three.
    const int32_t phase = step * 10 / operations;
    if (phase < 4) {
      if (run.Number(0, 3) > 0)
        run.Insert(0);
      else
        run.Delete();
    } else if (phase < 6) {
      if (run.Number(0, 4) > 0)
        run.Insert(-1);
      else
        run.Delete();
    } else {
      if (run.Number(0, 2) > 0)
        run.Delete();
      else
        run.Insert(0);
    }
  });
  if (::testing::Test::HasFatalFailure()) return;
  while (!run.Model().empty()) run.Delete();
  run.Check("emptied");
  EXPECT_EQ(table.IndexFile->GetRootPageNumber(config.Slot), 0);
  Reopen(table);
  run.Check("emptied and reopened");
  // The emptied trees' pages are reused before the file grows.
  const int32_t pages = table.IndexFile->GetPhysicalPagesUsed();
  // Left out of the index of record slots: that tree still holds a key for each deleted record, so
  // adding to it could lengthen the file by itself and spoil the page count.
  for (int32_t i = 0; i < 50; ++i) run.Insert(0, false);
  EXPECT_EQ(table.IndexFile->GetPhysicalPagesUsed(), pages);
  run.Check("refilled");
}

// Appends insert rising keys, each past every key of the tree: they go in at the right edge and
// split the last page of each level again and again. Random keys and deletions in between move
// the edge back and put keys just below it; in a descending index the rising keys meet the left
// edge instead.
TEST_P(BTreeModelTest, RisingRunsAtTheRightEdgeAgreeWithAMultimap) {
  SCOPED_TRACE("seed " + std::to_string(FSeed) + ", " + std::to_string(FOperations) + " operations");
  TModelRun& run = StartRun("Rising");
  RunSteps([&run](int32_t, int32_t) {
    // Seven steps in ten extend the rising run, two insert a random key and one deletes.
    const int32_t choice = run.Number(0, 9);
    if (choice < 7) {
      run.Insert(1);
    } else if (choice < 9) {
      run.Insert(0);
    } else {
      run.Delete();
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Configurations, BTreeModelTest, ::testing::ValuesIn(ModelConfigs),
                         [](const ::testing::TestParamInfo<TModelConfig>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c != '\0'; ++c) {
                             // GoogleTest allows no spaces or commas in a parameter name, so
                             // "integers, duplicates" becomes integersduplicates. What is left
                             // must still be unique among the configurations. The cast is needed
                             // because isalnum is undefined for a negative char.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });
