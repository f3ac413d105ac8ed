// Searches, ordered inserts, sorts, locates, lookups, key searches and ranges of the memory
// tables against a plain reference: the record comparison field by field, the key search as a
// bisection that walks down over the equal rows (or a scan), and the index kept as a list with
// one insert per row. Random tables with many equal keys, nulls, descending, case-insensitive
// and locale-free fields, prefixes of keys and partial keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "memtable/mem_table_rows.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_mem_table.h"
#include "test_mem_table.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The reference

// The bytes of a stored value behind its state byte: the slot's or its block's.
std::span<const uint8_t> StoredValue(TrvxCommon& store, const TField& field, const uint8_t* slot) {
  // Fields flagged as variable-length hold a reference to a separate block in their slot, so the
  // bytes come from the block. A missing block gives an empty span instead of a read through null.
  if ((store.GetFieldFlags(field.FieldNo()) & kestrova::rvxFieldVarLength) != 0) {
    const uint8_t* block = kestrova::GetVarLengthBlock(slot);
    if (block == nullptr) return {};
    return {kestrova::VarLengthData(block), static_cast<std::size_t>(kestrova::VarLengthSize(block))};
  }
  // Skips the state byte. The length comes from the field's type and size, not from the content,
  // so a short string arrives with its unused tail and the comparison has to find the string's end
  // itself.
  return {slot + 1, static_cast<std::size_t>(TrvxCommon::GetFieldSize(field.DataType(), field.Size()))};
}

// The table's OnCompareFields handler as the reference knows it; empty when none is assigned.
using TFieldHandler = std::function<int32_t(TField*, std::span<const uint8_t>, std::span<const uint8_t>,
                                            TFieldType, TrvxifoOptions, bool&)>;
// Global so that RefCompare can reach it without another parameter. Every comparison of the
// reference asks it while it is set, so a test that assigns it must clear it again, or later tests
// would be compared by the wrong order.
TFieldHandler RefHandler;

// Two records over a field list, field by field: nulls first (last when descending), a null key
// skipped when asked, the handler or CompareFields for two values, and the break after each field.
int32_t RefCompare(TrvxCommon& store, const TrvxFieldList& list, int32_t maxFields, PrvxRecord key,
                   PrvxRecord row, bool ignoreNull, bool partial, TrvxCompareHow how) {
  // A maxFields of 0 means the whole list, and a value above the list's count changes nothing.
  int32_t count = list.Count();
  if (maxFields > 0 && maxFields < count) count = maxFields;
  int32_t result = 0;
  // Cleared through the reference when a field's comparison did not cover the whole value. It then
  // ends the loop under chBreakNE even on a result of 0, so the fields after such a match take no
  // part.
  bool full = true;
  for (int32_t i = 0; i < count; ++i) {
    TrvxifoOptions options = list.Options(i);
    // Only chBreakNE, the mode of ordering, follows the field's direction. The other modes test
    // the sign itself and therefore need it in ascending terms.
    if (how != chBreakNE) options.Exclude(mtifoDescending);
    if (partial) options.Include(mtifoPartial);
    const TField& field = *list.Fields(i);
    const uint8_t* keySlot = key->Data + list.Offsets(i);
    const uint8_t* rowSlot = row->Data + list.Offsets(i);
    const bool keyNull = keySlot[0] == 0;
    const bool rowNull = rowSlot[0] == 0;
    // Leaves result as it was. Under chBreakNE that is 0 at this point, since any other result has
    // already returned, so a skipped field counts as equal.
    if (keyNull && (ignoreNull || options.Contains(mtifoIgnoreNull))) continue;
    if (!keyNull && !rowNull) {
      // The handler and CompareFields both receive the options and have to apply the descending
      // direction themselves; nothing is negated after them here. Only the null branch below turns
      // its own result.
      if (RefHandler) {
        result = RefHandler(const_cast<TField*>(&field), StoredValue(store, field, keySlot),
                            StoredValue(store, field, rowSlot), field.DataType(), options, full);
      } else {
        result = CompareFields(StoredValue(store, field, keySlot), StoredValue(store, field, rowSlot),
                               field.DataType(), store.GetLocaleID(), options, full);
      }
    } else {
      // A null key against a row holding 5 gives -1, so nulls come first; with a descending field
      // it becomes 1 and they come last. Two nulls give 0, which the negation leaves alone.
      result = keyNull ? (rowNull ? 0 : -1) : 1;
      if (options.Contains(mtifoDescending)) result = -result;
    }
    if (how == chBreakNE && (result != 0 || !full)) return result;
    if (how == chBreakLT && result < 0) return result;
    if (how == chBreakGT && result > 0) return result;
    if (how == chBreakLTE && result <= 0) return result;
    if (how == chBreakGTE && result >= 0) return result;
  }
  // Reached when no field triggered the break. The result is that of the last field compared, or 0
  // when every field was skipped.
  return result;
}

// What a search reports. Result is the sign of key against row, negative when the key sorts before
// the row. Index may lie outside the rows: -1 for an empty list, the row count when nothing fits.
// The defaulted equality compares all three members, so the tests also pin down what a failed
// search returns.
struct TAnswer {
  int32_t Result;
  int32_t Index;
  bool Found;
  bool operator==(const TAnswer&) const = default;
};

// Lets a failed ASSERT_EQ print both answers in readable form.
std::ostream& operator<<(std::ostream& out, const TAnswer& a) {
  return out << "{result " << a.Result << ", index " << a.Index << ", found " << a.Found << "}";
}

// A key search over a list of rows. Visible: the table's filter when the search respects it.
struct TRefSearch {
  TrvxCommon& Store;
  // A reference, so the vector must outlive the search. Callers that pass ToVector() straight in
  // finish the search within the same expression.
  const std::vector<PrvxRecord>& Rows;
  const TrvxFieldList& List;
  PrvxRecord Key;
  // Accepts the first row the key sorts before when no row is equal. Scan reports such a row as
  // found, while Bisect leaves Found false for it.
  bool Nearest;
  // Adds the partial option to the comparisons of the scan, the walk down and the walk over hidden
  // rows. The probes of the bisection run without it, though an option already set in List still
  // applies there.
  bool Partial;
  // Empty when the filter is not to be respected; then every row counts as visible.
  std::function<bool(PrvxRecord)> Visible;

