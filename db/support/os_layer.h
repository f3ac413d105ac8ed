// The engine's operating-system layer: every call the engine makes on the operating system
// (critical sections, files, byte-range locks, error mapping, locale comparison and case
// mapping, names and directories) goes through these functions, and the support library's
// process-wide objects start and stop here. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/critical_section.h"
#include "platform/base/currency.h"

// ---------------------------------------------------------------------------------------------
// Critical sections and memory.

// A new critical section, ready to use; re-entrant for the thread that holds it.
std::unique_ptr<TCriticalSection> OSAllocCriticalSection();
// A section is ready from its allocation on, and is destroyed by OSDeAllocCriticalSection;
// initialising and deleting are kept for callers that pair them with allocation.
void OSInitializeCriticalSection(TCriticalSection& section);
void OSEnterCriticalSection(TCriticalSection& section);
void OSLeaveCriticalSection(TCriticalSection& section);
void OSDeleteCriticalSection(TCriticalSection& section);
// Frees the section and empties the pointer. Requires: no thread holds it.
void OSDeAllocCriticalSection(std::unique_ptr<TCriticalSection>& section);

// Grows a zero-filled buffer to hold size bytes, rounded up to a multiple of step, and never
// shrinks it; a size below 1 frees it and sets bufferSize to 0. Bytes already present stay.
void ResizeBuffer(int32_t size, int32_t step, std::unique_ptr<uint8_t[]>& buffer, int32_t& bufferSize);
// As ResizeBuffer grows, for a buffer whose bytes past the first keep are filled before they are
// read: those are neither kept nor cleared.
void GrowBufferForOverwrite(int32_t size, int32_t step, std::unique_ptr<uint8_t[]>& buffer,
                            int32_t& bufferSize, int32_t keep = 0);

// ---------------------------------------------------------------------------------------------
// Files. Names are looked up case-insensitively when they do not exist with their own spelling.
// A handle is a descriptor with a position of its own that reads and writes move; a failed open
// or create gives OSInvalidHandle. Every failure leaves its errno for OSLastError and
// OSLastNativeError. No call waits for another program.

inline constexpr int32_t OSInvalidHandle = -1;

// Opens an existing file with the access and sharing of the mode byte (16, 32, 64, 18, 66: see
// platform/io/file_system.h). A file that another program holds in a way the mode excludes, or one
// without write permission opened for writing, is refused (11013). A temporary file is deleted
// at its last close.
int32_t OSFileOpen(const std::string& name, uint8_t mode, bool temporary);
// OSFileOpen of a writing mode (18 or 66) in one name look-up, for the usual case only: a regular
// file of exactly that spelling, with a write permission bit, that the system lets this program
// write and no other program's sharing refuses. Every other case gives OSInvalidHandle and holds
// nothing open or locked: the caller then takes the general way (OSFileAttr, OSFileOpen).
int32_t OSFileOpenWritable(const std::string& name, uint8_t mode, bool temporary);
// Creates the file, or empties an existing one, opened read-write and unshared; a file another
// program holds is refused, never emptied. temporary changes nothing on this system: the file
// stays after its close (OSFileDeleteOnClose makes it go).
int32_t OSFileCreate(const std::string& name, bool temporary);
// As OSFileCreate, but only for a name that does not exist yet in any letter case (EEXIST
// otherwise), and never through a symbolic link.
int32_t OSFileCreateNew(const std::string& name);
bool OSFileClose(int32_t handle);
// Makes the handle's close delete the file, the one the name names now, as the close of a file
// opened temporary does: not while another program has it open, and not once another file has
// taken the name. False (EBADF) for a handle that is not open.
bool OSFileDeleteOnClose(int32_t handle, const std::string& name);
// Closes the descriptors parked for the name (see kestrova::TDescriptorParking).
void OSFileForgetParked(const std::string& name);

