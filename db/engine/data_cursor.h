// TDataCursor, one open view of one table: its position and current index, its range and
// filters, its own copies of definitions, and the locks and key comparison that its reads rely
// on. A cursor is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/qorvexen.h"

class TDataDirectory;
class TDataTable;
class TRecordsBitmap;

class TDataCursor {
 public:
  // Index positions besides the primary index (0) and the secondary ones (1 to 30).
  static constexpr uint8_t DeletedIndexPosition = kestrova::DeletedIndexSlot;
  static constexpr uint8_t TextIndexPosition = kestrova::TextIndexSlot;
  static constexpr uint8_t PhysicalOrderPosition = 255;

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

  // The next item of the cursor's copy of a server reply into destination (capacity bytes): its
  // length. Raises 15002 when the copy does not hold a whole item there or it does not fit.
  int32_t LocalUnpack(void* destination, int32_t capacity);

  // Not owned: the database owns the cursor's registration and the table.
  TDataDirectory* const Directory;
  TDataTable* Table = nullptr;
  bool Exclusive = false;
  bool ReadOnlyAttribute = false;
  int32_t PhysicalRecordNumber = 0;
  uint8_t IndexPosition = 0;
  // The current index's key description.
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  uint8_t Descending = 0;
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
};
