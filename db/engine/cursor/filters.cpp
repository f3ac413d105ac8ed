// TDataCursor: the bitmaps of the records a cursor may show (its range, the live records, and
// each active filter's, and-ed together), kept while the cursor filters or reads in physical
// order, and the walk over an index range that fills them.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "db/engine/cursor/handed_rating.h"
#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/field_definition.h"
#include "db/engine/filter.h"
#include "db/engine/record.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

using kestrova::IsTreePageAt;
using kestrova::TPageHolder;
using kestrova::TUpdateGuard;

namespace {

// The filter's place in the cursor's list; the list's size for an unknown or null handle.
template <class TList>
std::size_t FilterPlace(const TList& list, const TFilter* handle) {
  const auto at = std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.get() == handle; });
  return static_cast<std::size_t>(at - list.begin());
}

// A copied tree's fields read the records of the cursor it now belongs to.
void MoveFieldSource(TExpToken* root, const TExpressionSource* from, TExpressionSource* to) {
  std::vector<TExpToken*> pending{root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->SourceTable == from) node->SourceTable = to;
    pending.insert(pending.end(), {node->Left, node->Right, node->Third});
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
}

// The visible records' bitmap asks here for a record a filter has not decided yet.
bool DecideFilterBit(void* cursor, int32_t recordNumber) {
  return static_cast<TDataCursor*>(cursor)->DecideFilteredRecord(recordNumber);
}

// Keeps the cursor from re-synchronising while it decides a record in the middle of a move: a
// change found by the read makes the next operation bring the cursor up to date.
class TResyncBlock {
 public:
  explicit TResyncBlock(int32_t& blocked) : FBlocked(blocked) { ++FBlocked; }
  ~TResyncBlock() { --FBlocked; }
  TResyncBlock(const TResyncBlock&) = delete;
  TResyncBlock& operator=(const TResyncBlock&) = delete;

 private:
  int32_t& FBlocked;
};

// A record asked for is decided together with the undecided visible records after it that one
// read brings: the ones that fail never enter the record cache, the ones that pass stay there to
// be returned. An error on a record ahead leaves that record and the rest of the run to be
// decided when they are asked for.
struct TDecisionRun {
  TDataCursor* Cursor;
  int32_t Asked;
  bool Passes = false;
  bool Stopped = false;
};

// A condition, or a record callback, tested record by record over the candidates of a bitmap.
struct TNonIndexedWalk {
  TDataCursor* Cursor;
  TRecordsBitmap* Bitmap;
  const TExpToken* Node;
  intptr_t UserData;
  pFilterFunction Callback;
  std::vector<uint8_t> Copy;
};

bool TestVisitedRecord(void* context, int32_t recordNumber, uint8_t* bytes) {
  TNonIndexedWalk& walk = *static_cast<TNonIndexedWalk*>(context);
  if (!walk.Bitmap->HasBit(recordNumber)) return false;
  // The record is copied: evaluation opens BLOBs in the buffer it is given.
  std::memcpy(walk.Copy.data(), bytes, std::min<std::size_t>(walk.Copy.size(), walk.Cursor->RecordBufferSize));
  if (TDataCursor::GetRecordStatus(walk.Copy.data()) != kestrova::RecordLive) return false;
  walk.Cursor->EvaluateFilterForRecord(walk.Copy.data(), recordNumber, *walk.Bitmap, walk.Node, walk.UserData,
                                       walk.Callback);
  return walk.Bitmap->HasBit(recordNumber);
}

bool DecideVisitedRecord(void* context, int32_t recordNumber, uint8_t* bytes) {
  TDecisionRun& run = *static_cast<TDecisionRun*>(context);
  TDataCursor& cursor = *run.Cursor;
  if (recordNumber == run.Asked) {
    run.Passes = cursor.DecideFilteredBytes(recordNumber, bytes);
    return run.Passes;
  }
  if (run.Stopped || !cursor.FilterBitmap->HasBit(recordNumber) || !cursor.IsRecordUndecided(recordNumber)) {
    return false;
  }
  try {
    return cursor.DecideFilteredBytes(recordNumber, bytes);
  } catch (...) {
    run.Stopped = true;
    return false;
  }
}

}  // namespace

bool TDataCursor::MayDeferFilterRecords() const {
  if (GetIsRemote()) return false;
  // A record callback expects to be asked only about records that passed the filters before it.
  return std::none_of(FilterList.begin(), FilterList.end(),
                      [](const auto& filter) { return filter->Active && filter->IsCallback; });
}

bool TDataCursor::IsRecordUndecided(int32_t recordNumber) const {
  return std::any_of(FilterList.begin(), FilterList.end(),
                     [&](const auto& filter) { return filter->Active && filter->IsUndecided(recordNumber); });
}

bool TDataCursor::DecideFilteredRecord(int32_t recordNumber) {
  if (!IsRecordUndecided(recordNumber)) return true;
  TResyncBlock block(FResyncBlocked);
  TDecisionRun run{this, recordNumber};
  // A read that found the table changed took the read lock: the next one reads the record as it
  // is now, and the test is made on that.
  for (int32_t attempt = 0; OpenTable().DataFile->VisitRecords(this, recordNumber, DecideVisitedRecord, &run) == 0;
       ++attempt) {
    if (attempt >= 2) RaiseCursorError(QORVEX_LOCKTIMEOUT);
  }
  return run.Passes;
}

