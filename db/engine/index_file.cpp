/*
 * Keeps the header of a table's index file in memory as Header, in step with the copy at the start
 * of the file, and edits the index slots it holds. A stored header is read, decrypted when the
 * data file is encrypted, checked and only then taken over; changes set HeaderModified, and
 * WriteHeader stores them under a new LastUpdateStamp, which CheckForChanges compares to notice
 * other writers. Temporary indexes take ordinary slots in Header, but their pages live in a
 * separate work file. What such a slot held for the index file waits in FKeptSlots and
 * FKeptCaches, and BuildStoredHeader and TakeStoredHeader translate between the two views. A slot
 * must therefore change kind through ChangeSlotKind, before its definition is filled in.
 */
#include "db/engine/index_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/page.h"
#include "db/engine/qorvexen.h"
#include "db/engine/work_file.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

// The extension of the file that holds the pages of temporary indexes.
constexpr char TemporaryIndexExtension[] = ".IDX";

// A Windows-1252 letter: a byte with a case partner, or one of the letters without one.
bool IsLetter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (AnsiUpperChar(c) != AnsiLowerChar(c)) return true;
  return byte == 0x83 || byte == 0xAA || byte == 0xB5 || byte == 0xBA || byte == 0xDF;
}

// A definition that keeps only what a vacated slot carries: its chains of pages.
TIndexDefinition KeptChains(const TIndexDefinition& definition) {
  TIndexDefinition kept = definition;
  TIndexFile::ClearIndexDefinition(kept);
  // ClearIndexDefinition preserves the repair flag, which is not part of the chains, so it is
  // reset separately.
  kept.RepairFlag = 0;
  return kept;
}

}  // namespace

// SetUpNewHeader marks the header modified; the flag is taken back because no file is open yet
// that could receive it.
TIndexFile::TIndexFile(TDataTable* table) : Table(table), FPageStack(this) {
  SetUpNewHeader();
  Header.HeaderModified = 0;
}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
    // Closing reports nothing worth raising from a destructor.
  }
}

// ---------------------------------------------------------------------------------------------
// Header and file.

void TIndexFile::OpenFile() {
  OpenFile(true);
}

// Opening an open file does nothing. With notForRepair a short, old or damaged file raises;
// otherwise a header that cannot be used is replaced by an empty one and HeaderLost tells the
// repair so. Header is assigned only after these decisions, and a failure on the way closes the
// file again before the exception goes on.
void TIndexFile::OpenFile(bool notForRepair) {
  if (IsOpen) return;
  TFileHandler::OpenFile();
  try {
    const bool whole = GetSize() >= IndexHeaderSize;
    if (!whole && notForRepair) RaiseIndexError(QORVEX_HEADERCORRUPT);
    TIndexHeader stored;
    if (whole) ReadStoredHeader(stored);
    StoredIndexCount = -1;
    HeaderLost = false;
    if (notForRepair) {
      // The version is tested before the limits, so a file of another version is reported as such
      // and not as a corrupt one.
      if (stored.VersionNum != CurrentIndexVersion) RaiseIndexError(QORVEX_OLDVERSION);
      CheckHeaderLimits(stored);
    } else if (!whole || !TakeHeaderForRepair(stored)) {
      // Past its header an index file holds nothing the records do not: the repair builds the
      // indexes again from them. The definitions the header held are gone with it, as when the
      // file itself is gone.
      HeaderLost = true;
      // Set again because TakeHeaderForRepair has run in between; nothing of a rejected header may
      // remain in these values.
      StoredIndexCount = -1;
      StoredTemporarySlots = 0;
      SetUpNewHeader();
      Header.NoPrimaryIndex = 1;
      // Copied so that the common path below, which assigns stored to Header, serves this case
      // too.
      stored = Header;
    }
    FKeptSlots.fill(TIndexDefinition{});
    Header = stored;
    // A header made by SetUpNewHeader arrives with the flag set; a freshly opened file starts with
    // nothing to write.
    Header.HeaderModified = 0;
    ResetStatistics();
  } catch (...) {
    CloseFile();
    throw;
  }
}

// Temporary indexes go first: returning their slots to the index file swaps the kept caches back
// into FCaches, so the page buffers are freed in their normal place. This method does not call
// WriteHeader itself, so header changes that must last have to be written beforehand.
void TIndexFile::CloseFile() {
  DeleteTemporaryIndexes();
  FreePageBuffers(true);
  FreePageBuffers(false);
  // Nobody may hold a page of a closed file.
  FDetached.clear();
  TFileHandler::CloseFile();
}

// Drops the pages and the temporary file of the former contents before the new file is created.
// The new header exists only in memory at this point, with HeaderModified set, so the next
// WriteHeader stores it even without force.
void TIndexFile::CreateFile() {
  FreePageBuffers(true);
  FreePageBuffers(false);
  CloseTemporaryFile();
  SetUpNewHeader();
  ResetStatistics();
  TFileHandler::CreateFile();
}

