/*
 * Checks a collection of field definitions: how names are looked up, which names and sizes are
 * refused, how definitions are numbered, and how the collection talks to its owner. Each test
 * builds its own collection, with an owner only where message prefixes or callbacks matter. The
 * owner stands before the collection in each such test, so it is destroyed after it. Refusals are
 * checked by exact message through a helper or by exception type, and often followed by a look at
 * what the refused call left behind.
 */
#include "platform/data/field_def.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/base/exceptions.h"

namespace {

// A dataset stand-in that counts what its field definitions ask of it.
class TestOwner : public TDefsOwner {
 public:
  explicit TestOwner(std::string name = {}) : FName(std::move(name)) {}
  // The call is counted before Fill runs, so a Fill that throws is counted too. An empty Fill is
  // skipped because calling an empty std::function throws.
  void InitFieldDefs() override {
    ++InitCalls;
    if (Fill) Fill();
  }
  void DefChanged(TDefCollection&) override { ++Changes; }
  std::string DefsOwnerName() const override { return FName; }

  std::function<void()> Fill;
  int InitCalls = 0;
  int Changes = 0;

 private:
  std::string FName;
};

// Turns an expected refusal into a string that can be compared. An action that does not throw
// gives "(no error)", which then shows up as a mismatch, and exceptions of other types pass
// through to the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

TEST(FieldDefs, FindAndIndexOfIgnoreCaseWithTheLanguage0Map) {
  TFieldDefs defs;
  defs.Add("PlayerId", ftInteger);
  defs.Add("Name", ftString, 30, true);
  defs.Add("R\xC9SUM\xC9", ftMemo);  // accented capitals
  EXPECT_EQ(defs.IndexOf("playerid"), 0);
  EXPECT_EQ(defs.IndexOf("NAME"), 1);
  EXPECT_EQ(defs.IndexOf("r\xE9sum\xE9"), 2);
  // A lookup needs the whole name, so a prefix finds nothing. IndexOf reports a miss as -1, where
  // Find throws.
  EXPECT_EQ(defs.IndexOf("Nam"), -1);
  EXPECT_EQ(defs.IndexOf(""), -1);
  TFieldDef& name = defs.Find("nAmE");
  EXPECT_EQ(name.Name(), "Name");
  EXPECT_EQ(name.DataType(), ftString);
  EXPECT_EQ(name.Size(), 30);
  EXPECT_TRUE(name.Required());
  EXPECT_EQ(defs.Find("R\xC9sum\xE9").Index(), 2);
  // Folding case does not fold accents: E9 matches C9, but a plain E matches neither.
  EXPECT_EQ(defs.IndexOf("RESUME"), -1);
}

TEST(FieldDefs, ErrorsCarryTheirMessagesAndTheOwnersName) {
  TestOwner owner("memPicks");
  TFieldDefs owned(&owner);
  TFieldDefs alone;
  // Both collections start with the same definition, so the duplicate case fires in each and the
  // final counts of 1 have a known base.
  for (TFieldDefs* defs : {&owned, &alone}) defs->Add("Name", ftString, 20);
  struct Case {
    std::function<void(TFieldDefs&)> action;
    std::string message;
  };
  // Size is not a byte count: 4 is refused for an integer even though its values take four bytes.
  const Case cases[] = {
      {[](TFieldDefs& d) { d.Find("Missing"); }, "Field 'Missing' not found"},
      {[](TFieldDefs& d) { d.Add("", ftInteger); }, "Field name missing"},
      {[](TFieldDefs& d) { d.Add("NAME", ftInteger); }, "Duplicate field name 'NAME'"},
      {[](TFieldDefs& d) { d.Add("Points", ftInteger, 4); }, "Invalid field size"},
      {[](TFieldDefs& d) { d.Add("Code", ftString, -1); }, "Invalid field size"},
      {[](TFieldDefs& d) { d.Add("Amount", ftBCD, 33); }, "Invalid field size"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { c.action(alone); }), c.message);
    EXPECT_EQ(MessageOf([&] { c.action(owned); }), "memPicks: " + c.message);
  }
  // Refused additions leave nothing behind.
  EXPECT_EQ(alone.Count(), 1);
  EXPECT_EQ(owned.Count(), 1);
}