bool TDataCursor::DecideFilteredBytes(int32_t recordNumber, uint8_t* record) {
  bool passes = GetRecordStatus(record) == kestrova::RecordLive;
  for (std::size_t i = 0; passes && i < FilterList.size(); ++i) {
    TFilter& filter = *FilterList[i];
    if (filter.Active && filter.IsUndecided(recordNumber)) passes = filter.DecideRecord(record, recordNumber);
  }
  // The count stays that of the bits set: once every record is met it is exact again.
  if (!passes) {
    FilterBitmap->ClearBit(recordNumber);
    --FilterRecordCount;
  }
  return passes;
}

void TDataCursor::DecideAllFilteredRecords(bool detect) {
  if (!FilterBitmap || !FilterBitmap->HasDecision()) return;
  ReadOperation(detect, [&] {
    // Change detection may have rebuilt the filters already; a rebuild after a change found by
    // the tests leaves records undecided again.
    for (int32_t restarts = 0; FilterBitmap->HasDecision(); CheckFilterRestarts(restarts)) {
      bool restart = false;
      {
        TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
        for (std::size_t i = 0; i < FilterList.size() && !restart; ++i) {
          if (FilterList[i]->Active) FilterList[i]->DecideAll(restart);
        }
      }
      if (restart) UpdateAllFilters();
      FilterBitmap->SetDecision(nullptr, nullptr);
      RebuildFilterBitmap();
    }
  });
}

void TDataCursor::CheckForActiveFilters() {
  FiltersActive = GetIsPhysicalNavigation() ||
                  std::any_of(FilterList.begin(), FilterList.end(), [](const auto& filter) { return filter->Active; });
  if (FilterBitmap) FilterBitmap->SetDecision(nullptr, nullptr);
  if (FiltersActive || GetIsRemote()) return;
  for (auto* bitmap : {&FilterBitmap, &RangeBitmap, &DeletedBitmap}) {
    if (*bitmap) (*bitmap)->Uncover();
  }
}

bool TDataCursor::SizeFilterBitmap() {
  const int32_t used = GetPhysicalRecordsUsed();
  FilterBitmap->SetNumOfBits(used);
  if (used > 0) return true;
  RangeBitmap->Uncover();
  DeletedBitmap->Uncover();
  return false;
}

void TDataCursor::UpdateAllFilters() {
  if (FiltersUpdating || RangeUpdating || !FiltersActive) return;
  TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
  for (int32_t restarts = 0;; CheckFilterRestarts(restarts)) {
    bool restart = false;
    if (!SizeFilterBitmap()) return;
    UpdateRangeBitmap(restart);
    if (restart) continue;
    UpdateDeletedBitmap(restart);
    if (restart) continue;
    for (std::size_t i = 0; i < FilterList.size() && !restart; ++i) {
      if (!FilterList[i]->Active) continue;
      SetFilterCandidates(i);
      FilterList[i]->Update(restart);
    }
    if (!restart) return;
  }
}

void TDataCursor::SetFilterCandidates(std::size_t index) {
  TFilter& filter = *FilterList[index];
  filter.Bitmap->Assign(*DeletedBitmap);
  if (RangeActive) filter.Bitmap->AndBits(*RangeBitmap);
  // A filter evaluated last only looks at the records the filters before it let pass.
  if (filter.EvaluateLast && filter.OptimizeLevel != olFull) {
    for (std::size_t j = 0; j < index; ++j) {
      if (FilterList[j]->Active) filter.Bitmap->AndBits(*FilterList[j]->Bitmap);
    }
  }
}

void TDataCursor::UpdateFiltersEvaluatedLast(std::size_t first) {
  if (FiltersUpdating || RangeUpdating || !FiltersActive || FilterBitmap->NumOfBits() == 0) return;
  bool restart = false;
  {
    TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
    for (std::size_t i = first; i < FilterList.size() && !restart; ++i) {
      const TFilter& filter = *FilterList[i];
      if (!filter.Active || !filter.EvaluateLast || filter.OptimizeLevel == olFull) continue;
      SetFilterCandidates(i);
      FilterList[i]->Update(restart);
    }
  }
  if (restart) UpdateAllFilters();
}

void TDataCursor::CopyFiltersTo(TDataCursor& clone) const {
  for (const auto& filter : FilterList) {
    kestrova::TExpTokenTree tree(CopyExpressionTokens(filter->Expression));
    if (tree) MoveFieldSource(tree.get(), this, &clone);
    const bool owned = tree != nullptr;
    auto copy = std::make_unique<TFilter>(&clone, tree.get(), owned, filter->EvaluateLast, filter->CalculateCosts,
                                          filter->CostBased, filter->UserData, filter->Callback);
    tree.release();
    copy->Active = filter->Active;
    clone.FilterList.push_back(std::move(copy));
  }
  clone.CheckForActiveFilters();
}

void TDataCursor::CheckFilterRestarts(int32_t& restarts) const {
  // Each restart follows a change by another program; a table that keeps changing ends the
  // build with an error instead of holding the caller forever.
  if (++restarts > kestrova::MaxFilterRestarts) RaiseCursorError(QORVEX_LOCKTIMEOUT);
}

