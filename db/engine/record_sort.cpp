// The record sort of a data file, which the query engine runs on its own result tables: in
// memory when the record cache holds every record, else through sorted runs in temporary files
// merged in levels of at most kestrova::SortMergeFanIn runs, the last merge writing the output,
// past the records first where a writer cut off must leave each record once (sort_output.cpp).
#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/engine/work_file.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/scrambler.h"
#include "platform/base/byte_order.h"

using namespace kestrova;

namespace {

constexpr char RunFileExtension[] = ".SRT";
// Every sort key ends with the record ID and then the record's physical number. The ID gives
// equal keys their record-ID order; the number makes the order total even where a damaged table
// repeats an ID, so that every path and every fan-in give the same order.
constexpr int32_t SortKeyTailSize = 8;

// One record with its sort key, wherever the two are held. Prefix, when not 0, is the key's
// first eight bytes as one number, which orders most pairs of byte-ordered keys without reading
// the keys themselves.
struct TSortEntry {
  uint8_t* Key;
  uint8_t* Record;
  uint64_t Prefix = 0;
};

// A BLOB that a record names: the first block of its chain and the signature it carries.
struct TChainReference {
  int32_t FirstBlock;
  int32_t Signature;
};

// Where a merge puts the entries it takes in order; false stops the merge.
class TEntrySink {
 public:
  virtual ~TEntrySink() = default;
  virtual bool Put(const TSortEntry& entry) = 0;
};

// Holds a handler's section across a seek and the transfer after it.
template <typename TTransfer>
void UnderHandlerLock(TFileHandler& file, TTransfer transfer) {
  file.LockFileHandler();
  struct TUnlock {
    TFileHandler& File;
    ~TUnlock() { File.UnlockFileHandler(); }
  } unlock{file};
  transfer();
}

// One sorted run: a work file of entries (the sort key, then the record), each scrambled as the
// table's records are, so that an encrypted table's records never stand plain on disk. The file
// is gone when the object is, and a disk file's name before: a program cut off leaves none.
class TRunFile {
 public:
  TRunFile(const std::string& directory, bool inMemory)
      : FFile(CreateWorkFile(directory, RunFileExtension, inMemory, true)) {}
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;
  ~TRunFile() { DeleteWorkFile(FFile); }

  void Append(const uint8_t* bytes, int32_t length, int64_t entries) {
    if (Seek(FSize, 0) != FSize) RaiseCode(QORVEX_WRITEERR);
    FFile->Write(bytes, length);
    FSize += length;
    Entries += entries;
  }

  void ReadAt(int64_t position, uint8_t* bytes, int32_t length) {
    if (Seek(position, 0) != position) RaiseCode(QORVEX_READERR);
    FFile->Read(bytes, length);
  }

  int64_t Entries = 0;

 private:
  int64_t Seek(int64_t position, int32_t origin) { return FFile->Seek(position, origin); }
  [[noreturn]] void RaiseCode(uint16_t code) const { RaiseError(code, {}, {}, {}, FFile->FileName); }

  std::unique_ptr<TFileHandler> FFile;
  int64_t FSize = 0;
};

}  // namespace

// The state of one sort: the sort fields and key layout, the output's options and position, and
// the runs, all released when the sorter goes, whatever happened.
class TDataFile::TRecordSorter {
 public:
  struct TOptions {
    bool RemoveDuplicates;
    intptr_t UserData;
    bool Grouping;
    pSortCallback GroupCallback;
    bool Finishing;
    pSortCallback FinishCallback;
    bool Filtering;
    pSortCallback FilterCallback;
    int32_t MaxRecords;
  };

  // How far a sort got, for its caller to set right after a failure.
  struct TProgress {
    TSortOutputReach Reach = TSortOutputReach::None;
    // The sort runs in memory: the record cache holds every record, and the sort leaves the
    // cached records as they were, so that written again they put the file back.
    bool InMemory = false;
  };

