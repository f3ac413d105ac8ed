// TDataCursor: checking and repairing a whole table: its headers, its text-index parameters,
// every record's ID and BLOB references with their block chains, the indexes (rebuilt from the
// records) and the last record ID. Findings go to the repair log, one line each.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/cursor/close_after_failure.h"
#include "db/engine/cursor/page_holder.h"
#include "db/engine/cursor/progress_report.h"
#include "db/engine/cursor/repair_copy.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/engine/tables_needing_repair.h"
#include "db/support/errors.h"
#include "db/support/language_string_list.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/value_texts.h"
#include "db/support/word_lists.h"
#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"

using namespace kestrova;

namespace {

using TKey = std::array<uint8_t, MaxKeySize>;

constexpr int64_t ForceIndexRebuildServerVersion = 30800;

int32_t BlobReference(const uint8_t* record, const TFieldDefinition& field) {
  return GetLittleEndian<int32_t>(record + field.Offset + BlobReferenceOffset);
}

void StoreBlobReference(uint8_t* record, const TFieldDefinition& field, int32_t firstBlock) {
  record[field.Offset] = firstBlock != 0 ? 1 : 0;
  PutLittleEndian<int32_t>(record + field.Offset + BlobReferenceOffset, firstBlock);
}

// A record of the table's cache, given back when the holder goes.
class TRecordHold {
 public:
  TRecordHold(TDataCursor& cursor, int32_t recordNumber) : FCursor(cursor) {
    if (!cursor.GetRecord(recordNumber, true, TDataCursor::ForwardDirection, FRecord) || FRecord == nullptr)
      RaiseError(QORVEX_READERR, {}, {}, cursor.GetProperDataDirectoryName(), cursor.TableName);
  }
  ~TRecordHold() { FCursor.PutRecord(FRecord); }
  TRecordHold(const TRecordHold&) = delete;
  TRecordHold& operator=(const TRecordHold&) = delete;
  TRecord& Record() const { return *FRecord; }
  uint8_t* Bytes() const { return FRecord->GetRecordBufferPtr(); }

 private:
  TDataCursor& FCursor;
  TRecord* FRecord = nullptr;
};

// The percentages of one step of the repair, sent with the step's text.
TProgressReport StepProgress(TDataCursor& cursor, std::string step) {
  return TProgressReport(cursor, [&cursor, step = std::move(step)](uint16_t percent) {
    cursor.DoRepairProgress(step, percent);
  });
}


// Walks one index's tree from its root: every page once and inside the file, the page types
// by level with every leaf at one depth, keys strictly ordered within and across pages, each
// branch entry holding its child's first key and (where the index keeps them) its subtree's key
// count, the pages of each level linked both ways in the tree's order (the leaf chain that the
// index orders walk), and every leaf entry naming a record slot of the file. Returns the first
// damage as a text, empty for a sound tree. Requires: the cursor is on the slot's index.
class TTreeWalk {
 public:
  TTreeWalk(TDataCursor& cursor, int32_t recordSlots) : FCursor(cursor), FRecordSlots(recordSlots) {}

  std::string Walk(int32_t root) {
    const int64_t pages = FCursor.GetPhysicalPagesUsed();
    FVisited.assign(static_cast<std::size_t>(std::max<int64_t>(pages, 0)) + 1, false);
    References.clear();
    FLevels.clear();
    FLeafDepth = -1;
    FHaveLast = false;
    if (root == 0) return {};
    TKey first{};
    int64_t count = 0;
    std::string problem = Visit(root, 0, first, count);
    if (!problem.empty()) return problem;
    for (std::size_t level = 0; level < FLevels.size(); ++level) {
      const std::vector<TLinks>& row = FLevels[level];
      for (std::size_t i = 0; i < row.size(); ++i) {
        const int32_t left = i == 0 ? 0 : row[i - 1].Number;
        const int32_t right = i + 1 == row.size() ? 0 : row[i + 1].Number;
        if (row[i].Left != left || row[i].Right != right)
          return "page " + std::to_string(row[i].Number) + " links to pages " + std::to_string(row[i].Left) +
                 " and " + std::to_string(row[i].Right) + " instead of " + std::to_string(left) + " and " +
                 std::to_string(right);
      }
    }
    return {};
  }

  // The record slots of the leaf entries in key order.
  std::vector<int32_t> References;

 private:
  struct TLinks {
    int32_t Number;
    int32_t Left;
    int32_t Right;
  };

  std::string Visit(int32_t number, int32_t depth, TKey& first, int64_t& count) {
    const std::string at = "page " + std::to_string(number);
    if (depth > TDataCursor::MaxIndexLevels) return at + " lies deeper than an index reaches";
    if (number < 1 || static_cast<std::size_t>(number) >= FVisited.size()) return at + " lies outside the file";
    if (FVisited[static_cast<std::size_t>(number)]) return at + " is reached twice";
    FVisited[static_cast<std::size_t>(number)] = true;
    TPage* page = nullptr;
    if (!FCursor.GetPage(number, false, page) || page == nullptr) return at + " cannot be read";
    kestrova::TPageHolder held(FCursor);
    held.Page = page;
    const bool leaf = page->GetIsLeaf();
    const uint8_t expected = depth == 0 ? (leaf ? TPage::RootLeafPageType : TPage::RootPageType)
                                        : (leaf ? TPage::LeafPageType : TPage::InnerPageType);
    if (page->PageType != expected || page->Freed || page->KeyCount < 1)
      return at + " is not a page of the tree at level " + std::to_string(depth + 1);
    const int32_t keySize = std::min<int32_t>(page->KeySize, MaxKeySize);
    if (FLevels.size() <= static_cast<std::size_t>(depth)) FLevels.resize(static_cast<std::size_t>(depth) + 1);
    FLevels[static_cast<std::size_t>(depth)].push_back({number, page->LeftPage, page->RightPage});
    std::copy_n(page->GetKeyEntryPtr(1), keySize, first.begin());
    for (int32_t i = 2; i <= page->KeyCount; ++i) {
      if (FCursor.CompareKeys(page->GetKeyEntryPtr(i - 1), page->GetKeyEntryPtr(i), keySize) >= 0)
        return at + " holds its keys out of order";
    }
    if (leaf) {
      if (FLeafDepth == -1) FLeafDepth = depth;
      if (FLeafDepth != depth) return at + " is a leaf at another depth than the others";
      if (FHaveLast && FCursor.CompareKeys(FLast.data(), page->GetKeyEntryPtr(1), keySize) >= 0)
        return at + " starts below the keys of the leaf before it";
      std::copy_n(page->GetKeyEntryPtr(page->KeyCount), keySize, FLast.begin());
      FHaveLast = true;
      for (int32_t i = 1; i <= page->KeyCount; ++i) {
        const int32_t reference = page->GetRecordNumber(i);
        if (reference < 1 || reference > FRecordSlots) return at + " names record slot " + std::to_string(reference);
        References.push_back(reference);
      }
      count = page->KeyCount;
      return {};
    }
    const bool keepsCounts = page->GetKeepsCounts();
    count = 0;
    for (int32_t i = 1; i <= page->KeyCount; ++i) {
      TKey childFirst{};
      int64_t childCount = 0;
      std::string problem = Visit(page->GetRecordNumber(i), depth + 1, childFirst, childCount);
      if (!problem.empty()) return problem;
      if (std::memcmp(page->GetKeyEntryPtr(i), childFirst.data(), static_cast<std::size_t>(keySize)) != 0)
        return at + " entry " + std::to_string(i) + " is not its child's first key";
      if (keepsCounts && page->GetLowerKeyEntryCount(i) != childCount)
        return at + " entry " + std::to_string(i) + " counts " + std::to_string(page->GetLowerKeyEntryCount(i)) +
               " keys where its child holds " + std::to_string(childCount);
      count += childCount;
    }
    return {};
  }

