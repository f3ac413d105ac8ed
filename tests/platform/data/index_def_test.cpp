/*
 * Checks a list of index definitions: which index a lookup by field names picks, what the lookup
 * errors say, and how the list is updated and copied. The tests build small lists by hand, most of
 * their expectations resting on the order in which definitions were added. A test owner counts the
 * calls the list makes to it and supplies the name that prefixes error messages. The last test
 * sets the lookup against a simple model on random lists, to reach combinations the hand-written
 * table leaves out.
 */
#include "platform/data/index_def.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

// Stands in for the table behind a definition list: it counts the requests to update and the
// change notices, and can refill the list when asked.
class TestOwner : public TDefsOwner {
 public:
  void InitFieldDefs() override {}
  void UpdateIndexDefs() override {
    // The count goes up before Fill runs, so it includes requests where Fill finds the list up to
    // date and returns early.
    ++UpdateCalls;
    if (Fill) Fill();
  }
  void DefChanged(TDefCollection&) override { ++Changes; }
  std::string DefsOwnerName() const override { return "tblPicks"; }

  // Empty unless a test sets it; an empty std::function tests false, so the owner then only counts
  // the request.
  std::function<void()> Fill;
  int UpdateCalls = 0;
  int Changes = 0;
};

// Only EDatabaseError is turned into text. Any other exception escapes and fails the test, and an
// action that raises nothing yields a text that matches no expected message.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// The index definitions of a table with a primary key, case-sensitive and case-insensitive
// secondary indexes, a descending and an expression index.
void FillSample(TIndexDefs& defs) {
  // Keep the order when adding here: tests below rely on ByNameFirst being at position 1, ByCityCI
  // at 6 and the count being 8.
  defs.Add("", "Id", {ixPrimary, ixUnique});
  defs.Add("ByNameFirst", "Name;First", {ixCaseInsensitive});
  defs.Add("ByName", "Name", {});
  defs.Add("ByLastDesc", "Last", {ixDescending});
  defs.Add("ByNameFirstLast", "Name;First;Last", {});
  defs.Add("ByCity", "City;Zip", {});
  defs.Add("ByCityCI", "City", {ixCaseInsensitive});
  defs.AddIndexDef().SetName("ByUpper");
  // AddIndexDef appends, so the last item is the ByUpper definition named on the line before.
  defs.Items(defs.Count() - 1).SetExpression("UPPER(Name)");
}

}  // namespace

TEST(IndexDefs, GetIndexForFieldsPrefersExactKeysThenLeadingFields) {
  TIndexDefs defs;
  FillSample(defs);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* expected;  // nullptr: no index
  };
  // "City" without caseInsensitive shows both passes: ByCity at position 5 has City as its leading
  // field, but ByCityCI at 6 has exactly that key and wins. "City;Zip" with caseInsensitive finds
  // nothing, because ByCity lacks the option and ByCityCI is too short.
  const Case cases[] = {
      {"Id", false, ""},
      {"iD", false, ""},                     // field names compare ignoring case
      {"Name", false, "ByName"},             // an exact key beats an earlier longer one
      {"Name", true, "ByNameFirst"},         // only ixCaseInsensitive indexes qualify
      {"Name;First", false, "ByNameFirst"},  // any index qualifies without caseInsensitive
      {"NAME;FIRST;LAST", false, "ByNameFirstLast"},
      {"Name;First;Last", true, nullptr},
      {"Nam", false, nullptr},  // a prefix must end at a field boundary
      {"Name;Fir", false, nullptr},
      {"City", false, "ByCityCI"},
      {"City", true, "ByCityCI"},
      {"City;Zip", true, nullptr},
      {"Zip", false, nullptr},          // only leading fields count
      {"Last", false, nullptr},         // descending indexes are never chosen
      {"UPPER(Name)", false, nullptr},  // nor expression indexes
      {"Name;Last", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    TIndexDef* found = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.fields << " found " << (found ? found->Name() : "");
    } else {
      // An assertion that ends the test is needed here, since the next check dereferences the
      // result.
      ASSERT_NE(found, nullptr) << c.fields;
      EXPECT_EQ(found->Name(), c.expected) << c.fields;
    }
  }
}

