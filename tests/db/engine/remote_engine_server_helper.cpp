/*
 * Runs real engine cursors behind a loopback socket in a forked child, so that a remote client can
 * be tested against them. The child accepts one connection at a time and gives it a session with
 * its own databases, cursors and filters, found by handle. A request is a frame of length-prefixed
 * items; it is dispatched by its code to an engine call, and the results are packed in a fixed
 * order. Many requests first move the server's cursor to the position the client sends. An
 * exception becomes an error reply, and the connection goes on.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/index_file.h"
#include "db/engine/remote_engine_server.h"
#include "db/engine/remote_test_server.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/word_lists.h"

namespace kestrova::remote_tests {

namespace {

using TClock = std::chrono::steady_clock;
using TItems = std::vector<std::string>;

// Fills exactly count bytes, or returns false when the peer closes, the socket fails or the
// deadline passes. A count of 0 succeeds without touching the socket.
bool ReadAll(int fd, void* data, std::size_t count, TClock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < count) {
    if (TClock::now() > deadline) return false;
    pollfd entry{fd, POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to the deadline check even when nothing
    // arrives. A timeout or an interrupted wait just starts another round.
    if (::poll(&entry, 1, 50) <= 0) continue;
    // A stream may deliver a message in pieces, so recv is asked for what is still missing and the
    // loop adds up the parts.
    const ssize_t got = ::recv(fd, bytes + done, count - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// One request: its code and items. False when the connection ended or the bytes are no message.
bool ReadRequest(int fd, bool compressed, uint16_t& code, TItems& items, TClock::time_point deadline) {
  // The header is a four-byte total, a two-byte code and a four-byte payload length, in the
  // machine's byte order. The total includes the header, so a payload of 20 bytes has a total of
  // 30.
  uint8_t header[10];
  if (!ReadAll(fd, header, sizeof(header), deadline)) return false;
  int32_t total = 0;
  int32_t payloadLength = 0;
  std::memcpy(&total, header, 4);
  std::memcpy(&code, header + 4, 2);
  std::memcpy(&payloadLength, header + 6, 4);
  // The lengths must agree and stay within 256 MiB before memory is set aside for the payload.
  if (payloadLength < 0 || total != payloadLength + 10 || payloadLength > (256 << 20)) return false;
  std::string payload(static_cast<std::size_t>(payloadLength), '\0');
  if (!ReadAll(fd, payload.data(), payload.size(), deadline)) return false;
  // Codes 0 and 82 are read as plain bytes even after compression has been agreed on.
  if (compressed && code != 0 && code != 82) {
    std::string plain;
    if (!InflatePayload(payload, plain)) return false;
    payload.swap(plain);
  }
  items.clear();
  std::size_t position = 0;
  // Each item is a four-byte length and that many bytes. A payload of 7 bytes with length 3 and
  // "abc" gives one item.
  while (position + 4 <= payload.size()) {
    int32_t length = 0;
    std::memcpy(&length, payload.data() + position, 4);
    position += 4;
    // The position never exceeds the payload size here, so the subtraction cannot wrap and a
    // length beyond the remaining bytes is caught.
    if (length < 0 || payload.size() - position < static_cast<std::size_t>(length)) return false;
    items.push_back(payload.substr(position, static_cast<std::size_t>(length)));
    position += static_cast<std::size_t>(length);
  }
  // One to three bytes left over make the request invalid: a 9-byte payload whose first item ends
  // at 7 returns false.
  return position == payload.size();
}

// Reads an item as a fixed-size value. A missing item or one of another size throws, which Serve
// turns into an error reply, so a request with a wrong layout does not read bytes at random.
template <typename T>
T Value(const TItems& items, std::size_t index) {
  T value{};
  if (index >= items.size() || items[index].size() != sizeof(T)) throw std::runtime_error("bad request item");
  std::memcpy(&value, items[index].data(), sizeof(T));
  return value;
}

bool Flag(const TItems& items, std::size_t index) {
  return Value<uint8_t>(items, index) != 0;
}

// Returns a reference into the request, valid as long as its items live.
const std::string& Item(const TItems& items, std::size_t index) {
  if (index >= items.size()) throw std::runtime_error("missing request item");
  return items[index];
}

std::string Bytes(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// An item's bytes as the cursor takes them: a bookmark keeps the size it came with.
std::span<const uint8_t> ItemBytes(const std::string& item) {
  // A view of the item's own bytes, not a copy, so the item must outlive the call that uses it.
  return {reinterpret_cast<const uint8_t*>(item.data()), item.size()};
}

}  // namespace

// The ten items are read by position on the other side, so their order is part of the protocol.
// The cursor must be open, because its table and the table's files are read here.
std::vector<std::string> CursorInfoItems(TDataCursor& cursor) {
  std::vector<std::string> out;
  TDataTable& table = *cursor.Table;
  out.push_back(I32(cursor.GetRecordNumber()));
  out.push_back(I32(cursor.GetPhysicalRecordNumber()));
  out.push_back(I32(cursor.GetRecordCount()));
  // The header holds the number the next new record would get, so one less is the last physical
  // record: 1 means an empty file and gives 0.
  out.push_back(I32(table.DataFile->Header.NextNewRecord - 1));
  out.push_back(I32(table.DataFile->Header.LastRecordID));
  out.push_back(F64(table.DataFile->GetLastUpdated()));
  out.push_back(I32(table.IndexFile->Header.RecordCount));
  // The buffer is sized from the cursor first, because GetBookmark receives just a pointer and no
  // length.
  std::string bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()), '\0');
  cursor.GetBookmark(reinterpret_cast<uint8_t*>(bookmark.data()));
  out.push_back(bookmark);
  out.push_back(Byte(cursor.Bof ? 1 : 0));
  out.push_back(Byte(cursor.Eof ? 1 : 0));
  return out;
}

// Sends the table's read-only flags and the headers of its data, index and BLOB files. The
// structures travel as their raw bytes, so their layout in memory is also their layout on the
// wire.
std::vector<std::string> StaticInfoItems(TDataCursor& cursor, int64_t version) {
  std::vector<std::string> out;
  TDataTable& table = *cursor.Table;
  // Versions are written as 30800 for 3.08. An older server sends no such item, and everything
  // after it stands one place earlier.
  if (version >= 30800) out.push_back(Byte(table.ReadOnly ? 1 : 0));
  out.push_back(Byte(table.ReadOnlyAttribute ? 1 : 0));
  TDataHeader header;
  table.DataFile->GetHeader(header);
  out.push_back(Bytes(&header, sizeof(header)));
  // Field positions count from 1. The number of definitions is not sent separately, as the header
  // just before them carries it.
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
    TFieldDefinition field;
    table.DataFile->GetFieldDefinitionByPos(position, field);
    out.push_back(Bytes(&field, sizeof(field)));
  }
  TIndexHeader index;
  table.IndexFile->GetHeader(index);
  out.push_back(Bytes(&index, sizeof(index)));
  TBlobHeader blob;
  table.BlobFile->GetHeader(blob);
  out.push_back(Bytes(&blob, sizeof(blob)));
  return out;
}

namespace {

// The state of one client: its databases, cursors and how many cursors hold each table.
class TServerConnection {
 public:
  TServerConnection(int fd, const std::string& directory, const TEngineServerOptions& options)
      : FFd(fd), FDirectory(directory), FOptions(options), FSession(false) {}
  // The cursors go first: each was created on one of these directories and must not outlive it.
  // The directories are then given back to the session.
  ~TServerConnection() {
    FCursors.clear();
    for (auto& entry : FDatabases) FSession.CloseDataDirectory(entry.second, false);
  }

  // Serves requests until the client goes or the deadline passes.
  void Serve(TClock::time_point deadline) {
    for (;;) {
      uint16_t code = 0;
      TItems items;
      // Returns on a closed connection, a malformed frame or the deadline. After a malformed frame
      // the start of the next one is not known, so no reply is tried.
      if (!ReadRequest(FFd, FCompressed, code, items, deadline)) return;
      // A logout ends the connection without a reply.
      if (code == REQUEST_LOGOUT) return;
      uint16_t result = 0;
      TItems reply;
      // Whatever a request throws is caught here and answered, so one failed request does not end
      // the connection or lose its cursors.
      try {
        reply = Dispatch(code, items);
      } catch (const EQORVEXEngineError& error) {
        result = error.ErrorCode;
        // An error reply has six strings: user, database, table, field, index and message. The
        // other handler fills in the message alone but keeps the same six places.
        reply = {error.ErrorUser,  error.ErrorDatabase, error.ErrorTable,
                 error.ErrorField, error.ErrorIndex,    error.ErrorMessage};
      } catch (const std::exception& error) {
        result = QORVEX_OSUNKNOWN;
        reply = {"", "", "", "", "", error.what()};
      }
      // Dispatch has already set FCompressed when the reply to a connection request is framed.
      // That reply still goes out plain, and compression starts with the messages after it.
      const bool plain = code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT;
      WriteAllBytes(FFd, Frame(result, reply, FCompressed && !plain));
    }
  }

 private:
  TItems Dispatch(uint16_t code, const TItems& items);
  TItems CursorRequest(uint16_t code, TDataCursor& cursor, const TItems& items);
  TItems OpenCursor(TDataCursor& cursor, const TItems& items);
  TItems ReadBlock(uint16_t code, TDataCursor& cursor, const TItems& items);
  TItems PostBlock(uint16_t code, TDataCursor& cursor, const TItems& items);
  TItems OpenBlobWithContent(TDataCursor& cursor, const TItems& items);
  void PackClonedBlobs(TDataCursor& cursor, std::vector<uint8_t>& record, TItems& reply);
  void TakeTravellingBlobs(TDataCursor& cursor, std::vector<uint8_t>& record, const TItems& items,
                           std::size_t first);
  TItems AddFilter(TDataCursor& cursor, const TItems& items);
  TItems FilterRequest(uint16_t code, TDataCursor& cursor, const TItems& items);
  void CreateTable(TDataCursor& cursor, const TItems& items);
  void RestructureTable(TDataCursor& cursor, const TItems& items);
  void Transfer(uint16_t code, TDataCursor& cursor, const TItems& items);
  // Item 0 of a database request is the handle. One that was never given out or has been closed
  // raises an engine error.
  TDataDirectory& Database(const TItems& items) {
    const auto found = FDatabases.find(Value<int32_t>(items, 0));
    if (found == FDatabases.end()) RaiseError(QORVEX_NOTINITIALIZED);
    return *found->second;
  }
  TDataCursor& Cursor(const TItems& items) {
    const auto found = FCursors.find(Value<int32_t>(items, 0));
    if (found == FCursors.end()) RaiseError(QORVEX_NOTINITIALIZED);
    return *found->second;
  }
  // Puts the cursor where the client believes it stands: the position group from index first.
  void ApplyPosition(TDataCursor& cursor, const TItems& items, std::size_t first) {
    // A position is three items: bookmark, begin flag and end flag. The flags are looked at first,
    // the begin flag before the end flag, and the bookmark is used just when both are clear.
    const bool bof = Flag(items, first + 1);
    const bool eof = Flag(items, first + 2);
    if (bof) {
      cursor.SetToBegin();
    } else if (eof) {
      cursor.SetToEnd();
    } else {
      cursor.SetToBookmark(ItemBytes(Item(items, first)), true, false);
    }
  }
  void PackInfo(TDataCursor& cursor, TItems& out) {
    for (std::string& item : CursorInfoItems(cursor)) out.push_back(std::move(item));
  }
  void PackStaticInfo(TDataCursor& cursor, TItems& out) {
    for (std::string& item : StaticInfoItems(cursor, FOptions.Version)) out.push_back(std::move(item));
  }
  std::string Record(TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
    return Bytes(buffer.data(), cursor.RecordBufferSize);
  }
  // The size is checked because the engine calls take a bare pointer to a buffer of
  // RecordBufferSize bytes. The result is a copy, so a call may change it while the request stays
  // as it was.
  std::vector<uint8_t> RecordFrom(TDataCursor& cursor, const TItems& items, std::size_t index) {
    const std::string& item = Item(items, index);
    if (item.size() != cursor.RecordBufferSize) throw std::runtime_error("record of another size");
    return std::vector<uint8_t>(item.begin(), item.end());
  }
  // How many cursors of this client hold the table: the static information goes with the first.
  int32_t& TableUses(const TDataCursor& cursor) { return FTableUses[cursor.TableName]; }

  // Borrowed: ServeUntilDeadline opens and closes it, after this object is gone.
  int FFd;
  std::string FDirectory;
  TEngineServerOptions FOptions;
  bool FCompressed = false;
  TDataSession FSession;
  // Plain pointers obtained from the session and returned to it with CloseDataDirectory. Several
  // handles may stand for one directory.
  std::map<int32_t, TDataDirectory*> FDatabases;
  std::map<int32_t, std::unique_ptr<TDataCursor>> FCursors;
  // Keyed by table name alone, which fits a server that maps every database name to one directory.
  // A name not seen before starts at 0.
  std::map<std::string, int32_t> FTableUses;
  // Refers to filters that AddFilter obtained from a cursor. This class does not delete them
  // itself.
  std::map<int32_t, TFilter*> FFilters;
  // Databases, cursors and filters share this one sequence, so a handle is unique among them. It
  // starts at 1, which leaves 0 free to mean no particular filter in FilterRequest.
  int32_t FNextHandle = 1;
};

// Answers requests about the connection, the session and the databases itself. Any other code is
// taken as a cursor request with a cursor handle in item 0, so an unknown code with a bad handle
// reports the handle and not the code.
TItems TServerConnection::Dispatch(uint16_t code, const TItems& items) {
  switch (code) {
    case REQUEST_CONNECTPARAMS:
      // The flag's sense is turned round: a true item switches compression off. On a reconnect the
      // same flag is item 2.
      FCompressed = !Flag(items, 1);
      return {I32(7), I64(FOptions.Version)};
    case REQUEST_RECONNECT:
      FCompressed = !Flag(items, 2);
      return {};
    case REQUEST_LOGIN:
    case REQUEST_SESSIONPARAMS:
      return {};
    // The client's table passwords are the server session's: it opens the encrypted tables.
    case REQUEST_ADDPASSWORD:
      FSession.AddPassword(Item(items, 0));
      return {};
    case REQUEST_DELPASSWORD:
      FSession.DeletePassword(Item(items, 0));
      return {};
    case REQUEST_DELALLPASSWORDS:
      FSession.DeleteAllPasswords();
      return {};
    case REQUEST_STARTTXN:
      Database(items).StartTransaction(false);
      return {};
    case REQUEST_COMMITTXN:
      Database(items).CommitTransaction(Flag(items, 1), Flag(items, 2), false);
      return {};
    case REQUEST_ROLLBACKTXN:
      Database(items).RollbackTransaction(false);
      return {};
    case REQUEST_OPENDATADIR: {
      // The name in item 0 is the client's choice, while the files always come from FDirectory.
      TDataDirectory* database = FSession.OpenDataDirectory(Item(items, 0), FDirectory, false);
      const int32_t handle = FNextHandle++;
      FDatabases[handle] = database;
      return {I32(handle)};
    }
    case REQUEST_CLOSEDATADIR: {
      // Closing a handle that is not known succeeds without doing anything, as does freeing an
      // unknown cursor.
      const auto found = FDatabases.find(Value<int32_t>(items, 0));
      if (found != FDatabases.end()) {
        // A server frees a database's cursors with the database.
        if (found->second->UseCount == 1) {
          // Runs before the directory is closed, because the cursors refer to it. Open ones are
          // also taken off the table's use count, so that the next opening sends the static
          // information again.
          std::erase_if(FCursors, [&](auto& entry) {
            TDataCursor& cursor = *entry.second;
            if (cursor.Directory != found->second) return false;
            if (cursor.IsOpen) --TableUses(cursor);
            return true;
          });
        }
        FSession.CloseDataDirectory(found->second, false);
        FDatabases.erase(found);
      }
      return {};
    }
    case REQUEST_TABLEEXISTS:
      return {Byte(Database(items).DataTableExists(Item(items, 1), Flag(items, 2)) ? 1 : 0)};
    case REQUEST_CREATECURSOR: {
      TDataDirectory& database = Database(items);
      const int32_t handle = FNextHandle++;
      FCursors[handle] = std::make_unique<TDataCursor>(&database);
      return {I32(handle)};
    }
    case REQUEST_FREECURSOR: {
      const auto found = FCursors.find(Value<int32_t>(items, 0));
      if (found != FCursors.end()) {
        // The count is lowered while the cursor still exists, since its table name is the key.
        if (found->second->IsOpen) --TableUses(*found->second);
        FCursors.erase(found);
      }
      return {};
    }
    default:
      return CursorRequest(code, Cursor(items), items);
  }
}

// Name, exclusive, read-only and in-memory settings must be in place before the cursor opens. The
// reply is the static information when due, then the cursor information, then the index position.
TItems TServerConnection::OpenCursor(TDataCursor& cursor, const TItems& items) {
  cursor.SetTableName(Item(items, 1));
  cursor.SetExclusive(Flag(items, 2));
  cursor.SetReadOnly(Flag(items, 3));
  cursor.SetInMemory(Flag(items, 4));
  cursor.OpenCursor();
  TItems reply;
  // Counted after the opening has succeeded, so a refused opening leaves the count alone. The
  // first opening finds 0 and sends the static information; a second one finds 1 and leaves it
  // out.
  const bool firstUse = TableUses(cursor)++ == 0;
  if (FOptions.Version < 30500 || firstUse) PackStaticInfo(cursor, reply);
  PackInfo(cursor, reply);
  reply.push_back(Byte(cursor.IndexPosition));
  return reply;
}

// A table's structure as a create or restructure request carries it, from item first on.
struct TStructureItems {
  // Walks through the items in the order they were sent and leaves Next on the first one after the
  // structure, where the caller finds its own flags. When first is 4 and there are three fields,
  // the fixed items are 4 to 12, the fields 13 to 15, the index count 16, and the index
  // definitions start at 17.
  TStructureItems(const TItems& items, std::size_t first, int64_t version)
      : Words(Value<uint16_t>(items, first), Value<uint16_t>(items, first + 1)) {
    LanguageId = Value<uint16_t>(items, first);
    SortId = Value<uint16_t>(items, first + 1);
    Major = Value<uint16_t>(items, first + 2);
    Minor = Value<uint16_t>(items, first + 3);
    Encrypted = Flag(items, first + 4);
    Password = Item(items, first + 5);
    Description = Item(items, first + 6);
    BlobBlockSize = Value<uint16_t>(items, first + 7);
    Fields.resize(Value<uint16_t>(items, first + 8));
    Next = first + 9;
    for (TFieldDefinition& field : Fields) Copy(&field, sizeof(field), Item(items, Next++));
    IndexCount = Value<uint8_t>(items, Next++);
    // The list has all slots from the start, so slots the request does not mention stay zeroed.
    Indexes.resize(IndexSlotCount);
    // The bound is inclusive: slot 0 is sent in addition to the counted indexes, so a count of 2
    // reads three definitions.
    for (std::size_t slot = 0; slot <= IndexCount; ++slot)
      Copy(&Indexes[slot], sizeof(TIndexDefinition), Item(items, Next++));
    // A structure from before 3.04 ends here. Its stop word pointer stays null and both character
    // sets stay empty.
    if (version < 30400) return;
    Copy(&Indexes[TextIndexSlot], sizeof(TIndexDefinition), Item(items, Next++));
    const auto count = Value<int32_t>(items, Next++);
    // A negative count means that no stop word list was sent, while 0 means an empty list.
    // StopWords keeps the two apart by returning null for the first.
    WithWords = count >= 0;
    for (int32_t i = 0; i < count; ++i) Words.Add(Item(items, Next++));
    Space = StringToCharSet(Item(items, Next++));
    Include = StringToCharSet(Item(items, Next++));
  }
  // The size must match exactly, because the bytes are laid straight over a structure. Transfer
  // uses it for its field definitions too.
  static void Copy(void* destination, std::size_t size, const std::string& item) {
    if (item.size() != size) throw std::runtime_error("definition of another size");
    std::memcpy(destination, item.data(), size);
  }
  uint16_t Count() const { return static_cast<uint16_t>(Fields.size()); }
  // The pointer leads into this object, which must live until the engine call returns.
  const TLanguageStringList* StopWords() const { return WithWords ? &Words : nullptr; }

  uint16_t LanguageId, SortId, Major, Minor, BlobBlockSize;
  bool Encrypted;
  std::string Password, Description;
  std::vector<TFieldDefinition> Fields;
  uint8_t IndexCount = 0;
  std::vector<TIndexDefinition> Indexes;
  TLanguageStringList Words;
  bool WithWords = false;
  TCharSet Space{};
  TCharSet Include{};
  std::size_t Next = 0;
};

// Table name and the in-memory and temporary flags are items 1 to 3, the structure starts at 4,
// and two more flags follow it. The cursor is made exclusive whatever the client has set.
void TServerConnection::CreateTable(TDataCursor& cursor, const TItems& items) {
  cursor.SetTableName(Item(items, 1));
  cursor.SetInMemory(Flag(items, 2));
  cursor.IsTemporary = Flag(items, 3);
  cursor.SetExclusive(true);
  TStructureItems t(items, 4, FOptions.Version);
  cursor.CreateTable(t.LanguageId, t.SortId, t.Major, t.Minor, t.Encrypted, t.Password, t.Description,
                     t.BlobBlockSize, t.Count(), t.Fields.data(), t.IndexCount, t.Indexes.data(), Flag(items, t.Next),
                     t.StopWords(), t.Space, t.Include, Flag(items, t.Next + 1));
}

// There is no temporary flag here, so the structure starts at item 3, one earlier than in
// CreateTable. Five more items follow it.
void TServerConnection::RestructureTable(TDataCursor& cursor, const TItems& items) {
  cursor.SetTableName(Item(items, 1));
  cursor.SetInMemory(Flag(items, 2));
  cursor.SetExclusive(true);
  TStructureItems t(items, 3, FOptions.Version);
  const std::size_t n = t.Next;
  cursor.RestructureTable(t.LanguageId, t.SortId, t.Major, t.Minor, t.Encrypted, t.Password, t.Description,
                          t.BlobBlockSize, t.Count(), t.Fields.data(), t.IndexCount, t.Indexes.data(), Flag(items, n),
                          Value<int32_t>(items, n + 1), t.StopWords(), t.Space, t.Include, Flag(items, n + 2),
                          Flag(items, n + 3), Flag(items, n + 4));
}

// Serves import and export, whose requests have the same layout: position, file name, delimiter,
// field count, definitions and then the formats, which depend on the version. The file name is
// used by the server process.
void TServerConnection::Transfer(uint16_t code, TDataCursor& cursor, const TItems& items) {
  ApplyPosition(cursor, items, 1);
  const std::string& fileName = Item(items, 4);
  const char delimiter = Value<char>(items, 5);
  const auto count = Value<uint16_t>(items, 6);
  // The vector gets its final size before addresses are taken, so the pointers collected in the
  // loop stay valid.
  std::vector<TFieldDefinition> fields(count);
  std::vector<TFieldDefinition*> pointers;
  std::size_t next = 7;
  for (TFieldDefinition& field : fields) {
    TStructureItems::Copy(&field, sizeof(field), Item(items, next++));
    pointers.push_back(&field);
  }
  std::string dateFormat;
  std::string timeFormat;
  // Before 3.04 the formats are not sent: the empty strings and the point stand in for them.
  char separator = '.';
  if (FOptions.Version >= 30400) {
    dateFormat = Item(items, next++);
    timeFormat = Item(items, next++);
    separator = Value<char>(items, next++);
  }
  // For an older version the right side is not evaluated, so next does not move and the progress
  // flag is still found. With two fields and version 32700, the fields are 7 and 8, the formats 9
  // to 11, the first-line flag 12 and the progress flag 13.
  const bool firstLine = FOptions.Version >= 31100 && Flag(items, next++);
  const bool progress = Flag(items, next);
  if (code == REQUEST_IMPORTTABLE) {
    cursor.ImportTable(fileName, delimiter, count, pointers.data(), dateFormat, timeFormat, separator, firstLine,
                       progress);
  } else {
    cursor.ExportTable(fileName, delimiter, count, pointers.data(), dateFormat, timeFormat, separator, firstLine,
                       progress);
  }
}

// The block requests differ in what precedes the count. The first part finds the count and the
// second makes the matching cursor call; the reply then has one form, apart from the bookmarks.
TItems TServerConnection::ReadBlock(uint16_t code, TDataCursor& cursor, const TItems& items) {
  int32_t count = 0;
  std::size_t next = 1;
  int32_t number = 0;
  int32_t offset = 0;
  std::string bookmark;
  bool restore = false;
  if (code == REQUEST_READRECORDBLOCK) {
    ApplyPosition(cursor, items, 1);
    // The position takes items 1 to 3, so the count is item 4. It is item 2 after a record number,
    // item 4 after offset, bookmark and flag, and item 1 for the remaining codes.
    next = 4;
  } else if (code == REQUEST_READABSOLUTERECORDBLOCK) {
    number = Value<int32_t>(items, next++);
  } else if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    offset = Value<int32_t>(items, next++);
    bookmark = Item(items, next++);
    restore = Flag(items, next++);
  }
  count = Value<int32_t>(items, next);
  const int32_t recordSize = cursor.RecordBufferSize;
  const int32_t bookmarkSize = cursor.GetBookmarkSize();
  // Room for at least one record, so that the buffers are never empty, even for a count of 0 or
  // less.
  std::vector<uint8_t> records(static_cast<std::size_t>(std::max(count, 1)) * recordSize);
  std::vector<uint8_t> bookmarks(static_cast<std::size_t>(std::max(count, 1)) * bookmarkSize);
  TCursorStatus status = 0;
  switch (code) {
    case REQUEST_READRECORDBLOCK: status = cursor.ReadRecordBlock(count, records.data()); break;
    case REQUEST_READFIRSTRECORDBLOCK: status = cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()); break;
    case REQUEST_READNEXTRECORDBLOCK: status = cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data()); break;
    case REQUEST_READPRIORRECORDBLOCK: status = cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data()); break;
    case REQUEST_READLASTRECORDBLOCK: status = cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data()); break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      status = cursor.ReadAbsoluteRecordBlock(number, count, records.data(), bookmarks.data());
      break;
    default:
      status = cursor.ReadBookmarkRecordBlock(offset, ItemBytes(bookmark), restore, count, records.data(),
                                              bookmarks.data());
      break;
  }
  TItems reply{U16(status)};
  PackInfo(cursor, reply);
  // Uses count as it stands after the call, and the loops below send just that many records.
  reply.push_back(I32(count));
  for (int32_t i = 0; i < count; ++i) reply.push_back(Bytes(records.data() + static_cast<std::size_t>(i) * recordSize, recordSize));
  // The bookmarks come after the last record, not between records. The plain record block was read
  // without bookmarks, so it sends none.
  if (code != REQUEST_READRECORDBLOCK) {
    for (int32_t i = 0; i < count; ++i)
      reply.push_back(Bytes(bookmarks.data() + static_cast<std::size_t>(i) * bookmarkSize, bookmarkSize));
  }
  return reply;
}

// A record block's field data in its wire form back into the caller's form, whose BLOB
// entries point into the content items.
TItems TServerConnection::PostBlock(uint16_t code, TDataCursor& cursor, const TItems& items) {
  std::vector<uint8_t> record = RecordFrom(cursor, items, 1);
  std::string bookmark = Item(items, 2);
  if (bookmark.size() != static_cast<std::size_t>(cursor.GetBookmarkSize()))
    throw std::runtime_error("bad bookmark");
  const std::string& wire = Item(items, 3);
  std::vector<uint8_t> data;
  std::size_t at = 0;
  std::size_t content = 4;
  for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
    const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    // On the wire a BLOB entry has 9 bytes: a flag, a four-byte length and four bytes that are not
    // read. Any other field is its flag and its data, so a four-byte integer takes 5.
    const std::size_t width = field.DataType == dtBlob ? 9 : 1 + field.PhysicalSize;
    // Checked before the entry is read or copied, so a truncated item cannot lead past its end.
    if (at + width > wire.size()) throw std::runtime_error("short field data");
    if (field.DataType != dtBlob) {
      data.insert(data.end(), wire.begin() + static_cast<std::ptrdiff_t>(at),
                  wire.begin() + static_cast<std::ptrdiff_t>(at + width));
    } else {
      // Each BLOB field uses up one content item, whatever its flag says, so contents and fields
      // stay in step.
      const std::string& bytes = Item(items, content++);
      int32_t length = 0;
      std::memcpy(&length, wire.data() + at + 1, sizeof(length));
      if (length != static_cast<int32_t>(bytes.size())) throw std::runtime_error("BLOB of another length");
      // The entry stores the address of the bytes inside the request and not a copy. The request's
      // items must therefore stay unchanged until the cursor call is done.
      const char* pointer = bytes.data();
      data.push_back(static_cast<uint8_t>(wire[at]));
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&length),
                  reinterpret_cast<const uint8_t*>(&length) + sizeof(length));
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&pointer),
                  reinterpret_cast<const uint8_t*>(&pointer) + sizeof(pointer));
    }
    at += width;
  }
  // Both the field data and the content items must be used up exactly; a remainder means that the
  // two sides disagree about the table's structure.
  if (at != wire.size() || content != items.size()) throw std::runtime_error("field data of another size");
  int32_t count = 0;
  // The span is writable and covers the local bookmark string, so what the call leaves in it goes
  // back with the reply.
  const std::span<uint8_t> mark(reinterpret_cast<uint8_t*>(bookmark.data()), bookmark.size());
  if (code == REQUEST_ADDRECORDBLOCK) {
    cursor.AddRecordBlock(count, data.data(), record.data(), mark);
  } else {
    cursor.UpdateRecordBlock(count, data.data(), record.data(), mark);
  }
  TItems reply;
  PackInfo(cursor, reply);
  reply.push_back(I32(count));
  reply.push_back(Record(cursor, record));
  reply.push_back(bookmark);
  return reply;
}

// From 3.11 the content of a stored BLOB goes with its opening.
TItems TServerConnection::OpenBlobWithContent(TDataCursor& cursor, const TItems& items) {
  // This form of the request carries no position items, so field and record are items 1 and 2. In
  // the older form they are 4 and 5.
  std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
  const auto field = static_cast<int32_t>(Value<uint16_t>(items, 1));
  const bool physical = Flag(items, 4);
  TFieldDefinition definition;
  // A physical position is looked up in the table, a logical one in the cursor, whose fields may
  // be arranged differently.
  if (physical) {
    cursor.Table->GetFieldDefinitionByPos(field, definition);
  } else {
    cursor.GetFieldDefinition(field, definition);
  }
  // The reference is read before the opening, because OpenBlob receives the record for writing and
  // may put another value in this place.
  int32_t stored = 0;
  std::memcpy(&stored, record.data() + definition.Offset + 1, sizeof(stored));
  int32_t size = 0;
  const uint16_t status =
      cursor.OpenBlob(field, record.data(), Value<uint8_t>(items, 3), physical, Flag(items, 5), size);
  // After a failure the reply is the status alone, without record or content.
  if (status != 0) return {U16(status)};
  TItems reply{U16(status), Record(cursor, record)};
  // A zero reference means that nothing was stored, so size and content are left out and the reply
  // ends with the record.
  if (stored != 0) {
    std::string content(static_cast<std::size_t>(size), '\0');
    int32_t read = 0;
    cursor.GetBlob(field, record.data(), 0, content.data(), size, read, physical);
    reply.push_back(I32(size));
    reply.push_back(content);
  }
  return reply;
}

// From 3.11 a cloned record's BLOBs, open on the server, go with it: the size and content of
// each non-null one in field order.
void TServerConnection::PackClonedBlobs(TDataCursor& cursor, std::vector<uint8_t>& record, TItems& reply) {
  for (int32_t p = 1; p <= cursor.LogicalFieldCount; ++p) {
    const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(p - 1)];
    // Null BLOBs are skipped without a placeholder. The receiver has to walk the fields by the
    // same rule to know which content belongs to which field.
    if (field.DataType != dtBlob || record[field.Offset] == 0) continue;
    int32_t size = 0;
    // A failed status is raised as an error, so the whole request is answered with it instead of a
    // reply with a BLOB missing.
    if (const uint16_t status = cursor.GetBlobSize(p, record.data(), size, false)) RaiseError(status);
    std::string content(static_cast<std::size_t>(size), '\0');
    int32_t read = 0;
    if (const uint16_t status = cursor.GetBlob(p, record.data(), 0, content.data(), size, read, false))
      RaiseError(status);
    reply.push_back(I32(size));
    reply.push_back(content);
  }
}

// The changed BLOBs a record request of a client from 3.11 carries, from item first on: each
// replaces the content of the server's open buffer that the record names.
void TServerConnection::TakeTravellingBlobs(TDataCursor& cursor, std::vector<uint8_t>& record,
                                            const TItems& items, std::size_t first) {
  // The items are not looked at for an older version, whose requests end before them.
  if (FOptions.Version < 31100) return;
  const int32_t count = Value<int32_t>(items, first++);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t handle = Value<int32_t>(items, first++);
    // The value is not used, but reading it checks the item's size and moves on to the next item.
    Flag(items, first++);
    const int32_t size = Value<int32_t>(items, first++);
    std::string content;
    // A BLOB that became empty has no content item. A negative size also leaves content empty and
    // then fails the comparison below.
    if (size > 0) content = Item(items, first++);
    if (static_cast<int32_t>(content.size()) != size) throw std::runtime_error("BLOB of another size");
    int32_t position = 0;
    for (int32_t p = 1; p <= cursor.LogicalFieldCount; ++p) {
      const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(p - 1)];
      int32_t reference = 0;
      if (field.DataType == dtBlob)
        std::memcpy(&reference, record.data() + field.Offset + 1, sizeof(reference));
      // An open BLOB is recorded in its field as the negative of its handle: handle 5 is found in
      // the field that holds -5. This tells which field the content belongs to.
      if (field.DataType == dtBlob && reference == -handle) position = p;
    }
    if (position == 0) RaiseError(QORVEX_INVALIDBLOBHANDLE);
    // The old content is cut to nothing first. Writing "xy" over "abcdef" alone would leave
    // "xycdef".
    if (const uint16_t status = cursor.TruncateBlob(position, record.data(), 0, false)) RaiseError(status);
    if (size > 0) {
      if (const uint16_t status = cursor.PutBlob(position, record.data(), 0, content.data(), size, false))
        RaiseError(status);
    }
  }
}

// Unpacks the client's expression tree and gives the cursor the resulting filter. The reply holds
// a new handle and the filter's optimisation level.
TItems TServerConnection::AddFilter(TDataCursor& cursor, const TItems& items) {
  if (FOptions.Version < 30400) throw std::runtime_error("older trees are not served");
  const std::string& packed = Item(items, 2);
  // The stated size has to match the bytes received before the tree is unpacked from them.
  if (Value<int32_t>(items, 1) != static_cast<int32_t>(packed.size())) throw std::runtime_error("tree size");
  TExpToken* tree = nullptr;
  UnpackExpressionTokens(reinterpret_cast<const uint8_t*>(packed.data()), static_cast<int32_t>(packed.size()),
                         tree);
  TFilter* filter = nullptr;
  // The flag in item 6 exists from 3.11 on; for an older version it is not read and counts as
  // false.
  const bool costs = FOptions.Version >= 31100 && Flag(items, 6);
  // The server's tree is its own whatever the client keeps.
  cursor.AddFilter(0, nullptr, tree, true, nullptr, Flag(items, 4), costs, Flag(items, 5), false, false,
                   filter);
  const int32_t handle = FNextHandle++;
  FFilters[handle] = filter;
  return {I32(handle), Byte(static_cast<uint8_t>(filter->OptimizeLevel))};
}

// Serves activating, deactivating and dropping, whose requests have the same layout: the position,
// then the filter handle in item 4.
TItems TServerConnection::FilterRequest(uint16_t code, TDataCursor& cursor, const TItems& items) {
  ApplyPosition(cursor, items, 1);
  const int32_t handle = Value<int32_t>(items, 4);
  TFilter* filter = nullptr;
  // Handle 0 passes a null filter to the cursor call. Any other handle must be one that AddFilter
  // gave out and that has not been dropped.
  if (handle != 0) {
    const auto found = FFilters.find(handle);
    if (found == FFilters.end()) RaiseError(QORVEX_NOSUCHFILTER);
    filter = found->second;
  }
  if (code == REQUEST_ACTIVATEFILTER) {
    cursor.ActivateFilter(filter);
  } else if (code == REQUEST_DEACTIVATEFILTER) {
    cursor.DeactivateFilter(filter);
  } else {
    cursor.DropFilter(filter);
    // The entry goes together with the filter, so that a later request with this handle is refused
    // and does not reach the old pointer.
    if (handle != 0) FFilters.erase(handle);
  }
  TItems reply;
  PackInfo(cursor, reply);
  return reply;
}

// Item 0 has already been used to find the cursor. Where a position is sent first it takes items 1
// to 3, and the request's own arguments then start at 4; requests without a position start them at
// 1.
TItems TServerConnection::CursorRequest(uint16_t code, TDataCursor& cursor, const TItems& items) {
  TItems reply;
  // Appends the cursor information to the given items. The argument is evaluated first, so the
  // information shows the cursor after the move or change.
  auto withInfo = [&](TItems head) {
    PackInfo(cursor, head);
    return head;
  };
  auto blobField = [&](std::size_t index) { return static_cast<int32_t>(Value<uint16_t>(items, index)); };
  switch (code) {
    case REQUEST_OPENCURSOR:
      return OpenCursor(cursor, items);
    case REQUEST_CLOSECURSOR:
      // Just an open cursor was counted, so closing twice lowers the count once. It must happen
      // before the cursor is closed.
      if (cursor.IsOpen) --TableUses(cursor);
      cursor.CloseCursor();
      return {};
    case REQUEST_CLONECURSOR: {
      ApplyPosition(cursor, items, 1);
      std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
      const int32_t handle = FNextHandle++;
      // The clone counts as a further holder of the table, and the same code lowers the count
      // again when it is closed or freed.
      ++TableUses(*clone);
      reply.push_back(I32(handle));
      // The clone's table is in use already: only a server before 3.05 sends it again.
      if (FOptions.Version < 30500) PackStaticInfo(*clone, reply);
      PackInfo(*clone, reply);
      reply.push_back(Byte(clone->IndexPosition));
      // Comes last because the pointer is moved from here: the reply is packed from the clone
      // while it is still held.
      FCursors[handle] = std::move(clone);
      return reply;
    }
    case REQUEST_SETINDEXNAME:
      ApplyPosition(cursor, items, 1);
      cursor.SetIndexName(Item(items, 4));
      return withInfo({Byte(cursor.IndexPosition)});
    case REQUEST_SETTOBEGIN:
      cursor.SetToBegin();
      return withInfo({});
    case REQUEST_SETTOEND:
      cursor.SetToEnd();
      return withInfo({});
    case REQUEST_SETTORECNO:
      cursor.SetToRecordNumber(Value<int32_t>(items, 1));
      return withInfo({});
    case REQUEST_SETTOCURSOR: {
      ApplyPosition(cursor, items, 1);
      const auto other = FCursors.find(Value<int32_t>(items, 4));
      if (other == FCursors.end()) RaiseError(QORVEX_NOTINITIALIZED);
      // Two positions travel in this request: that of the cursor itself in items 1 to 3, and that
      // of the other cursor in 5 to 7, after its handle. Both are applied before the one is set to
      // the other.
      ApplyPosition(*other->second, items, 5);
      return withInfo({U16(cursor.SetToDataCursor(*other->second))});
    }
    case REQUEST_GETCURRECORD: {
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record = RecordFrom(cursor, items, 4);
      const TCursorStatus status = cursor.GetCurrentRecord(record.data(), Flag(items, 5));
      reply = withInfo({U16(status)});
      reply.push_back(Record(cursor, record));
      return reply;
    }
    case REQUEST_CLONECURRECORD: {
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record(cursor.RecordBufferSize);
      const TCursorStatus status = cursor.CloneCurrentRecord(record.data());
      reply = withInfo({U16(status)});
      reply.push_back(Record(cursor, record));
      if (status == 0 && FOptions.Version >= 31100) PackClonedBlobs(cursor, record, reply);
      return reply;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
      ApplyPosition(cursor, items, 1);
      // A count of 0 or less still reads one record.
      const int32_t count = std::max(Value<int32_t>(items, 4), 1);
      std::vector<uint8_t> record(cursor.RecordBufferSize);
      for (int32_t i = 0; i < count; ++i) {
        const TCursorStatus status = code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record.data())
                                                                   : cursor.GetPriorRecord(record.data());
        reply.push_back(U16(status));
        PackInfo(cursor, reply);
        reply.push_back(Record(cursor, record));
        // The group with the failing status has already been added, so the client sees why fewer
        // records came than it asked for.
        if (status != 0) break;
      }
      return reply;
    }
    case REQUEST_APPENDRECORD: {
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record = RecordFrom(cursor, items, 4);
      // The BLOB contents must be in the server's open buffers before the record is appended. They
      // start at item 6 here, after one flag, and at 7 when modifying, after two.
      TakeTravellingBlobs(cursor, record, items, 6);
      cursor.AppendRecord(record.data(), Flag(items, 5));
      return withInfo({});
    }
    case REQUEST_MODIFYRECORD: {
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record = RecordFrom(cursor, items, 4);
      TakeTravellingBlobs(cursor, record, items, 7);
      cursor.ModifyRecord(record.data(), Flag(items, 5), Flag(items, 6));
      return withInfo({});
    }
    case REQUEST_DELETERECORD: {
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record = RecordFrom(cursor, items, 4);
      cursor.DeleteRecord(record.data(), Flag(items, 5));
      return withInfo({});
    }
    case REQUEST_CANCELRECORD:
      cursor.CancelRecord();
      return {};
    case REQUEST_FLUSHBUFFERS:
      cursor.FlushBuffers(Flag(items, 1), Flag(items, 2), Flag(items, 3), Flag(items, 4), Flag(items, 5));
      return {};
    case REQUEST_FLUSHOSBUFFERS:
      cursor.FlushOSBuffers();
      return {};
    case REQUEST_REFRESH:
      ApplyPosition(cursor, items, 1);
      cursor.Refresh();
      return withInfo({});
    case REQUEST_SETTOBOOKMARK: {
      const bool reached =
          cursor.SetToBookmark(ItemBytes(Item(items, 1)), Flag(items, 2), Flag(items, 3));
      return withInfo({Byte(reached ? 1 : 0)});
    }
    case REQUEST_FIND: {
      ApplyPosition(cursor, items, 1);
      const bool wantRecord = Flag(items, 8);
      std::vector<uint8_t> record(cursor.RecordBufferSize);
      // The record buffer is passed just when the client wants the found record; otherwise the
      // call gets null and the reply has no record.
      const bool found = cursor.Find(true, reinterpret_cast<const uint8_t*>(Item(items, 4).data()),
                                     Value<int32_t>(items, 5), Flag(items, 6), Value<uint8_t>(items, 7),
                                     wantRecord ? record.data() : nullptr);
      reply = withInfo({Byte(found ? 1 : 0)});
      if (wantRecord) reply.push_back(Record(cursor, record));
      return reply;
    }
    case REQUEST_SETRANGE:
      ApplyPosition(cursor, items, 1);
      cursor.SetRange(true, reinterpret_cast<const uint8_t*>(Item(items, 4).data()), Value<int32_t>(items, 5),
                      reinterpret_cast<const uint8_t*>(Item(items, 6).data()), Value<int32_t>(items, 7));
      return withInfo({});
    case REQUEST_RESETRANGE:
      ApplyPosition(cursor, items, 1);
      cursor.ResetRange();
      return withInfo({});
    case REQUEST_TABLEISLOCKED:
      return {Byte(cursor.TableIsLocked() ? 1 : 0)};
    case REQUEST_RECORDISLOCKED:
      ApplyPosition(cursor, items, 1);
      return {Byte(cursor.RecordIsLocked() ? 1 : 0)};
    case REQUEST_WRITELOCKTABLE:
      cursor.UserWriteLockTable();
      return withInfo({});
    case REQUEST_WRITEUNLOCKTABLE:
      cursor.UserWriteUnlockTable();
      return {};
    case REQUEST_WRITEUNLOCKRECORD:
      ApplyPosition(cursor, items, 1);
      cursor.UserWriteUnlockRecord(Value<int32_t>(items, 4), false);
      return {};
    case REQUEST_LOCKSEMAPHORE:
      return {Byte(cursor.UserLockSemaphore(Value<int32_t>(items, 1)) ? 1 : 0)};
    case REQUEST_UNLOCKSEMAPHORE:
      return {Byte(cursor.UserUnlockSemaphore(Value<int32_t>(items, 1)) ? 1 : 0)};
    case REQUEST_SETTORECBUF: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 1);
      return withInfo({U16(cursor.SetToRecordBuffer(record.data(), Flag(items, 2)))});
    }
    case REQUEST_OPENBLOB: {
      // The two forms differ in request and reply, so the version is looked at before any item is
      // read.
      if (FOptions.Version >= 31100) return OpenBlobWithContent(cursor, items);
      ApplyPosition(cursor, items, 1);
      std::vector<uint8_t> record = RecordFrom(cursor, items, 5);
      int32_t size = 0;
      const uint16_t status = cursor.OpenBlob(blobField(4), record.data(), Value<uint8_t>(items, 6), Flag(items, 7),
                                              Flag(items, 8), size);
      reply = {U16(status), Record(cursor, record)};
      PackInfo(cursor, reply);
      return reply;
    }
    case REQUEST_FREEBLOB: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
      const uint16_t status = cursor.FreeBlob(blobField(1), record.data(), Flag(items, 3), Flag(items, 4));
      // From 3.11 the status is the whole reply; an older client also gets the record back.
      if (FOptions.Version >= 31100) return {U16(status)};
      return {U16(status), Record(cursor, record)};
    }
    case REQUEST_FREEALLBLOBS:
      cursor.FreeAllBlobs(Flag(items, 1), false);
      return {};
    case REQUEST_GETBLOB: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
      // A negative count is treated as 0, so that the buffer size is valid.
      const int32_t count = std::max(Value<int32_t>(items, 4), 0);
      std::string bytes(static_cast<std::size_t>(count), '\0');
      int32_t read = 0;
      const uint16_t status = cursor.GetBlob(blobField(1), record.data(), Value<int32_t>(items, 3), bytes.data(),
                                             count, read, Flag(items, 5));
      // The buffer was made for the requested count. It is cut to what was read, which is less
      // near the end of a BLOB.
      bytes.resize(static_cast<std::size_t>(read));
      return {U16(status), I32(read), bytes};
    }
    case REQUEST_PUTBLOB: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
      const std::string& bytes = Item(items, 5);
      const uint16_t status = cursor.PutBlob(blobField(1), record.data(), Value<int32_t>(items, 3), bytes.data(),
                                             static_cast<int32_t>(bytes.size()), Flag(items, 6));
      return {U16(status), Record(cursor, record)};
    }
    case REQUEST_TRUNCATEBLOB: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
      const uint16_t status =
          cursor.TruncateBlob(blobField(1), record.data(), Value<int32_t>(items, 3), Flag(items, 4));
      return {U16(status), Record(cursor, record)};
    }
    case REQUEST_GETBLOBSIZE: {
      std::vector<uint8_t> record = RecordFrom(cursor, items, 2);
      int32_t size = 0;
      const uint16_t status = cursor.GetBlobSize(blobField(1), record.data(), size, Flag(items, 3));
      return {U16(status), I32(size)};
    }
    case REQUEST_BEGINBUFFERLOAD: {
      // The load has to begin before the buffer's size is asked for. The whole image goes back in
      // one reply, and a separate request ends the load.
      cursor.BeginBufferLoad();
      std::string image(static_cast<std::size_t>(cursor.GetBufferSize()), '\0');
      cursor.LoadFromBuffer(reinterpret_cast<uint8_t*>(image.data()), 0, static_cast<int32_t>(image.size()));
      return {I32(static_cast<int32_t>(image.size())), image};
    }
    case REQUEST_ENDBUFFERLOAD:
      cursor.EndBufferLoad();
      return {};
    case REQUEST_BEGINBUFFERSAVE:
      cursor.BeginBufferSave();
      return {};
    case REQUEST_ENDBUFFERSAVE: {
      const std::string& image = Item(items, 2);
      // Stores the image and ends the save in the same request; the begin request must have come
      // before it. Static information is sent again because the table's contents and structure may
      // have been replaced.
      cursor.SaveToBuffer(reinterpret_cast<const uint8_t*>(image.data()), 0, static_cast<int32_t>(image.size()));
      cursor.EndBufferSave();
      PackStaticInfo(cursor, reply);
      PackInfo(cursor, reply);
      return reply;
    }
    case REQUEST_GETDATAHEADER: {
      // Requests that name a table set the name and the in-memory flag on the cursor first, as
      // they carry these in place of relying on an earlier opening.
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      TDataHeader header;
      cursor.GetDataHeader(header);
      return {Bytes(&header, DataHeaderSize)};
    }
    case REQUEST_DELETETABLE:
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      cursor.DeleteTable();
      return {};
    case REQUEST_RENAMETABLE:
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      cursor.RenameTable(Item(items, 3));
      return {};
    case REQUEST_EMPTYTABLE:
      cursor.EmptyTable();
      return withInfo({});
    case REQUEST_OPTIMIZETABLE:
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      cursor.SetExclusive(true);
      cursor.OptimizeTable(Item(items, 3), Flag(items, 4), Flag(items, 5));
      return {};
    case REQUEST_COPYTABLE: {
      // Every database name of this server is its one directory.
      const std::string database = Item(items, 1).empty() ? std::string() : FDirectory;
      cursor.CopyTable(database, Item(items, 2), Flag(items, 3), Flag(items, 4));
      return withInfo({});
    }
    case REQUEST_REPAIRTABLE: {
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      cursor.SetExclusive(true);
      // The eighth item is optional: a request with seven items or fewer leaves force at false.
      const bool force = items.size() > 7 && Flag(items, 7);
      const bool valid = cursor.RepairTable(Flag(items, 3), Flag(items, 4), Flag(items, 5), Flag(items, 6), force);
      return {Byte(valid ? 1 : 0)};
    }
    case REQUEST_UPGRADETABLE:
      cursor.SetTableName(Item(items, 1));
      cursor.SetInMemory(Flag(items, 2));
      cursor.SetExclusive(true);
      cursor.UpgradeTable(Flag(items, 3), Flag(items, 4));
      return {};
    case REQUEST_TEXTINDEXPARAMS: {
      // Must run first, since it is what brings the cursor's stop words and character sets up to
      // date for the reply.
      cursor.GetTextIndexParams();
      reply.push_back(I32(cursor.StopWords.Count()));
      for (int i = 0; i < cursor.StopWords.Count(); ++i) reply.push_back(cursor.StopWords.Strings(i));
      reply.push_back(CharSetToString(cursor.SpaceChars));
      reply.push_back(CharSetToString(cursor.IncludeChars));
      return reply;
    }
    case REQUEST_CREATETABLE:
      CreateTable(cursor, items);
      return {};
    case REQUEST_RESTRUCTURETABLE:
      RestructureTable(cursor, items);
      return {};
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE:
      Transfer(code, cursor, items);
      return withInfo({});
    case REQUEST_READRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK:
      return ReadBlock(code, cursor, items);
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
      return PostBlock(code, cursor, items);
    case REQUEST_ADDEXPRFILTER:
      return AddFilter(cursor, items);
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER:
      return FilterRequest(code, cursor, items);
    case REQUEST_DELETERECORDBLOCK: {
      const int32_t count = Value<int32_t>(items, 1);
      std::vector<uint8_t> records;
      std::vector<uint8_t> bookmarks;
      // The records come first as a block, then the bookmarks. With a count of 2 the records are
      // items 2 and 3 and the bookmarks 4 and 5.
      for (int32_t i = 0; i < count; ++i) {
        const std::string& record = Item(items, 2 + static_cast<std::size_t>(i));
        records.insert(records.end(), record.begin(), record.end());
        const std::string& bookmark = Item(items, 2 + static_cast<std::size_t>(count + i));
        bookmarks.insert(bookmarks.end(), bookmark.begin(), bookmark.end());
      }
      int32_t deleted = 0;
      // The records are joined in one buffer, which the reply cuts up again at multiples of
      // RecordBufferSize. All of them are sent back, whatever number was deleted.
      cursor.DeleteRecordBlock(count, deleted, records.data(), bookmarks);
      reply = withInfo({});
      reply.push_back(I32(deleted));
      for (int32_t i = 0; i < count; ++i)
        reply.push_back(Bytes(records.data() + static_cast<std::size_t>(i) * cursor.RecordBufferSize,
                              cursor.RecordBufferSize));
      return reply;
    }
    default:
      RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "request " + std::to_string(code) + " is not served");
  }
}

// The child's whole life. It takes clients one after another until the deadline passes or getppid
// no longer gives the owner, which happens once the owner has gone. It ends with _exit, so the
// exit handlers and buffered output copied from the test process do not run a second time.
[[noreturn]] void ServeUntilDeadline(int listener, const std::string& directory, const TEngineServerOptions& options,
                                     pid_t owner) {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(options.DeadlineMs);
  while (TClock::now() < deadline && ::getppid() == owner) {
    pollfd entry{listener, POLLIN, 0};
    // The short wait brings the loop back to check deadline and owner while no client connects.
    if (::poll(&entry, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      // The inner block destroys the connection object, with its cursors and databases, before the
      // socket is closed.
      TServerConnection served(connection, directory, options);
      served.Serve(deadline);
    }
    ::close(connection);
  }
  ::_exit(0);
}

}  // namespace

// Opens the listening socket in the owner and then forks. A client can connect as soon as the
// constructor returns, because the socket already listens and the system holds the connection
// until the child accepts it.
TEngineServer::TEngineServer(const std::string& directory, TEngineServerOptions options) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // The port was left at 0, so the system picks a free one at bind, and getsockname reads it back
  // into address. The steps depend on each other and run left to right, stopping at the first
  // failure.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the engine server cannot listen on 127.0.0.1");
  }
  FPort = ntohs(address.sin_port);
  // Taken before the fork, so that the child has the owner's number even if the owner ends at
  // once.
  const pid_t owner = ::getpid();
  FChild = ::fork();
  if (FChild < 0) throw std::runtime_error("the engine server cannot start");
  // The child does not come back from this call, so the lines after it and the rest of the test
  // run in the owner alone.
  if (FChild == 0) ServeUntilDeadline(listener, directory, options, owner);
  ::close(listener);
}

TEngineServer::~TEngineServer() {
  Stop();
}

// Does nothing without a child, so it may be called by hand and again by the destructor. The check
// also keeps -1 away from kill, where it would address every process it may signal.
void TEngineServer::Stop() {
  if (FChild <= 0) return;
  ::kill(FChild, SIGTERM);
  // Waiting collects the ended child, which would otherwise remain as a zombie until the test
  // process ends.
  int status = 0;
  ::waitpid(FChild, &status, 0);
  FChild = -1;
}

}  // namespace kestrova::remote_tests
