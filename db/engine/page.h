// TPage, one 4,096-byte index page in memory: its header, its entries decoded from the four leaf
// compressions (or a raw page's bytes), and the B-tree operations on it (page_tree.cpp) that
// cursors search, insert and delete keys with. Pages belong to their index file's cache and are
// lent to one caller at a time; the table's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/engine/index_definition.h"

class TDataCursor;
class TIndexFile;
class TRecordsBitmap;

class TPage {
 public:
  static constexpr int32_t PageSize = 4096;
  static constexpr int32_t HeaderSize = 13;
  // Bytes of entries (or raw data) after the header.
  static constexpr int32_t DataSize = PageSize - HeaderSize;
  // In memory every entry is its key, the reference, the lower-key count, the duplicate count
  // and the trailing count.
  static constexpr int32_t EntryOverhead = 10;
  // The entry buffer grows in steps of this many bytes.
  static constexpr int32_t BufferStep = 4096;

  // Page types.
  static constexpr uint8_t RootPageType = 0;      // the root, with child pages
  static constexpr uint8_t InnerPageType = 1;     // below the root, with child pages
  static constexpr uint8_t LeafPageType = 2;      // a leaf below the root
  static constexpr uint8_t RootLeafPageType = 3;  // the root that is the only page
  static constexpr uint8_t RawPageType = 4;       // a page of a raw data chain

  // The owning file may be null: such a page is never scrambled and raises its errors without
  // a table context.
  explicit TPage(TIndexFile* file);
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;
  ~TPage();

  // Takes the key size, descending, unique, index flag and compression of the slot's index.
  // Requires: the page holds no entries, or they were laid out for the same key size.
  void AssignIndex(int32_t slot, const TIndexDefinition& definition);
  void AssignAttributes(int32_t slot, uint16_t keySize, bool descending, bool unique, uint8_t indexFlag,
                        uint8_t compression);

  // ---- The page as the file holds it. Every count and length read is checked against the
  // page: a page that cannot be decoded within its 4,096 bytes raises 8965.

  // Takes the page from the file's 4,096 bytes (unscrambled in place for an encrypted table)
  // and clears the modified flag. With blank only the header is taken: the page is about to be
  // reused, and one that still holds entries (not a freed page) raises 8965.
  void Read(uint8_t* buffer, bool blank);
  // Puts the page into 4,096 bytes as the file holds it (a freed page with no entries) and
  // clears the modified flag. Raises 8965 when the entries do not fit.
  void Write(uint8_t* buffer);

  // ---- Entries, numbered from 1. A number outside the page raises 8965.

  uint8_t* GetKeyEntryPtr(int32_t i);
  const uint8_t* GetKeyEntryPtr(int32_t i) const;
  // The entry's reference: the record number in a leaf, the child page otherwise; 0 for an
  // empty page.
  int32_t GetRecordNumber(int32_t i) const;
  void SetRecordNumber(int32_t i, int32_t recordNumber);
  // The keys in the entry's subtree: 1 in a leaf.
  int32_t GetLowerKeyEntryCount(int32_t i) const;
  // Ignored in leaves, in pages of indexes that keep no counts and in empty pages.
  void SetLowerKeyEntryCount(int32_t i, int32_t count);
  // The keys below this page.
  int32_t GetTotalLowerKeyEntryCount() const;
  // The keys of this page's subtree before entry i.
  int32_t GetPageKeyCount(int32_t i) const;
  // Inserts the key after entry i (0: first) with reference 0, and makes i its number.
  void InsertKeyEntry(const uint8_t* key, int32_t& i);
  void UpdateKeyEntry(const uint8_t* key, int32_t i);
  // Removes entry i; i becomes at most the new count.
  void DeleteKeyEntry(int32_t& i);
  // Keeps the first count entries, or adds blank ones.
  void SetNumberOfKeyEntries(int32_t count);
  // The entries that fit the page by its type; a compressed leaf is bounded by its bytes instead.
  int32_t GetMaximumKeyEntries() const;
  bool PageDataOverflowed() const;
  // Recomputes the duplicate and trailing counts of every entry and UsedBytes.
  void CalculateCompressedSize();
  void SetLeftPageNumber(int32_t pageNumber);
  void SetRightPageNumber(int32_t pageNumber);
  void SetPageType(uint8_t pageType);
  // Takes the other page's number, attributes, header and entries.
  void Copy(const TPage& other);
  // No entries, type 0, no neighbours, not freed, not modified.
  void Initialize();
  void IncUseCount();
  // Stops at 0.
  void DecUseCount();
  void ClearUseCount();

