#include "db/support/records_bitmap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>

namespace {

constexpr uint32_t BufferStep = 256;
constexpr uint32_t AllSet = 0xFFFFFFFFu;

// The word holding record n (n >= 1) and the bit of n in it.
std::size_t WordOf(int64_t n) { return static_cast<std::size_t>((n - 1) / 32); }
unsigned BitOf(int64_t n) { return static_cast<unsigned>((n - 1) % 32); }

// The bits at and above `bit`, or at and below it.
uint32_t MaskFrom(unsigned bit) { return AllSet << bit; }
uint32_t MaskUpTo(unsigned bit) { return bit == 31 ? AllSet : (1u << (bit + 1)) - 1; }

// The bits set in a word. std::popcount becomes a call into the compiler's library on processors
// the build does not assume to count bits in hardware; counting whole bitmaps that way cost more
// than the scans that built them. This is a handful of instructions everywhere.
int32_t CountBits(uint32_t word) {
  word = word - ((word >> 1) & 0x55555555u);
  word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
  return static_cast<int32_t>((((word + (word >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Guards the pointer to the process-wide pool; the pool guards its own list.
TCriticalSection PoolPointerSection;
std::unique_ptr<TRecordsBitmapStack> Pool;

// Each bitmap's stamps start at a multiple of 2^32 of their own: a bitmap made where a freed
// one lay never repeats that one's stamps.
std::atomic<uint64_t> NextStampBase{1};

}  // namespace

TRecordsBitmap::TRecordsBitmap() : FChangeStamp(NextStampBase.fetch_add(1, std::memory_order_relaxed) << 32) {}

void TRecordsBitmap::SetNumOfBits(int32_t n) {
  if (n < 0) {
    n = 0;
  }
  if (n == FNumOfBits) {
    return;
  }
  ++FChangeStamp;
  if (n == 0) {
    FBits = TBitmapArray();
    FBufferSize = 0;
    CoverNothing();
    return;
  }
  const int32_t old = FNumOfBits;
  FNumOfBits = n;
  FRoundedBits = (static_cast<uint32_t>(n) + 31) / 32 * 32;
  FWordCount = FRoundedBits / 32;
  const uint32_t needed = (FWordCount * 4 + BufferStep - 1) / BufferStep * BufferStep;
  if (needed > FBufferSize) {
    FBits.resize(needed / 4, 0);
    FBufferSize = needed;
  }
  if (n < old) {
    FCount = -1;
    // The records no longer covered must not come back set when the bitmap grows again.
    ClearBitsPastEnd();
    std::fill(FBits.begin() + FWordCount, FBits.begin() + WordOf(old) + 1, 0u);
    FHighWord = std::min(FHighWord, FWordCount);
    FLowWord = std::min(FLowWord, FHighWord);
  }
}

void TRecordsBitmap::Uncover() {
  if (FBufferSize > KeptBufferLimit) {
    SetNumOfBits(0);
    return;
  }
  if (FNumOfBits == 0) {
    return;
  }
  ++FChangeStamp;
  // Every word outside the span is clear, in the spare capacity too: clearing the span leaves
  // the buffer as a growth expects to find it.
  std::fill(FBits.begin() + FLowWord, FBits.begin() + FHighWord, 0u);
  CoverNothing();
}

void TRecordsBitmap::CoverNothing() {
  FCount = 0;
  FNumOfBits = 0;
  FRoundedBits = 0;
  FWordCount = 0;
  FLowWord = 0;
  FHighWord = 0;
}

bool TRecordsBitmap::IsBitSet(int32_t n) const {
  if (n < 1 || n > FNumOfBits) {
    return false;
  }
  if (((FBits[WordOf(n)] >> BitOf(n)) & 1u) == 0) {
    return false;
  }
  return FDecision == nullptr || FDecision(FDecisionOwner, n);
}

bool TRecordsBitmap::HasBit(int32_t n) const {
  if (n < 1 || n > FNumOfBits) {
    return false;
  }
  return ((FBits[WordOf(n)] >> BitOf(n)) & 1u) != 0;
}

void TRecordsBitmap::SetDecision(TBitDecision decision, void* owner) {
  FDecision = decision;
  FDecisionOwner = decision != nullptr ? owner : nullptr;
}

void TRecordsBitmap::SetBit(int32_t n) {
  ++FChangeStamp;
  if (n < 1 || n > FNumOfBits) {
    return;
  }
  const auto word = static_cast<uint32_t>(WordOf(n));
  if (FCount >= 0 && ((FBits[word] >> BitOf(n)) & 1u) == 0) {
    ++FCount;
  }
  FBits[word] |= 1u << BitOf(n);
  if (FLowWord == FHighWord) {
    FLowWord = word;
    FHighWord = word + 1;
    return;
  }
  FLowWord = std::min(FLowWord, word);
  FHighWord = std::max(FHighWord, word + 1);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  ++FChangeStamp;
  if (n < 1 || n > FNumOfBits) {
    return;
  }
  const auto word = static_cast<uint32_t>(WordOf(n));
  if (FCount > 0 && ((FBits[word] >> BitOf(n)) & 1u) != 0) {
    --FCount;
  }
  FBits[word] &= ~(1u << BitOf(n));
  if (FBits[word] == 0 && (word == FLowWord || word + 1 == FHighWord)) {
    ShrinkSpan();
  }
}

void TRecordsBitmap::ShrinkSpan() {
  // Records cleared in order empty the edge word one by one, so a few words per call keep the
  // span tight, while one clear never walks far over a table that is mostly deleted.
  constexpr uint32_t MaxWords = 16;
  uint32_t walked = 0;
  while (FLowWord < FHighWord && FBits[FLowWord] == 0 && walked++ < MaxWords) {
    ++FLowWord;
  }
  while (FHighWord > FLowWord && FBits[FHighWord - 1] == 0 && walked++ < MaxWords) {
    --FHighWord;
  }
}

int32_t TRecordsBitmap::GetTotalBitsSet() const {
  if (FCount >= 0) {
    return FCount;
  }
  int32_t total = 0;
  for (uint32_t i = FLowWord; i < FHighWord; ++i) {
    total += CountBits(FBits[i]);
  }
  FCount = total;
  return total;
}

void TRecordsBitmap::DecideBits(std::size_t word, uint32_t mask) const {
  if (FDecision == nullptr) {
    return;
  }
  // The decision may clear bits of this word: each is read again after the last call.
  for (uint32_t bits = FBits[word] & mask; bits != 0; bits &= bits - 1) {
    FDecision(FDecisionOwner, static_cast<int32_t>(word * 32 + static_cast<std::size_t>(std::countr_zero(bits)) + 1));
  }
}

void TRecordsBitmap::DecideWanted(std::size_t word, uint32_t mask, int32_t wanted) const {
  if (FDecision == nullptr) {
    return;
  }
  // Lowest first, and only until as many bits as wanted stay set: the bits after them are read
  // by no one yet. A walk that steps one record at a time so decides each record once.
  int32_t kept = 0;
  for (uint32_t bits = FBits[word] & mask; bits != 0 && kept < wanted;) {
    const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
    FDecision(FDecisionOwner, static_cast<int32_t>(word * 32 + bit + 1));
    if (((FBits[word] >> bit) & 1u) != 0) {
      ++kept;
    }
    // A decision may clear later bits too (records decided together): they are not asked about.
    bits &= bits - 1;
    bits &= FBits[word];
  }
}

int32_t TRecordsBitmap::GetPreviousTotalBitsSet(int32_t n) const {
  const int64_t last = std::min<int64_t>(int64_t{n} - 1, FNumOfBits);
  if (last < 1) {
    return 0;
  }
  const std::size_t lastWord = WordOf(last);
  for (std::size_t i = FLowWord; FDecision != nullptr && i <= lastWord && i < FHighWord; ++i) {
    DecideBits(i, i < lastWord ? AllSet : MaskUpTo(BitOf(last)));
  }
  int32_t total = 0;
  for (std::size_t i = FLowWord; i < lastWord; ++i) {
    total += CountBits(FBits[i]);
  }
  return total + CountBits(FBits[lastWord] & MaskUpTo(BitOf(last)));
}

bool TRecordsBitmap::GetNextBitsSet(int32_t& position, int32_t count, int32_t& counter) const {
  if (count <= 0) {
    return true;
  }
  // The words outside the span hold no set bit: the scan starts and ends with it.
  int64_t record = std::max<int64_t>({int64_t{position} + 1, 1, int64_t{FLowWord} * 32 + 1});
  const int64_t last = std::min<int64_t>(FNumOfBits, int64_t{FHighWord} * 32);
  if (count == 1 && FDecision == nullptr) {
    // The step of a walk one record at a time: the lowest set bit from record on, the bit the
    // walk below finds, without counting the bits of each word it passes.
    if (record > last) {
      return false;
    }
    std::size_t word = WordOf(record);
    const std::size_t lastWord = WordOf(last);
    uint32_t bits = FBits[word] & MaskFrom(BitOf(record));
    while (bits == 0) {
      if (++word > lastWord) {
        return false;
      }
      bits = FBits[word];
    }
    position = static_cast<int32_t>(static_cast<int64_t>(word) * 32 + 1 + std::countr_zero(bits));
    ++counter;
    return true;
  }
  int32_t wanted = count;
  while (record <= last) {
    const std::size_t word = WordOf(record);
    const int64_t wordStart = static_cast<int64_t>(word) * 32 + 1;
    DecideWanted(word, MaskFrom(BitOf(record)), wanted);
    uint32_t bits = FBits[word] & MaskFrom(BitOf(record));
    const int32_t inWord = CountBits(bits);
    if (inWord <= wanted) {
      // Passes zero words, all-set words and any rest of a word that holds no more than are
      // wanted at once; the result is the same as meeting its bits one by one.
      if (inWord > 0) {
        position = static_cast<int32_t>(wordStart + 31 - std::countl_zero(bits));
        counter += inWord;
        wanted -= inWord;
        if (wanted == 0) {
          return true;
        }
      }
      record = wordStart + 32;
      continue;
    }
    for (;;) {
      position = static_cast<int32_t>(wordStart + std::countr_zero(bits));
      ++counter;
      if (--wanted == 0) {
        return true;
      }
      bits &= bits - 1;
    }
  }
  return false;
}

bool TRecordsBitmap::GetPreviousBitsSet(int32_t& position, int32_t count,
                                        int32_t& counter) const {
  if (count <= 0) {
    return true;
  }
  int64_t record = std::min<int64_t>({int64_t{position} - 1, FNumOfBits, int64_t{FHighWord} * 32});
  const int64_t first = int64_t{FLowWord} * 32 + 1;
  int32_t wanted = count;
  while (record >= first) {
    const std::size_t word = WordOf(record);
    const int64_t wordStart = static_cast<int64_t>(word) * 32 + 1;
    DecideBits(word, MaskUpTo(BitOf(record)));
    uint32_t bits = FBits[word] & MaskUpTo(BitOf(record));
    const int32_t inWord = CountBits(bits);
    if (inWord <= wanted) {
      if (inWord > 0) {
        position = static_cast<int32_t>(wordStart + std::countr_zero(bits));
        counter -= inWord;
        wanted -= inWord;
        if (wanted == 0) {
          return true;
        }
      }
      record = wordStart - 1;
      continue;
    }
    for (;;) {
      const int highest = 31 - std::countl_zero(bits);
      position = static_cast<int32_t>(wordStart + highest);
      --counter;
      if (--wanted == 0) {
        return true;
      }
      bits &= ~(1u << highest);
    }
  }
  return false;
}

void TRecordsBitmap::NarrowSpan(uint32_t low, uint32_t high) {
  low = std::max(low, FLowWord);
  high = std::min(high, FHighWord);
  if (low >= high) {
    std::fill(FBits.begin() + FLowWord, FBits.begin() + FHighWord, 0u);
    FLowWord = 0;
    FHighWord = 0;
    return;
  }
  std::fill(FBits.begin() + FLowWord, FBits.begin() + low, 0u);
  std::fill(FBits.begin() + high, FBits.begin() + FHighWord, 0u);
  FLowWord = low;
  FHighWord = high;
}

void TRecordsBitmap::AndBits(const TRecordsBitmap& other) {
  ++FChangeStamp;
  FCount = -1;
  // Outside the other's span its words are clear (and past its words they count as clear).
  NarrowSpan(other.FLowWord, std::min(other.FHighWord, other.FWordCount));
  for (uint32_t i = FLowWord; i < FHighWord; ++i) {
    FBits[i] &= other.FBits[i];
  }
}

template <class TCombine>
void TRecordsBitmap::CombineSpan(const TRecordsBitmap& other, TCombine combine) {
  ++FChangeStamp;
  FCount = -1;
  const uint32_t low = other.FLowWord;
  const uint32_t high = std::min({other.FHighWord, other.FWordCount, FWordCount});
  if (low >= high) {
    return;
  }
  for (uint32_t i = low; i < high; ++i) {
    FBits[i] = combine(FBits[i], other.FBits[i]);
  }
  ClearBitsPastEnd();
  FLowWord = FLowWord == FHighWord ? low : std::min(FLowWord, low);
  FHighWord = std::max(FHighWord, high);
}

void TRecordsBitmap::OrBits(const TRecordsBitmap& other) {
  CombineSpan(other, [](auto mine, auto theirs) { return mine | theirs; });
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& other) {
  CombineSpan(other, [](auto mine, auto theirs) { return mine ^ theirs; });
}

void TRecordsBitmap::NotBits() {
  ++FChangeStamp;
  FCount = FCount >= 0 ? FNumOfBits - FCount : -1;
  for (uint32_t i = 0; i < FWordCount; ++i) {
    FBits[i] = ~FBits[i];
  }
  ClearBitsPastEnd();
  // The complement of a table's deleted records is its live ones: where the deleted ones lead
  // or trail, the span starts or ends with the first or last live record.
  uint32_t low = 0;
  while (low < FWordCount && FBits[low] == 0) {
    ++low;
  }
  uint32_t high = FWordCount;
  while (high > low && FBits[high - 1] == 0) {
    --high;
  }
  FLowWord = low == high ? 0 : low;
  FHighWord = low == high ? 0 : high;
}

void TRecordsBitmap::ClearBits() {
  ++FChangeStamp;
  FCount = 0;
  std::fill(FBits.begin() + FLowWord, FBits.begin() + FHighWord, 0u);
  FLowWord = 0;
  FHighWord = 0;
}

void TRecordsBitmap::SetBits() {
  ++FChangeStamp;
  FCount = FNumOfBits;
  std::fill(FBits.begin(), FBits.begin() + FWordCount, AllSet);
  ClearBitsPastEnd();
  FLowWord = 0;
  FHighWord = FWordCount;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) {
    return;
  }
  ++FChangeStamp;
  // Only the spans are touched: every other word of either bitmap is clear, and a bitmap of a
  // few records is so copied without the whole table's words.
  std::fill(FBits.begin() + FLowWord, FBits.begin() + FHighWord, 0u);
  if (FBits.size() != other.FBits.size()) {
    FBits.resize(other.FBits.size(), 0u);
  }
  std::copy(other.FBits.begin() + other.FLowWord, other.FBits.begin() + other.FHighWord,
            FBits.begin() + other.FLowWord);
  FBufferSize = other.FBufferSize;
  FNumOfBits = other.FNumOfBits;
  FRoundedBits = other.FRoundedBits;
  FWordCount = other.FWordCount;
  FLowWord = other.FLowWord;
  FHighWord = other.FHighWord;
  FCount = other.FCount;
}

void TRecordsBitmap::ClearBitsPastEnd() {
  const unsigned used = static_cast<unsigned>(FNumOfBits % 32);
  if (used != 0) {
    FBits[FWordCount - 1] &= (1u << used) - 1;
  }
}

TRecordsBitmapStack::TRecordsBitmapStack() { FIdle.reserve(Capacity); }

TRecordsBitmapStack::~TRecordsBitmapStack() = default;

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Take() {
  std::lock_guard lock(FSection);
  if (FIdle.empty()) {
    return std::make_unique<TRecordsBitmap>();
  }
  std::unique_ptr<TRecordsBitmap> bitmap = std::move(FIdle.back());
  FIdle.pop_back();
  bitmap->ClearBits();
  return bitmap;
}

void TRecordsBitmapStack::Give(std::unique_ptr<TRecordsBitmap> bitmap) {
  if (!bitmap) {
    return;
  }
  bitmap->SetDecision(nullptr, nullptr);
  std::lock_guard lock(FSection);
  if (FIdle.size() < Capacity) {
    FIdle.push_back(std::move(bitmap));
  }
}

std::size_t TRecordsBitmapStack::IdleCount() const {
  std::lock_guard lock(FSection);
  return FIdle.size();
}

void InitializeRecordsBitmapPool() {
  std::lock_guard lock(PoolPointerSection);
  if (!Pool) {
    Pool = std::make_unique<TRecordsBitmapStack>();
  }
}

void FreeRecordsBitmapPool() {
  std::unique_ptr<TRecordsBitmapStack> freed;
  {
    std::lock_guard lock(PoolPointerSection);
    freed = std::move(Pool);
  }
}

std::unique_ptr<TRecordsBitmap> GetNewRecordsBitmapInstance() {
  std::lock_guard lock(PoolPointerSection);
  if (!Pool) {
    return std::make_unique<TRecordsBitmap>();
  }
  return Pool->Take();
}

void ReturnRecordsBitmapInstance(std::unique_ptr<TRecordsBitmap>& bitmap) {
  std::unique_ptr<TRecordsBitmap> returned = std::move(bitmap);
  std::lock_guard lock(PoolPointerSection);
  if (Pool) {
    Pool->Give(std::move(returned));
  }
}

namespace kestrova {

std::vector<int32_t> SetRecordNumbers(const TRecordsBitmap& bitmap) {
  std::vector<int32_t> records;
  const TBitmapArray& words = bitmap.Bits();
  // Every word outside the span is clear.
  const uint32_t high = std::min<uint32_t>(bitmap.HighWord(), static_cast<uint32_t>(words.size()));
  for (uint32_t w = bitmap.LowWord(); w < high; ++w) {
    for (uint32_t word = words[w]; word != 0; word &= word - 1) {
      const int64_t n = int64_t{w} * 32 + std::countr_zero(word) + 1;
      if (n > bitmap.NumOfBits()) break;
      records.push_back(static_cast<int32_t>(n));
    }
  }
  return records;
}

}  // namespace kestrova
