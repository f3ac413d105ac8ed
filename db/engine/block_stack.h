// TBlockStack, the free list of one BLOB file's unused TBlock objects, so that the block cache
// recycles blocks instead of allocating them. Used by the table's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TBlobFile;
class TBlock;

class TBlockStack {
 public:
  // At most this many idle blocks are kept; more are destroyed.
  static constexpr std::size_t Capacity = 32;

  explicit TBlockStack(TBlobFile* file);
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;
  ~TBlockStack();

  // The most recently returned block, zeroed and numbered 0 with no users, or a new one when
  // none is idle.
  std::unique_ptr<TBlock> GetNewBlockInstance();
  // Keeps the block for reuse, or destroys it when the stack is full; the pointer is cleared.
  void ReturnBlockInstance(std::unique_ptr<TBlock>& block);
  void FreeAllBlocks();
  std::size_t Count() const { return FBlocks.size(); }

 private:
  TBlobFile* FFile;
  std::vector<std::unique_ptr<TBlock>> FBlocks;
};