  bool GetIsLeaf() const { return PageType == LeafPageType || PageType == RootLeafPageType; }
  bool GetHasChildPages() const { return PageType == RootPageType || PageType == InnerPageType; }
  bool GetIsRoot() const { return PageType == RootPageType || PageType == RootLeafPageType; }
  bool GetIsCompressedLeaf() const { return Compression != 0 && GetIsLeaf(); }
  // Whether pages with child pages keep a lower-key count per entry.
  bool GetKeepsCounts() const;
  // The DataSize bytes of a raw page.
  uint8_t* GetRawDataPtr();
  // Bytes an entry takes in memory.
  int32_t EntrySize() const { return KeySize + EntryOverhead; }
  // Key counts come from the file: their sums wrap rather than overflow, so a damaged count
  // gives a wrong number, never undefined behaviour.
  static int32_t AddCounts(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }

  // ---- In-page searches (page_tree.cpp): binary searches over entries 1 to KeyCount with the
  // cursor's key comparison over KeySize bytes. Each raises 8965 on an empty page.

  // The equal entry, else the last entry below the key, else 1; true for an equal key in a leaf.
  bool SearchScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const;
  // The number of entries that the key goes after (0 to KeyCount).
  void InsertScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const;
  // As SearchScan; true for an equal key.
  bool DeleteScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const;
  // With child pages the last entry at or below the key (1 when all are above); in a leaf the
  // equal entry, else with nearest the first entry above the key when there is one, else the
  // last below it (1 when none). Adds the keys before the entry to count; true for an equal key.
  bool FindScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos, int32_t& count,
                bool nearest) const;
  // In a leaf the first entry at or above the key (the last entry when all are below); with
  // child pages the last at or below it (at least 1). Adds the keys before the entry to count.
  void FirstRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const;
  void BeginRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const;
  // The last entry at or below the key (1 when all are above). Adds the keys before it to count.
  void LastRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const;
  void EndRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const;
  // Entry 1, count 1.
  void FirstScan(int32_t& count, int32_t& pos) const;
  // The last entry; adds the keys before it to count.
  void LastScan(int32_t& count, int32_t& pos) const;
  // Walks from entry 1 while the entry is not above highKey, looking for lowKey (see the
  // cursor's ranged find): true only for an equal key in a leaf.
  bool FindRangeScan(const TDataCursor& cursor, const uint8_t* lowKey, bool strict, int32_t& pos,
                     int32_t& count, const uint8_t* highKey) const;
  // From entry pos of a leaf, how many entries in a row (forward for direction 1, else
  // backward), at most limit, carry record numbers one apart in that direction; the last
  // record number of the run goes to lastRecordNumber.
  int32_t CountSequentialRecords(int32_t limit, int32_t direction, int32_t pos,
                                 int32_t& lastRecordNumber) const;
  // Sets the bits of the record numbers of the leaf's entries from pos on up to highKey: false
  // when the range ends in this page (pos on the first entry above highKey), true when the
  // caller goes on with the right neighbour (pos past the last entry).
  bool FilterSetIndexedBits(const TDataCursor& cursor, const uint8_t* highKey, int32_t& pos,
                            TRecordsBitmap& bitmap) const;

  // ---- Tree changes (page_tree.cpp). The cursor's descent path leads to this page: its
  // current level is this page's, its key counter the entry position and the parent page
  // numbers the way up. The cursor's level is the same on return. Pages fetched are given back
  // on every path. Requires: the table's write lock is held, or the table is exclusive.

  // Inserts the key after the entry at the key counter, then splits pages up the path as they
  // overflow, growing a new root when the root splits.
  void InsertIndexKey(TDataCursor& cursor, const uint8_t* key, int32_t lowerCount, int32_t reference);
  // Removes the entry at the key counter, then balances or merges pages up the path.
  void DeleteIndexKey(TDataCursor& cursor);
  // When the entry at the key counter is the first of this page, puts the key into the
  // parents' entries as far up as the entry stays first.
  void UpdateUpperIndexKeys(TDataCursor& cursor, const uint8_t* key);
  // Moves the last KeyCount div 2 entries to newPage (a page just taken from the free chain),
  // links it in as the right neighbour and, for a compressed leaf, moves entries over until
  // both pages fit (8965 when they cannot).
  void SplitIntoPage(TDataCursor& cursor, TPage& newPage);
  // Moves this page's entries to the end of left, unlinks this page (both neighbours keep
  // their links right) and puts it on the free chain.
  void MergeWithLeftPage(TDataCursor& cursor, TPage& left);
  // Moves this page's entries to the front of right, unlinks and frees this page.
  void MergeWithRightPage(TDataCursor& cursor, TPage& right);
  // Shares the entries of left and this page: left keeps the first t - t div 2.
  void BalanceWithLeftPage(TPage& left);
  // Shares the entries of this page and right: this page keeps the first t div 2.
  void BalanceWithRightPage(TPage& right);

  // Not owned: the file owns its pages.
  TIndexFile* const IndexFile;
  bool Modified = false;
  uint16_t UseCount = 0;
  int32_t PageNumber = 0;
  // Bytes of entries on disk; kept for compressed leaves only.
  int32_t UsedBytes = 0;
  int32_t KeyCount = 0;
  uint16_t KeySize = 0;
  int32_t Slot = 0;
  bool Descending = false;
  bool Unique = false;
  uint8_t IndexFlag = 0;
  uint8_t Compression = 0;
  int32_t LeftPage = 0;
  int32_t RightPage = 0;
  uint8_t PageType = RootPageType;
  // On the free chain: written with no entries.
  bool Freed = false;
  // Neighbours in the cache's most-recently-used list (towards the most and the least recent).
  TPage* Prev = nullptr;
  TPage* Next = nullptr;

 private:
  // Raises code with the table's contexts; 8965 is the index corruption error.
  [[noreturn]] void RaisePageError(uint16_t code) const;
  [[noreturn]] void RaiseCorrupt() const;
  // The free page for a split or a new root; a table found changed raises 10249.
  TPage* TakeFreePage(TDataCursor& cursor) const;
  // The page with its use count raised; a table found changed raises 10249.
  TPage* FetchPage(TDataCursor& cursor, int32_t pageNumber) const;
  // The entry without a range check; i may be KeyCount + 1 while an entry is being added.
  uint8_t* Entry(int32_t i) { return FEntries.data() + static_cast<std::size_t>(i - 1) * EntrySize(); }
  const uint8_t* Entry(int32_t i) const {
    return FEntries.data() + static_cast<std::size_t>(i - 1) * EntrySize();
  }
  void CheckEntry(int32_t i) const;
  // Makes room for count entries (zero beyond the entries in use).
  void Reserve(int32_t count);
  // The key bytes at the end of a non-unique key (the record ID) that trailing compression keeps.
  int32_t TailBytes() const;
  // Sets entry i's duplicate and trailing counts from its key and the key before it.
  void RecountEntry(int32_t i);
  // Bytes entry i takes in a compressed leaf by its counts.
  int32_t CompressedEntrySize(int32_t i) const;
  // Recounts entry i and adjusts UsedBytes by the change; nothing outside 1 to KeyCount.
  void RecountEntryBytes(int32_t i);
  void DecodeEntries(const uint8_t* data, int32_t keyCount);
  // Entries count entries of source from first on, inserted after entry after of this page.
  void CopyEntriesFrom(const TPage& source, int32_t first, int32_t count, int32_t after);
  void RemoveEntries(int32_t first, int32_t count);
  // The largest i with entry i at or below the key (0 when none); equal tells whether it is
  // the key itself. pastLastFirst: the last entry is compared first, settling in one comparison
  // a key past every entry (what appends insert).
  int32_t LastAtOrBelow(const TDataCursor& cursor, const uint8_t* key, bool& equal,
                        bool pastLastFirst = false) const;

  std::vector<uint8_t> FEntries;
};