void TIndexFile::SetUpNewHeader() {
  Header = TIndexHeader{};
  FKeptSlots.fill(TIndexDefinition{});
  Header.VersionNum = CurrentIndexVersion;
  // Page numbers start at 1 because 0 stands for "no page" in the root and free-page fields.
  Header.NextNewPage = 1;
  TIndexDefinition& deleted = Header.Indexes[DeletedIndexSlot];
  deleted.Name.Set(DeletedIndexName);
  deleted.KeySize = DeletedKeySize;
  deleted.Compression = DeletedIndexCompression;
  TIndexDefinition& text = Header.Indexes[TextIndexSlot];
  text.Name.Set(TextIndexName);
  text.KeySize = TextKeySize;
  text.Compression = TextIndexCompression;
  Header.HeaderModified = 1;
}

// Reads the file's value into a local header, leaving Header and its unsaved changes alone.
int32_t TIndexFile::ReadStoredNextNewPage() {
  TIndexHeader stored;
  ReadStoredHeader(stored);
  return stored.NextNewPage;
}

// Unlike CheckForChanges this takes the stored header whatever its stamp. The limits are checked
// first, so a damaged header raises while Header is still the old one.
void TIndexFile::ReadHeader() {
  TIndexHeader stored;
  ReadStoredHeader(stored);
  CheckHeaderLimits(stored);
  TakeStoredHeader(stored);
  Header.HeaderModified = 0;
}

// Returns false when there was nothing to write. The flag is cleared only after the write, so a
// failed write leaves the header marked as modified.
bool TIndexFile::WriteHeader(bool force) {
  if (!force && Header.HeaderModified == 0) return false;
  // The stamp goes up before the stored copy is built, or the file would carry the old one and
  // other readers would see no change. Adding as unsigned lets 2147483647 wrap to -2147483648
  // without signed overflow.
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  TIndexHeader stored;
  BuildStoredHeader(stored);
  // Encryption works on the stored copy; Header itself has to stay readable.
  if (GetEncrypted()) EncryptBuffer(&stored, IndexHeaderSize, TScramblerSeeds::GetTableSeeds());
  {
    // Seek and Write depend on one file position, so both run under the same lock.
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseIndexError(QORVEX_WRITEERR);
    Write(&stored, IndexHeaderSize);
  }
  if (Table != nullptr) Table->HeadersWritten = true;
  Header.HeaderModified = 0;
  return true;
}

// Changes the stamp in memory only; the WriteHeader that follows raises it once more. That does no
// harm, since readers test stamps for being different and not for their distance.
void TIndexFile::UpdateHeaderStamp() {
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  MarkModified();
  if (Table != nullptr) Table->HeadersWritten = true;
}

bool TIndexFile::CheckForChanges() {
  TIndexHeader stored;
  ReadStoredHeader(stored);
  // Compared for equality and not for order, so a stamp that has wrapped around still counts as a
  // change.
  if (stored.LastUpdateStamp == Header.LastUpdateStamp) return false;
  if (stored.VersionNum != Header.VersionNum) RaiseIndexError(QORVEX_HEADERCORRUPT);
  CheckHeaderLimits(stored);
  // Replaces the permanent part of Header, unsaved changes included; only what belongs to
  // temporary indexes is carried over.
  TakeStoredHeader(stored);
  Header.HeaderModified = 0;
  return true;
}

void TIndexFile::GetHeader(TIndexHeader& header) const {
  header = Header;
}

// The emptied header is written before the file is cut. In the other order a failure in between
// would leave a stored header whose root pages lie behind the end of the file.
void TIndexFile::ClearHeader() {
  WriteEmptiedHeader();
  // Pages cached for the old trees would otherwise be written into the emptied file.
  FreePageBuffers(true);
  FreePageBuffers(false);
  CutBehindHeader();
}

// Empties the trees but keeps the index definitions: names, key fields and sizes stay, while the
// page chains become 0. The returned function puts the previous Header and FKeptSlots back in
// memory, not in the file. It holds this, so it must not outlive the object.
std::function<void()> TIndexFile::WriteEmptiedHeader() {
  // The copies are captured here, before the first change below.
  std::function<void()> takeBack = [this, headerBefore = Header, keptBefore = FKeptSlots] {
    Header = headerBefore;
    FKeptSlots = keptBefore;
  };
  Header.VersionNum = CurrentIndexVersion;
  Header.NextNewPage = 1;
  Header.RecordCount = 0;
  // Kept slots are emptied as well, because they are what gets stored in place of temporary
  // indexes; their old chains would otherwise come back into the emptied file.
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    for (TIndexDefinition* definition :
         {&Header.Indexes[slot], &FKeptSlots[static_cast<std::size_t>(slot)]}) {
      definition->RootPage = 0;
      definition->NextFreePage = 0;
      definition->DataRootPage = 0;
    }
  }
  MarkModified();
  WriteHeaderOrTakeBack([this] { WriteHeader(true); }, takeBack);
  // The write has just cleared the flag; setting it again makes the next unforced WriteHeader
  // store the header once more.
  MarkModified();
  return takeBack;
}

void TIndexFile::CutBehindHeader() {
  CutBehind(IndexHeaderSize, Session().ForceBufferFlush);
}

