// The dataset filters, searching through them, Locate and Lookup (through the current index or a
// lookup filter), delimited-text import and export, and the table image through streams.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/components/qorvex_data_set.h"
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_data_set_stream.h"
#include "db/engine/data_cursor.h"
#include "db/engine/filter.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_trees.h"
#include "platform/base/bcd.h"
#include "platform/base/date_time.h"
#include "platform/data/application.h"
#include "platform/data/field.h"
#include "platform/io/stream.h"

namespace {

using kestrova::WithRestore;

// Value k of the key values: with one field, the first element of an array or the value itself.
Variant KeyValue(const Variant& values, std::size_t k, std::size_t fieldCount) {
  // Positions count from the array's own lower bound: with a bound of 1, k of 0 reads element 1. A
  // single value given for several fields yields Null for each of them.
  if (VarIsArray(values)) return VarArrayGet(values, {VarArrayLowBound(values, 1) + static_cast<int32_t>(k)});
  return fieldCount == 1 ? values : Variant(Null());
}

// Whether an integer value can equal a field of the type: a value the field cannot hold can
// never match, and must not be narrowed into one it can.
bool IntegerFits(TDataType type, const Variant& value) {
  // Null and empty values pass, because they become a null constant and are never narrowed.
  if (VarIsNull(value) || VarIsEmpty(value)) return true;
  double number = 0;
  try {
    number = value.AsDouble();
  } catch (const Exception&) {
    return true;  // not a number: the filter's own conversion decides
  }
  // A fraction such as 2.5 can equal no integer field, but it may match any other type.
  if (std::trunc(number) != number) return type != dtSmallInt && type != dtWord && type != dtInteger;
  switch (type) {
    case dtSmallInt:
      // For example, 40000 is refused for dtSmallInt and accepted for dtWord, while -1 is the
      // other way round.
      return number >= std::numeric_limits<int16_t>::min() && number <= std::numeric_limits<int16_t>::max();
    case dtWord:
      return number >= 0 && number <= std::numeric_limits<uint16_t>::max();
    case dtInteger:
      return number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
    default:
      return true;
  }
}

TDataType EngineType(const TField* field) { return static_cast<TDataType>(FldTypeMap[field->DataType()]); }

// Raises the node's size to at least that of T before copying, so the bytes fit; a larger size set
// earlier is kept.
template <typename T>
void PutValue(TExpToken& node, T value) {
  node.SetDataSize(std::max<int32_t>(node.DataSize, sizeof(T)));
  std::memcpy(node.ValueBuffer.get(), &value, sizeof(T));
}

// Writes the value into the value node as its engine type asks.
void SetConstantExpr(TExpToken& compare, TExpToken& value, bool partial, const Variant& source) {
  // The engine type of the node, not the type of the source value, decides the binary form, so the
  // constant has the same layout as the field it is compared with.
  switch (value.DataType) {
    case dtDate:
      PutValue<int32_t>(value, DateTimeToTimeStamp(source.AsDateTime()).Date);
      break;
    case dtBoolean:
      // A boolean takes two bytes here, which agrees with the size of 2 given to the boolean nodes
      // of the tree.
      PutValue<uint16_t>(value, source.AsBoolean() ? 1 : 0);
      break;
    case dtSmallInt:
      // The narrowing loses nothing, because BuildLookupExpression does not come here once
      // IntegerFits has refused a value.
      PutValue<int16_t>(value, static_cast<int16_t>(source.AsInteger()));
      break;
    case dtWord:
      PutValue<uint16_t>(value, static_cast<uint16_t>(source.AsInteger()));
      break;
    case dtInteger:
      PutValue<int32_t>(value, source.AsInteger());
      break;
    case dtFloat:
      PutValue<double>(value, source.AsDouble());
      break;
    case dtBCD: {
      TBcd bcd{};
      // An amount that the field's scale would round past the largest DECIMAL keeps its four
      // decimals: no value of the field equals it, as none could hold it.
      const Currency amount = source.AsCurrency();
      if (!CurrToBCD(amount, bcd, 32, value.Scale)) CurrToBCD(amount, bcd, 32, 4);
      PutValue<TBcd>(value, bcd);
      break;
    }
    case dtTime:
      PutValue<int32_t>(value, DateTimeToTimeStamp(source.AsDateTime()).Time);
      break;
    case dtTimeStamp:
      // A timestamp is held as a count of milliseconds in a double, unlike a date or a time, which
      // take one int32_t part each.
      PutValue<double>(value, TimeStampToMSecs(DateTimeToTimeStamp(source.AsDateTime())));
      break;
    case dtString:
    case dtBlob:
    case dtBytes: {
      std::string text = VarToStr(source);
      // Empty text is looked up as null, and no bytes are written for it.
      if (text.empty()) {
        value.IsNull = true;
        break;
      }
      if (partial) {
        // "Smi*" becomes "Smi" with a compare length and a data size of 3; "Smi" without the star
        // gets the same compare length but keeps its data size. A lone "*" gives a compare length
        // of 0.
        if (text.back() == '*') {
          text.pop_back();
          compare.CompareLength = static_cast<int32_t>(text.size());
          if (!text.empty()) value.SetDataSize(static_cast<int32_t>(text.size()));
        } else {
          compare.CompareLength = static_cast<int32_t>(text.size());
        }
      }
      // One byte more than the text, for the terminating zero that is copied along.
      value.ResizeValueBuffer(static_cast<int32_t>(text.size()) + 1);
      std::memcpy(value.ValueBuffer.get(), text.c_str(), text.size() + 1);
      break;
    }
    default:
      break;
  }
}

// Gives up the smart pointer's ownership, so the node must be linked into a tree soon, as
// FreeExpressionTokens frees only what hangs from the root.
TExpToken* NewNode() { return kestrova::NewExpToken().release(); }

}  // namespace