namespace kestrova {

// While one lives on a thread, that thread's OSFileClose of a handle OSFileOpenWritable opened
// shared (mode 66, not temporary) releases every lock on it and keeps the descriptor for the
// next OSFileOpenWritable of the same name, which takes it over when the name still names that
// file and the share locks are had. For closes whose file is likely opened again soon.
class TDescriptorParking {
 public:
  TDescriptorParking();
  ~TDescriptorParking();
  TDescriptorParking(const TDescriptorParking&) = delete;
  TDescriptorParking& operator=(const TDescriptorParking&) = delete;
};

}  // namespace kestrova
// Refused (11013) while any handle of this or another program has the file open.
bool OSFileDelete(const std::string& name);
// Never replaces an existing file; refused (11013) while the file is open anywhere. Across file
// systems the file is copied, synced, and only then removed.
bool OSFileRename(const std::string& oldName, const std::string& newName);
// origin 0 from the start, 1 from the current position, 2 from the end; -1 on failure (an unknown
// origin or a position before the start).
int64_t OSFileSeek(int32_t handle, int64_t offset, int32_t origin);
// Bytes read (fewer only at the end of the file) or written at the handle's position; -1 on failure.
int32_t OSFileRead(int32_t handle, void* buffer, int32_t count);
int32_t OSFileWrite(int32_t handle, const void* buffer, int32_t count);
// Cuts or extends the file to the handle's position.
bool OSSetEndOfFile(int32_t handle);
bool OSFileFlush(int32_t handle);
// How many reads, writes, flushes and size changes of files have failed on the calling thread.
// Some callers recover from a failed call on their own (a retry, a slower path), so an
// operation that must know whether all it read and wrote reached the file compares two counts.
uint64_t OSFileFailureCount();
// Locks between programs only, refused at once when another handle holds any part of the range.
// Locks of one handle do not exclude each other and an unlock releases whatever part of the
// range the handle holds: the open-file registry keeps the list that makes a process exclude
// itself and unlock only exact ranges. An exclusive lock needs a descriptor open for writing
// (EBADF otherwise); a shared one (exclusive false) is excluded only by exclusive locks of other
// handles and can be held through a descriptor open for reading.
bool OSFileLock(int32_t handle, int64_t offset, int64_t length, bool exclusive = true);
bool OSFileUnlock(int32_t handle, int64_t offset, int64_t length);

// File attribute bits.
inline constexpr int32_t OSAttrReadOnly = 0x01;   // no write permission bit at all
inline constexpr int32_t OSAttrHidden = 0x02;     // a name that starts with "."
inline constexpr int32_t OSAttrDirectory = 0x10;
inline constexpr int32_t OSAttrNormal = 0x80;     // none of the others

// The attribute bits, or -1 when the file does not exist.
int32_t OSFileAttr(const std::string& name);
// The last write as local time packed as a DOS date and time (date in the high 16 bits, kept
// within the DOS range of 1980 to 2107), or -1 when there is no such file or it is a directory.
int32_t OSFileAge(const std::string& name);
// Whether a file of that name exists; a directory does not count.
bool OSFileExists(const std::string& name);
// Whether two names, however spelled, name one existing file or directory.
bool OSSameFile(const std::string& a, const std::string& b);
// Which file the handle has open, or the name leads to: the file system's device and the file's
// number on it. Every name of one file (through links, or any spelling of its folders) gives the
// same pair, and no other file has it while this one exists. False when the system cannot tell.
bool OSFileIdentity(int32_t handle, uint64_t& device, uint64_t& number);
bool OSFileNameIdentity(const std::string& name, uint64_t& device, uint64_t& number);
// A hold on the file that the name leads to, provided that it is the file of the device and
// number given: a descriptor outside the handles, holding no lock, that keeps the file in
// existence, and so its pair from being given to another file, even once every name of it is
// gone. OSInvalidHandle when it cannot be had.
int32_t OSFileHold(const std::string& name, uint64_t device, uint64_t number);
// Whether any name still leads to the held file; true when the system cannot tell.
bool OSFileHeldNamed(int32_t hold);
void OSFileReleaseHold(int32_t hold);
// Size and time stamp (a date-time, days since 1899-12-30, from the DOS time) of the first file
// matching the name, which may hold "*" and "?" in its last part; 0 when none.
int64_t OSSizeOfFile(const std::string& name);
double OSTimeStampOfFile(const std::string& name);
// Clears the list and adds the names, without directory, of the regular files that match the
// pattern ("*" and "?" in its last part, letters in any case), with or without extension, in name
// order. Directories, other special files and hidden names (starting with ".") are left out.
void OSListFiles(std::vector<std::string>& list, const std::string& pattern, bool withExtensions);
// A name in directory that no file has yet: the first five digits of the thread id, then 0, 1,
// 2, ... and the extension. Another program may take it before the caller creates it: create
// with OSCreateTempFile instead. When a candidate is longer than a short string no name can be
// made (cut, every further candidate would be the same): the result is empty and ENAMETOOLONG
// is left, which OSLastNativeError reports as 11010, the error GetTempFileName raises.
std::string OSTempFileName(const std::string& directory, const std::string& extension);
// Draws names as OSTempFileName does and creates the first one still free with OSFileCreateNew,
// drawing the next one whenever another program took it in between; name receives it. A
// directory too long for a name gives OSInvalidHandle and ENAMETOOLONG at once.
int32_t OSCreateTempFile(const std::string& directory, const std::string& extension, std::string& name);
// The same, drawing the names from the number next on; next is left past the name taken, so that
// a caller that keeps it never draws a name twice, even one whose file has gone since.
int32_t OSCreateTempFile(const std::string& directory, const std::string& extension, std::string& name,
                         uint64_t& next);

