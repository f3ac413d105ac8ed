// Fuzz target of the readers of packed expression trees, which may come from a database server:
// any bytes given to the current and to the older reader must either be refused with the
// invalid-request error or give a tree that packs back to the very same bytes; no path may lose
// a node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvex_engine_error.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

namespace {

void ReadAndRepack(const uint8_t* data, int32_t size, bool old) {
  TExpToken* root = nullptr;
  try {
    const int32_t read =
        old ? OldUnpackExpressionTokens(data, size, root) : UnpackExpressionTokens(data, size, root);
    Check(read == size);
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == QORVEX_REMOTEINVREQUEST && root == nullptr);
    return;
  }
  kestrova::TExpTokenTree tree(root);
  std::vector<uint8_t> again;
  const int32_t packed = old ? OldPackExpressionTokens(tree.get(), again) : PackExpressionTokens(tree.get(), again);
  Check(packed == size && std::vector<uint8_t>(data, data + size) == again);
  if (old) ConvertFromOldExpressionTokens(tree.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const int64_t before = kestrova::ExpTokensInUse();
  ReadAndRepack(data, static_cast<int32_t>(size), false);
  ReadAndRepack(data, static_cast<int32_t>(size), true);
  Check(kestrova::ExpTokensInUse() == before);
  return 0;
}
