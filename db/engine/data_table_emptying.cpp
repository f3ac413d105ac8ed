// Emptying a table. Its files' headers are written emptied first, all of them, and only then are
// the caches dropped and the files cut: a failure while the headers are written writes back the
// headers stored before and takes back the ones in memory, so that the table is as it was, its
// unwritten changes still in the caches; a failure after that leaves an empty table, the bytes
// behind its headers unused. Each file emptied alone, as before, left a table whose files
// disagree (an index without keys over records still counted, blocks that no record names) and
// the caches' changes, dropped with one file and not with another, to be written into it.

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/engine/qorvexen.h"
#include "db/support/file_handler.h"

namespace {

// A file whose header the emptying wrote, or was writing when it failed.
struct TEmptiedHeader {
  TFileHandler* File = nullptr;
  // The header's bytes as stored before.
  std::vector<uint8_t> Stored;
  // Puts the header in memory back; empty for the header whose write failed (it did so itself).
  std::function<void()> TakeBack;
  std::function<void()> Cut;
};

// Reads the file's stored header, then writes its emptied one.
template <typename TFile>
void WriteEmptied(TFile& file, int32_t headerSize, std::vector<TEmptiedHeader>& written) {
  written.push_back({&file, file.ReadStart(headerSize), {}, [&file] { file.CutBehindHeader(); }});
  written.back().TakeBack = file.WriteEmptiedHeader();
}

// Puts every header written back as it was, in memory and on disk (the one whose write failed
// may be stored in part); false when a stored header could not be written back, or made durable
// with sync.
bool PutBack(std::vector<TEmptiedHeader>& written, bool sync) noexcept {
  bool back = true;
  for (TEmptiedHeader& header : written) {
    if (header.TakeBack) header.TakeBack();
    try {
      header.File->WriteStart(header.Stored, sync);
    } catch (...) {
      back = false;
    }
  }
  return back;
}

}  // namespace

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false);
}

void TDataTable::ClearHeaders() {
  std::vector<TEmptiedHeader> written;
  try {
    // The index first and the BLOBs last: a crash part-way leaves records without index keys or
    // BLOB blocks that no record names, never a record naming blocks that are gone.
    if (IndexFile->IsOpen) WriteEmptied(*IndexFile, kestrova::IndexHeaderSize, written);
    if (DataFile->IsOpen) WriteEmptied(*DataFile, kestrova::DataHeaderSize, written);
    if (HasBlobFields() && BlobFile->IsOpen) WriteEmptied(*BlobFile, kestrova::BlobHeaderSize, written);
  } catch (...) {
    // A header left emptied beside full files would have the table's changes go on over files
    // that disagree.
    if (PutBack(written, ForcedFlushes())) {
      ClearWriteSignAfterFailure();
    } else {
      MarkNeedingRepair();
    }
    throw;
  }
  // The headers count nothing the caches hold: dropped before a cut can fail, or the records,
  // pages and blocks would be written into the emptied files later.
  FreeBuffers(false, false);
  IndexFile->FreePageBuffers(true);
  if (HasBlobFields()) BlobFile->DropReleasedChains();
  // Every file is cut, whatever befell another's cut.
  std::exception_ptr failure;
  for (const TEmptiedHeader& header : written) {
    try {
      header.Cut();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Emptied, cut or not, the files are in step: the sign the headers' writes set goes.
  if (failure) {
    ClearWriteSignAfterFailure();
    std::rethrow_exception(failure);
  }
  ClearWriteSign();
}
