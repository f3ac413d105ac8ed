// TIndexFile, the index file (".IDX") of a table: its header of 33 index slots, page allocation
// with a free-page chain per slot, one page cache per slot (page_cache.cpp), the separate file of
// the temporary indexes' pages, and the file's locks. Owned by its TDataTable and used by that
// table's thread only.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/internal_locks.h"
#include "db/engine/index_header.h"
#include "db/engine/page_stack.h"
#include "db/support/file_handler.h"

class TDataCursor;
class TDataSession;
class TDataTable;
class TPage;

class TIndexFile : public TFileHandler {
 public:
  // The most pages an index file holds, and the byte no page may reach.
  static constexpr int32_t MaxPageNumber = 2000000000;
  static constexpr int64_t MaxIndexFileEnd = 4000000000;
  // The read and write buffers grow in steps of this many bytes.
  static constexpr int32_t IOBufferStep = 4096;
  // A slot's cache grows by this many pages when none can be evicted.
  static constexpr int32_t CacheGrowth = 4;
  // At most this many pages go to the file in one write.
  static constexpr int32_t MaxPagesPerWrite = 256;
  // Bytes of the index page cache setting per cached page of a slot.
  static constexpr int32_t CacheBytesPerPage = 8192;
  // The lock bytes, far beyond any page: the internal write lock covers every read-lock slot.
  static constexpr int64_t WriteLockOffset = kestrova::SlotWriteLockOffset;
  static constexpr int64_t WriteLockLength = kestrova::SlotWriteLockLength;
  static constexpr int64_t ReadLockBase = kestrova::SlotReadLockBase;

  explicit TIndexFile(TDataTable* table);
  ~TIndexFile() override;

  // ---- Header and file. Errors carry the table's database and name as contexts.

  // Opens the file and loads its header; nothing when open. A header of another version raises
  // 12035; one that cannot describe an index file (shorter than a header, more than 30
  // secondary indexes, a page counter outside the file's limits, a slot whose definition fails
  // IndexDefinitionIsSound) raises 8961. On any failure the file is closed again.
  void OpenFile() override;
  // With notForRepair false, the open of table repair: past the checks that repair reports. A
  // secondary index count above 30 is read as 30 (StoredIndexCount keeps the stored one for
  // repair's report), temporary marks are cleared, and another version is taken only when the
  // rest of the header passes CheckHeader. The slots' key sizes, counts and pages are left to
  // RepairHeader; nothing uses them before it has passed them. A header that cannot be taken (a
  // file shorter than one, or another version with more wrong) is lost: the header of a new file
  // without a primary index stands in for it, and HeaderLost tells RepairHeader, which names it.
  void OpenFile(bool notForRepair);
  // Removes the temporary indexes, drops every cached page (unwritten changes too) and closes.
  void CloseFile() override;
  // Creates the file with a new header (version 5, no pages, the two system slots) and opens it
  // exclusively; the header reaches the disk with the next WriteHeader.
  void CreateFile() override;
  // Reads the header; the slots of temporary indexes, which the file never holds, stay.
  void ReadHeader();
  // Whether a slot's stored definition can be used at all: a key size that fits the key
  // buffers (for slots 31 and 32 their fixed sizes, or 0 where never set up), at most 16 key fields and a
  // known compression. Every read of a header applies it; so do the header checks of repair.
  static bool IndexDefinitionIsSound(int32_t slot, const TIndexDefinition& definition);
  // Writes the header with a new stamp when forced or changed; whether it wrote. The file holds
  // the permanent indexes only: the slots of temporary indexes are left out, the permanent ones
  // after them move up, so that every index the file names is a whole one.
  bool WriteHeader(bool force);
  void UpdateHeaderStamp();
  // Re-reads the header; when another program changed the stamp, takes it (keeping the
  // temporary indexes) and returns true. Raises 8961 for a damaged header.
  bool CheckForChanges();
  void GetHeader(TIndexHeader& header) const;
  // Empties every index: clears the roots, free chains and raw chains of all slots and writes
  // the header (WriteEmptiedHeader), drops the cached pages and cuts the file after the header
  // (CutBehindHeader).
  void ClearHeader();
  // Writes the header of empty indexes in place of the stored one; the pages behind it stay,
  // unused, and so do the cached pages, which must not be written after it. A failure puts the
  // header in memory back as it was and raises; afterwards, the function returned puts it back so.
  std::function<void()> WriteEmptiedHeader();
  // Cuts the file after the header, durably when the session forces flushes.
  void CutBehindHeader();
  // True for 0 and for the pages in use.
  bool CheckPageNumber(int32_t pageNumber) const;
  // Raises at the first rule the header breaks (12035 another version, 8961 a damaged header).
  void CheckHeader() const;
  // Walks the header's rules slot by slot, logging every fault through the cursor, and unless
  // verifyOnly corrects what can be corrected; true when nothing was wrong.
  bool RepairHeader(TDataCursor* cursor, bool verifyOnly);
  // The secondary index count the file held when a repair open had to read it as 30; -1
  // otherwise.
  int32_t StoredIndexCount = -1;
  // The slots whose stored definition carried the temporary flag when a repair open cleared it
  // (bit n for slot n), so that repair and verification still name it.
  uint64_t StoredTemporarySlots = 0;
  // The repair open found no header it could take (see OpenFile); a repair clears it.
  bool HeaderLost = false;
  // The header and record count that a database server sends: the whole header, and the
  // record count (from the session's reply or from a local cursor's copy).
  void UnpackStaticTableInfo();
  void UnpackVariableTableInfo();
  void LocalUnpackVariableTableInfo(TDataCursor& cursor);
  int64_t GetFileSize() const;
  // A damaged counter below 1 counts no pages rather than overflowing.
  int32_t GetPhysicalPagesUsed() const { return Header.NextNewPage > 0 ? Header.NextNewPage - 1 : 0; }
  int32_t GetLastUpdateStamp() const { return Header.LastUpdateStamp; }
  bool GetEncrypted() const;