void TDataCursor::UpdateFilter(TFilter& filter) {
  if (!filter.Active) return;
  if (FilterBitmap->NumOfBits() == 0) {
    UpdateAllFilters();
    return;
  }
  if (FiltersUpdating || RangeUpdating) return;
  const std::size_t place = FilterPlace(FilterList, &filter);
  if (place == FilterList.size()) return;
  bool restart = false;
  {
    TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
    SetFilterCandidates(place);
    filter.Update(restart);
  }
  // The table changed under the build: the live records and the range may have too.
  if (restart) UpdateAllFilters();
}

void TDataCursor::UpdateRangeBitmap(bool& restart) {
  if (!RangeActive) {
    RangeBitmap->Uncover();
    return;
  }
  RangeBitmap->SetNumOfBits(FilterBitmap->NumOfBits());
  NavigateIndexedRecords(RangeBeginKey.data(), RangeEndKey.data(), *RangeBitmap, restart);
}

void TDataCursor::UpdateDeletedBitmap(bool& restart) {
  DeletedBitmap->SetNumOfBits(FilterBitmap->NumOfBits());
  if (OpenTable().GetActualRecordCount() == GetPhysicalRecordsUsed()) {
    DeletedBitmap->SetBits();
    return;
  }
  // The copy kept with the table since a cursor last walked, followed through this process's
  // own deletes and appends.
  if (OpenTable().CopyKnownLiveRecords(*DeletedBitmap)) return;
  // The deleted slots are the keys of status 1 in the index of all slots, whatever their IDs.
  std::array<uint8_t, kestrova::MaxKeySize> low{};
  std::array<uint8_t, kestrova::MaxKeySize> high{};
  low.fill(0x00);
  high.fill(0xFF);
  low[0] = kestrova::RecordDeleted;
  high[0] = kestrova::RecordDeleted;
  const uint8_t position = IndexPosition;
  InternalSetIndexPos(DeletedIndexPosition);
  try {
    NavigateIndexedRecords(low.data(), high.data(), *DeletedBitmap, restart);
  } catch (...) {
    InternalSetIndexPos(position);
    throw;
  }
  InternalSetIndexPos(position);
  if (restart) return;
  DeletedBitmap->NotBits();
  OpenTable().KeepLiveRecords(*DeletedBitmap);
}

namespace {

// The bitmap a visible-records bitmap is copied from before the others are and-ed in: the
// product is the same in any order, and so are its size, span and stamp when the bitmap copied
// has the live records' size. Copying the one of the fewest words (an index range's few
// records) then passes those words only, instead of every live record's. live: the live
// records' bitmap; range: the range's, when one is active.
const TRecordsBitmap* NarrowestSource(const TRecordsBitmap& live, const TRecordsBitmap* range,
                                      const std::vector<std::unique_ptr<TFilter>>& filters) {
  const auto width = [](const TRecordsBitmap& bitmap) { return bitmap.HighWord() - bitmap.LowWord(); };
  const TRecordsBitmap* narrowest = &live;
  if (live.HighWord() > live.WordCount()) return narrowest;
  const auto consider = [&](const TRecordsBitmap& bitmap) {
    const bool shaped = bitmap.NumOfBits() == live.NumOfBits() && bitmap.BufferSize() == live.BufferSize() &&
                        bitmap.Bits().size() == live.Bits().size() && bitmap.HighWord() <= bitmap.WordCount();
    if (shaped && width(bitmap) < width(*narrowest)) narrowest = &bitmap;
  };
  if (range != nullptr) consider(*range);
  for (const auto& filter : filters) {
    if (filter->Active) consider(*filter->Bitmap);
  }
  return narrowest;
}

}  // namespace

void TDataCursor::RebuildFilterBitmap() {
  if (FiltersUpdating || RangeUpdating || !FiltersActive) return;
  FFilterBitmapSources.clear();
  FilterBitmap->SetDecision(nullptr, nullptr);
  if (FilterBitmap->NumOfBits() == 0) {
    FilterRecordCount = 0;
    return;
  }
  if (!RangeActive && FilterList.empty()) {
    FilterBitmap->Assign(*DeletedBitmap);
    FilterRecordCount = OpenTable().GetActualRecordCount();
    CollectFilterBitmapSources(FFilterBitmapSources);
    return;
  }
  const TRecordsBitmap* range = RangeActive ? RangeBitmap.get() : nullptr;
  const TRecordsBitmap* first = NarrowestSource(*DeletedBitmap, range, FilterList);
  FilterBitmap->Assign(*first);
  const TRecordsBitmap* const others[] = {DeletedBitmap.get(), range};
  for (const TRecordsBitmap* source : others) {
    if (source != nullptr && source != first) FilterBitmap->AndBits(*source);
  }
  bool undecided = false;
  for (const auto& filter : FilterList) {
    if (!filter->Active) continue;
    if (filter->Bitmap.get() != first) FilterBitmap->AndBits(*filter->Bitmap);
    undecided = undecided || filter->HasUndecided();
  }
  // With records left undecided the count is the most there can be: navigation only asks
  // whether any is left, and GetRecordCount decides them all first.
  FilterRecordCount = FilterBitmap->GetTotalBitsSet();
  if (undecided) FilterBitmap->SetDecision(DecideFilterBit, this);
  CollectFilterBitmapSources(FFilterBitmapSources);
}

