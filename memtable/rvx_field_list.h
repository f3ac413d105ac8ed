// TrvxFieldList: an ordered list of key fields, each with its comparison options and its slot
// offset and field number in the store's records; what every record comparison runs over.
// One thread at a time, with its table.
#pragma once

#include <array>
#include <cstdint>

#include "memtable/rvx_compare_plan.h"
#include "memtable/rvxmemtable.h"

class TField;

class TrvxFieldList {
 public:
  TrvxFieldList() = default;
  TrvxFieldList(const TrvxFieldList&) = delete;
  TrvxFieldList& operator=(const TrvxFieldList&) = delete;
  virtual ~TrvxFieldList() = default;

  // Appends the field with its options and returns its position; the builder fills the
  // entry's offset and field number afterwards. Raises EMemTableError "Too many fielddefs.
  // Please raise RVX_MAX_FIELDS value." when the list is full.
  int32_t Add(TField* field, TrvxifoOptions options);
  virtual void Clear() {
    FCount = 0;
    FPlan.Stamp = 0;
  }
  // The position of the first entry holding the field, or -1.
  int32_t IndexOf(const TField* field) const;
  // Dest becomes a copy of this list.
  void AssignTo(TrvxFieldList& dest) const;
  // Dest's options at each common position become the union of both lists' options.
  void MergeOptionsTo(TrvxFieldList& dest) const;
  void ClearOptions();
  // This list holds at least as many entries as `other` and begins with its fields in order.
  bool BeginsWith(const TrvxFieldList& other) const;

  int32_t Count() const { return FCount; }
  // Requires: 0 <= index < Count for the entry accessors.
  TField* Fields(int32_t index) const { return FFields[Checked(index)]; }
  int32_t Offsets(int32_t index) const { return FOffsets[Checked(index)]; }
  void SetOffsets(int32_t index, int32_t offset) {
    FOffsets[Checked(index)] = offset;
    FPlan.Stamp = 0;
  }
  int32_t FieldNos(int32_t index) const { return FFieldNos[Checked(index)]; }
  void SetFieldNos(int32_t index, int32_t fieldNo) {
    FFieldNos[Checked(index)] = fieldNo;
    FPlan.Stamp = 0;
  }
  TrvxifoOptions Options(int32_t index) const { return FOptions[Checked(index)]; }
  void SetOptions(int32_t index, TrvxifoOptions options) {
    FOptions[Checked(index)] = options;
    FPlan.Stamp = 0;
  }

  // The comparison plan kept with the list; every change of an entry makes it stale, and the
  // store (TrvxCommon::PlanFor) refills it. Mutable because comparing leaves the list as it is.
  TrvxComparePlan& Plan() const { return FPlan; }

 private:
  // Raises ERangeError for a position outside the entries.
  std::size_t Checked(int32_t index) const;

  int32_t FCount = 0;
  std::array<int32_t, RVX_MAX_FIELDS> FOffsets{};
  std::array<int32_t, RVX_MAX_FIELDS> FFieldNos{};
  std::array<TField*, RVX_MAX_FIELDS> FFields{};
  std::array<TrvxifoOptions, RVX_MAX_FIELDS> FOptions{};
  mutable TrvxComparePlan FPlan;
};
