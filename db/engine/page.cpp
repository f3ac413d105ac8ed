/*
 * Turns index pages between their file form and an in-memory form, and edits the entries in
 * between. Read decrypts the buffer, takes the header and unpacks each entry to its full key, so
 * the editing methods can work on entries of one fixed size. Compression survives in memory as two
 * count bytes per entry plus the running total UsedBytes, which edits on a compressed leaf keep in
 * step and Write relies on when it packs the entries again. Entries are numbered from 1. A page
 * may hold more than fits while it is being edited, but Write refuses it in that state.
 */
#include "db/engine/page.h"

#include <algorithm>
#include <cstring>

#include "db/engine/index_file.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/scrambler.h"

using namespace kestrova;

namespace {

// Entry layout in memory after the key.
constexpr int32_t ReferenceOffset = 0;
constexpr int32_t CountOffset = 4;
// Two count bytes close the entry. With a 10-byte key the reference sits at byte 10, the count at
// 14, the duplicates at 18 and the trailing zeros at 19.
constexpr int32_t DuplicateOffset = 8;
constexpr int32_t TrailingOffset = 9;

// The fewest bytes any leaf entry takes on disk: a count byte and the reference.
constexpr int32_t SmallestLeafEntry = 5;

// Copies through memcpy because the numbers lie at unaligned places, such as bytes 3 and 7 of the
// page header.
int32_t ReadInt32(const uint8_t* p) {
  int32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

void WriteInt32(uint8_t* p, int32_t value) {
  std::memcpy(p, &value, sizeof(value));
}

uint16_t ReadUInt16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

void WriteUInt16(uint8_t* p, uint16_t value) {
  std::memcpy(p, &value, sizeof(value));
}

// Each byte equal to the one after it, and the first 0: one vectorised comparison.
bool IsZero(const uint8_t* bytes, int32_t count) {
  // A page filled to its last byte leaves nothing to test, and bytes[0] would then lie beyond the
  // data.
  if (count <= 0) return true;
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(count - 1)) == 0;
}

}  // namespace

TPage::TPage(TIndexFile* file) : IndexFile(file) {}

TPage::~TPage() = default;

void TPage::AssignIndex(int32_t slot, const TIndexDefinition& definition) {
  AssignAttributes(slot, definition.KeySize, definition.Descending != 0, definition.Unique != 0,
                   definition.IndexFlag, definition.Compression);
}

// Sets the fields and nothing else. Offsets inside an entry follow from KeySize, and entries
// already held are neither laid out afresh nor recounted here, so new attributes belong on a page
// without entries or one whose entries are about to be replaced, as in Copy.
void TPage::AssignAttributes(int32_t slot, uint16_t keySize, bool descending, bool unique, uint8_t indexFlag,
                             uint8_t compression) {
  Slot = slot;
  KeySize = keySize;
  Descending = descending;
  Unique = unique;
  IndexFlag = indexFlag;
  Compression = compression;
}

// ---------------------------------------------------------------------------------------------
// The page as the file holds it.

void TPage::Read(uint8_t* buffer, bool blank) {
  // Decryption comes first, since the page type and the key count are encrypted too. It works in
  // place, so the caller's buffer holds plain bytes afterwards.
  if (IndexFile != nullptr && IndexFile->GetEncrypted()) {
    DecryptBuffer(buffer, PageSize, TScramblerSeeds::GetTableSeeds());
  }
  const uint8_t pageType = buffer[0];
  if (pageType > RawPageType) RaiseCorrupt();
  const int32_t keyCount = ReadUInt16(buffer + 1);
  PageType = pageType;
  LeftPage = ReadInt32(buffer + 3);
  RightPage = ReadInt32(buffer + 7);
  Freed = false;
  Modified = false;
  UsedBytes = 0;
  // Stays 0 until DecodeEntries has accepted the last entry, so a page refused halfway shows no
  // entries.
  KeyCount = 0;
  if (pageType == RawPageType) {
    // A raw page holds data, not entries: its count means nothing.
    if (!blank) std::memcpy(GetRawDataPtr(), buffer + HeaderSize, DataSize);
    return;
  }
  if (blank) {
    // Only a freed page is reused, and a freed page is written without entries: reusing one
    // that holds entries would take a page out of a tree.
    if (keyCount != 0) RaiseCorrupt();
    return;
  }
  DecodeEntries(buffer + HeaderSize, keyCount);
}

