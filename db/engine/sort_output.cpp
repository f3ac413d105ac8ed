// Where a sort in place puts its output. The sort rewrites every record in a new place; written
// over the records themselves, a writer cut off part way leaves some records twice and others
// nowhere, and no repair can tell which copy is the one to keep. So a table that other programs
// and later opens see gets the sorted records past its records first, and moves them into their
// places only once they stand whole there. The data header's SortOutput byte says which state a
// cut leaves, for the repair to settle: past the records lies nothing that counts (cut it off),
// or the whole output (move it in place). The header is written whole at each step, so that its
// record count and that byte always change together.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

using namespace kestrova;

bool TDataFile::SortsPastRecords() const {
  return Table != nullptr && Table->SignsWrites() && GetPhysicalRecordsUsed() > 0;
}

int32_t TDataFile::BeginSortOutput() {
  // The sign goes first: the header written below carries it.
  Table->BeforeFilesWrite();
  // The records in their places on disk and the header counting them are what a cut goes back
  // to: cached changes are written first.
  FlushRecordBuffers();
  const TDataHeader before = Header;
  WriteHeaderOrTakeBack(
      [&] {
        Header.SortOutput = SortOutputLeftOver;
        WriteHeader(true);
      },
      [&] { Header = before; });
  SyncWhenForced();
  return GetPhysicalRecordsUsed();
}

void TDataFile::PlaceSortOutput(int32_t count) {
  SyncWhenForced();
  WriteSortOutput(SortOutputWhole);
  SyncWhenForced();
  MoveSortOutputInPlace(GetPhysicalRecordsUsed(), count);
}

bool TDataFile::DiscardSortOutput() noexcept {
  try {
    CutBehind(RecordPosition(Header.NextNewRecord), Session().ForceBufferFlush);
    WriteSortOutput(SortOutputNone);
    SyncWhenForced();
    return true;
  } catch (...) {
    // The header still says that nothing past the records counts: the repair cuts it off.
    return false;
  }
}

bool TDataFile::SortCutShort() const {
  // Any other value is damage, not a state: the header repair counts the records the file holds.
  return StoredWriteSign() &&
         (Header.SortOutput == SortOutputLeftOver || Header.SortOutput == SortOutputWhole);
}

bool TDataFile::SortOutputLeft() {
  if (!SortCutShort()) return false;
  // A header that cannot say where its records end is the header repair's to mend.
  if (Header.RecordSize < FirstFieldOffset || Header.NextNewRecord < 1) return false;
  return Header.SortOutput == SortOutputWhole || GetSize() > RecordPosition(Header.NextNewRecord);
}

void TDataFile::SettleSortOutput() {
  if (SortOutputLeft()) {
    const int32_t before = GetPhysicalRecordsUsed();
    const int64_t end = RecordPosition(before + 1);
    if (Header.SortOutput == SortOutputWhole) {
      // The output never holds more records than the ones it was made of.
      const int64_t output = std::max<int64_t>(GetSize() - end, 0) / Header.RecordSize;
      MoveSortOutputInPlace(before, static_cast<int32_t>(std::min<int64_t>(output, before)));
    } else {
      CutBehind(end, Session().ForceBufferFlush);
    }
  }
  if (Header.SortOutput == SortOutputNone) return;
  Header.SortOutput = SortOutputNone;
  Header.HeaderModified = 1;
}

void TDataFile::WriteSortOutput(uint8_t state) {
  {
    THandlerLock lock(*this);
    const int64_t at = offsetof(TDataHeader, SortOutput);
    if (Seek(at, 0) != at) RaiseDataError(QORVEX_WRITEERR);
    Write(&state, 1);
  }
  Header.SortOutput = state;
}

void TDataFile::MoveSortOutputInPlace(int32_t before, int32_t count) {
  const int32_t size = Header.RecordSize;
  const int32_t perMove = std::max(1, SortRunBytes / size);
  std::vector<uint8_t> records(static_cast<std::size_t>(std::min(perMove, std::max(count, 1))) * size);
  // The output never reaches its own first record: it lies past the before records, and holds
  // no more than they are.
  for (int32_t first = 1; first <= count; first += perMove) {
    const int32_t length = std::min(perMove, count - first + 1) * size;
    THandlerLock lock(*this);
    const int64_t from = RecordPosition(before + first);
    if (Seek(from, 0) != from) RaiseDataError(QORVEX_READERR);
    Read(records.data(), length);
    ++FPhysicalReads;
    const int64_t to = RecordPosition(first);
    // Noted before the write: a failed one may have stored some of the records.
    NoteRecordsStored(first);
    if (Seek(to, 0) != to) RaiseDataError(QORVEX_WRITEERR);
    Write(records.data(), length);
    ++FPhysicalWrites;
  }
  SyncWhenForced();
  const TDataHeader was = Header;
  WriteHeaderOrTakeBack(
      [&] {
        Header.NextNewRecord = count + 1;
        Header.NextFreeRecord = 0;
        Header.SortOutput = SortOutputLeftOver;
        WriteHeader(true);
      },
      [&] { Header = was; });
  SyncWhenForced();
  CutBehind(RecordPosition(count + 1), Session().ForceBufferFlush);
  // Nothing is left past the records: the next header write need not say anything of a sort,
  // and until it does, a cut finds nothing to cut off.
  Header.SortOutput = SortOutputNone;
  Header.HeaderModified = 1;
}

void TDataFile::SyncWhenForced() {
  if (Session().ForceBufferFlush) Flush();
}
