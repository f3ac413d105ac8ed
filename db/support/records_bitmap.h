// Record bitmaps: one bit per record number of a table, the set operations that combine the
// bitmaps of filter conditions, and the process-wide pool of idle bitmaps. A bitmap belongs to
// one cursor and is not locked; the pool functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/critical_section.h"

// The words of a bitmap: bit (n - 1) mod 32 of word (n - 1) div 32 is the bit of record n,
// least significant bit first.
using TBitmapArray = std::vector<uint32_t>;

// Asked for a set bit whose record its owner has not tested yet: tests the record, clears the
// bit when the record fails, and answers whether the bit stays set.
using TBitDecision = bool (*)(void* owner, int32_t n);

// Invariant: every bit past record NumOfBits is clear, in the last word in use and in the spare
// capacity alike. Counting and scanning rely on it, so none of them can ever report a record
// beyond the table, whatever SetBits, NotBits, OrBits or a shrinking SetNumOfBits did before.
// Every word outside the span [LowWord, HighWord) is clear as well: a bitmap holding the few
// records an index range found is counted, scanned and combined over those words only, not over
// the whole table. Clearing the last set bit of a word at either end of the span narrows it, so
// that records deleted in order leave no long run of clear words for every scan to pass.
class TRecordsBitmap {
 public:
  TRecordsBitmap();
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  // Covers records 1 to n. The buffer grows in 256-byte steps and never shrinks, except that
  // n <= 0 frees it. Bits of records that stay covered keep their values; newly covered records
  // are clear.
  void SetNumOfBits(int32_t n);
  // Covers no record, as SetNumOfBits(0) does, but keeps a buffer of at most KeptBufferLimit
  // bytes, every word of it clear: a cursor opened for every statement then covers the same
  // table again without allocating and clearing its words each time. A larger buffer is freed.
  void Uncover();
  static constexpr uint32_t KeptBufferLimit = 64 * 1024;

  // Requires: 1 <= n <= NumOfBits for an effect. Other record numbers read as clear and are
  // not written, so a stray number never touches memory outside the buffer.
  // A set bit is first decided when the bitmap has a decision (SetDecision): IsBitSet, the
  // scans and GetPreviousTotalBitsSet ask for the bits they pass; GetTotalBitsSet and the set
  // operations read the bits as they stand, and so does HasBit.
  bool IsBitSet(int32_t n) const;
  bool HasBit(int32_t n) const;
  void SetBit(int32_t n);
  void ClearBit(int32_t n);

  // The set bits among records 1 to NumOfBits. Kept once counted while only single bits, a
  // growth, a clear, a set or a copy change the bitmap, so asking again costs nothing.
  int32_t GetTotalBitsSet() const;
  // The set bits among records 1 to n - 1; 0 for n <= 1.
  int32_t GetPreviousTotalBitsSet(int32_t n) const;

  // Moves `position` forwards over `count` set records after it, adding 1 to `counter` for each
  // one met; true when all `count` were found. False when the scan runs past NumOfBits first;
  // `position` and `counter` then mean nothing. A count of 0 or less is found at once.
  bool GetNextBitsSet(int32_t& position, int32_t count, int32_t& counter) const;
  // The mirror: scans downwards from the record before `position` to record 1, taking 1 from
  // `counter` for each set record met.
  bool GetPreviousBitsSet(int32_t& position, int32_t count, int32_t& counter) const;

  // Combine `other` into this bitmap word by word over this bitmap's words. `other` should be
  // at least as large; words it lacks count as zero.
  void AndBits(const TRecordsBitmap& other);
  void OrBits(const TRecordsBitmap& other);
  void XorBits(const TRecordsBitmap& other);
  // Inverts the bit of every record 1 to NumOfBits.
  void NotBits();
  // Clears, or sets, the bit of every record 1 to NumOfBits.
  void ClearBits();
  void SetBits();
  // An exact copy of `other`: capacity, size and bits; not its decision.
  void Assign(const TRecordsBitmap& other);

  // The owner's test of set bits not decided yet; nullptr (also after a return to the pool)
  // when every set bit is final. The owner outlives the decision or withdraws it.
  void SetDecision(TBitDecision decision, void* owner);
  bool HasDecision() const { return FDecision != nullptr; }