TEST(IndexDefs, LookupsRaiseTheirMessages) {
  TestOwner owner;
  TIndexDefs owned(&owner);
  TIndexDefs alone;
  // Both lists get the same content, so each failing action can be checked with and without the
  // owner's name in front of the message.
  for (TIndexDefs* defs : {&owned, &alone}) FillSample(*defs);
  struct Case {
    std::function<void(TIndexDefs&)> action;
    std::string message;
  };
  const Case cases[] = {
      {[](TIndexDefs& d) { d.Find("ByTeam"); }, "Index 'ByTeam' not found"},
      {[](TIndexDefs& d) { d.FindIndexForFields("Zip"); }, "No index for fields 'Zip'"},
      {[](TIndexDefs& d) { d.FindIndexForFields("Last"); }, "No index for fields 'Last'"},
      {[](TIndexDefs& d) { d.Add("BYNAME", "Team", {}); }, "Duplicate index name 'BYNAME'"},
      {[](TIndexDefs& d) { d.Add("", "Team", {}); }, "Duplicate index name ''"},
      {[](TIndexDefs& d) { d.Find("ByCity").SetName("byname"); }, "Duplicate index name 'byname'"},
  };
  // The actions run one after another on the same two lists, so a refused Add or SetName must
  // leave nothing behind; the count of 8 below confirms it for the list without an owner.
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { c.action(alone); }), c.message);
    EXPECT_EQ(MessageOf([&] { c.action(owned); }), "tblPicks: " + c.message);
  }
  EXPECT_EQ(alone.Count(), 8);
  EXPECT_EQ(alone.Find("bynamefirst").Fields(), "Name;First");
  EXPECT_EQ(alone.IndexOf("BYCITYCI"), 6);
  EXPECT_EQ(alone.IndexOf("ByCit"), -1);
  // Comparing addresses shows that the lookup returns the stored definition itself and not an
  // equal copy.
  EXPECT_EQ(&alone.FindIndexForFields("name;first"), &alone.Items(1));
  EXPECT_THROW(alone.Items(8), EListError);
}

TEST(IndexDefs, FieldsAndExpressionShareOneText) {
  TIndexDefs defs;
  TIndexDef& def = defs.Add("X", "A;B", {ixUnique});
  EXPECT_EQ(def.Expression(), "");
  // Setting an expression empties Fields and adds ixExpression beside the options already there;
  // setting an empty one takes only that option away, leaving ixUnique.
  def.SetExpression("A+B");
  EXPECT_EQ(def.Options(), (TIndexOptions{ixUnique, ixExpression}));
  EXPECT_EQ(def.Fields(), "");
  EXPECT_EQ(def.Expression(), "A+B");
  def.SetExpression("");
  EXPECT_EQ(def.Options(), TIndexOptions{ixUnique});
  def.SetFields("C");
  EXPECT_EQ(def.Fields(), "C");
}

// The "<Primary>" text needs both an empty name and ixPrimary: a named primary index shows its
// name, and an unnamed ordinary one shows nothing.
TEST(IndexDefs, DisplayNameOfAnUnnamedPrimaryIndex) {
  TIndexDefs defs;
  defs.Add("", "Id", {ixPrimary});
  defs.Add("Named", "Id", {ixPrimary});
  TIndexDef& unnamed = defs.AddIndexDef();
  EXPECT_EQ(defs[0].DisplayName(), "<Primary>");
  EXPECT_EQ(defs[1].DisplayName(), "Named");
  EXPECT_EQ(unnamed.DisplayName(), "");
}

TEST(IndexDefs, UpdateAsksTheOwnerAndLookupsUpdateFirst) {
  TestOwner owner;
  TIndexDefs defs(&owner);
  owner.Fill = [&] {
    if (defs.Updated()) return;  // as a table does: read only when out of date
    defs.Clear();
    defs.Add("ByTeam", "TeamId;Seed", {});
  };
  // Counting does not ask the owner to update, so the list is still empty until the first lookup
  // by fields.
  EXPECT_EQ(defs.Count(), 0);
  TIndexDef* found = defs.GetIndexForFields("TEAMID", false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name(), "ByTeam");
  EXPECT_EQ(owner.UpdateCalls, 1);
  EXPECT_TRUE(defs.Updated());
  // The Clear and Add made during the update send no change notice, while the Delete at the end of
  // the test, made outside an update, sends one.
  EXPECT_EQ(owner.Changes, 0);
  defs.FindIndexForFields("TeamId;Seed");
  // The owner is asked on each lookup by fields, even when the list is up to date; skipping the
  // reread is left to Fill.
  EXPECT_EQ(owner.UpdateCalls, 2);
  EXPECT_EQ(defs.Count(), 1);
  // Find by name does not update.
  EXPECT_THROW(defs.Find("Other"), EDatabaseError);
  EXPECT_EQ(owner.UpdateCalls, 2);
  defs.Delete(0);
  EXPECT_EQ(owner.Changes, 1);
}

