#include "db/engine/filter.h"

#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

namespace {

[[noreturn]] void RaiseFilterNotAvailable(const TDataCursor* cursor) {
  const TDataTable* table = cursor != nullptr ? cursor->Table : nullptr;
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, table != nullptr ? table->GetProperDataDirectoryName() : std::string(),
             cursor != nullptr ? cursor->TableName : std::string(), {}, {}, "filters are not available yet");
}

}  // namespace

TFilter::TFilter(TDataCursor* cursor, bool ownsExpression, bool evaluateLast, bool calculateCosts, bool costBased,
                 intptr_t userData, pFilterFunction callback)
    : Cursor(cursor),
      OwnsExpression(ownsExpression),
      UserData(userData),
      Callback(callback),
      IsCallback(callback != nullptr),
      EvaluateLast(evaluateLast),
      CalculateCosts(calculateCosts),
      CostBased(costBased) {
  if (cursor == nullptr || !cursor->GetIsRemote()) Bitmap = GetNewRecordsBitmapInstance();
}

TFilter::~TFilter() {
  ReturnRecordsBitmapInstance(Bitmap);
}

void TFilter::Update(bool& /*restart*/) {
  RaiseFilterNotAvailable(Cursor);
}

void TFilter::UpdateRecord(int32_t /*recordNumber*/, const uint8_t* /*record*/) {
  RaiseFilterNotAvailable(Cursor);
}

void TFilter::DeleteRecord(int32_t recordNumber) {
  if (Bitmap) Bitmap->ClearBit(recordNumber);
}