// ---- Filters

TFilter* TQORVEXDataSet::CreateExprFilter(const std::string& text, TFilterOptions options) {
  // Returns null on a closed dataset. The filter is only made here; ActivateFilters or
  // SetFilterHandle switches it on.
  if (FHandle == nullptr) return nullptr;
  TFilter* handle = nullptr;
  FHandle->AddFilter(0, text.c_str(), nullptr, true, nullptr, false, true, true,
                     options.Contains(foCaseInsensitive), options.Contains(foNoPartialCompare), handle);
  return handle;
}

TFilter* TQORVEXDataSet::CreateFuncFilter() {
  if (FHandle == nullptr) return nullptr;
  TFilter* handle = nullptr;
  // The dataset passes itself as user data and RecordFilter turns it back into a pointer, so the
  // filter must not outlive the dataset.
  FHandle->AddFilter(reinterpret_cast<intptr_t>(this), nullptr, nullptr, false, RecordFilter, true, true, true,
                     false, false, handle);
  return handle;
}

void TQORVEXDataSet::ActivateFilters() {
  if (FExprFilter != nullptr) FHandle->ActivateFilter(FExprFilter);
  if (FFuncFilter != nullptr) FHandle->ActivateFilter(FFuncFilter);
}

// Switches the filters off in the reverse of the order in which ActivateFilters switches them on.
void TQORVEXDataSet::DeactivateFilters() {
  if (FFuncFilter != nullptr) FHandle->DeactivateFilter(FFuncFilter);
  if (FExprFilter != nullptr) FHandle->DeactivateFilter(FExprFilter);
}

// Replaces the filter held in the given member: the old one is dropped, the new one stored, and it
// is activated only if filtering is on. The value may be null, which just removes the filter.
void TQORVEXDataSet::SetFilterHandle(TFilter*& handle, TFilter* value) {
  if (Filtered()) {
    CursorPosChanged();
    DestroyLookupCursor();
  }
  if (handle != nullptr) {
    // Deactivated first, so that the records it hid are counted again before it goes.
    if (Filtered()) FHandle->DeactivateFilter(handle);
    FHandle->DropFilter(handle);
  }
  handle = value;
  if (Filtered() && handle != nullptr) FHandle->ActivateFilter(handle);
}

void TQORVEXDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    // Compared before the base class takes the new text and options; afterwards they would always
    // be equal and no filter would be made.
    if (text != Filter() || options != FilterOptions()) {
      // The new filter is made before SetFilterHandle drops the old one, so an expression that
      // raises leaves the old filter and the old properties in place.
      SetFilterHandle(FExprFilter, text.empty() ? nullptr : CreateExprFilter(text, options));
    }
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  // The set of visible rows has changed, so the dataset starts again from its first one.
  if (Active() && Filtered()) First();
}

void TQORVEXDataSet::SetFilterText(const std::string& text) { SetFilterData(text, FilterOptions()); }

void TQORVEXDataSet::SetFilterOptions(TFilterOptions options) { SetFilterData(Filter(), options); }

void TQORVEXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    DestroyLookupCursor();
    if (value) {
      ActivateFilters();
    } else {
      DeactivateFilters();
    }
    // The property changes only after the engine calls, so an error in them leaves Filtered as it
    // was.
    TDataSet::SetFiltered(value);
  }
  // Runs even when the value did not change, so setting the property on an open dataset always
  // moves to the first row.
  First();
}

void TQORVEXDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(handler);
    return;
  }
  CheckBrowseMode();
  // Stored before the filter is made, because activating it may already run RecordFilter, which
  // reads the handler from the base class.
  TDataSet::SetOnFilterRecord(handler);
  SetFilterHandle(FFuncFilter, handler ? CreateFuncFilter() : nullptr);
  if (Filtered()) First();
}

// The engine calls this to ask whether a row passes. For the length of the call the dataset is in
// dsFilter and FFilterBuffer points at the engine's record, so the handler's field reads see that
// row; both are put back afterwards, which also allows nested calls.
bool TQORVEXDataSet::RecordFilter(intptr_t userData, TDataCursor*, const uint8_t* record, int32_t) {
  auto* dataSet = reinterpret_cast<TQORVEXDataSet*>(userData);
  const TDataSetState saved = dataSet->SetTempState(dsFilter);
  uint8_t* savedBuffer = dataSet->FFilterBuffer;
  dataSet->FFilterBuffer = const_cast<uint8_t*>(record);
  // A row passes unless the handler refuses it, so a handler that fails before setting the value
  // lets the row through.
  bool accept = true;
  try {
    if (dataSet->OnFilterRecord()) dataSet->OnFilterRecord()(*dataSet, accept);
  } catch (...) {
    // The error is reported here and does not travel through the engine's code that made the call.
    Application().HandleException(dataSet);
  }
  // The record is the engine's, only lent for the call: a stream the handler kept lets go of it.
  dataSet->EndBlobStreamsIn(record, static_cast<std::size_t>(dataSet->FRecordSize));
  dataSet->FFilterBuffer = savedBuffer;
  dataSet->RestoreState(saved);
  return accept;
}

