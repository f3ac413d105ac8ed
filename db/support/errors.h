// The engine's error codes, the one function through which the engine raises an error, the
// process-wide error record with the functions that fill and read it, and the messages of the
// codes. Any thread: the record is guarded by its own re-entrant lock, which every function
// here takes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

class EQORVEXEngineError;

inline constexpr uint16_t QORVEX_NONE = 0;
inline constexpr uint16_t QORVEX_BOF = 8705;
inline constexpr uint16_t QORVEX_EOF = 8706;
inline constexpr uint16_t QORVEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t QORVEX_NOCURRREC = 8709;
inline constexpr uint16_t QORVEX_RECNOTFOUND = 8710;
inline constexpr uint16_t QORVEX_ENDOFBLOB = 8711;
inline constexpr uint16_t QORVEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t QORVEX_FILECORRUPT = 8962;
inline constexpr uint16_t QORVEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t QORVEX_NEEDREPAIR = 8964;
inline constexpr uint16_t QORVEX_INDEXCORRUPT = 8965;
inline constexpr uint16_t QORVEX_READERR = 9217;
inline constexpr uint16_t QORVEX_WRITEERR = 9218;
inline constexpr uint16_t QORVEX_FILEDELETEFAIL = 9220;
inline constexpr uint16_t QORVEX_FILENOACCESS = 9221;
inline constexpr uint16_t QORVEX_RECTOOBIG = 9477;
inline constexpr uint16_t QORVEX_TABLEFULL = 9479;
inline constexpr uint16_t QORVEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t QORVEX_INDEXLIMIT = 9487;
inline constexpr uint16_t QORVEX_FLDLIMIT = 9492;
inline constexpr uint16_t QORVEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t QORVEX_BLOBLIMIT = 9498;
inline constexpr uint16_t QORVEX_DATABASEUSELIMIT = 9499;
inline constexpr uint16_t QORVEX_TABLEUSELIMIT = 9500;
inline constexpr uint16_t QORVEX_KEYVIOL = 9729;
inline constexpr uint16_t QORVEX_MINVALERR = 9730;
inline constexpr uint16_t QORVEX_MAXVALERR = 9731;
inline constexpr uint16_t QORVEX_REQDERR = 9732;
inline constexpr uint16_t QORVEX_OUTOFRANGE = 9985;
inline constexpr uint16_t QORVEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t QORVEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t QORVEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t QORVEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t QORVEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t QORVEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t QORVEX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t QORVEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t QORVEX_INVALIDKEY = 10026;
inline constexpr uint16_t QORVEX_INDEXEXISTS = 10027;
inline constexpr uint16_t QORVEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t QORVEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t QORVEX_TABLEOPEN = 10031;
inline constexpr uint16_t QORVEX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t QORVEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t QORVEX_INVALIDFILTER = 10051;
inline constexpr uint16_t QORVEX_INVALIDINDEXDELETE = 10055;
inline constexpr uint16_t QORVEX_LOCKED = 10241;
inline constexpr uint16_t QORVEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t QORVEX_LOCKTIMEOUT = 10249;
inline constexpr uint16_t QORVEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t QORVEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t QORVEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t QORVEX_NOTABLOB = 10753;
inline constexpr uint16_t QORVEX_NOTINITIALIZED = 10758;
inline constexpr uint16_t QORVEX_OSENOENT = 11010;
inline constexpr uint16_t QORVEX_OSEMFILE = 11012;
inline constexpr uint16_t QORVEX_OSEACCES = 11013;
inline constexpr uint16_t QORVEX_OSEBADF = 11014;
inline constexpr uint16_t QORVEX_OSENOMEM = 11016;
inline constexpr uint16_t QORVEX_OSEINVMEM = 11017;
inline constexpr uint16_t QORVEX_OSENODEV = 11023;
inline constexpr uint16_t QORVEX_OSENOTSAM = 11025;
inline constexpr uint16_t QORVEX_OSUNKNOWN = 11047;
inline constexpr uint16_t QORVEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t QORVEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t QORVEX_REMOTECONNECT = 11280;
inline constexpr uint16_t QORVEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t QORVEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t QORVEX_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t QORVEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t QORVEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t QORVEX_REMOTEVERSION = 11286;
inline constexpr uint16_t QORVEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t QORVEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t QORVEX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t QORVEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t QORVEX_REMOTENOUSER = 11291;
inline constexpr uint16_t QORVEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t QORVEX_REMOTEINVDB = 11293;
inline constexpr uint16_t QORVEX_REMOTENODB = 11294;
inline constexpr uint16_t QORVEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t QORVEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t QORVEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t QORVEX_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t QORVEX_REMOTEINVREQUEST = 11299;
inline constexpr uint16_t QORVEX_IMPORTERROR = 11300;
inline constexpr uint16_t QORVEX_EXPORTERROR = 11301;
inline constexpr uint16_t QORVEX_SQLPARSE = 11949;
inline constexpr uint16_t QORVEX_OLDVERSION = 12035;
inline constexpr uint16_t QORVEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t QORVEX_TABLEEXISTS = 13060;
inline constexpr uint16_t QORVEX_COMPRESS = 15001;
inline constexpr uint16_t QORVEX_UNCOMPRESS = 15002;
inline constexpr uint16_t QORVEX_CANNOTLOADLDDRV = 15878;

