// The dataset components' shared declarations: the enumerations of sessions, databases and
// datasets, their event types, the messages they raise, and the four type maps between the
// platform's field types and the engine's data types. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/support/qorvexcn.h"
#include "platform/base/enum_set.h"
#include "platform/data/field_type.h"

class TComponent;
class TDataSet;
struct TFieldDefinition;

enum TLockProtocol { lpPessimistic, lpOptimistic };
enum TSessionType { stLocal, stRemote };
enum TRemoteType { rtLAN, rtInternet };
// A user's rights on a server's database; the engine keeps right n as bit n of one byte.
enum TQORVEXDatabaseRight { drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop };
using TQORVEXDatabaseRights = kestrova::EnumSet<TQORVEXDatabaseRight, uint8_t, 7>;
TQORVEXDatabaseRights InternalToRightsType(uint8_t rights);
uint8_t RightsTypeToInternal(TQORVEXDatabaseRights rights);
enum TQORVEXDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
// The six key buffers of a dataset.
enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
inline constexpr int KeyIndexCount = kiSave + 1;
// How an index's keys are compressed: none, leading bytes, trailing bytes, both.
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

using TNotifyEvent = std::function<void(TComponent& sender)>;
// Continue in, out: whether the engine should look for the table's password again.
using TQORVEXPasswordEvent = std::function<void(TComponent& sender, bool& continueOpen)>;
// The remote login: user name and password in and out; Continue false gives up.
using TLoginEvent =
    std::function<void(TComponent& sender, std::string& userName, std::string& password, bool& continueLogin)>;
using TTraceEvent = std::function<void(TComponent& sender, const std::string& traceMessage)>;
using TProgressEvent = std::function<void(TDataSet& sender, uint16_t percentDone)>;
using TDBNotifyEvent = std::function<void(TQORVEXDatabaseEvent event, void* data)>;

// The engine version the components report.
inline constexpr char QORVEXEngineVersion[] = "3.27";

// ---- Messages, raised through the platform's DatabaseError. "%s" takes one name.
inline constexpr char SInvalidSessionName[] = "Session name %s is not valid.";
inline constexpr char SSessionNameMissing[] = "Session name is missing.";
inline constexpr char SDuplicateSessionName[] = "Session name %s already exists.";
inline constexpr char SSessionActive[] = "Cannot perform this operation on an active session.";
inline constexpr char SAutoSessionActive[] = "Cannot perform this operation on the active auto-session.";
inline constexpr char SAutoSessionExclusive[] = "The active auto-session can be the only active session.";
inline constexpr char SAutoSessionExists[] = "This auto-session already exists.";
inline constexpr char SDatabaseNameMissing[] = "Database name is missing.";
inline constexpr char SInvalidDatabaseName[] = "Database name %s is not valid.";
inline constexpr char SDuplicateDatabaseName[] = "Database name %s already exists.";
inline constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database.";
inline constexpr char SDatabaseClosed[] = "Cannot perform this operation on a closed database.";
inline constexpr char SDatabaseHandleSet[] = "Database handle owned by a different session";
inline constexpr char SBeginTransError[] = "Database %s already has an active transaction.";
inline constexpr char SEndTransError[] = "Database %s has no active transaction.";
inline constexpr char SHandleError[] = "Error creating table handle.";
inline constexpr char SNotEditing[] = "Table is not in edit or insert mode.";
inline constexpr char SNotIndexField[] = "Field %s is not in the current index.";
inline constexpr char SFieldReadOnly[] = "Field %s cannot be modified.";
inline constexpr char SBlobStreamReadOnly[] =
    "Field %s cannot be written through a stream opened for reading.";
inline constexpr char SNoFieldIndexes[] = "No fields defined for the current index.";
inline constexpr char SFieldIndexError[] = "Field index out of range.";
inline constexpr char SIndexFieldMissing[] = "Cannot access index field %s.";
inline constexpr char SFieldNotFound[] = "Field '%s' not found";

// The message with its "%s" replaced by the name.
std::string FormatMessage(std::string_view message, std::string_view name);
// Raises the message with the name through DatabaseError.
[[noreturn]] void DatabaseErrorFmt(std::string_view message, std::string_view name, TComponent* component = nullptr);

// ---- Type maps. Engine data type 0 to 23 -> field type; BLOB subtype 22 to 36 -> field type;
// field type -> engine data type and engine subtype.
extern const std::array<TFieldType, 24> DataTypeMap;
extern const std::array<TFieldType, 15> BlobTypeMap;
extern const std::array<uint8_t, FieldTypeCount> FldTypeMap;
extern const std::array<uint16_t, FieldTypeCount> FldSubTypeMap;
inline constexpr uint16_t FirstBlobSubType = 22;

// The platform field type of an engine field definition (ftUnknown when the platform has none),
// with size set to the length of strings and bytes or the decimals of BCD values, else 0.
TFieldType FieldTypeOfDefinition(const TFieldDefinition& definition, int& size);

// Whether a field definition made from a platform type may have the size: strings and bytes 1
// to 250, BCD at most 32, every other type 0.
bool ValidRestructureFieldSize(TFieldType type, int size);
// Raises the platform's "Invalid field size" when the size breaks that rule.
void CheckRestructureFieldSize(TFieldType type, int size);

// A database name that is a path: empty, or holding ":" or a directory separator.
bool IsPathDatabaseName(std::string_view name);
