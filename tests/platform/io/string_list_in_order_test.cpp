// Taking over the texts of a list already in order: the result is the list that adding them one
// by one would have made, and it goes on finding, adding and ignoring duplicates as that one does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/io/string_list.h"

namespace {

std::vector<std::string> Texts(const TStringList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list[i]);
  return texts;
}

TEST(StringListInOrderTest, TakenOverTextsMatchAddingThemAndTheListStaysSearchable) {
  std::mt19937 random(44);
  for (int round = 0; round < 50; ++round) {
    TStringList source;
    source.SetSorted(true);
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) source.AddObject(std::string(1 + random() % 3, static_cast<char>('a' + random() % 5)), &source);
    TStringList added;
    added.SetSorted(true);
    added.Add("stale");
    added.Clear();
    for (int i = 0; i < source.Count(); ++i) added.Add(source[i]);
    TStringList taken;
    taken.SetSorted(true);
    taken.Add("stale");
    taken.AssignTextsInOrder(source);
    ASSERT_EQ(Texts(taken), Texts(added));
    for (int i = 0; i < taken.Count(); ++i) EXPECT_EQ(taken.Objects(i), nullptr);
    // Later additions and searches behave as on the list built by adding.
    for (const std::string probe : {"a", "bb", "zz", "c", ""}) {
      int at = -1;
      int expected = -1;
      EXPECT_EQ(taken.Find(probe, at), added.Find(probe, expected));
      EXPECT_EQ(at, expected);
      EXPECT_EQ(taken.Add(probe), added.Add(probe));
    }
    EXPECT_EQ(Texts(taken), Texts(added));
  }
}

TEST(StringListInOrderTest, TakingOverItselfChangesNothingAndAnEmptySourceEmpties) {
  TStringList list;
  list.SetSorted(true);
  for (const char* text : {"pool", "bracket", "seed"}) list.Add(text);
  list.AssignTextsInOrder(list);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"bracket", "pool", "seed"}));
  const TStringList empty;
  list.AssignTextsInOrder(empty);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Sorted());
}

}  // namespace