  int32_t GetActualRecordCount() const { return Header.RecordCount; }
  void SetActualRecordCount(int32_t count);
  void IncActualRecordCount();
  void DecActualRecordCount();
  bool GetNoPrimaryIndex() const { return Header.NoPrimaryIndex != 0; }
  // Setting it clears slot 0.
  void SetNoPrimaryIndex(bool value);
  int32_t GetIndexCount() const { return Header.IndexCount; }
  void SetIndexCount(int32_t count);

  // ---- Per slot (0 to 32; another number raises 8965).

  int32_t GetRootPageNumber(int32_t slot) const;
  void SetRootPageNumber(int32_t slot, int32_t pageNumber);
  int32_t GetDataRootPageNumber(int32_t slot) const;
  void SetDataRootPageNumber(int32_t slot, int32_t pageNumber);
  // The head of the slot's free chain, or the next new page when the chain is empty.
  int32_t GetNextFreePageNumber(int32_t slot) const;
  void SetNextFreePageNumber(int32_t slot, int32_t pageNumber);
  // The number the next page appended for the slot gets: the header's for a permanent index,
  // the temporary file's for a temporary one.
  int32_t GetNextEndingPageNumber(int32_t slot) const;
  void SetNextEndingPageNumber(int32_t slot, int32_t pageNumber);
  int32_t GetKeyFieldCount(int32_t slot) const;
  bool GetKeyUnique(int32_t slot) const;
  bool GetKeyDescending(int32_t slot) const;
  void GetKeyFields(int32_t slot, TKeyFields& keyFields) const;
  void GetIndexDefinition(int32_t slot, TIndexDefinition& definition) const;
  bool GetIsTemporary(int32_t slot) const;

  // ---- Index definitions.

  // Takes the definition's name, key description, index flag and Temporary into the slot with
  // no root; the slot keeps its free chain and raw chain.
  void SetIndexDefinition(int32_t slot, const TIndexDefinition& definition);
  // Replaces only the name and the key fields.
  void UpdateIndexDefinition(int32_t slot, const TIndexDefinition& definition);
  // Zeroes everything but the free chain, the repair flag and the raw chain.
  static void ClearIndexDefinition(TIndexDefinition& definition);
  // Raises 9993 when slot 0 holds a primary index, 9487 for more than 16 key fields and 12292
  // for a BLOB key field. Without key fields it only marks the table as having no primary index.
  // A primary index is never temporary.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // Fills slot GetIndexCount() + 1. Raises 9487 when 30 secondary indexes exist or more than
  // 16 key fields are given, 10010 for an empty name, 10022 for one that does not start with a
  // letter, 10027 when a secondary index has the name already and 12292 for a BLOB key field.
  // A permanent index keeps the slot's chain of freed pages; a temporary one starts without
  // pages in the temporary file, made in the session's private directory when it is the first.
  void AddSecondaryIndex(const TIndexDefinition& definition);
  // Slot 0 marks the table as having no primary index. A secondary slot with remove moves the
  // slots after it down by one (their cached pages with them) and keeps the removed
  // definition, with its chain of freed pages, just past the new count.
  void DeleteIndex(int32_t slot, bool remove);
  // Removes every temporary index and the temporary file.
  void DeleteTemporaryIndexes();
  // Whether slot 0 to GetIndexCount() has the name (case-insensitive under the table's language).
  bool IndexExists(const std::string& name) const;

  // ---- Pages (page_cache.cpp). Pages belong to the slot of the cursor's current index.

