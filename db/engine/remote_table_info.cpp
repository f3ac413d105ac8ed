// The static table information a database server sends for a table: the data file's header and
// field definitions are held to the rules of a table file before anything uses them, since the
// definitions place values in record buffers and the header sizes the record cache.
#include "db/engine/data_file.h"
#include "db/engine/field_definition.h"
#include "db/support/errors.h"

namespace {

bool KnownDataType(uint8_t type) {
  switch (type) {
    case dtString:
    case dtDate:
    case dtBlob:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtBytes:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtVarBytes:
    case dtLargeInt:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TDataFile::CheckServerTableInfo(const TDataHeader& header, const std::vector<TFieldDefinition>& fields) const {
  if (header.VersionNum != kestrova::CurrentTableVersion) RaiseDataError(QORVEX_OLDVERSION);
  CheckHeaderLimits(header, -1);
  // The stored fields follow each other from the first field's offset; the auto-increment field
  // is the record ID itself. The record is exactly as long as its fields.
  int32_t offset = kestrova::FirstFieldOffset;
  int32_t blobs = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& field = fields[i];
    TFieldDefinition sized = field;
    bool sound = KnownDataType(field.DataType) && field.FieldNo == static_cast<int32_t>(i) + 1;
    if (sound) UpdateFieldSize(sized);
    sound = sound && sized.PhysicalSize == field.PhysicalSize;
    if (kestrova::IsAutoIncField(field)) {
      sound = sound && field.Offset == kestrova::RecordIDOffset;
    } else {
      sound = sound && field.Offset == offset;
      offset += field.PhysicalSize + 1;
    }
    if (field.DataType == dtBlob) ++blobs;
    if (!sound || offset > kestrova::MaxRecordSize) RaiseDataError(QORVEX_HEADERCORRUPT);
  }
  if (header.RecordSize != offset || blobs > kestrova::MaxBlobFields) RaiseDataError(QORVEX_HEADERCORRUPT);
}
