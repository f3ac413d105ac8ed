/*
 * One process-wide record holds the last error: its code, the operating system and socket error
 * numbers, and seven context texts. Raising fills this record under a lock and then throws an
 * exception built from the code alone. Message texts are made later, by looking up the code in a
 * sorted table and filling its placeholders from whatever the record holds at that moment. The
 * lock is taken again by nested calls on the same thread, so it has to be re-enterable. Formatting
 * works on copies, after the lock is released.
 */
#include "db/support/errors.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/qorvexcn.h"
#include "platform/base/critical_section.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

// The record item that fills a placeholder of a message. maServer to maMessage are contexts 0 to 6
// and maOSError is item 7, so an argument's item number is its value minus one.
enum TMessageArg : uint8_t {
  // Must stay 0: table entries leave out unused arguments, and the zero-filled rest of Args has to
  // read as the end of the list.
  maNone,
  maServer,
  maUser,
  maDatabase,
  maTable,
  maField,
  maIndex,
  maMessage,
  maOSError,
};

// Ties a code to its symbolic name, its message and the record items for the placeholders, listed
// in the order in which the placeholders appear in the message.
struct TErrorEntry {
  uint16_t Code;
  const char* Name;
  const char* Message;  // nullptr: the code has no message of its own
  // At most three items; the first maNone ends the list.
  std::array<TMessageArg, 3> Args;
};

// Given both for codes missing from the table and for those listed without a message, such as 0
// and 11284.
const char* const UnknownErrorMessage = "An unknown error occurred";

