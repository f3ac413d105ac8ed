// TDefCollection, the shared base of the field- and index-definition collections, with
// kestrova::TDefList, the item list both build on, and TDefsOwner, the interface through which
// such a collection reaches the dataset that owns it. One thread at a time, with the owner.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/text.h"

class TDefCollection;

// What a definition collection asks of its owner. The dataset class implements it: its
// InitFieldDefs and UpdateIndexDefs are the virtual operations that descendants override, and
// one override of DefChanged and of DefsOwnerName serves both of its collections.
class TDefsOwner {
 public:
  virtual ~TDefsOwner() = default;

  // Fills the owner's field definitions; TFieldDefs::Update calls it.
  virtual void InitFieldDefs() = 0;
  // Fills the owner's index definitions; TIndexDefs::Update calls it. An owner that keeps its
  // index definitions only as the user gave them has nothing to read.
  virtual void UpdateIndexDefs() {}
  // A collection changed: after each change outside BeginUpdate/EndUpdate, and once at the
  // outermost EndUpdate; never while the collection is being filled by its own Update. An owner
  // that is loading ignores it.
  virtual void DefChanged(TDefCollection& /*sender*/) {}
  // The owner's component name, put in front of the collections' error messages ("Table1: ...");
  // empty for none.
  virtual std::string DefsOwnerName() const { return {}; }
};

class TDefCollection {
 public:
  explicit TDefCollection(TDefsOwner* owner) : FOwner(owner) {}
  TDefCollection(const TDefCollection&) = delete;
  TDefCollection& operator=(const TDefCollection&) = delete;
  virtual ~TDefCollection() = default;

  // The owner; nullptr for a free-standing collection, whose Update does nothing.
  TDefsOwner* Owner() const { return FOwner; }

  // Hold back change notices; the outermost EndUpdate sends one. An EndUpdate without a
  // BeginUpdate does nothing.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }

  // True while the collection mirrors what its owner holds: set by Update, cleared by the owner
  // (or anyone) when the source may have changed. Edits of the collection leave it as it is.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

  // Refills the collection from its owner (every time it is called: an owner that reads
  // expensively checks Updated itself), then marks it updated. A call made while the owner is
  // already filling it does nothing.
  virtual void Update() = 0;

  virtual int Count() const = 0;

  // Sends the change notice, or holds it back until the outermost EndUpdate. Items call it
  // when one of their properties changes.
  void Changed();

  // Raises EDatabaseError with the message, after the owner's name and ": " when it has one.
  [[noreturn]] void DefError(const std::string& message) const;

 protected:
  // Runs the owner's method between BeginUpdate and EndUpdate without change notices, then
  // marks the collection updated (not when the method fails).
  void UpdateDefs(void (TDefsOwner::*method)());

 private:
  TDefsOwner* FOwner;
  int FUpdateCount = 0;
  bool FUpdated = false;
  bool FInternalUpdate = false;
};

namespace kestrova {

// The list of definitions that TFieldDefs and TIndexDefs share. TDefs is the collection that
// derives from it, TDef its item; TDef makes this template a friend, so that the list may make
// items (TDef(TDefs&, int index, TDef::Key)), renumber them (FIndex) and read their names (FName).
template <class TDefs, class TDef>
class TDefList : public TDefCollection {
 public:
  explicit TDefList(TDefsOwner* owner) : TDefCollection(owner) {}

  // Deletes the definition at the position; the later ones move up.
  void Delete(int index) {
    Items(index);  // bounds check
    FItems.erase(FItems.begin() + index);
    for (int i = index; i < Count(); ++i) FItems[i]->FIndex = i;
    Changed();
  }
  void Clear() {
    if (FItems.empty()) return;
    FItems.clear();
    Changed();
  }

  // The position of the definition of that name, compared ignoring case; -1 when none.
  int IndexOf(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
      if (SameText(FItems[i]->FName, name)) return i;
    }
    return -1;
  }

  int Count() const override { return static_cast<int>(FItems.size()); }
  // Raises EListError for a position outside 0 to Count - 1.
  TDef& Items(int index) const {
    if (index < 0 || index >= Count()) {
      throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *FItems[index];
  }
  TDef& operator[](int index) const { return Items(index); }

  // For the items. Gives `def` the name and sends the change notice; raises "Duplicate <kind>
  // name '%s'" when another definition has the (non-empty) name, compared ignoring case.
  void RenameDef(TDef& def, const std::string& name, std::string_view kind) {
    if (name == def.FName) return;
    if (!name.empty()) {
      int other = IndexOf(name);
      if (other >= 0 && other != def.FIndex) {
        DefError("Duplicate " + std::string(kind) + " name '" + name + "'");
      }
    }
    def.FName = name;
    Changed();
  }
  // For the items. Makes `def` a copy of `source` under one change notice: the name first
  // (RenameDef), then, only when the name is accepted, the rest by copyRest.
  template <class TCopy>
  void AssignDef(TDef& def, const TDef& source, std::string_view kind, TCopy copyRest) {
    if (&source == &def) return;
    BeginUpdate();
    try {
      RenameDef(def, source.FName, kind);
    } catch (...) {
      EndUpdate();
      throw;
    }
    copyRest();
    Changed();
    EndUpdate();
  }

 protected:
  // Appends an empty definition.
  TDef& AddDef() {
    FItems.push_back(std::make_unique<TDef>(static_cast<TDefs&>(*this), Count(), typename TDef::Key()));
    Changed();
    return *FItems.back();
  }

  // Replaces the definitions with copies of the source's (TDef::Assign), with one change notice.
  void AssignDefs(const TDefList& source) {
    if (&source == this) return;
    BeginUpdate();
    try {
      Clear();
      for (const auto& item : source.FItems) AddDef().Assign(*item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  // The definition of that name; raises "<kind> '<name>' not found" when there is none.
  TDef& FindDef(std::string_view name, std::string_view kind) const {
    int index = IndexOf(name);
    if (index < 0) DefError(std::string(kind) + " '" + std::string(name) + "' not found");
    return *FItems[index];
  }

  std::vector<std::unique_ptr<TDef>> FItems;
};

}  // namespace kestrova