  TDataCursor& FCursor;
  const int32_t FRecordSlots;
  std::vector<bool> FVisited;
  std::vector<std::vector<TLinks>> FLevels;
  int32_t FLeafDepth = -1;
  TKey FLast{};
  bool FHaveLast = false;
};

class TTableRepair {
 public:
  // failuresBefore: the thread's count of failed file calls before the table was opened.
  TTableRepair(TDataCursor& cursor, bool verifyOnly, bool fixBlobSignatures, bool forceIndexRebuild,
               uint64_t failuresBefore)
      : FCursor(cursor),
        FTable(*cursor.Table),
        FVerifyOnly(verifyOnly),
        FFixSignatures(fixBlobSignatures),
        FForce(forceIndexRebuild),
        FFailuresBefore(failuresBefore) {}

  bool Run() {
    const std::string title = (FVerifyOnly ? "Verification of table " : "Repair of table ") + FCursor.TableName + " ";
    Log(title + "started at " + AnsiDateTimeToStr(Now(), true));
    CheckWriteSign();
    CheckSortOutput();
    FFreeHead = FTable.DataFile->Header.NextFreeRecord;
    if (!FVerifyOnly && !UniqueIndexesBelievable()) FHeaderUnfixable = true;
    if (!FHeaderUnfixable) CheckIndexCount();
    if (!FHeaderUnfixable) CheckHeaders();
    if (!FHeaderUnfixable) CheckTextParams();
    if (FHeaderUnfixable) {
      Log("Record data not repaired: the table header cannot be fixed");
      FValid = false;
      FRefused = true;
    } else if (RecordLayoutUsable()) {
      CheckRecords();
      CheckFreeRecordChain();
      CheckIndexTrees();
      CheckFreeChain();
      if (FCursor.GetActualRecordCount() != FUndeleted) FIndexesValid = false;
      CheckLastRecordId();
      GiveNewIds();
      if (!FIndexesValid || FForce) RebuildIndexes();
    } else {
      Log(FVerifyOnly ? "Record data not verified: the table header is invalid"
                      : "Record data not repaired: the table header cannot be fixed");
      FValid = false;
      FRefused = !FVerifyOnly;
    }
    CheckNothingFailed();
    if (FRefused) Log("No change kept: the table is left as it was found");
    Log(title + "completed at " + AnsiDateTimeToStr(Now(), true));
    return FValid;
  }

  // A writer cut off part way, or one that found its failure left the files out of step, left
  // its sign: the checks below judge what the files hold (a sign set with the files in step is
  // no damage), and the repair's last write clears it.
  void CheckWriteSign() {
    if (!FTable.DataFile->StoredWriteSign()) return;
    Log(Fixed("The table was not closed properly: a write to its files was cut short"));
    if (!FVerifyOnly) FTable.TakeOverWriteSign();
  }

  // A sort in place cut short left its output past the records, whole or not: before anything
  // counts or reads the records, repair takes them as they were or completes the sort, so that
  // each record is there once (see TDataFile::SettleSortOutput). Verifying, the header's count
  // and the file disagree, which the header step names.
  void CheckSortOutput() {
    TDataFile& file = *FTable.DataFile;
    if (file.SortOutputLeft()) {
      Log(Fixed("A sort of the records was cut short"));
      FValid = false;
    }
    if (!FVerifyOnly) file.SettleSortOutput();
  }

  // Repair found damage it cannot mend: whatever it wrote before must not stay.
  bool Refused() const { return FRefused; }

 private:
  void Log(const std::string& text) { FCursor.DoRepairLog(text); }

  // A read that failed looks like damage to every check above (a chain that ends, a page that
  // cannot be read, parameters that cannot be loaded), and repair would "fix" a sound table by
  // it; a write that failed leaves the files short of what repair meant. Neither is a finding
  // about the table: repair keeps nothing it did, and verification does not answer for parts
  // it could not read.
  void CheckNothingFailed() {
    if (OSFileFailureCount() == FFailuresBefore) return;
    FValid = false;
    if (FVerifyOnly) {
      Log("A read of the table's files failed: the table was not verified whole");
      return;
    }
    Log("A read or write of the table's files failed: the repair cannot be completed");
    FRefused = true;
  }
  std::string Fixed(const char* text) const { return std::string(text) + (FVerifyOnly ? "" : ", error fixed"); }

