/*
 * Keeps texts and their object pointers together in one vector and, while the list is sorted,
 * finds texts by binary search. Changes to the items are bracketed by Changing and Changed, which
 * stay silent while an update is open. Find is right only while the items stand in CompareStrings
 * order, so operations that would put a text at a chosen index refuse a sorted list, and a change
 * of comparison sorts it again.
 */
#include "platform/io/string_list.h"

#include <algorithm>
#include <numeric>

#include "platform/base/exceptions.h"

namespace {

[[noreturn]] void IndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

int TStringList::Add(const std::string& s) {
  return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, void* object) {
  // An unsorted list keeps this index, its end. In a sorted one Find replaces it with the
  // insertion point or the first equal text, so an accepted duplicate goes in before its equals.
  int index = GetCount();
  if (FSorted && Find(s, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
  }
  InsertItem(index, s, object);
  return index;
}

// Only the items are replaced; FSorted stays as it is. On a sorted list a source in another order
// would therefore make later Find calls miss texts.
void TStringList::AssignTextsInOrder(const TStringList& source) {
  if (&source == this) return;
  Changing();
  std::vector<TStringItem> items;
  items.reserve(source.FList.size());
  for (const TStringItem& item : source.FList) items.push_back({item.FString, nullptr});
  FList = std::move(items);
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  FList.clear();
  // Clearing a vector keeps its allocation, so this asks for the memory to be released as well.
  FList.shrink_to_fit();
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FList.erase(FList.begin() + index);
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  CheckUnsorted();
  Changing();
  std::swap(FList[index1], FList[index2]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  CheckUnsorted();
  Changing();
  auto first = FList.begin();
  if (curIndex < newIndex) {
    // Moving 1 to 3 in A B C D rotates B C D left by one and gives A C D B. Each object travels
    // with its text.
    std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
  } else {
    // The other direction: moving 3 to 1 in A B C D brings D to the front of B C D and gives A D B
    // C.
    std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
  }
  Changed();
}

// FSorted is not checked here. On an unsorted list the search can miss a text that is present,
// which is why IndexOf scans such a list instead.
bool TStringList::Find(const std::string& s, int& index) const {
  auto it = std::lower_bound(FList.begin(), FList.end(), s,
                             [this](const TStringItem& item, const std::string& key) {
                               return CompareStrings(item.FString, key) < 0;
                             });
  index = static_cast<int>(it - FList.begin());
  return it != FList.end() && CompareStrings(it->FString, s) == 0;
}

int TStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

void TStringList::Insert(int index, const std::string& s) {
  InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  CheckUnsorted();
  if (index < 0 || index > GetCount()) IndexError(index);
  InsertItem(index, s, object);
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int index1, int index2) {
    return list.CompareStrings(list.FList[index1].FString, list.FList[index2].FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list has to stay in CompareStrings order for Find, so no other order may be imposed
  // on it.
  if (FSorted || FList.size() < 2) return;
  Changing();
  SortItems(compare);
  Changed();
}

int TStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  return kestrova::CompareLanguage0(s1, s2, FCaseSensitive);
}

// Put refuses a sorted list, so a changed value takes the old line out and adds the new one, which
// finds its own place and keeps the object. Adding a missing line or deleting one works on a
// sorted list as well, so the base method handles those cases.
void TStringList::SetValues(const std::string& name, const std::string& value) {
  int index = IndexOfName(name);
  if (!FSorted || index < 0 || value.empty()) {
    TStrings::SetValues(name, value);
    return;
  }
  void* object = FList[index].FObject;
  // One open update makes the removal and the addition reach the handlers as a single change.
  Updating([&] {
    Delete(index);
    AddObject(name + NameValueSeparator() + value, object);
  });
}

void TStringList::SetCapacity(int capacity) {
  // This also stops a negative capacity, which reserve would receive as a huge unsigned size.
  if (capacity < GetCount()) return;
  FList.reserve(capacity);
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == FSorted) return;
  if (sorted && FList.size() > 1) {
    Changing();
    SortItems([](TStringList& list, int index1, int index2) {
      return list.CompareStrings(list.FList[index1].FString, list.FList[index2].FString);
    });
    Changed();
  }
  // Set last, so handlers called during the sort above still see the list as unsorted.
  FSorted = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == FCaseSensitive) return;
  FCaseSensitive = caseSensitive;
  // Find relies on the order, and the order depends on the comparison.
  if (FSorted && FList.size() > 1) {
    Changing();
    // SortItems is called directly because CustomSort returns at once on a sorted list.
    SortItems([](TStringList& list, int index1, int index2) {
      return list.CompareStrings(list.FList[index1].FString, list.FList[index2].FString);
    });
    Changed();
  }
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(*this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(*this);
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return FList[index].FString;
}

void* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FList[index].FObject;
}

void TStringList::Put(int index, const std::string& s) {
  CheckUnsorted();
  CheckIndex(index);
  Changing();
  FList[index].FString = s;
  Changed();
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  Changing();
  FList[index].FObject = object;
  Changed();
}

void TStringList::SetUpdateState(bool updating) {
  // Called while the update count is zero, so the notifications go out.
  if (updating) {
    Changing();
  } else {
    Changed();
  }
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) IndexError(index);
}

void TStringList::CheckUnsorted() const {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
}

// Does not check the index: callers pass the count, a position from Find or an index they have
// checked.
void TStringList::InsertItem(int index, const std::string& s, void* object) {
  Changing();
  FList.insert(FList.begin() + index, TStringItem{s, object});
  Changed();
}

void TStringList::SortItems(const TStringListSortCompare& compare) {
  // The compare function addresses items by index, so the items stay in place while a
  // permutation is sorted, and are moved into order only at the end.
  std::vector<int> order(FList.size());
  // For C A B the order starts as 0 1 2 and is sorted to 1 2 0, which then moves the items out as
  // A B C.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<TStringItem> sorted;
  sorted.reserve(FList.size());
  for (int i : order) sorted.push_back(std::move(FList[i]));
  FList.swap(sorted);
}
