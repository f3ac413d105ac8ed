// A small dataset of the tests that keeps its rows in an array, as the dataset framework expects
// a descendant to: record buffers with the record, the calculated fields, the row's position,
// the bookmark flag and the bookmark (the row's id); a cursor that walks the rows passing the
// filter and the master link; editing, bookmarks, searching and a master/detail link. It logs
// the operations the framework calls, so tests can check their order. One thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"
#include "platform/base/text.h"

// FRows and FCursor hold the whole truth: positioning methods only move FCursor, GetRecord copies
// the row found from there into a framework buffer, and InternalPost or AddRow copies a buffer
// back. Opening computes the record layout that buffer sizes and field access depend on, so no
// buffer may be allocated before it. Reads outside the buffers (filter, master link, search) go
// through ReadRow, which points field access straight at a stored row for a moment.
class TestArrayDataSet : public TDataSet {
 public:
  // Data has, for each data field, one presence byte and then the value's bytes. Id identifies the
  // row for its whole life and serves as its bookmark.
  struct TRow {
    int32_t Id = 0;
    std::vector<std::uint8_t> Data;
  };

  explicit TestArrayDataSet(TComponent* owner)
      : TDataSet(owner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
    // Both events lead to the same handler: with a disabled master TakeMasterValues finds the link
    // inactive and drops the key, which lifts the restriction.
    FMasterLink->OnMasterChange = [this](TMasterDataLink&) { MasterMoved(); };
    FMasterLink->OnMasterDisable = [this](TMasterDataLink&) { MasterMoved(); };
  }
  // Closing happens in this destructor's body because the overrides it may reach, such as
  // InternalClose, and the members they use no longer exist once the body has ended.
  ~TestArrayDataSet() override { CloseOnDestroy(); }

  // ---- What the tests look at
  std::vector<std::string> Log;
  // Fail the next InternalPost / InternalEdit / InternalDelete with an EDatabaseError.
  int PostFailures = 0;
  // Each counter is the number of coming calls that fail; every failure takes one off, so 2 fails
  // twice and the third call succeeds.
  int EditFailures = 0;
  int DeleteFailures = 0;
  // Buffers handed out and not yet freed, so a test can see that each one was given back.
  int BuffersAllocated() const { return static_cast<int>(FAllocated.size()); }
  // All stored rows, whatever the filter and the master link hide.
  const std::vector<TRow>& Rows() const { return FRows; }
  // The ids of the rows in the ring, in order, and the active entry.
  std::vector<int32_t> RingIds() {
    std::vector<int32_t> ids;
    for (int i = 0; i < BufferRecordCount(); ++i) ids.push_back(IdOf(Buffers(i)));
    return ids;
  }
  int ActiveIndex() const { return ActiveRecord(); }
  int Buffered() const { return BufferCount(); }
  TBookmarkFlag ActiveFlag() { return GetBookmarkFlag(ActiveBuffer()); }
  // Copies four bytes without looking at the size, so the bookmark must be one of a row;
  // BookmarkValid checks the size before it calls this.
  int32_t IdOfBookmark(const TBookmark& bookmark) const {
    int32_t id = 0;
    std::memcpy(&id, bookmark.data(), sizeof id);
    return id;
  }

  // ---- Master/detail
  void SetMasterSource(TDataSource* source) {
    // Checked before the link is touched, so a refused source leaves the earlier one in place.
    if (IsLinkedTo(source)) DatabaseError("Circular data links are not allowed.", this);
    FMasterLink->SetDataSource(source);
  }
  void SetMasterFields(const std::string& names) { FMasterLink->SetFieldNames(names); }
  // Detail names pair with the master's field names by position. They are only stored here and are
  // looked up again each time a row is tested or a new record is filled.
  void SetDetailFields(const std::string& names) { FDetailFields = names; }
  TMasterDataLink& MasterLink() { return *FMasterLink; }

