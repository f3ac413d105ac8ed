// Shared by the index tests: a fixture with a table whose data and index files exist, a cursor
// set to one of its index slots, and a checker that walks a whole index file and reports the
// first broken rule of its trees and chains. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/support/key_encodings.h"
#include "db/support/qorvex_engine_error.h"
#include "engine_test_support.h"

namespace kestrova::engine_tests {

// Points the cursor at the slot's index as the index selection does: position, key size and
// the flags that the key comparison reads.
inline void SelectIndex(TDataCursor& cursor, const TIndexFile& file, int32_t slot) {
  TIndexDefinition definition;
  file.GetIndexDefinition(slot, definition);
  cursor.IndexPosition = static_cast<uint8_t>(slot);
  cursor.IndexName = definition.Name.Get();
  cursor.KeySize = definition.KeySize;
  cursor.Descending = definition.Descending;
  cursor.Unique = definition.Unique;
  cursor.KeyFieldCount = 0;
}

inline std::string KeyOf(const uint8_t* key, int32_t size) {
  return std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(size));
}

inline const uint8_t* Bytes(const std::string& key) {
  return reinterpret_cast<const uint8_t*>(key.data());
}

// An index definition with the key size and flags given and no key fields: the tests build
// their keys directly.
inline TIndexDefinition RawIndex(const std::string& name, uint16_t keySize, bool unique, uint8_t compression,
                                 bool descending = false, uint8_t indexFlag = 0, bool temporary = false) {
  TIndexDefinition definition;
  definition.Name.Set(name);
  definition.KeySize = keySize;
  definition.Unique = unique ? 1 : 0;
  definition.Compression = compression;
  definition.Descending = descending ? 1 : 0;
  definition.IndexFlag = indexFlag;
  definition.Temporary = temporary ? 1 : 0;
  return definition;
}

// Walks index files through the cursor's pages (so the cache is exercised as well) and reports
// the first broken rule, or an empty text.
class TIndexChecker {
 public:
  struct TEntry {
    std::string Key;
    int32_t Reference = 0;
  };

  TIndexChecker(TDataCursor& cursor, TIndexFile& file) : FCursor(cursor), FFile(file) {}

  // The keys of the table's own indexes are then ordered as the cursor orders them, under the
  // table's language and with each field's direction, instead of byte by byte: the checker of a
  // table with a language. Requires: the slots in use have definitions the cursor can select.
  void OrderByTheTable() { FByTheTable = true; }

