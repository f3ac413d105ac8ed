// The steps every stream format runs around its own: choosing the fields, preparing the table
// for a save or a load and restoring it afterwards.
#include "memtable/rvx_custom_stream_format.h"

#include <exception>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/io/memory_stream.h"

TrvxCustomStreamFormat::TrvxCustomStreamFormat(TComponent* owner) : TComponent(owner) {}

TrvxCustomStreamFormat::~TrvxCustomStreamFormat() = default;

// Copies the option sets alone. The streams, the event handlers and the field lists of this object
// stay as they were, so a new option set has to be added here by hand or it is lost on assignment.
void TrvxCustomStreamFormat::Assign(TrvxCustomStreamFormat& source) {
  sfData = source.sfData;
  sfCalculated = source.sfCalculated;
  sfLookup = source.sfLookup;
  sfNonVisible = source.sfNonVisible;
  sfBlobs = source.sfBlobs;
  sfDef = source.sfDef;
  sfIndexDef = source.sfIndexDef;
  sfFiltered = source.sfFiltered;
  sfIgnoreRange = source.sfIgnoreRange;
  sfIgnoreMasterDetail = source.sfIgnoreMasterDetail;
  sfDeltas = source.sfDeltas;
  sfDontFilterDeltas = source.sfDontFilterDeltas;
  sfAppend = source.sfAppend;
  sfFieldKind = source.sfFieldKind;
  sfFromStart = source.sfFromStart;
}

// Tests the ordinal of the type, so it relies on the order of TFieldType: 21 and 30 count as
// blobs, 22 and 29 do not. Inserting a value into that enum would shift the ranges.
bool TrvxCustomStreamFormat::IsBlobType(TFieldType type) {
  const int ordinal = static_cast<int>(type);
  return (ordinal >= 15 && ordinal <= 21) || ordinal == 30 || ordinal == 31;
}

void TrvxCustomStreamFormat::SetWorkStream(TStream* stream) {
  FWorkStream = stream;
  // The owned stream survives only if it is the one being set. Any other stream, or null, frees
  // it, so a pointer to it obtained earlier must not be used afterwards.
  if (stream == nullptr || stream != FOwnWorkStream.get()) FOwnWorkStream.reset();
}

void TrvxCustomStreamFormat::SetIgnoreAutoIncPopulation(TrvxCustomMemTable& table, bool value) {
  table.SetIgnoreAutoIncPopulation(value);
}

// ---------------------------------------------------------------------------------------------
// Saving

void TrvxCustomStreamFormat::DetermineSaveFields(TrvxCustomMemTable& table) {
  const int count = table.FieldCount();
  // One entry per table field, in field order: the field's own index if it is to be saved, -1 if
  // not. With only sfSaveData set, a visible data field, a hidden data field and an aggregate,
  // none of them blobs, give 0, -1, -1.
  FSaveFields.assign(static_cast<std::size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    const TField& field = table.Fields().Fields(i);
    int32_t entry = -1;
    if (IsBlobType(field.DataType()) && sfBlobs.Contains(sfSaveBlobs)) entry = i;
    switch (field.FieldKind()) {
      case fkData:
      case fkInternalCalc:
        if (sfData.Contains(sfSaveData)) entry = i;
        break;
      case fkCalculated:
        if (sfCalculated.Contains(sfSaveCalculated)) entry = i;
        break;
      case fkLookup:
        if (sfLookup.Contains(sfSaveLookup)) entry = i;
        break;
      case fkAggregate:
        // Also clears an index that the blob test above may have set, so aggregates are not saved
        // under any option.
        entry = -1;
        break;
    }
    // Must come after the switch, because it overrides whatever the kind of the field allowed.
    if (!field.Visible() && !sfNonVisible.Contains(sfSaveNonVisible)) entry = -1;
    FSaveFields[static_cast<std::size_t>(i)] = entry;
  }
}

