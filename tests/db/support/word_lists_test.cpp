// Word lists of full-text indexes: splitting texts into words, the default parameters, the text
// form of character sets and the comparison of stop-word lists.
#include "db/support/word_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/support/language_string_list.h"
#include "db/support/string_functions.h"
#include "platform/io/string_list.h"

namespace {

using TWords = std::vector<std::pair<std::string, int32_t>>;

// Pairs each word with its stored number in list order, so comparisons also check the order.
TWords Words(const TStrings& list) {
  TWords words;
  for (int i = 0; i < list.Count(); ++i) words.emplace_back(list.Strings(i), WordListValue(list, i));
  return words;
}

// The list as the full-text index keeps it: sorted, duplicates ignored.
std::unique_ptr<TLanguageStringList> IndexList(uint16_t languageId = 0, uint16_t sortId = 0) {
  auto list = std::make_unique<TLanguageStringList>(languageId, sortId);
  list->SetSorted(true);
  list->SetDuplicates(dupIgnore);
  return list;
}

// In count mode the number beside a word is how often it occurs; otherwise it is the zero-based
// offset of its first kept character, so "!!x'y z" gives xy at 2 and z at 6.
TWords Split(std::string_view text, bool countMode, bool wildcards, bool sorted = true) {
  // The unsorted list keeps repeated words and text order, which the offset cases rely on.
  auto list = sorted ? IndexList() : std::make_unique<TLanguageStringList>();
  BuildWordList(text, static_cast<int32_t>(text.size()), *list, GetDefaultTextIndexSpaceChars(),
                GetDefaultTextIndexIncludeChars(), countMode, wildcards);
  return Words(*list);
}

}  // namespace

TEST(BuildWordList, SplitsTextsWithTheDefaultSets) {
  const std::string seventy(70, 'x');
  // A run is cut at 61 characters and its remainder is dropped, not stored as a second word.
  const std::string sixtyOne(61, 'x');
  const struct {
    const char* Name;
    // Characters fall into three groups: space characters end a word, include characters are kept,
    // and the rest vanish without ending it, so "don't" becomes "dont". Wildcards move the star
    // from the first group to the second. One text below is written as two literals because "d" is
    // a hex digit and would otherwise join the escape before it.
    std::string Text;
    bool CountMode;
    bool Wildcards;
    bool Sorted;
    TWords Expected;
  } cases[] = {
      {"counts ignore case, first spelling kept",
       "The cat sat; the CAT.",
       true,
       false,
       true,
       {{"cat", 2}, {"sat", 1}, {"The", 2}}},
      {"apostrophe dropped without ending the word", "don't", true, false, true, {{"dont", 1}}},
      {"long run keeps 61 characters", seventy, true, false, true, {{sixtyOne, 1}}},
      {"star kept with wildcards", "data*", true, true, true, {{"data*", 1}}},
      {"star ends a word without wildcards", "data*", true, false, true, {{"data", 1}}},
      {"star alone is a word with wildcards", "a * b", true, true, true, {{"*", 1}, {"a", 1}, {"b", 1}}},
      {"offsets in text order, duplicates kept",
       "  one,two one",
       false,
       false,
       false,
       {{"one", 2}, {"two", 6}, {"one", 10}}},
      {"offset of the first kept character", "!!x'y z", false, false, false, {{"xy", 2}, {"z", 6}}},
      {"control characters and blanks separate",
       "a\tb\nc\x01"
       "d",
       true,
       false,
       true,
       {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
      {"high characters are letters, 255 is dropped",
       "caf\xE9 x\xFFy",
       true,
       false,
       true,
       {{"caf\xE9", 1}, {"xy", 1}}},
      {"separators only give no words", "+-*/.,:;<=>\\`", true, false, true, {}},
      {"empty text", "", true, false, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.Text, c.CountMode, c.Wildcards, c.Sorted), c.Expected) << c.Name;
  }
}

TEST(BuildWordList, ReadsOnlyTheGivenLengthAndClearsTheListFirst) {
  auto list = IndexList();
  list->Add("stale");
  const std::string text = "alpha beta gamma";
  // Eight characters are "alpha be", so the cut-off piece "be" counts as a word.
  BuildWordList(text, 8, *list, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), true,
                false);
  EXPECT_EQ(Words(*list), (TWords{{"alpha", 1}, {"be", 1}}));
  // A negative length reads nothing, but the list must still be emptied.
  BuildWordList(text, -5, *list, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), true,
                false);
  EXPECT_TRUE(Words(*list).empty());
  // A length past the text reads the text only.
  BuildWordList(text, 1000, *list, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), true,
                false);
  EXPECT_EQ(list->Count(), 3);
}

TEST(BuildWordList, CountsStopAt65535) {
  std::string text;
  // 65540 occurrences pass the largest unsigned 16-bit number. The count has to stay there, not
  // wrap around to 4.
  for (int i = 0; i < 65540; ++i) text += "w ";
  EXPECT_EQ(Split(text, true, false), (TWords{{"w", 65535}}));
}

