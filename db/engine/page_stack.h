// TPageStack, the free list of one index file's unused TPage objects, so that the page caches
// recycle pages instead of allocating them. Used by the table's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TIndexFile;
class TPage;

class TPageStack {
 public:
  // At most this many idle pages are kept; more are destroyed.
  static constexpr std::size_t Capacity = 4;

  explicit TPageStack(TIndexFile* file);
  TPageStack(const TPageStack&) = delete;
  TPageStack& operator=(const TPageStack&) = delete;
  ~TPageStack();

  // The most recently returned page, initialised, numbered 0 and with no users, or a new one
  // when none is idle.
  std::unique_ptr<TPage> GetNewPageInstance();
  // Keeps the page for reuse, or destroys it when the stack is full; the pointer is cleared.
  void ReturnPageInstance(std::unique_ptr<TPage>& page);
  void FreeAllPages();
  std::size_t Count() const { return FPages.size(); }

 private:
  TIndexFile* FFile;
  std::vector<std::unique_ptr<TPage>> FPages;
};