bool TIndexFile::CheckPageNumber(int32_t pageNumber) const {
  // 0 passes as "no page". With 5 pages in use, 0 to 5 are accepted, while -1 and 6 are not.
  return pageNumber == 0 || (pageNumber >= 1 && pageNumber <= GetPhysicalPagesUsed());
}

int64_t TIndexFile::GetFileSize() const {
  // Widened before the multiplication, since the size in bytes of a large file exceeds 32 bits.
  return int64_t{GetPhysicalPagesUsed()} * TPage::PageSize + IndexHeaderSize;
}

bool TIndexFile::GetEncrypted() const {
  // The index file has no encryption setting of its own: it follows the data file, and without a
  // table it counts as unencrypted.
  return Table != nullptr && Table->DataFile != nullptr && Table->DataFile->GetEncrypted();
}

void TIndexFile::SetActualRecordCount(int32_t count) {
  // An unchanged value leaves HeaderModified alone and so saves a header write; the other setters
  // that compare first do so to the same effect.
  if (Header.RecordCount == count) return;
  Header.RecordCount = count;
  MarkModified();
}

void TIndexFile::IncActualRecordCount() {
  ++Header.RecordCount;
  MarkModified();
}

void TIndexFile::DecActualRecordCount() {
  --Header.RecordCount;
  MarkModified();
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
  if (value) {
    // A temporary primary index has to be turned back first. That restores the kept chains into
    // the slot, where ClearIndexDefinition preserves them; clearing directly would drop the
    // Temporary mark and leave the chains stranded in FKeptSlots.
    if (GetIsTemporary(PrimaryIndexSlot)) ChangeSlotKind(PrimaryIndexSlot, false);
    ClearIndexDefinition(Header.Indexes[PrimaryIndexSlot]);
  }
  Header.NoPrimaryIndex = value ? 1 : 0;
  MarkModified();
}

void TIndexFile::SetIndexCount(int32_t count) {
  // Clamped before the narrowing cast, so -1 becomes 0 and 40 becomes 30 where the cast alone
  // would give 255 and 40.
  const auto value = static_cast<uint8_t>(std::clamp(count, 0, MaxSecondaryIndexSlot));
  if (Header.IndexCount == value) return;
  Header.IndexCount = value;
  MarkModified();
}

// ---------------------------------------------------------------------------------------------
// Per slot.

TIndexDefinition& TIndexFile::SlotAt(int32_t slot) {
  // Valid slots are 0 to 32. The per-slot getters and setters reach Header.Indexes through here,
  // so a bad slot number raises instead of reading past the array.
  if (slot < 0 || slot >= IndexSlotCount) RaiseIndexError(QORVEX_INDEXCORRUPT);
  return Header.Indexes[slot];
}

const TIndexDefinition& TIndexFile::SlotAt(int32_t slot) const {
  if (slot < 0 || slot >= IndexSlotCount) RaiseIndexError(QORVEX_INDEXCORRUPT);
  return Header.Indexes[slot];
}

int32_t TIndexFile::GetRootPageNumber(int32_t slot) const {
  return SlotAt(slot).RootPage;
}

void TIndexFile::SetRootPageNumber(int32_t slot, int32_t pageNumber) {
  TIndexDefinition& definition = SlotAt(slot);
  if (definition.RootPage == pageNumber) return;
  definition.RootPage = pageNumber;
  MarkModified();
}

int32_t TIndexFile::GetDataRootPageNumber(int32_t slot) const {
  return SlotAt(slot).DataRootPage;
}

void TIndexFile::SetDataRootPageNumber(int32_t slot, int32_t pageNumber) {
  TIndexDefinition& definition = SlotAt(slot);
  if (definition.DataRootPage == pageNumber) return;
  definition.DataRootPage = pageNumber;
  MarkModified();
}

int32_t TIndexFile::GetNextFreePageNumber(int32_t slot) const {
  // A freed page is reused before the file grows: with a free chain starting at 7 the answer is 7,
  // with an empty chain and a next new page of 12 it is 12. Nothing is taken here; the caller
  // advances the chain or the end itself.
  const int32_t head = SlotAt(slot).NextFreePage;
  return head != 0 ? head : GetNextEndingPageNumber(slot);
}

void TIndexFile::SetNextFreePageNumber(int32_t slot, int32_t pageNumber) {
  TIndexDefinition& definition = SlotAt(slot);
  if (definition.NextFreePage == pageNumber) return;
  definition.NextFreePage = pageNumber;
  MarkModified();
}

int32_t TIndexFile::GetNextEndingPageNumber(int32_t slot) const {
  // All temporary indexes share the temporary file and thus one counter, just as the permanent
  // ones share NextNewPage.
  return GetIsTemporary(slot) ? FTemporaryNextNewPage : static_cast<int32_t>(Header.NextNewPage);
}

void TIndexFile::SetNextEndingPageNumber(int32_t slot, int32_t pageNumber) {
  if (GetIsTemporary(slot)) {
    // This counter is not part of the stored header, so the header is not marked modified.
    FTemporaryNextNewPage = pageNumber;
    return;
  }
  if (Header.NextNewPage == pageNumber) return;
  Header.NextNewPage = pageNumber;
  MarkModified();
}