  TRecordSorter(TDataFile& file, int32_t fieldCount, std::span<const TFieldDefinition* const> fields,
                bool caseInsensitive, const TOptions& options, TProgress& progress,
                std::vector<int32_t>* sortedRecordIDs);
  TRecordSorter(const TRecordSorter&) = delete;
  TRecordSorter& operator=(const TRecordSorter&) = delete;

  void Sort();

 private:
  class TOutput;
  class TRunWriter;
  class TRunReader;

  void CheckFields() const;
  void BuildKey(const uint8_t* record, int32_t recordNumber, uint8_t* key) const;
  // -1, 0 or 1; without the tail, records that differ only in ID and number are equal.
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, bool includeTail) const;
  void SortEntries(std::vector<TSortEntry>& entries) const;
  void SortInMemory();
  void SortThroughRuns();
  // Phase one: the data file's live records as sorted runs of at most recordsPerRun records.
  void WriteRuns(int32_t recordsPerRun, std::vector<std::unique_ptr<TRunFile>>& runs);
  // Merges the runs into the sink; false when the sink stopped it.
  bool Merge(std::span<const std::unique_ptr<TRunFile>> runs, TEntrySink& sink);
  int32_t FanIn() const { return std::max(2, SortMergeFanIn.load()); }
  int32_t EntrySize() const { return FKeySize + FRecordSize; }
  // A record of the data file, or an entry of a run, as stored and back.
  void Scramble(uint8_t* bytes, int32_t length) const;
  void Unscramble(uint8_t* bytes, int32_t length) const;
  // From here on the output may reach the file: past the records, where the file says so first.
  void BeginOutput();
  // Ends the file after count output records and makes the header say so.
  void FinishFile(int32_t count);
  // Whether records may be left out of the output other than deleted ones.
  bool DropsRecords() const {
    return FOptions.RemoveDuplicates || FOptions.Grouping || FOptions.MaxRecords >= 0;
  }
  // The chains of the records the sort reads, and of those it writes: a chain that no output
  // record names goes with the records that were dropped.
  void NoteInputChains(const uint8_t* record);
  void NoteOutputRecord(const uint8_t* record);
  // Once the output is the file's: the chains of dropped records are released, to be freed by the
  // next flush, which writes the header that ends the file before it.
  void ReleaseDroppedChains();

  TDataFile& FFile;
  std::vector<TFieldDefinition> FFields;
  bool FCaseInsensitive;
  TOptions FOptions;
  int32_t FRecordSize;
  uint16_t FLanguageID;
  uint16_t FSortID;
  // Bytes of the fields' part of a key, and of the whole key with its tail.
  int32_t FFieldsSize = 0;
  int32_t FKeySize = 0;
  TProgress& FProgress;
  // The records that the output follows in the file until it stands whole: 0 when it is written
  // in place.
  int32_t FOutputBase = 0;
  // The BLOB fields, when the sort may drop records that name chains; else none.
  std::vector<TFieldDefinition> FBlobFields;
  std::vector<TChainReference> FInputChains;
  std::vector<int32_t> FOutputChains;
  // The IDs of the output records in their order, when the caller asks for them.
  std::vector<int32_t>* FSortedRecordIDs;
};

// ---------------------------------------------------------------------------------------------
// The output: the sorted records from the first record on, with duplicates dropped, groups
// folded and filtered, and the limit kept. The last record written is kept in the buffer until
// the next one comes, so that its group can still grow or be dropped.

class TDataFile::TRecordSorter::TOutput final : public TEntrySink {
 public:
  TOutput(TRecordSorter& sorter, int32_t bufferRecords, bool renumber)
      : FSorter(sorter),
        FOptions(sorter.FOptions),
        FRecordSize(sorter.FRecordSize),
        FBufferRecords(std::max(bufferRecords, 1)),
        FRenumber(renumber),
        FComparesKeys(sorter.FOptions.RemoveDuplicates || sorter.FOptions.Grouping),
        FStopped(sorter.FOptions.MaxRecords == 0) {}

  bool Put(const TSortEntry& entry) override {
    if (FStopped) return false;
    const bool sameKey =
        FComparesKeys && FHaveLast && FSorter.CompareKeys(entry.Key, FLastKey.data(), false) == 0;
    if (FOptions.Grouping) return PutGrouped(entry, sameKey);
    if (FOptions.RemoveDuplicates && sameKey) return true;
    Append(entry);
    if (LimitReached(FCount)) FStopped = true;
    return !FStopped;
  }

