// TDataHeader, the 127 bytes at the start of every data file: counters, record layout, table
// properties and the update stamp through which programs sharing a table see each other's
// changes. A plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/engine/packed_fields.h"

// All integers are little-endian, as the file holds them.
struct TDataHeader {
  kestrova::TUnaligned<int32_t> LastUpdateStamp;
  kestrova::TUnaligned<uint16_t> BlobBlockSize;  // 0 means 512
  // 1 while a program writes the table's files and they may be out of step: set before the
  // first write of a flush (or of any other change to the files) and cleared by its last, the
  // data header's. Left set, it tells every later open that a writer was cut off part way. 0 in
  // files of earlier versions, which never set it.
  uint8_t WriteSign = 0;
  // What a sort in place left past the records the header counts (kestrova::TSortOutput): 0 in
  // every other state, and in files of earlier versions, which never set it.
  uint8_t SortOutput = 0;
  uint8_t VersionNum = 0;
  kestrova::TUnaligned<int32_t> NextFreeRecord;  // head of the deleted-record chain, 0 = empty
  kestrova::TUnaligned<int32_t> NextNewRecord;   // the number the next appended record gets
  kestrova::TUnaligned<int32_t> LastRecordID;
  kestrova::TUnaligned<uint16_t> RecordSize;
  kestrova::TUnaligned<uint16_t> FieldCount;
  kestrova::TUnaligned<uint16_t> BlobFieldCount;
  // The local date and time of the last header write as a date-time minus 693,594.0.
  kestrova::TUnaligned<double> LastUpdated;
  kestrova::TPackedString<50> Description;  // characters scrambled when encrypted
  uint8_t Encrypted = 0;
  kestrova::TPackedString<15> Password;  // characters scrambled; empty when not encrypted
  kestrova::TUnaligned<uint16_t> LanguageID;
  kestrova::TUnaligned<uint16_t> SortID;
  kestrova::TUnaligned<uint16_t> UserMajorVersion;
  kestrova::TUnaligned<uint16_t> UserMinorVersion;
  uint8_t HeaderModified = 0;  // meaningful in memory only
  kestrova::TUnaligned<int32_t> LastBlobSignature;
  kestrova::TUnaligned<int64_t> EngineVersion;  // a currency value: 32,700 is 3.27
  // Drawn when the table's files are created and kept for their life, low byte first: with the
  // file's identity it tells a table created anew in the same file from the one there before
  // (see tables_needing_repair.h). 0 in files created before it was kept.
  uint8_t CreationStamp[3] = {};
};

namespace kestrova {

// What a sort in place left past the records its data header counts (TDataHeader::SortOutput).
enum TSortOutput : uint8_t {
  // Nothing of a sort.
  SortOutputNone = 0,
  // What stands past the counted records is a sort's and counts for nothing: it is cut off.
  SortOutputLeftOver = 1,
  // The sort's whole output stands past the counted records and belongs in their places.
  SortOutputWhole = 2,
};

}  // namespace kestrova

static_assert(sizeof(TDataHeader) == 127, "the data header is a file record");
static_assert(alignof(TDataHeader) == 1);
static_assert(offsetof(TDataHeader, WriteSign) == 6);
static_assert(offsetof(TDataHeader, SortOutput) == 7);
static_assert(offsetof(TDataHeader, VersionNum) == 8);
static_assert(offsetof(TDataHeader, RecordSize) == 21);
static_assert(offsetof(TDataHeader, LastUpdated) == 27);
static_assert(offsetof(TDataHeader, Encrypted) == 86);
static_assert(offsetof(TDataHeader, LanguageID) == 103);
static_assert(offsetof(TDataHeader, HeaderModified) == 111);
static_assert(offsetof(TDataHeader, EngineVersion) == 116);
static_assert(offsetof(TDataHeader, CreationStamp) == 124);
