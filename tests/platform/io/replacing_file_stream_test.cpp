#include "platform/io/replacing_file_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/io/file_system.h"
#include "test_support/disk_files_test.h"

using namespace kestrova;

namespace {

class ReplacingFileStreamTest : public test_support::TDiskFilesTest {
 protected:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) names.insert(entry.path().filename().string());
    return names;
  }

  // Writes the text in pieces of ten bytes, so that a save makes many writes, and commits.
  void Save(const std::string& name, const std::string& text, bool keepContents = false) {
    TReplacingFileStream stream(Path(name), keepContents);
    for (std::size_t at = 0; at < text.size(); at += 10) {
      const std::string piece = text.substr(at, 10);
      stream.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
    }
    stream.Commit();
  }
};

TEST_F(ReplacingFileStreamTest, CommitPutsTheNewBytesInPlaceAndLeavesNoOtherFile) {
  Save("Picks.KVX", "first");
  EXPECT_EQ(DiskFile("Picks.KVX"), "first");
  Save("Picks.KVX", "the second, longer contents");
  EXPECT_EQ(DiskFile("Picks.KVX"), "the second, longer contents");
  Save("Picks.KVX", "3rd");
  EXPECT_EQ(DiskFile("Picks.KVX"), "3rd");
  EXPECT_EQ(Names(), std::set<std::string>{"Picks.KVX"});
}

TEST_F(ReplacingFileStreamTest, AStreamNotCommittedLeavesTheFileAsItWas) {
  PutDiskFile("Picks.KVX", "kept");
  {
    TReplacingFileStream stream(Path("Picks.KVX"), false);
    stream.WriteBuffer("dropped", 7);
    EXPECT_EQ(DiskFile("Picks.KVX"), "kept");
  }
  EXPECT_EQ(DiskFile("Picks.KVX"), "kept");
  EXPECT_EQ(Names(), std::set<std::string>{"Picks.KVX"});
}

// Each read, write, short write, sync and rename of a save fails in turn: the save raises, the
// old file keeps every byte, and no other file stays behind; the next save goes through.
TEST_F(ReplacingFileStreamTest, AFailureAtAnyCallLeavesTheOldFileWhole) {
  struct TFault {
    const char* What;
    TFsFaultOperation Operation;
    int Error;
    int64_t ShortBytes;
  };
  const TFault faults[] = {{"read of the old bytes", TFsFaultOperation::Read, EIO, -1},
                           {"write", TFsFaultOperation::Write, ENOSPC, -1},
                           {"short write", TFsFaultOperation::Write, EIO, 3},
                           {"sync", TFsFaultOperation::Sync, EIO, -1},
                           {"rename", TFsFaultOperation::Rename, EIO, -1},
                           {"rename across file systems", TFsFaultOperation::Rename, EXDEV, -1}};
  const std::string old = "the previous contents, which must survive";
  const std::string text(95, 'n');
  int struck = 0;
  for (const bool keepContents : {false, true}) {
    for (const TFault& fault : faults) {
      uint64_t nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE(std::string(fault.What) + " " + std::to_string(nth) + (keepContents ? ", appending" : ""));
        PutDiskFile("Picks.KVX", old);
        FsInjectFault(fault.Operation, nth, fault.Error, fault.ShortBytes);
        bool raised = false;
        try {
          Save("Picks.KVX", text, keepContents);
        } catch (const Exception&) {
          raised = true;
        }
        const bool hit = FsFaultStruck(fault.Operation);
        FsClearFaults();
        EXPECT_EQ(Names(), std::set<std::string>{"Picks.KVX"});
        if (!hit) {
          EXPECT_FALSE(raised);
          EXPECT_EQ(DiskFile("Picks.KVX"), keepContents ? old + text : text);
          break;
        }
        ++struck;
        EXPECT_TRUE(raised);
        EXPECT_EQ(DiskFile("Picks.KVX"), old);
      }
      // Every kind of call is made (only an append reads), the sync among them.
      if (keepContents || fault.Operation != TFsFaultOperation::Read) {
        EXPECT_GT(nth, 1u) << fault.What;
      }
    }
  }
  EXPECT_GT(struck, 30);
}

TEST_F(ReplacingFileStreamTest, KeepingTheContentsStartsFromACopyAtItsEnd) {
  PutDiskFile("Picks.KVX", "old|");
  {
    TReplacingFileStream stream(Path("Picks.KVX"), true);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Size(), 4);
    stream.WriteBuffer("new", 3);
    stream.SetPosition(0);
    char bytes[7] = {};
    stream.ReadBuffer(bytes, 7);
    EXPECT_EQ(std::string(bytes, 7), "old|new");
    EXPECT_EQ(DiskFile("Picks.KVX"), "old|");
    stream.Commit();
    EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
  }
  EXPECT_EQ(DiskFile("Picks.KVX"), "old|new");
  // Nothing to keep: a new file.
  Save("Other.KVX", "fresh", true);
  EXPECT_EQ(DiskFile("Other.KVX"), "fresh");
}

TEST_F(ReplacingFileStreamTest, ANameInAnotherLetterCaseReplacesTheFileThatIsThere) {
  PutDiskFile("PLAYER.KVX", "old");
  Save("Player.kvx", "new");
  EXPECT_EQ(DiskFile("PLAYER.KVX"), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"PLAYER.KVX"});
}

// What creating the file would refuse is refused before anything is written; a file another
// program holds is refused when the new bytes would take its place.
TEST_F(ReplacingFileStreamTest, WhatCreatingRefusesIsRefusedAndTheFileKept) {
  std::filesystem::create_directory(Path("Folder.KVX"));
  EXPECT_THROW(TReplacingFileStream(Path("Folder.KVX"), false), EFCreateError);
  EXPECT_THROW(TReplacingFileStream(Path("missing/Picks.KVX"), false), EFCreateError);
  PutDiskFile("ReadOnly.KVX", "read only");
  ASSERT_EQ(::chmod(Path("ReadOnly.KVX").c_str(), 0444), 0);
  try {
    TReplacingFileStream stream(Path("ReadOnly.KVX"), false);
    ADD_FAILURE() << "a read-only file was taken";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot create file \"" + FsPathAsText(Path("ReadOnly.KVX")) + "\"."),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(DiskFile("ReadOnly.KVX"), "read only");

  PutDiskFile("Held.KVX", "held");
  {
    TFileStream holder(Path("Held.KVX"), fmOpenRead | fmShareDenyWrite);
    TReplacingFileStream stream(Path("Held.KVX"), false);
    stream.WriteBuffer("new", 3);
    EXPECT_THROW(stream.Commit(), EFCreateError);
  }
  EXPECT_EQ(DiskFile("Held.KVX"), "held");
  EXPECT_EQ(Names(), (std::set<std::string>{"Folder.KVX", "Held.KVX", "ReadOnly.KVX"}));
}

}  // namespace