  // The key is the first operand, so a negative result means it belongs before the row at
  // position.
  int32_t Compare(int32_t position, bool partial) const {
    return RefCompare(Store, List, 0, Key, Rows[static_cast<std::size_t>(position)], false, partial,
                      chBreakNE);
  }

  // The bisection: on an equal row, walk down while the rows before it compare equal.
  TAnswer Bisect() const {
    const int32_t high = static_cast<int32_t>(Rows.size()) - 1;
    int32_t first = 0;
    int32_t last = high;
    int32_t result = 0;
    bool found = false;
    while (first <= last) {
      // On a miss, first ends at the place where the key would be inserted and result keeps the
      // sign of the last probe. With rows 1, 3, 5 and key 4, the probe of 3 sets first to 2, the
      // probe of 5 sets last to 1, and the answer is index 2 with a negative result.
      const int32_t middle = (first + last) / 2;
      result = Compare(middle, false);
      if (result < 0) {
        last = middle - 1;
      } else if (result > 0) {
        first = middle + 1;
      } else {
        // The probe may land anywhere among equal rows, and the answer has to be their first. With
        // rows 1, 2, 2, 2, 3 and key 2 the probe hits position 2, and the walk stops at 1 because
        // row 0 differs.
        int32_t lowest = middle;
        while (lowest > 0 && Compare(lowest - 1, Partial) == 0) --lowest;
        first = lowest;
        result = 0;
        found = true;
        break;
      }
    }
    // Runs when the position found is a real row that the filter hides. The search then moves
    // forward, since the rows before this position sort before the key or were passed by the walk
    // down.
    if (Visible && first <= high && !Visible(Rows[static_cast<std::size_t>(first)])) {
      found = false;
      int32_t position = first + 1;
      for (; position <= high; ++position) {
        result = Compare(position, Partial);
        // An equal row will do, and with Nearest so will a row the key sorts before. Rows that
        // still sort before the key are passed over.
        const bool candidate = result == 0 || (Nearest && result < 0);
        if (candidate && Visible(Rows[static_cast<std::size_t>(position)])) break;
        // Without Nearest, the first row past the key ends the search: position jumps to high, the
        // loop's increment carries it to high + 1, and the code below reads that as nothing found.
        if (!candidate && result < 0) position = high;
      }
      if (position <= high) {
        // A row accepted through Nearest alone gives its index but is not reported as found.
        found = result == 0;
        first = position;
      } else {
        // One past the last row marks the failure. Result is left from the last comparison and may
        // even be 0, for instance when the only equal row is hidden.
        first = high + 1;
      }
    }
    return {result, first, found};
  }

  // The scan: the first row that compares equal (and is visible), or with Nearest that the key
  // sorts before.
  TAnswer Scan() const {
    // Makes no assumption about the order of the rows, so it also serves lists whose order has
    // nothing to do with the key.
    int32_t result = 0;
    for (int32_t position = 0; position < static_cast<int32_t>(Rows.size()); ++position) {
      result = Compare(position, Partial);
      if (result == 0 || (Nearest && result < 0)) {
        // A hidden row is passed over even when it matches, but its result stays in the variable
        // and is returned if no later row is compared.
        if (Visible && !Visible(Rows[static_cast<std::size_t>(position)])) continue;
        return {result, position, true};
      }
    }
    return {result, static_cast<int32_t>(Rows.size()), false};
  }

  // As an index searches: bisection on a sorted index in order of more than 20 rows.
  TAnswer Run(const TrvxIndex& index) const {
    // An empty list answers -1, unlike a failed scan, which answers the row count.
    if (Rows.empty()) return {0, -1, false};
    // The limit matters to the answers, not just to speed: with 20 rows the scan still runs, with
    // 21 the bisection does, and the two differ in Found for nearest hits. Row order is scanned
    // because its rows do not follow a key.
    if (index.Ordered() && !index.RowOrder() && Rows.size() > 20) return Bisect();
    return Scan();
  }
};

// The position of a stored record in an index: from the first row of its key on, by its id.
int32_t RefSearchRecord(TrvxCommon& store, TrvxIndex& index, PrvxRecord record) {
  // Works on a copy of the index's list, so the positions refer to its state at the time of the
  // call.
  const std::vector<PrvxRecord> rows = index.References().ToVector();
  int32_t start = 0;
  // Up to five rows are simply walked from the start. Above that the key narrows down where to
  // begin, or in row order the pointer itself is looked up.
  if (index.Ordered() && rows.size() > 5) {
    if (index.RowOrder()) {
      const auto at = std::find(rows.begin(), rows.end(), record);
      if (at != rows.end()) return static_cast<int32_t>(at - rows.begin());
    } else {
      // The walk down gives the first row with the record's key. If the key is not found, start
      // stays 0 and the loop below goes through all rows.
      const TAnswer answer =
          TRefSearch{store, rows, index.IndexFieldList(), record, false, false, {}}.Bisect();
      if (answer.Found) start = answer.Index;
    }
  }
  for (int32_t position = start; position < static_cast<int32_t>(rows.size()); ++position) {
    // Equal keys cannot tell rows apart, so the id decides. With three rows of the same key at 4
    // to 6, the loop starts at 4 and stops at the one with the record's id.
    if (rows[static_cast<std::size_t>(position)]->RecordID == record->RecordID) return position;
  }
  return -1;
}

// Where an inserted row goes: the position of its key searched with Nearest, strings whole.
int32_t RefPlace(TrvxCommon& store, const TrvxIndex& index, const std::vector<PrvxRecord>& rows,
                 PrvxRecord record) {
  if (rows.empty()) return 0;
  // Nearest makes the scan stop at the first row that is equal or greater, and the bisection walks
  // down to the first equal one. Both therefore put a new row in front of its equals: a 2 inserted
  // into 1, 2, 2, 3 goes to position 1.
  TRefSearch search{store, rows, const_cast<TrvxIndex&>(index).IndexFieldList(), record, true, false, {}};
  const bool bisect = index.Ordered() && rows.size() > 20;
  const TAnswer answer = bisect ? search.Bisect() : search.Scan();
  // A scan without a hit answers the row count, which means appending. The clamp keeps the value
  // usable as an insert position.
  return std::clamp(answer.Index, 0, static_cast<int32_t>(rows.size()));
}