  // ---- Searching
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override {
    CheckBrowseMode();
    // BeforeScroll is fired before the outcome is known, so a failed search logs BeforeScroll
    // without AfterScroll.
    DoBeforeScroll();
    const int position = Search(keyFields, keyValues, options);
    SetFound(position >= 0);
    if (position < 0) return false;
    // Search leaves FCursor alone, so up to here a miss has moved nothing; Resync then rebuilds
    // the buffers around the new cursor.
    FCursor = position;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }
  Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                 const std::string& resultFields) override {
    Log.push_back("Lookup");
    // The empty options ask for whole, case-sensitive matches. The cursor and the buffers stay
    // where they are, as the result fields are read directly from the stored row; calculated
    // fields have no storage there and read as null.
    const int position = Search(keyFields, keyValues, {});
    SetFound(position >= 0);
    if (position < 0) return Null();
    return ReadRow(position, [&] { return FieldValues(resultFields); });
  }
  bool FindRecord(bool restart, bool goForward) override {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // The search starts from the active record, so the cursor is placed there first; the framework
    // is then told that the position changes, since Step writes FCursor behind its back.
    UpdateCursorPos();
    CursorPosChanged();
    // Restarting places the cursor just outside the rows, so that the first step lands on the
    // first or last one.
    if (restart) FCursor = goForward ? -1 : static_cast<int>(FRows.size());
    // The forced test applies OnFilterRecord even while Filtered is off, which lets a test walk
    // the matching rows of an unfiltered dataset.
    const bool moved = Step(goForward ? 1 : -1, true);
    if (moved) {
      Resync({rmExact, rmCenter});
      SetFound(true);
      DoAfterScroll();
    }
    return moved;
  }
  bool IsSequenced() override { return !Filtered(); }
  bool BookmarkValid(const TBookmark& bookmark) override {
    // The size test must come first, as reading the id takes four bytes from the bookmark.
    return bookmark.size() == sizeof(int32_t) && PositionOf(IdOfBookmark(bookmark)) >= 0;
  }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    // An empty bookmark sorts after any other, and two empty ones are equal.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    // Order follows the rows' positions, not their ids: a row inserted at the front has the
    // highest id and still compares lowest. An id that is gone gives -1 and sorts before the rows
    // present.
    const int pa = PositionOf(IdOfBookmark(a));
    const int pb = PositionOf(IdOfBookmark(b));
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }

  // ---- Field data
  bool GetFieldData(TField* field, void* buffer) override {
    std::uint8_t* record = StateBuffer();
    if (record == nullptr) return false;
    const std::uint8_t* slot = Slot(record, *field);
    // A zero presence byte means null; then the buffer is left untouched.
    if (slot == nullptr || slot[0] == 0) return false;
    // A null buffer only asks whether the field has a value.
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field->DataSize()));
    return true;
  }
  using TDataSet::GetFieldData;

  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue) {
      DatabaseError("Dataset not in edit mode", this);
    }
    // While fields are being calculated only calculated ones may be written; data fields, which
    // have a positive FieldNo, are refused.
    if (field->FieldNo() > 0 && state == dsCalcFields) DatabaseError("Dataset not in edit mode", this);
    field->CheckReadOnly();
    // Both checks run before the slot is written, so a value refused with an exception leaves the
    // record as it was.
    field->Validate(buffer);
    std::uint8_t* record = StateBuffer();
    std::uint8_t* slot = Slot(record, *field);
    if (slot == nullptr) return;
    // A null buffer stores null by clearing the presence byte; the old value bytes stay behind but
    // are no longer read.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field->DataSize()));
    // The event is held back in the temporary states, where the write is not a user's edit of the
    // active record.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
      DataEvent(deFieldChange, FieldEventInfo(field));
    }
  }
  using TDataSet::SetFieldData;

  TDataSource* GetDataSource() override { return FMasterLink->DataSource(); }
  int GetRecordCount() override {
    CheckActive();
    int count = 0;
    // Walks all rows on every call, so the count follows the filter and the master link without
    // anything to keep up to date.
    for (int i = 0; i < static_cast<int>(FRows.size()); ++i) count += Accept(i, false) ? 1 : 0;
    return count;
  }
  int GetRecNo() override {
    // During calculation the record in question is the one in CalcBuffer, which need not be the
    // active one.
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // A record that is being inserted is not flagged bfCurrent and so has no number yet.
    if (buffer == nullptr || IsEmpty() || GetBookmarkFlag(buffer) != bfCurrent) return -1;
    const int position = PositionOf(IdOf(buffer));
    int number = 0;
    // Numbers start at 1 and count accepted rows only: if rows 0 and 2 pass and row 1 does not,
    // row 2 is number 2.
    for (int i = 0; i <= position; ++i) number += Accept(i, false) ? 1 : 0;
    return number;
  }
  void SetRecNo(int value) override {
    CheckBrowseMode();
    int number = 0;
    for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
      // The short circuit matters: number grows only for accepted rows. A value below 1 or past
      // the last accepted row matches nothing, and then neither the cursor nor the log's scroll
      // entries change.
      if (!Accept(i, false) || ++number != value) continue;
      DoBeforeScroll();
      FCursor = i;
      Resync({rmCenter});
      DoAfterScroll();
      return;
    }
  }

 protected:
  // ---- Buffers
  TRecordBuffer AllocRecordBuffer() override {
    auto memory = std::make_unique<std::uint8_t[]>(BufferSize());
    // The raw pointer is taken before the move, since it is both the map's key and the result.
    // FAllocated keeps the ownership.
    TRecordBuffer buffer = memory.get();
    FAllocated.emplace(buffer, std::move(memory));
    return buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // Erasing the entry frees the memory; the caller's pointer is cleared so that it can't be used
    // again.
    FAllocated.erase(buffer);
    buffer = nullptr;
  }
  int GetRecordSize() override { return FRecordSize; }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Zeroing clears every presence byte, so all data fields start as null. The calculated part,
    // flag and id lie behind the record and are not touched.
    std::memset(buffer, 0, static_cast<std::size_t>(FRecordSize));
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    Log.push_back(mode == gmCurrent ? "GetRecord current"
                  : mode == gmNext  ? "GetRecord next"
                                    : "GetRecord prior");
    const int count = static_cast<int>(FRows.size());
    if (mode == gmCurrent) {
      // The current row is never searched for: a cursor outside the rows reports the end it stands
      // at, and a row that stopped passing the filter reports grError.
      if (FCursor < 0) return grBOF;
      if (FCursor >= count) return grEOF;
      if (!Accept(FCursor, false)) return grError;
    } else if (!Step(mode == gmNext ? 1 : -1, false)) {
      return mode == gmNext ? grEOF : grBOF;
    }
    const TRow& row = FRows[static_cast<std::size_t>(FCursor)];
    std::memcpy(buffer, row.Data.data(), row.Data.size());
    SetBookmarkFlag(buffer, bfCurrent);
    SetId(buffer, row.Id);
    // Calculated fields come last, because their handler may read the record's fields and its
    // number, and GetRecNo needs the flag and the id in the buffer.
    GetCalcFields(buffer);
    return grOK;
  }

  // ---- Opening and closing
  void InternalOpen() override {
    Log.push_back("InternalOpen");
    if (DefaultFields()) CreateFields();
    // Fields must be created and bound before the loop below, which relies on their numbers and
    // sizes.
    BindFields(true);
    FOffsets.clear();
    FRecordSize = 0;
    for (int i = 0; i < FieldCount(); ++i) {
      TField& field = Fields()[i];
      if (field.FieldNo() <= 0) continue;
      FOffsets[field.FieldNo()] = FRecordSize;
      // One presence byte comes before each value: fields of 4 and 10 bytes get offsets 0 and 5,
      // and the record takes 16 bytes.
      FRecordSize += 1 + field.DataSize();
    }
    // Rows outlive a close, so they are brought to the current record length; bytes added are zero
    // and read as null.
    for (TRow& row : FRows) row.Data.resize(static_cast<std::size_t>(FRecordSize));
    FOld.assign(static_cast<std::size_t>(FRecordSize), 0);
    SetBookmarkSize(sizeof(int32_t));
    FCursor = -1;
    FOpen = true;
    // Taken on opening as well, so that the first rows fetched already obey the master.
    TakeMasterValues();
  }
  void InternalClose() override {
    Log.push_back("InternalClose");
    // Fields are unbound before the default ones are destroyed. The rows and their ids stay for
    // the next opening.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() override { return FOpen; }
  // Adds no definitions of its own, only the log entry.
  void InternalInitFieldDefs() override { Log.push_back("InternalInitFieldDefs"); }

  // ---- Positioning
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = static_cast<int>(FRows.size()); }
  // If the buffer's row is gone, the cursor stays where it was, unlike with a bookmark.
  void InternalSetToRecord(TRecordBuffer buffer) override { GotoId(IdOf(buffer)); }
  void InternalGotoBookmark(std::span<const std::uint8_t> bookmark) override {
    // Ids start at 1, so the 0 kept for a bookmark of the wrong size finds no row.
    int32_t id = 0;
    if (bookmark.size() == sizeof id) std::memcpy(&id, bookmark.data(), sizeof id);
    // A bookmark of a row that is gone leaves the cursor after the last row.
    if (!GotoId(id)) FCursor = static_cast<int>(FRows.size());
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    const int32_t id = IdOf(buffer);
    std::memcpy(data, &id, sizeof id);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    int32_t id = 0;
    std::memcpy(&id, data, sizeof id);
    SetId(buffer, id);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    // The flag shares the buffer with the record, so copies of whole buffers carry it along.
    return static_cast<TBookmarkFlag>(buffer[InfoOffset()]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[InfoOffset()] = static_cast<std::uint8_t>(flag);
  }

  // ---- Editing
  void InternalEdit() override {
    Log.push_back("InternalEdit");
    if (EditFailures > 0) {
      --EditFailures;
      DatabaseError("Record locked", this);
    }
    // Only the record part is kept, as FOld has exactly FRecordSize bytes; the dsOldValue state
    // reads it. A simulated lock raises before this and leaves FOld alone.
    std::memcpy(FOld.data(), ActiveBuffer(), FOld.size());
  }
  void InternalInsert() override {
    Log.push_back("InternalInsert");
    // A new record has no earlier values, so all old values read as null.
    std::fill(FOld.begin(), FOld.end(), 0);
  }
  void InternalPost() override {
    Log.push_back("InternalPost");
    TDataSet::InternalPost();
    // The simulated failure comes before any row is written, so FRows is unchanged after it.
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError("Key violation", this);
    }
    if (State() == dsEdit) {
      // Relies on FCursor standing on the edited row. Only the data is replaced; the id stays, and
      // with it the row's bookmarks.
      FRows[static_cast<std::size_t>(FCursor)].Data.assign(ActiveBuffer(), ActiveBuffer() + FRecordSize);
    } else {
      AddRow(ActiveBuffer());
    }
  }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Log.push_back(append ? "InternalAddRecord append" : "InternalAddRecord insert");
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError("Key violation", this);
    }
    // Behind the last row AddRow inserts at the end; otherwise the row goes in before the one at
    // the cursor.
    if (append) FCursor = static_cast<int>(FRows.size());
    AddRow(buffer);
  }
  void InternalDelete() override {
    Log.push_back("InternalDelete");
    if (DeleteFailures > 0) {
      --DeleteFailures;
      DatabaseError("Record locked", this);
    }
    // Needs the cursor on an existing row. Afterwards the same index denotes the row that
    // followed, or the end.
    FRows.erase(FRows.begin() + FCursor);
  }
  void InternalCancel() override { Log.push_back("InternalCancel"); }
  void InternalRefresh() override { Log.push_back("InternalRefresh"); }
  void DoOnNewRecord() override {
    // New detail rows take the master's key.
    if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
      std::vector<TField*> detail;
      GetFieldList(detail, FDetailFields);
      for (std::size_t i = 0; i < detail.size() && i < FMasterLink->Fields().size(); ++i) {
        // Fields pair by position and the shorter list decides. The master's fields are read live
        // here, not from FMasterValues.
        detail[i]->Assign(FMasterLink->Fields()[i]);
      }
    }
    // Runs last, so an OnNewRecord handler finds the key already filled and may change it.
    TDataSet::DoOnNewRecord();
  }

  // ---- Event steps, logged
  void DoBeforeOpen() override {
    Logged("BeforeOpen", [&] { TDataSet::DoBeforeOpen(); });
  }
  void DoAfterOpen() override {
    Logged("AfterOpen", [&] { TDataSet::DoAfterOpen(); });
  }
  void DoBeforeClose() override {
    Logged("BeforeClose", [&] { TDataSet::DoBeforeClose(); });
  }
  void DoAfterClose() override {
    Logged("AfterClose", [&] { TDataSet::DoAfterClose(); });
  }
  void DoBeforeInsert() override {
    Logged("BeforeInsert", [&] { TDataSet::DoBeforeInsert(); });
  }
  void DoAfterInsert() override {
    Logged("AfterInsert", [&] { TDataSet::DoAfterInsert(); });
  }
  void DoBeforeEdit() override {
    Logged("BeforeEdit", [&] { TDataSet::DoBeforeEdit(); });
  }
  void DoAfterEdit() override {
    Logged("AfterEdit", [&] { TDataSet::DoAfterEdit(); });
  }
  void DoBeforePost() override {
    Logged("BeforePost", [&] { TDataSet::DoBeforePost(); });
  }
  void DoAfterPost() override {
    Logged("AfterPost", [&] { TDataSet::DoAfterPost(); });
  }
  void DoBeforeCancel() override {
    Logged("BeforeCancel", [&] { TDataSet::DoBeforeCancel(); });
  }
  void DoAfterCancel() override {
    Logged("AfterCancel", [&] { TDataSet::DoAfterCancel(); });
  }
  void DoBeforeDelete() override {
    Logged("BeforeDelete", [&] { TDataSet::DoBeforeDelete(); });
  }
  void DoAfterDelete() override {
    Logged("AfterDelete", [&] { TDataSet::DoAfterDelete(); });
  }
  void DoBeforeScroll() override {
    Logged("BeforeScroll", [&] { TDataSet::DoBeforeScroll(); });
  }
  void DoAfterScroll() override {
    Logged("AfterScroll", [&] { TDataSet::DoAfterScroll(); });
  }
  void DoBeforeRefresh() override {
    Logged("BeforeRefresh", [&] { TDataSet::DoBeforeRefresh(); });
  }
  void DoAfterRefresh() override {
    Logged("AfterRefresh", [&] { TDataSet::DoAfterRefresh(); });
  }

 private:
  template <class F>
  void Logged(const char* name, F&& f) {
    // The name is logged before the step runs, so whatever a handler triggers appears after it,
    // and a handler that raises is still recorded.
    Log.push_back(name);
    f();
  }

  // Buffer layout: the record, the calculated fields, then the bookmark flag and the row id.
  int InfoOffset() const { return FRecordSize + CalcFieldsSize(); }
  std::size_t BufferSize() const { return static_cast<std::size_t>(InfoOffset() + 1 + sizeof(int32_t)); }
  int32_t IdOf(TRecordBuffer buffer) const {
    int32_t id = 0;
    // The id follows a single byte and may be unaligned, hence memcpy instead of a cast.
    std::memcpy(&id, buffer + InfoOffset() + 1, sizeof id);
    return id;
  }
  void SetId(TRecordBuffer buffer, int32_t id) const {
    std::memcpy(buffer + InfoOffset() + 1, &id, sizeof id);
  }

  int PositionOf(int32_t id) const {
    for (std::size_t i = 0; i < FRows.size(); ++i) {
      if (FRows[i].Id == id) return static_cast<int>(i);
    }
    return -1;
  }
  bool GotoId(int32_t id) {
    const int position = PositionOf(id);
    if (position >= 0) FCursor = position;
    return position >= 0;
  }

  void AddRow(TRecordBuffer buffer) {
    // The clamp turns -1 (before the first row) into 0 and keeps the end as the end, so both
    // outside positions are valid places to insert.
    const int position = std::max(0, std::min(FCursor, static_cast<int>(FRows.size())));
    TRow row;
    // Ids only count up, so a deleted row's bookmark never comes to mean a newer row.
    row.Id = ++FLastId;
    row.Data.assign(buffer, buffer + FRecordSize);
    FRows.insert(FRows.begin() + position, std::move(row));
    FCursor = position;
  }

  // The buffer the state reads and writes; a filter reads the row under test.
  std::uint8_t* StateBuffer() {
    switch (State()) {
      case dsBrowse:
        // With no rows there is no record to read, and each field reads as null.
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue:
      case dsCurValue:
      case dsBlockRead:
        return ActiveBuffer();
      case dsCalcFields:
        return CalcBuffer();
      case dsFilter:
        return FFilterRecord;
      case dsOldValue:
        return FOld.data();
      default:
        return nullptr;
    }
  }
  std::uint8_t* Slot(std::uint8_t* record, const TField& field) {
    if (field.FieldNo() > 0) {
      auto it = FOffsets.find(field.FieldNo());
      // Null for a data field that was not bound on opening.
      return it == FOffsets.end() ? nullptr : record + it->second;
    }
    // Calculated fields live only in full buffers, not in the rows a filter reads.
    if (State() == dsFilter || State() == dsOldValue) return nullptr;
    return record + FRecordSize + field.Offset();
  }

  // Runs `read` in the filter state on the row at `position`.
  template <class F>
  std::invoke_result_t<F&> ReadRow(int position, F&& read) {
    const TDataSetState saved = SetTempState(dsFilter);
    std::uint8_t* const savedRecord = FFilterRecord;
    FFilterRecord = FRows[static_cast<std::size_t>(position)].Data.data();
    try {
      auto result = read();
      FFilterRecord = savedRecord;
      RestoreState(saved);
      return result;
    } catch (...) {
      FFilterRecord = savedRecord;
      RestoreState(saved);
      throw;
    }
  }
  // The row passes the master link and, when filtered (or forced), OnFilterRecord.
  bool Accept(int position, bool force) {
    return ReadRow(position, [&] {
      // No values means no link, and the master restricts nothing. Otherwise each pair must be
      // equal: with a master key of 7, a row holding 8 is refused before the filter is asked.
      if (!FMasterValues.empty()) {
        std::vector<TField*> detail;
        GetFieldList(detail, FDetailFields);
        for (std::size_t i = 0; i < detail.size() && i < FMasterValues.size(); ++i) {
          if (!(detail[i]->Value() == FMasterValues[i])) return false;
        }
      }
      if ((force || Filtered()) && OnFilterRecord()) {
        // A handler that doesn't touch the flag lets the row pass.
        bool accept = true;
        OnFilterRecord()(*this, accept);
        return accept;
      }
      return true;
    });
  }
  // Moves the cursor to the next accepted row in the direction; at the end it stays outside.
  bool Step(int direction, bool force) {
    const int count = static_cast<int>(FRows.size());
    int position = FCursor;
    for (;;) {
      position += direction;
      if (position < 0 || position >= count) {
        // Stopping just outside lets a step the other way find the last row again.
        FCursor = position < 0 ? -1 : count;
        return false;
      }
      if (Accept(position, force)) {
        // FCursor is set only after the test, so a filter that raises leaves it in place. With
        // three rows, the middle one refused, a step forward from 0 goes to 2.
        FCursor = position;
        return true;
      }
    }
  }
  int Search(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
      if (!Accept(i, false)) continue;
      const bool match = ReadRow(i, [&] {
        for (std::size_t k = 0; k < fields.size(); ++k) {
          // A single key may come as a plain value or as an array of one; several keys need an
          // array with one element per field.
          const Variant wanted = fields.size() == 1 && !VarIsArray(keyValues)
                                     ? keyValues
                                     : VarArrayGet(keyValues, {static_cast<int32_t>(k)});
          const Variant value = fields[k]->Value();
          if (VarType(wanted) == varString && !VarIsNull(value)) {
            std::string text = value.AsString();
            const std::string key = wanted.AsString();
            // The value is cut to the key's length before comparing: "Spartak" matches "Spar". It
            // applies to every string key, not only the last.
            if (options.Contains(loPartialKey)) text = text.substr(0, key.size());
            const bool same = options.Contains(loCaseInsensitive) ? SameText(text, key) : text == key;
            if (!same) return false;
          } else if (!(value == wanted)) {
            return false;
          }
        }
        return true;
      });
      if (match) return i;
    }
    return -1;
  }
  // The master's key as it was when the master last moved: the detail shows its rows until the
  // master tells of the next move.
  void TakeMasterValues() {
    FMasterValues.clear();
    // The empty list left by an inactive master makes Accept let all rows through.
    if (!FMasterLink->Active()) return;
    for (TField* field : FMasterLink->Fields()) FMasterValues.push_back(field->Value());
  }
  void MasterMoved() {
    Log.push_back("MasterChanged");
    // The event is logged even when the dataset is closed; the key is then read on opening.
    if (!Active()) return;
    // Comes before the new values are taken, so whatever it does with an unfinished edit still
    // happens under the old key.
    CheckBrowseMode();
    TakeMasterValues();
    First();
  }

  std::vector<TRow> FRows;
  // The last id given out; it is not reset on closing, as the rows stay too.
  int32_t FLastId = 0;
  // From -1 (before the first row) to the number of rows (behind the last).
  int FCursor = -1;
  bool FOpen = false;
  int FRecordSize = 0;
  // Maps a data field's FieldNo to the offset of its presence byte in the record.
  std::map<int, int> FOffsets;
  std::vector<std::uint8_t> FOld;
  // Points into a row of FRows while ReadRow runs and owns nothing.
  std::uint8_t* FFilterRecord = nullptr;
  std::map<TRecordBuffer, std::unique_ptr<std::uint8_t[]>> FAllocated;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  std::string FDetailFields;
  std::vector<Variant> FMasterValues;
};