void TDataCursor::CollectFilterBitmapSources(std::vector<uint64_t>& sources) const {
  sources.clear();
  // A cursor opened for one statement collects into empty vectors: growing them entry by entry
  // cost several allocations per statement.
  sources.reserve(9 + 4 * FilterList.size());
  const auto add = [&sources](const TRecordsBitmap* bitmap) {
    sources.push_back(reinterpret_cast<uintptr_t>(bitmap));
    sources.push_back(bitmap != nullptr ? bitmap->ChangeStamp() : 0);
  };
  add(FilterBitmap.get());
  sources.push_back(FilterBitmap->HasDecision() ? 1 : 0);
  add(DeletedBitmap.get());
  sources.push_back(RangeActive ? 1 : 0);
  if (RangeActive) add(RangeBitmap.get());
  sources.push_back(FilterList.size());
  for (const auto& filter : FilterList) {
    sources.push_back(reinterpret_cast<uintptr_t>(filter.get()));
    sources.push_back((filter->Active ? 1 : 0) + (filter->HasUndecided() ? 2 : 0));
    if (filter->Active) add(filter->Bitmap.get());
  }
}

bool TDataCursor::FilterBitmapInStep() {
  if (FFilterBitmapSources.empty() || FiltersUpdating || RangeUpdating || !FiltersActive) return false;
  CollectFilterBitmapSources(FFilterSourcesNow);
  return FFilterSourcesNow == FFilterBitmapSources;
}

bool TDataCursor::FollowFilterBitmapRecord(int32_t recordNumber) {
  // The visible records are the live ones within the range that pass the active filters. Only
  // this record's bits changed in those bitmaps (a growth adds clear ones), so only its bit of
  // their product does; a bitmap shorter than the others lacks the record, as in AndBits.
  if (DeletedBitmap->NumOfBits() == 0 || FilterBitmap->NumOfBits() != DeletedBitmap->NumOfBits()) return false;
  bool visible = DeletedBitmap->HasBit(recordNumber) && (!RangeActive || RangeBitmap->HasBit(recordNumber));
  for (std::size_t i = 0; visible && i < FilterList.size(); ++i) {
    const TFilter& filter = *FilterList[i];
    if (filter.Active) visible = filter.Bitmap != nullptr && filter.Bitmap->HasBit(recordNumber);
  }
  const bool wasVisible = FilterBitmap->HasBit(recordNumber);
  if (visible) {
    FilterBitmap->SetBit(recordNumber);
  } else {
    FilterBitmap->ClearBit(recordNumber);
  }
  if (!RangeActive && FilterList.empty()) {
    FilterRecordCount = OpenTable().GetActualRecordCount();
  } else {
    FilterRecordCount += (visible ? 1 : 0) - (wasVisible ? 1 : 0);
  }
  CollectFilterBitmapSources(FFilterBitmapSources);
  return true;
}

void TDataCursor::UpdateRecordInBitmap(int32_t recordNumber, const uint8_t* record) {
  if (!FiltersActive || !SizeFilterBitmap()) return;
  const int32_t used = FilterBitmap->NumOfBits();
  if (RangeActive) {
    RangeBitmap->SetNumOfBits(used);
    std::array<uint8_t, kestrova::MaxKeySize> key{};
    GetKeyValues(record, key.data(), record);
    if (CompareKeys(RangeBeginKey.data(), key.data(), KeySize) <= 0 &&
        CompareKeys(key.data(), RangeEndKey.data(), KeySize) <= 0) {
      RangeBitmap->SetBit(recordNumber);
    } else {
      RangeBitmap->ClearBit(recordNumber);
    }
  } else {
    RangeBitmap->Uncover();
  }
  DeletedBitmap->SetNumOfBits(used);
  DeletedBitmap->SetBit(recordNumber);
  for (const auto& filter : FilterList) {
    if (!filter->Active) continue;
    if (filter->Bitmap->NumOfBits() < recordNumber) filter->Bitmap->SetNumOfBits(recordNumber);
    filter->UpdateRecord(recordNumber, record);
  }
}

void TDataCursor::DeleteRecordInBitmap(int32_t recordNumber) {
  if (DeletedBitmap->NumOfBits() == 0) return;
  if (RangeActive) RangeBitmap->ClearBit(recordNumber);
  DeletedBitmap->ClearBit(recordNumber);
  for (const auto& filter : FilterList) {
    if (filter->Active) filter->DeleteRecord(recordNumber);
  }
}

void TDataCursor::DropAllFilters() {
  if (FilterBitmap) FilterBitmap->SetDecision(nullptr, nullptr);
  FilterList.clear();
}

void TDataCursor::ActivateAllFilters() {
  for (const auto& filter : FilterList) filter->Activate();
}

void TDataCursor::DeactivateAllFilters() {
  for (const auto& filter : FilterList) filter->Deactivate();
}

namespace {

// The most filters one cursor carries.
constexpr std::size_t MaxFilters = 64;

// Servers from these versions on read the current tree layout and the costs flag.
constexpr int64_t CurrentTreeServerVersion = 30400;
constexpr int64_t CostsFlagServerVersion = 31100;

}  // namespace