TEST(IndexDefs, AssignCopiesEveryProperty) {
  TIndexDefs source;
  TIndexDef& a = source.Add("ByPoints", "PointsTot;Name", {ixDescending, ixNonMaintained});
  a.SetDescFields("PointsTot");
  a.SetCaseInsFields("Name");
  a.SetSource("Standings");
  a.SetGroupingLevel(1);
  source.Add("", "Id", {ixPrimary});
  TIndexDefs target;
  // An entry of the target's own, to show that Assign replaces the old content and does not append
  // to it.
  target.Add("Gone", "X", {});
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  const TIndexDef& copy = target[0];
  EXPECT_EQ(copy.Name(), "ByPoints");
  EXPECT_EQ(copy.Fields(), "PointsTot;Name");
  EXPECT_EQ(copy.Options(), (TIndexOptions{ixDescending, ixNonMaintained}));
  EXPECT_EQ(copy.DescFields(), "PointsTot");
  EXPECT_EQ(copy.CaseInsFields(), "Name");
  EXPECT_EQ(copy.Source(), "Standings");
  EXPECT_EQ(copy.GroupingLevel(), 1);
  EXPECT_EQ(&copy.Collection(), &target);
  EXPECT_EQ(target[1].DisplayName(), "<Primary>");
  EXPECT_EQ(target.IndexOf("gone"), -1);
}

// Random index lists against a model that compares field lists element by element.
TEST(IndexDefs, RandomLookupsAgreeWithAFieldByFieldModel) {
  // "b" and "B" are equal when case is ignored, and "A" is the start of the text "Ab" without
  // being the same field, so a lookup that compared bare text would disagree with the model.
  const std::vector<std::string> names = {"A", "Ab", "b", "B", "C"};
  const std::vector<TIndexOptions> optionChoices = {
      {}, {ixCaseInsensitive}, {ixUnique}, {ixDescending}, {ixExpression}, {ixPrimary, ixCaseInsensitive}};
  // The fixed seed gives the same lists on each run, so a failure can be repeated.
  std::mt19937 random(20260101);
  auto randomList = [&](int maxFields) {
    std::vector<std::string> list(1 + random() % maxFields);
    for (auto& name : list) name = names[random() % names.size()];
    return list;
  };
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (const auto& name : list) text += (text.empty() ? "" : ";") + name;
    return text;
  };
  // Exact asks for equal lengths, otherwise the key may be longer. Wanting A;B matches the key
  // a;b;C only in the inexact case, and the key A in neither.
  auto samePrefix = [](const std::vector<std::string>& want, const std::vector<std::string>& key,
                       bool exact) {
    if (exact ? key.size() != want.size() : key.size() < want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!SameText(want[i], key[i])) return false;
    }
    return true;
  };
  for (int round = 0; round < 300; ++round) {
    TIndexDefs defs;
    std::vector<std::vector<std::string>> keys;
    // Gives 0 to 5 definitions, so lookups in an empty list are covered too.
    int count = static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      keys.push_back(randomList(3));
      defs.Add("I" + std::to_string(i), join(keys.back()), optionChoices[random() % optionChoices.size()]);
    }
    for (int query = 0; query < 10; ++query) {
      std::vector<std::string> want = randomList(3);
      bool caseInsensitive = random() % 2 == 0;
      int expected = -1;
      // The exact pass covers the whole list before leading fields are tried. With the keys A;C
      // and A, wanting A gives position 1, not 0. Within a pass the lowest position wins, and the
      // test on expected stops both loops' search once one is found.
      for (bool exact : {true, false}) {
        for (int i = 0; i < count && expected < 0; ++i) {
          TIndexOptions options = defs[i].Options();
          if (options.Contains(ixDescending) || options.Contains(ixExpression)) continue;
          if (caseInsensitive && !options.Contains(ixCaseInsensitive)) continue;
          if (samePrefix(want, keys[i], exact)) expected = i;
        }
      }
      TIndexDef* found = defs.GetIndexForFields(join(want), caseInsensitive);
      EXPECT_EQ(found == nullptr ? -1 : found->Index(), expected) << join(want);
    }
  }
}
