/*
 * Checks how components own, name, notify and load one another. Probe components write what
 * happens to them into a log shared by the whole test, and most tests build a small tree, clear
 * the log to drop the setup, perform one operation and compare the log or the tree with what is
 * expected. Since the order of the entries is often the thing tested, the moment at which a probe
 * writes its line matters. The log must outlive every probe that points to it, so it is declared
 * before them. The last test replaces fixed scenarios with random operations checked against a
 * plain model.
 */
#include "platform/data/component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/data/application.h"
#include "platform/base/exceptions.h"

namespace {

using TLog = std::vector<std::string>;

std::string OperationText(TOperation operation) {
  return operation == opInsert ? "insert" : "remove";
}

// Records what happens to it in a shared log, as "<own name>: <event>".
class TProbe : public TComponent {
 public:
  // A name that clashes raises from SetName inside this constructor; the probe's own destructor
  // then never runs and logs nothing.
  TProbe(TComponent* owner, TLog* log, std::string name = {}) : TComponent(owner), FLog(log) {
    if (!name.empty()) SetName(name);
    // Kept from the moment of construction, because the state changes later: it shows whether a
    // component created during loading knows so from the start.
    LoadingAtConstruction = ComponentState().Contains(csLoading);
  }
  ~TProbe() override {
    // This body runs before the base destructor, so an owner's line comes before those of the
    // components it owns. OnDestroy follows the log entry.
    if (FLog != nullptr) {
      FLog->push_back(Name() + ": destroyed" +
                      (ComponentState().Contains(csDestroying) ? " (destroying)" : ""));
    }
    if (OnDestroy) OnDestroy();
  }

  bool LoadingAtConstruction = false;
  std::function<void()> OnDestroy;
  std::function<void()> OnLoaded;
  // The component last named in a notification, cleared when it is removed.
  TComponent* Link = nullptr;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    FLog->push_back(Name() + ": loaded");
    // Called after the line is logged, so a handler that raises still leaves its entry.
    if (OnLoaded) OnLoaded();
  }
  void Notification(TComponent* component, TOperation operation) override {
    // The base passes the event on to owned components before this probe logs, so the lines of a
    // subtree stand above that of its owner.
    TComponent::Notification(component, operation);
    // Compares addresses only, which needs nothing from the component beyond its base part.
    if (operation == opRemove && component == Link) Link = nullptr;
    if (FLog == nullptr) return;
    std::string text = Name() + ": " + OperationText(operation) + " " + component->Name();
    // While only the base part of a probe exists, early in construction or late in destruction,
    // the cast gives null. The suffix therefore shows up in the log when a notification is sent
    // too early or too late.
    if (dynamic_cast<TProbe*>(component) == nullptr) text += " (not whole)";
    if (component->ComponentState().Contains(csDestroying)) text += " (destroying)";
    FLog->push_back(text);
  }

 private:
  TLog* FLog;
};

// A property that, like a dataset's Active, is only noted while loading and applied by Loaded.
class TActivatable : public TProbe {
 public:
  using TProbe::TProbe;

  bool Active() const { return FActive; }
  void SetActive(bool value) {
    if (ComponentState().Contains(csLoading)) {
      FStreamedActive = value;
      return;
    }
    FActive = value;
  }

 protected:
  void Loaded() override {
    // The inherited step comes first: SetActive applies the value only when csLoading is gone, and
    // otherwise would just note it again.
    TProbe::Loaded();
    // Only a noted true needs work, as false is the initial value.
    if (FStreamedActive) SetActive(true);
  }

 private:
  bool FActive = false;
  bool FStreamedActive = false;
};

TEST(Component, OwnerFreesItsComponentsLastFirst) {
  TLog log;
  {
    // The inner scope destroys the owner while the log, declared outside, is still there to be
    // read.
    auto owner = MakeComponent<TProbe>(&log, "owner");
    CreateComponent<TProbe>(*owner, &log, "a");
    CreateComponent<TProbe>(*owner, &log, "b");
    TProbe* c = CreateComponent<TProbe>(*owner, &log, "c");
    ASSERT_EQ(owner->ComponentCount(), 3);
    // Components are listed in the order of creation, which is what makes "last first" visible
    // below.
    EXPECT_EQ(owner->Components(2), c);
    EXPECT_EQ(c->Owner(), owner.get());
    log.clear();
  }
  // The owner's own destructor body runs first; the components go while it is destroying,
  // and none of them asked for notifications, so nobody is told.
  const TLog expected = {"owner: destroyed (destroying)", "c: destroyed (destroying)",
                         "b: destroyed (destroying)", "a: destroyed (destroying)"};
  EXPECT_EQ(log, expected);
}