// ---------------------------------------------------------------------------------------------
// Errors.

// The operating system's last error number of the calling thread (errno).
int32_t OSLastError();

// The last error that the remote transport recorded for the calling thread.
int32_t OSLastSocketError();

// The engine error code of the last operating-system error of the calling thread.
uint16_t OSLastNativeError();
// The engine error code of an errno value (the share-mode conflict counts as access denied).
uint16_t OSNativeErrorCode(int32_t osError);

// ---------------------------------------------------------------------------------------------
// Locale. Language 0 is no locale: byte comparison and the fixed Windows-1252 case maps. Every
// other language and sort order compares and maps cases by its table (platform/base/collation.h):
// accents ignored, case only breaking ties, and the language's expansions. One without a table is
// refused with the engine's error for a missing language driver (15878).

uint32_t OSLocaleID(uint16_t languageId, uint16_t sortId);
uint16_t OSLanguageID(uint16_t primaryLanguage, uint16_t subLanguage);
// True for locale 0 and for every locale that has a table.
bool OSValidLocale(uint32_t locale);
// -1, 0 or 1. Other languages: the letters first, then accents, then case.
int32_t OSCompareChar(uint16_t languageId, uint16_t sortId, char a, char b);
// As OSCompareChar with accents ignored (language 0 still compares bytes).
int32_t OSCompareCharNoAccent(uint16_t languageId, uint16_t sortId, char a, char b);
// -1, 0 or 1. A text ends at its length or at its first zero byte, whichever comes first. With
// count 0 the whole texts are compared, else at most their first count bytes; a text that ends
// earlier takes part with its terminating zero, and nothing past that is ever compared.
int32_t OSCompareStrings(uint16_t languageId, uint16_t sortId, std::string_view a, std::string_view b,
                         int32_t count, bool caseInsensitive);
// Case mapping in place: of the whole text, or of a zero-terminated text up to its zero.
void OSUpperString(uint16_t languageId, uint16_t sortId, std::string& text);
void OSUpperString(uint16_t languageId, uint16_t sortId, char* text);
void OSLowerString(uint16_t languageId, uint16_t sortId, std::string& text);
void OSLowerString(uint16_t languageId, uint16_t sortId, char* text);

// ---------------------------------------------------------------------------------------------
// Names, directories and version. Texts are short strings.

std::string OSBackSlash();     // the path separator, "/"
std::string OSForwardSlash();  // "/"
std::string OSColon();         // ":"
std::string OSExtSeparator();  // "."
std::string OSGetCurrentDirectory();
// $TMPDIR when set, else /tmp/; always ends in "/".
std::string OSGetTempDirectory();
std::string OSGetWindowsDirectory();  // empty
std::string OSGetSystemDirectory();   // empty
std::string OSGetModuleFileName();
// The host name, at most 15 characters.
std::string OSGetComputerName();
// The ids of the calling process and thread, as a database server is told them.
int32_t OSGetCurrentProcessId();
int32_t OSGetCurrentThreadId();
std::string OSGetUserName();
// The largest file size the engine allows, whatever the drive.
int64_t OSGetMaxFileSize(char driveLetter);
// A fixed version number (major.minor) and platform id (2) for which the Windows-95 flag is never set.
Currency OSGetVersion();
int32_t OSGetPlatform();

// Shows a message to the user through the hook the application installed; without one it is
// written to standard error. An empty hook restores that default.
using TOSMessageHook = std::function<void(const std::string& text, const std::string& caption)>;
void OSSetMessageHook(TOSMessageHook hook);
void OSMessage(const std::string& text, const std::string& caption);

// ---------------------------------------------------------------------------------------------
// The support library's process-wide objects: made once when the engine starts, freed once when
// it stops.

void InitializeSupportFunctions();
void ExitSupportFunctions();

namespace kestrova {
// Whether the platform cannot map text cases in place; never set on this system.
bool SupportWindows95Flag();
// The section that guards the language settings; null outside InitializeSupportFunctions and
// ExitSupportFunctions.
TCriticalSection* LanguageSettingsSection();
// The n-th temporary name of the calling thread in directory (OSTempFileName, GetTempFileName):
// AddBS(directory), the first five digits of the thread id, n and the extension; not cut, so
// that the callers can refuse a name longer than a short string.
std::string TempFileCandidate(const std::string& directory, const std::string& extension, uint64_t n);
}  // namespace kestrova
