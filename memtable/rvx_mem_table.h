// TrvxMemTable: the memory table component the application places on its data module. It adds
// nothing to TrvxCustomMemTable; every property is public there. One thread at a time.
#pragma once

#include "memtable/rvx_custom_mem_table.h"

class TrvxMemTable : public TrvxCustomMemTable {
 public:
  explicit TrvxMemTable(TComponent* owner) : TrvxCustomMemTable(owner) {}
  ~TrvxMemTable() override { CloseOnDestroy(); }
};