TEST(Component, InsertionIsAnnouncedToTheOwnerTreeWithTheComponentWhole) {
  TLog log;
  auto owner = MakeComponent<TProbe>(&log, "owner");
  TProbe* a = CreateComponent<TProbe>(*owner, &log, "a");
  CreateComponent<TProbe>(*a, &log, "a1");
  log.clear();
  CreateComponent<TProbe>(*owner, &log, "b");
  // Owner first, then its components last first, each passing it on to its own; the new
  // component hears of itself.
  const TLog expected = {"b: insert b", "a1: insert b", "a: insert b", "owner: insert b"};
  EXPECT_EQ(log, expected);
}

TEST(Component, FreeComponentTellsTheOwnerTreeWhileTheComponentIsWhole) {
  TLog log;
  auto owner = MakeComponent<TProbe>(&log, "owner");
  TProbe* a = CreateComponent<TProbe>(*owner, &log, "a");
  TProbe* b = CreateComponent<TProbe>(*owner, &log, "b");
  TProbe* c = CreateComponent<TProbe>(*owner, &log, "c");
  a->Link = b;
  log.clear();
  FreeComponent(b);
  // The mark "(destroying)" on the notifications shows that the state is set before anyone is
  // told, and b's destructor runs only after all have heard.
  const TLog expected = {"c: remove b (destroying)", "b: remove b (destroying)", "a: remove b (destroying)",
                         "owner: remove b (destroying)", "b: destroyed (destroying)"};
  EXPECT_EQ(log, expected);
  // No FreeNotification was needed, since a and b are in the same owner's tree.
  EXPECT_EQ(a->Link, nullptr);
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  // The gap closes: c moves from index 2 to 1.
  EXPECT_EQ(owner->Components(1), c);
}

TEST(Component, FreeComponentNeedsAnOwner) {
  EXPECT_NO_THROW(FreeComponent(nullptr));
  auto loose = MakeComponent<TComponent>();
  // A component without an owner belongs to the pointer that holds it, so freeing it by this call
  // is refused and the pointer stays valid.
  EXPECT_THROW(FreeComponent(loose.get()), EComponentError);
}

TEST(Component, ComponentsOutsideTheListRaise) {
  TComponent owner(nullptr);
  CreateComponent<TComponent>(owner);
  // With one component only index 0 exists; 1 is the first index past the end.
  EXPECT_THROW(owner.Components(1), EListError);
  EXPECT_THROW(owner.Components(-1), EListError);
}

TEST(Component, FreeNotificationLinksComponentsOfDifferentOwners) {
  TLog log;
  // Two separate owners, so neither tree passes on the other's events. As plain components they
  // also add nothing to the log.
  TComponent ownerX(nullptr);
  TComponent ownerY(nullptr);
  TProbe* user = CreateComponent<TProbe>(ownerX, &log, "user");
  TProbe* target = CreateComponent<TProbe>(ownerY, &log, "target");
  user->Link = target;
  target->FreeNotification(user);
  // The state marks a component that someone asked to hear about.
  EXPECT_TRUE(target->ComponentState().Contains(csFreeNotification));
  FreeComponent(target);
  EXPECT_EQ(user->Link, nullptr);
  EXPECT_NE(std::find(log.begin(), log.end(), "user: remove target (destroying)"), log.end());

  // The link runs both ways: when the listener goes first, the other side forgets it, and
  // freeing that side later tells nobody who is gone.
  TProbe* second = CreateComponent<TProbe>(ownerY, &log, "second");
  second->FreeNotification(user);
  FreeComponent(user);
  log.clear();
  FreeComponent(second);
  // Only second's own lines remain; an entry for user here would mean that a freed component had
  // been called.
  const TLog expected = {"second: remove second (destroying)", "second: destroyed (destroying)"};
  EXPECT_EQ(log, expected);
}