// Moves to the next or prior row that passes the filters, even when Filtered is off. With restart
// the search begins at the matching end of the table, otherwise at the current row.
bool TQORVEXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Puts the cursor on the dataset's current row first, since a search without restart goes on
  // from there.
  UpdateCursorPos();
  CursorPosChanged();
  // When Filtered is off, the filters are switched on for this one search and off again after it,
  // also on failure, so no row is hidden from the dataset itself.
  const bool searchFilters = !Filtered();
  if (searchFilters) ActivateFilters();
  uint16_t status = 0;
  WithRestore(
      [&] {
        if (goForward) {
          if (restart) FHandle->SetToBegin();
          // No buffer is passed: only the position matters, and Resync reads the rows afterwards.
          status = FHandle->GetNextRecord(nullptr);
        } else {
          if (restart) FHandle->SetToEnd();
          status = FHandle->GetPriorRecord(nullptr);
        }
      },
      [&] {
        if (searchFilters) DeactivateFilters();
      });
  // Any other status leaves Found false and the rows on view as they were.
  if (status == 0) {
    Resync(TResyncMode{rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return Found();
}

// ---- Locating

TDataCursor* TQORVEXDataSet::GetLookupCursor(const std::string&, bool) { return nullptr; }

// Builds one "field = value" comparison for each field and joins them to the left with AND: three
// fields give ((a AND b) AND c). The caller owns the returned tree, which is null when there are
// no fields.
TExpToken* TQORVEXDataSet::BuildLookupExpression(const std::vector<TField*>& fields, const Variant& values,
                                                 TLocateOptions options, bool& impossible) {
  impossible = false;
  TExpToken* root = nullptr;
  try {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      TField* field = fields[k];
      TFieldDefinition definition;
      if (!FHandle->GetPhysicalFieldDefinitionForFieldName(field->FieldName(), definition)) {
        DatabaseErrorFmt(SFieldNotFound, field->FieldName(), this);
      }
      const Variant value = KeyValue(values, k, fields.size());
      const TDataType type = EngineType(field);
      // Once set, this stays set for the remaining fields. The tree is still completed, without
      // values, so that the caller can free it as a whole.
      if (!IntegerFits(type, value)) impossible = true;
      TExpToken* compare = NewNode();
      compare->NodeClass = enCOMPARE;
      compare->Operator = eoEQ;
      compare->Text = "=";
      compare->DataType = dtBoolean;
      compare->SetDataSize(2);
      compare->CaseInsensitive = options.Contains(loCaseInsensitive);
      // Linked in at once, so that a failure below frees it with the tree.
      if (root == nullptr) {
        root = compare;
      } else {
        TExpToken* both = NewNode();
        both->NodeClass = enBINARY;
        both->Operator = eoAND;
        both->Text = "AND";
        both->DataType = dtBoolean;
        both->SetDataSize(2);
        both->Left = root;
        both->Right = compare;
        root->Parent = both;
        compare->Parent = both;
        root = both;
      }
      TExpToken* fieldNode = NewNode();
      compare->Left = fieldNode;
      fieldNode->Parent = compare;
      fieldNode->NodeClass = enFIELD;
      fieldNode->Text = field->FieldName();
      fieldNode->ColumnName = ToShortString(field->FieldName());
      fieldNode->FieldNumber = definition.FieldNo;
      fieldNode->DataType = type;
      fieldNode->SubType = static_cast<TDataSubType>(FldSubTypeMap[field->DataType()]);
      fieldNode->SetDataSize(field->DataSize());
      // The value node copies this scale below, and SetConstantExpr converts the amount to it, so
      // both sides have the same number of decimals.
      if (field->DataType() == ftBCD) fieldNode->Scale = static_cast<uint8_t>(field->Size());
      TExpToken* valueNode = NewNode();
      compare->Right = valueNode;
      valueNode->Parent = compare;
      valueNode->NodeClass = enCONST;
      valueNode->DataType = fieldNode->DataType;
      valueNode->SubType = fieldNode->SubType;
      valueNode->Scale = fieldNode->Scale;
      // A null value needs no conversion: the node is marked as null and the loop goes on to the
      // next field.
      if (VarIsNull(value) || VarIsEmpty(value)) {
        valueNode->Text = "NULL";
        valueNode->IsNull = true;
        continue;
      }
      const std::string text = VarToStr(value);
      valueNode->Text = text;
      switch (field->DataType()) {
        case ftString:
        case ftMemo:
          // Text counts its terminating zero and the binary kinds below do not: "Smith" gives 6
          // here and would give 5 there.
          valueNode->SetDataSize(static_cast<int32_t>(text.size()) + 1);
          break;
        case ftBlob:
        case ftGraphic:
        case ftFmtMemo:
        case ftTypedBinary:
          valueNode->SetDataSize(static_cast<int32_t>(text.size()));
          break;
        default:
          valueNode->SetDataSize(field->DataSize());
          break;
      }
      if (!impossible) SetConstantExpr(*compare, *valueNode, options.Contains(loPartialKey), value);
    }
  } catch (...) {
    // Everything linked so far hangs from the root, so this one call frees the comparisons of
    // earlier fields too.
    FreeExpressionTokens(root);
    throw;
  }
  return root;
}

// A null result has two meanings: with impossible set, no row can match; without it, the dataset
// is closed.
TFilter* TQORVEXDataSet::CreateLookupFilter(const std::vector<TField*>& fields, const Variant& values,
                                            TLocateOptions options, bool& impossible) {
  impossible = false;
  if (FHandle == nullptr) return nullptr;
  TExpToken* tree = BuildLookupExpression(fields, values, options, impossible);
  // No filter takes the tree over in this case, so it is freed here.
  if (impossible) {
    FreeExpressionTokens(tree);
    return nullptr;
  }
  // The tree is the filter's from here on: a filter that fails while it is made frees it.
  TFilter* handle = nullptr;
  FHandle->AddFilter(0, nullptr, tree, true, nullptr, false, true, true, false, false, handle);
  return handle;
}

// Finds the first matching row and leaves its record in TempBuffer. It searches by key when the
// fields lead the current index, otherwise by a temporary filter from the first row on. It does
// not refresh the rows on view; Locate does that.
bool TQORVEXDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options,
                                  bool synchronise) {
  CheckBrowseMode();
  // The search moves the engine's cursor, so the dataset may no longer assume that it stands on
  // the current row.
  CursorPosChanged();
  uint8_t* buffer = TempBuffer();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  // A value that its field cannot hold finds nothing, whichever way the search goes.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    // Looking for 70000 in a dtSmallInt field ends here, before any cursor moves.
    if (!IntegerFits(EngineType(fields[k]), KeyValue(keyValues, k, fields.size()))) return false;
  }
  TDataCursor* searchCursor = nullptr;
  if (MapsToIndex(fields, options.Contains(loCaseInsensitive))) {
    searchCursor = FHandle;
  } else {
    // GetLookupCursor as defined above returns null, so fields that do not map to the index go on
    // to the filter search below.
    searchCursor = GetLookupCursor(keyFields, options.Contains(loCaseInsensitive));
  }
  bool found = false;
  if (searchCursor != nullptr) {
    const TDataSetState saved = SetTempState(dsFilter);
    uint8_t* savedBuffer = FFilterBuffer;
    // In dsFilter the fields work on FFilterBuffer, so the assignments below build the search key
    // in the temporary buffer and leave the active record alone.
    FFilterBuffer = buffer;
    WithRestore(
        [&] {
          FHandle->ClearRecord(buffer);
          // A partial match is possible only on the last key field, and only if it is of type
          // ftString; otherwise the option has no effect in this branch.
          const bool partial =
              options.Contains(loPartialKey) && !fields.empty() && fields.back()->DataType() == ftString;
          for (std::size_t k = 0; k < fields.size(); ++k) {
            Variant value = KeyValue(keyValues, k, fields.size());
            // A partial key ending in "*" means the text before it, as the lookup filter takes it.
            if (partial && k + 1 == fields.size() && !VarIsNull(value)) {
              std::string text = VarToStr(value);
              if (!text.empty() && text.back() == '*') {
                text.pop_back();
                value = text;
              }
            }
            fields[k]->AssignValue(value);
          }
          int32_t fieldCount = static_cast<int32_t>(fields.size());
          int32_t partialLength = 0;
          if (partial) {
            // The partial field is left out of the count and described by its length instead. For
            // "Paris" and "Smi*" the search gets one whole field and a partial length of 3.
            --fieldCount;
            partialLength = static_cast<int32_t>(fields.back()->AsString().size());
          }
          // The length is passed in one byte, so it is capped: without the cap 300 would wrap to
          // 44. The buffer serves both as the key and as the place for the record found.
          found = searchCursor->Find(false, buffer, fieldCount, partialLength > 0,
                                     static_cast<uint8_t>(std::min(partialLength, 255)), buffer);
        },
        [&] {
          FFilterBuffer = savedBuffer;
          RestoreState(saved);
        });
    // A separate search cursor leaves the dataset's own cursor where it was, so it is moved to the
    // row found when the caller wants that.
    if (synchronise && found && searchCursor != FHandle) {
      FHandle->CheckStatus(FHandle->SetToDataCursor(*searchCursor), {});
    }
    return found;
  }
  bool impossible = false;
  TFilter* filter = CreateLookupFilter(fields, keyValues, options, impossible);
  if (impossible || filter == nullptr) return false;
  // The lookup filter goes again whether the search succeeds or fails.
  WithRestore(
      [&] {
        FHandle->ActivateFilter(filter);
        FHandle->SetToBegin();
        // From the beginning, the first row that passes the filter is the match; any nonzero
        // status counts as not found.
        found = FHandle->GetNextRecord(buffer) == 0;
      },
      [&] { FHandle->DropFilter(filter); });
  return found;
}