// Records the code, the operating system's and the socket layer's last errors and the seven
// contexts in the process-wide error record, and raises EQORVEXEngineError. Callers pass empty
// texts for the contexts they do not know; each context is kept as a short string.
[[noreturn]] void RaiseError(uint16_t code, const std::string& server = {}, const std::string& user = {},
                             const std::string& database = {}, const std::string& table = {},
                             const std::string& field = {}, const std::string& index = {},
                             const std::string& message = {});

// Raises a new EQORVEXEngineError for the low 16 bits of code, built from the error record as it
// stands: fill the record first (RaiseError does both).
[[noreturn]] void DbiError(int32_t code);

// Raises the error again with its code, error numbers and contexts as they were, taking the
// database, table and field given for those it named none of. For a caller that turned the error
// into a status and raises that later: the code alone would lose what the raiser knew, such as
// the server a connection failed to reach.
[[noreturn]] void RaiseErrorAgain(const EQORVEXEngineError& error, const std::string& database,
                                  const std::string& table, const std::string& field);

// The code's message, its placeholders filled with the recorded contexts, cut to 254 characters.
// A code without a message of its own gives "An unknown error occurred".
std::string GetErrorString(uint16_t code);

// The same message written into a caller's buffer of textSize bytes as a zero-terminated text,
// cut to 254 characters and to what the buffer holds; nothing for a null or empty buffer.
void GetErrorString(uint16_t code, char* text, std::size_t textSize);

// Items 0 to 6: the recorded contexts (server, user, database, table, field, index, message);
// 7 and 8: the recorded operating-system and socket error numbers as signed decimal texts; any
// other item: an empty text.
std::string GetErrorContext(int32_t item);

// The code of the last error raised by any thread.
uint16_t GetLastErrorNumber();

// The code an exception stands for: ErrorCode of an engine error, QORVEX_OSUNKNOWN for any other.
uint16_t ConvertExceptionToStatus(const std::exception& error);

// The constant name of a code ("QORVEX_KEYVIOL"); empty for a code the engine does not define.
std::string TranslateErrorConstant(uint16_t code);

// Enter and leave the error record's lock; re-entrant. Prefer kestrova::TErrorInformationLock.
void LockErrorInformation();
void UnlockErrorInformation();

// Fills the error record (each context cut to a short string); clears it (codes 0, contexts
// empty). Meant for RaiseError, which holds the lock across clearing, filling and building the
// exception; each takes the lock itself as well.
void AssignErrorContexts(uint16_t code, int32_t osError, int32_t socketError, const std::string& server,
                         const std::string& user, const std::string& database, const std::string& table,
                         const std::string& field, const std::string& index, const std::string& message);
void ClearErrorContexts();

namespace kestrova {

// Holds the error record's lock for its lifetime, also while an exception unwinds.
class TErrorInformationLock {
 public:
  TErrorInformationLock() { LockErrorInformation(); }
  ~TErrorInformationLock() { UnlockErrorInformation(); }
  TErrorInformationLock(const TErrorInformationLock&) = delete;
  TErrorInformationLock& operator=(const TErrorInformationLock&) = delete;
};

// One argument of ConvertErrorFmt: a text or an integer.
using TFormatArg = std::variant<std::string, int64_t>;

}  // namespace kestrova

// Raises EConvertError (not an engine error: no code) whose message is format with its
// placeholders filled from args in order: "%s" and "%d" each take the next argument (a text as it
// stands, an integer in decimal), "%%" is one "%". A placeholder without an argument left stays
// empty; any other "%" is kept as it stands.
[[noreturn]] void ConvertErrorFmt(const std::string& format,
                                  std::initializer_list<kestrova::TFormatArg> args);