void TPage::DecodeEntries(const uint8_t* data, int32_t keyCount) {
  if (keyCount == 0) {
    if (!IsZero(data, DataSize)) RaiseCorrupt();
    return;
  }
  // The key size is checked before GetMaximumKeyEntries and the loop use it. That limit also
  // depends on PageType, which Read has therefore set already.
  if (KeySize < 1 || KeySize > MaxKeySize || keyCount > GetMaximumKeyEntries()) RaiseCorrupt();
  Reserve(keyCount);
  const int32_t keySize = KeySize;
  const int32_t tail = TailBytes();
  const bool leaf = GetIsLeaf();
  const bool counts = GetKeepsCounts();
  int32_t at = 0;
  // Takes count bytes of the page, or raises when the page ends first.
  auto take = [&](int32_t count) -> const uint8_t* {
    // Compared as a remainder, so that a large count cannot overflow the sum of at and count.
    if (count < 0 || DataSize - at < count) RaiseCorrupt();
    const uint8_t* from = data + at;
    at += count;
    return from;
  };
  for (int32_t i = 1; i <= keyCount; ++i) {
    uint8_t* entry = Entry(i);
    // The buffer may still hold bytes of earlier entries. The trailing zeros dropped on disk are
    // not written below, so they come from this memset.
    std::memset(entry, 0, static_cast<std::size_t>(EntrySize()));
    uint8_t* key = entry;
    // Shared bytes are copied from the unpacked key before this one, which is why entries have to
    // be decoded front to back.
    const uint8_t* previous = i > 1 ? Entry(i - 1) : nullptr;
    if (!leaf || Compression == 0) {
      std::memcpy(key, take(keySize), static_cast<std::size_t>(keySize));
    } else {
      int32_t duplicates = 0;
      int32_t trailing = 0;
      if (Compression == 1 || Compression == 3) duplicates = *take(1);
      if (Compression == 2 || Compression == 3) trailing = *take(1);
      // The first entry has no key to share bytes with.
      if (duplicates > keySize || (previous == nullptr && duplicates != 0)) RaiseCorrupt();
      if (duplicates > 0) std::memcpy(key, previous, static_cast<std::size_t>(duplicates));
      if (Compression == 1) {
        if (trailing != 0) RaiseCorrupt();
        std::memcpy(key + duplicates, take(keySize - duplicates),
                    static_cast<std::size_t>(keySize - duplicates));
      } else if (keySize - duplicates > tail) {
        // The stored bytes run from the duplicates to the dropped zeros, then the record ID.
        const int32_t stored = keySize - tail - duplicates - trailing;
        if (stored < 0) RaiseCorrupt();
        std::memcpy(key + duplicates, take(stored), static_cast<std::size_t>(stored));
        if (tail > 0) std::memcpy(key + keySize - tail, take(tail), static_cast<std::size_t>(tail));
      } else {
        // Too little of the key left to drop zeros before the record ID: stored whole.
        if (trailing != 0) RaiseCorrupt();
        std::memcpy(key + duplicates, take(keySize - duplicates),
                    static_cast<std::size_t>(keySize - duplicates));
      }
    }
    const int32_t reference = ReadInt32(take(4));
    // A leaf names a record and a branch a page, both numbered from 1: a 0 is the zeros after
    // the last entry read as one more.
    if (reference < 1) RaiseCorrupt();
    WriteInt32(entry + keySize + ReferenceOffset, reference);
    // A leaf entry stands for one key, and the file does not store that. On a branch whose index
    // keeps no counts the value stays 0.
    int32_t count = leaf ? 1 : 0;
    if (!leaf && counts) count = ReadInt32(take(4));
    WriteInt32(entry + keySize + CountOffset, count);
  }
  // Pages are written with zeros after their entries: bytes there are an entry the key count
  // leaves out.
  if (!IsZero(data + at, DataSize - at)) RaiseCorrupt();
  KeyCount = keyCount;
  // The counts read from the file were used for unpacking and not kept. They are worked out again
  // from the keys, so UsedBytes tells what Write would produce.
  CalculateCompressedSize();
}