// The before-scroll event comes even if nothing is found; the after-scroll event and the rereading
// of rows come only with a match.
bool TQORVEXDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

// Reads fields of a matching row without making it the current one: there is no Resync and there
// are no scroll events. The result is Null when no row matches.
Variant TQORVEXDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                               const std::string& resultFields) {
  Variant result = Null();
  if (!LocateRecord(keyFields, keyValues, {}, false)) return result;
  const TDataSetState saved = SetTempState(dsCalcFields);
  WithRestore(
      [&] {
        // LocateRecord left the row in TempBuffer; its calculated fields are worked out there
        // first, so that they too can be among the result fields.
        CalculateFields(TempBuffer());
        result = FieldValues(resultFields);
      },
      [&] { RestoreState(saved); });
  return result;
}

// ---- Import and export

bool TQORVEXDataSet::ImportProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  // The user data is the dataset that ImportData registered. The answer is true whatever the
  // handler does.
  auto* dataSet = reinterpret_cast<TQORVEXDataSet*>(userData);
  if (dataSet->OnImportProgress) dataSet->OnImportProgress(*dataSet, percent);
  return true;
}

bool TQORVEXDataSet::ExportProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  auto* dataSet = reinterpret_cast<TQORVEXDataSet*>(userData);
  if (dataSet->OnExportProgress) dataSet->OnExportProgress(*dataSet, percent);
  return true;
}