TExpToken* TDataCursor::ParseFilter(const char* text) {
  TExpressionParser parser;
  parser.ErrorCode = QORVEX_INVALIDFILTER;
  parser.ErrorDatabaseName = GetProperDataDirectoryName();
  parser.ErrorTableName = TableName;
  parser.ContextName = "filter expression";
  parser.SetExpression(text != nullptr ? text : "");
  parser.NextToken();
  if (parser.GetTokenKind() == TExpressionParser::tkEndOfText) {
    RaiseCursorError(QORVEX_INVALIDFILTER, {}, {}, "filter expression is empty");
  }
  TExpToken* tree = parser.ParseExpression1(TParseOptions{pmAllowExtPredicates});
  if (tree == nullptr) RaiseCursorError(QORVEX_INVALIDFILTER, {}, {}, "filter expression is empty");
  // Text after a whole expression is refused: it would otherwise be silently ignored.
  if (parser.GetTokenKind() != TExpressionParser::tkEndOfText) {
    FreeExpressionTokens(tree);
    parser.RaiseParseError("Unknown or unexpected symbol '" + parser.TokenAsString() + "' found");
  }
  return tree;
}

void TDataCursor::VerifyFilter(TExpToken& node) {
  VerifyExpressionToken(QORVEX_INVALIDFILTER, GetProperDataDirectoryName(), TableName, "filter expression", node,
                        nullptr, reinterpret_cast<intptr_t>(this), VerifyFilterFieldData, true, true);
  if (node.DataType != dtBoolean) {
    RaiseCursorError(QORVEX_INVALIDFILTER, {}, {}, "filter expression must be a boolean expression");
  }
}

void TDataCursor::NormalizeFilter(TExpToken& node) {
  if (node.NodeClass == enUNARY) {
    if (node.Left != nullptr) NormalizeFilter(*node.Left);
    return;
  }
  if ((node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && node.Operator >= eoEQ && node.Operator <= eoLE &&
      !ContainsFields(node.Left) && ContainsFields(node.Right)) {
    ReverseBinaryTokenOperator(node);
  }
}

bool TDataCursor::VerifyFilterFieldData(intptr_t userData, TExpToken& node) {
  TDataCursor& cursor = *reinterpret_cast<TDataCursor*>(userData);
  TFieldDefinition field{};
  if (!cursor.GetPhysicalFieldDefinitionByName(node.ColumnName, field)) return false;
  node.FieldNumber = field.FieldNo;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.DataSize = field.PhysicalSize;
  node.Scale = field.Decimals;
  return true;
}

bool TDataCursor::EvaluateFilterFieldData(intptr_t userData, uint8_t* record, TExpToken& node) {
  TDataCursor& cursor = *reinterpret_cast<TDataCursor*>(userData);
  if (node.SourceTable == nullptr) node.SourceTable = &cursor;
  // Read in place: this runs for every field of every record tested.
  const TFieldDefinition* found = cursor.OpenTable().DataFile->FindFieldDefinition(node.FieldNumber);
  if (found == nullptr) {
    cursor.RaiseCursorError(QORVEX_INVALIDFILTER, node.ColumnName, {}, "filter expression is invalid");
  }
  const TFieldDefinition& field = *found;
  if (kestrova::IsAutoIncField(field)) {
    node.IsNull = false;
    node.ResizeValueBuffer(sizeof(int32_t));
    std::memcpy(node.ValueBuffer.get(), record + kestrova::RecordIDOffset, sizeof(int32_t));
    return true;
  }
  node.IsNull = record[field.Offset] == 0;
  if (field.DataType == dtBlob) {
    // A copy: reading the BLOB may load the table's definitions again.
    const TFieldDefinition blobField = field;
    cursor.LoadFilterBlob(blobField, record, node);
    return true;
  }
  node.ResizeValueBuffer(field.PhysicalSize + 1);
  std::memset(node.ValueBuffer.get(), 0, static_cast<std::size_t>(node.ValueBufferSize));
  if (!node.IsNull) std::memcpy(node.ValueBuffer.get(), record + field.Offset + 1, field.PhysicalSize);
  if (field.DataType == dtString) {
    const auto* text = reinterpret_cast<const char*>(node.ValueBuffer.get());
    node.SetDataSize(static_cast<int32_t>(strnlen(text, field.PhysicalSize)) + 1);
  }
  return true;
}

void TDataCursor::LoadFilterBlob(const TFieldDefinition& field, uint8_t* record, TExpToken& node) {
  const bool memo = field.SubType == sbMemo || field.SubType == sbFormattedMemo;
  int32_t size = 0;
  if (!node.IsNull) CheckBlobStatus(OpenBlob(field.FieldNo, record, 1, true, true, size), field.Name.Get());
  // The node keeps a buffer whatever the value's size: SetDataSize would free it for an empty
  // value, and the buffer is cleared and read as the value for NULL and empty ones too.
  node.ResizeValueBuffer(size + 1);
  std::memset(node.ValueBuffer.get(), 0, static_cast<std::size_t>(node.ValueBufferSize));
  node.DataSize = memo ? size + 1 : size;
  if (node.IsNull) return;
  int32_t read = 0;
  uint16_t status = GetBlob(field.FieldNo, record, 0, node.ValueBuffer.get(), size, read, true);
  const uint16_t freeStatus = FreeBlob(field.FieldNo, record, true, true);
  CheckBlobStatus(status, field.Name.Get());
  CheckBlobStatus(freeStatus, field.Name.Get());
}

void TDataCursor::EvaluateFilterForRecord(uint8_t* record, int32_t recordNumber, TRecordsBitmap& bitmap,
                                          const TExpToken* node, intptr_t userData, pFilterFunction callback) {
  bool passes = true;
  if (callback != nullptr) {
    passes = callback(userData, this, record, recordNumber);
  } else if (node != nullptr) {
    passes = kestrova::EvaluateCondition(*node, record, reinterpret_cast<intptr_t>(this), EvaluateFilterFieldData,
                                         LanguageID, SortID);
  }
  if (!passes) bitmap.ClearBit(recordNumber);
}

void TDataCursor::NavigateNonIndexedRecords(TRecordsBitmap& bitmap, const TExpToken* node,
                                            TExpOperator parentOperator, intptr_t userData,
                                            pFilterFunction callback, bool& restart) {
  if (parentOperator != eoAND) bitmap.SetBits();
  TNonIndexedWalk walk{this, &bitmap, node, userData, callback,
                       std::vector<uint8_t>(std::max<std::size_t>(RecordBufferSize, 1), 0)};
  // The walk goes forward through the file: each miss reads ahead as far as the table allows
  // and tests the candidates the read brings, and only those that pass stay in the cache.
  int32_t position = 0;
  int32_t counter = 0;
  while (bitmap.GetNextBitsSet(position, 1, counter)) {
    const int32_t shown = OpenTable().DataFile->VisitRecords(this, position, TestVisitedRecord, &walk);
    // A read error raises; 0 only tells that another program changed the table.
    if (shown == 0) {
      restart = true;
      return;
    }
    position += shown - 1;
  }
}

void TDataCursor::AddFilter(intptr_t userData, const char* text, void* expression, bool ownsExpression,
                            pFilterFunction callback, bool evaluateLast, bool calculateCosts, bool costBased,
                            bool caseInsensitive, bool noPartialCompare, TFilter*& handle) {
  handle = nullptr;
  if (FilterList.size() >= MaxFilters) RaiseCursorError(QORVEX_INTERNALLIMIT);
  TExpToken* tree = nullptr;
  if (text != nullptr) {
    tree = CompileFilterText(text, caseInsensitive, noPartialCompare);
    // The tree compiled here is the filter's, whatever the caller said of a tree of its own.
    ownsExpression = true;
  } else if (expression != nullptr) {
    tree = static_cast<TExpToken*>(expression);
  } else if (callback == nullptr) {
    RaiseCursorError(QORVEX_INVALIDFILTER, {}, {}, "filter expression is invalid");
  }
  auto filter = std::make_unique<TFilter>(this, tree, ownsExpression, evaluateLast, calculateCosts, costBased,
                                          userData, callback);
  if (GetIsRemote()) SendAddFilter(*filter);
  auto at = FilterList.end();
  if (!evaluateLast) {
    at = std::find_if(FilterList.begin(), FilterList.end(), [](const auto& f) { return f->EvaluateLast; });
  }
  handle = FilterList.insert(at, std::move(filter))->get();
}

TExpToken* TDataCursor::CompileFilterText(const char* text, bool caseInsensitive, bool noPartialCompare) {
  kestrova::TExpTokenTree parsed(ParseFilter(text));
  VerifyFilter(*parsed);
  NormalizeFilter(*parsed);
  return BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(this), EvaluateFilterFieldData, LanguageID,
                                   SortID, caseInsensitive, noPartialCompare);
}