int32_t TIndexFile::GetKeyFieldCount(int32_t slot) const {
  return SlotAt(slot).KeyFieldCount;
}

bool TIndexFile::GetKeyUnique(int32_t slot) const {
  return SlotAt(slot).Unique != 0;
}

bool TIndexFile::GetKeyDescending(int32_t slot) const {
  return SlotAt(slot).Descending != 0;
}

void TIndexFile::GetKeyFields(int32_t slot, TKeyFields& keyFields) const {
  keyFields = SlotAt(slot).KeyFields;
}

void TIndexFile::GetIndexDefinition(int32_t slot, TIndexDefinition& definition) const {
  definition = SlotAt(slot);
}

bool TIndexFile::GetIsTemporary(int32_t slot) const {
  // The system indexes always live in the index file.
  return slot < DeletedIndexSlot && SlotAt(slot).Temporary != 0;
}

// ---------------------------------------------------------------------------------------------
// Index definitions.

void TIndexFile::FillIndexSlot(int32_t slot, const TIndexDefinition& definition) {
  // Copies what describes the index and leaves what belongs to the slot: Temporary, NextFreePage
  // and DataRootPage stay as they are. Pages freed by an earlier index in the slot therefore
  // remain available to the new one, while a root page of 0 starts it without a tree.
  TIndexDefinition& target = SlotAt(slot);
  target.Name = definition.Name;
  target.KeySize = definition.KeySize;
  target.Descending = definition.Descending;
  target.CaseInsensitive = definition.CaseInsensitive;
  target.Unique = definition.Unique;
  target.IndexFlag = definition.IndexFlag;
  target.Compression = definition.Compression;
  target.KeyFieldCount = definition.KeyFieldCount;
  target.DescendingFields = definition.DescendingFields;
  target.KeyFields = definition.KeyFields;
  target.RootPage = 0;
  if (slot == TextIndexSlot) {
    // The full-text index's name, key size and compression are fixed: its pages are written
    // and read by them, and header repair holds the slot to them.
    target.Name.Set(TextIndexName);
    target.KeySize = TextKeySize;
    target.Compression = TextIndexCompression;
  }
  MarkModified();
}

void TIndexFile::ChangeSlotKind(int32_t slot, bool temporary) {
  // Moves a slot between the index file and the temporary file. Call it only when the kind really
  // changes: making a temporary slot temporary again would overwrite the kept chains with page
  // numbers of the temporary file. For example, a slot whose free chain starts at 9 keeps the 9 in
  // FKeptSlots, works with 0 while temporary, and gets the 9 back afterwards.
  TIndexDefinition& target = SlotAt(slot);
  const auto index = static_cast<std::size_t>(slot);
  if (temporary) {
    CreateTemporaryFile();
    // The slot's chains are pages of the index file; the temporary index starts afresh in the
    // temporary file, and the chains are kept to be written in its stead.
    FKeptSlots[index] = KeptChains(target);
    // Pages of the slot still cached (freed pages of a removed index) belong to the index file:
    // they wait in a cache of their own to be written with the permanent pages.
    std::swap(FKeptCaches[index], FCaches[index]);
    // The cache swapped in was set aside until now, so it is given the configured capacity here.
    FCaches[index].Capacity = std::max(ConfiguredCapacity(), 0);
    target.NextFreePage = 0;
    target.DataRootPage = 0;
    target.RootPage = 0;
    target.WorkFlag = 0;
    std::memset(target.Reserved, 0, sizeof(target.Reserved));
    target.Temporary = 1;
  } else {
    // The temporary file's pages mean nothing in the index file.
    FreeSlotPages(slot);
    // The swap must follow the freeing. From here on FCaches holds the slot's index file pages
    // again, and these must survive.
    std::swap(FKeptCaches[index], FCaches[index]);
    target.RootPage = 0;
    target.NextFreePage = FKeptSlots[index].NextFreePage;
    target.DataRootPage = FKeptSlots[index].DataRootPage;
    target.Temporary = 0;
    FKeptSlots[index] = TIndexDefinition{};
  }
  MarkModified();
}

void TIndexFile::SetIndexDefinition(int32_t slot, const TIndexDefinition& definition) {
  // System slots never become temporary, whatever the definition says.
  const bool temporary = slot < DeletedIndexSlot && definition.Temporary != 0;
  // FillIndexSlot does not copy the Temporary flag, so the kind is settled here, before the slot
  // is filled.
  if (temporary != GetIsTemporary(slot)) ChangeSlotKind(slot, temporary);
  FillIndexSlot(slot, definition);
  TIndexDefinition& target = SlotAt(slot);
  target.WorkFlag = 0;
  std::memset(target.Reserved, 0, sizeof(target.Reserved));
}

