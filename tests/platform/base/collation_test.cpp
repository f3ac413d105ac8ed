/*
 * Checks language-dependent text comparison, case mapping and regional formats, all on single
 * Windows-1252 bytes. Collations are looked up by language id and sort id, and the plain tests
 * hold them against small hand-written tables of expected results. The fixture tests need no such
 * tables: they take one collation per distinct weight table and check that random texts sort
 * consistently and that the result agrees with a slower second model. Comparison results are
 * matched as exactly -1, 0 or 1, not just by sign. The random generators have fixed seeds, so a
 * failing text comes back on the next run.
 */
#include "platform/base/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using kestrova::TCollation;
using kestrova::TCollationElement;
using kestrova::TCollationTable;

namespace {

// The Windows language ids of the language list, "ANSI Standard" (0) left out.
const uint16_t LanguageIds[] = {
    0x0436, 0x041C, 0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401,
    0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001, 0x042D, 0x0423, 0x0402, 0x0403,
    0x041A, 0x0405, 0x0406, 0x0413, 0x0813, 0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809,
    0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x0425, 0x0438, 0x0429, 0x040B, 0x040C, 0x080C,
    0x0C0C, 0x100C, 0x140C, 0x0407, 0x0807, 0x0C07, 0x1007, 0x1407, 0x0408, 0x040D, 0x040E,
    0x040F, 0x0421, 0x0410, 0x0810, 0x0426, 0x0427, 0x0414, 0x0814, 0x0415, 0x0816, 0x0416,
    0x0418, 0x0419, 0x081A, 0x0C1A, 0x041B, 0x0424, 0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A,
    0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A, 0x380A, 0x3C0A, 0x400A,
    0x440A, 0x480A, 0x4C0A, 0x500A, 0x041D, 0x081D, 0x041E, 0x041F, 0x0422, 0x042A};
// Each of these ids also stands in LanguageIds, because German has both a table under sort 0 and a
// phone book table.
const uint16_t GermanIds[] = {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407};

const uint16_t English = 0x0409;
const uint16_t German = 0x0407;
const uint16_t French = 0x040C;
const uint16_t Czech = 0x0405;
const uint16_t Slovak = 0x041B;
const uint16_t Danish = 0x0406;
const uint16_t Swedish = 0x041D;
const uint16_t Finnish = 0x040B;
const uint16_t Hungarian = 0x040E;
const uint16_t SpanishTraditional = 0x040A;
const uint16_t SpanishModern = 0x0C0A;
const uint16_t Turkish = 0x041F;
const uint16_t Russian = 0x0419;
const uint16_t Polish = 0x0415;
const uint16_t PhoneBook = 1;

// Throws when the lookup finds nothing, so that a missing table fails the test with a message
// instead of dereferencing null. Tests that expect null call TCollation::Find themselves.
const TCollation& Get(uint16_t language, uint16_t sort = 0) {
  const TCollation* c = TCollation::Find(language, sort);
  if (c == nullptr) throw std::runtime_error("no table for " + std::to_string(language));
  return *c;
}

// Windows-1252 bytes of the letters used below.
const std::string a_grave = "\xE0", a_uml = "\xE4", o_circ = "\xF4", o_uml = "\xF6",
                  u_uml = "\xFC", sharp_s = "\xDF", e_acute = "\xE9", a_ring = "\xE5",
                  ae = "\xE6", oe = "\x9C", n_tilde = "\xF1";

// Brings a difference of class numbers down to -1, 0 or 1, the only values the comparisons are
// expected to return.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Goes both ways: every listed id must be found, and the total at the end leaves no room for
// entries beyond the list.
TEST(CollationList, EveryLanguageOfTheListHasTableAndOnlyGermanHasPhoneBook) {
  for (uint16_t id : LanguageIds) {
    const TCollation* c = TCollation::Find(id, 0);
    // ASSERT rather than EXPECT, since the next lines read through the pointer.
    ASSERT_NE(c, nullptr) << std::hex << id;
    EXPECT_EQ(c->LanguageId, id);
    EXPECT_EQ(c->SortId, 0);
    ASSERT_NE(c->Table, nullptr);
    ASSERT_NE(c->Case, nullptr);
    ASSERT_NE(c->Formats, nullptr);
    const bool german = std::find(std::begin(GermanIds), std::end(GermanIds), id) != std::end(GermanIds);
    EXPECT_EQ(TCollation::Find(id, PhoneBook) != nullptr, german) << std::hex << id;
  }
  // 98 languages under sort 0 plus 5 phone book entries make 103. A new language must therefore be
  // added to LanguageIds too, or this count fails.
  EXPECT_EQ(TCollation::All().size(), std::size(LanguageIds) + std::size(GermanIds));
}

// The lookup takes the pair of ids exactly. It falls back neither from an unknown language to a
// related one nor from an unknown sort to sort 0.
TEST(CollationList, UnknownIdsAreReported) {
  EXPECT_EQ(TCollation::Find(0, 0), nullptr);       // language 0 compares bytes, without a table
  EXPECT_EQ(TCollation::Find(0x0400, 0), nullptr);  // neutral language
  EXPECT_EQ(TCollation::Find(0x1234, 0), nullptr);
  EXPECT_EQ(TCollation::Find(English, PhoneBook), nullptr);
  EXPECT_EQ(TCollation::Find(German, 2), nullptr);
}

// One pair of texts with the results expected for A against B. The reversed pair is not listed,
// because the test derives it by negation. The two results differ only where CaseInsensitive is 0,
// as case has a say only between texts with equal letters.
struct TCompareCase {
  uint16_t Language;
  uint16_t Sort;
  std::string A, B;
  int CaseInsensitive;
  int CaseSensitive;
};

// Letters are compared over the whole text before case is looked at. "Ab" against "aB" ties on
// letters, and then the first case difference, "A" against "a", gives 1; the opposite difference
// in the second place no longer matters. Expansions work on letters too: the sharp s counts as
// "ss", so against "Strase" the second "s" meets "e" and the result is 1.
TEST(CollationCompare, LanguagesOrderAsTheirReadersExpect) {
  const TCompareCase cases[] = {
      // Accents never count.
      {English, 0, "cote", "c" + o_circ + "te", 0, 0},
      {French, 0, "cote", "c" + o_circ + "te", 0, 0},
      {French, 0, "cote", "c" + o_circ + "t" + e_acute, 0, 0},
      {German, 0, "cote", "c" + o_circ + "te", 0, 0},
      {Polish, 0, "cote", "c" + o_circ + "te", 0, 0},
      {Russian, 0, "cote", "c" + o_circ + "te", 0, 0},
      {English, 0, a_grave + "b", "ab", 0, 0},
      // Case only breaks a tie; the letters decide first.
      {English, 0, "a", "A", 0, -1},
      {English, 0, "abc", "ABC", 0, -1},
      {English, 0, "a", "B", -1, -1},
      {English, 0, "A", "b", -1, -1},
      {English, 0, "ABC", "abd", -1, -1},
      {English, 0, "Ab", "aB", 0, 1},
      {English, 0, "", "a", -1, -1},
      {Danish, 0, "A", "a", 0, -1},  // Danish puts capitals first
      // Expansions.
      {German, 0, "Stra" + sharp_s + "e", "Strasse", 0, 0},
      {German, 0, "Stra" + sharp_s + "e", "Strase", 1, 1},
      {English, 0, "C" + ae + "sar", "Caesar", 0, 0},
      {French, 0, oe + "uvre", "oeuvre", 0, 0},
      {German, PhoneBook, "M" + u_uml + "ller", "Mueller", 0, 0},
      {German, PhoneBook, "M" + u_uml + "ller", "Muller", -1, -1},
      {German, PhoneBook, "G" + o_uml + "tz", "Goetz", 0, 0},
      {German, PhoneBook, a_uml + "rger", "Aerger", 0, -1},
      {German, 0, "M" + u_uml + "ller", "Muller", 0, 0},
      {German, 0, "M" + u_uml + "ller", "Mueller", 1, 1},
      // Contractions: "ch" after "h" in Czech and Slovak, as one letter in traditional Spanish.
      {Czech, 0, "hrad", "chl" + e_acute + "b", -1, -1},
      {Czech, 0, "hz", "ch", -1, -1},
      {Czech, 0, "ch", "i", -1, -1},
      {Czech, 0, "CH", "ch", 0, 1},
      {Czech, 0, "Ch", "ch", 0, 1},
      {Slovak, 0, "hz", "ch", -1, -1},
      {English, 0, "hrad", "chleb", 1, 1},
      {SpanishTraditional, 0, "cz", "ch", -1, -1},
      {SpanishTraditional, 0, "ch", "d", -1, -1},
      {SpanishTraditional, 0, "lz", "ll", -1, -1},
      {SpanishTraditional, 0, "ll", "m", -1, -1},
      {SpanishModern, 0, "cz", "ch", 1, 1},
      {SpanishModern, 0, "nz", n_tilde + "a", -1, -1},
      {English, 0, "nz", n_tilde + "a", 1, 1},
      {Hungarian, 0, "cz", "cs", -1, -1},
      {Hungarian, 0, "cs", "d", -1, -1},
      {Danish, 0, "zz", "aa", -1, -1},
      // Swedish and Finnish letters after "z".
      {Swedish, 0, "zebra", a_uml + "rlig", -1, -1},
      {Swedish, 0, a_ring + "r", a_uml + "r", -1, -1},
      {Swedish, 0, a_uml + "rlig", o_uml + "l", -1, -1},
      {Finnish, 0, "zz", a_uml + "a", -1, -1},
      {Finnish, 0, "zz", o_uml + "a", -1, -1},
      {German, 0, "zebra", a_uml + "rlig", 1, 1},
  };
  for (const auto& c : cases) {
    const TCollation& collation = Get(c.Language, c.Sort);
    // Names the locale and both texts in any failure below, since the loop would otherwise not
    // tell which row failed.
    SCOPED_TRACE(std::string(collation.Locale) + ": [" + c.A + "] vs [" + c.B + "]");
    EXPECT_EQ(collation.Compare(c.A, c.B, true), c.CaseInsensitive);
    EXPECT_EQ(collation.Compare(c.A, c.B, false), c.CaseSensitive);
    // Swapping the arguments must flip the sign. A comparison that treats its two sides
    // differently, for instance when only one holds a contraction, would show here.
    EXPECT_EQ(collation.Compare(c.B, c.A, true), -c.CaseInsensitive);
    EXPECT_EQ(collation.Compare(c.B, c.A, false), -c.CaseSensitive);
  }
}

// The third argument limits how many bytes of each text take part. With 3, "abcx" and "ABCy" are
// equal; with 4, "x" against "y" gives -1. A count of 0 does not mean an empty comparison, which
// would give 0: the result is the one the whole texts give.
TEST(CollationCompare, CountComparesLeadingBytesOnly) {
  const TCollation& en = Get(English);
  EXPECT_EQ(en.Compare("abcx", "ABCy", 3, true), 0);
  EXPECT_EQ(en.Compare("abcx", "ABCy", 4, true), -1);
  EXPECT_EQ(en.Compare("abcx", "ABCy", 0, true), -1);
  EXPECT_EQ(en.Compare("ab", "abc", 10, true), -1);  // a shorter text takes part whole
  EXPECT_EQ(en.Compare("ab", "abc", 2, true), 0);
  // A count that cuts a contraction leaves its first letter alone.
  const TCollation& cs = Get(Czech);
  // Cut to one byte, both texts are a plain "c" and equal. With two bytes "ch" becomes one letter
  // that sorts after "h", so it also follows the "c" that starts "cz".
  EXPECT_EQ(cs.Compare("ch", "cz", 1, true), 0);
  EXPECT_EQ(cs.Compare("ch", "cz", 2, true), 1);
}

// Unlike Compare, both single-character functions tell small letters from capitals, and
// CompareChar counts accents as well. By case alone the accented small letter would come before
// "A"; its accent puts it after.
TEST(CollationCompare, SingleCharacters) {
  const TCollation& en = Get(English);
  const char a = 'a', A = 'A', b = 'b', aacute = '\xE1';
  EXPECT_EQ(en.CompareCharNoAccent(a, aacute), 0);
  EXPECT_EQ(en.CompareCharNoAccent(a, A), -1);
  EXPECT_EQ(en.CompareCharNoAccent(A, b), -1);
  EXPECT_EQ(en.CompareChar(a, aacute), -1);
  EXPECT_EQ(en.CompareChar(aacute, A), 1);  // the accent weighs before the case
  EXPECT_EQ(en.CompareChar(A, b), -1);
  EXPECT_EQ(en.CompareChar(b, b), 0);
}

// The comparison must be a strict weak ordering: after sorting, every pair compares as the
// classes of equal neighbours say. Checked on random texts over each distinct table, with
// the letters of its contractions and expansions frequent.
class CollationOrderTest : public ::testing::Test {
 protected:
  // Languages may share a table, and checking the same weights again would only cost time, so the
  // first collation met for each table stands for the others. The result points into what
  // TCollation::All() returns, which must outlive this call.
  static std::vector<const TCollation*> DistinctTables() {
    std::vector<const TCollation*> result;
    std::set<const TCollationTable*> seen;
    for (const TCollation& c : TCollation::All())
      if (seen.insert(c.Table).second) result.push_back(&c);
    return result;
  }