// ---------------------------------------------------------------------------------------------
// Random rows

const char* const Names[] = {"", "a", "A", "ab", "Ab", "aB", "abc", "b", "B", "a-b", "ba", "bb"};

// A dozen names for hundreds of rows give long runs of equal keys. They differ by case, by prefix
// and by a hyphen, so that the string options lead to different orders.
Variant RandomName(std::mt19937& random) {
  if (random() % 10 == 0) return Null();
  return Variant(Names[random() % std::size(Names)]);
}
// Teams run from 0 to 3, which leaves 7 free as a value that no row holds.
Variant RandomTeam(std::mt19937& random) {
  if (random() % 8 == 0) return Null();
  return Variant(static_cast<int32_t>(random() % 4));
}
// Values from -2 to 2. The cast comes before the subtraction because the generator's unsigned
// result would otherwise wrap around below zero.
Variant RandomPoints(std::mt19937& random) {
  if (random() % 12 == 0) return Null();
  return Variant(static_cast<int32_t>(random() % 5) - 2);
}
// One of 0, 0.5, 1 and 1.5, so that equal keys are frequent among floats too.
Variant RandomScore(std::mt19937& random) {
  if (random() % 12 == 0) return Null();
  return Variant(static_cast<double>(random() % 4) / 2);
}

// ---------------------------------------------------------------------------------------------
// Indexes of the record store

struct TIndexCase {
  const char* Name;
  // Field names separated by semicolons, each with option letters behind a colon where it has any.
  const char* Fields;
  // Options for the index as a whole, on top of the letters in Fields.
  TrvxMemTableCompareOptions Options;
  std::vector<const char*> SearchLists;  // lists a key may come in, the index's own first
};

// The order matters: the fixture creates the indexes in this sequence, and the tests pair
// Indexes[k] with entry k or pick an index by its number. The search lists spell out what the
// index options imply, so "Score;Id" with mtcoDescending is searched as "Score:D;Id:D". Some lists
// deliberately differ from the index, as "Points" without D on a descending index; the search must
// then still answer as the reference does.
const std::vector<TIndexCase>& IndexCases() {
  static const std::vector<TIndexCase> cases = {
      {"Team", "Team", {}, {"Team"}},
      {"TeamNameDesc", "Team;Name:D", {}, {"Team;Name:D", "Team", "Team;Name:DP"}},
      {"NameCase", "Name", {mtcoCaseInsensitive}, {"Name:C", "Name:CP"}},
      {"NameBytesDesc", "Name:L", {mtcoDescending}, {"Name:LD", "Name:LDP", "Name:LDC"}},
      {"PointsTeamDesc", "Points;Team", {mtcoDescending}, {"Points:D;Team:D", "Points:D", "Points"}},
      {"NameTextTeam", "Name:LC;Team", {}, {"Name:LC;Team", "Name:LC", "Name:LCP", "Name:LCP;Team"}},
      {"NamePoints", "Name;Points", {}, {"Name;Points", "Name", "Name:C", "Name:P", "Name:CP;Points"}},
      {"ScoreDesc", "Score;Id", {mtcoDescending}, {"Score:D;Id:D", "Score:D"}},
      {"WideTeam", "Wide:C;Team", {}, {"Wide:C;Team", "Wide:C", "Wide:CP"}},
  };
  return cases;
}

// Runs each test once per performance setting. Table holds the real indexes and Models[k] the
// expected order of Indexes[k] as a plain list of record pointers, which AppendAndModel extends
// along with the table.
class IndexSearchReferenceTest : public ::testing::TestWithParam<TrvxPerformance> {
 protected:
  IndexSearchReferenceTest() {
    Table.AddField("Id", ftInteger);
    Table.AddField("Name", ftString, 14);
    Table.AddField("Team", ftInteger);
    Table.AddField("Points", ftSmallint);
    Table.AddField("Score", ftFloat);
    Table.AddField("Wide", ftWideString, 14);
    // Set before Open, so that the table is opened with the setting under test.
    Table.GetCommon().SetPerformance(GetParam());
    Table.Open();
    for (const TIndexCase& each : IndexCases())
      Indexes.push_back(&Table.AddSortIndex(each.Name, each.Fields, each.Options));
    Models.resize(Indexes.size());
  }

  std::vector<std::pair<std::string, Variant>> RandomValues() {
    // Drawn first because Wide may repeat it. The order of the pairs is relied on elsewhere: entry
    // 0 is Id, 1 is Name and 2 is Team. Each call uses up an id, including calls made for keys, so
    // the stored ids have gaps.
    const Variant name = RandomName(Random);
    return {{"Id", Variant(NextId++)},      {"Name", name},
            {"Team", RandomTeam(Random)},   {"Points", RandomPoints(Random)},
            {"Score", RandomScore(Random)}, {"Wide", RandomWide(name)}};
  }
  // Mostly the row's name, so that the two string fields order alike.
  Variant RandomWide(const Variant& name) { return Random() % 3 == 0 ? RandomName(Random) : name; }

  // Appends a row and places it in every model as the index should have.
  PrvxRecord AppendAndModel() {
    std::vector<int32_t> places;
    const auto values = RandomValues();
    // A record outside the table with the same values. It lets the reference work out every place
    // before the real row exists, and it belongs to this method, which frees it before the append.
    PrvxRecord probe = Table.NewRow(values);
    for (std::size_t k = 0; k < Indexes.size(); ++k)
      places.push_back(RefPlace(Table.GetCommon(), *Indexes[k], Models[k], probe));
    Table.GetCommon()._InternalFreeRecord(probe, true, false);
    PrvxRecord stored = Table.Append(values);
    // The models take the stored record's pointer, not the probe's, since they are later compared
    // with the index's pointers.
    for (std::size_t k = 0; k < Indexes.size(); ++k) Models[k].insert(Models[k].begin() + places[k], stored);
    return stored;
  }

