/*
 * Tests a string list that orders and searches its entries by the comparison rules of a language
 * and sort id. SortedList builds lists that drop duplicates, where equal means equal under that
 * comparison and not byte for byte. The searches hand back a position through their index
 * argument, which is also set when nothing is found. Fixed word lists cover the special cases, and
 * a seeded random test checks Find and FindPartial against plain scans.
 */
#include "db/support/language_string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace {

// The sorted flag and the duplicate rule are set before the first Add, so each word goes straight
// to its place and one equal to an existing entry is dropped. The first spelling stays: "Apple" is
// kept and a later "APPLE" ignored.
std::unique_ptr<TLanguageStringList> SortedList(uint16_t languageId, uint16_t sortId,
                                                const std::vector<std::string>& words) {
  auto list = std::make_unique<TLanguageStringList>(languageId, sortId);
  list->SetSorted(true);
  list->SetDuplicates(dupIgnore);
  for (const std::string& word : words) list->Add(word);
  return list;
}

std::vector<std::string> Entries(const TStringList& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Strings(i));
  return entries;
}

}  // namespace

TEST(LanguageStringList, FindsIgnoringCaseUnderLanguageZero) {
  auto list = SortedList(0, 0, {"pear", "Apple", "banana", "APPLE", "cherry"});
  EXPECT_EQ(Entries(*list), (std::vector<std::string>{"Apple", "banana", "cherry", "pear"}));
  const struct {
    const char* Text;
    bool Found;
    int Index;
  } cases[] = {{"apple", true, 0},  {"BANANA", true, 1}, {"pear", true, 3}, {"aardvark", false, 0},
               {"berry", false, 2}, {"zebra", false, 4}, {"", false, 0}};
  for (const auto& c : cases) {
    // No search gives -7, so an index left untouched would be noticed. For a missing word the
    // index is where it would be inserted: "berry" gives 2, between "banana" and "cherry", and
    // "zebra" gives 4, the number of entries.
    int index = -7;
    EXPECT_EQ(list->Find(c.Text, index), c.Found) << c.Text;
    EXPECT_EQ(index, c.Index) << c.Text;
  }
}

TEST(LanguageStringList, ComparesByItsLanguage) {
  // Accents and case are ignored: these are one word in German, two in language 0.
  auto german = SortedList(0x0407, 0, {"M\xFCller", "muller", "Mueller"});
  // "muller" equals the first word and is dropped, while "Mueller" remains an entry of its own.
  EXPECT_EQ(german->Count(), 2);
  int index = -1;
  EXPECT_TRUE(german->Find("MULLER", index));
  EXPECT_EQ(german->Strings(index), "M\xFCller");

  // With this sort id the u with umlaut equals "ue", so now "Mueller" is the duplicate and
  // "muller" the separate word.
  auto phoneBook = SortedList(0x0407, 1, {"M\xFCller", "muller", "Mueller"});
  EXPECT_EQ(Entries(*phoneBook), (std::vector<std::string>{"M\xFCller", "muller"}));
  EXPECT_TRUE(phoneBook->Find("MUELLER", index));
  EXPECT_EQ(index, 0);

  auto ansi = SortedList(0, 0, {"M\xFCller", "muller", "Mueller"});
  EXPECT_EQ(ansi->Count(), 3);

  // Changing the language sorts the list again.
  ansi->SetLanguage(0x0406, 0);
  // An insertion into a sorted list relies on the entries already being in the order of the
  // current language, so the change of language must have sorted them first.
  ansi->Add("\xC5se");
  ansi->Add("zoo");
  EXPECT_EQ(ansi->Strings(ansi->Count() - 1), "\xC5se");  // the last letter in Danish
}

TEST(LanguageStringList, SortAndIndexOfUseTheLanguage) {
  TLanguageStringList list(0x0407, 1);
  for (const char* word : {"Mz", "M\xFCller", "Mb", "MUF"}) list.Add(word);
  list.Sort();
  // The phone book reads the u with umlaut as "ue": after "Mb", before "MUF" and "Mz".
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Mb", "M\xFCller", "MUF", "Mz"}));
  list.SetSorted(true);
  // "mueller" finds the entry spelled with an umlaut. "muller" matches nothing, because this order
  // does not reduce the umlaut to a plain u.
  EXPECT_EQ(list.IndexOf("mueller"), 1);
  EXPECT_EQ(list.IndexOf("muller"), -1);
}

// The constructor, SetSorted and the first Add all succeed, as an empty list has nothing to
// compare. The second Add is the first to need the language's table.
TEST(LanguageStringList, ALanguageWithoutTableIsRefused) {
  TLanguageStringList list(0x0411, 0);
  list.SetSorted(true);
  list.Add("first");
  try {
    list.Add("second");
    FAIL();
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, QORVEX_CANNOTLOADLDDRV);
  }
}