  // The tree of the slot (the cursor is left on it): page types by level, leaves all at one depth, keys
  // strictly ordered within and across pages, each branch entry holding its child's first key and (unless the
  // index keeps no counts) its subtree's key count, fill of uncompressed pages, compressed
  // leaves within their bytes, both sibling links of every level, and the leaf chain walked
  // along its right links as the index orders walk it. keys receives the
  // leaves' entries in order; pages the tree's pages.
  std::string CheckTree(int32_t slot, std::vector<TEntry>& keys, std::set<int32_t>& pages) {
    if (FByTheTable && slot <= FFile.GetIndexCount()) {
      FCursor.InternalSetIndexPos(static_cast<uint8_t>(slot));
    } else {
      SelectIndex(FCursor, FFile, slot);
    }
    keys.clear();
    FLevels.clear();
    FLeafDepth = -1;
    FPages = &pages;
    const int32_t root = FFile.GetRootPageNumber(slot);
    if (root == 0) return {};
    std::string first;
    int32_t count = 0;
    std::string problem = Walk(root, 0, keys, first, count);
    if (!problem.empty()) return problem;
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (Compare(keys[i - 1].Key, keys[i].Key) >= 0) return "leaf keys out of order at " + std::to_string(i);
    }
    for (std::size_t level = 0; level < FLevels.size(); ++level) {
      const std::vector<TPageCopy>& row = FLevels[level];
      for (std::size_t i = 0; i < row.size(); ++i) {
        const int32_t left = i == 0 ? 0 : row[i - 1].Number;
        const int32_t right = i + 1 == row.size() ? 0 : row[i + 1].Number;
        if (row[i].Left != left || row[i].Right != right) {
          return "sibling links of page " + std::to_string(row[i].Number) + " on level " +
                 std::to_string(level) + ": " + std::to_string(row[i].Left) + "/" +
                 std::to_string(row[i].Right) + " instead of " + std::to_string(left) + "/" +
                 std::to_string(right);
        }
      }
    }
    if (FLeafDepth >= 0) return CheckLeafChain(FLevels[static_cast<std::size_t>(FLeafDepth)]);
    return {};
  }


  // The slot's free chain: pages without entries, no page twice.
  std::string CheckFreeChain(int32_t slot, std::set<int32_t>& pages) {
    SelectIndex(FCursor, FFile, slot);
    TIndexDefinition definition;
    FFile.GetIndexDefinition(slot, definition);
    for (int32_t number = definition.NextFreePage; number != 0;) {
      if (!pages.insert(number).second) return "free page " + std::to_string(number) + " used twice";
      TPage* page = nullptr;
      if (!FCursor.GetPage(number, false, page)) return "table changed";
      const int32_t keyCount = page->KeyCount;
      const int32_t next = page->RightPage;
      FCursor.PutPage(page);
      if (keyCount != 0) return "free page " + std::to_string(number) + " holds entries";
      number = next;
    }
    return {};
  }

  // The slot's raw chain from its data root.
  std::string CheckRawChain(int32_t slot, std::set<int32_t>& pages) {
    SelectIndex(FCursor, FFile, slot);
    for (int32_t number = FFile.GetDataRootPageNumber(slot); number != 0;) {
      if (!pages.insert(number).second) return "raw page " + std::to_string(number) + " used twice";
      TPage* page = nullptr;
      if (!FCursor.GetPage(number, false, page)) return "table changed";
      const uint8_t type = page->PageType;
      const int32_t next = page->RightPage;
      FCursor.PutPage(page);
      if (type != TPage::RawPageType) return "raw chain reaches page " + std::to_string(number);
      number = next;
    }
    return {};
  }

  // Every permanent slot's tree, free chain and raw chain, and that together they use each page
  // of the file exactly once. The cursor keeps its index.
  std::string CheckFile() {
    const int32_t selected = FCursor.IndexPosition;
    // A page read from the file takes the table's read lock: the check gives back what it took.
    const bool lockedBefore = FCursor.Table == nullptr || FCursor.Table->ReadLocked;
    std::string problem;
    try {
      problem = CheckAllSlots();
    } catch (const EQORVEXEngineError& error) {
      // A page that cannot be read as written (a torn write, say) is a broken rule too.
      problem = "a page of the file raises " + std::to_string(error.ErrorCode);
    }
    SelectIndex(FCursor, FFile, selected);
    if (!lockedBefore) FCursor.ReadUnlockTable();
    return problem;
  }

  // The BLOB file against the live records of the cursor's table: each BLOB a record names is a
  // chain whose blocks carry the record's signature, link back to each other and hold exactly
  // the first block's length; no block lies in two chains or in a chain and the free chain; and
  // chains and free chain together use every block of the file. Nothing for a table without BLOB
  // fields.
  std::string CheckBlobChains() {
    TDataTable& table = *FCursor.Table;
    if (table.GetBlobFieldCount() == 0) return {};
    TBlobFile& file = *table.BlobFile;
    const int32_t used = file.GetPhysicalBlocksUsed();
    std::set<int32_t> blocks;
    std::vector<TFieldDefinition> fields;
    for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
      TFieldDefinition field;
      if (table.GetFieldDefinitionByPos(position, field) && field.DataType == dtBlob) fields.push_back(field);
    }
    for (int32_t number = 1; number <= FCursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      if (!FCursor.GetRecord(number, false, 1, record)) return "table changed";
      std::vector<uint8_t> copy(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + record->RecordSize);
      const bool deleted = record->GetIsDeleted();
      FCursor.PutRecord(record);
      if (deleted) continue;
      for (const TFieldDefinition& field : fields) {
        int32_t first;
        int32_t signature;
        std::memcpy(&first, copy.data() + field.Offset + 1, 4);
        std::memcpy(&signature, copy.data() + field.Offset + 5, 4);
        const std::string at = "record " + std::to_string(number) + " field " + field.Name.Get() + ": ";
        if ((copy[field.Offset] != 0) != (first != 0)) return at + "null flag and reference disagree";
        if (first == 0) continue;
        std::string problem = WalkBlobChain(file, first, signature, used, blocks);
        if (!problem.empty()) return at + problem;
      }
    }
    for (int32_t number = file.Header.NextFreeBlock; number != 0;) {
      if (number < 0 || number > used) return "free chain leaves the file at " + std::to_string(number);
      if (!blocks.insert(number).second) return "free block " + std::to_string(number) + " is also in use";
      TBlock* block = nullptr;
      if (!file.GetBlock(&FCursor, number, false, 1, block)) return "table changed";
      number = block->NextBlockNumber;
      file.PutBlock(block);
    }
    if (static_cast<int32_t>(blocks.size()) != used) {
      return "chains and free chain use " + std::to_string(blocks.size()) + " of " + std::to_string(used) +
             " blocks";
    }
    return {};
  }

 private:
  std::string CheckAllSlots() {
    std::set<int32_t> pages;
    for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
      if (FFile.GetIsTemporary(slot)) continue;
      TIndexDefinition definition;
      FFile.GetIndexDefinition(slot, definition);
      std::vector<TEntry> keys;
      std::string problem;
      if (definition.RootPage != 0) problem = CheckTree(slot, keys, pages);
      if (problem.empty()) problem = CheckFreeChain(slot, pages);
      if (problem.empty()) problem = CheckRawChain(slot, pages);
      if (!problem.empty()) return "slot " + std::to_string(slot) + ": " + problem;
    }
    const int32_t used = FFile.GetPhysicalPagesUsed();
    if (static_cast<int32_t>(pages.size()) != used ||
        (!pages.empty() && (*pages.begin() != 1 || *pages.rbegin() != used))) {
      return "the trees and chains use " + std::to_string(pages.size()) + " of " + std::to_string(used) +
             " pages";
    }
    return {};
  }

  struct TPageCopy {
    int32_t Number = 0;
    uint8_t Type = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    int32_t Capacity = 0;
    int32_t UsedBytes = 0;
    bool Compressed = false;
    bool KeepsCounts = true;
    std::vector<TEntry> Entries;
    std::vector<int32_t> Counts;
  };

  // The chain the index orders walk, read page by page from the first leaf along the right
  // links: every leaf of the tree once, in the tree's order, and nothing else. The walk stops
  // after one page more than the tree has leaves, so a chain that runs in a circle is reported.
  std::string CheckLeafChain(const std::vector<TPageCopy>& leaves) {
    std::size_t reached = 0;
    for (int32_t number = leaves.front().Number; number != 0; ++reached) {
      if (reached >= leaves.size())
        return "leaf chain runs on past the last of " + std::to_string(leaves.size()) + " leaves to page " +
               std::to_string(number);
      if (number != leaves[reached].Number)
        return "leaf chain reaches page " + std::to_string(number) + " where the tree has page " +
               std::to_string(leaves[reached].Number);
      TPage* page = nullptr;
      if (!FCursor.GetPage(number, false, page)) return "table changed";
      number = page->RightPage;
      FCursor.PutPage(page);
    }
    if (reached != leaves.size())
      return "leaf chain ends after " + std::to_string(reached) + " of " + std::to_string(leaves.size()) + " leaves";
    return {};
  }

  int32_t Compare(const std::string& a, const std::string& b) const {
    return FCursor.CompareKeys(Bytes(a), Bytes(b), FCursor.KeySize);
  }

  std::string Copy(int32_t number, TPageCopy& copy) {
    TPage* page = nullptr;
    if (!FCursor.GetPage(number, false, page)) return "table changed";
    copy.Number = number;
    copy.Type = page->PageType;
    copy.Left = page->LeftPage;
    copy.Right = page->RightPage;
    copy.Capacity = page->GetMaximumKeyEntries();
    copy.UsedBytes = page->UsedBytes;
    copy.Compressed = page->GetIsCompressedLeaf();
    copy.KeepsCounts = page->GetKeepsCounts();
    for (int32_t i = 1; i <= page->KeyCount; ++i) {
      copy.Entries.push_back({KeyOf(page->GetKeyEntryPtr(i), page->KeySize), page->GetRecordNumber(i)});
      copy.Counts.push_back(page->GetLowerKeyEntryCount(i));
    }
    const bool freed = page->Freed;
    FCursor.PutPage(page);
    if (freed) return "page " + std::to_string(number) + " of the tree is freed";
    return {};
  }

  std::string Walk(int32_t number, int32_t depth, std::vector<TEntry>& keys, std::string& first,
                   int32_t& count) {
    if (depth > TDataCursor::MaxIndexLevels) return "tree deeper than the limit";
    if (!FPages->insert(number).second) return "page " + std::to_string(number) + " reached twice";
    TPageCopy page;
    std::string problem = Copy(number, page);
    if (!problem.empty()) return problem;
    const std::string at = "page " + std::to_string(number) + ": ";
    const bool root = depth == 0;
    const bool leaf = page.Type == TPage::LeafPageType || page.Type == TPage::RootLeafPageType;
    const uint8_t expected = root ? (leaf ? TPage::RootLeafPageType : TPage::RootPageType)
                                  : (leaf ? TPage::LeafPageType : TPage::InnerPageType);
    if (page.Type != expected)
      return at + "type " + std::to_string(page.Type) + " at depth " + std::to_string(depth);
    if (page.Entries.empty()) return at + "no entries";
    if (!root && !page.Compressed && static_cast<int32_t>(page.Entries.size()) < page.Capacity / 2) {
      return at + "underfull: " + std::to_string(page.Entries.size()) + " of " +
             std::to_string(page.Capacity);
    }
    if (static_cast<int32_t>(page.Entries.size()) > page.Capacity) return at + "overfull";
    if (page.Compressed && page.UsedBytes > TPage::DataSize) return at + "compressed entries do not fit";
    for (std::size_t i = 1; i < page.Entries.size(); ++i) {
      if (Compare(page.Entries[i - 1].Key, page.Entries[i].Key) >= 0) return at + "entries out of order";
    }
    if (FLevels.size() <= static_cast<std::size_t>(depth))
      FLevels.resize(static_cast<std::size_t>(depth) + 1);
    first = page.Entries.front().Key;
    if (leaf) {
      if (FLeafDepth == -1) FLeafDepth = depth;
      if (FLeafDepth != depth) return at + "leaf at depth " + std::to_string(depth);
      count = static_cast<int32_t>(page.Entries.size());
      keys.insert(keys.end(), page.Entries.begin(), page.Entries.end());
      page.Entries.clear();
      FLevels[static_cast<std::size_t>(depth)].push_back(std::move(page));
      return {};
    }
    count = 0;
    for (std::size_t i = 0; i < page.Entries.size(); ++i) {
      std::string childFirst;
      int32_t childCount = 0;
      problem = Walk(page.Entries[i].Reference, depth + 1, keys, childFirst, childCount);
      if (!problem.empty()) return problem;
      if (page.Entries[i].Key != childFirst)
        return at + "entry " + std::to_string(i + 1) + " is not its child's first key";
      if (page.KeepsCounts && page.Counts[i] != childCount) {
        return at + "entry " + std::to_string(i + 1) + " counts " + std::to_string(page.Counts[i]) +
               " keys, its child holds " + std::to_string(childCount);
      }
      count += childCount;
    }
    page.Entries.clear();
    FLevels[static_cast<std::size_t>(depth)].push_back(std::move(page));
    return {};
  }

  std::string WalkBlobChain(TBlobFile& file, int32_t first, int32_t signature, int32_t used,
                            std::set<int32_t>& blocks) {
    const int32_t dataSize = file.GetBlockBufferSize();
    int64_t length = -1;
    int64_t sum = 0;
    int32_t previous = 0;
    for (int32_t number = first; number != 0;) {
      const std::string at = "block " + std::to_string(number) + ": ";
      if (number < 0 || number > used) return at + "outside the file";
      if (!blocks.insert(number).second) return at + "in two chains";
      TBlock* block = nullptr;
      if (!file.GetBlock(&FCursor, number, false, 1, block)) return "table changed";
      const TBlockCopy copy = {block->BlobSignature, block->BlobLength, block->BlockLength, block->PrevBlockNumber,
                           block->NextBlockNumber};
      file.PutBlock(block);
      if (copy.Signature != signature) return at + "signature " + std::to_string(copy.Signature);
      if (copy.Previous != previous) return at + "previous link " + std::to_string(copy.Previous);
      if (length < 0) length = copy.Length;
      if (copy.Used > dataSize || (copy.Next != 0 && copy.Used != dataSize)) {
        return at + "holds " + std::to_string(copy.Used) + " bytes";
      }
      sum += copy.Used;
      previous = number;
      number = copy.Next;
    }
    if (sum != length) return "chain holds " + std::to_string(sum) + " of " + std::to_string(length) + " bytes";
    return {};
  }

  // The fields of a block that a chain walk compares.
  struct TBlockCopy {
    int32_t Signature;
    int32_t Length;
    int32_t Used;
    int32_t Previous;
    int32_t Next;
  };

  TDataCursor& FCursor;
  TIndexFile& FFile;
  bool FByTheTable = false;
  std::vector<std::vector<TPageCopy>> FLevels;
  int32_t FLeafDepth = -1;
  std::set<int32_t>* FPages = nullptr;
};