TEST(Component, RemoveFreeNotificationEndsTheLink) {
  TLog log;
  TComponent ownerX(nullptr);
  TComponent ownerY(nullptr);
  TProbe* user = CreateComponent<TProbe>(ownerX, &log, "user");
  TProbe* target = CreateComponent<TProbe>(ownerY, &log, "target");
  target->FreeNotification(user);
  target->RemoveFreeNotification(user);
  // Cleared after the link is removed, so that only entries caused by freeing target can count.
  log.clear();
  FreeComponent(target);
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.starts_with("user:"); }), 0);
}

TEST(Component, ComponentsWithoutOwnerHearOfEachOtherThroughTheirLink) {
  TLog log;
  auto listener = MakeComponent<TProbe>(&log, "listener");
  auto subject = MakeComponent<TProbe>(&log, "subject");
  listener->Link = subject.get();
  subject->FreeNotification(listener.get());
  // Destroyed through its pointer and not by FreeComponent, which needs an owner; destruction
  // alone must reach the listener.
  subject.reset();
  EXPECT_EQ(listener->Link, nullptr);
}

TEST(Component, LinkSurvivesAMoveToAnotherOwner) {
  TLog log;
  TComponent first(nullptr);
  TComponent second(nullptr);
  TProbe* user = CreateComponent<TProbe>(first, &log, "user");
  TProbe* target = CreateComponent<TProbe>(first, &log, "target");
  user->Link = target;
  target->FreeNotification(user);
  // RemoveComponent hands over the ownership and InsertComponent takes it, so target is never
  // freed on the way.
  second.InsertComponent(first.RemoveComponent(target));
  // Set again because leaving the first owner was announced as a removal, and user, in the same
  // tree, cleared its link then.
  user->Link = target;
  FreeComponent(target);
  // The two now have different owners, so only the link made before the move can have cleared
  // this.
  EXPECT_EQ(user->Link, nullptr);
}

TEST(Component, OwnerTeardownTellsOnlyOfComponentsThatAskedForNotifications) {
  TLog log;
  {
    auto owner = MakeComponent<TProbe>(&log, "owner");
    TProbe* a = CreateComponent<TProbe>(*owner, &log, "a");
    TProbe* b = CreateComponent<TProbe>(*owner, &log, "b");
    CreateComponent<TProbe>(*owner, &log, "c");
    // Unlike the owner teardown without links, this request makes b's going an event to be told.
    b->FreeNotification(a);
    log.clear();
  }
  // c goes silently; b, which asked, is announced (a also hears through its link).
  const auto heard = std::count_if(log.begin(), log.end(),
                                   [](const std::string& s) { return s == "a: remove b (destroying)"; });
  // Once through the owner's tree and once through the link. The exact text also requires b to be
  // whole, as "(not whole)" would stand before "(destroying)".
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& s) { return s.ends_with("remove c (destroying)"); }),
            0);
}

TEST(Component, FreeingAComponentThatIsAlreadyGoingIsANoOp) {
  TLog log;
  auto owner = MakeComponent<TProbe>(&log, "owner");
  TProbe* database = CreateComponent<TProbe>(*owner, &log, "database");
  TProbe* session = CreateComponent<TProbe>(*owner, &log, "session");
  // A session that frees the database it created, unless that is already being destroyed.
  session->OnDestroy = [database] { FreeComponent(database); };
  log.clear();
  owner.reset();
  // One entry: the call from session and the owner's own clean-up must not both destroy it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "database: destroyed (destroying)"), 1);
}

TEST(Component, NamesAreUniqueIdentifiersWithinTheirOwner) {
  TLog log;
  TComponent owner(nullptr);
  TProbe* a = CreateComponent<TProbe>(owner, &log, "tblTeams");
  TProbe* b = CreateComponent<TProbe>(owner, &log);
  // Names are compared without regard to case, so this clashes with tblTeams, and the refused name
  // leaves b without one.
  EXPECT_THROW(b->SetName("TBLTEAMS"), EComponentError);
  EXPECT_EQ(b->Name(), "");
  // In turn a leading digit, a space, a hyphen and a byte outside ASCII.
  for (const char* bad : {"1abc", "a b", "a-b", "caf\xE9"}) {
    EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  }
  b->SetName("_tbl2");
  EXPECT_EQ(b->Name(), "_tbl2");
  a->SetName("TBLTEAMS");  // a new spelling of its own name
  EXPECT_EQ(owner.FindComponent("tblteams"), a);
  EXPECT_EQ(owner.FindComponent("_TBL2"), b);
  EXPECT_EQ(owner.FindComponent("missing"), nullptr);
  // Empty names never clash and are never found.
  a->SetName("");
  b->SetName("");
  // Both components have an empty name at this point, yet a search for it finds neither.
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  // Without an owner only the form is checked.
  auto loose = MakeComponent<TComponent>();
  EXPECT_NO_THROW(loose->SetName("tblTeams"));
  try {
    // Created with a valid name first, so the exception can only come from the second SetName.
    CreateComponent<TProbe>(owner, &log, "x")->SetName("bad name");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "'bad name' is not a valid component name");
  }
}