void TrvxCustomStreamFormat::BeforeSave(TrvxCustomMemTable& table) {
  // Each flag below is set right after its step succeeded, so AfterSave undoes only what was
  // really done if this method throws halfway.
  FSaved = TSavedTableState{};
  table.DisableControls();
  FSaved.ControlsDisabled = true;
  table.Lock();
  FSaved.Locked = true;
  table.SetTableState(mtstSave);
  table.Progress(0, mtpcSave);
  // The switches have to be read before the lines below turn them off; AfterSave works from these
  // copies.
  FSaved.Filtered = table.Filtered();
  FSaved.RangeActive = table.RangeActive();
  FSaved.MasterLinkUsed = table.MasterLinkUsed();
  FSaved.SwitchesChanged = true;
  if (FSaved.Filtered && sfFiltered.Contains(sfSaveFiltered)) table.SetFiltered(false);
  if (FSaved.MasterLinkUsed && sfIgnoreMasterDetail.Contains(sfSaveIgnoreMasterDetail))
    table.SetMasterLinkUsed(false);
  if (FSaved.RangeActive && sfIgnoreRange.Contains(sfSaveIgnoreRange)) table.SetRangeActive(false);
  // With a compress handler the format writes into a temporary memory stream, and AfterSave passes
  // the finished content on to FStream. Without one it writes straight to FStream.
  if (OnCompress) {
    FOwnWorkStream = std::make_unique<TMemoryStream>();
    FWorkStream = FOwnWorkStream.get();
  } else {
    FWorkStream = FStream;
  }
  // Raised with the table already locked and its controls disabled, so AfterSave has to run after
  // a failure here too.
  if (FWorkStream == nullptr) throw EMemTableError("No stream specified.");
  // Append continues at the end and insert keeps the current position. With neither option the old
  // content is dropped first, so that a shorter save leaves no remains of a longer one behind.
  if (sfAppend.Contains(sfSaveAppend)) {
    FWorkStream->Seek(0, soEnd);
  } else if (!sfAppend.Contains(sfSaveInsert)) {
    FWorkStream->SetSize(0);
    FWorkStream->SetPosition(0);
  }
  DetermineSaveFields(table);
}

// The definition goes out before the data, the order in which Load reads them back. An exception
// skips OnAfterSave.
void TrvxCustomStreamFormat::Save(TrvxCustomMemTable& table) {
  if (OnBeforeSave) OnBeforeSave(*this);
  SaveDef(table);
  SaveData(table);
  if (OnAfterSave) OnAfterSave(*this);
}

