// The checks of the data and index files' headers that a table's first opening runs: each
// raises at the first rule its header breaks (12035 for another version, 15878 for a language
// that is not installed, 8961 for anything else).
#include <algorithm>
#include <array>
#include <vector>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/header_rules.h"
#include "db/engine/index_file.h"
#include "db/engine/index_keys.h"
#include "db/support/errors.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace kestrova {

bool StartsWithLetter(const std::string& name) {
  const std::string upper = AnsiUpperCase(Trim(name));
  return !upper.empty() && IsAlpha(upper[0]);
}

bool IsSizedType(TDataType type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

int32_t KeyFieldsWithoutGap(const TIndexDefinition& definition) {
  int32_t taken = 0;
  while (taken < MaxKeyFields && definition.KeyFields[static_cast<std::size_t>(taken)] != 0) ++taken;
  for (int32_t i = taken; i < MaxKeyFields; ++i) {
    if (definition.KeyFields[static_cast<std::size_t>(i)] != 0) return -1;
  }
  return taken;
}

bool DefinitionAtPlace(const TFieldDefinition& field, int32_t position) {
  const std::string name = field.Name.Get();
  return field.FieldNo == position && field.DataType != dtUnknown && StartsWithLetter(name) &&
         name.size() <= static_cast<std::size_t>(MaxHeaderNameLength);
}

}  // namespace kestrova

using kestrova::IsSizedType;
using kestrova::KeyFieldsWithoutGap;
using kestrova::MaxHeaderNameLength;
using kestrova::MaxSizedFieldSize;
using kestrova::StartsWithLetter;

void TDataFile::CheckHeader() const {
  // The file's own size, not the header's account of it: the position is kept.
  CheckHeader(const_cast<TDataFile*>(this)->GetSize());
}

void TDataFile::CheckHeader(int64_t fileSize) const {
  if (Header.VersionNum != kestrova::CurrentTableVersion) RaiseDataError(QORVEX_OLDVERSION);
  if (Header.LanguageID != 0 && !OSValidLocale(OSLocaleID(Header.LanguageID, Header.SortID)))
    RaiseDataError(QORVEX_CANNOTLOADLDDRV);
  int64_t offset = kestrova::FirstFieldOffset;
  const int32_t count = static_cast<int32_t>(FFieldDefinitions.size());
  for (int32_t position = 1; position <= count; ++position) {
    TFieldDefinition field = FFieldDefinitions[static_cast<std::size_t>(position - 1)];
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    const std::string name = field.Name.Get();
    bool sound = StartsWithLetter(name) && name.size() <= static_cast<std::size_t>(MaxHeaderNameLength) &&
                 field.FieldNo == position && field.DataType != dtUnknown;
    for (int32_t other = 1; sound && other <= count; ++other) {
      const TFieldDefinition& second = FFieldDefinitions[static_cast<std::size_t>(other - 1)];
      if (other == position) continue;
      sound = !SameText(Trim(second.Name.Get()), Trim(name)) && second.FieldNo != field.FieldNo;
    }
    sound = sound && (IsSizedType(field.DataType) ? field.Size <= MaxSizedFieldSize : field.Size == 0);
    sound = sound && (field.DataType == dtBCD || field.Decimals == 0);
    // Calculated fields belong to cursors: a stored definition never carries the flag.
    sound = sound && field.Calculated == 0;
    for (const std::string& text : std::array<std::string, 3>{field.DefaultValue.Get(), field.MinValue.Get(), field.MaxValue.Get()})
      sound = sound && VerifyExpression(text, field.DataType);
    if (kestrova::IsAutoIncField(field)) {
      sound = sound && field.Offset == kestrova::RecordIDOffset;
    } else {
      sound = sound && field.Offset == offset;
      offset += field.PhysicalSize + 1;
    }
    if (!sound) RaiseDataError(QORVEX_HEADERCORRUPT);
  }
  if (Header.RecordSize != offset) RaiseDataError(QORVEX_HEADERCORRUPT);
  const int64_t fixedPart = kestrova::DataHeaderSize + int64_t{kestrova::FieldDefinitionSize} * Header.FieldCount;
  if (fileSize > fixedPart) {
    const int64_t bytes = fileSize - fixedPart;
    const int64_t records = Header.RecordSize > 0 ? bytes / Header.RecordSize : -1;
    // During a transaction the header counts the records appended so far, which are written
    // only at the commit: the file may then end before them, never after. A header as the file
    // holds it (the first open inside a transaction reads it so) counts none of them.
    const bool appendsPending = Table != nullptr && Table->GetTransactionInProgress() && Header.HeaderModified != 0;
    // What a sort in place cut short left past the counted records, which the header names, is
    // not the table's: the repair settles it (see TDataFile::SettleSortOutput).
    const bool sortOutput = SortCutShort();
    int64_t counted =
        appendsPending ? std::max<int64_t>(records, int64_t{Header.NextNewRecord} - 1) : records;
    if (sortOutput) counted = std::min<int64_t>(records, int64_t{Header.NextNewRecord} - 1);
    if (records < 0 || (bytes % Header.RecordSize != 0 && !sortOutput) ||
        Header.NextNewRecord != counted + 1 || Header.NextFreeRecord < 0 || Header.NextFreeRecord > counted)
      RaiseDataError(QORVEX_HEADERCORRUPT);
  }
}