TEST(Component, ConstructorSeesItsOwnerAndRejectsAClashingName) {
  TLog log;
  TComponent owner(nullptr);
  CreateComponent<TProbe>(owner, &log, "same");
  log.clear();
  EXPECT_THROW(CreateComponent<TProbe>(owner, &log, "same"), EComponentError);
  // The owner's list holds only the first component, so the failed one was taken out or never
  // entered.
  EXPECT_EQ(owner.ComponentCount(), 1);
  // The half-made component is gone; its own destructor never ran, as it was not complete.
  EXPECT_TRUE(log.empty());
}

TEST(Component, RemoveAndInsertMoveAComponentBetweenOwners) {
  TLog log;
  auto table = MakeComponent<TProbe>(&log, "table");
  auto module = MakeComponent<TProbe>(&log, "module");
  TProbe* field = CreateComponent<TProbe>(*table, &log, "field");
  log.clear();
  // Ownership passes to held, which keeps the field alive between the two owners.
  TComponentPtr<TComponent> held = table->RemoveComponent(field);
  ASSERT_EQ(held.get(), field);
  EXPECT_EQ(field->Owner(), nullptr);
  EXPECT_EQ(table->ComponentCount(), 0);
  // Renamed while it has no owner, so no sibling can clash; the insertion below is logged under
  // the new name.
  field->SetName("tableField");
  module->InsertComponent(std::move(held));
  EXPECT_EQ(field->Owner(), module.get());
  EXPECT_EQ(module->FindComponent("tableField"), field);
  // The removal lines lack "(destroying)": moving a component is announced like a removal, but it
  // isn't being destroyed.
  const TLog expected = {"field: remove field", "table: remove field", "tableField: insert tableField",
                         "module: insert tableField"};
  EXPECT_EQ(log, expected);
  // A component that this owner does not hold gives nothing.
  EXPECT_EQ(table->RemoveComponent(field), nullptr);
}

TEST(Component, InsertRefusesAClashAndAnOwnerOfItself) {
  TLog log;
  auto owner = MakeComponent<TProbe>(&log, "owner");
  CreateComponent<TProbe>(*owner, &log, "x");
  // Differs from "x" only in case, which is enough for a clash.
  auto other = MakeComponent<TProbe>(&log, "X");
  log.clear();
  EXPECT_THROW(owner->InsertComponent(std::move(other)), EComponentError);
  // The pointer was moved into the call, so the refused component dies with it. No insertion is
  // logged before that.
  EXPECT_EQ(log, TLog{"X: destroyed (destroying)"});

  auto top = MakeComponent<TComponent>();
  TComponent* child = CreateComponent<TComponent>(*top);
  // Putting top under its own child would close a circle of owners.
  EXPECT_THROW(child->InsertComponent(std::move(top)), EComponentError);
}

