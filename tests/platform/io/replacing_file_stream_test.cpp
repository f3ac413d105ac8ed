#include "platform/io/replacing_file_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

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

  TFsStat Stat(const std::string& name) const {
    TFsStat info;
    EXPECT_EQ(FsStat(Path(name), info), 0) << name;
    return info;
  }

  uint32_t ModeOf(const std::string& name) const { return Stat(name).Mode & 07777; }

  // The text of the link, or "" when name is no link.
  std::string LinkText(const std::string& name) const {
    std::error_code error;
    return std::filesystem::read_symlink(Path(name), error).string();
  }

  // The mode a plain create of a new file gives under the umask in force.
  uint32_t PlainCreateMode() {
    int fd = -1;
    EXPECT_EQ(FsOpen(Path("plain"), FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd), 0);
    FsClose(fd);
    const uint32_t mode = ModeOf("plain");
    FsUnlink(Path("plain"));
    return mode;
  }
};

// Sets the umask for the scope of a test and puts the old one back.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~TUmask() { ::umask(FOld); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t FOld;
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

// Each read, write, short write, sync, rename and change of mode or owner of a save fails in turn:
// the save raises naming the file saved to (never the new bytes' passing name), the old file keeps
// every byte and its mode, and no other file stays behind; the next save goes through and keeps
// the mode.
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
                           {"rename across file systems", TFsFaultOperation::Rename, EXDEV, -1},
                           {"change of mode or owner", TFsFaultOperation::Attributes, EIO, -1}};
  const std::string old = "the previous contents, which must survive";
  const std::string text(95, 'n');
  int struck = 0;
  for (const bool keepContents : {false, true}) {
    for (const TFault& fault : faults) {
      uint64_t nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE(std::string(fault.What) + " " + std::to_string(nth) + (keepContents ? ", appending" : ""));
        PutDiskFile("Picks.KVX", old);
        ASSERT_EQ(::chmod(Path("Picks.KVX").c_str(), 0640), 0);
        FsInjectFault(fault.Operation, nth, fault.Error, fault.ShortBytes);
        bool raised = false;
        std::string message;
        try {
          Save("Picks.KVX", text, keepContents);
        } catch (const Exception& error) {
          raised = true;
          message = error.Message();
        }
        const bool hit = FsFaultStruck(fault.Operation);
        FsClearFaults();
        EXPECT_EQ(Names(), std::set<std::string>{"Picks.KVX"});
        EXPECT_EQ(ModeOf("Picks.KVX"), 0640u);
        if (!hit) {
          EXPECT_FALSE(raised);
          EXPECT_EQ(DiskFile("Picks.KVX"), keepContents ? old + text : text);
          break;
        }
        ++struck;
        EXPECT_TRUE(raised);
        EXPECT_EQ(DiskFile("Picks.KVX"), old);
        EXPECT_NE(message.find("\"" + FsPathAsText(Path("Picks.KVX")) + "\". "), std::string::npos) << message;
        EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
      }
      // Every kind of call is made (only an append reads), the sync among them.
      if (keepContents || fault.Operation != TFsFaultOperation::Read) {
        EXPECT_GT(nth, 1u) << fault.What;
      }
    }
  }
  EXPECT_GT(struck, 30);
}

// A save through a link, each call of it failing in turn (the reads of the links' texts among
// them): the link stays, and the file it leads to keeps its bytes and mode.
TEST_F(ReplacingFileStreamTest, AFailureAtAnyCallOfASaveThroughALinkLeavesLinkAndFileWhole) {
  const std::pair<TFsFaultOperation, int> faults[] = {{TFsFaultOperation::ReadLink, EIO},
                                                      {TFsFaultOperation::Write, ENOSPC},
                                                      {TFsFaultOperation::Sync, EIO},
                                                      {TFsFaultOperation::Rename, EIO},
                                                      {TFsFaultOperation::Attributes, EIO}};
  std::filesystem::create_symlink("Middle.KVX", Path("Picks.KVX"));
  std::filesystem::create_symlink("Real.KVX", Path("Middle.KVX"));
  const std::set<std::string> names = {"Picks.KVX", "Middle.KVX", "Real.KVX"};
  int struck = 0;
  for (const auto& [operation, error] : faults) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(operation)) + " " + std::to_string(nth));
      PutDiskFile("Real.KVX", "old");
      ASSERT_EQ(::chmod(Path("Real.KVX").c_str(), 0600), 0);
      FsInjectFault(operation, nth, error);
      bool raised = false;
      try {
        Save("Picks.KVX", "new bytes");
      } catch (const Exception&) {
        raised = true;
      }
      const bool hit = FsFaultStruck(operation);
      FsClearFaults();
      EXPECT_EQ(raised, hit);
      EXPECT_EQ(Names(), names);
      EXPECT_EQ(LinkText("Picks.KVX"), "Middle.KVX");
      EXPECT_EQ(ModeOf("Real.KVX"), 0600u);
      EXPECT_EQ(DiskFile("Real.KVX"), hit ? "old" : "new bytes");
      if (!hit) break;
      ++struck;
    }
  }
  EXPECT_GE(struck, 6);
}