void TIndexFile::UpdateIndexDefinition(int32_t slot, const TIndexDefinition& definition) {
  // Changes name and key field numbers only and keeps the root page, so the existing tree stays in
  // use. The new fields must therefore yield the same keys: key size and field count are not taken
  // from the definition.
  TIndexDefinition& target = SlotAt(slot);
  target.Name = definition.Name;
  target.KeyFields = definition.KeyFields;
  MarkModified();
}

// The chains survive so that the pages of a removed index can be used again. A key size of 0 marks
// the slot as free, which AddPrimaryIndex relies on. Nothing is marked modified here; that is left
// to the caller.
void TIndexFile::ClearIndexDefinition(TIndexDefinition& definition) {
  const int32_t nextFreePage = definition.NextFreePage;
  const uint8_t repairFlag = definition.RepairFlag;
  const int32_t dataRootPage = definition.DataRootPage;
  definition = TIndexDefinition{};
  definition.NextFreePage = nextFreePage;
  definition.RepairFlag = repairFlag;
  definition.DataRootPage = dataRootPage;
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  if (Header.Indexes[PrimaryIndexSlot].KeySize != 0) RaiseIndexError(QORVEX_PRIMARYKEYREDEFINE);
  // Checked before the loop below, which indexes KeyFields, an array of 16 entries.
  if (definition.KeyFieldCount > MaxKeyFields) RaiseIndexError(QORVEX_INDEXLIMIT);
  // A definition without key fields is a valid request for a table with no primary index.
  if (definition.KeyFieldCount == 0) {
    SetNoPrimaryIndex(true);
    return;
  }
  for (int32_t i = 0; i < definition.KeyFieldCount; ++i) {
    TFieldDefinition field;
    if (Table != nullptr && Table->DataFile->GetFieldDefinitionByNumber(definition.KeyFields[i], field) &&
        field.DataType == dtBlob) {
      RaiseError(QORVEX_SEARCHCOLREQD, {}, {}, GetProperDataDirectoryName(), GetTableName(),
                 field.Name.Get());
    }
  }
  Header.NoPrimaryIndex = 0;
  // Works on a copy because a primary index is nameless, unique and permanent regardless of what
  // the caller passed.
  TIndexDefinition primary = definition;
  primary.Name.Set({});
  primary.Unique = 1;
  primary.Temporary = 0;
  SetIndexDefinition(PrimaryIndexSlot, primary);
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  // The checks come before the first change to the header, so a refused definition leaves it as it
  // was. A table that already has 30 secondary indexes is refused here, as slot 31 belongs to the
  // system.
  if (Header.IndexCount >= MaxSecondaryIndexSlot || definition.KeyFieldCount > MaxKeyFields) {
    RaiseIndexError(QORVEX_INDEXLIMIT);
  }
  const std::string name = Trim(definition.Name.Get());
  auto raiseForName = [&](uint16_t code) {
    RaiseError(code, {}, {}, GetProperDataDirectoryName(), GetTableName(), {}, name);
  };
  if (name.empty()) raiseForName(QORVEX_INDEXNAMEREQUIRED);
  if (!IsLetter(name[0])) raiseForName(QORVEX_INVALIDINDEXNAME);
  // Names are compared trimmed and without regard to case, so "ByName " collides with "BYNAME".
  for (int32_t slot = 1; slot <= Header.IndexCount; ++slot) {
    if (SameText(Trim(Header.Indexes[slot].Name.Get()), name)) raiseForName(QORVEX_INDEXEXISTS);
  }
  for (int32_t i = 0; i < definition.KeyFieldCount; ++i) {
    TFieldDefinition field;
    if (Table != nullptr && Table->DataFile->GetFieldDefinitionByNumber(definition.KeyFields[i], field) &&
        field.DataType == dtBlob) {
      RaiseError(QORVEX_SEARCHCOLREQD, {}, {}, GetProperDataDirectoryName(), GetTableName(), field.Name.Get(),
                 name);
    }
  }
  // The first vacated slot. A permanent index inherits the free-page chain still stored there,
  // since FillIndexSlot leaves it in place.
  const int32_t slot = Header.IndexCount + 1;
  const bool temporary = definition.Temporary != 0;
  if (temporary) ChangeSlotKind(slot, true);
  FillIndexSlot(slot, definition);
  ++Header.IndexCount;
  MarkModified();
}