// FindPartial starts at the index passed in and compares only the given number of letters, so with
// 3 the star in "APP*" plays no part. To reach the next match the caller must advance the index
// itself; calling again without doing so would give the same entry.
TEST(LanguageStringList, FindPartialStepsThroughEveryPrefixMatch) {
  auto list = SortedList(0, 0, {"apple", "application", "apply", "apricot", "banana", "band"});
  std::vector<std::string> found;
  int index = 0;
  while (list->FindPartial("APP*", index, 3)) {
    found.push_back(list->Strings(index));
    ++index;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"apple", "application", "apply"}));
  EXPECT_EQ(index, 3);  // where a word beginning so would go

  index = 4;
  EXPECT_TRUE(list->FindPartial("ban", index, 3));
  EXPECT_EQ(index, 4);
  index = 1;
  EXPECT_FALSE(list->FindPartial("aa", index, 2));  // the entries before the start are not looked at
  EXPECT_EQ(index, 1);
  index = 6;
  EXPECT_FALSE(list->FindPartial("band", index, 4));  // a start past the last entry
  EXPECT_EQ(index, 6);
  index = 40;
  EXPECT_FALSE(list->FindPartial("band", index, 4));
  EXPECT_EQ(index, 40);
  index = 2;
  EXPECT_TRUE(list->FindPartial("anything", index, 0));  // nothing to compare
  EXPECT_EQ(index, 2);
  index = 0;
  // "banda" sorts after "band", the last entry, so the position given is 6, the end of the list.
  EXPECT_FALSE(list->FindPartial("bandana", index, 5));  // "band" ends before the fifth letter
  EXPECT_EQ(index, 6);
}

// An entry ending in a star matches any text that starts with the letters before it, including
// just those letters: "th" finds "th*", but "t" is too short. "andy" is not found, since "and" has
// no star, and gets its insert position 1.
TEST(LanguageStringList, FindUsingPartialsMatchesEntriesEndingInAStar) {
  auto list = SortedList(0, 0, {"and", "th*", "wh*", "zoo"});
  const struct {
    const char* Text;
    bool Found;
    int Index;
  } cases[] = {{"THE", true, 1}, {"these", true, 1}, {"th", true, 1},  {"t", false, 1},  {"what", true, 2},
               {"AND", true, 0}, {"andy", false, 1}, {"zoo", true, 3}, {"tab", false, 1}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(list->FindUsingPartials(c.Text, index), c.Found) << c.Text;
    EXPECT_EQ(index, c.Index) << c.Text;
  }
  // A plain Find takes the star as a character.
  int index = -1;
  EXPECT_FALSE(list->Find("these", index));
  EXPECT_TRUE(list->Find("TH*", index));
}

// Ignoring case and accents, the three forms of a take positions 0 to 2 and the two forms of b
// positions 3 and 4, so a search for "b" must give 3 and not 4.
TEST(LanguageStringList, FindIsTheFirstOfEqualEntries) {
  auto list = SortedList(0x0407, 0, {});
  list->SetDuplicates(dupAccept);
  for (const char* word : {"b", "a", "B", "\xE0", "c", "A"}) list->Add(word);
  int index = -1;
  EXPECT_TRUE(list->Find("A", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list->Find("b", index));
  EXPECT_EQ(index, 3);
  // The assignment resets the start to 0 and still passes index itself by reference. With a count
  // of 1, "bb" is compared as "b".
  EXPECT_TRUE(list->FindPartial("bb", index = 0, 1));
  EXPECT_EQ(index, 3);
}

// Binary searches against a linear scan with the same comparison, over words that the languages
// treat differently (accents, case, expansions, contractions).
TEST(LanguageStringList, SearchesAgreeWithALinearScan) {
  const char* const pieces[] = {"a",    "A",  "\xE4", "\xC4", "ae", "b", "ss",
                                "\xDF", "aa", "\xE5", "ch",   "c",  "h", "o"};
  std::mt19937 random(20080309);
  // Joins 1 to maxPieces pieces. Reducing the generator's raw output by modulo gives the same
  // words with every standard library, which the standard distributions do not promise.
  auto word = [&](int maxPieces) {
    std::string w;
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(maxPieces));
    for (int i = 0; i < n; ++i) w += pieces[random() % std::size(pieces)];
    return w;
  };
  const std::pair<uint16_t, uint16_t> languages[] = {
      {0, 0}, {0x0407, 0}, {0x0407, 1}, {0x0406, 0}, {0x0405, 0}};
  for (auto [languageId, sortId] : languages) {
    SCOPED_TRACE(std::to_string(languageId) + "/" + std::to_string(sortId));
    auto list = SortedList(languageId, sortId, {});
    for (int i = 0; i < 200; ++i) list->Add(word(4));
    const std::vector<std::string> entries = Entries(*list);
    // Neighbours must be strictly ascending, because words that compare equal were dropped; the
    // list may therefore hold fewer than 200 entries.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      ASSERT_LT(OSCompareStrings(languageId, sortId, entries[i - 1], entries[i], 0, true), 0);
    }
    for (int probe = 0; probe < 300; ++probe) {
      const std::string text = word(4);
      // Find: the first entry equal to the text, else the number of entries below it.
      int expected = 0;
      bool equal = false;
      for (const std::string& e : entries) {
        const int c = OSCompareStrings(languageId, sortId, e, text, 0, true);
        if (c == 0) equal = true;
        // Stops at the first entry that is not below the text, so expected holds the number of
        // entries passed, which is the index Find must give whether or not it finds the text.
        if (c >= 0) break;
        ++expected;
      }
      int index = -1;
      ASSERT_EQ(list->Find(text, index), equal) << text;
      ASSERT_EQ(index, expected) << text;
      // FindPartial, only for language 0, where prefixes of the sorted order stay together.
      if (languageId != 0) continue;
      // The count may exceed the length of the text, as with the word "a" and a count of 3.
      const int count = 1 + static_cast<int>(random() % 3);
      std::vector<int> matches;
      for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        if (OSCompareStrings(0, 0, entries[i], text, count, true) == 0) matches.push_back(i);
      }
      std::vector<int> stepped;
      // Steps past each hit as a caller would; the first failing call ends the loop. The hits must
      // be the same positions, in the same order, as those of the full scan.
      for (index = 0; list->FindPartial(text, index, count); ++index) stepped.push_back(index);
      ASSERT_EQ(stepped, matches) << text << " " << count;
    }
  }
}