// Fills the whole buffer, encrypting it last if the file is encrypted. A freed page gets its type
// and its neighbours but a key count of 0 and no data, which is what Read expects of a page to be
// reused blank.
void TPage::Write(uint8_t* buffer) {
  std::memset(buffer, 0, PageSize);
  buffer[0] = PageType;
  WriteInt32(buffer + 3, LeftPage);
  WriteInt32(buffer + 7, RightPage);
  uint8_t* data = buffer + HeaderSize;
  if (!Freed && PageType == RawPageType) {
    std::memcpy(data, GetRawDataPtr(), DataSize);
  } else if (!Freed && KeyCount > 0) {
    const bool leaf = GetIsLeaf();
    const bool compressed = GetIsCompressedLeaf();
    // An overfull page has to be split or emptied by the caller before it gets here.
    if (KeyCount > GetMaximumKeyEntries() || (compressed && UsedBytes > DataSize)) RaiseCorrupt();
    const int32_t keySize = KeySize;
    const int32_t tail = TailBytes();
    const bool counts = GetKeepsCounts();
    int32_t at = 0;
    auto put = [&](const void* bytes, int32_t count) {
      if (DataSize - at < count) RaiseCorrupt();
      if (count > 0) std::memcpy(data + at, bytes, static_cast<std::size_t>(count));
      at += count;
    };
    for (int32_t i = 1; i <= KeyCount; ++i) {
      const uint8_t* entry = Entry(i);
      if (!compressed) {
        put(entry, keySize);
      } else {
        // Taken as the editing methods left them, not recounted. Counts that no longer match the
        // keys would make Read rebuild different keys.
        const uint8_t duplicates = entry[keySize + DuplicateOffset];
        const uint8_t trailing = entry[keySize + TrailingOffset];
        if (Compression == 1 || Compression == 3) put(&duplicates, 1);
        if (Compression == 2 || Compression == 3) put(&trailing, 1);
        // Must choose as DecodeEntries does: when no more than the tail remains of the key, the
        // rest goes out in one piece and no zeros are dropped.
        if (Compression == 1 || keySize - duplicates <= tail) {
          put(entry + duplicates, keySize - duplicates);
        } else {
          put(entry + duplicates, keySize - tail - duplicates - trailing);
          put(entry + keySize - tail, tail);
        }
      }
      put(entry + keySize + ReferenceOffset, 4);
      if (!leaf && counts) put(entry + keySize + CountOffset, 4);
    }
    WriteUInt16(buffer + 1, static_cast<uint16_t>(KeyCount));
    // The bytes the packed entries take. Read does not consult this field; it finds the end by
    // walking the entries.
    if (compressed) WriteUInt16(buffer + 11, static_cast<uint16_t>(at));
  }
  if (IndexFile != nullptr && IndexFile->GetEncrypted()) {
    EncryptBuffer(buffer, PageSize, TScramblerSeeds::GetTableSeeds());
  }
  // Cleared last, so a page whose writing raised an error still counts as modified.
  Modified = false;
}

// ---------------------------------------------------------------------------------------------
// Entries.

uint8_t* TPage::GetKeyEntryPtr(int32_t i) {
  // The pointer leads to the key, with the reference right behind it. It goes stale when entries
  // are inserted or removed or the buffer grows. Bytes changed through it set neither Modified nor
  // the compression counts; CalculateCompressedSize brings the latter up to date.
  CheckEntry(i);
  return Entry(i);
}

const uint8_t* TPage::GetKeyEntryPtr(int32_t i) const {
  CheckEntry(i);
  return Entry(i);
}

int32_t TPage::GetRecordNumber(int32_t i) const {
  // An empty page answers 0 for any i instead of raising, and 0 is no valid record or page number.
  if (KeyCount == 0) return 0;
  CheckEntry(i);
  return ReadInt32(Entry(i) + KeySize + ReferenceOffset);
}

void TPage::SetRecordNumber(int32_t i, int32_t recordNumber) {
  CheckEntry(i);
  uint8_t* reference = Entry(i) + KeySize + ReferenceOffset;
  if (ReadInt32(reference) == recordNumber) return;
  WriteInt32(reference, recordNumber);
  Modified = true;
}

int32_t TPage::GetLowerKeyEntryCount(int32_t i) const {
  if (GetIsLeaf()) return 1;
  CheckEntry(i);
  return ReadInt32(Entry(i) + KeySize + CountOffset);
}

void TPage::SetLowerKeyEntryCount(int32_t i, int32_t count) {
  // Ignored where there is no count to keep: a leaf entry always counts as 1, and an index without
  // counts does not store them.
  if (GetIsLeaf() || !GetKeepsCounts() || KeyCount == 0) return;
  CheckEntry(i);
  uint8_t* stored = Entry(i) + KeySize + CountOffset;
  if (ReadInt32(stored) == count) return;
  WriteInt32(stored, count);
  Modified = true;
}