// Removing keeps slots 1 to IndexCount without gaps. With 4 indexes, deleting slot 2 moves 3 and 4
// to 2 and 3, puts the removed definition into slot 4 and lowers the count to 3. Without remove,
// or with a slot outside that range, the header is only marked modified; slot 0 takes the path of
// SetNoPrimaryIndex.
void TIndexFile::DeleteIndex(int32_t slot, bool remove) {
  if (slot == PrimaryIndexSlot) {
    SetNoPrimaryIndex(true);
    return;
  }
  const int32_t count = Header.IndexCount;
  if (remove && slot >= 1 && slot <= count) {
    // Turned back first so that the definition moved to the vacated place carries page numbers of
    // the index file and not of the temporary one.
    if (GetIsTemporary(slot)) ChangeSlotKind(slot, false);
    const TIndexDefinition removed = Header.Indexes[slot];
    // The slots, their kept chains and their caches move together.
    std::rotate(Header.Indexes + slot, Header.Indexes + slot + 1, Header.Indexes + count + 1);
    std::rotate(FKeptSlots.begin() + slot, FKeptSlots.begin() + slot + 1, FKeptSlots.begin() + count + 1);
    std::rotate(FCaches.begin() + slot, FCaches.begin() + slot + 1, FCaches.begin() + count + 1);
    std::rotate(FKeptCaches.begin() + slot, FKeptCaches.begin() + slot + 1, FKeptCaches.begin() + count + 1);
    for (int32_t moved = slot; moved <= count; ++moved) {
      const auto index = static_cast<std::size_t>(moved);
      // Each cached page records its slot. After the move the number has to match the new place,
      // because FileOfSlot picks the file by slot number.
      for (const std::unique_ptr<TPage>& page : FCaches[index].Pages) page->Slot = moved;
      for (const std::unique_ptr<TPage>& page : FKeptCaches[index].Pages) page->Slot = moved;
    }
    // The full definition stays behind the count until the slot is cleared or filled again, and is
    // stored with the header among the vacated slots.
    Header.Indexes[count] = removed;
    FKeptSlots[static_cast<std::size_t>(count)] = TIndexDefinition{};
    Header.IndexCount = static_cast<uint8_t>(count - 1);
  }
  MarkModified();
}

void TIndexFile::DeleteTemporaryIndexes() {
  if (GetIsTemporary(PrimaryIndexSlot)) SetNoPrimaryIndex(true);
  // Runs downwards because DeleteIndex shifts the higher slots down by one, and those have been
  // visited already. With temporary indexes in 1 and 3 of 3, slot 3 goes first, then 2 is passed
  // over, then 1 goes; upwards, a shifted slot would be skipped.
  for (int32_t slot = Header.IndexCount; slot >= 1; --slot) {
    if (!GetIsTemporary(slot)) continue;
    // Lowers IndexCount, so the slot just vacated is IndexCount + 1 in the next statement.
    DeleteIndex(slot, true);
    // What the slot held before the temporary index is all that is left of it.
    ClearIndexDefinition(Header.Indexes[Header.IndexCount + 1]);
  }
  // Last, when no slot refers to the temporary file any more.
  CloseTemporaryFile();
}

