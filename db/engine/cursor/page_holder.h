// TPageHolder: a page of the cursor's current index held from the page cache, given back when
// the holder goes out of scope or takes another page. Used inside the cursor's own files
// only, with the guard of the cursor's rebuilds and the test of where a page may stand in a tree.
#pragma once

#include "db/engine/data_cursor.h"
#include "db/engine/page.h"

namespace kestrova {

class TPageHolder {
 public:
  explicit TPageHolder(TDataCursor& cursor) : FCursor(cursor) {}
  TPageHolder(const TPageHolder&) = delete;
  TPageHolder& operator=(const TPageHolder&) = delete;
  ~TPageHolder() { FCursor.PutPage(Page); }
  void Reset(TPage* page) {
    TPage* previous = Page;
    Page = page;
    FCursor.PutPage(previous);
  }

  TPage* Page = nullptr;

 private:
  TDataCursor& FCursor;
};

// Sets a cursor's updating flag for its lifetime and blocks the cursor's re-synchronisation
// meanwhile: a rebuild that finds the table changed starts again instead.
class TUpdateGuard {
 public:
  TUpdateGuard(bool& flag, int32_t& blocked) : FFlag(flag), FBlocked(blocked) {
    FFlag = true;
    ++FBlocked;
  }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;
  ~TUpdateGuard() {
    FFlag = false;
    --FBlocked;
  }

 private:
  bool& FFlag;
  int32_t& FBlocked;
};

// A root is the page of level 1, every other page of the tree lies below one.
inline bool IsTreePageAt(const TPage& page, int32_t level) {
  if (page.Freed || page.KeyCount < 1) return false;
  return level == 1 ? page.GetIsRoot()
                    : page.PageType == TPage::InnerPageType || page.PageType == TPage::LeafPageType;
}

}  // namespace kestrova