// Sorted by code. Codes cross the wire and the messages reach users: change neither.
constexpr TErrorEntry ErrorTable[] = {
    {0, "QORVEX_NONE", nullptr, {}},
    {8705, "QORVEX_BOF", "Beginning of table '%s' unexpectedly encountered", {maTable}},
    {8706, "QORVEX_EOF", "End of table '%s' unexpectedly encountered", {maTable}},
    {8708,
     "QORVEX_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {maTable}},
    {8709, "QORVEX_NOCURRREC", "No current record in the table '%s'", {maTable}},
    {8710, "QORVEX_RECNOTFOUND", "Record not found in the table '%s'", {maTable}},
    {8711, "QORVEX_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {maTable}},
    {8961, "QORVEX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {maTable}},
    {8962, "QORVEX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {maTable}},
    {8963, "QORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {maTable}},
    {8964,
     "QORVEX_NEEDREPAIR",
     "A write to the table '%s' failed part-way and the table must be repaired before it can be changed",
     {maTable}},
    {8965, "QORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {maTable}},
    {9217, "QORVEX_READERR", "Error reading from the table '%s'", {maTable}},
    {9218, "QORVEX_WRITEERR", "Error writing to the table '%s'", {maTable}},
    {9220, "QORVEX_FILEDELETEFAIL", "Cannot delete the table '%s'", {maTable}},
    {9221, "QORVEX_FILENOACCESS", "Error accessing header information for the table '%s'", {maTable}},
    {9477, "QORVEX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {maTable}},
    {9479, "QORVEX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {maTable}},
    {9482, "QORVEX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {maTable}},
    {9487,
     "QORVEX_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'",
     {maTable}},
    {9492,
     "QORVEX_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in "
     "the table '%s'",
     {maTable}},
    {9494, "QORVEX_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {maTable}},
    {9498,
     "QORVEX_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     {maTable}},
    {9499, "QORVEX_DATABASEUSELIMIT", "Too many opens and statements hold the database '%s'", {maDatabase}},
    {9500, "QORVEX_TABLEUSELIMIT", "Too many cursors have the table '%s' open", {maTable}},
    {9729, "QORVEX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {maIndex, maTable}},
    {9730,
     "QORVEX_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {maField, maTable}},
    {9731,
     "QORVEX_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {maField, maTable}},
    {9732,
     "QORVEX_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {maField, maTable}},
    {9985,
     "QORVEX_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {maField, maTable}},
    {9993,
     "QORVEX_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {maTable}},
    {9998, "QORVEX_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", {maTable}},
    {10000,
     "QORVEX_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {maField, maTable}},
    {10006,
     "QORVEX_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in the table "
     "'%s'",
     {maField, maTable}},
    {10010,
     "QORVEX_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {maTable}},
    {10015, "QORVEX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {maTable}},
    {10022,
     "QORVEX_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {maIndex, maTable}},
    {10023,
     "QORVEX_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {maField, maIndex, maTable}},
    {10026,
     "QORVEX_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {maIndex, maTable}},
    {10027,
     "QORVEX_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {maIndex, maTable}},
    {10029, "QORVEX_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {maTable}},
    {10030, "QORVEX_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", {maTable}},
    {10031, "QORVEX_TABLEOPEN", "The table '%s' is already in use", {maTable}},
    {10038,
     "QORVEX_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {maField, maTable}},
    {10050, "QORVEX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {maTable}},
    {10051, "QORVEX_INVALIDFILTER", "Filter error for the table '%s' - %s", {maTable, maMessage}},
    {10055,
     "QORVEX_INVALIDINDEXDELETE",
     "The primary index cannot be removed from the table '%s'",
     {maTable}},
    {10241, "QORVEX_LOCKED", "The table '%s' is already locked by another user", {maTable}},
    {10242, "QORVEX_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {maTable}},
    {10249, "QORVEX_LOCKTIMEOUT", "General lock failure with the table '%s'", {maTable}},
    {10253, "QORVEX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {maTable}},
    {10258, "QORVEX_RECLOCKFAILED", "Record in the table '%s' is in use by another user", {maTable}},
    {10498,
     "QORVEX_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {maTable}},
    {10753, "QORVEX_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {maField, maTable}},
    {10758, "QORVEX_NOTINITIALIZED", "The database engine is not initialized", {}},
    {11010, "QORVEX_OSENOENT", "Table '%s' does not exist", {maTable}},
    {11012,
     "QORVEX_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {maTable}},
    {11013, "QORVEX_OSEACCES", "Access denied to table '%s'", {maTable}},
    {11014, "QORVEX_OSEBADF", "Invalid operating system file handle for the table '%s'", {maTable}},
    {11016,
     "QORVEX_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {11017, "QORVEX_OSEINVMEM", "Invalid length for the in-memory table '%s'", {maTable}},
    {11023,
     "QORVEX_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {maTable}},
    {11025, "QORVEX_OSENOTSAM", "The table '%s' has been moved", {maTable}},
    {11047,
     "QORVEX_OSUNKNOWN",
     "An unknown operating system error %s occurred with the table '%s'",
     {maOSError, maTable}},
    {11276,
     "QORVEX_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {maServer}},
    {11279,
     "QORVEX_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the "
     "server log",
     {maMessage, maServer}},
    {11280,
     "QORVEX_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {maServer}},
    {11281,
     "QORVEX_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new "
     "logins",
     {maServer}},
    {11282,
     "QORVEX_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of connections "
     "has been reached",
     {maServer}},
    {11283,
     "QORVEX_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {maServer}},
    {11284, "QORVEX_REMOTECALLBACK", nullptr, {}},
    {11285,
     "QORVEX_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {maServer}},
    {11286,
     "QORVEX_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {maServer}},
    {11287,
     "QORVEX_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is "
     "invalid",
     {maServer}},
    {11288,
     "QORVEX_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database "
     "server at '%s'",
     {maUser, maDatabase, maServer}},
    {11289,
     "QORVEX_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {maUser, maServer}},
    {11290, "QORVEX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291,
     "QORVEX_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {maUser, maServer}},
    {11292,
     "QORVEX_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {maUser, maServer}},
    {11293, "QORVEX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294,
     "QORVEX_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {maDatabase, maServer}},
    {11295,
     "QORVEX_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {maDatabase, maServer}},
    {11296, "QORVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297,
     "QORVEX_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {maUser, maDatabase, maServer}},
    {11298,
     "QORVEX_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {maUser, maDatabase, maServer}},
    {11299,
     "QORVEX_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {maServer}},
    {11300,
     "QORVEX_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {maTable, maMessage}},
    {11301,
     "QORVEX_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {maTable, maMessage}},
    {11949, "QORVEX_SQLPARSE", "SQL error - %s", {maMessage}},
    {12035, "QORVEX_OLDVERSION", "The table '%s' is not the correct version", {maTable}},
    {12292,
     "QORVEX_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {maField, maIndex, maTable}},
    {13060, "QORVEX_TABLEEXISTS", "The table '%s' already exists", {maTable}},
    {15001, "QORVEX_COMPRESS", "Error compressing data", {}},
    {15002, "QORVEX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878,
     "QORVEX_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     {maTable}},
};

// Only "%s" is counted, so table messages use it even for numbers, as 11047 does for the operating
// system error. The search resumes two characters on, behind the placeholder just found.
constexpr std::size_t CountPlaceholders(std::string_view message) {
  std::size_t count = 0;
  for (std::size_t pos = message.find("%s"); pos != std::string_view::npos; pos = message.find("%s", pos + 2))
    ++count;
  return count;
}

// Runs at compile time through the static_assert below, so a misplaced code or a missing argument
// stops the build instead of giving a wrong message at run time.
constexpr bool ErrorTableIsWellFormed() {
  for (std::size_t i = 0; i < std::size(ErrorTable); ++i) {
    // Strictly ascending: this also rules out duplicates, and the binary search in FindError
    // depends on the order.
    if (i > 0 && ErrorTable[i - 1].Code >= ErrorTable[i].Code) return false;
    std::size_t args = 0;
    while (args < ErrorTable[i].Args.size() && ErrorTable[i].Args[args] != maNone) ++args;
    // An entry without a message must not list any arguments, since its placeholder count is 0.
    const std::size_t placeholders = ErrorTable[i].Message ? CountPlaceholders(ErrorTable[i].Message) : 0;
    if (placeholders != args) return false;
  }
  return true;
}
// Adding or removing a code means changing this count as well, which catches an entry lost by
// accident.
static_assert(std::size(ErrorTable) == 95);
static_assert(ErrorTableIsWellFormed(), "codes must be ascending and every placeholder must have its item");

// Codes whose message stands for more than one cause: the reason the raiser gives follows the
// message the user reads, so that it says which cause it was.
constexpr uint16_t CodesFollowedByReason[] = {8708, 10031};

// For these codes GetErrorString appends the message context, when there is one, after " - ".
// Their table entries do not list maMessage as an argument, so the reason does not appear twice.
bool FollowedByReason(uint16_t code) {
  return std::find(std::begin(CodesFollowedByReason), std::end(CodesFollowedByReason), code) !=
         std::end(CodesFollowedByReason);
}

// Binary search for the exact code. lower_bound stops at the first entry not below it, so 8707
// lands on 8708 and the comparison turns that into nullptr; a code above the last entry stops at
// the end, which must not be read.
const TErrorEntry* FindError(uint16_t code) {
  const auto* end = std::end(ErrorTable);
  const auto* entry = std::lower_bound(std::begin(ErrorTable), end, code,
                                       [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
  return entry != end && entry->Code == code ? entry : nullptr;
}

// A freshly built record has code 0, both numbers 0 and empty texts, the same state that
// ClearErrorContexts restores.
struct TErrorRecord {
  uint16_t Code = 0;
  int32_t OSError = 0;
  int32_t SocketError = 0;
  // Server, user, database, table, field, index and message, in this order. TMessageArg,
  // RecordItem and AssignErrorContexts all rely on these positions, so a change here has to be
  // made in each of them.
  std::array<std::string, 7> Contexts;
};

// The lock covers the whole record. Reading several items that belong together needs one lock
// around all the reads, not one for each.
struct TErrorState {
  TCriticalSection Lock;
  TErrorRecord Record;
};

// Built on first use, so the record exists before any engine code of any thread can raise.
TErrorState& State() {
  // C++ guarantees that a local static is built once even when several threads arrive together.
  static TErrorState state;
  return state;
}

// Requires: the error-record lock is held.
std::string RecordItem(int32_t item) {
  const TErrorRecord& record = State().Record;
  // Returns a copy, so the text stays valid after the lock is released and another error
  // overwrites the record.
  if (item >= 0 && item < static_cast<int32_t>(record.Contexts.size())) return record.Contexts[item];
  if (item == 7) return std::to_string(record.OSError);
  // Item 8 has no TMessageArg, so no table message can show the socket error; it is reached
  // through GetErrorContext.
  if (item == 8) return std::to_string(record.SocketError);
  // An item outside 0 to 8, negative ones included, gives an empty text rather than an error.
  return {};
}

// The type of the argument decides, not the letter of the placeholder: a number is written in
// decimal for "%s" too, and a text is accepted for "%d".
std::string ArgText(const kestrova::TFormatArg& arg) {
  if (const auto* text = std::get_if<std::string>(&arg)) return *text;
  return std::to_string(std::get<int64_t>(arg));
}

// Fills "%s" and "%d" from args in order. Only the format is scanned, so a "%" inside an argument
// (a table name, a server message) is never taken for a placeholder.
std::string ApplyFormat(std::string_view format, const kestrova::TFormatArg* args, std::size_t argCount) {
  std::string result;
  result.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char kind = format[i + 1];
      if (kind == 's' || kind == 'd') {
        // With too few arguments the placeholder simply vanishes from the result; surplus
        // arguments are ignored.
        if (next < argCount) result += ArgText(args[next++]);
        ++i;
        continue;
      }
      // A doubled percent sign gives a single one: "%s of 5%%" with the argument 3 becomes "3 of
      // 5%".
      if (kind == '%') {
        result += '%';
        ++i;
        continue;
      }
    }
    // Also reached by a lone "%" at the end of the format or before some other letter, which is
    // kept as it stands.
    result += c;
  }
  return result;
}

}  // namespace

// Each call needs a matching UnlockErrorInformation on the same thread, also when an exception
// leaves the code between them; until then other threads wait both to raise and to read error
// details.
void LockErrorInformation() {
  State().Lock.Enter();
}

void UnlockErrorInformation() {
  State().Lock.Leave();
}

// Puts the record back to no error. The strings are emptied in place, so no caller may pass
// references to them on to AssignErrorContexts afterwards; GetErrorContext hands out copies, which
// are unaffected.
void ClearErrorContexts() {
  kestrova::TErrorInformationLock lock;
  TErrorRecord& record = State().Record;
  record.Code = 0;
  record.OSError = 0;
  record.SocketError = 0;
  for (std::string& context : record.Contexts) context.clear();
}

// Replaces the entire record, so a context left empty by the caller does not keep the text of an
// earlier error.
void AssignErrorContexts(uint16_t code, int32_t osError, int32_t socketError, const std::string& server,
                         const std::string& user, const std::string& database, const std::string& table,
                         const std::string& field, const std::string& index, const std::string& message) {
  kestrova::TErrorInformationLock lock;
  TErrorRecord& record = State().Record;
  record.Code = code;
  record.OSError = osError;
  record.SocketError = socketError;
  // The order of this list sets the item numbers: server is 0 and message is 6. Each text passes
  // through ToShortString, and the record holds that result rather than the text as given.
  record.Contexts = {ToShortString(server), ToShortString(user),  ToShortString(database),
                     ToShortString(table),  ToShortString(field), ToShortString(index),
                     ToShortString(message)};
}

void RaiseError(uint16_t code, const std::string& server, const std::string& user,
                const std::string& database, const std::string& table, const std::string& field,
                const std::string& index, const std::string& message) {
  // Both numbers are per thread; read them before taking the lock or touching any string, since
  // either could overwrite them.
  const int32_t socketError = OSLastSocketError();
  const int32_t osError = OSLastError();
  // Held until the exception object is complete, and released while it unwinds.
  kestrova::TErrorInformationLock lock;
  // Both calls enter the lock that is already held here. The outer hold is what matters: without
  // it another thread could replace the record between these calls and the throw.
  ClearErrorContexts();
  AssignErrorContexts(code, osError, socketError, server, user, database, table, field, index, message);
  // Does not return. The exception receives only the code, so the record has to be complete by
  // now.
  DbiError(code);
}

// Leaves the record alone, so a direct caller must have filled it beforehand. The cast keeps the
// low 16 bits, enough for every code in the table.
void DbiError(int32_t code) {
  throw EQORVEXEngineError(static_cast<uint16_t>(code));
}

// Records an error that was already raised once more and throws a new exception for it, adding the
// database, table or field that a deeper level could not name. Server, user, index and message are
// taken over unchanged.
void RaiseErrorAgain(const EQORVEXEngineError& error, const std::string& database, const std::string& table,
                     const std::string& field) {
  // What the error already names wins and the caller's text only fills a gap: an error without a
  // table raised again with "orders" names "orders", while one that names "items" keeps it.
  const auto own = [](const std::string& named, const std::string& given) { return named.empty() ? given : named; };
  kestrova::TErrorInformationLock lock;
  ClearErrorContexts();
  // The two numbers come from the caught error, not from the thread's last errors as in
  // RaiseError, because calls made since then may have changed those.
  AssignErrorContexts(error.ErrorCode, error.OSErrorCode, error.SocketErrorCode, error.ErrorServer, error.ErrorUser,
                      own(error.ErrorDatabase, database), own(error.ErrorTable, table), own(error.ErrorField, field),
                      error.ErrorIndex, error.ErrorMessage);
  DbiError(error.ErrorCode);
}

// The code selects the message, but the arguments come from the current record, whichever error
// that belongs to. For 9729, with index "ByName" and table "orders" in the record, items 5 and 3
// give "Duplicate key found in the index 'ByName' of the table 'orders'".
std::string GetErrorString(uint16_t code) {
  const TErrorEntry* entry = FindError(code);
  std::string text;
  if (entry == nullptr || entry->Message == nullptr) {
    text = UnknownErrorMessage;
  } else {
    std::array<kestrova::TFormatArg, 3> args;
    std::size_t argCount = 0;
    std::string reason;
    {
      // One lock for all items, so a raise on another thread cannot mix two errors' contexts.
      kestrova::TErrorInformationLock lock;
      for (TMessageArg arg : entry->Args) {
        if (arg == maNone) break;
        // The enum starts with maNone, so it runs one ahead of the record items: maTable is 4 and
        // its item is 3.
        args[argCount++] = RecordItem(arg - 1);
      }
      // Read under the same lock as the arguments, so the reason belongs to the same error as they
      // do.
      if (FollowedByReason(code)) reason = RecordItem(maMessage - 1);
    }
    text = ApplyFormat(entry->Message, args.data(), argCount);
    if (!reason.empty()) text += " - " + reason;
  }
  // Cuts the finished text, reason included, so a long context can cost the end of the message.
  if (text.size() > kestrova::MaxErrorMessageLength) text.resize(kestrova::MaxErrorMessageLength);
  return text;
}

// Variant for a buffer owned by the caller; textSize includes the terminator. A null buffer or a
// size of 0 is left untouched, and otherwise the result is terminated even when it is cut.
void GetErrorString(uint16_t code, char* text, std::size_t textSize) {
  if (text == nullptr || textSize == 0) return;
  const std::string message = GetErrorString(code);
  // One place is kept for the terminator, which copy does not write: a buffer of 5 takes at most 4
  // characters. The early return above keeps textSize - 1 from wrapping.
  const std::size_t length = std::min(message.size(), textSize - 1);
  message.copy(text, length);
  text[length] = '\0';
}

// Items 0 to 6 are the context texts, 7 and 8 the operating system and socket error numbers in
// decimal. Separate calls may see different errors unless the caller holds the lock around them.
std::string GetErrorContext(int32_t item) {
  kestrova::TErrorInformationLock lock;
  return RecordItem(item);
}

// The record is shared by all threads, so this may be the code of an error raised on another one.
// It is 0 before the first error and after ClearErrorContexts.
uint16_t GetLastErrorNumber() {
  kestrova::TErrorInformationLock lock;
  return State().Record.Code;
}

// Classes derived from EQORVEXEngineError keep their code as well. Other exceptions share one
// general code, and their text is not stored in the record.
uint16_t ConvertExceptionToStatus(const std::exception& error) {
  if (const auto* engineError = dynamic_cast<const EQORVEXEngineError*>(&error))
    return engineError->ErrorCode;
  return QORVEX_OSUNKNOWN;
}

// An unlisted code gives an empty text. Codes without a message still have a name: 0 gives
// "QORVEX_NONE".
std::string TranslateErrorConstant(uint16_t code) {
  const TErrorEntry* entry = FindError(code);
  return entry != nullptr ? entry->Name : std::string();
}

// Raises a conversion error with the same placeholder rules as the engine's messages, but neither
// reads nor changes the error record, so GetLastErrorNumber is unaffected.
void ConvertErrorFmt(const std::string& format, std::initializer_list<kestrova::TFormatArg> args) {
  throw EConvertError(ApplyFormat(format, args.begin(), args.size()));
}
