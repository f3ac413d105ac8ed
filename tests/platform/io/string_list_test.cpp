/*
 * Tests TStringList mostly by running it beside a simpler model and comparing the two after every
 * step. An unsorted list is matched against a vector of text and pointer pairs, a sorted one
 * against a multiset of exact texts, with fixed seeds so that a failing step can be repeated. The
 * remaining tests pin down single rules: search order, refused operations, error messages, change
 * notifications, sorting, name=value edits and streaming. They share the word list, the fake
 * pointers and the helper that turns an exception into its message.
 */
#include "platform/io/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/io/memory_stream.h"
#include "platform/base/text.h"

namespace {

using Lines = std::vector<std::string>;

// Makes a recognisable pointer out of a number. The tests only compare these values and must never
// dereference them.
void* P(std::uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

Lines Contents(const TStringList& list) {
  Lines lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return AnsiUpperCase(a) < AnsiUpperCase(b);
  }
};

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return AnsiUpperCase(a) == AnsiUpperCase(b);
}

// Returns the message so that a test can compare it, or "no error" when f returns normally.
// Exceptions of unrelated types pass through and fail the test.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return "no error";
}

// Texts that collide under case-insensitive comparison, including the Windows-1252 letters whose
// case pairs lie outside ASCII (e with acute, s with caron) and a byte without a partner (sharp s).
const std::vector<std::string> Words = {"a",    "A",    "b",    "B",    "ab", "aB", "Ab", "\xE9",
                                        "\xC9", "\x9A", "\x8A", "\xDF", "",   "z",  "Z"};

}  // namespace

TEST(StringList, RandomOperationsOfAnUnsortedListMatchAVector) {
  std::mt19937 rng(11);
  // Both ends are included, so an existing entry is picked with size - 1 and an insertion place
  // with size.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  TStringList list;
  std::vector<std::pair<std::string, void*>> model;
  for (int step = 0; step < 10000; ++step) {
    const std::string& word = Words[pick(static_cast<int>(Words.size()) - 1)];
    int n = static_cast<int>(model.size());
    switch (pick(7)) {
      // Two of the eight outcomes append and one inserts, against one that deletes, so the list
      // grows by about a quarter of the steps. The object is step + 1, which is never null and
      // never repeats, so a mixed-up object shows at once.
      case 0:
      case 1:
        EXPECT_EQ(list.AddObject(word, P(step + 1)), n);
        model.emplace_back(word, P(step + 1));
        break;
      case 2: {
        // The index may equal n, which inserts after the last entry.
        int index = pick(n);
        list.InsertObject(index, word, P(step + 1));
        model.insert(model.begin() + index, {word, P(step + 1)});
        break;
      }
      case 3:
        if (n > 0) {
          int index = pick(n - 1);
          list.Delete(index);
          model.erase(model.begin() + index);
        }
        break;
      case 4:
        if (n > 0) {
          int a = pick(n - 1), b = pick(n - 1);
          list.Exchange(a, b);
          std::swap(model[a], model[b]);
        }
        break;
      case 5:
        if (n > 0) {
          int from = pick(n - 1), to = pick(n - 1);
          list.Move(from, to);
          // The target index counts after the removal: moving 0 to 2 in a, b, c, d gives b, c, a,
          // d. The model therefore erases first and inserts second.
          auto moved = model[from];
          model.erase(model.begin() + from);
          model.insert(model.begin() + to, moved);
        }
        break;
      case 6:
        if (n > 0) {
          int index = pick(n - 1);
          list.SetStrings(index, word);
          // Only the text changes; the entry must keep the object it had.
          model[index].first = word;
        }
        break;
      default: {
        // An unsorted list is searched from the front, so of several texts equal but for case the
        // first one counts.
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const auto& item) { return EqualIgnoringCase(item.first, word); });
        EXPECT_EQ(list.IndexOf(word), it == model.end() ? -1 : static_cast<int>(it - model.begin()));
        break;
      }
    }
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    for (int i = 0; i < list.Count(); ++i) {
      ASSERT_EQ(list[i], model[i].first) << "step " << step;
      ASSERT_EQ(list.Objects(i), model[i].second) << "step " << step;
    }
  }
}