  // Closes the last group and writes what the buffer holds; the number of output records.
  int32_t Finish() {
    if (FOptions.Grouping && FHaveLast && !FStopped) CloseGroup();
    WriteBuffer();
    return FCount;
  }

 private:
  bool PutGrouped(const TSortEntry& entry, bool sameKey) {
    // The callbacks work on a copy: a cached record stays as the table holds it.
    FCurrent.assign(entry.Record, entry.Record + FRecordSize);
    if (!FHaveLast) {
      Call(FOptions.GroupCallback, true, FCurrent.data(), FCurrent.data());
    } else if (sameKey) {
      Call(FOptions.GroupCallback, false, FCurrent.data(), Last());
      return true;
    } else {
      Call(FOptions.GroupCallback, true, Last(), FCurrent.data());
      CloseGroup();
      if (LimitReached(FGroups)) {
        FStopped = true;
        return false;
      }
    }
    Append(TSortEntry{entry.Key, FCurrent.data()});
    return true;
  }

  // Finishes and filters the group row in the buffer; only a kept group counts.
  void CloseGroup() {
    if (FOptions.Finishing) Call(FOptions.FinishCallback, false, Last(), Last());
    if (FOptions.Filtering && !Call(FOptions.FilterCallback, false, Last(), Last())) {
      --FCount;
      --FBuffered;
      return;
    }
    ++FGroups;
  }

  bool LimitReached(int32_t count) const { return FOptions.MaxRecords >= 0 && count >= FOptions.MaxRecords; }

  bool Call(pSortCallback callback, bool first, uint8_t* source, uint8_t* target) const {
    return callback != nullptr ? callback(FOptions.UserData, first, source, target) : true;
  }

  uint8_t* Last() { return FBuffer.get() + static_cast<std::size_t>(FBuffered - 1) * FRecordSize; }

  void Append(const TSortEntry& entry) {
    if (FBuffered == FBufferRecords) WriteBuffer();
    // Not zeroed: every byte is copied in before it is written.
    if (!FBuffer)
      FBuffer =
          std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(FBufferRecords) * FRecordSize);
    ++FBuffered;
    ++FCount;
    uint8_t* place = Last();
    std::memcpy(place, entry.Record, static_cast<std::size_t>(FRecordSize));
    if (FRenumber) {
      PutLittleEndian<int32_t>(place + RecordNumberOffset, FCount);
      PutLittleEndian<int32_t>(place + RecordIDOffset, FCount);
    }
    if (FComparesKeys) FLastKey.assign(entry.Key, entry.Key + FSorter.FKeySize);
    FHaveLast = true;
  }

  void WriteBuffer() {
    if (FBuffered == 0) return;
    for (int32_t i = 0; i < FBuffered; ++i) {
      uint8_t* record = FBuffer.get() + static_cast<std::size_t>(i) * FRecordSize;
      // Final now: a group row in the buffer is closed before the buffer is written.
      FSorter.NoteOutputRecord(record);
      FSorter.Scramble(record, FRecordSize);
    }
    TDataFile& file = FSorter.FFile;
    const int32_t firstRecord = FSorter.FOutputBase + FCount - FBuffered + 1;
    const int64_t position = file.RecordPosition(firstRecord);
    const int32_t length = FBuffered * FRecordSize;
    if (FSorter.FOutputBase == 0) FSorter.FProgress.Reach = TSortOutputReach::OverRecords;
    // Noted before the write: a failed one may have stored some of the records.
    file.NoteRecordsStored(firstRecord);
    UnderHandlerLock(file, [&] {
      if (file.Seek(position, 0) != position) file.RaiseDataError(QORVEX_WRITEERR);
      file.Write(FBuffer.get(), length);
    });
    file.Table->HeadersWritten = true;
    ++file.FPhysicalWrites;
    FBuffered = 0;
  }

  TRecordSorter& FSorter;
  const TOptions& FOptions;
  const int32_t FRecordSize;
  const int32_t FBufferRecords;
  const bool FRenumber;
  // Keys are compared only to drop duplicates and to find groups.
  const bool FComparesKeys;
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBuffered = 0;
  // Output records so far, the buffered ones included; groups kept so far.
  int32_t FCount = 0;
  int32_t FGroups = 0;
  // The key of the last output record (the group row while grouping).
  std::vector<uint8_t> FLastKey;
  bool FHaveLast = false;
  std::vector<uint8_t> FCurrent;
  bool FStopped;
};

