/*
 * Checks the language list and the sort orders against fixed indexes, names and IDs. The list
 * index is the pivot: names and IDs convert to and from it, and the sort functions take it to
 * decide which orders a language has. The collation tables serve as a second source, so list and
 * tables must change together. Indexes 48 to 52, the German entries, are the ones with a second
 * sort order.
 */
#include "db/support/languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/collation.h"
#include "platform/base/exceptions.h"

using kestrova::TCollation;

TEST(LanguagesList, HoldsTheNinetyNineLanguagesInTheirOrder) {
  const TStringList& list = LanguagesList();
  ASSERT_EQ(list.Count(), 99);
  const struct {
    int Index;
    const char* Name;
    uint16_t Id;
  } entries[] = {
      {0, "ANSI Standard", 0x0000},
      {1, "Afrikaans", 0x0436},
      {16, "Arabic (U.A.E)", 0x3801},
      {28, "English (USA)", 0x0409},
      {40, "Faeroese", 0x0438},
      {48, "German (Standard)", 0x0407},
      {52, "German (Liechtenstein)", 0x1407},
      {53, "Greek", 0x0408},
      {62, "Norwegian (Bokmal)", 0x0414},
      {65, "Portuguese (Standard)", 0x0816},
      {66, "Portuguese (Brazilian)", 0x0416},
      {79, "Spanish (Dominican Republic)", 0x1C0A},
      {97, "Ukranian", 0x0422},
      {98, "Vietnamese", 0x042A},
  };
  // Index to ID and ID back to index are both tried, so a duplicate ID placed earlier in the list
  // would show up here.
  for (const auto& e : entries) {
    EXPECT_EQ(list.Strings(e.Index), e.Name) << e.Index;
    EXPECT_EQ(GetLanguageIDFromIndex(e.Index), e.Id) << e.Index;
    EXPECT_EQ(GetIndexFromLanguageID(e.Id), e.Index) << e.Name;
  }
}

TEST(LanguagesList, EveryLanguageButTheFirstHasATableInListOrder) {
  // The tables come in the list's order, each German phone book after its language.
  std::vector<uint16_t> tableIds;
  for (const TCollation& c : TCollation::All()) {
    // Sort ID 0 is the default order; keeping just those tables leaves one per language and drops
    // the phone book tables between them.
    if (c.SortId == 0) tableIds.push_back(c.LanguageId);
  }
  std::vector<uint16_t> listIds;
  // Starts at 1 because index 0, with ID 0, has no table of its own.
  for (int i = 1; i < LanguagesList().Count(); ++i) listIds.push_back(GetLanguageIDFromIndex(i));
  EXPECT_EQ(listIds, tableIds);
  for (int i = 0; i < LanguagesList().Count(); ++i) {
    const bool phoneBook = TCollation::Find(GetLanguageIDFromIndex(i), 1) != nullptr;
    EXPECT_EQ(phoneBook, i >= 48 && i <= 52) << i;
  }
}

TEST(LanguagesList, NamesConvertIgnoringCase) {
  EXPECT_EQ(ConvertLanguageConstantToID("english (usa)"), 0x0409);
  EXPECT_EQ(ConvertLanguageConstantToID("GERMAN (SWISS)"), 0x0807);
  // An unknown name gives 0, which is also the ID of "ANSI Standard"; IsValidLanguageConstant is
  // what tells the two apart.
  EXPECT_EQ(ConvertLanguageConstantToID("Klingon"), 0);
  EXPECT_EQ(ConvertLanguageConstantToID("ANSI Standard"), 0);
  EXPECT_TRUE(IsValidLanguageConstant("ansi standard"));
  EXPECT_TRUE(IsValidLanguageConstant("Ukranian"));
  EXPECT_FALSE(IsValidLanguageConstant("Ukrainian"));
  // The whole name has to match: "English" alone, without its country, is refused.
  EXPECT_FALSE(IsValidLanguageConstant("English"));
  EXPECT_FALSE(IsValidLanguageConstant(""));
}

TEST(LanguagesList, UnknownIdsAndIndexes) {
  EXPECT_EQ(GetIndexFromLanguageID(0x0411), -1);
  EXPECT_THROW(GetLanguageIDFromIndex(99), EStringListError);
  EXPECT_THROW(GetLanguageIDFromIndex(-1), EStringListError);
}

TEST(SortOrders, OnlyTheGermanLanguagesHaveAPhoneBookOrder) {
  TStringList names;
  // GetSortIDs has to empty the list first: with this entry kept, the count would be 3 instead of
  // 2.
  names.Add("left over");
  GetSortIDs(48, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Default Order");
  EXPECT_EQ(names.Strings(1), "German Phone Book Order");
  GetSortIDs(28, names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "Default Order");

  for (int index = 0; index < LanguagesList().Count(); ++index) {
    const bool german = index >= 48 && index <= 52;
    // Asking a language outside 48 to 52 for order 1 falls back to the default order, 0, in both
    // directions.
    EXPECT_EQ(GetSortIDFromIndex(index, 1), german ? 1 : 0) << index;
    EXPECT_EQ(GetSortIDFromIndex(index, 0), 0) << index;
    EXPECT_EQ(GetIndexFromSortID(index, 1), german ? 1 : 0) << index;
    EXPECT_EQ(GetSortIDStringFromIndex(index, 1), german ? "SRT_GERMAN_PHONE_BOOK" : "SRT_DEFAULT") << index;
  }
}

TEST(SortOrders, NamesAndIdsConvert) {
  EXPECT_TRUE(IsValidSortConstant(0x0407, "german phone book order"));
  EXPECT_FALSE(IsValidSortConstant(0x0409, "german phone book order"));
  EXPECT_TRUE(IsValidSortConstant(0x0409, "DEFAULT ORDER"));
  EXPECT_FALSE(IsValidSortConstant(0x0407, "Phone Book"));
  EXPECT_EQ(ConvertSortConstantToID(0x0407, "German Phone Book Order"), 1);
  EXPECT_EQ(ConvertSortConstantToID(0x1407, "GERMAN PHONE BOOK ORDER"), 1);
  EXPECT_EQ(ConvertSortConstantToID(0x0407, "Default Order"), 0);
  EXPECT_EQ(ConvertSortConstantToID(0x0409, "German Phone Book Order"), 0);
  EXPECT_EQ(ConvertSortConstantToID(0x0407, "nonsense"), 0);

  EXPECT_EQ(GetSortIDStringFromIndex(50, 1), "SRT_GERMAN_PHONE_BOOK");
  EXPECT_EQ(GetSortIDStringFromIndex(50, 0), "SRT_DEFAULT");
  // German entries check the order's index, so 2 gives an empty name, while a language with one
  // order answers SRT_DEFAULT even for index 5.
  EXPECT_EQ(GetSortIDStringFromIndex(50, 2), "");
  EXPECT_EQ(GetSortIDStringFromIndex(10, 5), "SRT_DEFAULT");
  EXPECT_EQ(GetIndexFromSortID(48, 0), 0);
  // The lookup by sort ID differs in the same way: -1 for an unknown ID under German, 0 under
  // index 10.
  EXPECT_EQ(GetIndexFromSortID(48, 2), -1);
  EXPECT_EQ(GetIndexFromSortID(10, 7), 0);
  EXPECT_EQ(GetSortIDFromIndex(52, 3), 0);
}
