/*
 * Recycles blocks last in, first out, checking the data size when a block is taken out, not when
 * it is returned.
 */
#include "db/engine/block_stack.h"

#include "db/engine/blob_file.h"
#include "db/engine/block.h"

TBlockStack::TBlockStack(TBlobFile* file) : FFile(file) {}

TBlockStack::~TBlockStack() = default;

std::unique_ptr<TBlock> TBlockStack::GetNewBlockInstance() {
  // Idle blocks of another block size (the file's was changed) cannot be reused.
  while (!FBlocks.empty() && FBlocks.back()->DataSize() != FFile->GetBlockBufferSize()) FBlocks.pop_back();
  if (FBlocks.empty()) return std::make_unique<TBlock>(FFile);
  // The loop above stopped at a block of the current size; others deeper in the stack may still
  // differ.
  std::unique_ptr<TBlock> block = std::move(FBlocks.back());
  FBlocks.pop_back();
  block->BlockNumber = 0;
  block->Initialize();
  block->ClearUseCount();
  block->PrevBuffer = nullptr;
  block->NextBuffer = nullptr;
  return block;
}

void TBlockStack::ReturnBlockInstance(std::unique_ptr<TBlock>& block) {
  if (!block) return;
  if (FBlocks.size() < Capacity) FBlocks.push_back(std::move(block));
  // Destroys the block when the stack was full; after a move the pointer is already null.
  block.reset();
}

void TBlockStack::FreeAllBlocks() {
  FBlocks.clear();
}