void TDataCursor::SendAddFilter(TFilter& filter) {
  const uint8_t evaluateLast = filter.EvaluateLast ? 1 : 0;
  const uint8_t costBased = filter.CostBased ? 1 : 0;
  const uint8_t calculateCosts = filter.CalculateCosts ? 1 : 0;
  const bool withCosts = GetRemoteEngineVersion() >= CostsFlagServerVersion;
  if (filter.IsCallback) {
    SendCursorRequest(REQUEST_ADDCALLBACKFILTER, [&] {
      Directory->Pack(&evaluateLast, 1);
      Directory->Pack(&costBased, 1);
      if (withCosts) Directory->Pack(&calculateCosts, 1);
    });
    UnpackExact(&filter.RemoteHandle, sizeof(filter.RemoteHandle));
    return;
  }
  std::vector<uint8_t> packed;
  int32_t size = 0;
  if (GetRemoteEngineVersion() >= CurrentTreeServerVersion) {
    size = PackExpressionTokens(filter.Expression, packed);
  } else {
    kestrova::TExpTokenTree old(ConvertToOldExpressionTokens(filter.Expression));
    size = OldPackExpressionTokens(old.get(), packed);
  }
  const uint8_t owns = filter.OwnsExpression ? 1 : 0;
  SendCursorRequest(REQUEST_ADDEXPRFILTER, [&] {
    Directory->Pack(&size, sizeof(size));
    Directory->Pack(packed.data(), size);
    Directory->Pack(&owns, 1);
    Directory->Pack(&evaluateLast, 1);
    Directory->Pack(&costBased, 1);
    if (withCosts) Directory->Pack(&calculateCosts, 1);
  });
  UnpackExact(&filter.RemoteHandle, sizeof(filter.RemoteHandle));
  uint8_t level = olNone;
  UnpackExact(&level, 1);
  filter.OptimizeLevel = level <= olFull ? static_cast<TOptimizeLevel>(level) : olNone;
}

