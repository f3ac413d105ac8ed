// Watches the transactions that a database's statements start and end: as a START TRANSACTION
// is about to run it takes the image of every table of the database's folder, and once a
// ROLLBACK has ended the transaction each of those tables must show that image again. A table
// the transaction dropped is left aside: a drop of a table the transaction has not used is none
// of the transaction's, and no rollback gives it back. So is a transaction in which a statement
// with a COMMIT INTERVAL ran, which commits the transaction's changes so far at each interval.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "db/engine/data_directory.h"
#include "db/sql/data_query.h"
#include "db/sql/qorvexsq.h"
#include "db/sql/query_statement.h"
#include "db/support/string_functions.h"
#include "fuzz_check.h"
#include "table_image.h"

namespace kestrova::fuzz {

class TRollbackWatch {
 public:
  TRollbackWatch(TDataDirectory* directory, std::filesystem::path folder)
      : FDirectory(directory), FFolder(std::move(folder)) {}

  // Watches every statement of the statement's text (a script's too) as it is prepared.
  void Watch(TQueryStatement& statement) {
    statement.SetQueryStatementCallback(reinterpret_cast<intptr_t>(this), StatementPrepared);
  }

  // The transaction ended by a rollback of the caller's own.
  void RolledBack() { FEnding = skRollback; }

  // Checks a transaction that ended since the last call: after each line, and as each statement
  // of a script is prepared, since the one before it may have ended it.
  void CheckEnded() {
    if (!FBegan || FDirectory->InTransaction) return;
    if (FEnding == skRollback) ExpectBeganImage();
    FBegan.reset();
  }

 private:
  using TFolderImage = std::map<std::string, TTableImage>;

  static bool StatementPrepared(intptr_t self, TQueryStatementBase* statement, uint8_t kind, bool, bool, bool) {
    reinterpret_cast<TRollbackWatch*>(self)->Prepared(*static_cast<TQueryStatement*>(statement), kind);
    return true;
  }

  void Prepared(const TQueryStatement& statement, uint8_t kind) {
    CheckEnded();
    const bool running = FDirectory->InTransaction;
    if (kind == skStartTransaction && !running) {
      FBegan = FolderImage();
      FDropped.clear();
      FEnding = skNone;
    } else if (running && (kind == skRollback || kind == skCommit)) {
      // The last of them to run ends the transaction; one that fails leaves it running.
      FEnding = kind;
    } else if (kind == skDropTable) {
      const std::string& target = statement.MasterQuery->TargetTableName;
      FDropped.insert(Upper(StripFilePathAndExtension(target, TDataDirectory::TableExtension)));
    } else if (running && statement.MasterQuery->CommitIntervalGiven) {
      FBegan.reset();
    }
  }

  TFolderImage FolderImage() const {
    TFolderImage image;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder)) {
      if (Upper(entry.path().extension().string()) != ".DAT") continue;
      const std::string name = entry.path().stem().string();
      image[Upper(name)] = TableImage(FDirectory, name);
    }
    return image;
  }

  void ExpectBeganImage() const {
    const TFolderImage now = FolderImage();
    for (const auto& [name, began] : *FBegan) {
      if (FDropped.count(name) != 0) continue;
      const auto found = now.find(name);
      if (found != now.end() && found->second == began) continue;
      std::fprintf(stderr, "table %s differs after the rollback from the transaction's start\n", name.c_str());
      Check(false);
    }
  }

  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  TDataDirectory* const FDirectory;
  const std::filesystem::path FFolder;
  // The images as the running transaction began; none outside one.
  std::optional<TFolderImage> FBegan;
  std::set<std::string> FDropped;
  uint8_t FEnding = skNone;
};

}  // namespace kestrova::fuzz