  // Moves on with every operation that may change the bits or the size, and never returns to a
  // value it had, nor takes one another bitmap had: whoever combined bitmaps tells from the
  // stamps whether any of them changed since.
  uint64_t ChangeStamp() const { return FChangeStamp; }

  const TBitmapArray& Bits() const { return FBits; }
  // Capacity of the buffer in bytes, a multiple of 256.
  uint32_t BufferSize() const { return FBufferSize; }
  int32_t NumOfBits() const { return FNumOfBits; }
  // NumOfBits rounded up to a multiple of 32.
  uint32_t RoundedBits() const { return FRoundedBits; }
  // Words in use: RoundedBits / 32.
  uint32_t WordCount() const { return FWordCount; }
  // The words that may hold set bits; every word outside them is clear. An empty span has
  // LowWord == HighWord.
  uint32_t LowWord() const { return FLowWord; }
  uint32_t HighWord() const { return FHighWord; }

 private:
  // The size, count and span of a bitmap that covers no record; the buffer is the caller's.
  void CoverNothing();
  // Restores the invariant in the last word in use after a whole-word operation.
  void ClearBitsPastEnd();
  // Asks the decision about the set bits of the word under the mask, lowest first.
  void DecideBits(std::size_t word, uint32_t mask) const;
  // The same for a forward scan that wants that many set bits: decides no further than needed.
  void DecideWanted(std::size_t word, uint32_t mask, int32_t wanted) const;
  // Clears the words of the span outside [low, high) and narrows the span to what is left.
  void NarrowSpan(uint32_t low, uint32_t high);
  // Moves the ends of the span inwards past clear words.
  void ShrinkSpan();
  // Combines each word of the other's span into this one's (OR and XOR: words outside the
  // other's span leave this one's as they are) and widens the span to cover it.
  template <class TCombine>
  void CombineSpan(const TRecordsBitmap& other, TCombine combine);

  TBitmapArray FBits;
  uint32_t FBufferSize = 0;
  int32_t FNumOfBits = 0;
  uint32_t FRoundedBits = 0;
  uint32_t FWordCount = 0;
  uint32_t FLowWord = 0;
  uint32_t FHighWord = 0;
  TBitDecision FDecision = nullptr;
  void* FDecisionOwner = nullptr;
  uint64_t FChangeStamp = 0;
  // The set bits, or -1 when not known.
  mutable int32_t FCount = 0;
};

// The pool of idle bitmaps, so that filtering does not allocate a bitmap each time. It keeps at
// most 64; the process has one, made by InitializeRecordsBitmapPool. Any thread.
class TRecordsBitmapStack {
 public:
  static constexpr std::size_t Capacity = 64;

  TRecordsBitmapStack();
  ~TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The most recently returned idle bitmap with every bit cleared (its size as its last user
  // left it), or a new empty bitmap when none is idle.
  std::unique_ptr<TRecordsBitmap> Take();
  // Keeps the bitmap for reuse, or frees it when 64 are already idle. Null does nothing.
  void Give(std::unique_ptr<TRecordsBitmap> bitmap);
  std::size_t IdleCount() const;

 private:
  mutable TCriticalSection FSection;
  std::vector<std::unique_ptr<TRecordsBitmap>> FIdle;
};

// Create and free the process-wide pool; the support library's start and exit call them. Both
// do nothing when there is nothing to do.
void InitializeRecordsBitmapPool();
void FreeRecordsBitmapPool();

// A bitmap from the process-wide pool. Without a pool (before the start or after the exit of
// the support library) a fresh bitmap, so a late caller is never left without one.
std::unique_ptr<TRecordsBitmap> GetNewRecordsBitmapInstance();
// Gives the bitmap back to the pool (freed when there is none) and leaves `bitmap` null.
void ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap);

namespace kestrova {
// The record numbers whose bits are set, ascending, read as they stand (no decision is asked); a
// copy, so that the caller may change the bitmap while it goes through them.
std::vector<int32_t> SetRecordNumbers(const TRecordsBitmap& bitmap);
}  // namespace kestrova
