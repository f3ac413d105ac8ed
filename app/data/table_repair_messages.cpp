#include "app/data/table_repair_messages.h"

#include <string_view>

#include "app/data/message_with_reason.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/text.h"

namespace kestrova {

namespace {

// The table's name without its folder or extension, as its files begin.
std::string BaseName(const std::string& fileName) {
  std::string name = fileName;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// What each of the pool's tables holds, by its name on disk.
std::string_view Contents(const std::string& baseName) {
  if (SameText(baseName, "TOURNEYS")) return "tournaments";
  if (SameText(baseName, "PLAYERS")) return "players";
  if (SameText(baseName, "Teams")) return "teams";
  if (SameText(baseName, "Picks2")) return "brackets";
  return {};
}

}  // namespace

bool IsTableDamage(uint16_t code) {
  // A read past a file's end is a file cut short, most often an index whose last pages never
  // reached the disk: the records are whole and a repair builds the index again. A header's
  // version byte lost to the disk reads as another version; the repair takes it back only when
  // the byte is all that is wrong, and refuses a table of another version.
  return code == QORVEX_HEADERCORRUPT || code == QORVEX_FILECORRUPT || code == QORVEX_MEMOCORRUPT ||
         code == QORVEX_NEEDREPAIR || code == QORVEX_INDEXCORRUPT || code == QORVEX_READERR ||
         code == QORVEX_OLDVERSION;
}

std::string TableDescription(const std::string& fileName) {
  const std::string name = BaseName(fileName);
  const std::string_view contents = Contents(name);
  if (contents.empty()) return "table " + name;
  return std::string(contents) + " table (" + name + ")";
}

std::string TableRepairedNotice(const std::string& fileName) {
  return "The " + TableDescription(fileName) +
         " was not closed properly (Kestrova or the computer stopped while it was being saved) and has been "
         "repaired.\n\nPlease check that the last changes made before then are there.";
}

std::string TableNotRepairedMessage(const std::string& fileName, const std::string& reason) {
  const std::string name = BaseName(fileName);
  return WithReason("The " + TableDescription(fileName) +
                        " was not closed properly and could not be repaired, so Kestrova cannot open this pool.\n\n"
                        "If another copy of Kestrova is open on this folder, close every copy of Kestrova and "
                        "start it again. Otherwise make a copy of the whole folder first, then put back the files "
                        "whose names begin with " +
                        name + " from your latest copy of the folder, and start Kestrova again.",
                    reason);
}

std::string NeedsRepairMessage(const std::exception& error) {
  const auto* engineError = dynamic_cast<const EQORVEXEngineError*>(&error);
  if (engineError == nullptr || engineError->ErrorCode != QORVEX_NEEDREPAIR) return {};
  const std::string table =
      engineError->ErrorTable.empty() ? std::string("table") : TableDescription(engineError->ErrorTable);
  return WithReason("The " + table +
                        " was not closed properly: a save to it was cut off part way (a copy of Kestrova stopped "
                        "while saving, or a write failed), and Kestrova can neither read it nor save to it until it "
                        "is repaired.\n\n"
                        "Close every copy of Kestrova and start it again, which repairs the table.",
                    error.what());
}

}  // namespace kestrova