  void ExpectModelsHeld(const std::string& step) {
    // Compares pointers, so two rows with equal keys in swapped places count as a difference. A
    // failed ASSERT leaves only this method; the calling test goes on.
    for (std::size_t k = 0; k < Indexes.size(); ++k) {
      ASSERT_EQ(Indexes[k]->References().ToVector(), Models[k]) << Indexes[k]->Name() << " after " << step;
    }
  }

  // A key over the list's fields: mostly values that rows hold, some that none holds.
  PrvxRecord RandomKey() {
    // The caller owns the record returned and has to free it. Replacing the name gives "aa", "ab"
    // or "ac", of which rows hold only "ab"; Wide keeps the name drawn before.
    auto values = RandomValues();
    if (Random() % 4 == 0)
      values[1].second = Variant(std::string("a") + static_cast<char>('a' + Random() % 3));
    if (Random() % 5 == 0) values[2].second = Variant(7);
    return Table.NewRow(values);
  }

  int32_t LoadId(PrvxRecord record) { return Table.GetInt(record, "Id"); }

  TestMemTable Table;
  // Points at indexes that the table created; entry k belongs to case k and to model k.
  std::vector<TrvxIndex*> Indexes;
  std::vector<std::vector<PrvxRecord>> Models;
  // A fixed seed repeats the same rows and keys on each run, so a failure can be reproduced from
  // its round number.
  std::mt19937 Random{4242};
  int32_t NextId = 1;
};

TEST_P(IndexSearchReferenceTest, OrderedInsertsEditsAndDeletesPlaceRowsAsTheReference) {
  std::vector<PrvxRecord> stored;
  // Growing from empty to 400 rows takes the inserts across the limit of 20, where the place comes
  // from the bisection and no longer from the scan.
  for (int i = 0; i < 400; ++i) {
    stored.push_back(AppendAndModel());
    if (i % 50 == 49) ExpectModelsHeld("insert " + std::to_string(i));
  }
  ExpectModelsHeld("inserts");
  for (int i = 0; i < 120; ++i) {
    PrvxRecord row = stored[Random() % stored.size()];
    // Every third step deletes a row and the other two edit one, which makes 40 deletions and 80
    // edits.
    if (i % 3 == 2) {
      for (auto& model : Models) model.erase(std::find(model.begin(), model.end(), row));
      stored.erase(std::find(stored.begin(), stored.end(), row));
      Table.Delete(row);
    } else {
      auto values = RandomValues();
      // The comparison record needs the row's own id because one index has Id among its fields; a
      // fresh id would make that key look changed.
      values[0].second = Variant(LoadId(row));
      // A row whose key stays stays where it is; any other leaves and takes its new place.
      PrvxRecord changed = Table.NewRow(values);
      // Must be settled before the edit, while row still holds its old values.
      std::vector<bool> sameKey;
      for (TrvxIndex* index : Indexes) {
        sameKey.push_back(RefCompare(Table.GetCommon(), index->IndexFieldList(), 0, row, changed, false,
                                     false, chBreakNE) == 0);
      }
      Table.GetCommon()._InternalFreeRecord(changed, true, false);
      // Drops the Id pair, so the edit leaves the id of the row untouched.
      values.erase(values.begin());
      Table.Edit(row, values);
      for (std::size_t k = 0; k < Indexes.size(); ++k) {
        if (sameKey[k]) continue;
        std::vector<PrvxRecord>& model = Models[k];
        // The row leaves the model before its new place is sought; otherwise it would be compared
        // with itself and could shift the position by one.
        model.erase(std::find(model.begin(), model.end(), row));
        model.insert(model.begin() + RefPlace(Table.GetCommon(), *Indexes[k], model, row), row);
      }
    }
    ExpectModelsHeld("change " + std::to_string(i));
  }
}

TEST_P(IndexSearchReferenceTest, KeySearchesAnswerAsTheBisectionWithTheWalkDown) {
  for (int i = 0; i < 300; ++i) AppendAndModel();
  // Hides every third record id. The reference takes the same function as its Visible, so both
  // sides skip the same rows.
  Table.RowFilter = [](PrvxRecord record) { return record->RecordID % 3 != 0; };
  int compared = 0;
  for (std::size_t k = 0; k < Indexes.size(); ++k) {
    TrvxIndex& index = *Indexes[k];
    for (const char* listText : IndexCases()[k].SearchLists) {
      TrvxFieldList list;
      Table.BuildFieldList(list, listText);
      for (int round = 0; round < 60; ++round) {
        PrvxRecord key = RandomKey();
        // The two bits run through all four combinations: 1 is nearest, 2 is the filter, and 3 is
        // both.
        for (int flags = 0; flags < 4; ++flags) {
          const bool nearest = (flags & 1) != 0;
          const bool respectFilter = (flags & 2) != 0;
          Table.SetIsFilteredValue(respectFilter);
          TAnswer actual{};
          actual.Result = index.Search(&list, key, nearest, respectFilter, actual.Index, actual.Found);
          const std::vector<PrvxRecord> rows = index.References().ToVector();
          // nearest is passed twice, for Nearest and for Partial: a nearest search is expected to
          // compare with the partial option wherever the reference uses it.
          TRefSearch reference{Table.GetCommon(), rows, list, key, nearest, nearest, {}};
          if (respectFilter) reference.Visible = Table.RowFilter;
          ASSERT_EQ(actual, reference.Run(index))
              << index.Name() << " with " << listText << " nearest " << nearest << " filter " << respectFilter
              << " round " << round;
          ++compared;
        }
        // The record search finds every stored row where the reference does.
        PrvxRecord row = index.Items(static_cast<int32_t>(Random() % static_cast<unsigned>(index.Count())));
        int32_t position;
        index.SearchRecord(row, position, false);
        ASSERT_EQ(position, RefSearchRecord(Table.GetCommon(), index, row)) << index.Name();
        // Freed after the four flag combinations, which all share the one key.
        Table.GetCommon()._InternalFreeRecord(key, true, false);
      }
    }
  }
  Table.SetIsFilteredValue(false);
  // Guards against loops that compare nothing. The 26 search lists with 60 rounds and four
  // combinations make 6240 comparisons per run.
  EXPECT_GT(compared, 1000);
}