void TDataCursor::SendFilterRequest(uint16_t code, const TFilter* handle) {
  const int32_t remoteHandle = handle != nullptr ? handle->RemoteHandle : 0;
  SendCursorRequest(code, [&] {
    PackPosition();
    Directory->Pack(&remoteHandle, sizeof(remoteHandle));
  });
  UnpackCursorInfo();
}

bool TDataCursor::SetFiltersActive(const TFilter* handle, bool active) {
  bool found = handle == nullptr;
  for (const auto& filter : FilterList) {
    if (handle != nullptr && filter.get() != handle) continue;
    filter->Active = active;
    found = true;
  }
  CheckForActiveFilters();
  return found;
}

void TDataCursor::ActivateFilter(TFilter* handle) {
  if (!SetFiltersActive(handle, true)) RaiseCursorError(QORVEX_NOSUCHFILTER);
  if (GetIsRemote()) {
    SendFilterRequest(REQUEST_ACTIVATEFILTER, handle);
    return;
  }
  ReadOperation(true, [&] {
    if (handle != nullptr) {
      UpdateFilter(*handle);
    } else {
      UpdateAllFilters();
    }
    RebuildFilterBitmap();
    RepositionCurrentRecord();
  });
}

void TDataCursor::DeactivateFilter(TFilter* handle) {
  if (!SetFiltersActive(handle, false)) RaiseCursorError(QORVEX_NOSUCHFILTER);
  ShowFilterChange(REQUEST_DEACTIVATEFILTER, handle, FilterPlace(FilterList, handle) + 1);
}

void TDataCursor::ShowFilterChange(uint16_t remoteCode, const TFilter* handle, std::size_t rebuildFrom) {
  if (GetIsRemote()) {
    SendFilterRequest(remoteCode, handle);
    return;
  }
  if (!IsOpen) return;
  ReadOperation(true, [&] {
    UpdateFiltersEvaluatedLast(rebuildFrom);
    RebuildFilterBitmap();
    RepositionCurrentRecord();
  });
}

void TDataCursor::DropFilter(TFilter* handle) {
  // The filters after the dropped one move up into its place. The handle is read only once it is
  // found: a caller may hold one the cursor dropped already, at its close or its database's end.
  const std::size_t place = FilterPlace(FilterList, handle);
  const bool found = handle == nullptr || place < FilterList.size();
  const int32_t remoteHandle = handle != nullptr && found ? FilterList[place]->RemoteHandle : 0;
  if (handle == nullptr) {
    FilterList.clear();
  } else if (found) {
    FilterList.erase(FilterList.begin() + static_cast<std::ptrdiff_t>(place));
  }
  CheckForActiveFilters();
  if (!found) RaiseCursorError(QORVEX_NOSUCHFILTER);
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_DROPFILTER, [&] {
      PackPosition();
      Directory->Pack(&remoteHandle, sizeof(remoteHandle));
    });
    UnpackCursorInfo();
    return;
  }
  ShowFilterChange(REQUEST_DROPFILTER, nullptr, place);
}

template <typename TVisit>
void TDataCursor::WalkIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, bool lowExclusive,
                                     bool highExclusive, bool& restart, TVisit visit) {
  if (CompareKeys(lowKey, highKey, KeySize) > 0) return;
  TPageHolder page(*this);
  bool changed = false;
  if (!GetRootPage(page.Page, changed)) return;
  if (changed) {
    restart = true;
    return;
  }
  int32_t count = 1;
  int32_t entry = 1;
  int32_t level = 1;
  for (;;) {
    const TPage& current = *page.Page;
    if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    current.FirstRangeScan(*this, count, lowKey, entry);
    if (current.GetIsLeaf()) break;
    if (!DescendTo(page, entry, level)) {
      restart = true;
      return;
    }
  }
  bool retry = false;
  // The first entry past the low bound: at or after it, or after it when it is exclusive.
  for (;;) {
    const int32_t order = CompareKeys(page.Page->GetKeyEntryPtr(entry), lowKey, KeySize);
    if (order > 0 || (order == 0 && !lowExclusive)) break;
    if (entry < page.Page->KeyCount) {
      ++entry;
    } else if (!GotoRightPage(page, retry, entry)) {
      restart = retry;
      return;
    }
  }
  const auto beyond = [&](const TPage& at, int32_t position) {
    const int32_t order = CompareKeys(at.GetKeyEntryPtr(position), highKey, KeySize);
    return order > 0 || (order == 0 && highExclusive);
  };
  for (;;) {
    const TPage& current = *page.Page;
    if (current.KeyCount < 1) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    entry = std::max(entry, 1);
    // Only a page whose last key lies beyond the bound needs each key compared.
    const bool last = beyond(current, current.KeyCount);
    for (; entry <= current.KeyCount; ++entry) {
      if (last && beyond(current, entry)) return;
      if (!visit(current.GetRecordNumber(entry))) return;
    }
    if (!GotoRightPage(page, retry, entry)) {
      restart = retry;
      return;
    }
  }
}

void TDataCursor::NavigateIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, TRecordsBitmap& bitmap,
                                         bool& restart, bool lowExclusive, bool highExclusive) {
  bitmap.ClearBits();
  if (!lowExclusive && !highExclusive && TakeKeptRange(lowKey, highKey, bitmap)) return;
  WalkIndexedRecords(lowKey, highKey, lowExclusive, highExclusive, restart, [&](int32_t recordNumber) {
    bitmap.SetBit(recordNumber);
    return true;
  });
}