int32_t TPage::GetTotalLowerKeyEntryCount() const {
  if (GetIsLeaf()) return KeyCount;
  int64_t total = 0;
  for (int32_t i = 1; i <= KeyCount; ++i) total += ReadInt32(Entry(i) + KeySize + CountOffset);
  return static_cast<int32_t>(total);
}

// Gives the number of keys that come before entry i on this page and below it. On a branch with
// counts 5, 3 and 7, entry 3 has 8 keys before it; an i past the end gives the total of 15.
int32_t TPage::GetPageKeyCount(int32_t i) const {
  if (GetIsLeaf()) return i - 1;
  const int32_t last = std::min(i - 1, KeyCount);
  int64_t total = 0;
  for (int32_t j = 1; j <= last; ++j) total += ReadInt32(Entry(j) + KeySize + CountOffset);
  return static_cast<int32_t>(total);
}

// Puts the key after entry i, so 0 inserts at the front, and moves i on to the new entry. Its
// reference is left 0 and must be set with SetRecordNumber, since Read refuses a reference below
// 1. The key must not point into this page, whose buffer may move and whose entries shift before
// the key is copied.
void TPage::InsertKeyEntry(const uint8_t* key, int32_t& i) {
  if (i < 0 || i > KeyCount) RaiseCorrupt();
  Reserve(KeyCount + 1);
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  uint8_t* at = Entry(i + 1);
  std::memmove(at + size, at, static_cast<std::size_t>(KeyCount - i) * size);
  std::memset(at, 0, size);
  std::memcpy(at, key, KeySize);
  if (GetIsLeaf()) WriteInt32(at + KeySize + CountOffset, 1);
  ++KeyCount;
  ++i;
  Modified = true;
  if (GetIsCompressedLeaf()) {
    // The new entry has no earlier size to take off, so its full size is added. The entry after it
    // now shares bytes with a different key, and only the difference is booked for it.
    RecountEntry(i);
    UsedBytes += CompressedEntrySize(i);
    RecountEntryBytes(i + 1);
  }
}

void TPage::UpdateKeyEntry(const uint8_t* key, int32_t i) {
  CheckEntry(i);
  uint8_t* at = Entry(i);
  if (std::memcmp(at, key, KeySize) == 0) return;
  std::memcpy(at, key, KeySize);
  Modified = true;
  if (GetIsCompressedLeaf()) {
    // The next entry's duplicates are counted against this key, so both sizes can change. Entries
    // further on do not depend on it.
    RecountEntryBytes(i);
    RecountEntryBytes(i + 1);
  }
}

void TPage::DeleteKeyEntry(int32_t& i) {
  CheckEntry(i);
  const bool compressed = GetIsCompressedLeaf();
  // Taken off before the memmove overwrites the entry's count bytes.
  if (compressed) UsedBytes -= CompressedEntrySize(i);
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  uint8_t* at = Entry(i);
  std::memmove(at, at + size, static_cast<std::size_t>(KeyCount - i) * size);
  --KeyCount;
  std::memset(Entry(KeyCount + 1), 0, size);
  Modified = true;
  // Entry i is now the former successor, with a new key before it. If the last entry was deleted,
  // i exceeds KeyCount and nothing is recounted.
  if (compressed) RecountEntryBytes(i);
  // Ends on the entry that took the place, or on the new last one, and at 0 when the page is
  // empty.
  i = std::min(i, KeyCount);
}

// Cuts entries off the end or appends zeroed ones, whose keys and references the caller still has
// to fill in. A negative count is taken as 0.
void TPage::SetNumberOfKeyEntries(int32_t count) {
  count = std::max(count, 0);
  if (count == KeyCount) return;
  Reserve(count);
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  if (count < KeyCount) {
    std::memset(Entry(count + 1), 0, static_cast<std::size_t>(KeyCount - count) * size);
  } else {
    for (int32_t i = KeyCount + 1; i <= count; ++i) {
      std::memset(Entry(i), 0, size);
      if (GetIsLeaf()) WriteInt32(Entry(i) + KeySize + CountOffset, 1);
    }
  }
  KeyCount = count;
  Modified = true;
  CalculateCompressedSize();
}

int32_t TPage::GetMaximumKeyEntries() const {
  if (GetHasChildPages()) return DataSize / (KeySize + (GetKeepsCounts() ? 8 : 4));
  if (Compression == 0 || PageType == RawPageType) return DataSize / (KeySize + 4);
  // Only an upper bound, reached when every key is wholly shared with the one before. For
  // compressed leaves UsedBytes is the limit that normally decides.
  return DataSize / SmallestLeafEntry;
}