// The quicksort of the index with its final insertion sort, as the reference orders the rows.
void RefQuickSort(const std::function<int32_t(PrvxRecord, PrvxRecord)>& compare,
                  std::vector<PrvxRecord>& rows, int32_t first, int32_t last) {
  auto at = [&](int32_t position) -> PrvxRecord& { return rows[static_cast<std::size_t>(position)]; };
  // Ranges of five rows or fewer stay unsorted here; the insertion sort in the test finishes them.
  // The partition below can thus count on at least six rows.
  if (last - first <= 4) return;
  const int32_t middle = (first + last) / 2;
  // Three exchanges order the first, middle and last row: 5, 1, 3 becomes 1, 5, 3 and then 1, 3,
  // 5. The middle one is the pivot, and the outer two already stand on their proper sides.
  if (compare(at(first), at(middle)) > 0) std::swap(at(first), at(middle));
  if (compare(at(first), at(last)) > 0) std::swap(at(first), at(last));
  if (compare(at(middle), at(last)) > 0) std::swap(at(middle), at(last));
  // Parks the pivot next to the end, out of the way of the partition.
  std::swap(at(middle), at(last - 1));
  const PrvxRecord pivot = at(last - 1);
  // The scans need no bounds check: i stops at the parked pivot at the latest, and j at the first
  // row, which is not greater than the pivot.
  int32_t i = first + 1;
  int32_t j = last - 2;
  do {
    while (compare(at(i), pivot) < 0) ++i;
    while (compare(at(j), pivot) > 0) --j;
    // Rows equal to the pivot are exchanged as well. This moves both indexes on, without which the
    // loop would stand still between two equal rows.
    if (i <= j) std::swap(at(i++), at(j--));
  } while (i <= j);
  // Brings the pivot to its final position i, which is why the recursion leaves that position out.
  std::swap(at(i), at(last - 1));
  RefQuickSort(compare, rows, first, j);
  RefQuickSort(compare, rows, i + 1, last);
}

TEST_P(IndexSearchReferenceTest, SortingOrdersRowsAsTheReferenceQuickSort) {
  // The rows are appended with the indexes switched off, so they are not put in order one by one;
  // LoadAll then fills each index before the sort.
  Table.SetEnableIndexes(false);
  for (int i = 0; i < 500; ++i) Table.Append(RandomValues());
  Table.SetEnableIndexes(true);
  TrvxCommon& store = Table.GetCommon();
  for (TrvxIndex* index : Indexes) {
    index->LoadAll();
    // Taken before ReSort, so the reference starts from the same sequence as the index.
    std::vector<PrvxRecord> expected = index->References().ToVector();
    const TrvxFieldList& list = index->IndexFieldList();
    const bool firstDescending = list.Options(0).Contains(mtifoDescending);
    auto compare = [&](PrvxRecord a, PrvxRecord b) {
      int32_t result = RefCompare(store, list, 0, a, b, false, false, chBreakNE);
      if (result != 0) return result;
      // Rows not yet placed (all of them here) are told apart by their ids.
      result = a->RecordID < b->RecordID ? -1 : (a->RecordID > b->RecordID ? 1 : 0);
      // The direction of the first field also turns the order of the ids: in a descending index,
      // rows with equal keys stand with the higher id first. RefCompare has already applied the
      // direction to the key's own fields.
      return firstDescending ? -result : result;
    };
    RefQuickSort(compare, expected, 0, static_cast<int32_t>(expected.size()) - 1);
    for (std::size_t i = 1; i < expected.size(); ++i) {
      PrvxRecord moving = expected[i];
      std::size_t j = i;
      // Shifts greater rows up by one until the place for moving is free. After the quicksort no
      // row has far to go.
      for (; j > 0 && compare(expected[j - 1], moving) > 0; --j) expected[j] = expected[j - 1];
      expected[j] = moving;
    }
    index->ReSort();
    EXPECT_EQ(index->References().ToVector(), expected) << index->Name();
  }
}