  // Takes the items by value because it sorts them. The callback must return exactly -1, 0 or 1,
  // as its result is compared with Sign.
  template <typename Compare>
  static void ExpectStrictWeakOrder(std::vector<std::string> items, Compare compare,
                                    const char* what) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const std::string& x, const std::string& y) { return compare(x, y) < 0; });
    std::vector<int> classes(items.size(), 0);
    // Numbers the groups of equal items in sorted order; the number rises only where a neighbour
    // is strictly less. Sorted without regard to case, "a", "A", "b" get the classes 0, 0, 1, so
    // "a" against "A" must give 0 and either against "b" must give -1.
    for (std::size_t i = 1; i < items.size(); ++i)
      classes[i] = classes[i - 1] + (compare(items[i - 1], items[i]) < 0 ? 1 : 0);
    // Tries all ordered pairs, each item with itself included. Neighbours alone would not reveal a
    // comparison that is not transitive, such as x equal to y and y equal to z but x less than z.
    for (std::size_t i = 0; i < items.size(); ++i)
      for (std::size_t j = 0; j < items.size(); ++j) {
        const int got = compare(items[i], items[j]);
        const int want = Sign(classes[i] - classes[j]);
        if (got != want) {
          ADD_FAILURE() << what << ": [" << items[i] << "] vs [" << items[j] << "] gives " << got
                        << ", the sorted order says " << want;
          // One broken rule tends to upset many pairs, so the first one reported ends this check.
          // The failure is not fatal, and the caller goes on with its next comparison.
          return;
        }
      }
  }
};

