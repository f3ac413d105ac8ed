// The table component's restructure lists: reading the table's current fields and indexes into
// them, and assigning them.
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_table.h"
#include "db/components/restructure_field_defs.h"
#include "db/components/restructure_index_defs.h"
#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"

using kestrova::WithUndoOnFailure;

namespace {

// A key field's name: the list's item with that number, or, for a field the caller has taken
// out of the list, the table's own name for it, so that restructuring names the field it lacks.
std::string KeyFieldName(const TRestructureFieldDefs& fields, TDataCursor& cursor, uint16_t fieldNo) {
  for (int i = 0; i < fields.Count(); ++i) {
    if (fields.Items(i).FieldNo() == fieldNo) return fields.Items(i).Name();
  }
  TFieldDefinition definition;
  cursor.GetFieldDefinitionByNumber(fieldNo, definition);
  return definition.Name.Get();
}

}  // namespace

void TQORVEXTable::SetRestructureFieldDefs(const TRestructureFieldDefs& value) {
  FRestructureFieldDefs->Assign(value);
}

void TQORVEXTable::SetRestructureIndexDefs(const TRestructureIndexDefs& value) {
  FRestructureIndexDefs->Assign(value);
}

void TQORVEXTable::UpdateRestructureFieldDefs() {
  TRestructureFieldDefs& list = *FRestructureFieldDefs;
  if (list.Updated()) return;
  // A read that fails half-way leaves the list out of date, to be read again.
  WithUndoOnFailure(
      [&] {
        WithCursor(FieldListFlag, true, false, [&](TDataCursor& cursor) {
          list.Clear();
          for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
            TFieldDefinition definition;
            cursor.GetFieldDefinition(position, definition);
            if (definition.Hidden != 0) continue;
            list.AddFieldDefinition(definition, definition.Required != 0, definition.DefaultValue.Get(),
                                    definition.MinValue.Get(), definition.MaxValue.Get(),
                                    definition.Description.Get(), definition.CharCase, definition.FieldNo);
          }
        });
        list.SetUpdated(true);
      },
      [&] { list.SetUpdated(false); });
}

void TQORVEXTable::UpdateRestructureIndexDefs() {
  TRestructureIndexDefs& list = *FRestructureIndexDefs;
  if (list.Updated()) return;
  // Key fields are named by the field list's items.
  UpdateRestructureFieldDefs();
  WithUndoOnFailure(
      [&] {
        WithCursor(IndexListFlag, true, false, [&](TDataCursor& cursor) {
          list.Clear();
          const bool noPrimary = cursor.GetNoPrimaryIndex();
          const int32_t count = cursor.GetIndexCount();
          for (int32_t i = 0; i <= count; ++i) {
            if (i == kestrova::PrimaryIndexSlot && noPrimary) continue;
            TIndexDefinition definition;
            cursor.GetIndexDefinition(static_cast<uint8_t>(i), definition);
            TIndexOptions options;
            if (i == kestrova::PrimaryIndexSlot) options.Include(ixPrimary);
            if (definition.Descending != 0) options.Include(ixDescending);
            if (definition.CaseInsensitive != 0) options.Include(ixCaseInsensitive);
            if (definition.Unique != 0) options.Include(ixUnique);
            std::string fields;
            const int keyCount = std::min<int>(definition.KeyFieldCount, kestrova::MaxKeyFields);
            for (int k = 0; k < keyCount; ++k) {
              if (!fields.empty()) fields += ';';
              fields += KeyFieldName(*FRestructureFieldDefs, cursor,
                                     definition.KeyFields[static_cast<std::size_t>(k)]);
            }
            list.Add(definition.Name.Get(), fields, options,
                     static_cast<TIndexCompression>(definition.Compression & 3));
          }
        });
        list.SetUpdated(true);
      },
      [&] { list.SetUpdated(false); });
}
