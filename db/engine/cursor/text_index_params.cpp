// TDataCursor: the full-text index's parameters (stop words, space and include characters). They
// live as one stream of items in the raw page chain of slot 32; an item never crosses a page end.
// Read once on first use, written back when the cursor closes, only when they were changed.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/word_lists.h"
#include "platform/base/byte_order.h"

using namespace kestrova;

namespace {

// The data area of a raw page.
constexpr int32_t PageDataSize = TPage::DataSize;
// A stop word has at most 255 characters; a longer length in the file is damage.
constexpr int32_t MaxStopWordLength = 255;
constexpr int32_t LengthItemSize = 4;
constexpr int32_t CharSetSize = 32;

// Whether the list holds its words in the order, and with the duplicates dropped, that a
// cursor's stop words keep under the language: sorted by it with duplicates ignored.
bool IsInOrderOf(const TLanguageStringList& list, uint16_t languageId, uint16_t sortId) {
  return list.Sorted() && list.Duplicates() == dupIgnore && list.LanguageID() == languageId &&
         list.SortID() == sortId;
}

// Fills the target with the words of a list already in its order (same language, sort order and
// comparison, no duplicates): taken over as they stand, with no word compared or searched.
void AppendInOrder(const TLanguageStringList& list, TLanguageStringList& target) {
  target.AssignTextsInOrder(list);
}

// The table's index file; the cursor is open.
TIndexFile& ChainFile(const TDataCursor& cursor) {
  return *cursor.Table->IndexFile;
}

// Walks the chain as the file holds it. Every page number, page type, position, count and
// length comes from the file and is checked here before use; a page met twice is a cycle.
class TParamsReader {
 public:
  explicit TParamsReader(TDataCursor& cursor) : FCursor(cursor), FPage(cursor) {}

  // False when the slot has no chain.
  bool Start() {
    const int32_t root = ChainFile(FCursor).GetDataRootPageNumber(TextIndexSlot);
    if (root == 0) return false;
    CheckPageNumber(root);
    TPage* page = nullptr;
    if (!FCursor.GetDataRootPage(page)) return false;
    FPage.Reset(page);
    CheckRawPage();
    return true;
  }

  int32_t ReadLength() {
    FitItem(LengthItemSize);
    const int32_t value = GetLittleEndian<int32_t>(FPage.Page->GetRawDataPtr() + FPosition);
    FPosition += LengthItemSize;
    return value;
  }

  void ReadBytes(void* destination, int32_t count) {
    FitItem(count);
    if (count > 0) std::memcpy(destination, FPage.Page->GetRawDataPtr() + FPosition, static_cast<std::size_t>(count));
    FPosition += count;
  }

  // The most items of the smallest size the rest of the file could hold: a larger count is
  // damage, refused before any word is read.
  int64_t MostItems() const {
    const int64_t pages = ChainFile(FCursor).GetNextEndingPageNumber(TextIndexSlot);
    return pages * (PageDataSize / LengthItemSize);
  }

  void Corrupt() const { FCursor.CheckStatus(QORVEX_INDEXCORRUPT, {}); }

 private:
  // The fit test of the reader: an item that does not fit the rest of the page starts the
  // next page of the chain.
  void FitItem(int32_t size) {
    if (FPosition < 0 || FPosition > PageDataSize || size < 0 || size > PageDataSize) Corrupt();
    if (FPosition + size <= PageDataSize) return;
    const int32_t next = FPage.Page->RightPage;
    if (next == 0) Corrupt();
    CheckPageNumber(next);
    TPage* page = nullptr;
    for (int32_t attempt = 0; !FCursor.GetPage(next, false, page); ++attempt) {
      if (attempt >= MaxFetchRetries) FCursor.CheckStatus(QORVEX_LOCKTIMEOUT, {});
    }
    FPage.Reset(page);
    FPosition = 0;
    CheckRawPage();
  }

  // A number outside the file, or one the chain met before, is a broken chain. The page at the
  // file's end is refused too: fetching it would append a page.
  void CheckPageNumber(int32_t pageNumber) {
    if (pageNumber < 1 || pageNumber >= ChainFile(FCursor).GetNextEndingPageNumber(TextIndexSlot)) Corrupt();
    if (!FVisited.insert(pageNumber).second) Corrupt();
  }

  void CheckRawPage() const {
    if (FPage.Page == nullptr || FPage.Page->Freed || FPage.Page->PageType != TPage::RawPageType) Corrupt();
  }

  static constexpr int32_t MaxFetchRetries = 100;
  TDataCursor& FCursor;
  TPageHolder FPage;
  int32_t FPosition = 0;
  std::set<int32_t> FVisited;
};

// Writes the stream over the chain, reusing its pages and linking new ones from the slot's free
// pages where it ends.
class TParamsWriter {
 public:
  explicit TParamsWriter(TDataCursor& cursor) : FCursor(cursor), FPage(cursor) {}

