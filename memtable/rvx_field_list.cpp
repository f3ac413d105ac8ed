/*
 * Keeps each entry as one index into the parallel arrays, of which the first FCount positions are
 * in use. Changing entries zeroes FPlan.Stamp to mark the plan stale, while a full copy takes the
 * plan along.
 */
#include "memtable/rvx_field_list.h"

#include <algorithm>
#include <string>

#include "memtable/mem_table_errors.h"
#include "platform/base/text.h"

int32_t TrvxFieldList::Add(TField* field, TrvxifoOptions options) {
  // Tested before FCount grows, so a refused field leaves the list as it was.
  if (FCount >= RVX_MAX_FIELDS)
    throw EMemTableError("Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
  const int32_t position = FCount++;
  FFields[position] = field;
  FOptions[position] = options;
  FOffsets[position] = 0;
  FFieldNos[position] = 0;
  FPlan.Stamp = 0;
  return position;
}

int32_t TrvxFieldList::IndexOf(const TField* field) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (FFields[i] == field) return i;
  }
  return -1;
}

void TrvxFieldList::AssignTo(TrvxFieldList& dest) const {
  // Dest must be another list: clearing this one would leave no entries to copy.
  dest.Clear();
  std::copy_n(FOffsets.begin(), FCount, dest.FOffsets.begin());
  std::copy_n(FFieldNos.begin(), FCount, dest.FFieldNos.begin());
  std::copy_n(FFields.begin(), FCount, dest.FFields.begin());
  std::copy_n(FOptions.begin(), FCount, dest.FOptions.begin());
  dest.FCount = FCount;
  // The copy compares exactly as this list does.
  dest.FPlan = FPlan;
}

void TrvxFieldList::MergeOptionsTo(TrvxFieldList& dest) const {
  // With 3 entries here and 2 in dest, positions 0 and 1 are merged.
  const int32_t common = std::min(FCount, dest.FCount);
  for (int32_t i = 0; i < common; ++i) dest.FOptions[i] = dest.FOptions[i] + FOptions[i];
  dest.FPlan.Stamp = 0;
}

void TrvxFieldList::ClearOptions() {
  std::fill_n(FOptions.begin(), FCount, TrvxifoOptions{});
  FPlan.Stamp = 0;
}

bool TrvxFieldList::BeginsWith(const TrvxFieldList& other) const {
  // Needed before std::equal, which reads other.FCount entries from this list too. An empty other
  // gives true.
  if (FCount < other.FCount) return false;
  return std::equal(other.FFields.begin(), other.FFields.begin() + other.FCount, FFields.begin());
}

std::size_t TrvxFieldList::Checked(int32_t index) const {
  if (index < 0 || index >= FCount) throw ERangeError("Out of range (" + IntToStr(index) + ")");
  return static_cast<std::size_t>(index);
}
