// The table image of TDataTable: the table's three files read into one buffer, and a buffer of
// that form written back over them. The image comes from outside the table (a stream), so every
// size and header in it is checked against the receiving table before a byte is written.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/support/errors.h"
#include "db/support/scrambler.h"
#include "platform/base/byte_order.h"

using namespace kestrova;

namespace {

// The image grows in steps of this many bytes and is padded to a multiple of it.
constexpr int32_t ImageStep = 4096;
constexpr int32_t SizeItem = 4;

// One file's part of an image: where its bytes start and how many there are.
struct TImagePart {
  int64_t Position = 0;
  int32_t Size = 0;
};

// The parts of an image, each behind its size: false when a size is negative or a part passes
// the end of the image.
bool SplitImage(const std::vector<uint8_t>& image, int32_t partCount, TImagePart* parts) {
  int64_t position = 0;
  const int64_t end = static_cast<int64_t>(image.size());
  for (int32_t i = 0; i < partCount; ++i) {
    if (position + SizeItem > end) return false;
    const int32_t size = GetLittleEndian<int32_t>(image.data() + position);
    position += SizeItem;
    if (size < 0 || position + size > end) return false;
    parts[i] = {position, size};
    position += size;
  }
  return true;
}

template <typename THeader>
THeader HeaderOf(const std::vector<uint8_t>& image, const TImagePart& part, bool encrypted) {
  THeader header;
  std::memcpy(&header, image.data() + part.Position, sizeof(THeader));
  if (encrypted) DecryptBuffer(&header, sizeof(THeader), TScramblerSeeds::GetTableSeeds());
  return header;
}

// The fields of the image's data part must lay out records as the table's do.
bool SameFields(const std::vector<uint8_t>& image, const TImagePart& part, const TDataFile& file) {
  const int32_t count = file.Header.FieldCount;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(FieldDefinitionSize) * count);
  std::memcpy(bytes.data(), image.data() + part.Position + DataHeaderSize, bytes.size());
  if (file.GetEncrypted()) DecryptBuffer(bytes.data(), bytes.size(), TScramblerSeeds::GetTableSeeds());
  for (int32_t i = 0; i < count; ++i) {
    TFieldDefinition theirs;
    std::memcpy(&theirs, bytes.data() + static_cast<std::size_t>(i) * FieldDefinitionSize, FieldDefinitionSize);
    TFieldDefinition ours;
    if (!file.GetFieldDefinitionByPos(i + 1, ours)) return false;
    if (theirs.FieldNo != ours.FieldNo || theirs.DataType != ours.DataType || theirs.SubType != ours.SubType ||
        theirs.PhysicalSize != ours.PhysicalSize || theirs.Offset != ours.Offset) {
      return false;
    }
  }
  return true;
}

bool DataPartFits(const std::vector<uint8_t>& image, const TImagePart& part, const TDataFile& file) {
  if (part.Size < DataHeaderSize) return false;
  const TDataHeader header = HeaderOf<TDataHeader>(image, part, false);
  const TDataHeader& ours = file.Header;
  if (header.VersionNum != ours.VersionNum || header.FieldCount != ours.FieldCount ||
      header.RecordSize != ours.RecordSize || header.BlobFieldCount != ours.BlobFieldCount ||
      header.Encrypted != ours.Encrypted || header.BlobBlockSize != ours.BlobBlockSize) {
    return false;
  }
  if (header.NextNewRecord < 1 || header.NextFreeRecord < 0 || header.NextFreeRecord >= header.NextNewRecord) {
    return false;
  }
  const int64_t expected = DataHeaderSize + int64_t{FieldDefinitionSize} * header.FieldCount +
                           (int64_t{header.NextNewRecord} - 1) * header.RecordSize;
  return expected == part.Size && SameFields(image, part, file);
}

bool IndexPartFits(const std::vector<uint8_t>& image, const TImagePart& part, const TIndexFile& file) {
  if (part.Size < IndexHeaderSize) return false;
  const TIndexHeader header = HeaderOf<TIndexHeader>(image, part, file.GetEncrypted());
  if (header.VersionNum != CurrentIndexVersion || header.NextNewPage < 1 || header.RecordCount < 0 ||
      int64_t{header.NextNewPage} * IndexHeaderSize != part.Size) {
    return false;
  }
  // The keys of every slot must be built as the table builds them.
  const TIndexHeader& ours = file.Header;
  if (header.IndexCount != ours.IndexCount || header.NoPrimaryIndex != ours.NoPrimaryIndex) return false;
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    const TIndexDefinition& a = header.Indexes[slot];
    const TIndexDefinition& b = ours.Indexes[slot];
    if (a.KeySize != b.KeySize || a.KeyFieldCount != b.KeyFieldCount || a.Unique != b.Unique ||
        a.Descending != b.Descending || a.CaseInsensitive != b.CaseInsensitive || a.Compression != b.Compression ||
        a.KeyFields != b.KeyFields || a.DescendingFields != b.DescendingFields) {
      return false;
    }
  }
  return true;
}