TEST(FieldDefs, SizesFollowTheFieldClassesRule) {
  struct Case {
    TFieldType type;
    int size;
    bool valid;
  };
  // Zero is accepted for strings but not for bytes, and the BCD types end at 32 and 64. A GUID
  // takes 38, the length of its text with dashes and braces.
  const Case cases[] = {
      {ftString, 0, true},      {ftString, 255, true},  {ftString, -1, false},  {ftFixedChar, 10, true},
      {ftWideString, 40, true}, {ftBytes, 0, false},    {ftBytes, 1, true},     {ftVarBytes, 0, false},
      {ftBCD, 0, true},         {ftBCD, 32, true},      {ftBCD, 33, false},     {ftFMTBcd, 64, true},
      {ftFMTBcd, 65, false},    {ftGuid, 38, true},     {ftGuid, 0, false},     {ftInteger, 0, true},
      {ftInteger, 4, false},    {ftDateTime, 8, false}, {ftBoolean, 0, true},   {ftMemo, 0, true},
      {ftMemo, 1, true},        {ftBlob, 100, true},    {ftGraphic, -5, false}, {ftTimeStamp, 0, true},
      {ftAutoInc, 0, true},     {ftCurrency, 8, false}, {ftLargeint, 0, true},  {ftVariant, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidFieldSize(c.type, c.size), c.valid) << "type " << c.type << " size " << c.size;
  }
}

TEST(FieldDefs, FieldNumberFallsBackToThePositionAndFollowsDeletes) {
  TFieldDefs defs;
  defs.Add("A", ftInteger);
  // Only B gets an explicit number. A and C report their position plus one.
  defs.Add("B", ftInteger).SetFieldNo(7);
  defs.Add("C", ftInteger);
  EXPECT_EQ(defs[0].FieldNo(), 1);
  EXPECT_EQ(defs[1].FieldNo(), 7);
  EXPECT_EQ(defs[2].FieldNo(), 3);
  // B moves to index 0 but keeps 7, while C moves from index 2 to 1 and its number drops from 3 to
  // 2.
  defs.Delete(0);
  EXPECT_EQ(defs[0].Name(), "B");
  EXPECT_EQ(defs[0].FieldNo(), 7);
  EXPECT_EQ(defs[1].Index(), 1);
  EXPECT_EQ(defs[1].FieldNo(), 2);
  EXPECT_THROW(defs.Items(2), EListError);
  EXPECT_THROW(defs.Delete(-1), EListError);
}

TEST(FieldDefs, RequiredIsTheRequiredAttribute) {
  TFieldDefs defs;
  TFieldDef& def = defs.Add("A", ftInteger);
  EXPECT_FALSE(def.Required());
  // Required holds no state of its own: setting the attribute set turns it on, and SetRequired
  // adds or removes just that flag, leaving faReadonly alone.
  def.SetAttributes({faReadonly, faRequired});
  EXPECT_TRUE(def.Required());
  def.SetRequired(false);
  EXPECT_EQ(def.Attributes(), TFieldAttributes{faReadonly});
  def.SetRequired(true);
  EXPECT_EQ(def.Attributes(), (TFieldAttributes{faReadonly, faRequired}));
}

TEST(FieldDefs, RenamingToAnotherDefinitionsNameIsRefused) {
  TestOwner owner("Table1");
  TFieldDefs defs(&owner);
  defs.Add("Name", ftString, 10);
  // AddFieldDef yields a definition with an empty name, which Add would refuse.
  TFieldDef& blank = defs.AddFieldDef();
  EXPECT_EQ(MessageOf([&] { blank.SetName("nAME"); }), "Table1: Duplicate field name 'nAME'");
  EXPECT_EQ(blank.Name(), "");
  blank.SetName("Other");
  // The duplicate check has to leave out the definition being renamed, or a change of case alone
  // would be refused.
  defs[0].SetName("NAME");  // its own name in another case
  EXPECT_EQ(defs[0].Name(), "NAME");
}