  void CheckHeaders() {
    FCursor.DoRepairProgress(FVerifyOnly ? "Verifying headers" : "Repairing headers", 0);
    bool dataGood = false;
    bool indexGood = false;
    bool blobGood = false;
    if (!FVerifyOnly) {
      // The data header goes first: definitions that still do not describe the records would
      // make the index header's repair drop every index on them. Then nothing else is touched.
      const bool dataFirst = FTable.DataFile->RepairHeader(&FCursor, false);
      if (!HeaderLayoutUsable()) {
        FHeaderUnfixable = true;
        return;
      }
      FCursor.RepairHeaders(false, dataGood, indexGood, blobGood);
      dataGood = dataGood && dataFirst;
    } else {
      FCursor.RepairHeaders(true, dataGood, indexGood, blobGood);
    }
    FValid = FValid && dataGood && indexGood && blobGood;
    FIndexesValid = indexGood;
    FIndexHeaderGood = indexGood;
    FBlobFileUsable = blobGood || !FVerifyOnly;
    if (!FVerifyOnly) {
      // The cursor takes the repaired definitions.
      FCursor.GetPhysicalFields();
      FCursor.CurrentRecord->SetRecordSize(FCursor.RecordBufferSize);
    }
    for (int32_t position = 1; position <= FTable.GetFieldCount(); ++position) {
      TFieldDefinition field;
      if (FTable.GetFieldDefinitionByPos(position, field) && field.DataType == dtBlob) {
        field.Position = static_cast<uint16_t>(position);
        FBlobFields.push_back(field);
      }
    }
    TIndexDefinition text;
    FCursor.GetIndexDefinition(TDataCursor::TextIndexPosition, text);
    FTextIndexed = text.KeyFieldCount != 0;
  }

  void CheckTextParams() {
    // Pages named by a header that failed its checks are not followed while verifying; the
    // parameters' words are read under the table's language.
    if ((FIndexesValid || !FVerifyOnly) && LanguageLoadable()) {
      try {
        FCursor.ReadTextIndexParams();
      } catch (const EQORVEXEngineError&) {
        FValid = false;
        if (FVerifyOnly) {
          Log("Invalid or corrupt text indexing parameters in index");
        } else {
          Log("Invalid or corrupt text indexing parameters in index, error fixed");
          TLanguageStringList stopWords(FCursor.LanguageID, FCursor.SortID);
          stopWords.SetSorted(true);
          TCharSet spaceChars;
          TCharSet includeChars;
          GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
          FCursor.SetTextIndexParams(&stopWords, spaceChars, includeChars);
          FIndexesValid = false;
        }
      }
    }
    FCursor.DoRepairProgress(FVerifyOnly ? "Verifying headers" : "Repairing headers", 100);
    try {
      FCursor.InternalUpdateKeyInformation();
    } catch (const EQORVEXEngineError&) {
      // A definition the header step named (verifying, it stays as it was): the indexes are
      // not read on its word.
      FIndexesValid = false;
      FValid = false;
    }
  }

  // A removed index leaves its definition past the index count, but its pages go back to the
  // free chain and its root to 0. A slot past the count whose definition passes the open's
  // checks and whose root, a root of no index in use, leads to a sound tree with one entry per
  // live record is an index a lowered count left out: repair takes the count back up to the
  // last such slot. One that follows a slot holding no index cannot be placed.
  void CheckIndexCount() {
    TIndexFile& file = *FTable.IndexFile;
    if (!file.IsOpen || file.StoredIndexCount >= 0 || !RecordLayoutUsable()) return;
    const uint8_t position = FCursor.IndexPosition;
    const int32_t count = file.GetIndexCount();
    std::set<int32_t> roots;
    for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
      if (slot <= count || slot > MaxSecondaryIndexSlot) roots.insert(file.GetRootPageNumber(slot));
    }
    int32_t recovered = count;
    bool stray = false;
    for (int32_t slot = count + 1; slot <= MaxSecondaryIndexSlot; ++slot) {
      if (!LostIndex(slot, roots)) continue;
      if (slot == recovered + 1) {
        recovered = slot;
      } else {
        stray = true;
      }
    }
    try {
      FCursor.InternalSetIndexPos(position);
    } catch (const EQORVEXEngineError&) {
      // The header step names what keeps the index from being selected.
    }
    if (recovered == count && !stray) return;
    FValid = false;
    const std::string line = "Invalid index count of " + std::to_string(count) + " in index header";
    if (stray) {
      Log(line + (FVerifyOnly ? "" : ", error cannot be fixed"));
      FHeaderUnfixable = !FVerifyOnly;
      return;
    }
    Log(Fixed(line.c_str()));
    if (!FVerifyOnly) file.SetIndexCount(recovered);
  }

  bool LostIndex(int32_t slot, std::set<int32_t>& roots) {
    TIndexFile& file = *FTable.IndexFile;
    const int32_t root = file.GetRootPageNumber(slot);
    if (root == 0 || roots.count(root) != 0) return false;
    const uint8_t stored = file.Header.IndexCount;
    bool sound = true;
    try {
      // The definition as the open would check it were it in use.
      file.Header.IndexCount = static_cast<uint8_t>(slot);
      file.CheckHeader();
    } catch (const EQORVEXEngineError&) {
      sound = false;
    }
    file.Header.IndexCount = stored;
    if (!sound) return false;
    try {
      FCursor.InternalSetIndexPos(static_cast<uint8_t>(slot));
      TTreeWalk walk(FCursor, RecordsToCheck());
      if (!walk.Walk(root).empty() ||
          static_cast<int64_t>(walk.References.size()) != int64_t{FCursor.GetActualRecordCount()})
        return false;
    } catch (const EQORVEXEngineError&) {
      return false;
    }
    roots.insert(root);
    return true;
  }

  bool LanguageLoadable() const {
    const uint16_t language = FTable.DataFile->GetLanguageID();
    return language == 0 || OSValidLocale(OSLocaleID(language, FTable.DataFile->GetSortID()));
  }

  // Whether the records can be read as the data header describes them: the header passes its
  // checks (repaired, or sound when verifying) and every stored field lies inside a record. A
  // header that repair could not mend leaves the records alone: keys taken from fields at the
  // wrong place would make the index rebuild delete records.
  bool RecordLayoutUsable() const { return HeaderLayoutUsable() && FCursor.RecordBufferSize <= FTable.GetRecordSize(); }

  bool HeaderLayoutUsable() const {
    try {
      FTable.DataFile->CheckHeader();
    } catch (const EQORVEXEngineError&) {
      return false;
    }
    const int32_t size = FTable.GetRecordSize();
    if (size < FirstFieldOffset || size > MaxRecordSize) return false;
    for (int32_t position = 1; position <= FTable.GetFieldCount(); ++position) {
      TFieldDefinition field;
      if (!FTable.GetFieldDefinitionByPos(position, field)) return false;
      if (IsAutoIncField(field)) continue;
      if (field.Offset < FirstFieldOffset || field.Offset + field.PhysicalSize + 1 > size) return false;
    }
    return true;
  }

