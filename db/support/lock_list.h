// TLockList, the byte ranges one file object holds locked in this process, kept by their start so
// that a check or a release costs the same however many records a transaction holds. Not
// synchronised: its owner (TAbstractFile) calls it under its own section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kestrova {

class TLockList {
 public:
  // Whether the range is valid (offset >= 0, length > 0, no overflow) and overlaps no held range.
  bool RangeIsFree(int64_t offset, int64_t length) const;
  // Whether exactly this range is held.
  bool Holds(int64_t offset, int64_t length) const;
  // Whether each byte of offset .. offset + count - 1 is held as a one-byte range.
  bool HoldsBytes(int64_t offset, int64_t count) const;
  // Records a range that RangeIsFree has just allowed.
  void Add(int64_t offset, int64_t length);
  // Drops exactly this range; false when it is not held.
  bool Remove(int64_t offset, int64_t length);
  // Records each byte of a run that RangeIsFree has just allowed as a one-byte range, as `count`
  // calls of Add(byte, 1) would, in one step.
  void AddBytes(int64_t offset, int64_t count);
  // Drops each byte of the run as a one-byte range; false (nothing dropped) unless HoldsBytes.
  bool RemoveBytes(int64_t offset, int64_t count);
  void Clear() {
    FEntries.clear();
    FCount = 0;
  }
  bool Empty() const { return FEntries.empty(); }
  // The ranges held, each one-byte range counted by itself.
  std::size_t Count() const { return FCount; }

 private:
  // A range taken as one, or a run of consecutive one-byte ranges (record locks taken one by
  // one), kept as one entry so that a transaction's thousands of records cost one entry per run.
  struct TEntry {
    int64_t Length;
    bool Bytes;
  };
  // Start -> entry. The entries never overlap, so the one that starts last at or before a
  // range's end is the only one that can reach into it.
  std::map<int64_t, TEntry> FEntries;
  std::size_t FCount = 0;

  // The run of one-byte ranges holding the byte, or end().
  std::map<int64_t, TEntry>::const_iterator FindByteRun(int64_t byte) const;
  void AddByte(int64_t byte);
  bool RemoveByte(int64_t byte);
};

}  // namespace kestrova
