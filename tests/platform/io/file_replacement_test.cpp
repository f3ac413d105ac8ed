#include "platform/io/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/io/file_system.h"
#include "test_support/disk_files_test.h"

using namespace kestrova;

namespace {

class FileReplacementTest : public test_support::TDiskFilesTest {};

// A folder of the target's name is neither moved aside nor gives the new copy its mode.
TEST_F(FileReplacementTest, AFolderIsNeverReplaced) {
  std::filesystem::create_directories(Path("Picks.TXT"));
  PutDiskFile("Picks.TXT/kept", "x");
  PutDiskFile("new", "new");
  int fd = -1;
  ASSERT_EQ(FsOpen(Path("new"), FsOpenReadWrite, fd), 0);
  TFsDescriptor file(fd);
  EXPECT_EQ(GiveAttributesOf(Path("Picks.TXT"), file.Get()), EISDIR);
  EXPECT_EQ(ReplaceFileWith(Path("new"), Path("Picks.TXT")), EISDIR);
  EXPECT_EQ(DiskFile("Picks.TXT/kept"), "x");
  EXPECT_EQ(DiskFile("new"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 2);
}

// Without a file to take them from, the new copy keeps the mode it was made with.
TEST_F(FileReplacementTest, ANewFileKeepsTheModeItWasMadeWith) {
  int fd = -1;
  ASSERT_EQ(FsOpen(Path("new"), FsOpenReadWrite | FsOpenCreate | FsOpenExclusive | FsOpenOwnerOnly, fd), 0);
  TFsDescriptor file(fd);
  EXPECT_EQ(GiveAttributesOf(Path("missing"), file.Get()), 0);
  TFsStat info;
  ASSERT_EQ(FsFileStat(file.Get(), info), 0);
  EXPECT_EQ(info.Mode & 0077, 0u);
}

}  // namespace