  void Start() {
    TPage* page = nullptr;
    const int32_t root = ChainFile(FCursor).GetDataRootPageNumber(TextIndexSlot);
    if (root == 0) {
      page = NewRawPage();
      FPage.Reset(page);
      FCursor.SetDataRootPageNumber(page->PageNumber);
    } else {
      page = FetchChainPage(root);
      FPage.Reset(page);
    }
    FVisited.insert(page->PageNumber);
    FPage.Page->Modified = true;
  }

  void WriteLength(int32_t value) {
    FitItem(LengthItemSize);
    PutLittleEndian<int32_t>(FPage.Page->GetRawDataPtr() + FPosition, value);
    FPosition += LengthItemSize;
  }

  void WriteBytes(const void* source, int32_t count) {
    FitItem(count);
    if (count > 0) std::memcpy(FPage.Page->GetRawDataPtr() + FPosition, source, static_cast<std::size_t>(count));
    FPosition += count;
  }

 private:
  // The fit test of the writer: an item that does not fit moves to the chain's next page, or to
  // a new page linked after this one. The rest of the page is left as it was.
  void FitItem(int32_t size) {
    if (FPosition + size <= PageDataSize) return;
    TPage* next = nullptr;
    if (FPage.Page->RightPage != 0) {
      // A chain that leads out of the file, into itself or into a tree page would have the
      // parameters written over other pages.
      if (FVisited.count(FPage.Page->RightPage) != 0) Corrupt();
      next = FetchChainPage(FPage.Page->RightPage);
    } else {
      next = NewRawPage();
    }
    FVisited.insert(next->PageNumber);
    next->Modified = true;
    FPage.Page->SetRightPageNumber(next->PageNumber);
    FPage.Page->Modified = true;
    FPage.Reset(next);
    FPosition = 0;
  }

  TPage* NewRawPage() {
    TPage* page = nullptr;
    if (!FCursor.GetNextFreePage(page)) FCursor.CheckStatus(QORVEX_LOCKTIMEOUT, {});
    page->SetPageType(TPage::RawPageType);
    page->GetRawDataPtr();
    page->Modified = true;
    return page;
  }

  TPage* FetchChainPage(int32_t pageNumber) {
    if (pageNumber < 1 || pageNumber >= ChainFile(FCursor).GetNextEndingPageNumber(TextIndexSlot)) Corrupt();
    TPage* page = nullptr;
    if (!FCursor.GetPage(pageNumber, false, page)) FCursor.CheckStatus(QORVEX_LOCKTIMEOUT, {});
    if (page->Freed || page->PageType != TPage::RawPageType) {
      FCursor.PutPage(page);
      Corrupt();
    }
    return page;
  }

  void Corrupt() const { FCursor.CheckStatus(QORVEX_INDEXCORRUPT, {}); }

  TDataCursor& FCursor;
  TPageHolder FPage;
  int32_t FPosition = 0;
  std::set<int32_t> FVisited;
};

// Runs body with slot 32 current and gives the cursor its index back on every path.
template <typename TBody>
void OnTextSlot(TDataCursor& cursor, TBody body) {
  const uint8_t position = cursor.IndexPosition;
  try {
    cursor.InternalSetIndexPos(TDataCursor::TextIndexPosition);
    body();
  } catch (...) {
    cursor.InternalSetIndexPos(position);
    throw;
  }
  cursor.InternalSetIndexPos(position);
}

}  // namespace

void TDataCursor::GetTextIndexParams() {
  if (TextParamsRead) return;
  if (GetIsRemote()) {
    // Servers before 3.04 keep no text-index parameters to give.
    if (RemoteSession().RemoteEngineVersion.Scaled() >= 30400) {
      SendCursorRequest(REQUEST_TEXTINDEXPARAMS, [] {});
      UnpackTextIndexParams();
    }
  } else {
    ReadTextIndexParams();
  }
  TextParamsRead = true;
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  // Parameters a read-only cursor could never write would be lost at the close.
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  if (stopWords != nullptr && stopWords != &StopWords && IsInOrderOf(*stopWords, LanguageID, SortID)) {
    StopWords.Clear();
    StopWords.SetLanguage(LanguageID, SortID);
    AppendInOrder(*stopWords, StopWords);
  } else {
    // Copied first: the list given may be the cursor's own.
    std::vector<std::string> words;
    for (int i = 0; stopWords != nullptr && i < stopWords->Count(); ++i) words.push_back(stopWords->Strings(i));
    StopWords.SetLanguage(LanguageID, SortID);
    StopWords.Clear();
    for (const std::string& word : words) StopWords.Add(word);
  }
  SpaceChars = spaceChars;
  IncludeChars = includeChars;
  TextParamsModified = true;
  TextParamsRead = true;
}