TEST(FieldDefs, UpdateAsksTheOwnerAndMarksTheDefinitionsUpdated) {
  TestOwner owner;
  TFieldDefs defs(&owner);
  owner.Fill = [&] {
    // Without this Clear the second Update would add "Id" again and fail as a duplicate.
    defs.Clear();
    defs.Add("Id", ftAutoInc);
    defs.Add("Name", ftString, 20);
    defs.Update();  // re-entered while filling: ignored
  };
  EXPECT_FALSE(defs.Updated());
  defs.Update();
  EXPECT_EQ(owner.InitCalls, 1);
  EXPECT_TRUE(defs.Updated());
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(owner.Changes, 0);  // what Update reads is no edit
  // Every call asks again; an owner that reads expensively checks Updated itself.
  defs.Update();
  EXPECT_EQ(owner.InitCalls, 2);

  // The flag is still true from the earlier calls, so it is reset to show that a failed Update
  // does not set it.
  defs.SetUpdated(false);
  owner.Fill = [] { throw std::runtime_error("no table"); };
  EXPECT_THROW(defs.Update(), std::runtime_error);
  EXPECT_FALSE(defs.Updated());
  EXPECT_FALSE(defs.Updating());

  TFieldDefs alone;
  // With no owner there is nobody to ask, so Update returns quietly and the flag stays false.
  alone.Update();
  EXPECT_FALSE(alone.Updated());
}

TEST(FieldDefs, ChangesNotifyTheOwnerOnceOutsideAnUpdateBracket) {
  TestOwner owner;
  TFieldDefs defs(&owner);
  defs.Add("A", ftInteger);
  EXPECT_EQ(owner.Changes, 1);
  defs[0].SetSize(0);
  defs[0].SetDataType(ftSmallint);
  EXPECT_EQ(owner.Changes, 3);
  // Brackets nest: three edits inside them bring no notification until the outer EndUpdate, which
  // sends a single one, taking the count from 3 to 4.
  defs.BeginUpdate();
  defs.BeginUpdate();
  defs.Add("B", ftInteger);
  defs[1].SetPrecision(3);
  defs.Delete(0);
  defs.EndUpdate();
  EXPECT_EQ(owner.Changes, 3);
  defs.EndUpdate();
  EXPECT_EQ(owner.Changes, 4);
  defs.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(owner.Changes, 4);
  // Edits do not touch the updated flag.
  defs.SetUpdated(true);
  defs.Clear();
  EXPECT_TRUE(defs.Updated());
}

TEST(FieldDefs, AssignCopiesTheDefinitionsButNotTheirFieldNumbers) {
  TFieldDefs source;
  TFieldDef& a = source.Add("A", ftBCD, 4, true);
  a.SetPrecision(32);
  a.SetFieldNo(9);
  a.SetInternalCalcField(true);
  // Extends the existing set, since assigning {faFixed} alone would drop the required flag given
  // to Add.
  a.SetAttributes(a.Attributes() + TFieldAttributes{faFixed});
  source.Add("B", ftString, 12);
  TFieldDefs target;
  // Assign replaces rather than appends, so "Old" must be gone and the count must be 2, not 3.
  target.Add("Old", ftInteger);
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  const TFieldDef& copy = target[0];
  EXPECT_EQ(copy.Name(), "A");
  EXPECT_EQ(copy.DataType(), ftBCD);
  EXPECT_EQ(copy.Size(), 4);
  EXPECT_EQ(copy.Precision(), 32);
  EXPECT_TRUE(copy.Required());
  EXPECT_TRUE(copy.InternalCalcField());
  EXPECT_EQ(copy.Attributes(), (TFieldAttributes{faRequired, faFixed}));
  // The explicit 9 stays behind, and the copy falls back to its position, 0 + 1.
  EXPECT_EQ(copy.FieldNo(), 1);
  EXPECT_EQ(&copy.Collection(), &target);
  EXPECT_EQ(target[1].DisplayName(), "B");
  // Assigning a collection to itself must not empty it before copying.
  target.Assign(target);
  EXPECT_EQ(target.Count(), 2);
}