// ---------------------------------------------------------------------------------------------
// Runs: a writer that fills one new run file, and a reader that walks one run in blocks.

class TDataFile::TRecordSorter::TRunWriter final : public TEntrySink {
 public:
  TRunWriter(TRecordSorter& sorter, std::unique_ptr<TRunFile> run)
      : FSorter(sorter),
        FEntrySize(sorter.EntrySize()),
        FCapacity(std::max(1, SortRunBytes / sorter.EntrySize())),
        FRun(std::move(run)) {
    FBuffer.resize(static_cast<std::size_t>(FCapacity) * FEntrySize);
  }

  bool Put(const TSortEntry& entry) override {
    if (FBuffered == FCapacity) Flush();
    uint8_t* place = FBuffer.data() + static_cast<std::size_t>(FBuffered) * FEntrySize;
    std::memcpy(place, entry.Key, static_cast<std::size_t>(FSorter.FKeySize));
    std::memcpy(place + FSorter.FKeySize, entry.Record, static_cast<std::size_t>(FSorter.FRecordSize));
    FSorter.Scramble(place, FEntrySize);
    ++FBuffered;
    return true;
  }

  std::unique_ptr<TRunFile> Close() {
    Flush();
    return std::move(FRun);
  }

 private:
  void Flush() {
    if (FBuffered == 0) return;
    FRun->Append(FBuffer.data(), FBuffered * FEntrySize, FBuffered);
    FBuffered = 0;
  }

  TRecordSorter& FSorter;
  const int32_t FEntrySize;
  const int32_t FCapacity;
  std::unique_ptr<TRunFile> FRun;
  std::vector<uint8_t> FBuffer;
  int32_t FBuffered = 0;
};

class TDataFile::TRecordSorter::TRunReader {
 public:
  TRunReader(TRecordSorter& sorter, TRunFile& run, int32_t bufferEntries)
      : FSorter(sorter), FRun(run), FEntrySize(sorter.EntrySize()), FCapacity(std::max(bufferEntries, 1)) {}

  // Moves to the next entry; false at the end of the run.
  bool Next() {
    if (++FCurrent < FLoaded) return true;
    const int64_t left = FRun.Entries - FRead;
    if (left <= 0) return false;
    FLoaded = static_cast<int32_t>(std::min<int64_t>(left, FCapacity));
    FBuffer.resize(static_cast<std::size_t>(FLoaded) * FEntrySize);
    FRun.ReadAt(FRead * FEntrySize, FBuffer.data(), FLoaded * FEntrySize);
    for (int32_t i = 0; i < FLoaded; ++i)
      FSorter.Unscramble(FBuffer.data() + static_cast<std::size_t>(i) * FEntrySize, FEntrySize);
    FRead += FLoaded;
    FCurrent = 0;
    return true;
  }

  TSortEntry Entry() {
    uint8_t* place = FBuffer.data() + static_cast<std::size_t>(FCurrent) * FEntrySize;
    return TSortEntry{place, place + FSorter.FKeySize};
  }

 private:
  TRecordSorter& FSorter;
  TRunFile& FRun;
  const int32_t FEntrySize;
  const int32_t FCapacity;
  std::vector<uint8_t> FBuffer;
  int64_t FRead = 0;
  int32_t FLoaded = 0;
  int32_t FCurrent = -1;
};

// ---------------------------------------------------------------------------------------------
// The sorter.