TEST_P(IndexSearchReferenceTest, SearchesThroughAnotherIndexAnswerAsTheReference) {
  for (int i = 0; i < 300; ++i) AppendAndModel();
  TrvxCommon& store = Table.GetCommon();
  const char* const lists[] = {"Team",   "Team;Name",   "Name",   "Name:C", "Name:P",
                               "Points", "Points;Team", "Name:L", "Score",  "Wide"};
  // Covers row order and three sorted indexes with different leading fields, so that the fields
  // searched sometimes lead the current index and sometimes do not.
  for (TrvxIndex* current : {&Table.RowOrder(), Indexes[1], Indexes[4], Indexes[6]}) {
    Table.SetCurIndex(current);
    for (const char* listText : lists) {
      TrvxFieldList list;
      Table.BuildFieldList(list, listText);
      for (int round = 0; round < 40; ++round) {
        PrvxRecord key = RandomKey();
        const bool nearest = round % 2 == 1;
        TAnswer actual{};
        actual.Result =
            Table.GetIndexes().Search(list, key, nearest, false, false, actual.Index, actual.Found);
        // The reference: an ordered index that begins with the fields, else a scan of the
        // current index, with the index's options merged into the key's.
        TrvxIndex* through = nullptr;
        if (current->Ordered() && current->Count() > 20) {
          // Goes from the last index down, so among several that begin with the fields the one
          // with the highest number is used. The choice matters because indexes can put different
          // rows first among equals.
          for (int32_t k = Table.GetIndexes().Count() - 1; k >= 0 && through == nullptr; --k) {
            TrvxIndex* candidate = Table.GetIndexes().GetIndex(k);
            if (candidate->Ordered() && candidate->IndexFieldList().BeginsWith(list)) through = candidate;
          }
        }
        TrvxFieldList keyList;
        // A copy, since merging the index's options into list itself would carry them over to the
        // next rounds.
        list.AssignTo(keyList);
        TAnswer expected{0, -1, false};
        if (through != nullptr) {
          through->IndexFieldList().MergeOptionsTo(keyList);
          const TAnswer inside =
              TRefSearch{store, through->References().ToVector(), keyList, key, nearest, nearest, {}}.Run(
                  *through);
          expected.Result = inside.Result;
          // The answer inside the other index counts as a miss when the key sorts after the row,
          // when it sorts before it without nearest, or when the index is not a row. Found is not
          // consulted, because the bisection leaves it false for nearest hits.
          const bool missed = inside.Result > 0 || (inside.Result < 0 && !nearest) || inside.Index < 0 ||
                              inside.Index >= through->Count();
          if (!missed) {
            // The hit is a position in the index searched through, but the caller expects one in
            // the current index, so the record is looked up there again.
            const int32_t position = through == current
                                         ? inside.Index
                                         : RefSearchRecord(store, *current, through->Items(inside.Index));
            if (position >= 0) expected = {inside.Result, position, true};
          }
        } else {
          current->IndexFieldList().MergeOptionsTo(keyList);
          // Scans whatever the size, since the current index cannot be relied on to be in the
          // order of these fields.
          const TAnswer scanned =
              TRefSearch{store, current->References().ToVector(), keyList, key, nearest, nearest, {}}.Scan();
          // On a miss the sign of the last comparison is kept, while Index stays -1 and not the
          // row count that the scan reports.
          expected.Result = scanned.Result;
          if (scanned.Found) expected = scanned;
        }
        ASSERT_EQ(actual, expected) << current->Name() << " with " << listText << " round " << round;
        store._InternalFreeRecord(key, true, false);
      }
    }
  }
  Table.SetCurIndex(&Table.RowOrder());
}

TEST_P(IndexSearchReferenceTest, AHandlerThatComparesFieldsOrdersInsertsSearchesAndSorts) {
  // Numbers by their remainder of 3 and strings by their length: orders no key search of the
  // index layer can know, so the rows equal to a key must be found as the walk finds them.
  struct TForgetHandler {
    // Clears the global when the test is left, also when a failed ASSERT returns early.
    ~TForgetHandler() { RefHandler = nullptr; }
  } forget;
  RefHandler = [](TField*, std::span<const uint8_t> key, std::span<const uint8_t> value, TFieldType type,
                  TrvxifoOptions options, bool& full) -> int32_t {
    // Reports the value as compared in full, so that an equal field lets the comparison go on to
    // the next one.
    full = true;
    int32_t result = 0;
    if (type == ftString) {
      // The span covers the whole slot, so the length is counted up to the terminator and bounded
      // by the slot's size.
      result = static_cast<int32_t>(::strnlen(reinterpret_cast<const char*>(key.data()), key.size())) -
               static_cast<int32_t>(::strnlen(reinterpret_cast<const char*>(value.data()), value.size()));
    } else if (type == ftInteger || type == ftSmallint) {
      int32_t a = 0;
      int32_t b = 0;
      std::memcpy(&a, key.data(), type == ftInteger ? 4 : 2);
      std::memcpy(&b, value.data(), type == ftInteger ? 4 : 2);
      // Team 7 has remainder 1 and therefore equals team 1, while against team 3 with remainder 0
      // the result is 1. Adding 3 before the second remainder keeps the value from being negative.
      result = ((a % 3) + 3) % 3 - ((b % 3) + 3) % 3;
    } else {
      // Returns at once because CompareFields already honours the descending option; the negation
      // at the end would turn the result a second time.
      result = CompareFields(key, value, type, 1024, options, full);
      return result;
    }
    return options.Contains(mtifoDescending) ? -result : result;
  };
  // Set before the first append, so the indexes are built in the handler's order from the start.
  // Table and reference share the same function.
  Table.OnCompareFields = RefHandler;
  for (int i = 0; i < 300; ++i) AppendAndModel();
  ExpectModelsHeld("inserts with the handler");
  for (std::size_t k = 0; k < Indexes.size(); ++k) {
    TrvxIndex& index = *Indexes[k];
    TrvxFieldList list;
    Table.BuildFieldList(list, IndexCases()[k].SearchLists.front());
    for (int round = 0; round < 40; ++round) {
      PrvxRecord key = RandomKey();
      const bool nearest = round % 2 == 1;
      TAnswer actual{};
      actual.Result = index.Search(&list, key, nearest, false, actual.Index, actual.Found);
      const TAnswer expected =
          TRefSearch{Table.GetCommon(), index.References().ToVector(), list, key, nearest, nearest, {}}.Run(
              index);
      Table.GetCommon()._InternalFreeRecord(key, true, false);
      ASSERT_EQ(actual, expected) << index.Name() << " round " << round;
    }
    // Sorting asks the handler at every comparison too.
    std::vector<PrvxRecord> before = index.References().ToVector();
    // Removes the old positions from the rows before sorting, so that ReSort starts with rows
    // marked as not placed.
    for (PrvxRecord row : before) row->RecordNo = -1;
    index.ReSort();
    for (std::size_t i = 1; i < before.size(); ++i) {
      // Checks neighbours only, and lets equal ones stand in either order; the exact order among
      // equal keys is not tested here.
      const int32_t order =
          RefCompare(Table.GetCommon(), index.IndexFieldList(), 0, index.Items(static_cast<int32_t>(i) - 1),
                     index.Items(static_cast<int32_t>(i)), false, false, chBreakNE);
      ASSERT_LE(order, 0) << index.Name() << " at " << i;
    }
  }
  Table.OnCompareFields = nullptr;
}

// Each TEST_P above runs once with mtpfFast and once with mtpfBalanced, against the same
// reference.
INSTANTIATE_TEST_SUITE_P(Performance, IndexSearchReferenceTest, ::testing::Values(mtpfFast, mtpfBalanced));

// ---------------------------------------------------------------------------------------------
// The memory table's locates, lookups, key searches and ranges

using memtable_test::AddField;