// A table with a data file of one integer field and an index file, and a cursor on it.
class TIndexTest : public TEngineTest {
 protected:
  TDataTable& NewIndexedTable(const std::string& name, bool inMemory = false, bool encrypted = false) {
    TDataTable& table = NewTable(name, true, inMemory);
    table.DataFile->CreateDataFile(0, 0, 1, 0, encrypted, encrypted ? "secret" : "", {}, 0,
                                   LayOut({Field(1, "Value", dtInteger)}));
    table.DataFile->WriteHeader(false);
    table.DataFile->WriteFields();
    table.IndexFile->CreateFile();
    table.IndexFile->WriteHeader(false);
    return table;
  }

  std::unique_ptr<TDataCursor> NewCursor(TDataTable& table, int32_t slot) {
    auto cursor = std::make_unique<TDataCursor>(&Directory);
    cursor->Table = &table;
    cursor->Exclusive = table.Exclusive;
    SelectIndex(*cursor, *table.IndexFile, slot);
    return cursor;
  }

  // Writes the table's caches and headers, closes both files and opens them again.
  void Reopen(TDataTable& table) {
    table.FlushBuffers(false, false, false, false, false);
    table.IndexFile->CloseFile();
    table.DataFile->CloseFile();
    table.DataFile->OpenFile();
    table.IndexFile->OpenFile();
  }

  std::string IndexDiskBytes(const TDataTable& table) const {
    return ReadWholeFile(table.IndexFile->FileName).value_or("");
  }

  void PutIndexDiskBytes(const TDataTable& table, const std::string& bytes) {
    WriteWholeFile(table.IndexFile->FileName, bytes);
  }
};

}  // namespace kestrova::engine_tests
