// TDefCollection, the shared base of the field- and index-definition collections, and
// TDefsOwner, the interface through which such a collection reaches the dataset that owns it.
// A collection and its owner are used by one thread at a time.
#pragma once

#include <string>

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