TDataFile::TRecordSorter::TRecordSorter(TDataFile& file, int32_t fieldCount,
                                        std::span<const TFieldDefinition* const> fields, bool caseInsensitive,
                                        const TOptions& options, TProgress& progress,
                                        std::vector<int32_t>* sortedRecordIDs)
    : FFile(file),
      FCaseInsensitive(caseInsensitive),
      FOptions(options),
      FRecordSize(file.Header.RecordSize),
      FLanguageID(file.Header.LanguageID),
      FSortID(file.Header.SortID),
      FProgress(progress),
      FSortedRecordIDs(sortedRecordIDs) {
  if (fieldCount < 0 || fieldCount > MaxFieldCount || static_cast<std::size_t>(fieldCount) > fields.size())
    FFile.RaiseDataError(QORVEX_FLDLIMIT);
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TFieldDefinition* field = fields[static_cast<std::size_t>(i)];
    if (field == nullptr) FFile.RaiseDataError(QORVEX_INVALIDFLDTYPE);
    FFields.push_back(*field);
  }
  CheckFields();
  for (const TFieldDefinition& field : FFields) FFieldsSize += GetIndexedSize(field) + 1;
  FKeySize = FFieldsSize + SortKeyTailSize;
  const TBlobFile* blobFile = FFile.Table != nullptr ? FFile.Table->BlobFile.get() : nullptr;
  if (DropsRecords() && FFile.GetBlobFieldCount() > 0 && blobFile != nullptr && blobFile->IsOpen) {
    for (int32_t position = 1; position <= FFile.GetFieldCount(); ++position) {
      const TFieldDefinition* field = FFile.FieldDefinitionAt(position);
      if (field != nullptr && field->DataType == dtBlob) FBlobFields.push_back(*field);
    }
  }
  if (FSortedRecordIDs != nullptr) FSortedRecordIDs->clear();
}

void TDataFile::TRecordSorter::CheckFields() const {
  for (const TFieldDefinition& field : FFields) {
    if (IsAutoIncField(field)) continue;
    if (field.Calculated != 0 || field.Offset < FirstFieldOffset ||
        field.Offset + 1 + field.PhysicalSize > FRecordSize) {
      RaiseError(QORVEX_INVALIDFLDTYPE, {}, {}, FFile.GetProperDataDirectoryName(), FFile.GetTableName(),
                 field.Name.Get());
    }
  }
}

void TDataFile::TRecordSorter::BuildKey(const uint8_t* record, int32_t recordNumber, uint8_t* key) const {
  int32_t position = 0;
  for (const TFieldDefinition& field : FFields) {
    position += MakeKeyField(field, record, FRecordSize, FCaseInsensitive, field.Descending != 0, FLanguageID,
                             FSortID, key + position);
  }
  FlipIntegerBits(GetLittleEndian<int32_t>(record + RecordIDOffset), key + position);
  FlipIntegerBits(recordNumber, key + position + 4);
}