// A file saved over keeps its mode, owner and group (a process that may give it its owner), with
// and without its old bytes kept, and no file but it is left.
TEST_F(ReplacingFileStreamTest, TheFileKeepsItsModeOwnerAndGroup) {
  const bool root = ::getuid() == 0;
  for (const uint32_t mode : {0600u, 0640u, 0604u, 02770u}) {
    for (const bool keepContents : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (keepContents ? ", appending" : ""));
      PutDiskFile("Picks.KVX", "old|");
      if (root) {
        ASSERT_EQ(::chown(Path("Picks.KVX").c_str(), 4321, 8765), 0);
      }
      ASSERT_EQ(::chmod(Path("Picks.KVX").c_str(), mode), 0);
      const TFsStat before = Stat("Picks.KVX");
      Save("Picks.KVX", "new", keepContents);
      const TFsStat after = Stat("Picks.KVX");
      EXPECT_EQ(DiskFile("Picks.KVX"), keepContents ? "old|new" : "new");
      EXPECT_EQ(after.Mode & 07777, mode);
      EXPECT_EQ(after.Owner, before.Owner);
      EXPECT_EQ(after.Group, before.Group);
      EXPECT_EQ(Names(), std::set<std::string>{"Picks.KVX"});
    }
  }
}

// While a private file's new bytes are written beside it, no one else may read them, whatever
// the umask lets through; beside a name without a file they take a plain create's mode at once.
TEST_F(ReplacingFileStreamTest, TheNewBytesOfAFileAreReadableByItsOwnerOnlyUntilTheyTakeItsPlace) {
  const TUmask umask(0);
  auto besideMode = [&](const std::string& name) {
    TReplacingFileStream stream(Path(name), false);
    stream.WriteBuffer("private", 7);
    uint32_t mode = 0;
    for (const std::string& entry : Names()) {
      if (entry.rfind("." + name + ".new-", 0) == 0) mode = ModeOf(entry);
    }
    stream.Commit();
    return mode;
  };
  PutDiskFile("Picks.KVX", "old");
  ASSERT_EQ(::chmod(Path("Picks.KVX").c_str(), 0600), 0);
  EXPECT_EQ(besideMode("Picks.KVX"), 0600u);
  EXPECT_EQ(ModeOf("Picks.KVX"), 0600u);
  EXPECT_EQ(besideMode("New.KVX"), 0666u);
  EXPECT_EQ(ModeOf("New.KVX"), 0666u);
}

// A new file, by its own name or through a link that leads nowhere yet, gets the mode a plain
// create gives under the umask in force.
TEST_F(ReplacingFileStreamTest, ANewFileGetsTheModeOfAPlainCreate) {
  std::filesystem::create_symlink("Target.KVX", Path("Link.KVX"));
  for (const mode_t mask : {0022, 0027, 0077, 0002}) {
    SCOPED_TRACE(mask);
    const TUmask umask(mask);
    for (const std::string name : {"New.KVX", "Link.KVX"}) {
      Save(name, "fresh", name == "Link.KVX");
      EXPECT_EQ(DiskFile(name), "fresh");
      EXPECT_EQ(ModeOf(name), PlainCreateMode());
    }
    EXPECT_EQ(LinkText("Link.KVX"), "Target.KVX");
    FsUnlink(Path("New.KVX"));
    FsUnlink(Path("Target.KVX"));
  }
}

// A save through a chain of links (relative and absolute, across folders) replaces the file the
// chain leads to, with that file's mode, and leaves every link as it was.
TEST_F(ReplacingFileStreamTest, ASaveThroughLinksReplacesTheFileTheyLeadToAndKeepsThem) {
  std::filesystem::create_directories(Path("real"));
  std::filesystem::create_directories(Path("links"));
  PutDiskFile("real/Player.dat", "old");
  ASSERT_EQ(::chmod(Path("real/Player.dat").c_str(), 0640), 0);
  std::filesystem::create_symlink("../real/Player.dat", Path("links/inner"));
  std::filesystem::create_symlink(Path("links/inner"), Path("Picks.KVX"));
  Save("picks.kvx", "new");  // the name in another letter case finds the link
  EXPECT_EQ(LinkText("Picks.KVX"), Path("links/inner"));
  EXPECT_EQ(LinkText("links/inner"), "../real/Player.dat");
  EXPECT_EQ(DiskFile("real/Player.dat"), "new");
  EXPECT_EQ(ModeOf("real/Player.dat"), 0640u);
  EXPECT_EQ(Names(), (std::set<std::string>{"Picks.KVX", "links", "real"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("real")), {}), 1);
  // A link to a folder or in a loop is refused before anything is written.
  std::filesystem::create_symlink("real", Path("Folder.KVX"));
  std::filesystem::create_symlink("Loop.KVX", Path("Loop.KVX"));
  EXPECT_THROW(Save("Folder.KVX", "x"), EFCreateError);
  EXPECT_THROW(Save("Loop.KVX", "x"), EFCreateError);
  EXPECT_EQ(DiskFile("real/Player.dat"), "new");
}

// A file with other names (hard links) is replaced under the name saved to: that name leads to
// the new bytes with the file's mode, the other names keep the old bytes whole, never a mix.
TEST_F(ReplacingFileStreamTest, OtherHardLinksOfTheFileKeepTheOldBytes) {
  PutDiskFile("Picks.KVX", "old bytes");
  ASSERT_EQ(::chmod(Path("Picks.KVX").c_str(), 0640), 0);
  ASSERT_EQ(::link(Path("Picks.KVX").c_str(), Path("Copy.KVX").c_str()), 0);
  Save("Picks.KVX", "new");
  EXPECT_EQ(DiskFile("Picks.KVX"), "new");
  EXPECT_EQ(ModeOf("Picks.KVX"), 0640u);
  EXPECT_EQ(DiskFile("Copy.KVX"), "old bytes");
  EXPECT_EQ(Stat("Copy.KVX").LinkCount, 1u);
  EXPECT_EQ(Names(), (std::set<std::string>{"Copy.KVX", "Picks.KVX"}));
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