namespace {

// The definitions handed to an import or export: copies held here, and the array of pointers the
// engine reads (a null entry skips a column).
struct TTextFields {
  std::vector<TFieldDefinition> Definitions;
  std::vector<TFieldDefinition*> Pointers;

  // Has to be called with the full count before the first Add: Pointers refer to elements of
  // Definitions, and a reallocation would leave them dangling.
  void Reserve(std::size_t count) {
    Definitions.reserve(count);
    Pointers.reserve(count);
  }
  void Add(const TFieldDefinition* definition) {
    if (definition == nullptr) {
      // A skipped column keeps its place: a known, an unknown and a known name give three pointers
      // with null in the middle, and Count returns 3.
      Pointers.push_back(nullptr);
      return;
    }
    Definitions.push_back(*definition);
    Pointers.push_back(&Definitions.back());
  }
  uint16_t Count() const { return static_cast<uint16_t>(Pointers.size()); }
};

// Every field of the cursor, in order.
void AddAllFields(TDataCursor& cursor, TTextFields& fields) {
  fields.Reserve(cursor.LogicalFieldCount);
  // Field positions start at 1, so the last one equals LogicalFieldCount.
  for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
    TFieldDefinition definition;
    cursor.GetFieldDefinition(position, definition);
    fields.Add(&definition);
  }
}

// Checked before any list is built, and it keeps the number handed to the engine within the
// cursor's own limit.
void CheckFieldNameCount(std::size_t count) {
  if (count > static_cast<std::size_t>(TDataCursor::MaxLogicalFields)) DatabaseError("Too many field names");
}

}  // namespace

