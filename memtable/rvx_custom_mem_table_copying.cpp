// The memory table's copies to and from other datasets (rows, one row, field properties),
// its sorting without a stored index definition, the export of rows as a variant array,
// moving a row within the row order, and forgetting the whole structure.
#include <exception>
#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_reference_list.h"
#include "memtable/rvx_utf16.h"
#include "platform/base/text.h"
#include "platform/data/bcd_field.h"
#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/date_time_field.h"
#include "platform/data/field.h"
#include "platform/data/float_field.h"
#include "platform/data/integer_field.h"
#include "platform/data/master_data_link.h"
#include "platform/data/numeric_field.h"
#include "platform/data/wide_string_field.h"

// Carries rows and field settings between datasets by name: each destination field is first
// resolved to a position in the source, and the source is then walked row by row, with the table's
// events able to change or decline what passes. LoadFromDataSet and SaveToDataSet drive
// CopyRecords, while UpdateToDataSet reaches UpdateRows through UpdateRecords. These wrappers
// change shared state such as the table state, the disabled controls and the filter, so they hold
// an exception until their restoring steps have run and only then raise it. Sorting builds an
// index under a fixed name and makes it current, whereas MoveRecord rearranges the reference list
// of the row order index itself.
void TrvxCustomMemTable::CopyFieldProperties(TField* source, TField* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  destination->SetEditMask(source->EditMask());
  destination->SetDisplayWidth(source->DisplayWidth());
  destination->SetDisplayLabel(source->DisplayLabel());
  destination->SetRequired(source->Required());
  destination->SetReadOnly(source->ReadOnly());
  destination->SetVisible(source->Visible());
  destination->SetDefaultExpression(source->DefaultExpression());
  // The class tests from here on are independent and not an else chain, so a pair that passes
  // several of them receives each matching group of settings. Both sides must pass a test: copying
  // between two different numeric classes can still carry the formats while the limits of either
  // class are left alone.
  const auto* numericSource = dynamic_cast<const TNumericField*>(source);
  if (auto* numeric = dynamic_cast<TNumericField*>(destination);
      numericSource != nullptr && numeric != nullptr) {
    numeric->SetDisplayFormat(numericSource->DisplayFormat());
    numeric->SetEditFormat(numericSource->EditFormat());
  }
  const auto* integerSource = dynamic_cast<const TIntegerField*>(source);
  if (auto* integer = dynamic_cast<TIntegerField*>(destination);
      integerSource != nullptr && integer != nullptr) {
    integer->SetMaxValue(integerSource->MaxValue());
    integer->SetMinValue(integerSource->MinValue());
  }
  const auto* dateSource = dynamic_cast<const TDateTimeField*>(source);
  if (auto* date = dynamic_cast<TDateTimeField*>(destination); dateSource != nullptr && date != nullptr) {
    date->SetDisplayFormat(dateSource->DisplayFormat());
  }
  const auto* booleanSource = dynamic_cast<const TBooleanField*>(source);
  if (auto* boolean = dynamic_cast<TBooleanField*>(destination);
      booleanSource != nullptr && boolean != nullptr) {
    boolean->SetDisplayValues(booleanSource->DisplayValues());
  }
  const auto* floatSource = dynamic_cast<const TFloatField*>(source);
  if (auto* number = dynamic_cast<TFloatField*>(destination); floatSource != nullptr && number != nullptr) {
    number->SetMaxValue(floatSource->MaxValue());
    number->SetMinValue(floatSource->MinValue());
    number->SetPrecision(floatSource->Precision());
    number->SetCurrency(floatSource->Currency());
  }
  const auto* bcdSource = dynamic_cast<const TBCDField*>(source);
  if (auto* bcd = dynamic_cast<TBCDField*>(destination); bcdSource != nullptr && bcd != nullptr) {
    bcd->SetMaxValue(bcdSource->MaxValue());
    bcd->SetMinValue(bcdSource->MinValue());
  }
  const auto* blobSource = dynamic_cast<const TBlobField*>(source);
  if (auto* blob = dynamic_cast<TBlobField*>(destination); blobSource != nullptr && blob != nullptr) {
    blob->SetBlobType(blobSource->BlobType());
  }
  // Runs after the copied settings are in place, so a handler has the last word on the destination
  // field. The sender is this table even when the field belongs to another dataset.
  if (OnSetupFieldProperties) OnSetupFieldProperties(*this, destination);
}

// Walks this table's own fields and looks each one up by name in the source. A field without a
// namesake keeps its settings and raises no setup event, and source fields unknown here are
// ignored.
void TrvxCustomMemTable::CopyFieldsProperties(TDataSet* source) {
  if (source == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    if (TField* from = source->FindField(field.FieldName())) CopyFieldProperties(from, &field);
  }
}