void TIndexFile::CheckHeader() const {
  if (Header.VersionNum != kestrova::CurrentIndexVersion) RaiseIndexError(QORVEX_OLDVERSION);
  const bool noPrimaryIndex = Header.NoPrimaryIndex != 0;
  // A key field must be a field of the table; text keys take only strings and memos.
  auto fieldOf = [&](uint16_t fieldNo, TFieldDefinition& field) {
    return Table != nullptr && Table->DataFile->GetFieldDefinitionByNumber(fieldNo, field);
  };
  auto pagesSound = [&](const TIndexDefinition& definition) {
    return CheckPageNumber(definition.RootPage) && CheckPageNumber(definition.NextFreePage) &&
           CheckPageNumber(definition.DataRootPage);
  };
  const int32_t secondaryCount = std::min<int32_t>(Header.IndexCount, kestrova::MaxSecondaryIndexSlot);
  for (int32_t slot = 0; slot <= secondaryCount; ++slot) {
    const TIndexDefinition& definition = Header.Indexes[slot];
    const std::string name = Trim(definition.Name.Get());
    bool sound = IndexDefinitionIsSound(slot, definition) && definition.KeyFieldCount <= kestrova::MaxKeyFields;
    if (slot == kestrova::PrimaryIndexSlot) {
      sound = sound && name.empty() && (noPrimaryIndex || definition.Unique != 0);
    } else {
      sound = sound && StartsWithLetter(name);
      for (int32_t other = 1; sound && other <= secondaryCount; ++other) {
        if (other != slot) sound = !SameText(Trim(Header.Indexes[other].Name.Get()), name);
      }
    }
    const int32_t taken = KeyFieldsWithoutGap(definition);
    sound = sound && taken >= 0;
    int32_t keyBytes = 0;
    for (int32_t i = 0; sound && i < taken; ++i) {
      TFieldDefinition field;
      if (!fieldOf(definition.KeyFields[static_cast<std::size_t>(i)], field)) {
        if (slot == kestrova::PrimaryIndexSlot && noPrimaryIndex) break;
        sound = false;
        break;
      }
      sound = field.DataType != dtBlob;
      keyBytes += GetIndexedSize(field) + 1;
    }
    const bool mayBeEmpty = slot == kestrova::PrimaryIndexSlot && noPrimaryIndex;
    sound = sound && keyBytes <= kestrova::MaxKeyFieldsSize && (keyBytes > 0 || mayBeEmpty) && pagesSound(definition);
    if (!sound) RaiseIndexError(QORVEX_HEADERCORRUPT);
  }
  const TIndexDefinition& text = Header.Indexes[kestrova::TextIndexSlot];
  const int32_t taken = KeyFieldsWithoutGap(text);
  bool sound = taken >= 0 && text.KeyFieldCount <= kestrova::MaxKeyFields && pagesSound(text);
  for (int32_t i = 0; sound && i < taken; ++i) {
    TFieldDefinition field;
    sound = fieldOf(text.KeyFields[static_cast<std::size_t>(i)], field) &&
            (field.DataType == dtString || (field.DataType == dtBlob && field.SubType == sbMemo));
  }
  if (!sound) RaiseIndexError(QORVEX_HEADERCORRUPT);
}