TEST_F(CollationOrderTest, RandomTextsFormStrictWeakOrder) {
  // One generator runs on through all tables, so each table gets texts of its own, and a change in
  // the number or order of tables changes the texts of those after it.
  std::mt19937 random(7);
  for (const TCollation* c : DistinctTables()) {
    SCOPED_TRACE(c->Locale);
    std::string alphabet = "aAbBcChHsSlLzZeEnN ";
    alphabet += sharp_s + ae + oe + a_uml + o_uml + u_uml + a_ring + n_tilde + e_acute + "\xC4\xD6\xAD\x01";
    const TCollationTable& t = *c->Table;
    // Contraction letters come from the table itself, so a language with unusual ones is covered
    // without a change here. The stored length is passed along instead of relying on a terminating
    // zero.
    for (std::size_t i = 0; i < t.ContractionCount; ++i)
      alphabet.append(t.Contractions[i].Text, t.Contractions[i].Length);
    std::vector<std::string> items;
    for (int i = 0; i < 160; ++i) {
      std::string s;
      // Lengths run from 0 to 5, so empty texts take part in the ordering as well.
      const int length = static_cast<int>(random() % 6);
      // About one byte in ten is drawn from all 256 values; the others come from the alphabet, so
      // that contractions and expansions turn up often enough in such short texts.
      for (int k = 0; k < length; ++k)
        s.push_back(random() % 10 == 0 ? static_cast<char>(random() % 256)
                                       : alphabet[random() % alphabet.size()]);
      items.push_back(s);
    }
    ExpectStrictWeakOrder(items, [&](const std::string& x, const std::string& y) {
      return c->Compare(x, y, true);
    }, "case-insensitive");
    ExpectStrictWeakOrder(items, [&](const std::string& x, const std::string& y) {
      return c->Compare(x, y, false);
    }, "case-sensitive");
    // The order must also hold when the byte limit cuts through a contraction.
    ExpectStrictWeakOrder(items, [&](const std::string& x, const std::string& y) {
      return c->Compare(x, y, 2, false);
    }, "first two bytes");
  }
}