void TQORVEXDataSet::ImportData(TDataCursor* cursor, const std::string& fileName, char delimiter, bool readHeaders,
                                const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                                const std::string& timeFormat, char decimalSeparator) {
  // The dataset may be closed, as the work goes through the cursor passed in; an open one must
  // first leave any edit.
  if (Active()) CheckBrowseMode();
  CheckFieldNameCount(fieldNames.size());
  TTextFields fields;
  // With headers the field names are not used, and the engine gets a count of 0 together with the
  // readHeaders flag.
  if (!readHeaders) {
    if (fieldNames.empty()) {
      AddAllFields(*cursor, fields);
    } else {
      fields.Reserve(fieldNames.size());
      for (const std::string& name : fieldNames) {
        TFieldDefinition definition;
        // A name the table lacks skips its column.
        fields.Add(cursor->GetPhysicalFieldDefinitionByName(ToShortString(name), definition) ? &definition : nullptr);
      }
    }
  }
  cursor->SetImportProgressCallback(reinterpret_cast<intptr_t>(this), ImportProgress);
  // Runs after a failed import as well, since rows may have been added before the failure. A
  // closed dataset has no rows to read again.
  auto resynchronise = [&] {
    if (!Active()) return;
    CursorPosChanged();
    UpdateCursorPos();
    Resync({});
  };
  WithRestore(
      [&] {
        cursor->ImportTable(ToShortString(fileName), delimiter, fields.Count(), fields.Pointers.data(),
                            ToShortString(dateFormat), ToShortString(timeFormat), decimalSeparator, readHeaders,
                            static_cast<bool>(OnImportProgress));
      },
      resynchronise);
}

void TQORVEXDataSet::ExportData(TDataCursor* cursor, const std::string& fileName, char delimiter, bool writeHeaders,
                                const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                                const std::string& timeFormat, char decimalSeparator) {
  if (Active()) CheckBrowseMode();
  CheckFieldNameCount(fieldNames.size());
  TTextFields fields;
  if (fieldNames.empty()) {
    AddAllFields(*cursor, fields);
  } else {
    fields.Reserve(fieldNames.size());
    for (const std::string& name : fieldNames) {
      TFieldDefinition definition;
      cursor->GetFieldDefinitionByName(ToShortString(name), definition);
      // Add copies the definition, so the local variable may end with each pass of the loop.
      fields.Add(&definition);
    }
  }
  cursor->SetExportProgressCallback(reinterpret_cast<intptr_t>(this), ExportProgress);
  WithRestore(
      [&] {
        cursor->ExportTable(ToShortString(fileName), delimiter, fields.Count(), fields.Pointers.data(),
                            ToShortString(dateFormat), ToShortString(timeFormat), decimalSeparator, writeHeaders,
                            static_cast<bool>(OnExportProgress));
      },
      [&] {
        // An export moves the cursor but changes no rows, so the cursor is put back on the current
        // row and the record buffers are not read again.
        if (!Active()) return;
        CursorPosChanged();
        UpdateCursorPos();
      });
}

// ---- The table image through streams

void TQORVEXDataSet::LoadFromStream(TStream& stream) {
  CheckBrowseMode();
  {
    // The image becomes the table's contents only after the whole source is copied: a source
    // that fails half-way leaves the table as it was.
    TQORVEXDataSetStream image(FHandle, msWrite);
    try {
      image.CopyFrom(stream, 0);
    } catch (...) {
      try {
        image.Discard();
      } catch (...) {
        // A failure to discard is only reported, so that the caller receives the error that
        // stopped the copy.
        kestrova::ReportException(std::current_exception());
      }
      throw;
    }
    // Called explicitly, so that an error in taking over the image reaches the caller. The inner
    // block then ends the stream before the dataset uses its cursor again.
    image.Finish();
  }
  // The table now has other contents, so the old position and the buffered rows no longer hold and
  // are brought up to date.
  CursorPosChanged();
  UpdateCursorPos();
  Resync({});
}

void TQORVEXDataSet::SaveToStream(TStream& stream) {
  CheckBrowseMode();
  // Changes still held in buffers are written first, so that the image contains them.
  FlushBuffers();
  TQORVEXDataSetStream image(FHandle, msRead);
  stream.CopyFrom(image, 0);
  image.Finish();
}