bool TPage::PageDataOverflowed() const {
  return KeyCount > GetMaximumKeyEntries() || (GetIsCompressedLeaf() && UsedBytes > DataSize);
}

// Recounts every entry from its key. Needed after changes that touch many entries or bypass the
// methods that adjust UsedBytes themselves.
void TPage::CalculateCompressedSize() {
  if (!GetIsCompressedLeaf()) {
    UsedBytes = 0;
    return;
  }
  int32_t total = 0;
  for (int32_t i = 1; i <= KeyCount; ++i) {
    RecountEntry(i);
    total += CompressedEntrySize(i);
  }
  UsedBytes = total;
}

void TPage::SetLeftPageNumber(int32_t pageNumber) {
  if (LeftPage == pageNumber) return;
  LeftPage = pageNumber;
  Modified = true;
}

void TPage::SetRightPageNumber(int32_t pageNumber) {
  if (RightPage == pageNumber) return;
  RightPage = pageNumber;
  Modified = true;
}

void TPage::SetPageType(uint8_t pageType) {
  if (PageType == pageType) return;
  // Has to be asked before PageType changes, as the answer depends on it.
  const bool wasLeaf = GetIsLeaf();
  PageType = pageType;
  Modified = true;
  if (pageType == RawPageType) {
    KeyCount = 0;
    std::memset(GetRawDataPtr(), 0, DataSize);
  } else if (wasLeaf != GetIsLeaf()) {
    // Leaves count one key per entry; pages with child pages keep counts of their own.
    for (int32_t i = 1; i <= KeyCount; ++i) WriteInt32(Entry(i) + KeySize + CountOffset, GetIsLeaf() ? 1 : 0);
  }
  CalculateCompressedSize();
}

// Takes over contents, attributes, page number and the Modified mark. The index file and the use
// count remain this page's own.
void TPage::Copy(const TPage& other) {
  if (&other == this) return;
  PageNumber = other.PageNumber;
  AssignAttributes(other.Slot, other.KeySize, other.Descending, other.Unique, other.IndexFlag,
                   other.Compression);
  Modified = other.Modified;
  UsedBytes = other.UsedBytes;
  KeyCount = other.KeyCount;
  LeftPage = other.LeftPage;
  RightPage = other.RightPage;
  PageType = other.PageType;
  Freed = other.Freed;
  FEntries = other.FEntries;
}

void TPage::Initialize() {
  // The clearing uses the old key count and page type, so it has to precede their reset below.
  if (KeyCount > 0) std::memset(FEntries.data(), 0, static_cast<std::size_t>(KeyCount) * EntrySize());
  if (PageType == RawPageType)
    std::memset(FEntries.data(), 0, std::min<std::size_t>(FEntries.size(), DataSize));
  KeyCount = 0;
  UsedBytes = 0;
  PageType = RootPageType;
  LeftPage = 0;
  RightPage = 0;
  Freed = false;
  Modified = false;
}

void TPage::IncUseCount() {
  ++UseCount;
}

void TPage::DecUseCount() {
  if (UseCount > 0) --UseCount;
}

void TPage::ClearUseCount() {
  UseCount = 0;
}

bool TPage::GetKeepsCounts() const {
  return Slot != TextIndexSlot && IndexFlag == 0;
}

// Raw data lives in the same buffer as the entries, so a page holds one or the other.
uint8_t* TPage::GetRawDataPtr() {
  if (FEntries.size() < static_cast<std::size_t>(DataSize)) FEntries.resize(BufferStep, 0);
  return FEntries.data();
}

// ---------------------------------------------------------------------------------------------
// Helpers.

void TPage::RaisePageError(uint16_t code) const {
  if (IndexFile != nullptr) IndexFile->RaiseIndexError(code);
  RaiseError(code);
}

void TPage::RaiseCorrupt() const {
  RaisePageError(QORVEX_INDEXCORRUPT);
}

void TPage::CheckEntry(int32_t i) const {
  // Entry 0 is refused as well, although InsertKeyEntry accepts 0 as a position.
  if (i < 1 || i > KeyCount) RaiseCorrupt();
}