// Covers all 256 byte values. The zero byte is built as a text of length one, so reading x[0]
// gives the byte itself.
TEST_F(CollationOrderTest, SingleCharactersFormStrictWeakOrder) {
  std::vector<std::string> bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(std::string(1, static_cast<char>(b)));
  for (const TCollation* c : DistinctTables()) {
    SCOPED_TRACE(c->Locale);
    ExpectStrictWeakOrder(bytes, [&](const std::string& x, const std::string& y) {
      return c->CompareCharNoAccent(x[0], y[0]);
    }, "without accents");
    ExpectStrictWeakOrder(bytes, [&](const std::string& x, const std::string& y) {
      return c->CompareChar(x[0], y[0]);
    }, "with accents");
  }
}

// The comparison pairs the elements of both texts on the fly; a naive model builds the whole
// lists of letter and case weights first and compares them as a dictionary does.
TEST_F(CollationOrderTest, MatchesComparisonOfWholeWeightLists) {
  // The model. At each position it takes the elements of the single byte, or those of the longest
  // contraction that starts there, and moves on by the bytes used. From each element the upper 16
  // bits go to the letter list and the lowest 8 bits to the case list: 0x00120003 gives letter
  // 0x12 and case 3. Bits 8 to 15 enter neither list.
  auto weights = [](const TCollation& c, const std::string& text) {
    std::vector<uint32_t> letters, cases;
    const TCollationTable& t = *c.Table;
    for (std::size_t at = 0; at < text.size();) {
      // The cast matters where char is signed: a byte from 0x80 up would otherwise become a
      // negative index.
      const auto& ch = t.Chars[static_cast<uint8_t>(text[at])];
      const TCollationElement* first = ch.Elements;
      std::size_t count = ch.ElementCount, length = 1;
      for (std::size_t k = 0; k < t.ContractionCount; ++k) {
        const auto& con = t.Contractions[k];
        // Length starts at 1 and grows with each match, so the longest contraction wins whatever
        // the order of the table. The bound on the remaining text comes before the comparison.
        if (con.Length > length && at + con.Length <= text.size() &&
            text.compare(at, con.Length, std::string(con.Text, con.Length)) == 0) {
          first = con.Elements;
          count = con.ElementCount;
          length = con.Length;
        }
      }
      // An element without a letter weight is skipped for both lists, so it cannot decide a tie by
      // its case either, and the lists stay equally long.
      for (std::size_t e = 0; e < count; ++e)
        if (first[e] >> 16) {
          letters.push_back(first[e] >> 16);
          cases.push_back(first[e] & 0xFF);
        }
      at += length;
    }
    return std::make_pair(letters, cases);
  };
  std::mt19937 random(11);
  for (const TCollation* c : DistinctTables()) {
    SCOPED_TRACE(c->Locale);
    for (int round = 0; round < 3000; ++round) {
      // Two independent random texts would usually differ in an early letter and hardly ever reach
      // the case comparison. Making y from x gives many pairs that tie on letters or differ only
      // near the end.
      std::string x, y;
      for (int k = static_cast<int>(random() % 7); k > 0; --k) x.push_back(static_cast<char>(random() % 256));
      // A near copy: case changed here and there, sometimes one byte more or another.
      y = x;
      for (char& ch : y)
        if (random() % 3 == 0) ch = random() % 2 ? c->UpperChar(ch) : c->LowerChar(ch);
      // The check for an empty text also keeps the remainder from dividing by zero.
      if (!y.empty() && random() % 4 == 0) y[random() % y.size()] = static_cast<char>(random() % 256);
      if (random() % 4 == 0) y.push_back(static_cast<char>(random() % 256));
      const auto wx = weights(*c, x);
      const auto wy = weights(*c, y);
      // Vectors compare element by element, and a list that is the beginning of the other is the
      // lesser one, just as "ab" comes before "abc".
      const int letters = wx.first < wy.first ? -1 : (wy.first < wx.first ? 1 : 0);
      const int cases = wx.second < wy.second ? -1 : (wy.second < wx.second ? 1 : 0);
      ASSERT_EQ(c->Compare(x, y, true), letters);
      ASSERT_EQ(c->Compare(x, y, false), letters != 0 ? letters : cases);
    }
  }
}