// The same kind of comparison one level up, through the public methods of TrvxMemTable. The
// indexes come from definitions made before Open, and the 400 rows are added with the indexes
// already defined.
class TableSearchReferenceTest : public ::testing::Test {
 protected:
  TableSearchReferenceTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 14);
    AddField(*Table, "Team", ftInteger);
    AddField(*Table, "Points", ftInteger);
    Table->IndexDefs().Add("ByTeam", "Team", {});
    Table->IndexDefs().Add("ByTeamNameDesc", "Team;Name", {ixDescending}).SetDescFields("Name");
    Table->IndexDefs().Add("ByNameCase", "Name", {ixCaseInsensitive});
    Table->IndexDefs().Add("ByPointsDesc", "Points;Team", {ixDescending});
    Table->Open();
    for (int32_t id = 1; id <= 400; ++id) {
      memtable_test::AddRow(*Table, {{"Id", Variant(id)},
                                     {"Name", RandomName(Random)},
                                     {"Team", RandomTeam(Random)},
                                     {"Points", RandomPoints(Random)}});
    }
  }

  TrvxCommon& Store() { return Table->GetCommon(); }

  Variant RandomValueOf(const std::string& field) {
    if (field == "Name")
      return Random() % 5 == 0 ? Variant(std::string("a") + static_cast<char>('a' + Random() % 3))
                               : RandomName(Random);
    if (field == "Team") return RandomTeam(Random);
    return RandomPoints(Random);
  }
  // Values for the fields named, one variant or an array of them.
  Variant RandomValues(const std::string& names) {
    const std::vector<std::string> fields = TestMemTable::Split(names);
    std::vector<Variant> values;
    // Cuts off option letters behind a colon; a name without one is taken whole.
    for (const std::string& field : fields) values.push_back(RandomValueOf(field.substr(0, field.find(':'))));
    // A single field gives the bare value and not an array of one, so users of the result have to
    // handle both forms.
    return values.size() == 1 ? values[0] : VarArrayOf(values);
  }
  PrvxRecord KeyOf(const std::string& names, const Variant& values) {
    // The record is not part of the table, and the caller has to free it.
    PrvxRecord key = Store()._InternalAllocRecord();
    Table->PopulateRecord(key, names, values);
    return key;
  }
  int32_t LoadId(PrvxRecord record) {
    int32_t id;
    // Copied byte by byte, because the value follows the state byte and need not be aligned for an
    // integer.
    std::memcpy(&id, Store().GetFieldPointer(record, Table->FieldByName("Id")) + 1, sizeof id);
    return id;
  }

  // Where Locate finds the key: through an ordered index that begins with its fields, else by
  // scanning the current index; a position in the current index or -1.
  int32_t RefLocate(const std::string& names, const Variant& values, TLocateOptions options) {
    TrvxFieldList list;
    Table->BuildFieldList(list, names);
    // The locate options apply to each field of the key, in addition to any that its names carry.
    for (int32_t i = 0; i < list.Count(); ++i) {
      TrvxifoOptions each = list.Options(i);
      if (options.Contains(loCaseInsensitive)) each.Include(mtifoCaseInsensitive);
      if (options.Contains(loPartialKey)) each.Include(mtifoPartial);
      list.SetOptions(i, each);
    }
    PrvxRecord key = KeyOf(names, values);
    TrvxIndex* current = Table->GetCurIndex();
    TrvxIndex* through = nullptr;
    // The same choice as in a search through the indexes: the highest-numbered ordered index that
    // begins with the fields, and only when the current one is ordered and has more than 20 rows.
    if (current->Ordered() && current->Count() > 20) {
      for (int32_t k = Table->Indexes().Count() - 1; k >= 0 && through == nullptr; --k) {
        TrvxIndex* candidate = Table->Indexes().GetIndex(k);
        if (candidate->Ordered() && candidate->IndexFieldList().BeginsWith(list)) through = candidate;
      }
    }
    TrvxFieldList keyList;
    list.AssignTo(keyList);
    int32_t answer = -1;
    if (through != nullptr) {
      through->IndexFieldList().MergeOptionsTo(keyList);
      // Partial is false here, yet a partial locate still compares by partial values, since the
      // option was set in the list above. Unlike in a nearest search, it then applies to the
      // probes of the bisection as well.
      const TAnswer inside =
          TRefSearch{Store(), through->References().ToVector(), keyList, key, false, false, {}}.Run(*through);
      // The range check is needed besides Result: an empty index answers 0 with index -1, and a
      // scan that finds nothing answers with the row count.
      if (inside.Result == 0 && inside.Index >= 0 && inside.Index < through->Count()) {
        answer = through == current ? inside.Index
                                    : RefSearchRecord(Store(), *current, through->Items(inside.Index));
      }
    } else {
      current->IndexFieldList().MergeOptionsTo(keyList);
      const TAnswer scanned =
          TRefSearch{Store(), current->References().ToVector(), keyList, key, false, false, {}}.Scan();
      if (scanned.Found) answer = scanned.Index;
    }
    Store()._InternalFreeRecord(key, true, false);
    return answer;
  }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
  // Set up before the constructor's body runs, which already draws the rows from it.
  std::mt19937 Random{777};
};

TEST_F(TableSearchReferenceTest, LocateAndLookupFindTheRowsOfTheReference) {
  const char* const lists[] = {"Team", "Team;Name", "Name", "Points", "Points;Team", "Name;Team"};
  const TLocateOptions optionSets[] = {
      {}, {loCaseInsensitive}, {loPartialKey}, {loCaseInsensitive, loPartialKey}};
  for (const char* indexName : {"", "ByTeam", "ByTeamNameDesc", "ByNameCase", "ByPointsDesc"}) {
    Table->SetIndexName(indexName);
    for (const char* names : lists) {
      for (int round = 0; round < 25; ++round) {
        // Drawn once per round, so all four option sets look for the same values.
        const Variant values = RandomValues(names);
        for (const TLocateOptions& options : optionSets) {
          const int32_t expected = RefLocate(names, values, options);
          ASSERT_EQ(Table->LocateRecord(names, values, options), expected)
              << indexName << " " << names << " round " << round;
          ASSERT_EQ(Table->Locate(names, values, options), expected >= 0);
          if (expected >= 0) {
            // RecNo counts from 1 and positions from 0, so position 0 has to be record 1.
            ASSERT_EQ(Table->RecNo(), expected + 1);
          }
        }
        // Lookup is given no options, so it is measured against a locate without any.
        const int32_t plain = RefLocate(names, values, {});
        const Variant id = Table->Lookup(names, values, "Id");
        if (plain < 0) {
          ASSERT_TRUE(VarIsNull(id));
        } else {
          ASSERT_EQ(id.AsInteger(), LoadId(Table->GetCurIndex()->Items(plain)));
        }
      }
    }
  }
}