void TrvxCustomStreamFormat::AfterSave(TrvxCustomMemTable& table) {
  // Every restoring step runs; the first failure is raised once all of them ran, so that a
  // failed compression still leaves the table unlocked and its filter as it was.
  std::exception_ptr error;
  auto step = [&error](auto&& action) {
    try {
      action();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (OnCompress && FWorkStream != nullptr && FStream != nullptr && FWorkStream != FStream) {
    step([&] {
      // Writing left the position at the end, so the handler would find nothing to read without
      // this rewind.
      FWorkStream->SetPosition(0);
      OnCompress(table, *FWorkStream, *FStream);
    });
  }
  if (FSaved.SwitchesChanged) {
    table.SetMasterLinkUsed(true);
    table.SetRangeActive(FSaved.RangeActive);
    step([&] {
      if (table.Filtered() != FSaved.Filtered) table.SetFiltered(FSaved.Filtered);
    });
  }
  table.SetTableState(mtstBrowse);
  step([&] { table.Progress(100, mtpcSave); });
  if (FSaved.Locked) table.Unlock();
  if (FSaved.ControlsDisabled) step([&] { table.EnableControls(); });
  // Clearing the flags keeps a second call from unlocking the table or enabling its controls
  // twice.
  FSaved = TSavedTableState{};
  if (FWorkStream != FStream) FOwnWorkStream.reset();
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------------
// Loading

void TrvxCustomStreamFormat::DetermineLoadFieldIDs(TrvxCustomMemTable& table, std::vector<std::string>& list,
                                                   TrvxDetermineLoadFieldsSituation /*situation*/) {
  list.clear();
  for (int i = 0; i < table.FieldCount(); ++i) list.push_back(table.Fields().Fields(i).DisplayName());
}

// This base version leaves the index untouched, so the -1 passed in by DetermineLoadFields stands
// and the column is skipped.
void TrvxCustomStreamFormat::DetermineLoadFieldIndex(TrvxCustomMemTable& /*table*/, const std::string& /*id*/,
                                                     int32_t /*count*/, int32_t /*position*/, int32_t& /*index*/,
                                                     TrvxDetermineLoadFieldsSituation /*situation*/) {}

void TrvxCustomStreamFormat::DetermineLoadFields(TrvxCustomMemTable& table,
                                                 TrvxDetermineLoadFieldsSituation situation) {
  std::vector<std::string> names;
  DetermineLoadFieldIDs(table, names, situation);
  const auto count = static_cast<int32_t>(names.size());
  // Entries follow the order of the names, and each value is a table field index or -1 for a
  // column to skip. If three names resolve to 2, 0 and 7 in a table of three fields, the result is
  // 2, 0, -1, provided the options admit both fields.
  FLoadFields.assign(names.size(), -1);
  for (int32_t i = 0; i < count; ++i) {
    int32_t entry = -1;
    DetermineLoadFieldIndex(table, names[static_cast<std::size_t>(i)], count, i, entry, situation);
    if (entry < 0 || entry >= table.FieldCount()) {
      entry = -1;
    } else {
      const TField& field = table.Fields().Fields(entry);
      bool excluded = false;
      switch (field.FieldKind()) {
        case fkCalculated:
          excluded = !sfCalculated.Contains(sfLoadCalculated);
          break;
        case fkLookup:
          excluded = !sfLookup.Contains(sfLoadLookup);
          break;
        case fkData:
        case fkInternalCalc:
          excluded = !sfData.Contains(sfLoadData);
          break;
        case fkAggregate:
          excluded = true;
          break;
      }
      // This test and the next can only exclude. A hidden blob data field thus needs sfLoadData,
      // sfLoadBlobs and sfLoadNonVisible together.
      if (IsBlobType(field.DataType()) && !sfBlobs.Contains(sfLoadBlobs)) excluded = true;
      if (!field.Visible() && !sfNonVisible.Contains(sfLoadNonVisible)) excluded = true;
      if (excluded) entry = -1;
    }
    FLoadFields[static_cast<std::size_t>(i)] = entry;
  }
}

void TrvxCustomStreamFormat::BeforeLoad(TrvxCustomMemTable& table) {
  FSaved = TSavedTableState{};
  table.DisableControls();
  FSaved.ControlsDisabled = true;
  table.Lock();
  FSaved.Locked = true;
  table.SetTableState(mtstLoad);
  // Both values are read before they are switched off, since AfterLoad puts them back from here.
  FSaved.Persistent = table.Persistent();
  FSaved.EnableIndexes = table.EnableIndexes();
  FSaved.LoadSwitchesChanged = true;
  table.SetPersistent(false);
  table.SetEnableIndexes(false);
  table.SetIgnoreReadOnly(true);
  table.SetIgnoreAutoIncPopulation(true);
  // A bookmark needs a current record, hence the checks for an open table that is not empty.
  if (table.Active() && !table.IsEmpty() && table.AutoReposition()) {
    FSaved.Bookmark = table.GetBookmark();
    FSaved.HasBookmark = true;
  }
  table.Progress(0, mtpcLoad);
  if (FStream == nullptr) throw EMemTableError("No stream specified.");
  if (OnDeCompress) {
    FOwnWorkStream = std::make_unique<TMemoryStream>();
    FWorkStream = FOwnWorkStream.get();
    // This rewinds the compressed source. The work stream is rewound in any case after the handler
    // has filled it.
    if (sfFromStart.Contains(sfLoadFromStart)) FStream->SetPosition(0);
    OnDeCompress(table, *FStream, *FWorkStream);
    FWorkStream->SetPosition(0);
  } else {
    FWorkStream = FStream;
    if (sfFromStart.Contains(sfLoadFromStart)) FWorkStream->SetPosition(0);
  }
  DetermineLoadFields(table, dlfBeforeLoad);
}

void TrvxCustomStreamFormat::Load(TrvxCustomMemTable& table) {
  if (OnBeforeLoad) OnBeforeLoad(*this);
  LoadDef(table);
  // Repeated because LoadDef may have changed the table's fields, which would make the indexes
  // found in BeforeLoad stale.
  DetermineLoadFields(table, dlfAfterLoadDef);
  // Checks the number of names, not their use: a list holding only -1 entries passes, and LoadData
  // still runs.
  if (FLoadFields.empty()) throw EMemTableError("Couldnt determine field count for load.");
  LoadData(table);
  if (OnAfterLoad) OnAfterLoad(*this);
}

// Like AfterSave, this collects the first error from the guarded steps and raises it at the end,
// so a failed index rebuild still leaves the table unlocked.
void TrvxCustomStreamFormat::AfterLoad(TrvxCustomMemTable& table) {
  std::exception_ptr error;
  auto step = [&error](auto&& action) {
    try {
      action();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (FSaved.LoadSwitchesChanged) {
    table.SetPersistent(FSaved.Persistent);
    table.SetEnableIndexes(FSaved.EnableIndexes);
    table.SetIgnoreReadOnly(false);
    table.SetIgnoreAutoIncPopulation(false);
  }
  step([&] {
    // Indexes were disabled during the load, so they are marked dirty and rebuilt once for all
    // records, while the table is still locked.
    table.GetCommon().MarkIndexesDirty();
    table.GetCommon().RebuildIndexes();
  });
  if (FSaved.Locked) table.Unlock();
  table.SetTableState(mtstBrowse);
  if (table.Active()) {
    step([&] {
      table.ClearRecordBuffers();
      // The load may have removed the bookmarked record, so the bookmark is checked before use,
      // with the first record as the fallback.
      if (table.AutoReposition() && FSaved.HasBookmark && table.BookmarkValid(FSaved.Bookmark)) {
        table.GotoBookmark(FSaved.Bookmark);
      } else {
        table.First();
      }
    });
  }
  if (FSaved.ControlsDisabled) step([&] { table.EnableControls(); });
  step([&] { table.Progress(100, mtpcLoad); });
  if (table.AutoUpdateFieldVariables()) step([&] { table.UpdateFieldVariables(); });
  if (table.Active() && table.State() == dsBrowse) step([&] { table.Refresh(); });
  FSaved = TSavedTableState{};
  if (FWorkStream != FStream) FOwnWorkStream.reset();
  if (error) std::rethrow_exception(error);
}
