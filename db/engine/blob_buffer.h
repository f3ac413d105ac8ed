// TBlobBuffer, the content of one BLOB that a cursor holds open: read whole from its chain of
// blocks at the opening, changed in memory, and written to a chain of new blocks when its record
// is posted. Owned by its TDataCursor and used by that cursor's thread only.
#pragma once

#include <cstdint>
#include <vector>

class TDataCursor;

namespace kestrova {

// A chain's blocks in order as a reader found them, with the signature it checked and the BLOB
// file's generation of blocks then (see TBlobFile::GetBlocksGeneration): they hold while no
// block has been freed and the cache not dropped since.
struct TChainRead {
  int32_t FirstBlock = 0;
  int32_t Signature = 0;
  uint64_t BlocksGeneration = 0;
  std::vector<int32_t> Blocks;
};

}  // namespace kestrova

// One BLOB that a post rewrote: the chain it wrote and the chain the record named before. The
// old chain stays intact until the record naming the new one is stored.
struct TBlobChainChange {
  int32_t Handle = 0;
  int32_t RecordNumber = 0;
  int32_t NewFirstBlock = 0;
  int32_t NewSignature = 0;
  int32_t OldFirstBlock = 0;
  int32_t OldSignature = 0;
};

class TBlobBuffer {
 public:
  // The longest content a BLOB holds: its length is an int32 in the file.
  static constexpr int64_t MaxSize = INT32_MAX;

  explicit TBlobBuffer(TDataCursor* cursor);
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;
  virtual ~TBlobBuffer();

  // Resizes the content, zero-filling what it gains; Modified when the size changes.
  // Requires: 0 <= size.
  void SetSize(int32_t size);
  // The most opens UseCount holds: a further open of the BLOB is refused, since a count gone
  // round to 0 would let the next free end the buffer under its other opens.
  static constexpr uint16_t MaxUseCount = UINT16_MAX;
  // Requires: UseCount is below MaxUseCount.
  void IncUseCount() { ++UseCount; }
  // Stops at 0.
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }
  // Loads the content of the chain at FirstBlock (none for 0), starting again when the table is
  // found changed on the way. A chain that names no block of the file, leads back into itself or
  // claims more bytes than the file holds raises 8963; a block of another signature 8708 (another
  // program changed the BLOB); a chain shorter than its length 8711.
  void Read();
  // Writes the content (not empty) under Signature to a chain of blocks taken from the free chain
  // or appended; FirstBlock becomes its first block. The chain the BLOB had is left as it is, for
  // the poster to free once the record naming the new chain is stored. A failure gives the new
  // blocks back and leaves FirstBlock as it was.
  void Write();
  // The BLOB no longer names a chain (FirstBlock 0); its old chain is the poster's to free.
  void Remove();
  uint8_t* GetBuffer() { return Buffer.data(); }
  const uint8_t* GetOldBuffer() const { return OldBuffer.data(); }
  // Keeps a copy of the content as it is now, the old text of a text-indexed field.
  void SaveBuffer();

  // Not owned: the cursor owns its buffers.
  TDataCursor* const Cursor;
  bool Modified = false;
  int32_t Signature = 0;
  int32_t RecordNumber = 0;
  uint16_t FieldNumber = 0;
  int32_t FirstBlock = 0;
  // The signature that the chain at FirstBlock carries: Signature until a post gives a new one.
  int32_t FirstBlockSignature = 0;
  std::vector<uint8_t> Buffer;
  // The chain Read loaded last.
  kestrova::TChainRead LastRead;
  std::vector<uint8_t> OldBuffer;
  int32_t Size = 0;
  int32_t OldSize = 0;
  uint8_t OpenMode = 0;
  uint16_t UseCount = 0;
  bool AutoFree = false;
  int32_t RemoteHandle = 0;
  // The number by which the record's field names this buffer while it is open (negated there).
  int32_t Handle = 0;
};