TEST_F(TableSearchReferenceTest, KeySearchesLookupsByIndexAndRangesMatchTheReference) {
  for (const char* indexName : {"ByTeam", "ByTeamNameDesc", "ByNameCase", "ByPointsDesc"}) {
    Table->SetIndexName(indexName);
    TrvxIndex& index = *Table->GetCurIndex();
    const TrvxFieldList& own = index.IndexFieldList();
    std::string names;
    // Joins the bare field names, giving for example "Team;Name" without the options of the index.
    for (int32_t i = 0; i < own.Count(); ++i) names += (i > 0 ? ";" : "") + own.Fields(i)->FieldName();
    for (int round = 0; round < 60; ++round) {
      // A key over the first one or all fields of the index.
      const std::string keyNames = round % 2 == 0 ? names : own.Fields(0)->FieldName();
      const Variant values = RandomValues(keyNames);
      std::vector<Variant> keyValues;
      // FindKey and FindNearest take a list of values, so an array is unpacked and a single value
      // becomes a list of one.
      if (VarIsArray(values)) {
        for (int32_t i = VarArrayLowBound(values, 1); i <= VarArrayHighBound(values, 1); ++i)
          keyValues.push_back(VarArrayGet(values, {i}));
      } else {
        keyValues.push_back(values);
      }
      PrvxRecord key = KeyOf(keyNames, values);
      // Compares over the index's whole field list, even in the odd rounds where the key fills
      // only its first field.
      const TAnswer exact =
          TRefSearch{Store(), index.References().ToVector(), own, key, false, false, {}}.Run(index);
      const TAnswer nearest =
          TRefSearch{Store(), index.References().ToVector(), own, key, true, true, {}}.Run(index);
      Store()._InternalFreeRecord(key, true, false);

      const bool found = Table->FindKey(keyValues);
      ASSERT_EQ(found, exact.Found && exact.Index >= 0) << indexName << " round " << round;
      if (found) {
        ASSERT_EQ(Table->RecNo(), exact.Index + 1);
      }
      Table->FindNearest(keyValues);
      // When the nearest place lies behind the last row, there is no row to compare, and the
      // cursor's position is left unchecked.
      if (nearest.Index >= 0 && nearest.Index < index.Count()) {
        ASSERT_EQ(Table->RecNo(), nearest.Index + 1);
      }

      // LookupByIndex takes a value for every field and searches with the list its field
      // names make.
      if (keyNames != names) continue;
      // Built from the names alone, so the list can differ from the index's own in its options;
      // that is why a second reference search is made instead of reusing exact.
      TrvxFieldList byNames;
      Table->BuildFieldList(byNames, index.IndexFields());
      PrvxRecord byIndexKey = KeyOf(index.IndexFields(), values);
      const TAnswer byIndex =
          TRefSearch{Store(), index.References().ToVector(), byNames, byIndexKey, false, false, {}}.Run(
              index);
      Store()._InternalFreeRecord(byIndexKey, true, false);
      const Variant id = Table->LookupByIndex(indexName, values, "Id", false);
      if (byIndex.Found && byIndex.Index >= 0 && byIndex.Index < index.Count()) {
        ASSERT_EQ(id.AsInteger(), LoadId(index.Items(byIndex.Index))) << indexName << " round " << round;
      } else {
        ASSERT_TRUE(VarIsNull(id)) << indexName << " round " << round;
      }
    }
    // Ranges: every row between the bounds, in index order, nulls in a bound limiting nothing.
    for (int round = 0; round < 20; ++round) {
      // The bounds are drawn independently and may come in the wrong order; the table and the
      // reference must then both give an empty range.
      const Variant start = RandomValues(own.Fields(0)->FieldName());
      const Variant end = RandomValues(own.Fields(0)->FieldName());
      // Even rounds skip null bounds. In odd rounds a null counts as a value: as the upper bound
      // of an ascending field it sorts before every value, so rows holding one fall out.
      Table->SetRangeIgnoreNullKeyValues(round % 2 == 0);
      Table->SetRange({start}, {end});
      std::vector<int32_t> walked;
      for (Table->First(); !Table->Eof(); Table->Next())
        walked.push_back(Table->FieldByName("Id").AsInteger());
      PrvxRecord low = KeyOf(own.Fields(0)->FieldName(), start);
      PrvxRecord high = KeyOf(own.Fields(0)->FieldName(), end);
      std::vector<int32_t> expected;
      for (PrvxRecord row : index.References()) {
        const bool ignore = Table->RangeIgnoreNullKeyValues();
        // Both comparisons follow the index's direction, so on a descending index the start is the
        // larger value. Ascending with bounds 1 and 2, a row of 3 gives -1 against the upper bound
        // and is dropped, while a row of 1 gives 0 and 1 and stays.
        if (RefCompare(Store(), own, own.Count(), low, row, ignore, false, chBreakNE) > 0) continue;
        if (RefCompare(Store(), own, own.Count(), high, row, ignore, false, chBreakNE) < 0) continue;
        expected.push_back(LoadId(row));
      }
      Store()._InternalFreeRecord(low, true, false);
      Store()._InternalFreeRecord(high, true, false);
      // Lifted before the check, so the next round starts from the whole index.
      Table->CancelRange();
      ASSERT_EQ(walked, expected) << indexName << " range round " << round;
    }
  }
}

}  // namespace