namespace {

// A range of at most this many entries is walked for its count, and its records kept.
constexpr std::size_t KeptRangeLimit = 16;

// What moves whenever the table's records or keys may have changed: this process's own writes
// move a stamp, headers read again or reset the generation.
std::array<int64_t, 6> KeptTableState(const TDataTable& table) {
  const TDataTable::TLiveRecordsState state = table.GetLiveRecordsState();
  return {state.DataStamp,        state.IndexStamp,     state.ActualRecords,
          state.PhysicalRecords,  state.NextFreeRecord, static_cast<int64_t>(state.Generation)};
}

}  // namespace

int32_t TDataCursor::CountIndexedRecordsKept(const uint8_t* lowKey, const uint8_t* highKey, bool& restart) {
  FKeptRange.Valid = false;
  std::vector<int32_t>& records = FKeptRange.Records;
  records.clear();
  if (Table == nullptr || GetIsRemote() || CompareKeys(lowKey, highKey, KeySize) > 0) {
    return CountIndexedRecords(lowKey, highKey, restart);
  }
  bool more = false;
  WalkIndexedRecords(lowKey, highKey, false, false, restart, [&](int32_t recordNumber) {
    more = records.size() == KeptRangeLimit;
    if (!more) records.push_back(recordNumber);
    return !more;
  });
  if (restart) return 0;
  if (more) {
    records.clear();
    return CountIndexedRecords(lowKey, highKey, restart);
  }
  const std::size_t size = static_cast<std::size_t>(KeySize);
  std::memcpy(FKeptRange.Low.data(), lowKey, size);
  std::memcpy(FKeptRange.High.data(), highKey, size);
  FKeptRange.Position = IndexPosition;
  FKeptRange.HandOvers = kestrova::HandOversBegun();
  FKeptRange.TableState = KeptTableState(*Table);
  FKeptRange.Valid = true;
  return static_cast<int32_t>(records.size());
}

bool TDataCursor::TakeKeptRange(const uint8_t* lowKey, const uint8_t* highKey, TRecordsBitmap& bitmap) {
  if (!FKeptRange.Valid || FKeptRange.Position != IndexPosition || Table == nullptr ||
      !kestrova::HandedRightAfter(*this, FKeptRange.HandOvers)) {
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(KeySize);
  if (std::memcmp(FKeptRange.Low.data(), lowKey, size) != 0 || std::memcmp(FKeptRange.High.data(), highKey, size) != 0 ||
      FKeptRange.TableState != KeptTableState(*Table)) {
    return false;
  }
  FKeptRange.Valid = false;
  for (const int32_t recordNumber : FKeptRange.Records) bitmap.SetBit(recordNumber);
  return true;
}

void TDataCursor::ResetFilter(void* expression, TFilter* handle) {
  if (expression == nullptr) return;
  if (GetIsRemote()) {
    RemoteResetFilter(static_cast<TExpToken*>(expression), handle);
    return;
  }
  ReadOperation(true, [&] {
    const std::size_t place = FilterPlace(FilterList, handle);
    if (place >= FilterList.size() || !FilterList[place]->Active) RaiseCursorError(QORVEX_NOSUCHFILTER);
    FilterList[place]->ResetFilterExpression(static_cast<TExpToken*>(expression));
    UpdateFilter(*FilterList[place]);
    UpdateFiltersEvaluatedLast(place + 1);
    RebuildFilterBitmap();
    RepositionCurrentRecord();
  });
}

void TDataCursor::RemoteResetFilter(TExpToken* expression, TFilter* handle) {
  const std::size_t place = FilterPlace(FilterList, handle);
  if (place >= FilterList.size() || !FilterList[place]->Active) RaiseCursorError(QORVEX_NOSUCHFILTER);
  TFilter& filter = *FilterList[place];
  // A callback filter passes by its callback: its tree is only kept, as on a local cursor.
  if (filter.IsCallback) {
    filter.ResetFilterExpression(expression);
    return;
  }
  // The server has no request that swaps a tree: the new tree becomes a filter of its own there,
  // active before the old one goes, so that a failure on the way leaves the old filter working
  // and the caller's tree the caller's.
  TFilter replacement(this, expression, false, filter.EvaluateLast, filter.CalculateCosts, filter.CostBased,
                      filter.UserData, nullptr);
  SendAddFilter(replacement);
  try {
    SendFilterRequest(REQUEST_ACTIVATEFILTER, &replacement);
  } catch (...) {
    try {
      SendFilterRequest(REQUEST_DROPFILTER, &replacement);
    } catch (...) {
      // The activation's own error is the one to report.
    }
    throw;
  }
  const int32_t oldHandle = filter.RemoteHandle;
  filter.RemoteHandle = replacement.RemoteHandle;
  filter.OptimizeLevel = replacement.OptimizeLevel;
  filter.ResetFilterExpression(expression);
  SendCursorRequest(REQUEST_DROPFILTER, [&] {
    PackPosition();
    Directory->Pack(&oldHandle, sizeof(oldHandle));
  });
  UnpackCursorInfo();
}

TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() {
  if (FilterList.empty()) return olNone;
  TOptimizeLevel level = FilterList.front()->OptimizeLevel;
  for (std::size_t i = 1; i < FilterList.size(); ++i) level = EvaluateOptimizeLevels(level, FilterList[i]->OptimizeLevel);
  return level;
}
