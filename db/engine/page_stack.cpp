/*
 * Idle pages are reused last in, first out, and are reset when taken out rather than when
 * returned.
 */
#include "db/engine/page_stack.h"

#include "db/engine/page.h"

TPageStack::TPageStack(TIndexFile* file) : FFile(file) {}

TPageStack::~TPageStack() = default;

std::unique_ptr<TPage> TPageStack::GetNewPageInstance() {
  if (FPages.empty()) return std::make_unique<TPage>(FFile);
  std::unique_ptr<TPage> page = std::move(FPages.back());
  FPages.pop_back();
  page->Initialize();
  page->PageNumber = 0;
  page->ClearUseCount();
  page->Prev = nullptr;
  page->Next = nullptr;
  return page;
}

void TPageStack::ReturnPageInstance(std::unique_ptr<TPage>& page) {
  if (!page) return;
  if (FPages.size() < Capacity) FPages.push_back(std::move(page));
  // A page kept above has already left the pointer null; this destroys one turned away.
  page.reset();
}

void TPageStack::FreeAllPages() {
  FPages.clear();
}
