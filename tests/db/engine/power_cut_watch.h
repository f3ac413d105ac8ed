// What a power cut could make of one table's files, followed through the record of the file
// system's writes and syncs (FsRecordCalls): a file keeps what its last sync made durable and any
// part of the writes since. A change is safe from a power cut when no write of it can reach the
// disk before the write sign does, the sign's clearing cannot reach it before the writes it
// follows, and nothing is left to the system's buffers when the change returns; a new table's data
// header, which makes its files a table, must follow the rest of its files likewise, and the new
// names be made durable. Test threads only.
#pragma once

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/data_header.h"
#include "platform/io/file_system.h"

namespace kestrova::test_support {

// Follows the writes and syncs of the table's files in the folder (as the system names it) while it
// lives, and tells each one that a power cut could turn into a table out of step with no sign, or
// into a lost change.
class TPowerCutWatch {
 public:
  // The sign's byte in the data header, and the version byte, 0 in a header that makes no table
  // yet (see TDataDirectory::DataTableExists).
  static constexpr int64_t WriteSignOffset = offsetof(TDataHeader, WriteSign);
  static constexpr int64_t VersionOffset = 8;

  // With creating, the files are new: no sign guards them, and their data header is what must
  // follow the rest to the disk.
  TPowerCutWatch(const std::string& folder, const std::string& table, bool creating)
      : FFolder(folder), FCreating(creating) {
    for (std::size_t i = 0; i < FFiles.size(); ++i) FFiles[i].Name = table + Extensions[i];
    FsRecordCalls([this](const TFsCall& call) { Take(call); });
  }
  ~TPowerCutWatch() { FsRecordCalls({}); }
  TPowerCutWatch(const TPowerCutWatch&) = delete;
  TPowerCutWatch& operator=(const TPowerCutWatch&) = delete;

  // What was found, with what the change left to the system's buffers when it returned.
  std::vector<std::string> Faults() {
    FsRecordCalls({});
    std::vector<std::string> faults = FFaults;
    for (const TFile& file : FFiles) {
      if (file.Unsynced > 0) faults.push_back(file.Name + " returned with writes not synced");
    }
    if (FSign != 0) faults.push_back("the sign left set");
    if (FCreating && !FFolderSynced) faults.push_back("the new names not made durable");
    return faults;
  }

 private:
  static constexpr std::array<const char*, 3> Extensions = {".DAT", ".IDX", ".BLB"};
  struct TFile {
    std::string Name;
    int Unsynced = 0;
  };

  static std::string PathOf(int fd) {
    std::string path(4096, '\0');
    const ssize_t size =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    path.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return path;
  }

  // The table's file that fd has open, or null.
  TFile* FileOf(const std::string& path) {
    for (TFile& file : FFiles) {
      if (path == FFolder + "/" + file.Name) return &file;
    }
    return nullptr;
  }

  void Take(const TFsCall& call) {
    const std::string path = PathOf(call.Fd);
    if (call.Kind == TFsCallKind::Sync && path == FFolder) FFolderSynced = true;
    TFile* file = FileOf(path);
    if (file == nullptr) return;
    if (call.Kind == TFsCallKind::Sync) {
      file->Unsynced = 0;
      if (file == &FFiles[0]) FSyncedSign = FSign;
      return;
    }
    const std::string where = file->Name + " at " + std::to_string(call.Offset);
    const bool data = file == &FFiles[0];
    const bool write = call.Kind == TFsCallKind::Write;
    const auto covers = [&](int64_t offset) {
      return data && write && call.Offset <= offset &&
             offset < call.Offset + static_cast<int64_t>(call.Bytes.size());
    };
    const auto byteAt = [&](int64_t offset) {
      return static_cast<uint8_t>(call.Bytes[offset - call.Offset]);
    };
    if (FCreating) {
      // The header that makes the files a table.
      if (covers(VersionOffset) && byteAt(VersionOffset) != 0) ExpectAllSynced("the new table's header");
    } else {
      const bool setsSign = covers(WriteSignOffset) && call.Bytes.size() == 1 && byteAt(WriteSignOffset) == 1;
      if (!setsSign && FSyncedSign == 0) FFaults.push_back(where + " written before the sign was on disk");
      if (covers(WriteSignOffset)) {
        const uint8_t sign = byteAt(WriteSignOffset);
        if (sign == 0 && FSign != 0) ExpectAllSynced("the sign cleared");
        FSign = sign;
      }
    }
    ++file->Unsynced;
  }

  void ExpectAllSynced(const std::string& what) {
    for (const TFile& file : FFiles) {
      if (file.Unsynced > 0) FFaults.push_back(what + " while " + file.Name + " held writes not synced");
    }
  }

  const std::string FFolder;
  const bool FCreating;
  std::array<TFile, 3> FFiles;
  uint8_t FSign = 0;
  uint8_t FSyncedSign = 0;
  bool FFolderSynced = false;
  std::vector<std::string> FFaults;
};

}  // namespace kestrova::test_support