  // The slots checked: at most the whole records the file holds, whatever the header counts.
  int32_t RecordsToCheck() const {
    const int64_t fixedPart = DataHeaderSize + int64_t{FieldDefinitionSize} * FTable.GetFieldCount();
    const int64_t inFile = std::max<int64_t>(FTable.DataFile->GetSize() - fixedPart, 0) / FTable.GetRecordSize();
    return static_cast<int32_t>(std::min<int64_t>(FTable.DataFile->GetPhysicalRecordsUsed(), inFile));
  }

  std::vector<uint8_t> KeySlots() const {
    std::vector<uint8_t> slots;
    if (!FCursor.GetNoPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
    for (uint8_t slot = 1; slot <= FCursor.GetIndexCount(); ++slot) slots.push_back(slot);
    return slots;
  }

  // The record's key in the slot's index (its live or deleted key in slot 31), with the cursor
  // on that index.
  TKey SlotKey(uint8_t slot, const uint8_t* record) {
    FCursor.InternalSetIndexPos(slot);
    TKey key{};
    if (slot == TDataCursor::DeletedIndexPosition) {
      FCursor.GetDeletedKeyValues(record, key.data(), record);
    } else {
      FCursor.GetKeyValues(record, key.data(), record);
    }
    return key;
  }

  bool IndexHolds(uint8_t slot, const uint8_t* record, int32_t recordNumber) {
    const TKey key = SlotKey(slot, record);
    return FCursor.VerifyIndexKey(key.data(), recordNumber);
  }

  void CheckRecords() {
    const int32_t total = RecordsToCheck();
    FTotal = total;
    FStatus.assign(static_cast<std::size_t>(total) + 1, SlotUnread);
    TProgressReport progress =
        StepProgress(FCursor, FVerifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data");
    for (int32_t recordNumber = 1; recordNumber <= total; ++recordNumber) {
      try {
        CheckRecord(recordNumber);
      } catch (const EQORVEXEngineError& error) {
        Log("Unexpected error " + std::to_string(error.ErrorCode) +
            (FVerifyOnly ? " during verification for physical record # " : " during repair for physical record # ") +
            std::to_string(recordNumber) +
            (FVerifyOnly ? ", continuing with verification" : ", continuing with repair"));
        FValid = false;
      }
      progress.Update(recordNumber, total);
    }
    progress.Finish();
  }

  void CheckRecord(int32_t recordNumber) {
    TRecordHold hold(FCursor, recordNumber);
    uint8_t* record = hold.Bytes();
    const int32_t id = TDataCursor::GetRecordID(record);
    const bool deleted = TDataCursor::GetRecordStatus(record) != RecordLive;
    FStatus[static_cast<std::size_t>(recordNumber)] = deleted ? SlotDeleted : SlotLive;
    bool needsId = id == 0;
    if (deleted) {
      if (FIndexesValid) {
        try {
          for (uint8_t slot : KeySlots()) FIndexesValid = FIndexesValid && !IndexHolds(slot, record, recordNumber);
          FIndexesValid = FIndexesValid && IndexHolds(TDataCursor::DeletedIndexPosition, record, recordNumber);
        } catch (const EQORVEXEngineError&) {
          FIndexesValid = false;
        }
      }
      FFreeLinks[recordNumber] = hold.Record().GetNextFreeRecord();
      for (const TFieldDefinition& field : FBlobFields) {
        if (BlobReference(record, field) == 0) continue;
        ReportBlobOffset(recordNumber);
        if (!FVerifyOnly) ClearBlob(hold, field);
      }
    } else {
      ++FUndeleted;
      FHighestId = std::max(FHighestId, id);
      // A second live record of one ID would make the ID index refuse it at the rebuild.
      if (id != 0 && !FLiveIds.insert(id).second) needsId = true;
      if (FIndexesValid) {
        try {
          for (uint8_t slot : KeySlots()) FIndexesValid = FIndexesValid && IndexHolds(slot, record, recordNumber);
          // A slot the record-slot index misses is damage of that index: the record's ID is its
          // own and stays, or every reference to it would break. The rebuild puts the key back.
          if (FIndexesValid && !IndexHolds(TDataCursor::DeletedIndexPosition, record, recordNumber))
            FIndexesValid = false;
        } catch (const EQORVEXEngineError&) {
          FIndexesValid = false;
        }
      }
      CheckBlobs(hold, recordNumber);
      if (FIndexesValid && FTextIndexed) {
        try {
          FIndexesValid = FCursor.VerifyTextIndexes(record);
        } catch (const EQORVEXEngineError&) {
          FIndexesValid = false;
        }
      }
    }
    if (needsId) {
      Log("Logical record ID for physical record # " + std::to_string(recordNumber) + " is " + Fixed("invalid"));
      FValid = false;
      // Given once the last record ID is known to lie above every ID in use.
      if (!FVerifyOnly) FNeedIds.push_back(recordNumber);
    }
  }

  struct TDuplicates {
    int64_t Shared = 0;
    int64_t Live = 0;
  };

  // How many live records of the slots checked share their key in a unique index with a record
  // before them. Nothing for an index that is not unique.
  TDuplicates CountDuplicates(uint8_t slot) {
    TDuplicates result;
    FCursor.InternalSetIndexPos(slot);
    if (!FCursor.Unique) return result;
    const int32_t keySize = FCursor.KeySize;
    auto less = [this, keySize](const TKey& a, const TKey& b) { return FCursor.CompareKeys(a.data(), b.data(), keySize) < 0; };
    std::set<TKey, decltype(less)> keys(less);
    const int32_t total = RecordsToCheck();
    for (int32_t recordNumber = 1; recordNumber <= total; ++recordNumber) {
      TRecordHold hold(FCursor, recordNumber);
      if (TDataCursor::GetRecordStatus(hold.Bytes()) != RecordLive) continue;
      ++result.Live;
      if (!keys.insert(SlotKey(slot, hold.Bytes())).second) ++result.Shared;
    }
    return result;
  }

  void ReportUnbelievable(uint8_t slot, const TDuplicates& duplicates) {
    const std::string name = slot == PrimaryIndexSlot ? std::string("primary index")
                                                      : "index " + FCursor.IndexDefinition.Name.Get();
    Log("Invalid definition of unique " + name + ": " + std::to_string(duplicates.Shared) + " of " +
        std::to_string(duplicates.Live) + " records share a key, error cannot be fixed");
  }

  // Before repair changes anything: a unique index whose definition reads soundly but that most
  // records break is damaged in a way its header does not show (a key field byte naming another
  // field of the same size). Rebuilding it would delete those records as key violations: the
  // repair refuses and leaves the table as it is.
  bool UniqueIndexesBelievable() {
    const uint8_t position = FCursor.IndexPosition;
    bool believable = true;
    try {
      FTable.DataFile->CheckHeader();
      if (FTable.IndexFile->IsOpen) FTable.IndexFile->CheckHeader();
      for (uint8_t slot : KeySlots()) {
        if (!believable || !RecordLayoutUsable()) break;
        const TDuplicates duplicates = CountDuplicates(slot);
        if (duplicates.Shared * 2 <= duplicates.Live) continue;
        ReportUnbelievable(slot, duplicates);
        believable = false;
      }
    } catch (const EQORVEXEngineError&) {
      // Headers the header step will name and mend: the rebuild looks again.
    }
    try {
      FCursor.InternalSetIndexPos(position);
    } catch (const EQORVEXEngineError&) {
      // The header step names what keeps the index from being selected.
    }
    return believable;
  }

  // Every index's tree and leaf chain, and its entries against the records: one entry per live
  // record in each ordinary index, one per record slot in the record-slot index, and full-text
  // entries only for live records. Runs while the indexes still count as valid.
  void CheckIndexTrees() {
    std::vector<uint8_t> slots = KeySlots();
    slots.push_back(TDataCursor::DeletedIndexPosition);
    if (FTextIndexed) slots.push_back(TDataCursor::TextIndexPosition);
    for (uint8_t slot : slots) {
      if (!FIndexesValid) return;
      std::string problem;
      try {
        FCursor.InternalSetIndexPos(slot);
        TTreeWalk walk(FCursor, FTotal);
        problem = walk.Walk(FTable.IndexFile->GetRootPageNumber(slot));
        if (problem.empty()) problem = EntriesAgainstRecords(slot, walk.References);
      } catch (const EQORVEXEngineError& error) {
        problem = "error " + std::to_string(error.ErrorCode) + " reading its pages";
      }
      if (problem.empty()) continue;
      const std::string name = slot == PrimaryIndexSlot ? std::string("primary index")
                                                        : "index " + FCursor.IndexDefinition.Name.Get();
      Log("Invalid page structure in " + name + ": " + problem);
      FIndexesValid = false;
      FValid = false;
    }
  }

  std::string EntriesAgainstRecords(uint8_t slot, const std::vector<int32_t>& references) const {
    const bool text = slot == TDataCursor::TextIndexPosition;
    const bool everySlot = slot == TDataCursor::DeletedIndexPosition;
    std::vector<bool> seen(FStatus.size(), false);
    for (int32_t reference : references) {
      const auto at = static_cast<std::size_t>(reference);
      if (!everySlot && FStatus[at] != SlotLive) return "an entry names the deleted record slot " + std::to_string(reference);
      if (text) continue;
      if (seen[at]) return "two entries name record slot " + std::to_string(reference);
      seen[at] = true;
    }
    if (text) return {};
    const int64_t expected = everySlot ? FTotal : FUndeleted;
    if (static_cast<int64_t>(references.size()) != expected)
      return "its leaves hold " + std::to_string(references.size()) + " entries for " + std::to_string(expected) +
             (everySlot ? " record slots" : " records");
    return {};
  }

  void ReportBlobOffset(int32_t recordNumber) {
    Log("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(recordNumber) +
        (FVerifyOnly ? "" : ", error fixed"));
    FValid = false;
  }

  void ClearBlob(TRecordHold& hold, const TFieldDefinition& field) {
    StoreBlobReference(hold.Bytes(), field, 0);
    hold.Record().Modified = true;
  }

  void CheckBlobs(TRecordHold& hold, int32_t recordNumber) {
    uint8_t* record = hold.Bytes();
    for (const TFieldDefinition& field : FBlobFields) {
      const int32_t reference = BlobReference(record, field);
      if (record[field.Offset] == 0) {
        if (reference == 0) continue;
        ReportBlobOffset(recordNumber);
        if (!FVerifyOnly) ClearBlob(hold, field);
        continue;
      }
      const bool open = FTable.BlobFile->IsOpen;
      if (!open || reference < 0 || reference > FTable.BlobFile->GetPhysicalBlocksUsed()) {
        ReportBlobOffset(recordNumber);
        if (!FVerifyOnly) ClearBlob(hold, field);
        continue;
      }
      if (reference == 0 || !FBlobFileUsable) continue;
      SizeClaims();
      if (FClaimed[static_cast<std::size_t>(reference)]) {
        // Another record's chain starts or runs through here: checked, the block would take
        // this record's signature and the other BLOB would be lost.
        ReportSharedBlock(recordNumber);
        if (!FVerifyOnly) ClearBlob(hold, field);
        continue;
      }
      int32_t first = reference;
      const int32_t signature = FCursor.GetBlobSignature(field.Position, record, true);
      if (!FTable.RepairBlobBlocks(&FCursor, FVerifyOnly, first, signature, recordNumber, FFixSignatures))
        FValid = false;
      if (!FVerifyOnly && first != reference) {
        StoreBlobReference(record, field, first);
        hold.Record().Modified = true;
      }
      if (first != 0 && !ClaimChain(first, signature, recordNumber)) {
        FValid = false;
        if (!FVerifyOnly) ClearBlob(hold, field);
      }
    }
  }

  // Claims the blocks of a chain that the chain check has passed (or mended). A block another
  // chain claimed first is shared: a later write to either BLOB would overwrite the other's.
  // The chain is cut before it (the BLOB's length follows); false when its first block is
  // shared, so that the record's reference must go. Links the check reported are not followed.
  bool ClaimChain(int32_t first, int32_t signature, int32_t recordNumber) {
    TBlobFile& file = *FTable.BlobFile;
    const int32_t used = file.GetPhysicalBlocksUsed();
    SizeClaims();
    const int32_t dataSize = file.GetBlockBufferSize();
    std::unordered_set<int32_t> own;
    TBlock* previous = nullptr;
    TBlock* head = nullptr;
    int64_t length = 0;
    bool firstShared = false;
    auto giveBack = [&] {
      if (previous != nullptr && previous != head) file.PutBlock(previous);
      if (head != nullptr) file.PutBlock(head);
    };
    try {
      for (int32_t number = first; number > 0 && number <= used && own.insert(number).second;) {
        if (FClaimed[static_cast<std::size_t>(number)]) {
          ReportSharedBlock(recordNumber);
          if (previous == nullptr) {
            firstShared = true;
          } else if (!FVerifyOnly) {
            previous->SetNextBlockNumber(0);
            head->SetBlobLength(static_cast<int32_t>(length));
          }
          break;
        }
        TBlock* block = nullptr;
        if (!file.GetBlock(&FCursor, number, false, 1, block) || block == nullptr) break;
        if (block->BlobSignature != signature && !FFixSignatures) {
          file.PutBlock(block);
          break;
        }
        FClaimed[static_cast<std::size_t>(number)] = true;
        length += std::min<int32_t>(block->BlockLength, dataSize);
        if (previous != nullptr && previous != head) file.PutBlock(previous);
        if (head == nullptr) head = block;
        previous = block;
        number = block->NextBlockNumber;
      }
    } catch (...) {
      giveBack();
      throw;
    }
    giveBack();
    return !firstShared;
  }

  void SizeClaims() {
    const auto size = static_cast<std::size_t>(FTable.BlobFile->GetPhysicalBlocksUsed()) + 1;
    if (FClaimed.size() < size) FClaimed.resize(size, false);
  }

  void ReportSharedBlock(int32_t recordNumber) {
    Log("Invalid intra-block pointer in BLOB file for physical record # " + std::to_string(recordNumber) +
        (FVerifyOnly ? "" : ", error fixed"));
    FValid = false;
  }

  // The free chain holds exactly the blocks no chain claims: a free block inside a live chain
  // would be handed to the next BLOB written. Repair builds the chain again from the blocks no
  // chain claims.
  void CheckFreeChain() {
    TBlobFile& file = *FTable.BlobFile;
    if (FBlobFields.empty() || !file.IsOpen || !FBlobFileUsable) return;
    const int32_t used = file.GetPhysicalBlocksUsed();
    SizeClaims();
    TBlobHeader header;
    FTable.GetBlobHeader(header);
    std::vector<bool> free(static_cast<std::size_t>(used) + 1, false);
    bool sound = true;
    int32_t freeCount = 0;
    for (int32_t number = header.NextFreeBlock; number != 0;) {
      if (number < 0 || number > used || free[static_cast<std::size_t>(number)] ||
          FClaimed[static_cast<std::size_t>(number)]) {
        sound = false;
        break;
      }
      free[static_cast<std::size_t>(number)] = true;
      ++freeCount;
      TBlock* block = nullptr;
      if (!file.GetBlock(&FCursor, number, false, 1, block) || block == nullptr) {
        sound = false;
        break;
      }
      number = block->NextBlockNumber;
      file.PutBlock(block);
    }
    const auto claimed = std::count(FClaimed.begin() + 1, FClaimed.end(), true);
    if (sound && claimed + freeCount == used) return;
    Log(std::string("Invalid free block chain in BLOB file") + (FVerifyOnly ? "" : ", error fixed"));
    FValid = false;
    if (FVerifyOnly) return;
    file.SetNextFreeBlockNumber(0);
    for (int32_t number = used; number >= 1; --number) {
      if (FClaimed[static_cast<std::size_t>(number)]) continue;
      TBlock* block = nullptr;
      if (!file.GetBlock(&FCursor, number, false, 1, block) || block == nullptr) continue;
      file.SetNextFreeBlock(*block);
      file.PutBlock(block);
    }
  }

  // The deleted records' chain leads from the header through every deleted slot once, so that
  // no slot is lost to reuse and none is handed out twice. A sound chain stays as it is; repair
  // chains the deleted slots again otherwise (a table without a primary index never reuses
  // them, and its repair chains them as before).
  void CheckFreeRecordChain() {
    if (FCursor.GetNoPrimaryIndex()) {
      if (!FVerifyOnly) ChainDeletedSlots();
      return;
    }
    std::unordered_set<int32_t> seen;
    bool sound = true;
    for (int32_t number = FFreeHead; number != 0 && sound;) {
      const auto link = FFreeLinks.find(number);
      sound = link != FFreeLinks.end() && seen.insert(number).second;
      if (sound) number = link->second;
    }
    sound = sound && seen.size() == FFreeLinks.size();
    if (sound) {
      // The header step of repair left the head to this check.
      if (!FVerifyOnly) FTable.DataFile->SetNextFreeRecordNumber(FFreeHead);
      return;
    }
    Log(Fixed("Invalid free record chain in table"));
    FValid = false;
    if (!FVerifyOnly) ChainDeletedSlots();
  }

  void ChainDeletedSlots() {
    FTable.DataFile->SetNextFreeRecordNumber(0);
    for (int32_t recordNumber = 1; recordNumber <= FTotal; ++recordNumber) {
      if (FStatus[static_cast<std::size_t>(recordNumber)] != SlotDeleted) continue;
      try {
        TRecordHold hold(FCursor, recordNumber);
        FCursor.SetNextFreeRecord(hold.Record());
        hold.Record().Modified = true;
      } catch (const EQORVEXEngineError& error) {
        Log("Unexpected error " + std::to_string(error.ErrorCode) + " during repair for physical record # " +
            std::to_string(recordNumber) + ", continuing with repair");
        FValid = false;
      }
    }
  }

  // The last record ID lies at or above every ID in use before any new one is handed out.
  void CheckLastRecordId() {
    if (FCursor.GetLastRecordID() >= FHighestId) return;
    Log(Fixed("Invalid next available record ID (auto-increment)"));
    FValid = false;
    if (!FVerifyOnly) FCursor.SetNextFreeRecordID(FHighestId);
  }

  void GiveNewIds() {
    if (FNeedIds.empty()) return;
    for (int32_t recordNumber : FNeedIds) {
      TRecordHold hold(FCursor, recordNumber);
      const int32_t id = FCursor.GetNextFreeRecordID();
      TDataCursor::PutRecordID(hold.Bytes(), id);
      hold.Record().Modified = true;
    }
    // The indexes hold the old IDs.
    FIndexesValid = false;
  }

  void RebuildIndexes() {
    const bool invalid = !FIndexesValid;
    if (FVerifyOnly) {
      if (invalid && !FForce) Log("Indexes do not match record data and are invalid");
      if (invalid) FValid = false;
      // Verification names what repair would refuse to rebuild, so that the two agree.
      for (uint8_t slot : invalid ? KeySlots() : std::vector<uint8_t>{}) {
        try {
          const TDuplicates duplicates = CountDuplicates(slot);
          if (duplicates.Shared == 0 || (FIndexHeaderGood && duplicates.Shared * 2 <= duplicates.Live)) continue;
          ReportUnbelievable(slot, duplicates);
        } catch (const EQORVEXEngineError&) {
          // A definition the header step named already.
        }
      }
      return;
    }
    // A record is deleted as a key violation only on the word of a definition found sound,
    // and only while most records keep to it.
    for (uint8_t slot : KeySlots()) {
      TDuplicates duplicates;
      try {
        duplicates = CountDuplicates(slot);
      } catch (const EQORVEXEngineError&) {
        // Records the rebuild cannot key are named one by one below.
        continue;
      }
      if (duplicates.Shared == 0 || (FIndexHeaderGood && duplicates.Shared * 2 <= duplicates.Live)) continue;
      ReportUnbelievable(slot, duplicates);
      Log("Indexes do not match record data and are invalid, error cannot be fixed");
      FValid = false;
      FRefused = true;
      return;
    }
    if (FTextIndexed) FCursor.TextParamsModified = true;
    if (!FForce) Log("Indexes do not match record data and are invalid, starting to fix indexes");
    FCursor.EmptyIndex();
    TProgressReport progress = StepProgress(FCursor, FForce ? "Rebuilding indexes" : "Repairing indexes");
    int32_t indexed = 0;
    const std::vector<uint8_t> slots = KeySlots();
    for (int32_t recordNumber = 1; recordNumber <= FTotal; ++recordNumber) {
      try {
        if (IndexRecord(recordNumber, slots)) ++indexed;
      } catch (const EQORVEXEngineError& error) {
        Log("Unexpected error " + std::to_string(error.ErrorCode) + " during rebuild of index keys for physical record # " +
            std::to_string(recordNumber) + ", continuing with repair");
        FValid = false;
      }
      progress.Update(recordNumber, FTotal);
    }
    progress.Finish();
    FCursor.SetActualRecordCount(indexed);
    if (!FForce) Log("Invalid indexes fixed");
    if (invalid) FValid = false;
  }

  void AddKey(uint8_t slot, const uint8_t* record, int32_t recordNumber) {
    const TKey key = SlotKey(slot, record);
    FCursor.AddIndexKey(key.data(), recordNumber);
  }

  // Keys the record in every index; whether it is a live record that stays.
  bool IndexRecord(int32_t recordNumber, const std::vector<uint8_t>& slots) {
    TRecordHold hold(FCursor, recordNumber);
    uint8_t* record = hold.Bytes();
    if (TDataCursor::GetRecordStatus(record) != RecordLive) {
      AddKey(TDataCursor::DeletedIndexPosition, record, recordNumber);
      return false;
    }
    // Every key is tested before any is added, so a refused record leaves no key behind.
    bool violation = false;
    for (uint8_t slot : slots) {
      const TKey key = SlotKey(slot, record);
      violation = violation || FCursor.CheckForKeyViolation(key.data());
    }
    if (violation) {
      Log("Error rebuilding index keys for physical record # " + std::to_string(recordNumber) +
          ", error fixed but physical record deleted");
      FValid = false;
      DropRecord(hold, recordNumber);
      return false;
    }
    for (uint8_t slot : slots) AddKey(slot, record, recordNumber);
    AddKey(TDataCursor::DeletedIndexPosition, record, recordNumber);
    if (FTextIndexed) FCursor.CreateTextIndexes(record);
    return true;
  }

  // A record refused for a duplicate key: its BLOBs freed, the slot chained as free.
  void DropRecord(TRecordHold& hold, int32_t recordNumber) {
    uint8_t* record = hold.Bytes();
    for (const TFieldDefinition& field : FBlobFields) {
      int32_t first = BlobReference(record, field);
      if (record[field.Offset] == 0 || first <= 0) continue;
      try {
        FTable.FreeBlobBlocks(&FCursor, first, FCursor.GetBlobSignature(field.Position, record, true), recordNumber,
                              false);
      } catch (const EQORVEXEngineError&) {
        // A chain that cannot be freed loses its blocks, not the repair.
      }
      StoreBlobReference(record, field, 0);
    }
    FCursor.SetNextFreeRecord(hold.Record());
    hold.Record().Modified = true;
    AddKey(TDataCursor::DeletedIndexPosition, record, recordNumber);
  }

  TDataCursor& FCursor;
  TDataTable& FTable;
  const bool FVerifyOnly;
  const bool FFixSignatures;
  const bool FForce;
  const uint64_t FFailuresBefore;
  bool FValid = true;
  bool FIndexesValid = true;
  bool FBlobFileUsable = true;
  bool FTextIndexed = false;
  // Repair found a data header it cannot mend and changed nothing.
  bool FHeaderUnfixable = false;
  // Repair stopped at damage it cannot mend; the table is put back as it was found.
  bool FRefused = false;
  bool FIndexHeaderGood = true;
  std::vector<TFieldDefinition> FBlobFields;
  int32_t FTotal = 0;
  int32_t FUndeleted = 0;
  int32_t FHighestId = 0;
  std::unordered_set<int32_t> FLiveIds;
  // The deleted-record chain as stored: its head, and each deleted slot's link.
  int32_t FFreeHead = 0;
  std::unordered_map<int32_t, int32_t> FFreeLinks;
  // What the record pass found in each slot, by physical record number.
  static constexpr uint8_t SlotUnread = 0;
  static constexpr uint8_t SlotLive = 1;
  static constexpr uint8_t SlotDeleted = 2;
  std::vector<uint8_t> FStatus;
  // The BLOB blocks live chains hold, by block number.
  std::vector<bool> FClaimed;
  std::vector<int32_t> FNeedIds;
};

// The table's files before the repair, and whether a failed write had left them needing one.
// The files put back are a copy of them, other files: the repaired ones go, and with them any
// mark a failed flush of the repair's own left; the copy takes the mark the table had.
struct TFoundFiles {
  std::string DataFileName;
  bool InMemory = false;
  kestrova::TTableIdentity Table;
  bool Identified = false;
  bool NeededRepair = false;

  void PutBack(kestrova::TRepairCopy& copy) const {
    copy.PutBack();
    if (!Identified) return;
    kestrova::ClearTableNeedingRepair(Table.File);
    TFileHandler putBack;
    putBack.FileName = DataFileName;
    putBack.InMemory = InMemory;
    kestrova::TTableIdentity copied = Table;
    if (NeededRepair && putBack.GetIdentity(copied.File)) kestrova::MarkTableNeedingRepair(copied, DataFileName);
  }

  // The repair made the table whole in its own files: every mark of them goes.
  void Repaired() const {
    if (Identified) kestrova::ClearTableNeedingRepair(Table.File);
  }
};

// Puts the table's files as found back after a repair that raised; the repair's own error is
// the one the caller hears of.
void PutBackAfterFailure(std::optional<kestrova::TRepairCopy>& copy, const TFoundFiles& found) noexcept {
  if (!copy) return;
  try {
    found.PutBack(*copy);
  } catch (...) {
    // The copy stays under its temporary name when it cannot be moved; the first error stands.
  }
}

// Closes the cursor of a repair that keeps nothing of what it did: the caches and headers are
// dropped rather than written, so that the files change only where the repair could not wait for
// the close (a cache that ran full), and a copy that then cannot be put back finds the table
// much as it was. Any error of the close is dropped: the caller reports its own.
void CloseKeepingNothing(TDataCursor& cursor) noexcept {
  cursor.TextParamsModified = false;
  if (cursor.Table != nullptr) cursor.Table->DropChangesAtClose();
  kestrova::CloseAfterFailure(cursor);
}

// Errors by which an open names damage to the table's files: verification answers false for them
// and repair, unable to open what it would mend, refuses. Anything else (a missing file, a lock,
// a password, an older version) is no finding and is raised.
bool IsDamageFoundAtOpen(uint16_t code) {
  return code == QORVEX_HEADERCORRUPT || code == QORVEX_FILECORRUPT || code == QORVEX_MEMOCORRUPT ||
         code == QORVEX_INDEXCORRUPT;
}

}  // namespace

void TDataCursor::CheckHeaders() {
  OpenTable().CheckHeaders();
}

bool TDataCursor::RepairTable(bool verifyOnly, bool fixBlobSignatures, bool reportProgress, bool reportLog,
                              bool forceIndexRebuild) {
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) CheckNotReadOnly();
  // The check reads the files, which hold none of a running transaction's changes.
  CheckNotInTransaction();
  if (GetIsRemote()) {
    TDataSession& session = RemoteSession();
    SendCursorRequest(REQUEST_REPAIRTABLE, [&] {
      kestrova::PackRemoteText(session, TableName);
      for (const bool flag : {InMemory, verifyOnly, fixBlobSignatures, reportProgress, reportLog})
        kestrova::PackRemoteFlag(session, flag);
      // Servers before 3.08 know no forced index rebuild.
      if (session.RemoteEngineVersion.Scaled() >= ForceIndexRebuildServerVersion)
        kestrova::PackRemoteFlag(session, forceIndexRebuild);
    });
    uint8_t result = 0;
    UnpackExact(&result, 1);
    return result != 0;
  }
  const uint64_t failuresBefore = OSFileFailureCount();
  OpenForRepair = true;
  bool valid = false;
  bool refused = false;
  TFoundFiles found;
  // Repair works on the table's own files and keeps them as found beside them: a repair that
  // refuses or fails part way puts them back, so that it never leaves half its fixes behind.
  std::optional<kestrova::TRepairCopy> copy;
  // A failed open clears the cursor's callbacks: the line that names the failure goes through
  // the callback as it was.
  const auto logCallback = RepairLogCallback;
  try {
    try {
      OpenCursor();
    } catch (const EQORVEXEngineError& error) {
      const bool damaged = IsDamageFoundAtOpen(error.ErrorCode);
      if (logCallback.Function != nullptr)
        logCallback.Function(logCallback.UserData, this,
                             "The table " + TableName + " cannot be read for " +
                                 (verifyOnly ? "verification" : "repair") + ": error " +
                                 std::to_string(error.ErrorCode) +
                                 (damaged && !verifyOnly ? ", error cannot be fixed" : ""));
      if (!damaged) throw;
      // Damage the open itself names is a finding: nothing was opened, so nothing changed.
      OpenForRepair = false;
      return false;
    }
    found.DataFileName = Table->DataFile->FileName;
    found.InMemory = InMemory;
    found.Identified = Table->GetIdentity(found.Table);
    found.NeededRepair = Table->NeedsRepair();
    if (!verifyOnly) copy.emplace(*this);
    TTableRepair repair(*this, verifyOnly, fixBlobSignatures, forceIndexRebuild, failuresBefore);
    valid = repair.Run();
    refused = repair.Refused();
  } catch (...) {
    CloseKeepingNothing(*this);
    OpenForRepair = false;
    PutBackAfterFailure(copy, found);
    throw;
  }
  OpenForRepair = false;
  if (refused) {
    CloseKeepingNothing(*this);
  } else {
    try {
      CloseCursor(false);
    } catch (...) {
      PutBackAfterFailure(copy, found);
      throw;
    }
    // The close writes what the repair left in the caches: a failure there that no error
    // reported is no less a repair not completed.
    if (OSFileFailureCount() != failuresBefore) {
      valid = false;
      refused = true;
    }
  }
  if (copy && refused) found.PutBack(*copy);
  // A repair that completed brought records, indexes and BLOBs together again.
  if (copy && !refused) found.Repaired();
  return valid;
}

void TDataCursor::RepairHeaders(bool verifyOnly, bool& dataHeaderGood, bool& indexHeaderGood, bool& blobHeaderGood) {
  OpenTable().RepairHeaders(this, verifyOnly, dataHeaderGood, indexHeaderGood, blobHeaderGood);
}
