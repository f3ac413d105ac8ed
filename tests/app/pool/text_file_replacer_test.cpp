/*
 * Checks that a text file is replaced whole or not at all. The tests work in a temporary folder,
 * most of them through WriteLines, which takes one writer from Begin through AppendLine to Commit
 * and hands back Begin's error or Commit's result. Afterwards they compare the bytes, the mode and
 * the names left in the folder. Failures come from faults armed with FsInjectFault, a state
 * outside the fixture that has to be cleared again.
 */
#include "app/pool/text_file_replacer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace kestrova {
namespace {

class TextFileReplacerTest : public ::testing::Test {
 protected:
  // A fault is armed through free functions and would outlive the fixture, so it is cleared here
  // even when a test stops at a failed ASSERT or, like FailedFirstWriteLeavesNoFile, does not
  // clear it itself.
  void TearDown() override { FsClearFaults(); }

  // Binary mode keeps CR LF as two bytes for the comparison. A file that cannot be opened reads as
  // an empty string, just as an empty file does.
  std::string Read(const std::string& name) const {
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Temp.File(name), std::ios::binary) << content;
  }

  // Every name in the folder: a write must leave no temporary or old copy behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // No result of AppendLine is looked at, so a failed write has to show in Commit's. The writer is
  // destroyed on return, so callers see the folder as its destructor leaves it.
  int WriteLines(std::initializer_list<std::string_view> lines) {
    TTextFileReplacer writer(Temp.File("Picks.TXT"));
    int result = writer.Begin();
    if (result != 0) return result;
    for (std::string_view line : lines) writer.AppendLine(line);
    return writer.Commit();
  }

  test_support::TTempDirectory Temp{"kestrova-text-file"};
};

TEST_F(TextFileReplacerTest, LinesEndWithCarriageReturnAndLineFeed) {
  ASSERT_EQ(WriteLines({"one", "", "   ", "Jos\xE9"}), 0);
  EXPECT_EQ(Read("Picks.TXT"), "one\r\n\r\n   \r\nJos\xE9\r\n");
  EXPECT_EQ(Names(), std::set<std::string>{"Picks.TXT"});
}

TEST_F(TextFileReplacerTest, SecondWriteReplacesTheFirstRatherThanAppending) {
  ASSERT_EQ(WriteLines({"first run"}), 0);
  ASSERT_EQ(WriteLines({"second run"}), 0);
  EXPECT_EQ(Read("Picks.TXT"), "second run\r\n");
  EXPECT_EQ(Names(), std::set<std::string>{"Picks.TXT"});
}

TEST_F(TextFileReplacerTest, LargeFileIsWrittenWhole) {
  TTextFileReplacer writer(Temp.File("Picks.TXT"));
  ASSERT_EQ(writer.Begin(), 0);
  std::string expected;
  // The file comes to 1,188,890 bytes: 7 for "line " and the line end on each of 100,000 lines,
  // and 488,890 digits.
  for (int i = 0; i < 100000; ++i) {
    const std::string line = "line " + std::to_string(i);
    writer.AppendLine(line);
    expected += line + "\r\n";
  }
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(Read("Picks.TXT"), expected);
}