// The parameters are the duplicates mode and whether comparison is case-sensitive.
class SortedStringList : public testing::TestWithParam<std::tuple<TDuplicates, bool>> {};

TEST_P(SortedStringList, RandomAddsAndDeletesMatchAMultisetAndFindAgrees) {
  const auto [duplicates, caseSensitiveParam] = GetParam();
  // A plain copy, because C++17 lambdas cannot capture a structured binding.
  const bool caseSensitive = caseSensitiveParam;
  std::mt19937 rng(static_cast<unsigned>(duplicates) * 2 + caseSensitive);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  auto equal = [&](const std::string& a, const std::string& b) {
    return caseSensitive ? a == b : EqualIgnoringCase(a, b);
  };
  auto less = [&](const std::string& a, const std::string& b) {
    return caseSensitive ? a < b : CaseInsensitiveLess()(a, b);
  };
  TStringList list;
  list.SetCaseSensitive(caseSensitive);
  list.SetDuplicates(duplicates);
  list.SetSorted(true);
  std::multiset<std::string> model;  // the exact texts held
  for (int step = 0; step < 6000; ++step) {
    const std::string& word = Words[pick(static_cast<int>(Words.size()) - 1)];
    bool present =
        std::any_of(model.begin(), model.end(), [&](const std::string& s) { return equal(s, word); });
    // Adds outweigh deletes while the list is short, so it hovers around a few dozen texts.
    if (pick(60) >= list.Count()) {
      if (present && duplicates == dupError) {
        // The model is left alone here, so the comparisons below also prove that the refused text
        // was not stored.
        EXPECT_EQ(ErrorOf([&] { list.Add(word); }), "String list does not allow duplicates");
      } else {
        int index = list.AddObject(word, P(step + 1));
        if (present && duplicates == dupIgnore) {
          // An ignored add returns the index of the equal text already held, which may differ in
          // case. That entry keeps its old object, so the pointer of this step must not appear.
          EXPECT_TRUE(equal(list[index], word));
          EXPECT_NE(list.Objects(index), P(step + 1));
        } else {
          EXPECT_EQ(list[index], word);
          EXPECT_EQ(list.Objects(index), P(step + 1));
          model.insert(word);
        }
      }
    } else if (list.Count() > 0) {
      int index = pick(list.Count() - 1);
      // Erasing through the iterator removes one copy; erasing by value would remove every
      // identical text. The lookup comes before the Delete because it needs the text at that
      // index.
      model.erase(model.find(list[index]));
      list.Delete(index);
    }
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    Lines lines = Contents(list);
    ASSERT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), model) << "step " << step;
    // Only neighbours are compared, and equal ones are allowed, since texts that differ in case
    // alone have no fixed order among themselves.
    for (std::size_t i = 1; i < lines.size(); ++i)
      ASSERT_FALSE(less(lines[i], lines[i - 1])) << "step " << step;
    const std::string& probe = Words[pick(static_cast<int>(Words.size()) - 1)];
    int found = -1;
    bool inModel =
        std::any_of(model.begin(), model.end(), [&](const std::string& s) { return equal(s, probe); });
    ASSERT_EQ(list.Find(probe, found), inModel) << "step " << step;
    // Find gives the first occurrence, or the place where the text belongs.
    auto lower = std::lower_bound(lines.begin(), lines.end(), probe, less);
    ASSERT_EQ(found, static_cast<int>(lower - lines.begin()));
    ASSERT_EQ(list.IndexOf(probe), inModel ? found : -1);
  }
}