bool BlobPartFits(const std::vector<uint8_t>& image, const TImagePart& part, const TBlobFile& file) {
  if (part.Size < BlobHeaderSize) return false;
  const TBlobHeader header = HeaderOf<TBlobHeader>(image, part, file.GetEncrypted());
  const int32_t blocksUsed = header.NextNewBlock - 1;
  return header.VersionNum == CurrentBlobVersion && header.NextNewBlock >= 1 && header.NextFreeBlock >= 0 &&
         header.NextFreeBlock <= blocksUsed &&
         BlobHeaderSize + int64_t{blocksUsed} * file.GetBlockSize() == part.Size;
}

// Writes a part over a file from its start and cuts the file there.
void WritePart(TFileHandler& file, const std::vector<uint8_t>& image, const TImagePart& part) {
  file.LockFileHandler();
  try {
    if (file.Seek(0, 0) != 0) RaiseError(QORVEX_WRITEERR);
    file.Write(image.data() + part.Position, part.Size);
    file.Write(nullptr, 0);
  } catch (...) {
    file.UnlockFileHandler();
    throw;
  }
  file.UnlockFileHandler();
}

// Reads a file from its start into the image behind its size item; the next position.
int64_t ReadPart(TFileHandler& file, std::vector<uint8_t>& image, int64_t position, int64_t size) {
  PutLittleEndian<int32_t>(image.data() + position, static_cast<int32_t>(size));
  position += SizeItem;
  if (size > 0) {
    if (file.Seek(0, 0) != 0) RaiseError(QORVEX_READERR);
    file.Read(image.data() + position, static_cast<int32_t>(size));
  }
  return position + size;
}

}  // namespace

int32_t TDataTable::GetBufferSize() const {
  return IsOpen ? static_cast<int32_t>(ImageBuffer.size()) : 0;
}

void TDataTable::ResizeMemoryBuffer(int32_t size) {
  if (size < 1) {
    ImageBuffer = {};
    return;
  }
  const int64_t rounded = (int64_t{size} + ImageStep - 1) / ImageStep * ImageStep;
  if (rounded > static_cast<int64_t>(ImageBuffer.size())) ImageBuffer.resize(static_cast<std::size_t>(rounded), 0);
}

int32_t TDataTable::LoadFromBuffer(uint8_t* destination, int32_t position, int32_t count) {
  if (!IsOpen || position < 0 || count <= 0 || position >= GetBufferSize()) return 0;
  const int32_t copied = std::min(count, GetBufferSize() - position);
  std::memcpy(destination, ImageBuffer.data() + position, static_cast<std::size_t>(copied));
  return copied;
}

int32_t TDataTable::SaveToBuffer(const uint8_t* source, int32_t position, int32_t count) {
  if (!IsOpen) return 0;
  if (position < 0 || count < 0 || int64_t{position} + count > INT32_MAX) RaiseTableError(QORVEX_INVALIDBLOBLEN);
  if (count == 0) {
    ResizeMemoryBuffer(position);
    return 0;
  }
  ResizeMemoryBuffer(position + count);
  std::memcpy(ImageBuffer.data() + position, source, static_cast<std::size_t>(count));
  return count;
}

void TDataTable::LockImageFiles(bool lock) {
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), HasBlobFields() ? BlobFile.get() : nullptr};
  for (TFileHandler* file : files) {
    if (file == nullptr || !file->IsOpen) continue;
    if (lock) {
      file->LockFileHandler();
    } else {
      file->UnlockFileHandler();
    }
  }
}

void TDataTable::BeginBufferLoad() {
  if (!IsOpen) return;
  if (GetIsRemote()) {
    LoadRemoteImage();
    return;
  }
  EndImage();
  // The image must hold the table as its users see it, changes still in the caches included.
  FlushBuffers(false, false, false, false, false);
  ReadLockTable();
  LockImageFiles(true);
  ImageState = TImageState::Loading;
  try {
    const bool blobs = HasBlobFields();
    const int64_t dataSize = DataFile->GetFileSize();
    const int64_t indexSize = IndexFile->GetFileSize();
    const int64_t blobSize = blobs ? BlobFile->GetFileSize() : 0;
    const int64_t total = dataSize + indexSize + 2 * SizeItem + (blobs ? blobSize + SizeItem : 0);
    if (total > INT32_MAX - ImageStep) RaiseTableError(QORVEX_INTERNALLIMIT);
    ImageBuffer = {};
    ResizeMemoryBuffer(static_cast<int32_t>(total));
    int64_t position = ReadPart(*DataFile, ImageBuffer, 0, dataSize);
    position = ReadPart(*IndexFile, ImageBuffer, position, indexSize);
    if (blobs) ReadPart(*BlobFile, ImageBuffer, position, blobSize);
  } catch (...) {
    try {
      EndImage();
    } catch (...) {
      // The read's own error is the one to report.
    }
    throw;
  }
}

void TDataTable::EndBufferLoad() {
  if (!IsOpen) return;
  EndImage();
}

void TDataTable::BeginBufferSave() {
  if (!IsOpen) return;
  EndImage();
  if (GetIsRemote()) {
    // The server holds the files and their locks.
    ImageState = TImageState::Saving;
    return;
  }
  CheckNoRepairNeeded();
  WriteLockTable();
  LockImageFiles(true);
  ImageState = TImageState::Saving;
}