TEST_F(TextFileReplacerTest, FailureAnywhereLeavesTheOldFileAndNoStrayFiles) {
  struct TCase {
    const char* Name;
    TFsFaultOperation Operation;
    // Counted from 1 for the operation: replacing an existing file renames twice, so Rename with 1
    // strikes moving the old copy aside and with 2 moving the new one into place.
    uint64_t Nth;
    int Error;
    int64_t ShortBytes;
  };
  const TCase cases[] = {
      {"write fails", TFsFaultOperation::Write, 1, ENOSPC, -1},
      {"write stops short", TFsFaultOperation::Write, 1, EIO, 5},
      {"sync fails", TFsFaultOperation::Sync, 1, EIO, -1},
      {"moving the old copy aside fails", TFsFaultOperation::Rename, 1, EACCES, -1},
      {"renaming the new copy into place fails", TFsFaultOperation::Rename, 2, EACCES, -1},
      {"giving the old copy's owner fails", TFsFaultOperation::Attributes, 1, EIO, -1},
      {"giving the old copy's mode fails", TFsFaultOperation::Attributes, 2, EIO, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("Picks.TXT", "old contents\r\n");
    std::filesystem::permissions(Temp.File("Picks.TXT"), std::filesystem::perms(0640));
    FsInjectFault(c.Operation, c.Nth, c.Error, c.ShortBytes);
    EXPECT_EQ(WriteLines({"new contents that will not arrive"}), c.Error);
    // Ties the error to the armed fault rather than to some other failure, and so is asked before
    // the faults are cleared.
    EXPECT_TRUE(FsFaultStruck(c.Operation));
    FsClearFaults();
    EXPECT_EQ(Read("Picks.TXT"), "old contents\r\n");
    EXPECT_EQ(std::filesystem::status(Temp.File("Picks.TXT")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Names(), std::set<std::string>{"Picks.TXT"});
  }
}

// The file written anew keeps its mode; through a link the file the link leads to is written
// and the link kept.
TEST_F(TextFileReplacerTest, TheFileKeepsItsModeAndALinkIsFollowed) {
  std::filesystem::create_directories(Temp.File("out"));
  std::filesystem::create_symlink("out/Picks.TXT", Temp.File("Picks.TXT"));
  // Two modes, since a file created with one fixed default could match either by chance but not
  // both.
  for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640)}) {
    Write("out/Picks.TXT", "old\r\n");
    std::filesystem::permissions(Temp.File("out/Picks.TXT"), mode);
    ASSERT_EQ(WriteLines({"new"}), 0);
    EXPECT_EQ(Read("out/Picks.TXT"), "new\r\n");
    EXPECT_EQ(std::filesystem::status(Temp.File("out/Picks.TXT")).permissions(), mode);
    EXPECT_EQ(std::filesystem::read_symlink(Temp.File("Picks.TXT")), "out/Picks.TXT");
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"Picks.TXT", "out"}));
}

TEST_F(TextFileReplacerTest, FailedFirstWriteLeavesNoFile) {
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC);
  EXPECT_EQ(WriteLines({"x"}), ENOSPC);
  EXPECT_TRUE(Names().empty());
}

TEST_F(TextFileReplacerTest, WriterThatIsNotCommittedLeavesTheTargetAlone) {
  Write("Ranking.TXT", "kept\r\n");
  {
    // The inner scope ends the writer's life without a Commit, so the checks below see what its
    // destructor leaves.
    TTextFileReplacer writer(Temp.File("Ranking.TXT"));
    ASSERT_EQ(writer.Begin(), 0);
    writer.AppendLine("dropped");
  }
  EXPECT_EQ(Read("Ranking.TXT"), "kept\r\n");
  EXPECT_EQ(Names(), std::set<std::string>{"Ranking.TXT"});
}

// A folder of the file's name is refused and stays where it is, with what it holds.
TEST_F(TextFileReplacerTest, AFolderOfTheNameIsRefusedAndKept) {
  std::filesystem::create_directories(Temp.File("Picks.TXT"));
  Write("Picks.TXT/kept", "x");
  EXPECT_EQ(WriteLines({"new"}), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(Temp.File("Picks.TXT")));
  EXPECT_EQ(Read("Picks.TXT/kept"), "x");
  EXPECT_EQ(Names(), std::set<std::string>{"Picks.TXT"});
}

TEST_F(TextFileReplacerTest, MissingFolderIsReportedAtBegin) {
  TTextFileReplacer writer(Temp.File("no such folder/Picks.TXT"));
  EXPECT_EQ(writer.Begin(), ENOENT);
  // After a failed Begin there is no open file to commit, and Commit says so with an error of its
  // own instead of repeating ENOENT.
  EXPECT_EQ(writer.Commit(), EBADF);
  // The reason in the message comes from the error passed in, here ENOSPC, not from the ENOENT
  // that Begin returned; the path is cut to the file's name.
  EXPECT_EQ(
      writer.FailureMessage(ENOSPC),
      "File Picks.TXT could not be written: No space left on device. Any earlier copy of it was left as it "
      "was.");
}

}  // namespace
}  // namespace kestrova