// Three modes times two comparisons make six runs, each with its own seed.
INSTANTIATE_TEST_SUITE_P(EachDuplicatesMode, SortedStringList,
                         testing::Combine(testing::Values(dupIgnore, dupAccept, dupError), testing::Bool()));

TEST(StringList, FindIgnoresCaseByDefaultInLanguageZero) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"delta", "Alpha", "\xC9t\xE9", "charlie", "Bravo"}) list.Add(s);
  EXPECT_EQ(Contents(list), (Lines{"Alpha", "Bravo", "charlie", "delta", "\xC9t\xE9"}));
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list.Find("\xE9T\xC9", index));
  EXPECT_EQ(index, 4);
  // The missing text belongs after "Bravo" at 1 and before "charlie" at 2, so the index is 2 even
  // though the result is false.
  EXPECT_FALSE(list.Find("bz", index));
  EXPECT_EQ(index, 2);
  // With the duplicates mode left at its default, an equal text is dropped and the index of
  // "Alpha" comes back.
  EXPECT_EQ(list.Add("ALPHA"), 0);
  EXPECT_EQ(list.Count(), 5);
}

TEST(StringList, ChangingCaseSensitivityResortsASortedList) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"b", "C", "a"}) list.Add(s);
  EXPECT_EQ(Contents(list), (Lines{"a", "b", "C"}));
  // Case-sensitive order goes by byte value, which puts "C" before "a". The list must be sorted
  // again at once, or the binary order that Find relies on would no longer hold.
  list.SetCaseSensitive(true);
  EXPECT_EQ(Contents(list), (Lines{"C", "a", "b"}));
  int index = -1;
  EXPECT_TRUE(list.Find("a", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("c", index));
}

TEST(StringList, ASortedListRefusesPositionalChangesAndKeepsItsItems) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"a", "b", "c"}) list.Add(s);
  // The indexes are all valid for three entries, so the refusal comes from the sorting alone. Even
  // an insertion at the end, where "z" would belong, is refused.
  const std::function<void()> ops[] = {
      [&] { list.Insert(0, "z"); },     [&] { list.InsertObject(3, "z", nullptr); },
      [&] { list.SetStrings(0, "z"); }, [&] { list.Exchange(0, 2); },
      [&] { list.Move(0, 2); },
  };
  for (const auto& op : ops) {
    EXPECT_EQ(ErrorOf(op), "Operation not allowed on sorted list");
    EXPECT_EQ(Contents(list), (Lines{"a", "b", "c"}));
  }
  // Objects play no part in the order, so they may still be replaced.
  list.SetObjects(1, P(5));
  EXPECT_EQ(list.Objects(1), P(5));
}

TEST(StringList, BadIndexesRaiseAListErrorWithTheIndex) {
  TStringList list;
  list.Add("only");
  // With one entry, 0 is the only valid index, though an insertion may also use 1. Where two
  // indexes are given, the message names the bad one, not the first.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { list.Strings(1); }, "List index out of bounds (1)"},
      {[&] { list.Objects(-1); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(1); }, "List index out of bounds (1)"},
      {[&] { list.Insert(2, "x"); }, "List index out of bounds (2)"},
      {[&] { list.SetStrings(5, "x"); }, "List index out of bounds (5)"},
      {[&] { list.SetObjects(5, nullptr); }, "List index out of bounds (5)"},
      {[&] { list.Exchange(0, 1); }, "List index out of bounds (1)"},
      {[&] { list.Move(0, 1); }, "List index out of bounds (1)"},
      {[&] { list.Names(3); }, "List index out of bounds (3)"},
  };
  for (const auto& [op, message] : cases) {
    EXPECT_EQ(ErrorOf(op), message);
    EXPECT_EQ(Contents(list), (Lines{"only"}));
  }
  // The same failure can be caught as EListError as well as by the type used in ErrorOf.
  EXPECT_THROW(list.Strings(7), EListError);
}

