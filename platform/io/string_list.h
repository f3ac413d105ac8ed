// TStringList: the list of texts with attached objects (pointers it does not own), optionally
// kept sorted, with change notifications. One thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/list.h"
#include "platform/io/strings.h"

class TStringList;

// A notification that a string list is about to change or has changed.
using TStringListEvent = std::function<void(TStringList& sender)>;
// Orders the texts at two indexes of the list: negative, zero or positive. The list is not
// changed while it is being sorted, so the indexes address it as it was before the sort.
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Add(const std::string& s) override;
  // In a sorted list a text that is already there is ignored (its index is returned), added
  // again, or refused with EStringListError, as Duplicates says.
  int AddObject(const std::string& s, void* object) override;
  void Clear() override;
  void Delete(int index) override;
  // Raises EStringListError on a sorted list, whose order an exchange would break.
  void Exchange(int index1, int index2) override;
  // Raises EStringListError on a sorted list; both indexes must be valid.
  void Move(int curIndex, int newIndex) override;
  // Binary search of a sorted list: true when s is there, with index at its first occurrence;
  // otherwise index is where s would be inserted.
  bool Find(const std::string& s, int& index) const;
  int IndexOf(const std::string& s) const override;
  // Raises EStringListError on a sorted list.
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, void* object) override;
  // Replaces the texts with source's, in source's order and without objects, comparing nothing:
  // for a source the caller knows to be in this list's own order, without duplicates.
  void AssignTextsInOrder(const TStringList& source);
  // Sorts an unsorted list with CompareStrings; a sorted list already is.
  virtual void Sort();
  // Sorts an unsorted list stably with the compare function; a sorted list is left alone.
  virtual void CustomSort(const TStringListSortCompare& compare);
  // Language 0, case-insensitive unless CaseSensitive.
  int CompareStrings(const std::string& s1, const std::string& s2) const override;
  // A sorted list moves a changed line to its place in the order.
  void SetValues(const std::string& name, const std::string& value) override;

  int Capacity() const override { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int capacity) override;
  TDuplicates Duplicates() const { return FDuplicates; }
  // Applies to later additions; duplicates already in the list stay.
  void SetDuplicates(TDuplicates duplicates) { FDuplicates = duplicates; }
  bool Sorted() const { return FSorted; }
  // Turning sorting on sorts the list.
  void SetSorted(bool sorted);
  bool CaseSensitive() const { return FCaseSensitive; }
  // A sorted list is sorted again under the new comparison.
  void SetCaseSensitive(bool caseSensitive);

  // Called after each change, or once at the end of an update.
  const TStringListEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TStringListEvent handler) { FOnChange = std::move(handler); }
  // Called before each change, or once at the start of an update.
  const TStringListEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TStringListEvent handler) { FOnChanging = std::move(handler); }

 protected:
  virtual void Changed();
  virtual void Changing();
  std::string Get(int index) const override;
  int GetCount() const override { return static_cast<int>(FList.size()); }
  void* GetObject(int index) const override;
  // Raises EStringListError on a sorted list.
  void Put(int index, const std::string& s) override;
  void PutObject(int index, void* object) override;
  void SetUpdateState(bool updating) override;

 private:
  struct TStringItem {
    std::string FString;
    void* FObject = nullptr;
  };

  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  void InsertItem(int index, const std::string& s, void* object);
  // Reorders the items stably by compare, whether or not the list is sorted.
  void SortItems(const TStringListSortCompare& compare);

  std::vector<TStringItem> FList;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TStringListEvent FOnChange;
  TStringListEvent FOnChanging;
};