  // The page with its use count raised; give it back with PutPage. The slot's next ending page
  // appends a blank page (9479 beyond the file's limits). A miss takes the cursor's read lock
  // first (unless the session's strict change detection holds it already): when that finds the
  // table changed, the result is false and no page. With blank a page read from the file is
  // about to be reused: its entries are not decoded. Raises 8965 for page 0, a page beyond the
  // slot's pages, or a page that cannot be decoded.
  bool GetPage(TDataCursor* cursor, int32_t pageNumber, bool blank, TPage*& page);
  // Lowers the use count; nothing for none.
  void PutPage(TPage* page);
  // The head of the slot's free chain (or a new page appended) with its use count raised and
  // initialised for the slot; the chain moves on to its right neighbour. False (no page) when
  // the table was found changed. Raises 8965 for a chain that leads to a page in use or to
  // itself.
  bool GetNextFreePage(TDataCursor* cursor, TPage*& page);
  // Puts the page, emptied and without its left neighbour, at the head of the slot's free chain.
  void SetNextFreePage(TDataCursor* cursor, TPage& page);
  // The slot's root page: false (no page, changed false) when the index has none; otherwise
  // true, and changed tells that the fetch found the table changed (then there is no page).
  bool GetRootPage(TDataCursor* cursor, TPage*& page, bool& changed);
  bool GetDataRootPage(TDataCursor* cursor, TPage*& page, bool& changed);
  // Writes the modified pages nobody uses of the temporary or the permanent slots in page order,
  // consecutive ones in one write; whether anything was written.
  bool FlushPageBuffers(bool temporary);
  // Whether a flush of the permanent slots and the header, stamped or not, would write anything.
  bool HasWritesWaiting(bool stamp) const;
  // Drops the cached pages of the temporary or the permanent slots, modified ones too.
  void FreePageBuffers(bool temporary);
  // Takes back the pages a failed change appended for the slot from firstPage on: drops them
  // from its cache, modified ones too, and cuts the file before them. The caller puts back the
  // header that counted the pages before.
  void DiscardPagesFrom(int32_t slot, int32_t firstPage);
  // Shrinks every slot's cache back to the session's limit.
  void AdjustPageBuffers();
  std::unique_ptr<TPage> GetNewPageInstance();
  void ReturnPageInstance(std::unique_ptr<TPage>& page);

  int32_t GetPageCacheCapacity(int32_t slot) const;
  int32_t GetCachedPageCount(int32_t slot) const;
  int64_t GetPageCacheHits() const { return FCacheHits; }
  int64_t GetPageReadRequests() const { return FReadRequests; }
  int64_t GetPageReads() const { return FPhysicalReads; }
  int64_t GetPageWrites() const { return FPhysicalWrites; }
  // The lowest page number of the index file written, in whole or in part, since
  // ForgetPagesWritten (INT32_MAX for none): pages below the end the stored header counts were
  // changed in place.
  int32_t GetLowestPageWritten() const { return FLowestPageWritten; }
  void ForgetPagesWritten() { FLowestPageWritten = INT32_MAX; }
  // The next page number of the header on disk, read from the file.
  int32_t ReadStoredNextNewPage();
  // The temporary file's name, empty while no temporary index exists.
  std::string GetTemporaryFileName() const;

  // ---- Locks between programs: each tries up to kestrova::InternalLockAttempts times,
  // kestrova::InternalLockWaitMilliseconds apart; whether it succeeded.

  bool WriteLock();
  bool WriteUnLock();
  // Draws a read-lock slot (1 to 65,535) for every attempt; slot receives the one locked.
  bool ReadLock(uint16_t& slot);
  bool ReadUnLock(uint16_t slot);

  // Raises code with the table's database and name as contexts.
  [[noreturn]] void RaiseIndexError(uint16_t code) const;
  std::string GetTableName() const;
  std::string GetProperDataDirectoryName() const;

  // Not owned: the table owns its files.
  TDataTable* const Table;
  TIndexHeader Header;

 private:
  // The table's files are about to change (see TDataTable::BeforeFilesWrite).
  void BeforeWrite() override;
  void NotePagesWritten(int32_t first) { FLowestPageWritten = std::min(FLowestPageWritten, first); }
  // One slot's cached pages: sorted by page number (owning) and in recency order.
  struct TPageCache {
    std::vector<std::unique_ptr<TPage>> Pages;
    // The numbers of Pages, in the same order: a lookup searches them without visiting a page.
    std::vector<int32_t> Numbers;
    TPage* MostRecent = nullptr;
    TPage* LeastRecent = nullptr;
    int32_t Capacity = 0;
  };

