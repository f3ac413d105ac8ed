// TDataCursor, one open view of one table: its position and current index, its range and
// filters, its own copies of definitions, the locks and key comparison that its reads rely on,
// and the descent path and key maintenance of its current index. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/qorvexen.h"

class TDataDirectory;
class TDataTable;
class TIndexFile;
class TPage;
class TRecordsBitmap;

class TDataCursor {
 public:
  // Index positions besides the primary index (0) and the secondary ones (1 to 30).
  static constexpr uint8_t DeletedIndexPosition = kestrova::DeletedIndexSlot;
  static constexpr uint8_t TextIndexPosition = kestrova::TextIndexSlot;
  static constexpr uint8_t PhysicalOrderPosition = 255;
  // The deepest an index tree may be.
  static constexpr int32_t MaxIndexLevels = 64;

  TDataCursor(TDataDirectory* directory, bool noRequest = false);
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;
  virtual ~TDataCursor();

  // The table's internal read lock; true when the table was found changed (the cursor has then
  // re-synchronised). Skipped (false) for an exclusive cursor and a table read-only on disk.
  bool ReadLockTable();
  void ReadUnlockTable();

  // Whether the cursor reads in physical order: position 255, or 0 in a table without a primary
  // index.
  bool GetIsPhysicalNavigation() const;
  // How many records from the current one on, in the direction (1 forward, else backward), the
  // cursor will read in a row: at least 1, at most count.
  int32_t GetNumReadAheadRecords(int32_t count, int32_t direction);
  // The same over the physical slots: the current record and each following visible slot, up to
  // the first slot that is not visible.
  int32_t CountSequentialRawRecords(int32_t count, int32_t direction);

  // Compares the first length bytes of two keys of the current index: -1, 0 or 1. Whole keys
  // take KeySize bytes, searches on leading fields fewer.
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, int32_t length) const;

  // ---- The descent path of index navigation (cursor/index_pages.cpp): the current level (1
  // at the root) and, per level 1 to 64, the parent's page number and the entry position taken.

  int32_t GetIndexKeyCounter() const;
  void SetIndexKeyCounter(int32_t counter);
  void ClearIndexKeyCounters();
  int32_t GetParentPageNumber() const;
  void SetParentPageNumber(int32_t pageNumber);
  void ClearParentPageNumbers();
  // Raises 8965 past level 64: no sound tree is that deep, so the links must form a cycle.
  void IncCurIndexLevel();
  // Never below 1.
  void DecCurIndexLevel();

  // ---- Pages of the current index through the table's index file (cursor/index_pages.cpp;
  // see TIndexFile).

  void SetRootPageNumber(int32_t pageNumber);
  void SetDataRootPageNumber(int32_t pageNumber);
  bool GetNextFreePage(TPage*& page);
  void SetNextFreePage(TPage& page);
  bool GetRootPage(TPage*& page, bool& changed);
  // Fetches again while the fetch finds the table changed; false when there is no data root.
  bool GetDataRootPage(TPage*& page);
  bool GetPage(int32_t pageNumber, bool blank, TPage*& page);
  void PutPage(TPage* page);
  std::unique_ptr<TPage> GetNewPageInstance();
  void ReturnPageInstance(std::unique_ptr<TPage>& page);

  // ---- Key maintenance of the current index (cursor/key_maintenance.cpp). Keys are KeySize
  // bytes. Changes require the table's write lock, or an exclusive table.

  // Whether the index holds the key; searches again from the root when a page fetch finds the
  // table changed.
  bool SearchIndexKeys(const uint8_t* key);
  // Whether the index holds the key for that record number.
  bool VerifyIndexKey(const uint8_t* key, int32_t recordNumber);
  // Whether adding the key would break the uniqueness of a unique index or a system index.
  bool CheckForKeyViolation(const uint8_t* key);
  // Raises 9729 with the index and table as contexts.
  [[noreturn]] void RaiseKeyViolationError() const;
  void AddIndexKey(const uint8_t* key, int32_t recordNumber);
  // Descends with the insert scan, raising the lower-key counts on the way, and inserts the key
  // in the leaf (a new root leaf for an empty index). Raises 8965 for a tree deeper than 64
  // levels or a page that is not where the tree needs one.
  void BeginIndexKeyInsert(const uint8_t* key, int32_t recordNumber);
  // Raises 8965 when the old key is not in the index.
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // Raises 8965 when the key is not in the index.
  void RemoveIndexKey(const uint8_t* key);
  // Descends with the delete scan, lowering the lower-key counts on the way, and removes the
  // key from its leaf. Raises 8965 when the index does not hold the key (the counts are then
  // as they were).
  void BeginIndexKeyDelete(const uint8_t* key);

  // The next item of the cursor's copy of a server reply into destination (capacity bytes): its
  // length. Raises 15002 when the copy does not hold a whole item there or it does not fit.
  int32_t LocalUnpack(void* destination, int32_t capacity);

  // Not owned: the database owns the cursor's registration and the table.
  TDataDirectory* const Directory;
  TDataTable* Table = nullptr;
  bool Exclusive = false;
  bool ReadOnlyAttribute = false;
  int32_t PhysicalRecordNumber = 0;
  // The descent path; element 0 is unused.
  uint8_t IndexLevel = 1;
  std::array<int32_t, MaxIndexLevels + 1> ParentPageNumbers{};
  std::array<int32_t, MaxIndexLevels + 1> KeyCounters{};
  std::string IndexName;
  uint8_t IndexPosition = 0;
  // The current index's key description.
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  uint8_t Descending = 0;
  uint8_t Unique = 0;
  // The key fields' definitions in key order (slot k of the key in element k - 1).
  std::array<TFieldDefinition, kestrova::MaxKeyFields> KeyFieldDefinitions{};
  TDescendingKeyFields DescendingFields{};
  // The slots the cursor may show; kept while it reads in physical order or filters.
  std::unique_ptr<TRecordsBitmap> FilterBitmap;
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  // The cursor's copy of a server reply and the position of its next item.
  std::vector<uint8_t> LocalReplyBuffer;
  int32_t LocalReplyPosition = 0;

 private:
  // Descends from the root to the leaf where the key belongs and gives leafResult(leaf, position,
  // found); searches again from the root when a page fetch finds the table changed, and answers
  // false when the root cannot be had.
  template <typename TLeafResult>
  bool DescendToKey(const uint8_t* key, TLeafResult leafResult);
  TIndexFile& IndexFile() const;
  // Raises code with the table and database contexts, and the index name when asked.
  [[noreturn]] void RaiseCursorIndexError(uint16_t code, bool withIndexName) const;
  // A page of a walk that changes the tree: the table cannot change under the write lock it
  // holds, so a page fetch that finds it changed raises 10249.
  TPage* FetchTreePage(int32_t pageNumber);
  // The page at the current level of the descent path (the root at level 1).
  int32_t PathPageNumber(int32_t level) const;
};