TEST(CollationCase, MapsWithinWindows1252) {
  const TCollation& de = Get(German);
  // The zero byte is added as a text of its own because a literal would end there. The "x" after
  // it shows that mapping goes by the length of the string and does not stop at a zero.
  std::string text = "stra" + sharp_s + "e \xFF\x9A" + std::string(1, '\0') + "x";
  de.UpperCase(text);
  EXPECT_EQ(text, "STRA" + sharp_s + "E \x9F\x8A" + std::string(1, '\0') + "X");  // no single capital sharp s
  de.LowerCase(text);
  EXPECT_EQ(text, "stra" + sharp_s + "e \xFF\x9A" + std::string(1, '\0') + "x");

  // Turkish capital of "i" and small of "I" lie outside Windows-1252: both stay as they are.
  const TCollation& tr = Get(Turkish);
  EXPECT_EQ(tr.UpperChar('i'), 'i');
  EXPECT_EQ(tr.LowerChar('I'), 'I');
  EXPECT_EQ(tr.UpperChar('a'), 'A');
  EXPECT_EQ(Get(English).UpperChar('i'), 'I');
  // The capital of the micro sign is a Greek letter that Windows-1252 lacks, so the byte stays.
  EXPECT_EQ(Get(English).UpperChar('\xB5'), '\xB5');  // micro sign
}

