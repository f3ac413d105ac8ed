/*
 * Keeps the header of a BLOB file in step between memory and disk, and opens, creates, checks,
 * repairs and closes the file. Header is the working copy: ReadStoredHeader fetches and decrypts
 * the stored record, and WriteHeader stamps a new version of it and writes an encrypted copy when
 * the table is encrypted. Changes mark HeaderModified, without which an unforced WriteHeader does
 * nothing. The stamp is how CheckForChanges notices that the stored header has moved on. An
 * ordinary open tests only length and version, so the block counters are judged separately by
 * CheckHeader.
 */
#include "db/engine/blob_file.h"

#include <algorithm>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/qorvexen.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/scrambler.h"

using namespace kestrova;

TBlobFile::TBlobFile(TDataTable* table) : Table(table) {
  SetUpNewHeader();
  // SetUpNewHeader marks the header as changed; clearing that keeps an unforced WriteHeader from
  // writing before anything has really changed.
  Header.HeaderModified = 0;
}

TBlobFile::~TBlobFile() {
  try {
    CloseFile();
  } catch (...) {
    // Closing reports nothing worth raising from a destructor.
  }
}

void TBlobFile::OpenFile() {
  OpenFile(true);
}

void TBlobFile::OpenFile(bool notForRepair) {
  if (IsOpen) return;
  TFileHandler::OpenFile();
  try {
    if (GetSize() < BlobHeaderSize) RaiseBlobError(QORVEX_HEADERCORRUPT);
    TBlobHeader stored;
    ReadStoredHeader(stored);
    Header = stored;
    // Header is already filled here because CheckRepairableVersion judges Header, not the local
    // copy.
    if (stored.VersionNum != CurrentBlobVersion) {
      if (notForRepair) RaiseBlobError(QORVEX_OLDVERSION);
      CheckRepairableVersion();
    }
    SizeBlockCache();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TBlobFile::CloseFile() {
  DropReleasedChains();
  FreeBlockBuffers();
  // Nobody may hold a block of a closed file.
  FBlocks.ForgetDetached();
  TFileHandler::CloseFile();
}

void TBlobFile::CreateFile() {
  FreeBlockBuffers();
  SetUpNewHeader();
  TFileHandler::CreateFile();
  SizeBlockCache();
}

void TBlobFile::SizeBlockCache() {
  FCapacity = ConfiguredCapacity();
  // With 512-byte blocks this gives 32; a block larger than 16,384 bytes would give 0, so the
  // minimum of 1 still lets the wanted block be read.
  FReadAheadBlocks = std::max(1, 16384 / FBlockSize);
}

void TBlobFile::ReadHeader() {
  ReadStoredHeader(Header);
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && Header.HeaderModified == 0) return false;
  // The sum is done unsigned so that the stamp wraps after 2,147,483,647 instead of overflowing.
  // Wrapping does no harm, since CheckForChanges tests stamps for inequality, not order.
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  // Encryption works in place, so it is given a copy and Header stays readable.
  TBlobHeader stored = Header;
  if (GetEncrypted()) EncryptBuffer(&stored, BlobHeaderSize, TScramblerSeeds::GetTableSeeds());
  {
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseBlobError(QORVEX_WRITEERR);
    Write(&stored, BlobHeaderSize);
  }
  if (Table != nullptr) Table->HeadersWritten = true;
  // Cleared only after the write: if that raises, the mark stays and a later unforced call tries
  // again.
  Header.HeaderModified = 0;
  return true;
}

void TBlobFile::UpdateHeaderStamp() {
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  Header.HeaderModified = 1;
  if (Table != nullptr) Table->HeadersWritten = true;
}

std::function<void()> TBlobFile::WriteEmptiedHeader() {
  // Captures the whole header by value, stamp and change mark included, before any field is
  // touched. It also holds this object's pointer, so it must not be called after the object is
  // gone.
  std::function<void()> takeBack = [this, before = Header] { Header = before; };
  Header.VersionNum = CurrentBlobVersion;
  Header.NextNewBlock = 1;
  Header.NextFreeBlock = 0;
  Header.HeaderModified = 1;
  WriteHeaderOrTakeBack([this] { WriteHeader(true); }, takeBack);
  // WriteHeader has just cleared the mark; setting it again makes the next unforced WriteHeader
  // write once more.
  Header.HeaderModified = 1;
  return takeBack;
}

void TBlobFile::CutBehindHeader() {
  const bool sync = Table != nullptr && Table->Directory != nullptr && Table->Directory->Session != nullptr &&
                    Table->Directory->Session->ForceBufferFlush;
  CutBehind(BlobHeaderSize, sync);
}

void TBlobFile::CheckHeader() const {
  if (Header.VersionNum != CurrentBlobVersion) RaiseBlobError(QORVEX_OLDVERSION);
  const int32_t used = GetPhysicalBlocksUsed();
  const int32_t head = Header.NextFreeBlock;
  // A head equal to the last block is valid: with NextNewBlock 4, blocks 1 to 3 are in use and the
  // head may be 0 to 3.
  if (Header.NextNewBlock < 1 || head < 0 || head > used) RaiseBlobError(QORVEX_HEADERCORRUPT);
  // Blocks the header counts must be in the file. More blocks than it counts are left by a
  // post that wrote its new chain but not yet the header: they are unused, and reused later.
  // During a transaction the header also counts the blocks its changes took, which are written
  // only at the commit: the file may then end before them.
  if (Table != nullptr && Table->GetTransactionInProgress()) return;
  const int64_t fileSize = const_cast<TBlobFile*>(this)->GetSize();
  // Widened before multiplying: 5,000,000 blocks of 512 bytes make 2,560,000,000, past the range
  // of int32_t.
  if (BlobHeaderSize + int64_t{used} * FBlockSize > fileSize) RaiseBlobError(QORVEX_HEADERCORRUPT);
}

void TBlobFile::CheckRepairableVersion() {
  // Another version is taken only when it is the one thing wrong.
  const uint8_t stored = Header.VersionNum;
  // CheckHeader would stop at the version, so the current one stands in during the call and the
  // stored one is put back for RepairHeader to report.
  Header.VersionNum = CurrentBlobVersion;
  try {
    CheckHeader();
  } catch (const EQORVEXEngineError&) {
    Header.VersionNum = stored;
    RaiseBlobError(QORVEX_OLDVERSION);
  }
  Header.VersionNum = stored;
}

bool TBlobFile::RepairHeader(TDataCursor* cursor, bool verifyOnly) {
  bool sound = true;
  auto report = [&](const std::string& text) {
    sound = false;
    if (cursor != nullptr) cursor->DoRepairLog(text + (verifyOnly ? "" : ", error fixed"));
  };
  if (Header.VersionNum != CurrentBlobVersion) report("Invalid version number in BLOB header");
  int64_t size = std::max<int64_t>(GetSize(), BlobHeaderSize);
  // A file of 1,324 bytes with 512-byte blocks has 812 bytes behind the header: one whole block
  // and a surplus of 300, so the size becomes 1,024.
  const int64_t surplus = (size - BlobHeaderSize) % FBlockSize;
  if (surplus != 0) {
    report("BLOB blocks not aligned on even block size boundaries");
    if (!verifyOnly) {
      FreeBlockBuffers();
      size -= surplus;
      {
        THandlerLock lock(*this);
        if (Seek(size, 0) != size) RaiseBlobError(QORVEX_WRITEERR);
        Write(nullptr, 0);
      }
      const TDataSession* session =
          Table != nullptr && Table->Directory != nullptr ? Table->Directory->Session : nullptr;
      if (session != nullptr && session->ForceBufferFlush) Flush();
    }
  }
  // The division drops any surplus left in place by verifyOnly, so both modes arrive at the same
  // block count.
  const int64_t blocks = (size - BlobHeaderSize) / FBlockSize;
  if (Header.NextNewBlock != blocks + 1) {
    report("Physical BLOB block count not correct");
    if (!verifyOnly) Header.NextNewBlock = static_cast<int32_t>(blocks + 1);
  }
  const int32_t head = Header.NextFreeBlock;
  if ((blocks == 0 && head != 0) || head < 0 || head > blocks) {
    report("Invalid free BLOB block pointer in header");
    // The chain is emptied, not mended: the blocks it linked are no longer reachable from the
    // header.
    if (!verifyOnly) Header.NextFreeBlock = 0;
  }
  if (!verifyOnly) {
    Header.VersionNum = CurrentBlobVersion;
    Header.HeaderModified = 1;
  }
  return sound;
}

bool TBlobFile::CheckForChanges() {
  TBlobHeader stored;
  ReadStoredHeader(stored);
  if (stored.LastUpdateStamp == Header.LastUpdateStamp) return false;
  // Tested before the assignment, so a header of another version raises and leaves Header as it
  // was.
  if (stored.VersionNum != CurrentBlobVersion) RaiseBlobError(QORVEX_HEADERCORRUPT);
  Header = stored;
  return true;
}

int64_t TBlobFile::GetFileSize() const {
  return BlobHeaderSize + int64_t{GetPhysicalBlocksUsed()} * FBlockSize;
}

void TBlobFile::SetBlockSize(int32_t blockSize) {
  const int32_t size = blockSize == 0 ? 512 : blockSize;
  if (size == FBlockSize) return;
  // Every cached block is laid out for the old size.
  FreeBlockBuffers();
  FBlockStack.FreeAllBlocks();
  FBlockSize = size;
}

void TBlobFile::UnpackStaticTableInfo() {
  TBlobHeader header;
  if (Table == nullptr || Table->Unpack(&header, BlobHeaderSize) != BlobHeaderSize) RaiseError(QORVEX_UNCOMPRESS);
  header.HeaderModified = 0;
  // The counters size the file's blocks: a server's copy is held to the same rules as a file's.
  // A table without BLOB fields has no BLOB file, and its header copy is never used.
  const int64_t used = int64_t{header.NextNewBlock} - 1;
  // The counter was widened before subtracting 1, so even the lowest int32_t value cannot
  // overflow.
  const bool unused = Table->DataFile->GetBlobFieldCount() == 0;
  if (!unused && (header.NextNewBlock < 1 || header.NextFreeBlock < 0 || header.NextFreeBlock > used)) {
    RaiseBlobError(QORVEX_HEADERCORRUPT);
  }
  Header = header;
}

bool TBlobFile::WriteLock() { return SlotWriteLock(*this); }

bool TBlobFile::WriteUnLock() { return SlotWriteUnlock(*this); }

bool TBlobFile::ReadLock(uint16_t& slot) { return SlotReadLock(*this, slot); }

bool TBlobFile::ReadUnlock(uint16_t slot) { return SlotReadUnlock(*this, slot); }

void TBlobFile::RaiseBlobError(uint16_t code) const {
  const std::string database = Table != nullptr ? Table->GetProperDataDirectoryName() : std::string();
  const std::string table = Table != nullptr ? Table->TableName : FileName;
  RaiseError(code, {}, {}, database, table);
}

bool TBlobFile::GetEncrypted() const {
  return Table != nullptr && Table->DataFile != nullptr && Table->DataFile->GetEncrypted();
}

void TBlobFile::ReadStoredHeader(TBlobHeader& header) {
  {
    // Held across both calls, because the read depends on the position the seek has set.
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseBlobError(QORVEX_READERR);
    Read(&header, BlobHeaderSize);
  }
  if (GetEncrypted()) DecryptBuffer(&header, BlobHeaderSize, TScramblerSeeds::GetTableSeeds());
  // The stored byte can be 1, since WriteHeader copies the header before clearing the mark; a
  // header just read has no changes to write.
  header.HeaderModified = 0;
}

void TBlobFile::SetUpNewHeader() {
  Header = TBlobHeader{};
  Header.LastUpdateStamp = 0;
  Header.VersionNum = CurrentBlobVersion;
  Header.NextFreeBlock = 0;
  Header.NextNewBlock = 1;
  // Marked as changed so that the first unforced WriteHeader after CreateFile puts it on disk.
  Header.HeaderModified = 1;
}

void TBlobFile::BeforeWrite() {
  if (Table != nullptr) Table->BeforeFilesWrite();
}