bool TIndexFile::IndexExists(const std::string& name) const {
  // Unlike the duplicate check in AddSecondaryIndex, this compares by the table's language and
  // sort order and does not trim. Without a table both IDs are 0.
  const uint16_t languageId = Table != nullptr ? Table->DataFile->GetLanguageID() : 0;
  const uint16_t sortId = Table != nullptr ? Table->DataFile->GetSortID() : 0;
  for (int32_t slot = 0; slot <= Header.IndexCount; ++slot) {
    if (OSCompareStrings(languageId, sortId, Header.Indexes[slot].Name.Get(), name, 0, true) == 0)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The header as the file holds it.

bool TIndexFile::HasTemporaryIndexes() const {
  for (int32_t slot = 0; slot < DeletedIndexSlot; ++slot) {
    if (Header.Indexes[slot].Temporary != 0) return true;
  }
  return false;
}

// Lists each of the slots 1 to 30 exactly once, in the order in which the file stores them; Kept
// means the file gets FKeptSlots and not the live definition. With 3 indexes of which slot 2 is
// temporary, the order is 1, 3, 2 kept, then 4 to 30. BuildStoredHeader and TakeStoredHeader both
// follow this list, which makes one the reverse of the other.
std::vector<TIndexFile::TStoredSlot> TIndexFile::StoredOrder() const {
  // The permanent indexes first, so that the file's secondary indexes are slots 1 to its count
  // with nothing missing between them; then what the slots of temporary indexes held before;
  // then the vacated slots. While the temporary indexes are the last ones, every slot keeps its
  // place.
  std::vector<TStoredSlot> order;
  const int32_t count = Header.IndexCount;
  for (int32_t slot = 1; slot <= count; ++slot) {
    if (Header.Indexes[slot].Temporary == 0) order.push_back({slot, false});
  }
  for (int32_t slot = 1; slot <= count; ++slot) {
    if (Header.Indexes[slot].Temporary != 0) order.push_back({slot, true});
  }
  for (int32_t slot = count + 1; slot <= MaxSecondaryIndexSlot; ++slot) {
    order.push_back({slot, Header.Indexes[slot].Temporary != 0});
  }
  return order;
}

void TIndexFile::BuildStoredHeader(TIndexHeader& stored) const {
  // Without temporary indexes the stored header is simply Header.
  stored = Header;
  if (!HasTemporaryIndexes()) return;
  if (Header.Indexes[PrimaryIndexSlot].Temporary != 0) {
    stored.Indexes[PrimaryIndexSlot] = FKeptSlots[PrimaryIndexSlot];
    // To the file a temporary primary index does not exist.
    stored.NoPrimaryIndex = 1;
  }
  int32_t next = 1;
  int32_t temporaryInUse = 0;
  for (const TStoredSlot& place : StoredOrder()) {
    const auto slot = static_cast<std::size_t>(place.Slot);
    // In the example of slot 2 being temporary among 3, stored slot 2 receives the live slot 3,
    // stored slot 3 the kept chains of slot 2, and the stored count becomes 2.
    stored.Indexes[next++] = place.Kept ? FKeptSlots[slot] : Header.Indexes[slot];
    // Only slots within the count are subtracted; a vacated slot was never part of it.
    if (place.Kept && place.Slot <= Header.IndexCount) ++temporaryInUse;
  }
  stored.IndexCount = static_cast<uint8_t>(Header.IndexCount - temporaryInUse);
}

// Merges a header from the file with the temporary indexes in memory. The counts must agree: 2
// stored indexes and 1 temporary one need a count of 3 here, or the places could not be matched.
void TIndexFile::TakeStoredHeader(const TIndexHeader& stored) {
  if (!HasTemporaryIndexes()) {
    Header = stored;
    return;
  }
  int32_t temporaryInUse = 0;
  for (int32_t slot = 1; slot <= Header.IndexCount; ++slot) {
    if (Header.Indexes[slot].Temporary != 0) ++temporaryInUse;
  }
  // Another program can change which indexes exist only while it holds the table alone.
  if (stored.IndexCount + temporaryInUse != Header.IndexCount) RaiseIndexError(QORVEX_HEADERCORRUPT);
  // Built beside Header because StoredOrder below still has to read the old slots to know which
  // ones are temporary.
  TIndexHeader merged = stored;
  merged.IndexCount = Header.IndexCount;
  if (Header.Indexes[PrimaryIndexSlot].Temporary != 0) {
    FKeptSlots[PrimaryIndexSlot] = KeptChains(stored.Indexes[PrimaryIndexSlot]);
    merged.Indexes[PrimaryIndexSlot] = Header.Indexes[PrimaryIndexSlot];
    merged.NoPrimaryIndex = Header.NoPrimaryIndex;
  }
  int32_t next = 1;
  for (const TStoredSlot& place : StoredOrder()) {
    const auto slot = static_cast<std::size_t>(place.Slot);
    if (place.Kept) {
      // The stored place holds chains another program may have changed, so they are refreshed,
      // while the temporary definition stays live.
      FKeptSlots[slot] = KeptChains(stored.Indexes[next++]);
      merged.Indexes[slot] = Header.Indexes[slot];
    } else {
      merged.Indexes[slot] = stored.Indexes[next++];
    }
  }
  Header = merged;
}

// Reads and decrypts but does not judge: callers have to check the result before they use it as
// Header.
void TIndexFile::ReadStoredHeader(TIndexHeader& header) {
  {
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseIndexError(QORVEX_READERR);
    Read(&header, IndexHeaderSize);
  }
  if (GetEncrypted()) DecryptBuffer(&header, IndexHeaderSize, TScramblerSeeds::GetTableSeeds());
  // The flag is a byte of the stored record, yet it has meaning only in memory.
  header.HeaderModified = 0;
}

void TIndexFile::UnpackStaticTableInfo() {
  TIndexHeader header;
  if (Table == nullptr || Table->Unpack(&header, IndexHeaderSize) != IndexHeaderSize) RaiseError(QORVEX_UNCOMPRESS);
  header.HeaderModified = 0;
  // The header decides which slots and pages exist: a server's copy passes the file's checks.
  CheckHeaderLimits(header);
  Header = header;
}

template <typename TUnpack>
void TIndexFile::UnpackVariableInfo(TUnpack unpack) {
  // Shared by the table and the cursor, which differ only in where the bytes come from. Header
  // changes only after all 4 bytes arrived and the count proved not negative.
  int32_t recordCount = 0;
  if (unpack(&recordCount, 4) != 4) RaiseError(QORVEX_UNCOMPRESS);
  if (recordCount < 0) RaiseIndexError(QORVEX_HEADERCORRUPT);
  Header.RecordCount = recordCount;
}

void TIndexFile::UnpackVariableTableInfo() {
  if (Table == nullptr) RaiseError(QORVEX_UNCOMPRESS);
  UnpackVariableInfo([this](void* destination, int32_t size) { return Table->Unpack(destination, size); });
}

void TIndexFile::LocalUnpackVariableTableInfo(TDataCursor& cursor) {
  UnpackVariableInfo(
      [&cursor](void* destination, int32_t size) { return cursor.LocalUnpack(destination, size); });
}

// The lower bound of NextNewPage is tested before 1 is subtracted, and the end of the file is
// computed in 64 bits, so extreme values cannot overflow the check itself.
void TIndexFile::CheckHeaderLimits(const TIndexHeader& header) const {
  // Slots 31 and 32 belong to the system indexes: at most 30 secondary ones exist.
  bool damaged = header.IndexCount > MaxSecondaryIndexSlot || header.NextNewPage < 1 ||
                 header.NextNewPage - 1 > MaxPageNumber ||
                 int64_t{header.NextNewPage} * TPage::PageSize > MaxIndexFileEnd;
  // The file never holds a temporary index: a slot that claims one cannot be read.
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    const TIndexDefinition& definition = header.Indexes[slot];
    damaged = damaged || definition.Temporary != 0 || !IndexDefinitionIsSound(slot, definition);
  }
  if (damaged) RaiseIndexError(QORVEX_HEADERCORRUPT);
}

bool TIndexFile::IndexDefinitionIsSound(int32_t slot, const TIndexDefinition& definition) {
  // Keys are copied into buffers of MaxKeySize bytes: an empty slot whose stored key size is
  // larger would overrun them at its first key, long before a page decoder could object.
  const int32_t keySize = definition.KeySize;
  // For an ordinary slot a key size of 526 passes and 527 fails; the deleted-records slot accepts
  // only 5 or 0, the full-text slot only 68 or 0.
  bool sound = definition.KeyFieldCount <= MaxKeyFields && definition.Compression <= 3;
  // A system slot holds its fixed size, or nothing when that index was never set up.
  if (slot == DeletedIndexSlot) return sound && (keySize == DeletedKeySize || keySize == 0);
  if (slot == TextIndexSlot) return sound && (keySize == TextKeySize || keySize == 0);
  return sound && keySize <= MaxKeySize;
}

// ---------------------------------------------------------------------------------------------
// The temporary file.

void TIndexFile::CreateTemporaryFile() {
  // One file serves all temporary indexes. A later call must not reset the page counter, or new
  // pages would overwrite those of existing indexes.
  if (FTemporaryFile) return;
  FTemporaryFile = CreateWorkFile(Session().GetPrivateDirectory(), TemporaryIndexExtension, InMemory);
  FTemporaryNextNewPage = 1;
}

void TIndexFile::CloseTemporaryFile() {
  if (!FTemporaryFile) return;
  // Moved out of the member first: if closing raises, FTemporaryFile is already empty and a second
  // call does nothing.
  std::unique_ptr<TFileHandler> file = std::move(FTemporaryFile);
  FTemporaryNextNewPage = 1;
  file->CloseFile();
  // A disk file went with its last close; an in-memory one stays until it is deleted.
  if (file->Exists()) file->DeleteFile();
}

std::string TIndexFile::GetTemporaryFileName() const {
  return FTemporaryFile ? FTemporaryFile->FileName : std::string();
}

TFileHandler& TIndexFile::FileOfSlot(int32_t slot) {
  if (GetIsTemporary(slot)) {
    // A slot marked temporary without a temporary file is an inconsistent state; falling back to
    // the index file would mix up the two page numberings.
    if (!FTemporaryFile) RaiseIndexError(QORVEX_INDEXCORRUPT);
    return *FTemporaryFile;
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Locks.

bool TIndexFile::WriteLock() { return SlotWriteLock(*this); }

bool TIndexFile::WriteUnLock() { return SlotWriteUnlock(*this); }

bool TIndexFile::ReadLock(uint16_t& slot) { return SlotReadLock(*this, slot); }

bool TIndexFile::ReadUnLock(uint16_t slot) { return SlotReadUnlock(*this, slot); }

// ---------------------------------------------------------------------------------------------
// Helpers.

void TIndexFile::RaiseIndexError(uint16_t code) const {
  RaiseError(code, {}, {}, GetProperDataDirectoryName(), GetTableName());
}

std::string TIndexFile::GetTableName() const {
  // Empty without a table, so that errors can also be raised by an index file that stands alone.
  return Table != nullptr ? Table->TableName : std::string();
}

std::string TIndexFile::GetProperDataDirectoryName() const {
  return Table != nullptr ? Table->GetProperDataDirectoryName() : std::string();
}

const TDataSession& TIndexFile::Session() const {
  // Raises where ConfiguredCapacity answers 0: code that needs the session cannot go on without
  // one, while a cache can do without a configured size.
  if (Table == nullptr || Table->Directory == nullptr || Table->Directory->Session == nullptr) {
    RaiseError(QORVEX_NOTINITIALIZED);
  }
  return *Table->Directory->Session;
}

void TIndexFile::ResetStatistics() {
  FCacheHits = 0;
  FReadRequests = 0;
  FPhysicalReads = 0;
  FPhysicalWrites = 0;
  // Starts at the largest value so that the first page written becomes the lowest.
  FLowestPageWritten = INT32_MAX;
  // The capacity is never set below the pages a cache already holds: configured for 10 with 14
  // pages cached, it becomes 14.
  const int32_t capacity = ConfiguredCapacity();
  for (TPageCache& cache : FCaches)
    cache.Capacity = std::max(capacity, static_cast<int32_t>(cache.Pages.size()));
}

int32_t TIndexFile::ConfiguredCapacity() const {
  if (Table == nullptr || Table->Directory == nullptr || Table->Directory->Session == nullptr) return 0;
  // The session gives a size in bytes; the division rounds down to whole pages, and a negative
  // setting counts as 0.
  return std::max(Table->Directory->Session->MaxTableIndexBufferSize / CacheBytesPerPage, 0);
}

void TIndexFile::BeforeWrite() {
  if (Table != nullptr) Table->BeforeFilesWrite();
}