TEST(Component, LoadingDefersPropertiesUntilLoaded) {
  TLog log;
  auto module = MakeComponent<TProbe>(&log, "module");
  TActivatable* before = CreateComponent<TActivatable>(*module, &log, "before");
  module->BeginLoad();
  EXPECT_TRUE(module->ComponentState().Contains(csLoading));
  // Beginning to load reaches the components that already exist, not just the one it is called on.
  EXPECT_TRUE(before->ComponentState().Contains(csLoading));
  TActivatable* during = CreateComponent<TActivatable>(*module, &log, "during");
  // Created after BeginLoad, so it has to take the state from its owner while being constructed.
  EXPECT_TRUE(during->LoadingAtConstruction);
  TProbe* nested = CreateComponent<TProbe>(*during, &log, "nested");
  before->SetActive(true);
  during->SetActive(true);
  // The setters ran, but the values are only noted until EndLoad.
  EXPECT_FALSE(before->Active());
  EXPECT_FALSE(during->Active());
  log.clear();
  module->EndLoad();
  // Owners come before what they own, and siblings in the order of creation, the opposite of the
  // order in which they are destroyed.
  const TLog expected = {"module: loaded", "before: loaded", "during: loaded", "nested: loaded"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(before->Active());
  EXPECT_TRUE(during->Active());
  for (const TComponent* c : {static_cast<TComponent*>(module.get()), static_cast<TComponent*>(before),
                              static_cast<TComponent*>(during), static_cast<TComponent*>(nested)}) {
    EXPECT_FALSE(c->ComponentState().Contains(csLoading));
    EXPECT_FALSE(c->ComponentState().Contains(csDesigning));
  }
  // Outside loading a setter applies at once.
  before->SetActive(false);
  EXPECT_FALSE(before->Active());
}

TEST(Component, EndLoadFinishesEveryComponentAndRaisesTheFirstFailure) {
  TLog log;
  auto module = MakeComponent<TProbe>(&log, "module");
  TProbe* a = CreateComponent<TProbe>(*module, &log, "a");
  TProbe* b = CreateComponent<TProbe>(*module, &log, "b");
  TActivatable* c = CreateComponent<TActivatable>(*module, &log, "c");
  // Both handlers raise after their line is logged, so the log shows that b was still reached
  // after a had failed.
  a->OnLoaded = [] { throw EDatabaseError("first"); };
  b->OnLoaded = [] { throw EDatabaseError("second"); };
  module->BeginLoad();
  // Noted only, and c comes after both failing components; that it ends up active proves that
  // EndLoad went on to the end.
  c->SetActive(true);
  log.clear();
  try {
    module->EndLoad();
    FAIL();
  } catch (const EDatabaseError& e) {
    // Of the two exceptions only the earlier is passed on.
    EXPECT_STREQ(e.what(), "first");
  }
  const TLog expected = {"module: loaded", "a: loaded", "b: loaded", "c: loaded"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(c->Active());
  // Even the components whose handlers raised must leave the loading state.
  EXPECT_FALSE(a->ComponentState().Contains(csLoading));
  EXPECT_FALSE(b->ComponentState().Contains(csLoading));
}

// A component whose Notification raises on removals.
class TRaising : public TComponent {
 public:
  using TComponent::TComponent;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Its own removal is let through, so that it refuses only the going of others.
    if (operation == opRemove && component != this) throw EDatabaseError("refused");
  }
};

TEST(Component, FreeComponentCompletesBeforeRaisingANotificationFailure) {
  TLog log;
  TComponent owner(nullptr);
  CreateComponent<TRaising>(owner);
  TProbe* victim = CreateComponent<TProbe>(owner, &log, "victim");
  log.clear();
  EXPECT_THROW(FreeComponent(victim), EDatabaseError);
  // Only the raising component is left: freeing cannot be refused, and the exception comes after
  // the work is done.
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(log.back(), "victim: destroyed (destroying)");
}

TEST(Component, RemoveComponentLeavesTheComponentWhenANotificationRaises) {
  TLog log;
  TComponent owner(nullptr);
  CreateComponent<TRaising>(owner);
  TProbe* kept = CreateComponent<TProbe>(owner, &log, "kept");
  EXPECT_THROW(owner.RemoveComponent(kept), EDatabaseError);
  // The opposite of FreeComponent: a refused removal is given up as a whole, so the component
  // keeps its place and its owner.
  EXPECT_EQ(owner.ComponentCount(), 2);
  EXPECT_EQ(kept->Owner(), &owner);
}

TEST(Component, DatabaseErrorNamesTheComponent) {
  TComponent table(nullptr);
  table.SetName("tblTeams");
  TComponent unnamed(nullptr);
  struct Case {
    TComponent* component;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "Table is busy"}, {&table, "tblTeams: Table is busy"}, {&unnamed, "Table is busy"}};
  for (const auto& c : cases) {
    try {
      DatabaseError("Table is busy", c.component);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Random creations, frees and moves against a model of who owns whom; every component must
// be destroyed exactly once, and ASan checks that nothing is touched after it.
TEST(Component, RandomTreeOperationsMatchAModel) {
  // A fixed seed repeats the same sequence in each run. The choices are drawn from names in map
  // order, so they don't depend on addresses either.
  std::mt19937 random(20240229);
  TLog log;
  for (int round = 0; round < 20; ++round) {
    auto root = MakeComponent<TProbe>(&log, "c0");
    std::map<std::string, TProbe*> live = {{"c0", root.get()}};
    // Maps each living component's name to the names it owns, in the order the real list should
    // have; ownerOf is the way back and has no entry for the root.
    std::map<std::string, std::vector<std::string>> model = {{"c0", {}}};
    std::map<std::string, std::string> ownerOf;
    // Starts at 1 because the root, c0, counts as created.
    int created = 1;
    int destroyed = 0;
    log.clear();
    // The name and everything below it. The list grows while it is walked, so the loop uses an
    // index, as an iterator could be invalidated by push_back.
    const auto subtree = [&](const std::string& name) {
      std::vector<std::string> result = {name};
      for (size_t i = 0; i < result.size(); ++i) {
        for (const auto& child : model[result[i]]) result.push_back(child);
      }
      return result;
    };
    const auto pick = [&](bool allowRoot) {
      std::vector<std::string> names;
      for (const auto& [name, component] : live) {
        if (allowRoot || name != "c0") names.push_back(name);
      }
      // Empty only when the root is excluded and nothing else lives.
      if (names.empty()) return std::string();
      return names[random() % names.size()];
    };
    for (int step = 0; step < 60; ++step) {
      const unsigned action = random() % 3;
      // With only the root left there is nothing to free or move, so a component is created
      // whatever the draw was; this keeps pick(false) from returning an empty name.
      if (action == 0 || live.size() == 1) {
        const std::string owner = pick(true);
        const std::string name = "c" + std::to_string(created++);
        live[name] = CreateComponent<TProbe>(*live[owner], &log, name);
        model[owner].push_back(name);
        model[name] = {};
        ownerOf[name] = owner;
      } else if (action == 1) {
        const std::string victim = pick(false);
        FreeComponent(live[victim]);
        // The real components are gone already, but the model still lists the subtree. Only names
        // are used here; the stale pointers are erased without being followed.
        for (const auto& gone : subtree(victim)) {
          live.erase(gone);
          ++destroyed;
        }
        auto& siblings = model[ownerOf[victim]];
        siblings.erase(std::find(siblings.begin(), siblings.end(), victim));
      } else {
        const std::string moved = pick(false);
        const std::string target = pick(true);
        const auto inside = subtree(moved);
        // A component can't go into itself or anything below it. The step is skipped before the
        // model is changed.
        if (std::find(inside.begin(), inside.end(), target) != inside.end()) continue;
        auto& siblings = model[ownerOf[moved]];
        siblings.erase(std::find(siblings.begin(), siblings.end(), moved));
        live[target]->InsertComponent(live[ownerOf[moved]]->RemoveComponent(live[moved]));
        // A moved component goes to the end, even under the same owner: with c1 and c2 in c0,
        // moving c1 to c0 gives c2, c1.
        model[target].push_back(moved);
        ownerOf[moved] = target;
      }
      // Checked after each step, so a difference is reported by the operation that caused it.
      // Count, order and owner are compared for every living component.
      for (const auto& [name, component] : live) {
        const auto& expected = model[name];
        ASSERT_EQ(component->ComponentCount(), static_cast<int>(expected.size())) << name;
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(component->Components(static_cast<int>(i))->Name(), expected[i]);
          ASSERT_EQ(component->Components(static_cast<int>(i))->Owner(), component);
        }
      }
    }
    // Taken before the root goes, as the map itself isn't updated by the teardown.
    const int remaining = static_cast<int>(live.size());
    root.reset();
    const auto destroyedCount = std::count_if(log.begin(), log.end(), [](const std::string& s) {
      return s.find(": destroyed") != std::string::npos;
    });
    // Freed ones and those still alive at the end must each have logged one destruction: with 8
    // freed and 13 left, 21 lines.
    EXPECT_EQ(destroyedCount, destroyed + remaining);
    // Checks the model's own bookkeeping, so that the comparison above can't agree by losing a
    // component on both sides.
    EXPECT_EQ(destroyed + remaining, created);
  }
}

}  // namespace