void TDataCursor::ReadTextIndexParams() {
  OpenTable();
  StopWords.SetLanguage(LanguageID, SortID);
  StopWords.Clear();
  SpaceChars = TCharSet{};
  IncludeChars = TCharSet{};
  ReadOperation(false, [&] {
    // The lock first: a change found now brings the cursor up to date on its own index.
    ReadLockTable();
    OnTextSlot(*this, [&] {
      TParamsReader reader(*this);
      if (!reader.Start()) {
        GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars);
        return;
      }
      const int32_t count = reader.ReadLength();
      if (count < 0 || count > reader.MostItems()) reader.Corrupt();
      std::string word;
      for (int32_t i = 0; i < count; ++i) {
        const int32_t length = reader.ReadLength();
        if (length < 0 || length > MaxStopWordLength) reader.Corrupt();
        word.assign(static_cast<std::size_t>(length), '\0');
        reader.ReadBytes(word.data(), length);
        StopWords.Add(word);
      }
      for (TCharSet* set : {&SpaceChars, &IncludeChars}) {
        if (reader.ReadLength() != CharSetSize) reader.Corrupt();
        reader.ReadBytes(set->Bytes.data(), CharSetSize);
      }
    });
  });
  TextParamsModified = false;
}

void TDataCursor::WriteTextIndexParams() {
  if (!TextParamsModified) return;
  if (GetIsRemote()) return;
  OpenTable();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  WriteLockTable();
  try {
    OnTextSlot(*this, [&] {
      TParamsWriter writer(*this);
      writer.Start();
      writer.WriteLength(StopWords.Count());
      for (int i = 0; i < StopWords.Count(); ++i) {
        const std::string word = StopWords.Strings(i);
        // The reader refuses longer words; no word of a text is longer than 61 characters.
        const int32_t length = std::min<int32_t>(static_cast<int32_t>(word.size()), MaxStopWordLength);
        writer.WriteLength(length);
        writer.WriteBytes(word.data(), length);
      }
      for (const TCharSet* set : {&SpaceChars, &IncludeChars}) {
        writer.WriteLength(CharSetSize);
        writer.WriteBytes(set->Bytes.data(), CharSetSize);
      }
    });
    FlushBuffers(false, false, false, true, false);
  } catch (...) {
    WriteUnlockTable();
    throw;
  }
  WriteUnlockTable();
  TextParamsModified = false;
}

const TLanguageStringList& TDataCursor::GetTextStopWords() {
  GetTextIndexParams();
  return StopWords;
}

TCharSet TDataCursor::GetTextSpaceChars() {
  GetTextIndexParams();
  return SpaceChars;
}

TCharSet TDataCursor::GetTextIncludeChars() {
  GetTextIndexParams();
  return IncludeChars;
}

void TDataCursor::PackTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                      const TCharSet& includeChars) {
  const int32_t count = stopWords != nullptr ? stopWords->Count() : -1;
  Directory->Pack(&count, sizeof(count));
  for (int32_t i = 0; i < count; ++i) {
    const std::string word = stopWords->Strings(i).substr(0, MaxStopWordLength);
    Directory->Pack(word.data(), static_cast<int32_t>(word.size()));
  }
  for (const TCharSet* set : {&spaceChars, &includeChars}) {
    const std::string text = CharSetToString(*set);
    Directory->Pack(text.data(), static_cast<int32_t>(text.size()));
  }
}

void TDataCursor::UnpackTextIndexParams() {
  TDataSession& session = *Directory->Session;
  const int32_t count = session.UnpackValue<int32_t>();
  // Every word is an item of at least its 4-byte length: a larger count is not a reply.
  if (count < -1 || count > session.RemainingReplySize() / LengthItemSize) CheckStatus(QORVEX_UNCOMPRESS, {});
  TLanguageStringList words(LanguageID, SortID);
  words.SetSorted(true);
  words.SetDuplicates(dupIgnore);
  for (int32_t i = 0; i < count; ++i) words.Add(session.UnpackText());
  const TCharSet space = StringToCharSet(session.UnpackText());
  const TCharSet include = StringToCharSet(session.UnpackText());
  // Taken only once the whole reply was read.
  StopWords.SetLanguage(LanguageID, SortID);
  StopWords.Clear();
  for (int i = 0; i < words.Count(); ++i) StopWords.Add(words.Strings(i));
  SpaceChars = space;
  IncludeChars = include;
  TextParamsModified = false;
}