void TDataTable::EndBufferSave(bool discard) {
  if (!IsOpen) return;
  if (GetIsRemote() && !discard && ImageState == TImageState::Saving) {
    PackRemoteImage();
    EndImage();
    return;
  }
  try {
    if (!discard && ImageState == TImageState::Saving) {
      if (ImageBuffer.empty()) {
        EmptyTableByImage();
      } else {
        try {
          ReplaceFilesByImage();
        } catch (...) {
          // Files replaced in part are out of step: the sign a write set stays, and so does
          // the table's mark here.
          if (WriteSignSet) MarkNeedingRepair();
          throw;
        }
      }
    }
  } catch (...) {
    try {
      EndImage();
    } catch (...) {
      // The write's own error is the one to report.
    }
    throw;
  }
  EndImage();
}

void TDataTable::LoadRemoteImage() {
  EndImage();
  int32_t size = 0;
  if (Unpack(&size, sizeof(size)) != sizeof(size)) RaiseError(QORVEX_UNCOMPRESS);
  // The size comes from the server: it must be the item that follows, whole.
  if (size < 0 || size > Directory->Session->RemainingReplySize() - 4) RaiseError(QORVEX_UNCOMPRESS);
  std::vector<uint8_t> image(static_cast<std::size_t>(size));
  if (Unpack(image.data(), size) != size) RaiseError(QORVEX_UNCOMPRESS);
  ImageBuffer = std::move(image);
  ImageState = TImageState::Loading;
}

void TDataTable::PackRemoteImage() {
  const auto size = static_cast<int32_t>(ImageBuffer.size());
  Pack(&size, sizeof(size));
  Pack(ImageBuffer.data(), size);
}

void TDataTable::EndImage() {
  const TImageState state = ImageState;
  ImageState = TImageState::None;
  ImageBuffer = {};
  if (state == TImageState::None) return;
  LockImageFiles(false);
  if (state == TImageState::Loading) {
    ReadUnlockTable();
  } else {
    WriteUnlockTable();
  }
}

void TDataTable::EmptyTableByImage() {
  const int32_t stamps[] = {DataFile->Header.LastUpdateStamp, IndexFile->Header.LastUpdateStamp,
                            HasBlobFields() ? static_cast<int32_t>(BlobFile->Header.LastUpdateStamp) : 0};
  EmptyTable();
  IndexFile->FreePageBuffers(true);
  // Emptying resets the stamps: they go on from where other programs last saw them instead.
  DataFile->Header.LastUpdateStamp = stamps[0];
  IndexFile->Header.LastUpdateStamp = stamps[1];
  if (HasBlobFields()) BlobFile->Header.LastUpdateStamp = stamps[2];
  FlushBuffers(true, true, true, true, false);
}

void TDataTable::ReplaceFilesByImage() {
  const bool blobs = HasBlobFields();
  TImagePart parts[3];
  const bool fits = SplitImage(ImageBuffer, blobs ? 3 : 2, parts) && DataPartFits(ImageBuffer, parts[0], *DataFile) &&
                    IndexPartFits(ImageBuffer, parts[1], *IndexFile) &&
                    (!blobs || BlobPartFits(ImageBuffer, parts[2], *BlobFile));
  if (!fits) RaiseTableError(QORVEX_HEADERCORRUPT);
  const int32_t stamps[] = {DataFile->Header.LastUpdateStamp, IndexFile->Header.LastUpdateStamp,
                            blobs ? static_cast<int32_t>(BlobFile->Header.LastUpdateStamp) : 0};
  // The caches describe the files being replaced: none of their changes may reach the new ones.
  DataFile->FreeRecordBuffers();
  IndexFile->FreePageBuffers(false);
  IndexFile->FreePageBuffers(true);
  if (blobs) {
    BlobFile->DropReleasedChains();
    BlobFile->FreeBlockBuffers();
  }
  // The image's data header goes down with the write sign set: the files are out of step until
  // the last header below is written.
  ImageBuffer[static_cast<std::size_t>(parts[0].Position) + offsetof(TDataHeader, WriteSign)] = 1;
  WritePart(*DataFile, ImageBuffer, parts[0]);
  WritePart(*IndexFile, ImageBuffer, parts[1]);
  if (blobs) WritePart(*BlobFile, ImageBuffer, parts[2]);
  FreeBuffers(true, true);
  // Each header is written once more with a stamp past the one other programs last saw, so that
  // they take the new contents for a change; the data header last, clearing the sign.
  IndexFile->Header.LastUpdateStamp = stamps[1];
  IndexFile->WriteHeader(true);
  if (blobs) {
    BlobFile->Header.LastUpdateStamp = stamps[2];
    BlobFile->WriteHeader(true);
  }
  if (Directory->Session->ForceBufferFlush) {
    IndexFile->Flush();
    if (blobs) BlobFile->Flush();
  }
  DataFile->Header.LastUpdateStamp = stamps[0];
  EndFilesWrite(true);
  if (Directory->Session->ForceBufferFlush) DataFile->Flush();
}
