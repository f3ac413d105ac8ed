// Moves of a table's files that a kill cannot leave half done: replacing a table's files by a new
// table's (optimise, restructure, upgrade, repair) and renaming a table each move up to three
// files, one rename at a time. Before the first move, a journal beside the table names every move;
// the next open, creation, deletion, rename or existence check of the table, in any program,
// completes the moves or takes them back from what it finds on disk. Any thread; a set of moves is
// used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// A table's file through the registry, as the table files reach it: names match in any letter
// case, and a file another program has open is never moved or deleted. On disk, or (inMemory) in
// the in-memory file system. Moving and removing raise the file's error.
bool TableFileExists(const std::string& name, bool inMemory);
void MoveTableFile(const std::string& from, const std::string& to, bool inMemory);
void RemoveTableFile(const std::string& name, bool inMemory);

// The journal of a table: its directory and name as the table's files are named (with or without
// ".DAT"), with this extension.
inline constexpr const char* TableMovesJournalExtension = ".JNL";

// A set of moves, written to its journal before the first move and carried out in order. The
// first move is the one that decides: until it is done, a kill leaves the files as they were
// (the next look takes back what the set made beforehand); once it is done, the next look
// completes the rest. So the first move must take the first file of the table away (its data
// file, which says that a table exists). How far a set got is read from the names alone: each
// move's source was there when the journal was written and nothing else gives it back but a later
// move of the set, and every target that must be free was freed before the journal (a move never
// replaces a file).
class TTableFileMoves {
 public:
  // journalTables: the tables beside which the journal is written, each a directory and table
  // name; the first is the one every program locks first. durable: the journal, the moved files
  // and the directory are synced, so that a power cut leaves them as a kill would.
  TTableFileMoves(std::vector<std::string> journalTables, bool durable);
  // A set begun and neither finished nor undone keeps its journal (a failed undo): the next look
  // at the table completes it.
  ~TTableFileMoves();
  TTableFileMoves(const TTableFileMoves&) = delete;
  TTableFileMoves& operator=(const TTableFileMoves&) = delete;

  // A move of a file that is there now; left out when the file is not there. deleteWhenDone: the
  // moved file is deleted once every move is done (a backup that is not kept).
  void AddMove(const std::string& from, const std::string& to, bool deleteWhenDone = false);
  // A file put under a name of the set's own (staging) after the journal is written, and moved
  // from there by AddMoveFromStaging; taken back to builtName, or deleted, when the set is
  // undone. Staged in the order in which they move in.
  void AddStaged(const std::string& builtName, const std::string& stagingName);
  // A move from a staging name (see AddStaged): the file is known by that name alone.
  void AddMoveFromStaging(const std::string& stagingName, const std::string& to);

  // Writes and locks the journal, stages the staged files and makes every move, then deletes
  // what is deleted when done and the journal. A failure at any step takes every move back and
  // the staged files to their built names, removes the journal and raises the step's error;
  // when a move cannot be taken back, the journal stays and the next look at the table
  // completes the set. Raises 11013, before anything is done, while another program's set holds
  // the table.
  void Run();

 private:
  struct TMove;
  struct TStaged;
  struct TJournal;
  void OrderStagedAsTheirMoves();
  void WriteJournals();
  void SyncStagedFiles();
  void UndoAfterFailure(std::size_t movesDone, std::size_t stagedDone) noexcept;
  void Finish() noexcept;
  void RemoveJournals() noexcept;

  std::vector<std::string> FJournalTables;
  bool FDurable;
  std::vector<TMove> FMoves;
  std::vector<TStaged> FStaged;
  std::vector<std::unique_ptr<TJournal>> FJournals;
  bool FKeepJournal = false;
};

// Completes or takes back a set of moves that a kill cut off, when the table (a directory and
// table name) has a journal beside it; nothing otherwise, and nothing for an in-memory table.
// Raises 11013 when another program's set is running on the table, and the error of a move that
// fails (the journal then stays for the next try).
void RecoverTableFileMoves(const std::string& tablePath, bool inMemory);

}  // namespace kestrova