// Spot checks on a few languages come first, then rules that every collation's formats must meet.
// Name lists count from 0, with January and Sunday in first place, so index 2 is March.
TEST(CollationFormats, LanguagesCarryTheirFormats) {
  const auto& en = *Get(English).Formats;
  EXPECT_STREQ(en.CurrencyString, "$");
  EXPECT_EQ(en.CurrencyFormat, 0);
  EXPECT_EQ(en.DecimalSeparator, '.');
  EXPECT_EQ(en.ThousandSeparator, ',');
  EXPECT_EQ(en.CurrencyDecimals, 2);
  EXPECT_EQ(en.DateSeparator, '/');
  EXPECT_STREQ(en.ShortDateFormat, "m/d/yyyy");
  EXPECT_STREQ(en.ShortTimeFormat, "h:mm AMPM");
  EXPECT_STREQ(en.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_STREQ(en.TimeAMString, "AM");
  EXPECT_STREQ(en.LongMonthNames[0], "January");
  EXPECT_STREQ(en.ShortDayNames[0], "Sun");

  const auto& de = *Get(German).Formats;
  EXPECT_STREQ(de.CurrencyString, "\x80");  // euro sign
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_STREQ(de.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_STREQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_STREQ(de.LongMonthNames[2], "M\xE4rz");
  EXPECT_STREQ(de.LongDayNames[0], "Sonntag");
  // Compares addresses, not contents: the phone book sort changes the order of texts only and
  // shares one set of formats with plain German.
  EXPECT_EQ(Get(German, PhoneBook).Formats, Get(German).Formats);

  // Names that Windows-1252 cannot write are the English defaults.
  EXPECT_STREQ(Get(Russian).Formats->LongMonthNames[0], "January");

  for (const TCollation& c : TCollation::All()) {
    SCOPED_TRACE(c.Locale);
    const auto& f = *c.Formats;
    EXPECT_GE(f.CurrencyFormat, 0);
    EXPECT_LE(f.CurrencyFormat, 3);
    EXPECT_GE(f.NegCurrFormat, 0);
    EXPECT_LE(f.NegCurrFormat, 15);
    // If the two were equal, a number such as "1.234" could not be read unambiguously.
    EXPECT_NE(f.DecimalSeparator, f.ThousandSeparator);
    EXPECT_NE(f.DateSeparator, '\0');
    EXPECT_NE(f.TimeSeparator, '\0');
    for (const char* name : f.LongMonthNames) EXPECT_GT(std::string(name).size(), 0u);
    for (const char* name : f.ShortDayNames) EXPECT_GT(std::string(name).size(), 0u);
  }
}