// Neither dataset has to be this table; it takes part only through the setup event that
// CopyFieldProperties raises for each matched field.
void TrvxCustomMemTable::CopyFieldsProperties(TDataSet* source, TDataSet* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  for (int i = 0; i < destination->FieldCount(); ++i) {
    TField& field = destination->Fields().Fields(i);
    if (TField* from = source->FindField(field.FieldName())) CopyFieldProperties(from, &field);
  }
}

// ---------------------------------------------------------------------------------------------
// Copying rows

namespace {

// Where a destination field's value comes from: a source field's position, or none.
constexpr int32_t NoSource = -1;
// A lookup field, which the copy never writes.
constexpr int32_t LookupField = -2;

bool IsStringField(const TField& field) {
  return field.DataType() == ftString || field.DataType() == ftFixedChar;
}

// Turns the name lookup into a position by comparing field addresses, so that the row loops can
// index the source directly and need no name search for each value of each row.
int32_t SourcePosition(TDataSet& source, const TField& field) {
  TField* from = source.FindField(field.FieldName());
  if (from == nullptr) return NoSource;
  for (int i = 0; i < source.FieldCount(); ++i) {
    if (&source.Fields().Fields(i) == from) return i;
  }
  return NoSource;
}

// One entry per destination field. CopyRecords leaves an auto-increment field to number
// itself unless the destination starts empty; AssignRecord copies it like any other field.
std::vector<int32_t> CopyFieldMap(TDataSet& source, TDataSet& destination, bool autoIncFromSource) {
  std::vector<int32_t> map;
  for (int i = 0; i < destination.FieldCount(); ++i) {
    const TField& field = destination.Fields().Fields(i);
    // Both markers are negative, and the row loops copy only from positions of zero or more. A
    // destination of id, name and a lookup field, with name first in the source and id second,
    // gives the map 1, 0, -2.
    if (field.FieldKind() == fkLookup) {
      map.push_back(LookupField);
    } else if (field.FieldKind() == fkAggregate || !rvxSupportedFieldTypes.Contains(field.DataType()) ||
               (field.DataType() == ftAutoInc && !autoIncFromSource)) {
      map.push_back(NoSource);
    } else {
      map.push_back(SourcePosition(source, field));
    }
  }
  return map;
}

// UpdateRecords writes the fields a row holds and the calculated ones.
std::vector<int32_t> UpdateFieldMap(TDataSet& source, TDataSet& destination) {
  std::vector<int32_t> map;
  for (int i = 0; i < destination.FieldCount(); ++i) {
    const TField& field = destination.Fields().Fields(i);
    // Unlike CopyFieldMap, this map has no special case for auto-increment fields: one that is a
    // data field of a supported type is written from the source.
    const TFieldKind kind = field.FieldKind();
    if (kind == fkLookup) {
      map.push_back(LookupField);
    } else if ((kind == fkData || kind == fkCalculated || kind == fkInternalCalc) &&
               rvxSupportedFieldTypes.Contains(field.DataType())) {
      map.push_back(SourcePosition(source, field));
    } else {
      map.push_back(NoSource);
    }
  }
  return map;
}

// Keeps UTF-16 text as it is between two wide fields and converts through UTF-8 when exactly one
// side is wide and the other is a string or fixed char field. Other pairings go through the
// variant value.
void CopyWideValue(TField& source, TField& destination) {
  auto* wideSource = dynamic_cast<TWideStringField*>(&source);
  auto* wideDestination = dynamic_cast<TWideStringField*>(&destination);
  if (wideSource != nullptr && wideDestination != nullptr) {
    wideDestination->SetAsWideString(wideSource->AsWideString());
  } else if (wideDestination != nullptr && IsStringField(source)) {
    wideDestination->SetAsWideString(kestrova::Utf8ToUtf16(source.AsString()));
  } else if (wideSource != nullptr && IsStringField(destination)) {
    destination.SetAsString(kestrova::Utf16ToUtf8(wideSource->AsWideString()));
  } else {
    destination.SetValue(source.Value());
  }
}

// The order of the tests decides the route. Null comes first so that it stays null and does not
// become an empty text or a zero; large integers go as text before the class comparison is
// reached, even between two fields of the same class.
void CopyValue(TField& source, TField& destination, bool wideStringUtf8) {
  if (source.IsNull()) {
    destination.Clear();
  } else if (source.DataType() == ftLargeint) {
    destination.SetAsString(source.AsString());
  } else if (wideStringUtf8 &&
             (source.DataType() == ftWideString || destination.DataType() == ftWideString)) {
    CopyWideValue(source, destination);
  } else if (dynamic_cast<TBlobField*>(&source) != nullptr &&
             (source.DataType() == ftOraBlob || source.DataType() == ftOraClob)) {
    // A value the source's engine cannot hand out leaves the destination empty.
    try {
      destination.SetAsString(source.AsString());
    } catch (const EDatabaseError&) {
      destination.Clear();
    }
  } else if (typeid(source) == typeid(destination)) {
    destination.SetValue(source.Value());
  } else {
    destination.SetAsString(source.AsString());
  }
}

// AssignRecord and UpdateRows use this simpler route: a value goes as text whatever the two field
// types are, and null is still passed on as null.
void CopyText(TField& source, TField& destination) {
  if (source.IsNull()) {
    destination.Clear();
  } else {
    destination.SetAsString(source.AsString());
  }
}

// Runs an action; with ignore set, a failure is dropped and answered as false.
template <class F>
bool Attempt(bool ignore, F&& action) {
  // Without ignore the exception travels on to the caller, so a false answer is possible only when
  // ignore is set.
  if (!ignore) {
    action();
    return true;
  }
  try {
    action();
    // Only exceptions derived from std::exception are dropped; anything else passes through even
    // when errors are ignored.
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Leaves the pending row of the destination, so that a failed copy leaves no half row behind
// for the next post.
void CancelPending(TDataSet& dataSet) noexcept {
  // Called from catch blocks that rethrow afterwards. An exception from Cancel must not leave
  // here, since the function is noexcept and the program would be terminated; swallowing it also
  // keeps the original failure as the one reported.
  try {
    if (dataSet.State() == dsEdit || dataSet.State() == dsInsert) dataSet.Cancel();
  } catch (...) {
  }
}

// Runs every restoring step of a copy's final part; the first failure, or the copy's own, is
// raised at the end.
class TFinalSteps {
 public:
  // Takes the exception of the main part, or a null pointer when that part succeeded. A main
  // failure therefore outranks whatever goes wrong while restoring.
  explicit TFinalSteps(std::exception_ptr error) : FError(std::move(error)) {}
  template <class F>
  void Run(F&& step) {
    try {
      step();
    } catch (...) {
      // Later failures are dropped once one is held, but the steps that follow still run, so one
      // failed restore does not prevent the others.
      if (!FError) FError = std::current_exception();
    }
  }
  // Has to be the last call: the destructor raises nothing, so an error that was collected would
  // be lost without it.
  void Finish() {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

}  // namespace

// Starts at the row the source stands on, so the caller positions it first. A limit of zero or
// less means no limit, and the result counts posted rows only, not those declined by an event or
// dropped after an error.
int32_t TrvxCustomMemTable::CopyRecords(TDataSet* source, TDataSet* destination, int32_t limit,
                                        bool ignoreErrors, bool wideStringUtf8) {
  if (source == nullptr || destination == nullptr || source == destination) return 0;
  Progress(0, mtpcCopy);
  // The emptiness test has to come before the first Append: auto-increment values are taken from
  // the source only if the destination had no rows at the start, where they cannot collide with
  // numbers already given out.
  const std::vector<int32_t> map = CopyFieldMap(*source, *destination, destination->IsEmpty());
  int32_t total = 0;
  // Counting the source's rows can be costly, so it is done only when a progress handler will use
  // the figure. Without a total, a single report of 50 stands in for the running percentage.
  if (OnProgress) total = source->RecordCount();
  if (total < 1) Progress(50, mtpcCopy);
  FLoadedCompletely = true;
  const bool fromThis = source == this;
  const bool toThis = destination == this;
  int32_t walked = 0;
  int32_t copied = 0;
  try {
    for (; !source->Eof(); source->Next()) {
      // Walked rows are counted here before any event can decline them. Row 300 of 1200 reports
      // 25. The product is formed in 64 bits because walked * 100 would overflow 32 bits from
      // about 21.5 million rows.
      if (total > 0 && ++walked % 100 == 0)
        Progress(static_cast<int32_t>(int64_t{walked} * 100 / total), mtpcCopy);
      if (fromThis && OnSaveRecord) {
        bool accept = true;
        OnSaveRecord(*this, accept);
        // The loop header still runs Next on continue, so a declined row is passed over and cannot
        // be met again.
        if (!accept) continue;
      }
      destination->Append();
      for (int32_t i = 0; i < static_cast<int32_t>(map.size()); ++i) {
        const int32_t from = map[static_cast<std::size_t>(i)];
        if (from < 0) continue;
        TField& sourceField = source->Fields().Fields(from);
        TField& destinationField = destination->Fields().Fields(i);
        // The events and the copy of one field share one attempt. With errors ignored, a failure
        // skips the rest of that field's handling only, and the row goes on with its next field.
        Attempt(ignoreErrors, [&] {
          if (fromThis && OnSaveField) OnSaveField(*this, i, &sourceField);
          CopyValue(sourceField, destinationField, wideStringUtf8);
          if (toThis && OnLoadField) OnLoadField(*this, i, &destinationField);
        });
      }
      bool accept = true;
      if (toThis && OnLoadRecord) OnLoadRecord(*this, accept);
      if (!accept) {
        // The row appended above is still pending, and cancelling it is what keeps a declined row
        // out of the destination.
        destination->Cancel();
        continue;
      }
      // A row that cannot be posted is dropped when errors are ignored.
      if (!Attempt(ignoreErrors, [&] { destination->Post(); })) {
        CancelPending(*destination);
        continue;
      }
      ++copied;
      if (limit > 0 && copied >= limit) {
        // Complete only when no row is left behind the last one copied.
        source->Next();
        // Eof is set only by trying to move past the last row, hence the extra Next. With a limit
        // of 3, a source of 3 rows ends with true and a source of 4 rows with false.
        FLoadedCompletely = source->Eof();
        break;
      }
    }
  } catch (...) {
    // Reached when errors are not ignored, or when something outside the attempts fails, such as
    // Append or a record event. Rows posted earlier stay in the destination.
    CancelPending(*destination);
    throw;
  }
  Progress(100, mtpcCopy);
  return copied;
}

// Overwrites the destination's current row with the source's current row; neither cursor is moved
// on purpose. There is no option to ignore errors: a failing field cancels the whole edit and the
// exception goes to the caller.
void TrvxCustomMemTable::AssignRecord(TDataSet* source, TDataSet* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  Progress(0, mtpcCopy);
  const std::vector<int32_t> map = CopyFieldMap(*source, *destination, true);
  const bool fromThis = source == this;
  const bool toThis = destination == this;
  // Declining here leaves the destination untouched, because Edit has not been called yet.
  if (fromThis && OnSaveRecord) {
    bool accept = true;
    OnSaveRecord(*this, accept);
    if (!accept) return;
  }
  destination->Edit();
  try {
    for (int32_t i = 0; i < static_cast<int32_t>(map.size()); ++i) {
      TField& destinationField = destination->Fields().Fields(i);
      if (fromThis && OnSaveField && i < source->FieldCount())
        OnSaveField(*this, i, &source->Fields().Fields(i));
      const int32_t from = map[static_cast<std::size_t>(i)];
      if (from >= 0) CopyText(source->Fields().Fields(from), destinationField);
      // Raised for each destination field, including lookup fields and those without a source, so
      // a handler can fill in what the copy leaves out.
      if (toThis && OnLoadField) OnLoadField(*this, i, &destinationField);
    }
    bool accept = true;
    if (toThis && OnLoadRecord) OnLoadRecord(*this, accept);
    if (accept) {
      destination->Post();
    } else {
      destination->Cancel();
    }
  } catch (...) {
    CancelPending(*destination);
    throw;
  }
  Progress(100, mtpcCopy);
}

// Works in three parts: remember the state of both datasets, copy with that state switched off,
// then restore it whether or not the copy succeeded. Appending excludes copying structure or
// properties, because the existing rows depend on the present fields.
void TrvxCustomMemTable::LoadFromDataSet(TDataSet* source, TrvxMemTableCopyTableOptions options) {
  if (source == nullptr || source == this) return;
  if (options.Contains(mtcpoAppend) &&
      (options.Contains(mtcpoStructure) || options.Contains(mtcpoProperties)))
    throw EMemTableError("Cannot both append and copy structure.");
  SetTableState(mtstLoad);
  // These values must be read before the try block, which changes what they describe; the
  // restoring steps at the end rely on them.
  const bool sourceActive = source->Active();
  const bool sourceDisabled = source->ControlsDisabled();
  const bool filtered = Filtered();
  TDataSource* masterSource = MasterSource();
  const bool enableIndexes = GetEnableIndexes();
  std::exception_ptr error;
  try {
    if (OnLoad) OnLoad(*this, mtstDataSet, nullptr);
    if (!options.Contains(mtcpoDontDisableIndexes)) SetEnableIndexes(false);
    // Lets the copy write to fields marked read-only, which would otherwise refuse the loaded
    // values.
    SetIgnoreReadOnly(true);
    if (!sourceDisabled) source->DisableControls();
    DisableControls();
    // The source opens before anything of this table goes: a source that cannot open leaves
    // the rows as they were.
    if (!sourceActive) source->Open();
    if (options.Contains(mtcpoStructure)) {
      // A new structure needs a closed table, and CreateTableAs then defines it further down.
      // Without that option the structure stays, and only the rows are removed unless the new ones
      // are to be appended.
      Close();
    } else if (!options.Contains(mtcpoAppend)) {
      EmptyTable();
    }
    TBookmark bookmark;
    try {
      // The source's position is a courtesy to the caller. If no bookmark can be had, the bookmark
      // stays empty and the load goes on without returning to the old row.
      bookmark = source->GetBookmark();
    } catch (const std::exception&) {
    }
    // A filter or a master link limits the rows this table shows, which would get in the way while
    // rows are appended that do not match. Both are put back in the final steps.
    SetFiltered(false);
    SetMasterSource(nullptr);
    source->CheckBrowseMode();
    if (options.Contains(mtcpoStructure)) CreateTableAs(source, options);
    if (!Active()) Open();
    if (!options.Contains(mtcpoAppend) && options.Contains(mtcpoProperties))
      CopyFieldsProperties(source, this);
    CheckBrowseMode();
    // CopyRecords reads from the current row on, so without this move the rows in front of the
    // source's cursor would be left out.
    if (!source->Bof()) source->First();
    FLoadedCount = CopyRecords(source, this, FLoadLimit, options.Contains(mtcpoIgnoreErrors),
                               options.Contains(mtcpoWideStringUTF8));
    First();
    try {
      if (!bookmark.empty()) source->GotoBookmark(bookmark);
    } catch (const std::exception&) {
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Each step gets its own Run, so that a failing index rebuild, for instance, does not leave the
  // controls disabled or the source open.
  TFinalSteps steps(error);
  // The indexes follow the rows again on every path, and take in the rows copied meanwhile;
  // left disabled, unique indexes would stop refusing duplicates.
  steps.Run([&] {
    SetEnableIndexes(enableIndexes);
    FCommon->MarkIndexesDirty();
    FCommon->RebuildIndexes();
  });
  steps.Run([&] { SetIgnoreReadOnly(false); });
  steps.Run([&] { EnableControls(); });
  steps.Run([&] {
    if (!sourceActive) source->Close();
  });
  steps.Run([&] {
    if (!sourceDisabled) source->EnableControls();
  });
  steps.Run([&] { SetFiltered(filtered); });
  steps.Run([&] { SetMasterSource(masterSource); });
  // Comes after the indexes, the filter and the master link are back, since these decide which
  // rows are visible and where the cursor can stand. A table that never opened has no cursor to
  // place.
  steps.Run([&] {
    if (!Active()) return;
    UpdateCursorPos();
    CursorPosChanged();
    Resync({});
  });
  // The state returns to browse before Finish, because Finish may throw and nothing after it would
  // run.
  SetTableState(mtstBrowse);
  steps.Finish();
}

// Passes the row copy to WriteRowsTo, which takes care of opening, positioning and restoring. The
// exception is held only long enough to bring the table state back to browse.
void TrvxCustomMemTable::SaveToDataSet(TDataSet* destination, TrvxMemTableCopyTableOptions options) {
  if (destination == nullptr || destination == this) return;
  SetTableState(mtstSave);
  std::exception_ptr error;
  try {
    if (OnSave) OnSave(*this, mtstDataSet, nullptr);
    WriteRowsTo(*destination, [&] {
      FSavedCount = CopyRecords(this, destination, FSaveLimit, options.Contains(mtcpoIgnoreErrors),
                                options.Contains(mtcpoWideStringUTF8));
    });
  } catch (...) {
    error = std::current_exception();
  }
  SetTableState(mtstBrowse);
  if (error) std::rethrow_exception(error);
}

void TrvxCustomMemTable::UpdateToDataSet(TDataSet* destination, const std::string& keyFields,
                                         TrvxMemTableUpdateFlags flags) {
  if (Active()) CheckBrowseMode();
  if (destination == nullptr || destination == this) return;
  // Empty flags mean both actions, since with neither of them UpdateRows would skip each row it
  // looks up.
  if (flags.Empty()) flags = TrvxMemTableUpdateFlags{mtufEdit, mtufAppend};
  if (OnSave) OnSave(*this, mtstDataSet, nullptr);
  // The limit of 0 lets the update run through the whole source.
  WriteRowsTo(*destination, [&] { UpdateRecords(this, destination, keyFields, 0, flags); });
}

// Shared frame for saving and updating: it opens both datasets if needed, puts this table on its
// first row and calls write. The destination is closed again only if it was closed before, while
// this table stays open once opened here.
void TrvxCustomMemTable::WriteRowsTo(TDataSet& destination, const std::function<void()>& write) {
  const bool destinationActive = destination.Active();
  const bool destinationDisabled = destination.ControlsDisabled();
  std::exception_ptr error;
  try {
    if (!destinationDisabled) destination.DisableControls();
    DisableControls();
    if (!destinationActive) destination.Open();
    destination.CheckBrowseMode();
    if (!Active()) Open();
    CheckBrowseMode();
    First();
    try {
      write();
    } catch (...) {
      // The destination goes back to its first row after a failure as well. If First itself throws
      // here, its exception replaces the one from write.
      destination.First();
      throw;
    }
    destination.First();
  } catch (...) {
    error = std::current_exception();
  }
  TFinalSteps steps(error);
  steps.Run([&] { EnableControls(); });
  steps.Run([&] {
    if (!destinationActive) destination.Close();
  });
  steps.Run([&] {
    if (!destinationDisabled) destination.EnableControls();
  });
  steps.Finish();
}

int32_t TrvxCustomMemTable::UpdateRecords(TDataSet* source, TDataSet* destination,
                                          const std::string& keyFields, int32_t limit,
                                          TrvxMemTableUpdateFlags flags) {
  Progress(0, mtpcUpdate);
  SetTableState(mtstUpdate);
  int32_t posted = 0;
  std::exception_ptr error;
  try {
    TrvxFieldList keys;
    BuildFieldList(keys, keyFields);
    // With no key fields there is nothing to match rows by, so nothing is written and the result
    // is 0. The same holds for a null dataset or for a source that is its own destination.
    if (source != nullptr && destination != nullptr && source != destination && keys.Count() > 0)
      posted = UpdateRows(*source, *destination, keys, limit, flags);
  } catch (...) {
    // UpdateRows has no handler of its own for a row that fails halfway, so its pending edit or
    // append is cancelled here before the exception is raised again.
    if (destination != nullptr) CancelPending(*destination);
    error = std::current_exception();
  }
  Progress(100, mtpcUpdate);
  SetTableState(mtstBrowse);
  if (error) std::rethrow_exception(error);
  return posted;
}

// For each source row, looks up the row with the same key in the destination, then edits it or
// appends a new one as the flags allow. Returns the number of rows posted.
int32_t TrvxCustomMemTable::UpdateRows(TDataSet& source, TDataSet& destination, TrvxFieldList& keys,
                                       int32_t limit, TrvxMemTableUpdateFlags flags) {
  const std::vector<int32_t> map = UpdateFieldMap(source, destination);
  std::string keyNames;
  // Joins the names in the form Locate expects for several fields: the keys ID and LANG become
  // ID;LANG.
  for (int32_t k = 0; k < keys.Count(); ++k) keyNames += (k > 0 ? ";" : "") + keys.Fields(k)->FieldName();
  const bool fromThis = &source == this;
  const bool toThis = &destination == this;
  // Unlike CopyRecords, this loop rewinds the source itself, so the caller's position does not
  // matter.
  source.First();
  const int32_t total = source.RecordCount();
  if (total < 1) Progress(50, mtpcCopy);
  int32_t walked = 0;
  int32_t posted = 0;
  for (; !source.Eof(); source.Next()) {
    if (++walked % 100 == 0 && total > 0)
      Progress(static_cast<int32_t>(int64_t{walked} * 100 / total), mtpcCopy);
    if (fromThis && OnSaveRecord) {
      bool accept = true;
      OnSaveRecord(*this, accept);
      if (!accept) continue;
    }
    // Locate takes a plain value for one key field and an array of values for several, in the same
    // order as the names in keyNames.
    Variant keyValues;
    if (keys.Count() == 1) {
      keyValues = keys.Fields(0)->Value();
    } else {
      std::vector<Variant> values;
      for (int32_t k = 0; k < keys.Count(); ++k) values.push_back(keys.Fields(k)->Value());
      keyValues = VarArrayOf(std::move(values));
    }
    if (destination.Locate(keyNames, keyValues, {})) {
      // Edit and append are permitted separately. With the edit flag alone, source rows that have
      // no match are passed over; with the append flag alone, existing rows stay as they are.
      if (!flags.Contains(mtufEdit)) continue;
      destination.Edit();
    } else {
      if (!flags.Contains(mtufAppend)) continue;
      destination.Append();
    }
    for (int32_t i = 0; i < static_cast<int32_t>(map.size()); ++i) {
      TField& destinationField = destination.Fields().Fields(i);
      if (fromThis && OnSaveField && i < source.FieldCount())
        OnSaveField(*this, i, &source.Fields().Fields(i));
      const int32_t from = map[static_cast<std::size_t>(i)];
      if (from >= 0) CopyText(source.Fields().Fields(from), destinationField);
      if (toThis && OnLoadField) OnLoadField(*this, i, &destinationField);
    }
    bool accept = true;
    if (toThis && OnLoadRecord) OnLoadRecord(*this, accept);
    if (!accept) {
      destination.Cancel();
      continue;
    }
    destination.Post();
    ++posted;
    // The limit counts posted rows, so rows skipped by flags or events do not use it up.
    if (limit > 0 && posted >= limit) break;
  }
  return posted;
}

// ---------------------------------------------------------------------------------------------
// Sorting

void TrvxCustomMemTable::Sort(TrvxMemTableCompareOptions options) {
  CheckActive();
  CheckBrowseMode();
  const bool rangeActive = FRangeActive;
  FRangeActive = false;
  try {
    // The previous sort index is removed first, since the new one is added under the same fixed
    // name.
    if (TrvxIndex* old = GetSortIndex()) FIndexes->DeleteIndex(old);
    SwitchToIndex(MakeSortIndex(FSortFields, options));
  } catch (...) {
    FRangeActive = rangeActive;
    throw;
  }
  FRangeActive = rangeActive;
}

void TrvxCustomMemTable::SortOn(const std::string& fieldNames, TrvxMemTableCompareOptions options) {
  CheckActive();
  CheckBrowseMode();
  const bool rangeActive = FRangeActive;
  FRangeActive = false;
  // No current index for the duration: the new order is switched to even when the old sort
  // index was current, and the cursor is not placed through an index that is going.
  SetCurIndex(nullptr);
  std::exception_ptr error;
  try {
    if (TrvxIndex* old = GetSortIndex()) FIndexes->DeleteIndex(old);
    // Blank field names give no index, which is how the sort order is taken away: the current
    // index stays null and the fallback below applies.
    if (TrvxIndex* index = MakeSortIndex(fieldNames, options)) SwitchToIndex(index);
  } catch (...) {
    error = std::current_exception();
  }
  // Covers both blank field names and a failed build, so the table is not left without a current
  // index. An error raised by this switch is kept only if no earlier one is held.
  if (GetCurIndex() == nullptr) {
    try {
      SwitchToIndex(FIndexes->RowOrderIndex());
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  FRangeActive = rangeActive;
  if (error) std::rethrow_exception(error);
}

// Adds the index to the index list, fills it and records it as the sort index; the caller still
// has to switch to it. Blank names return null.
TrvxIndex* TrvxCustomMemTable::MakeSortIndex(const std::string& fieldNames,
                                             TrvxMemTableCompareOptions options) {
  if (Trim(fieldNames).empty()) return nullptr;
  TrvxIndex* index = FIndexes->AddIndex(
      std::make_unique<TrvxIndex>("__MT__DEFSORT", this, fieldNames, options, mtitSorted, true));
  try {
    // An index that could not be filled must not stay in the list. It is recorded as the sort
    // index only after a successful rebuild, so the removal here leaves no reference to it behind.
    index->Rebuild();
  } catch (...) {
    FIndexes->DeleteIndex(index);
    throw;
  }
  SetSortIndex(index);
  return index;
}

// ---------------------------------------------------------------------------------------------
// Row export and row order

namespace {

// Raises an error for an unknown field instead of returning null, so the export list holds only
// valid pointers.
TField* FieldByNumberOrName(TDataSet& dataSet, const Variant& value, bool byNumber) {
  if (!byNumber) return &dataSet.FieldByName(value.AsString());
  TField* field = dataSet.FieldByNumber(value.AsInteger());
  if (field == nullptr) DatabaseError("Field '" + IntToStr(value.AsInteger()) + "' not found", &dataSet);
  return field;
}

// The fields GetRows exports: all, field numbers, or field names.
std::vector<TField*> ExportFields(TDataSet& dataSet, const Variant& fields) {
  std::vector<TField*> list;
  if (VarIsEmpty(fields) || VarIsNull(fields)) {
    for (int i = 0; i < dataSet.FieldCount(); ++i) list.push_back(&dataSet.Fields().Fields(i));
  } else if (VarIsArray(fields)) {
    const int32_t low = VarArrayLowBound(fields, 1);
    const int32_t high = VarArrayHighBound(fields, 1);
    // The first element decides for the whole array: if it is an integer, the others are read as
    // field numbers too. An array without elements gives an empty list.
    const bool byNumber = high >= low && VarIsInteger(VarArrayGet(fields, {low}));
    for (int32_t i = low; i <= high; ++i)
      list.push_back(FieldByNumberOrName(dataSet, VarArrayGet(fields, {i}), byNumber));
  } else {
    list.push_back(FieldByNumberOrName(dataSet, fields, VarIsInteger(fields)));
  }
  return list;
}

}  // namespace

// Accepts 1 for the first row, 2 for the last, or a bookmark in a byte array. Any other value, and
// a bookmark that raises an error, is passed over silently, so the export goes on from wherever
// the cursor stands.
void TrvxCustomMemTable::GoToExportStart(const Variant& start) {
  if (VarIsEmpty(start)) return;
  if (VarIsInteger(start) && start.AsInteger() == 2) {
    Last();
  } else if (VarIsInteger(start) && start.AsInteger() == 1) {
    First();
  } else {
    // A bookmark as GetBookmark gives it, held in a byte array.
    try {
      if (VarIsArray(start) && (VarType(start) & varTypeMask) == varByte) {
        std::span<const uint8_t> bytes = VarArrayLock(start);
        GotoBookmark(TBookmark(bytes.begin(), bytes.end()));
      }
    } catch (const std::exception&) {
    }
  }
}

Variant TrvxCustomMemTable::GetRows(int32_t rows, const Variant& start, const Variant& fields) {
  Variant result;
  CheckActive();
  GoToExportStart(start);
  // Sized by the rows there are from the start row on, never by the count asked alone: a huge
  // count must not allocate for rows that do not exist.
  const int32_t remaining = IsEmpty() ? 0 : std::max(RecordCount() - std::max(RecNo(), 1) + 1, 0);
  // A count of -1 asks for the rest of the rows. Otherwise the count is held between 0 and what
  // remains: with 3 rows left, 5 becomes 3 and -5 becomes 0.
  const int32_t wanted = rows == -1 ? remaining : std::clamp(rows, 0, remaining);
  const std::vector<TField*> list = ExportFields(*this, fields);
  // The first dimension is the field and the second the row. Rows have to come last because only
  // the last dimension of a variant array can be resized, which the trimming after the loop needs.
  result = VarArrayCreate({0, static_cast<int32_t>(list.size()) - 1, 0, wanted - 1}, varVariant);
  int32_t read = 0;
  // The row is read before the end is tested: after Last the cursor stands on the last row
  // with Eof already set.
  while (read < wanted) {
    for (std::size_t f = 0; f < list.size(); ++f) {
      TField* field = list[f];
      VarArrayPut(result, field->IsNull() ? Null() : field->Value(), {static_cast<int32_t>(f), read});
    }
    ++read;
    Next();
    if (Eof()) break;
  }
  // Runs when Eof came sooner than the record count suggested, and cuts off the unfilled rows at
  // the end.
  if (read < wanted) VarArrayRedim(result, read - 1);
  return result;
}

// Positions count from 1 and must lie within the index. The move is refused with false unless the
// row order index is current, because under another index a position would not mean a place in the
// row order.
bool TrvxCustomMemTable::MoveRecord(int32_t from, int32_t to) {
  // The lock is held until the method returns, so the reference list is not seen by other lock
  // holders between the removal and the insertion, when the row is missing from it.
  TrvxCommon::TLockGuard hold(*FCommon);
  TrvxIndex* index = GetCurIndex();
  if (index == nullptr || index != FIndexes->RowOrderIndex() || from == to) return false;
  const int32_t count = index->Count();
  if (from < 1 || from > count || to < 1 || to > count) return false;
  kestrova::TrvxReferenceList& references = index->References();
  PrvxRecord moved = references[from - 1];
  references.Erase(from - 1);
  // In front of the row that held position `to`, which moved up one place when the row came
  // from above it.
  const int32_t place = from < to ? to - 2 : to - 1;
  // With rows A B C D, moving 4 to 2 inserts at index 1 and gives A D B C; moving 1 to 3 also
  // inserts at index 1, into B C D, and gives B A C D.
  references.Insert(place, moved);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Forgetting the structure

void TrvxCustomMemTable::RemoveAllFields() {
  // Runs from the end because freeing or detaching a field takes it out of the list, which would
  // shift the positions of the fields still to come.
  for (int i = FieldCount() - 1; i >= 0; --i) {
    TField* field = &Fields().Fields(i);
    if (field->Owner() != nullptr) {
      FreeComponent(field);
    } else {
      // A field without an owner is detached from the table but not freed here, so pointers to it
      // held elsewhere stay usable.
      field->SetDataSet(nullptr);
    }
  }
}

void TrvxCustomMemTable::Reset() {
  // The table closes first, since the fields and indexes removed below are in use while it is
  // open.
  Close();
  FIndexName.clear();
  SetMasterFields("");
  FIndexFieldNames.clear();
  SetMasterSource(nullptr);
  // Indexes are built on fields of this table, so they go before RemoveAllFields takes those
  // fields away.
  DestroyIndexes();
  RemoveAllFields();
  FIndexDefs->Clear();
  // Both definition lists are marked as not updated as well as emptied, so that an empty list is
  // not taken for an up-to-date description of the table.
  FIndexDefs->SetUpdated(false);
  FieldDefs().Clear();
  FieldDefs().SetUpdated(false);
  SetFiltered(false);
  ClearModified();
}
