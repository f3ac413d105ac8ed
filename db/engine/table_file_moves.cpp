// Journaled moves of table files; see table_file_moves.h.
#include "db/engine/table_file_moves.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/io/file_system.h"

namespace kestrova {

bool TableFileExists(const std::string& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  return file.Exists();
}

void MoveTableFile(const std::string& from, const std::string& to, bool inMemory) {
  TFileHandler file;
  file.FileName = from;
  file.InMemory = inMemory;
  file.RenameFile(to);
}

void RemoveTableFile(const std::string& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  file.DeleteFile();
}

namespace {

void RemoveIfThere(const std::string& name) {
  if (TableFileExists(name, false)) RemoveTableFile(name, false);
}

[[noreturn]] void RaiseInUse(const std::string& tablePath) {
  RaiseError(QORVEX_OSEACCES, {}, {}, {}, ToShortString(tablePath), {}, {},
             "another program is moving the table's files");
}

// ---------------------------------------------------------------------------------------------
// The journal's bytes: a fixed mark, the journals, the moves, the staged files, and a checksum of
// everything before it, which tells a journal that a kill cut while it was written (or damage).

constexpr char JournalMark[8] = {'Q', 'V', 'X', 'M', 'O', 'V', 'E', '1'};
// No name in a journal is longer: the engine's paths are short strings.
constexpr uint32_t MaxJournalText = 4096;
constexpr uint32_t MaxJournalItems = 64;
// Any larger file is no journal of ours.
constexpr int64_t MaxJournalSize = 256 * 1024;

enum TMoveFlags : uint8_t {
  MoveTargetAbsent = 1,   // nothing had the target's name when the journal was written
  MoveDeleteWhenDone = 2  // the moved file goes once every move is done
};

uint64_t Checksum(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

class TJournalWriter {
 public:
  void Integer(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) FBytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  void Text(const std::string& text) {
    Integer(text.size(), 4);
    FBytes += text;
  }
  std::string Finish() {
    Integer(Checksum(FBytes), 8);
    return FBytes;
  }
  std::string FBytes{JournalMark, sizeof JournalMark};
};

class TJournalReader {
 public:
  explicit TJournalReader(const std::string& bytes) : FBytes(bytes) {}
  bool Valid() const {
    if (FBytes.size() < sizeof JournalMark + 8) return false;
    if (std::memcmp(FBytes.data(), JournalMark, sizeof JournalMark) != 0) return false;
    const std::string body = FBytes.substr(0, FBytes.size() - 8);
    TJournalReader tail(FBytes);
    tail.FAt = FBytes.size() - 8;
    uint64_t stored = 0;
    return tail.Integer(stored, 8) && stored == Checksum(body);
  }
  bool Integer(uint64_t& value, int bytes) {
    if (FBytes.size() - FAt < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(FBytes[FAt++])) << (8 * i);
    return true;
  }
  bool Text(std::string& text) {
    uint64_t length = 0;
    if (!Integer(length, 4) || length > MaxJournalText || FBytes.size() - FAt < length) return false;
    text = FBytes.substr(FAt, length);
    FAt += length;
    return true;
  }
  bool Count(uint64_t& count) { return Integer(count, 4) && count <= MaxJournalItems; }
  std::size_t FAt = sizeof JournalMark;

 private:
  const std::string& FBytes;
};

// A name as a journal in the folder stores it: a file of that folder by its name alone (marked
// 'F'), so that a folder moved or renamed with its files keeps its journals' meaning; any other
// path as it is (marked 'P').
std::string StoredName(const std::string& path, const std::string& folder) {
  if (FsParentDirectory(path) == folder) return "F" + FsBaseName(path);
  return "P" + path;
}

std::string NameFromStored(const std::string& stored, const std::string& folder) {
  if (stored.empty()) return {};
  if (stored[0] == 'F') return (folder == "." ? std::string() : folder + "/") + stored.substr(1);
  return stored.substr(1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The set's parts.

struct TTableFileMoves::TMove {
  std::string From;
  std::string To;
  uint8_t Flags = 0;
};

struct TTableFileMoves::TStaged {
  std::string Built;
  std::string Staging;
};

// One journal file, open and locked while the set or a recovery holds it.
struct TTableFileMoves::TJournal {
  std::string Path;
  TFsDescriptor Descriptor;
};

namespace {

// The journal's path for a table; named after the data file as it is spelled on disk, when there
// is one, so that every program finds it whatever letter case it names the table in.
std::string JournalPathFor(const std::string& tablePath) {
  const std::string dataFile = EnsureFileExt(tablePath, ".DAT", ".DAT");
  std::string actual;
  if (FsLookupName(dataFile, actual) == 0) return EnsureFileExt(actual, ".DAT", TableMovesJournalExtension);
  return EnsureFileExt(tablePath, ".DAT", TableMovesJournalExtension);
}

// The journal that lies beside the table, or empty.
std::string FindJournal(const std::string& tablePath) {
  const std::string given = EnsureFileExt(tablePath, ".DAT", TableMovesJournalExtension);
  if (FsExists(given)) return given;
  const std::string dataFile = EnsureFileExt(tablePath, ".DAT", ".DAT");
  std::string actual;
  if (FsLookupName(dataFile, actual) == 0) {
    // The data file is there: its journal has its spelling.
    const std::string spelled = EnsureFileExt(actual, ".DAT", TableMovesJournalExtension);
    return spelled != given && FsExists(spelled) ? spelled : std::string();
  }
  // No data file: the moves may have taken it; the journal may be spelled in another case.
  if (FsLookupName(given, actual) == 0) return actual;
  return {};
}

// Takes the journal's lock, waiting a little for a program that holds it for a moment; false when
// it is held for longer (a set that is running).
bool LockJournal(int fd) {
  // Within what a window may take.
  constexpr auto Patience = std::chrono::milliseconds(400);
  const auto until = std::chrono::steady_clock::now() + Patience;
  for (;;) {
    const int result = FsTakeShareLocks(fd, FsModeReadWriteExclusive, true);
    if (result == 0) return true;
    if (result != FsShareConflict || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SameFile(int fd, const std::string& path) {
  TFsStat open;
  TFsStat named;
  return FsFileStat(fd, open) == 0 && FsStat(path, named) == 0 && open.Device == named.Device &&
         open.Inode == named.Inode;
}

// Creates the journal under its name, locked before anything is written to it, and writes it
// whole. A journal is only found locked (its set runs) or complete, or cut by a kill while it was
// written, which its checksum tells.
int CreateJournal(const std::string& path, const std::string& bytes, bool durable, TFsDescriptor& descriptor) {
  int fd = -1;
  int result = FsOpen(path, FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd);
  if (result != 0) return result;
  descriptor = TFsDescriptor(fd);
  // A program that found the empty file before the lock may have taken it for a cut journal and
  // removed it: then this one is no journal.
  if ((result = FsTakeShareLocks(fd, FsModeReadWriteExclusive, true)) == 0 && !SameFile(fd, path)) {
    result = FsShareConflict;
  }
  std::size_t done = 0;
  if (result == 0) result = FsWrite(fd, bytes.data(), bytes.size(), 0, done);
  if (result == 0 && durable) result = FsSync(fd);
  if (result != 0) {
    if (SameFile(fd, path)) FsUnlink(path);
    descriptor.Close();
    return result;
  }
  if (durable) FsSyncDirectory(FsParentDirectory(path));
  return 0;
}

// The journal's bytes, read whole.
int ReadJournal(int fd, std::string& bytes) {
  TFsStat info;
  int result = FsFileStat(fd, info);
  if (result != 0) return result;
  bytes.assign(static_cast<std::size_t>(std::min<int64_t>(info.Size, MaxJournalSize)), '\0');
  std::size_t done = 0;
  if ((result = FsRead(fd, bytes.data(), bytes.size(), 0, done)) != 0) return result;
  bytes.resize(done);
  return 0;
}

// Opens the journal for reading its bytes and for its lock; ENOENT when it is gone.
int OpenJournal(const std::string& path, TFsDescriptor& descriptor, std::string& bytes) {
  int fd = -1;
  const int result = FsOpen(path, FsOpenReadWrite, fd);
  if (result != 0) return result;
  descriptor = TFsDescriptor(fd);
  return ReadJournal(fd, bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The set as its program runs it.

TTableFileMoves::TTableFileMoves(std::vector<std::string> journalTables, bool durable)
    : FJournalTables(std::move(journalTables)), FDurable(durable) {}

TTableFileMoves::~TTableFileMoves() = default;

void TTableFileMoves::AddMove(const std::string& from, const std::string& to, bool deleteWhenDone) {
  if (!TableFileExists(from, false)) return;
  FMoves.push_back({from, to, static_cast<uint8_t>(deleteWhenDone ? MoveDeleteWhenDone : 0)});
}

void TTableFileMoves::AddStaged(const std::string& builtName, const std::string& stagingName) {
  FStaged.push_back({builtName, stagingName});
}

void TTableFileMoves::AddMoveFromStaging(const std::string& stagingName, const std::string& to) {
  FMoves.push_back({stagingName, to, 0});
}

void TTableFileMoves::OrderStagedAsTheirMoves() {
  // Staged in the order they move in: the last one staged is the last to move in, so that its
  // staging name's absence says either that staging was cut (nothing of the table moved yet) or
  // that every move was made.
  std::vector<TStaged> ordered;
  for (const TMove& move : FMoves) {
    for (const TStaged& staged : FStaged)
      if (staged.Staging == move.From) ordered.push_back(staged);
  }
  FStaged = std::move(ordered);
}

void TTableFileMoves::Run() {
  if (FMoves.empty()) return;
  OrderStagedAsTheirMoves();
  for (TMove& move : FMoves) {
    if (!TableFileExists(move.To, false)) move.Flags |= MoveTargetAbsent;
  }
  WriteJournals();
  std::size_t staged = 0;
  std::size_t moved = 0;
  try {
    for (; staged < FStaged.size(); ++staged) MoveTableFile(FStaged[staged].Built, FStaged[staged].Staging, false);
    if (FDurable) SyncStagedFiles();
    for (; moved < FMoves.size(); ++moved) MoveTableFile(FMoves[moved].From, FMoves[moved].To, false);
  } catch (...) {
    UndoAfterFailure(moved, staged);
    throw;
  }
  Finish();
}

void TTableFileMoves::WriteJournals() {
  // A rename that changes only the letter case names one journal twice.
  std::vector<std::string> paths;
  for (const std::string& table : FJournalTables) {
    const std::string path = JournalPathFor(table);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::string folder = FsParentDirectory(path);
    TJournalWriter writer;
    writer.Integer(paths.size(), 4);
    // Every journal of the set, this one included.
    for (const std::string& other : paths) writer.Text(StoredName(other, folder));
    writer.Integer(FMoves.size(), 4);
    for (const TMove& move : FMoves) {
      writer.Text(StoredName(move.From, folder));
      writer.Text(StoredName(move.To, folder));
      writer.Integer(move.Flags, 1);
    }
    writer.Integer(FStaged.size(), 4);
    for (const TStaged& staged : FStaged) {
      writer.Text(StoredName(staged.Built, folder));
      writer.Text(StoredName(staged.Staging, folder));
    }
    const std::string bytes = writer.Finish();

    auto journal = std::make_unique<TJournal>();
    const int result = CreateJournal(path, bytes, FDurable, journal->Descriptor);
    if (result != 0) {
      // Nothing is moved yet: the journals written so far go.
      RemoveJournals();
      if (result == EEXIST || result == FsShareConflict) {
        RaiseInUse(EnsureFileExt(path, TableMovesJournalExtension, ".DAT"));
      }
      RaiseError(QORVEX_OSEACCES, {}, {}, {}, ToShortString(path), {}, {}, FsErrorMessage(result));
    }
    journal->Path = path;
    FJournals.push_back(std::move(journal));
  }
}

void TTableFileMoves::SyncStagedFiles() {
  // The new files must be on disk before the first move makes them the table.
  for (const TStaged& staged : FStaged) {
    int fd = -1;
    if (FsOpen(staged.Staging, FsOpenReadOnly, fd) != 0) continue;
    TFsDescriptor descriptor(fd);
    const int result = FsSync(fd);
    if (result != 0) {
      RaiseError(QORVEX_WRITEERR, {}, {}, {}, ToShortString(staged.Staging), {}, {}, FsErrorMessage(result));
    }
  }
  for (const std::unique_ptr<TJournal>& journal : FJournals) FsSyncDirectory(FsParentDirectory(journal->Path));
}

void TTableFileMoves::UndoAfterFailure(std::size_t movesDone, std::size_t stagedDone) noexcept {
  for (std::size_t i = movesDone; i-- > 0;) {
    try {
      MoveTableFile(FMoves[i].To, FMoves[i].From, false);
    } catch (...) {
      // The table is split and cannot be put back now: the journal stays, and the next look at
      // the table completes the moves, which the first one decided.
      FKeepJournal = true;
      FJournals.clear();
      return;
    }
  }
  for (std::size_t i = stagedDone; i-- > 0;) {
    try {
      MoveTableFile(FStaged[i].Staging, FStaged[i].Built, false);
    } catch (...) {
      try {
        RemoveIfThere(FStaged[i].Staging);
      } catch (...) {
        // The journal still names the file, and the next look deletes it.
        FKeepJournal = true;
      }
    }
  }
  if (FKeepJournal) {
    FJournals.clear();
    return;
  }
  RemoveJournals();
}

void TTableFileMoves::Finish() noexcept {
  for (const TMove& move : FMoves) {
    if ((move.Flags & MoveDeleteWhenDone) == 0) continue;
    try {
      RemoveIfThere(move.To);
    } catch (...) {
      // A backup left behind is replaced by the next one.
    }
  }
  if (FDurable) {
    for (const std::unique_ptr<TJournal>& journal : FJournals) FsSyncDirectory(FsParentDirectory(journal->Path));
  }
  RemoveJournals();
}

void TTableFileMoves::RemoveJournals() noexcept {
  // The first journal goes last: while it is there, its lock keeps out every other program.
  for (std::size_t i = FJournals.size(); i-- > 0;) FsUnlink(FJournals[i]->Path);
  FJournals.clear();
}

// ---------------------------------------------------------------------------------------------
// A set cut off, as the next look at its table finds it.

namespace {

struct TFoundMove {
  std::string From;
  std::string To;
  uint8_t Flags = 0;
};

struct TFoundSet {
  std::vector<std::string> Journals;
  std::vector<TFoundMove> Moves;
  std::vector<std::string> Staging;
};

bool ReadSet(const std::string& bytes, const std::string& folder, TFoundSet& set) {
  TJournalReader reader(bytes);
  if (!reader.Valid()) return false;
  uint64_t count = 0;
  if (!reader.Count(count) || count == 0) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    if (!reader.Text(name)) return false;
    set.Journals.push_back(NameFromStored(name, folder));
  }
  if (!reader.Count(count) || count == 0) return false;
  for (uint64_t i = 0; i < count; ++i) {
    TFoundMove move;
    uint64_t flags = 0;
    if (!reader.Text(move.From) || !reader.Text(move.To) || !reader.Integer(flags, 1)) return false;
    move.From = NameFromStored(move.From, folder);
    move.To = NameFromStored(move.To, folder);
    move.Flags = static_cast<uint8_t>(flags);
    set.Moves.push_back(move);
  }
  if (!reader.Count(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string built;
    std::string staging;
    if (!reader.Text(built) || !reader.Text(staging)) return false;
    set.Staging.push_back(NameFromStored(staging, folder));
  }
  return true;
}

// How far the set got, from the names alone (a copied folder keeps its meaning): a move is made
// once its source is gone, unless a later move was made, which needs every earlier one. Every
// source was there when the journal was written, but the staged files, which come after it in the
// order they move in: the last of them missing means either that staging was cut, when nothing
// of the table has moved and completing changes nothing, or that every move was made. The
// number of moves made, from the first.
std::size_t MovesMade(const TFoundSet& set) {
  for (std::size_t i = set.Moves.size(); i-- > 0;) {
    if (!TableFileExists(set.Moves[i].From, false)) return i + 1;
  }
  return 0;
}

// A target the set made part way (a copy to another file system that a kill cut) goes before the
// move is made again or taken back; a file that had the name before the set is never touched.
void RemovePartialTarget(const TFoundMove& move) {
  if ((move.Flags & MoveTargetAbsent) != 0) RemoveIfThere(move.To);
}

void CompleteOrTakeBack(const TFoundSet& set) {
  const std::size_t made = MovesMade(set);
  if (made == 0) {
    // The deciding move was not made: nothing of the table moved. What the set made goes, the
    // last staged first, so that a kill meanwhile leaves what a cut staging leaves.
    RemovePartialTarget(set.Moves.front());
    for (std::size_t i = set.Staging.size(); i-- > 0;) RemoveIfThere(set.Staging[i]);
    return;
  }
  for (std::size_t i = made; i < set.Moves.size(); ++i) {
    RemovePartialTarget(set.Moves[i]);
    MoveTableFile(set.Moves[i].From, set.Moves[i].To, false);
  }
  for (const TFoundMove& move : set.Moves) {
    if ((move.Flags & MoveDeleteWhenDone) != 0) RemoveIfThere(move.To);
  }
  // Staged files a cut staging left, when nothing moved.
  for (std::size_t i = set.Staging.size(); i-- > 0;) RemoveIfThere(set.Staging[i]);
}

// The journals of the set, locked first to last, each with the file it was when locked.
class TLockedJournals {
 public:
  // False when one of them is held by a running set.
  bool Lock(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      int fd = -1;
      if (FsOpen(path, FsOpenReadWrite, fd) != 0) continue;
      TFsDescriptor descriptor(fd);
      if (!LockJournal(fd)) return false;
      // Taken away meanwhile by a program that completed the set: nothing of it to lock.
      if (!SameFile(fd, path)) continue;
      FLocked.push_back({path, std::move(descriptor)});
    }
    return true;
  }
  void RemoveAll() {
    for (std::size_t i = FLocked.size(); i-- > 0;) FsUnlink(FLocked[i].first);
  }

 private:
  std::vector<std::pair<std::string, TFsDescriptor>> FLocked;
};

}  // namespace

void RecoverTableFileMoves(const std::string& tablePath, bool inMemory) {
  if (inMemory) return;
  const std::string journal = FindJournal(tablePath);
  if (journal.empty()) return;
  TFsDescriptor descriptor;
  std::string bytes;
  if (OpenJournal(journal, descriptor, bytes) != 0) return;
  TFoundSet set;
  if (!ReadSet(bytes, FsParentDirectory(journal), set)) {
    // Being written, or cut by a kill while it was: its writer holds the lock until it is whole.
    if (!LockJournal(descriptor.Get())) RaiseInUse(tablePath);
    if (!SameFile(descriptor.Get(), journal)) return;
    // Read again under the lock: its writer may have made it whole before it was cut.
    if (ReadJournal(descriptor.Get(), bytes) != 0) return;
    if (!ReadSet(bytes, FsParentDirectory(journal), set)) {
      // A journal cut before it was whole: nothing of its set was moved.
      FsUnlink(journal);
      return;
    }
  }
  descriptor.Close();
  TLockedJournals locked;
  if (!locked.Lock(set.Journals)) RaiseInUse(tablePath);
  // Another program may have completed the set and removed its journals while this one waited.
  if (!FsExists(journal)) return;
  CompleteOrTakeBack(set);
  if (!set.Journals.empty()) FsSyncDirectory(FsParentDirectory(set.Journals.front()));
  locked.RemoveAll();
}

}  // namespace kestrova