int32_t TDataFile::TRecordSorter::CompareKeys(const uint8_t* key1, const uint8_t* key2,
                                              bool includeTail) const {
  // Without a language the key bytes already sort as the fields do, descending ones inverted.
  if (FLanguageID == 0) {
    const int result =
        std::memcmp(key1, key2, static_cast<std::size_t>(includeTail ? FKeySize : FFieldsSize));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  }
  int32_t position = 0;
  for (const TFieldDefinition& field : FFields) {
    int32_t used = 0;
    const int32_t result = CompareKeyField(field, field.Descending != 0, FLanguageID, FSortID,
                                           key1 + position, key2 + position, FFieldsSize - position, used);
    if (result != 0) return result;
    position += used;
  }
  if (!includeTail) return 0;
  const int result = std::memcmp(key1 + FFieldsSize, key2 + FFieldsSize, SortKeyTailSize);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void TDataFile::TRecordSorter::SortEntries(std::vector<TSortEntry>& entries) const {
  // Under a language the key bytes do not sort as the keys do: every entry's prefix stays 0.
  if (FLanguageID == 0) {
    for (TSortEntry& entry : entries) {
      uint64_t prefix = 0;
      for (int32_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < FKeySize ? entry.Key[i] : 0);
      entry.Prefix = prefix;
    }
  }
  std::sort(entries.begin(), entries.end(), [this](const TSortEntry& a, const TSortEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return CompareKeys(a.Key, b.Key, true) < 0;
  });
}

void TDataFile::TRecordSorter::Scramble(uint8_t* bytes, int32_t length) const {
  if (FFile.GetEncrypted())
    EncryptBuffer(bytes, static_cast<std::size_t>(length), TScramblerSeeds::GetTableSeeds());
}

void TDataFile::TRecordSorter::Unscramble(uint8_t* bytes, int32_t length) const {
  if (FFile.GetEncrypted())
    DecryptBuffer(bytes, static_cast<std::size_t>(length), TScramblerSeeds::GetTableSeeds());
}

void TDataFile::TRecordSorter::NoteInputChains(const uint8_t* record) {
  for (const TFieldDefinition& field : FBlobFields) {
    if (record[field.Offset] == 0) continue;
    const int32_t first = GetLittleEndian<int32_t>(record + field.Offset + BlobReferenceOffset);
    if (first != 0) {
      FInputChains.push_back({first, GetLittleEndian<int32_t>(record + field.Offset + BlobSignatureOffset)});
    }
  }
}

void TDataFile::TRecordSorter::NoteOutputRecord(const uint8_t* record) {
  if (FSortedRecordIDs != nullptr) FSortedRecordIDs->push_back(GetLittleEndian<int32_t>(record + RecordIDOffset));
  for (const TFieldDefinition& field : FBlobFields) {
    if (record[field.Offset] == 0) continue;
    const int32_t first = GetLittleEndian<int32_t>(record + field.Offset + BlobReferenceOffset);
    if (first != 0) FOutputChains.push_back(first);
  }
}

void TDataFile::TRecordSorter::ReleaseDroppedChains() {
  if (FInputChains.empty()) return;
  std::sort(FOutputChains.begin(), FOutputChains.end());
  TBlobFile& blobFile = *FFile.Table->BlobFile;
  for (const TChainReference& chain : FInputChains) {
    if (!std::binary_search(FOutputChains.begin(), FOutputChains.end(), chain.FirstBlock))
      blobFile.ReleaseChain(chain.FirstBlock, chain.Signature);
  }
  // The sort is not taken back: nothing needs the released chains' contents kept.
  blobFile.ReleasesStand();
}

void TDataFile::TRecordSorter::Sort() {
  FProgress.InMemory = static_cast<int64_t>(FFile.FRecords.Count()) + 1 == FFile.Header.NextNewRecord;
  if (FProgress.InMemory) {
    SortInMemory();
  } else {
    SortThroughRuns();
  }
}

void TDataFile::TRecordSorter::SortInMemory() {
  const std::vector<TRecord*> cachedRecords = FFile.FRecords.Sorted();
  std::vector<TSortEntry> entries;
  entries.reserve(cachedRecords.size());
  std::vector<uint8_t> keys(cachedRecords.size() * static_cast<std::size_t>(FKeySize));
  for (TRecord* cached : cachedRecords) {
    if (cached->GetIsDeleted()) continue;
    NoteInputChains(cached->GetRecordBufferPtr());
    uint8_t* key = keys.data() + entries.size() * static_cast<std::size_t>(FKeySize);
    BuildKey(cached->GetRecordBufferPtr(), cached->RecordNumber, key);
    entries.push_back(TSortEntry{key, cached->GetRecordBufferPtr()});
  }
  SortEntries(entries);
  // Group callbacks may fail half-way: their output is written only once all of it is made, so
  // that a failure leaves the file and the cached records as they were. Without them only a
  // write can fail, and the output goes out through a buffer of a run's size.
  const int32_t bufferRecords =
      FOptions.Grouping ? static_cast<int32_t>(entries.size()) : SortRunBytes / std::max(FRecordSize, 1);
  TOutput output(*this, bufferRecords, true);
  BeginOutput();
  for (const TSortEntry& entry : entries) {
    if (!output.Put(entry)) break;
  }
  FinishFile(output.Finish());
}

void TDataFile::TRecordSorter::SortThroughRuns() {
  FFile.FlushRecordBuffers();
  FFile.FreeRecordBuffers();
  const TDataSession& session = FFile.Session();
  const int32_t recordsPerRun =
      std::max(1, std::min(session.MaxTableDataBufferCount, SortRunBytes / std::max(EntrySize(), 1)));
  std::vector<std::unique_ptr<TRunFile>> runs;
  WriteRuns(recordsPerRun, runs);
  // Earlier merges only join runs into longer ones: dropping, folding and the limit belong to
  // the last merge alone, which sees every record in order. Each earlier merge joins the
  // shortest runs, and no more of them than the last merge needs gone, so that as few records
  // as possible are written twice.
  const std::size_t fanIn = static_cast<std::size_t>(FanIn());
  std::deque<std::unique_ptr<TRunFile>> pending(std::make_move_iterator(runs.begin()),
                                                std::make_move_iterator(runs.end()));
  runs.clear();
  while (pending.size() > fanIn) {
    const std::size_t count = std::min(fanIn, pending.size() - fanIn + 1);
    std::vector<std::unique_ptr<TRunFile>> joined;
    for (std::size_t i = 0; i < count; ++i) {
      joined.push_back(std::move(pending.front()));
      pending.pop_front();
    }
    TRunWriter writer(*this, std::make_unique<TRunFile>(session.GetPrivateDirectory(), FFile.InMemory));
    Merge(joined, writer);
    pending.push_back(writer.Close());
  }
  runs.assign(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  // A plain sort through runs keeps the records' IDs.
  const bool renumber = FOptions.RemoveDuplicates || FOptions.Grouping;
  TOutput output(*this, recordsPerRun, renumber);
  BeginOutput();
  Merge(runs, output);
  FinishFile(output.Finish());
}

void TDataFile::TRecordSorter::WriteRuns(int32_t recordsPerRun,
                                         std::vector<std::unique_ptr<TRunFile>>& runs) {
  const TDataSession& session = FFile.Session();
  const int32_t total = FFile.GetPhysicalRecordsUsed();
  std::vector<uint8_t> records(static_cast<std::size_t>(recordsPerRun) * FRecordSize);
  std::vector<uint8_t> keys(static_cast<std::size_t>(recordsPerRun) * FKeySize);
  std::vector<TSortEntry> entries;
  for (int32_t first = 1; first <= total; first += recordsPerRun) {
    const int32_t count = std::min(recordsPerRun, total - first + 1);
    const int64_t position = FFile.RecordPosition(first);
    UnderHandlerLock(FFile, [&] {
      if (FFile.Seek(position, 0) != position) FFile.RaiseDataError(QORVEX_READERR);
      FFile.Read(records.data(), count * FRecordSize);
    });
    ++FFile.FPhysicalReads;
    entries.clear();
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* record = records.data() + static_cast<std::size_t>(i) * FRecordSize;
      Unscramble(record, FRecordSize);
      if (record[RecordStatusOffset] != RecordLive) continue;
      NoteInputChains(record);
      uint8_t* key = keys.data() + entries.size() * static_cast<std::size_t>(FKeySize);
      BuildKey(record, first + i, key);
      entries.push_back(TSortEntry{key, record});
    }
    if (entries.empty()) continue;
    SortEntries(entries);
    TRunWriter writer(*this, std::make_unique<TRunFile>(session.GetPrivateDirectory(), FFile.InMemory));
    for (const TSortEntry& entry : entries) writer.Put(entry);
    runs.push_back(writer.Close());
  }
}

bool TDataFile::TRecordSorter::Merge(std::span<const std::unique_ptr<TRunFile>> runs, TEntrySink& sink) {
  if (runs.empty()) return true;
  const int32_t bufferEntries = std::max(1, SortRunBytes / static_cast<int32_t>(runs.size()) / EntrySize());
  std::vector<std::unique_ptr<TRunReader>> readers;
  // A heap of the readers that still have an entry, the smallest entry on top.
  std::vector<TRunReader*> heap;
  for (const std::unique_ptr<TRunFile>& run : runs) {
    readers.push_back(std::make_unique<TRunReader>(*this, *run, bufferEntries));
    if (readers.back()->Next()) heap.push_back(readers.back().get());
  }
  const auto later = [this](TRunReader* a, TRunReader* b) {
    return CompareKeys(a->Entry().Key, b->Entry().Key, true) > 0;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    TRunReader* reader = heap.back();
    if (!sink.Put(reader->Entry())) return false;
    if (reader->Next()) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  return true;
}

void TDataFile::TRecordSorter::BeginOutput() {
  if (!FFile.SortsPastRecords()) return;
  // Before the header's write: a failed one may have stored it.
  FProgress.Reach = TSortOutputReach::PastRecords;
  FOutputBase = FFile.BeginSortOutput();
}

void TDataFile::TRecordSorter::FinishFile(int32_t count) {
  TDataHeader& header = FFile.Header;
  if (FProgress.Reach == TSortOutputReach::PastRecords) {
    FProgress.Reach = TSortOutputReach::WholePastRecords;
    FFile.PlaceSortOutput(count);
  } else if (count < header.NextNewRecord - 1) {
    const int64_t end = FFile.RecordPosition(count + 1);
    UnderHandlerLock(FFile, [&] {
      if (FFile.Seek(end, 0) != end) FFile.RaiseDataError(QORVEX_WRITEERR);
      FFile.Write(nullptr, 0);
    });
    header.NextNewRecord = count + 1;
    header.HeaderModified = 1;
  }
  // Deleted records were left out: no slot of the chain holds one any more.
  FFile.SetNextFreeRecordNumber(0);
  if (DropsRecords()) FFile.Table->SetActualRecordCount(count);
  ReleaseDroppedChains();
}

// ---------------------------------------------------------------------------------------------

void TDataFile::SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields,
                                  bool caseInsensitive, bool removeDuplicates, intptr_t userData,
                                  bool grouping, pSortCallback groupCallback, bool finishing,
                                  pSortCallback finishCallback, bool filtering, pSortCallback filterCallback,
                                  int32_t maxRecords, std::vector<int32_t>* sortedRecordIDs) {
  const TRecordSorter::TOptions options{removeDuplicates, userData,  grouping,       groupCallback, finishing,
                                        finishCallback,   filtering, filterCallback, maxRecords};
  TRecordSorter::TProgress progress;
  try {
    TRecordSorter sorter(*this, fieldCount, fields, caseInsensitive, options, progress, sortedRecordIDs);
    sorter.Sort();
  } catch (...) {
    KeepRecordsAfterFailedSort(progress.Reach, progress.InMemory);
    throw;
  }
  FreeRecordBuffers();
}

void TDataFile::KeepRecordsAfterFailedSort(TSortOutputReach reach, bool inMemory) noexcept {
  // Until the output reaches the records, cached changes are the table's only copy of them.
  // Output past the records is cut off again; where that fails, or once the output stood whole
  // (and may be in its places in part), the table takes no change until a repair, which cuts it
  // off or puts it in place. Output written over the records in memory leaves every record as
  // it was in the cache: all of them are changes again, and written they put the file back.
  // Through runs, it overwrote records that only the runs held: the file keeps what the failure
  // left, some rows twice and others not at all. A temporary table is a statement's own, read by
  // nothing else and emptied by its next run.
  const bool repairs = reach == TSortOutputReach::WholePastRecords ||
                       (reach == TSortOutputReach::PastRecords && !DiscardSortOutput()) ||
                       (reach == TSortOutputReach::OverRecords && !inMemory);
  if (repairs) {
    FreeRecordBuffers();
    if (Table != nullptr && !Table->IsTemporary) Table->MarkNeedingRepair();
    return;
  }
  if (reach == TSortOutputReach::OverRecords) {
    for (TRecord* record : FRecords.Sorted()) record->Modified = true;
  }
  try {
    FlushRecordBuffers();
    FreeRecordBuffers();
  } catch (...) {
    // The records stay changed in the cache for the next flush; the sort's own error is the one
    // to report.
  }
}