  const TDataSession& Session() const;
  TIndexDefinition& SlotAt(int32_t slot);
  const TIndexDefinition& SlotAt(int32_t slot) const;
  void MarkModified() { Header.HeaderModified = 1; }
  // The header as a new file has it.
  void SetUpNewHeader();
  // Raises 8961 unless the header can describe an index file.
  void CheckHeaderLimits(const TIndexHeader& header) const;
  // The repair open's reading of a stored header (see OpenFile); false when it cannot be taken.
  bool TakeHeaderForRepair(TIndexHeader& stored);
  template <typename TUnpack>
  void UnpackVariableInfo(TUnpack unpack);
  void ReadStoredHeader(TIndexHeader& header);
  // A place of the stored header: a slot, or what a temporary index's slot held before it.
  struct TStoredSlot {
    int32_t Slot = 0;
    bool Kept = false;
  };
  // The secondary slots in the order the file holds them, from its slot 1 on.
  std::vector<TStoredSlot> StoredOrder() const;
  // The header as the file holds it: the permanent slots in order, then what the slots of the
  // temporary indexes held before them.
  void BuildStoredHeader(TIndexHeader& stored) const;
  // Takes a header read from the file, putting the temporary indexes back in their slots.
  void TakeStoredHeader(const TIndexHeader& stored);
  bool HasTemporaryIndexes() const;
  // Copies the definition's fields into the slot, keeping the slot's chains.
  void FillIndexSlot(int32_t slot, const TIndexDefinition& definition);
  // Switches the slot between the index file and the temporary file.
  void ChangeSlotKind(int32_t slot, bool temporary);
  void CreateTemporaryFile();
  void CloseTemporaryFile();
  void ResetStatistics();
  int32_t ConfiguredCapacity() const;
  TFileHandler& FileOfSlot(int32_t slot);

  // The cache's steps (page_cache.cpp).
  TPage* FindFirstPageBuffer(TPageCache& cache, int32_t pageNumber) const;
  bool FindPageBuffer(const TPageCache& cache, int32_t pageNumber, int32_t& index) const;
  std::unique_ptr<TPage> CreateNewPageBuffer(int32_t slot, int32_t pageNumber);
  void InsertAsFirstPageBuffer(TPageCache& cache, TPage* page);
  void MoveToFirstPageBuffer(TPageCache& cache, TPage* page);
  void DeletePageBuffer(TPageCache& cache, TPage* page);
  TPage* FindPageBufferToDelete(const TPageCache& cache) const;
  std::unique_ptr<TPage> TakePageBuffer(TPageCache& cache, TPage* page, int32_t& index);
  std::unique_ptr<TPage> GetNewPageBuffer(int32_t slot, int32_t pageNumber, int32_t& index);
  std::unique_ptr<TPage> ClearLastPageBuffer(int32_t slot, int32_t pageNumber, int32_t& index);
  bool DeleteLastPageBuffer(int32_t slot);
  TPage* AddPageBuffer(TPageCache& cache, std::unique_ptr<TPage> page, int32_t index);
  TPage* ReadPageBuffer(int32_t slot, int32_t pageNumber, bool blank, int32_t index);
  bool GetSlotPage(TDataCursor* cursor, int32_t slot, int32_t pageNumber, bool blank, TPage*& page);
  // Drops one cache's pages.
  void FreeSlotPages(int32_t slot);
  void FreeCachePages(TPageCache& cache);
  // Nothing to drop: no page and no recency list.
  static bool IsEmpty(const TPageCache& cache) {
    return cache.Pages.empty() && cache.Numbers.empty() && cache.MostRecent == nullptr && cache.LeastRecent == nullptr;
  }

  std::array<TPageCache, kestrova::IndexSlotCount> FCaches;
  // The index file's pages cached for a slot when a temporary index took it.
  std::array<TPageCache, kestrova::IndexSlotCount> FKeptCaches;
  // What a slot held in the index file before a temporary index took it (a chain of freed
  // pages of a removed index); written in the temporary index's stead.
  std::array<TIndexDefinition, kestrova::IndexSlotCount> FKeptSlots{};
  // Pages dropped from the cache while a caller still held them; each goes back to the free
  // list when its last user puts it.
  std::vector<std::unique_ptr<TPage>> FDetached;
  TPageStack FPageStack;
  std::unique_ptr<uint8_t[]> FReadBuffer;
  int32_t FReadBufferSize = 0;
  std::unique_ptr<uint8_t[]> FWriteBuffer;
  int32_t FWriteBufferSize = 0;
  std::unique_ptr<TFileHandler> FTemporaryFile;
  int32_t FTemporaryNextNewPage = 1;
  int64_t FCacheHits = 0;
  int64_t FReadRequests = 0;
  int64_t FPhysicalReads = 0;
  int64_t FPhysicalWrites = 0;
  int32_t FLowestPageWritten = INT32_MAX;
};