TEST(StringList, UpdatesHoldBackNotificationsUntilTheOutermostEnd) {
  TStringList list;
  std::string events;
  list.SetOnChanging([&](TStringList& sender) {
    EXPECT_EQ(&sender, &list);
    events += '(';
  });
  list.SetOnChange([&](TStringList&) { events += ')'; });
  list.Add("a");
  list.Delete(0);
  EXPECT_EQ(events, "()()");
  events.clear();
  // Two nested updates hold two adds: OnChanging fires once at the outer begin, and OnChange waits
  // until the second EndUpdate.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("a");
  list.Add("b");
  list.EndUpdate();
  EXPECT_EQ(events, "(");
  list.EndUpdate();
  EXPECT_EQ(events, "()");
  events.clear();
  // Replacing the whole text is one update, however many lines it adds, so each call gives a
  // single pair.
  list.SetText("x\r\ny\r\nz");
  list.SetCommaText("p,q");
  EXPECT_EQ(events, "()()");
  events.clear();
  list.Clear();
  list.Clear();  // an empty list does not change
  EXPECT_EQ(events, "()");
}

TEST(StringList, AFailedUpdateStillEndsIt) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupError);
  int changes = 0;
  list.SetOnChange([&](TStringList&) { ++changes; });
  // Lines are added in turn until "A" collides with "a" under the default comparison. The two
  // lines before it stay and "c" is never reached.
  EXPECT_THROW(list.SetText("a\r\nb\r\nA\r\nc"), EStringListError);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Contents(list), (Lines{"a", "b"}));
  // A second notification arrives only if the failed call closed its update; an update left open
  // would hold it back.
  list.Add("c");
  EXPECT_EQ(changes, 2);
}

TEST(StringList, CustomSortOrdersStablyByIndexAndSortUsesTheComparison) {
  TStringList list;
  const char* texts[] = {"b1", "a1", "b2", "a2", "c1", "a3"};
  for (int i = 0; i < 6; ++i) list.AddObject(texts[i], P(i));
  // By first letter only, descending; ties keep their order.
  list.CustomSort([](TStringList& l, int i1, int i2) { return l[i2][0] - l[i1][0]; });
  EXPECT_EQ(Contents(list), (Lines{"c1", "b1", "b2", "a1", "a2", "a3"}));
  EXPECT_EQ(list.Objects(0), P(4));
  list.Sort();
  EXPECT_EQ(Contents(list), (Lines{"a1", "a2", "a3", "b1", "b2", "c1"}));
  EXPECT_EQ(list.Objects(0), P(1));
  // Sorting once does not make the list a sorted one; later adds still go to the end.
  EXPECT_FALSE(list.Sorted());
}

TEST(StringList, SettingAValueInASortedListKeepsItSortedWithItsObject) {
  TStringList list;
  list.SetSorted(true);
  list.AddObject("b=2", P(2));
  list.AddObject("m=5", P(5));
  list.AddObject("z=9", P(9));
  // The name matches "m=5" whatever its case, and the entry is rewritten with the caller's
  // spelling while its object 5 is kept. This must work although SetStrings is refused on a sorted
  // list.
  list.SetValues("M", "0");
  EXPECT_EQ(Contents(list), (Lines{"b=2", "M=0", "z=9"}));
  EXPECT_EQ(list.Objects(1), P(5));
  list.SetValues("a", "1");
  EXPECT_EQ(Contents(list), (Lines{"a=1", "b=2", "M=0", "z=9"}));
  // An empty value removes the entry.
  list.SetValues("z", "");
  EXPECT_EQ(Contents(list), (Lines{"a=1", "b=2", "M=0"}));
}

TEST(StringList, SavesAndLoadsThroughAStream) {
  TStringList list;
  for (const char* s : {"one", "", "three \"quoted\""}) list.Add(s);
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Loading starts at the current position, which saving left at the end.
  stream.SetPosition(0);
  TStringList back;
  back.LoadFromStream(stream);
  EXPECT_EQ(Contents(back), Contents(list));
}
