/*
 * Turns the first record of a loaded exchange table into TExchangeValues behind two checks. Field
 * names and types are judged first, and values are read by name only once that check returns no
 * reason. Whichever check fails supplies the returned text, and an empty text means success.
 */
#include "app/data/exchange_record.h"

#include <optional>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/data/field.h"

namespace kestrova {

namespace {

// A null field becomes nullopt rather than a number, so CheckExchangeValues receives a missing
// value as distinct from a stored 0.
std::optional<int32_t> ValueOf(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsInteger();
}

}  // namespace

int32_t PlayInSlotNumber(const std::string& slotLabel) {
  if (slotLabel == "TeamText18") return 18;
  if (slotLabel == "TeamText34") return 34;
  if (slotLabel == "TeamText50") return 50;
  return 2;
}

std::string ReadExchangeRecord(TDataSet& table, bool playInEnabled, int32_t playInSlot, TExchangeValues& values) {
  std::vector<TExchangeFieldInfo> fields;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields().Fields(i);
    fields.push_back({field.FieldName(), field.DataType()});
  }
  std::string reason = CheckExchangeFieldList(fields);
  if (!reason.empty()) return reason;
  // Only integer fields are read from here on: the list check has made sure of their types.
  table.First();
  values.TiePoints = ValueOf(table.FieldByName("TiePoints"));
  for (int32_t game = 0; game < GameCount; ++game)
    values.Picks[static_cast<size_t>(game)] = ValueOf(table.FieldByName(ExchangeFieldOfGame(game)));
  return CheckExchangeValues(values, playInEnabled, playInSlot);
}

}  // namespace kestrova