// Grows the buffer to a multiple of BufferStep and does not shrink it: with a step of 1000, a need
// of 1001 bytes gives 2000. Growing can move the buffer, so entry pointers have to be taken after
// this call.
void TPage::Reserve(int32_t count) {
  const std::size_t needed = static_cast<std::size_t>(std::max(count, 0)) * EntrySize();
  if (FEntries.size() >= needed) return;
  const std::size_t step = BufferStep;
  FEntries.resize((needed + step - 1) / step * step, 0);
}

int32_t TPage::TailBytes() const {
  // In an index that is not unique the key ends in a record ID, whose bytes would hide the zeros
  // before it. Those last bytes, 4 or the whole of a shorter key, are kept out of the search for
  // trailing zeros.
  return Unique ? 0 : std::min<int32_t>(4, KeySize);
}

// Writes the two count bytes of entry i but leaves UsedBytes alone, so the caller has to book the
// change. The entry before it must already hold its final key.
void TPage::RecountEntry(int32_t i) {
  uint8_t* entry = Entry(i);
  const uint8_t* previous = i > 1 ? Entry(i - 1) : nullptr;
  const int32_t keySize = KeySize;
  const int32_t tail = TailBytes();
  int32_t duplicates = 0;
  int32_t trailing = 0;
  if ((Compression == 1 || Compression == 3) && previous != nullptr) {
    duplicates = GetDuplicateCount(entry, previous, keySize);
  }
  // Duplicates are counted first, and zeros are then sought only between them and the tail, so
  // that no byte is dropped twice.
  if (Compression == 2 || (Compression == 3 && keySize - duplicates > tail)) {
    trailing = GetTrailingCount(entry + duplicates, keySize - tail - duplicates);
  }
  entry[keySize + DuplicateOffset] = static_cast<uint8_t>(duplicates);
  entry[keySize + TrailingOffset] = static_cast<uint8_t>(trailing);
}

// Relies on the count bytes being current. The constant is the 4-byte reference plus one count
// byte, or two when both kinds are used: a 10-byte key with 3 duplicates takes 12 bytes under
// compression 1.
int32_t TPage::CompressedEntrySize(int32_t i) const {
  const uint8_t* entry = Entry(i);
  const int32_t duplicates = entry[KeySize + DuplicateOffset];
  const int32_t trailing = entry[KeySize + TrailingOffset];
  switch (Compression) {
    case 1:
      return KeySize + 5 - duplicates;
    case 2:
      return KeySize + 5 - trailing;
    default:
      return KeySize + 6 - duplicates - trailing;
  }
}

void TPage::RecountEntryBytes(int32_t i) {
  if (i < 1 || i > KeyCount) return;
  // The old size must be read before RecountEntry overwrites the counts it is made from.
  const int32_t before = CompressedEntrySize(i);
  RecountEntry(i);
  UsedBytes += CompressedEntrySize(i) - before;
}

// Inserts count entries of source behind entry after, with their references and counts; source
// keeps its own. With 5 entries, after 2 and count 3, entries 3 to 5 move to 6 to 8 and the copies
// become 3 to 5. The source must be another page, because entries here are shifted before the
// copy.
void TPage::CopyEntriesFrom(const TPage& source, int32_t first, int32_t count, int32_t after) {
  if (count <= 0) return;
  if (source.KeySize != KeySize || first < 1 || first + count - 1 > source.KeyCount || after < 0 ||
      after > KeyCount) {
    RaiseCorrupt();
  }
  Reserve(KeyCount + count);
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  uint8_t* at = Entry(after + 1);
  std::memmove(at + count * size, at, static_cast<std::size_t>(KeyCount - after) * size);
  std::memcpy(at, source.Entry(first), static_cast<std::size_t>(count) * size);
  KeyCount += count;
  Modified = true;
  // The count bytes that came along were worked out against neighbours on the other page, so all
  // are recounted.
  CalculateCompressedSize();
}

void TPage::RemoveEntries(int32_t first, int32_t count) {
  if (count <= 0) return;
  if (first < 1 || first + count - 1 > KeyCount) RaiseCorrupt();
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  uint8_t* at = Entry(first);
  // With 5 entries, first 2 and count 2, the last 2 entries move down to places 2 and 3, and
  // places 4 and 5 are then zeroed.
  std::memmove(at, at + count * size, static_cast<std::size_t>(KeyCount - first - count + 1) * size);
  std::memset(Entry(KeyCount - count + 1), 0, static_cast<std::size_t>(count) * size);
  KeyCount -= count;
  Modified = true;
  CalculateCompressedSize();
}