TEST(BuildWordList, CountsAgreeWithAMapOfUpperCasedWords) {
  std::mt19937 random(23);
  // Five of the 15 characters end a word, which keeps words short. The model below has no
  // 61-character limit and would need one if longer words became likely.
  const std::string alphabet = "abcABC  ,.'!9_*";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    std::map<std::string, int32_t> model;
    std::string word;
    auto store = [&] {
      // Neighbouring separators would otherwise count an empty word.
      if (word.empty()) return;
      std::string upper = word;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ++model[upper];
      word.clear();
    };
    for (char ch : text) {
      // The star belongs here because Split is called without wildcards.
      if (ch == ' ' || ch == ',' || ch == '.' || ch == '*') {
        store();
      } else if (ch != '\'' && ch != '!') {
        word.push_back(ch);
      }
    }
    // The last word may have no separator after it.
    store();
    std::map<std::string, int32_t> got;
    for (const auto& [w, count] : Split(text, true, false)) {
      std::string upper = w;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // The list keeps the first spelling it met, so keys are upper-cased before comparing. A
      // failed emplace means that two spellings of one word were not merged.
      EXPECT_TRUE(got.emplace(upper, count).second) << text;
    }
    EXPECT_EQ(got, model) << text;
  }
}

TEST(BuildWordList, SearchesUnderTheListsLanguage) {
  // German phone-book order counts a u with umlaut as "ue".
  auto list = IndexList(0x0407, 1);
  const std::string text = "M\xFCller mueller MUELLER Muller";
  BuildWordList(text, static_cast<int32_t>(text.size()), *list, GetDefaultTextIndexSpaceChars(),
                GetDefaultTextIndexIncludeChars(), true, false);
  // The first three spellings all compare as "mueller" and are counted under the first one met.
  // "Muller" stays apart and sorts later, since "e" comes before "l".
  EXPECT_EQ(Words(*list), (TWords{{"M\xFCller", 3}, {"Muller", 1}}));
}

TEST(TextIndexParams, DefaultsHoldTheStopWordsAndSets) {
  TStringList stopWords;
  stopWords.Add("KEPT");
  TCharSet space;
  TCharSet include;
  GetDefaultTextIndexParams(stopWords, space, include);
  ASSERT_EQ(stopWords.Count(), 23);
  // The defaults are appended, not put in place of what the list held: one earlier entry plus 22
  // stop words makes 23.
  EXPECT_EQ(stopWords.Strings(0), "KEPT");
  EXPECT_EQ(stopWords.Strings(1), "A");
  EXPECT_EQ(stopWords.Strings(22), "WILL");
  EXPECT_EQ(space, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(include, GetDefaultTextIndexIncludeChars());

  const std::string spaceText = CharSetToString(space);
  // 32 characters from code 1 up to the blank, plus 13 signs.
  ASSERT_EQ(spaceText.size(), 45u);
  // The text lists its members in ascending code order, so code c stands at index c - 1.
  for (int c = 1; c <= 32; ++c) EXPECT_EQ(spaceText[static_cast<std::size_t>(c - 1)], static_cast<char>(c));
  EXPECT_EQ(spaceText.substr(32), "*+,-./:;<=>\\`");
  EXPECT_EQ(StringToCharSet(spaceText), space);

  const std::string includeText = CharSetToString(include);
  // Digits, capital and small letters, one more character, and the 127 codes from 128 to 254.
  EXPECT_EQ(includeText.size(), 10u + 26u + 26u + 1u + 127u);
  EXPECT_FALSE(include.Contains(255));
  // The apostrophe is in neither set, which is why BuildWordList drops it without splitting the
  // word.
  EXPECT_FALSE(include.Contains('\''));
  EXPECT_FALSE(space.Contains('\''));
  EXPECT_EQ(StringToCharSet(includeText), include);
}

TEST(TextIndexParams, CharSetTextNeverHoldsTheZeroCharacter) {
  TCharSet set;
  set.Include(0).Include(255).Include('a');
  EXPECT_EQ(CharSetToString(set), "a\xFF");
  EXPECT_EQ(CharSetToString(TCharSet{}), "");
  TCharSet all;
  all.IncludeRange(0, 255);
  EXPECT_EQ(CharSetToString(all).size(), 255u);
  // The explicit length keeps the zero character, at which a plain literal would end. Reading
  // accepts it although writing leaves it out, so a set holding 0 does not survive a round trip
  // through text.
  EXPECT_EQ(StringToCharSet(std::string("\0b", 2)), (TCharSet{0, 'b'}));
}

TEST(CompareTStrings, ComparesItemByItemIgnoringCase) {
  TStringList a;
  a.Add("and");
  a.Add("Or");
  TStringList b;
  b.Add("AND");
  b.Add("or");
  TStringList reversed;
  reversed.Add("or");
  reversed.Add("and");
  TStringList shorter;
  shorter.Add("and");
  TStringList empty;
  const struct {
    const char* Name;
    // Pointers, because an absent list is a case of its own: it equals another absent list but not
    // one that exists.
    const TStrings* A;
    const TStrings* B;
    bool Equal;
  } cases[] = {
      {"same words other case", &a, &b, true}, {"order matters", &a, &reversed, false},
      {"counts differ", &a, &shorter, false},  {"one absent", &a, nullptr, false},
      {"other absent", nullptr, &b, false},    {"both absent", nullptr, nullptr, true},
      {"both empty", &empty, &empty, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareTStrings(0, 0, c.A, c.B), c.Equal) << c.Name;
  // The comparison is the language's: phone-book German takes "ue" for a u with umlaut.
  TStringList umlaut;
  umlaut.Add("M\xDCLLER");
  TStringList spelledOut;
  spelledOut.Add("mueller");
  // Case and umlaut are folded together here: the capital umlaut matches the small "ue".
  EXPECT_TRUE(CompareTStrings(0x0407, 1, &umlaut, &spelledOut));
  // The same two lists differ under language 0, so the match above comes from the language and
  // sort order passed in.
  EXPECT_FALSE(CompareTStrings(0, 0, &umlaut, &spelledOut));
}
