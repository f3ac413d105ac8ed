/*
 * Exercises file streams on real files in the fixture's folder, then the memory stream and string
 * list methods that load and save whole files. Bytes go in through the Write helper or PutDiskFile
 * and are checked both through the stream and with DiskFile, which looks at the file itself. Where
 * a second stream must open the same file, either the first is closed by its enclosing block or
 * both are opened with sharing modes that admit each other. System failures come from
 * FsInjectFault, set just before the call that is to fail.
 */
#include "platform/io/file_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/io/file_system.h"
#include "platform/io/memory_stream.h"
#include "platform/io/string_list.h"
#include "test_support/disk_files_test.h"

using namespace kestrova;

namespace {

class FileStreamTest : public test_support::TDiskFilesTest {};

// WriteBuffer raises EWriteError when only part of the text goes out, so callers check no count.
void Write(TStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// Shrinks the buffer to the count the stream returned, so a read near the end gives a shorter
// string and one at the end gives "". The count must not be negative.
std::string Read(TStream& stream, std::int64_t count) {
  std::string text(static_cast<size_t>(count), '\0');
  text.resize(static_cast<size_t>(stream.Read(text.data(), count)));
  return text;
}

TEST_F(FileStreamTest, CreatesWritesReopensAndReads) {
  {
    TFileStream stream(Path("a.bin"), fmCreate);
    Write(stream, "hello world");
    EXPECT_EQ(stream.Position(), 11);
    EXPECT_EQ(stream.Size(), 11);
    stream.SetPosition(6);
    EXPECT_EQ(Read(stream, 100), "world");
    EXPECT_EQ(Read(stream, 100), "");
  }
  TFileStream stream(Path("A.BIN"), fmOpenReadWrite | fmShareDenyWrite);  // any letter case
  // The file holds 11 bytes, so five before the end is 6.
  EXPECT_EQ(stream.Seek(-5, soEnd), 6);
  // Six bytes written at 6 replace "world" and lengthen the file from 11 to 12.
  Write(stream, "WORLD!");
  EXPECT_EQ(stream.Seek(0, soBeginning), 0);
  EXPECT_EQ(Read(stream, 100), "hello WORLD!");
  EXPECT_EQ(stream.Seek(-3, soCurrent), 9);
  EXPECT_EQ(stream.Seek(-10, soCurrent), -1);  // before the start: refused
  // The refused target, 9 - 10, is itself -1, so only the unchanged position shows that the seek
  // did nothing.
  EXPECT_EQ(stream.Position(), 9);
  // Cutting the file below the current position, 9, pulls the position back to the new end.
  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(DiskFile("a.bin"), "hello");
}

// The name differs in letter case from the file on disk, and creating must still find and empty
// that file.
TEST_F(FileStreamTest, CreatingEmptiesAnExistingFile) {
  PutDiskFile("old.bin", "old contents");
  TFileStream stream(Path("OLD.bin"), fmCreate);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(DiskFile("old.bin"), "");
}

TEST_F(FileStreamTest, WritesFarBeyondFourGigabytes) {
  // 5 GiB, which an offset cut to 32 bits would turn into 1 GiB. The shift needs a 64-bit operand,
  // as it would overflow an int.
  const std::int64_t far = std::int64_t{5} << 30;
  {
    TFileStream stream(Path("sparse.bin"), fmCreate);
    EXPECT_EQ(stream.Seek(far, soBeginning), far);
    Write(stream, "tail");
    EXPECT_EQ(stream.Size(), far + 4);
  }
  TFileStream stream(Path("sparse.bin"), fmOpenRead);
  // Starts two bytes inside the gap that the seek past the end left, which reads as zeros.
  stream.Seek(far - 2, soBeginning);
  EXPECT_EQ(Read(stream, 10), std::string(2, '\0') + "tail");
}

TEST_F(FileStreamTest, OpenAndCreateErrorsNameTheFileAndTheReason) {
  PutDiskFile("ro.bin", "x");
  ASSERT_EQ(FsSetReadOnly(Path("ro.bin"), true), 0);
  std::filesystem::create_directory(Path("dir"));
  // The messages are Windows-1252: a name's characters as far as it holds them, never its UTF-8
  // bytes read one by one.
  const struct {
    std::string Name;
    uint16_t Mode;
    // Selects both the start of the expected message and the exception class that may arrive; it
    // must be true exactly for the fmCreate rows.
    bool Create;
    std::string Reason;
    // A character that Windows-1252 has becomes its single byte, as C3 A9 becomes E9. One it lacks
    // becomes one question mark however many bytes it took, so four two-byte letters, a hyphen and
    // a three-byte character give four marks, the hyphen and one mark. The marks are escaped in
    // the source because two of them before a hyphen form a trigraph.
    std::string Shown;  // the name in the message, below the folder
  } cases[] = {
      {"none.bin", fmOpenRead, false, "No such file or directory", "none.bin"},
      {"none/x.bin", fmCreate, true, "No such file or directory", "none/x.bin"},
      {"ro.bin", fmOpenReadWrite, false, "Permission denied", "ro.bin"},
      {"ro.bin", fmCreate, true, "Permission denied", "ro.bin"},
      {"dir", fmOpenRead, false, "Is a directory", "dir"},
      {"dir", fmCreate, true, "Is a directory", "dir"},
      {"Caf\xC3\xA9 \xC3\xB6/x.bin", fmOpenRead, false, "No such file or directory", "Caf\xE9 \xF6/x.bin"},
      {"\xD1\x8E\xD0\xBB\xD0\xB8\xD1\x8F-\xE6\x9D\xB1/x.bin", fmCreate, true, "No such file or directory",
       "?\?\?\?-?/x.bin"},
  };
  for (const auto& c : cases) {
    const std::string expected = std::string(c.Create ? "Cannot create file \"" : "Cannot open file \"") +
                                 FsPathAsText(Dir) + "/" + c.Shown + "\". " + c.Reason;
    try {
      TFileStream stream(Path(c.Name), c.Mode);
      ADD_FAILURE() << c.Name << " opened";
    } catch (const EFCreateError& error) {
      EXPECT_TRUE(c.Create) << c.Name;
      EXPECT_EQ(error.Message(), expected);
    } catch (const EFOpenError& error) {
      EXPECT_FALSE(c.Create) << c.Name;
      EXPECT_EQ(error.Message(), expected);
    }
  }
  // Read-only still allows reading, and the "x" shows that the refused fmCreate did not empty the
  // file.
  TFileStream readable(Path("ro.bin"), fmOpenRead);
  EXPECT_EQ(Read(readable, 10), "x");
}

TEST_F(FileStreamTest, SharingModesBetweenStreams) {
  PutDiskFile("s.bin", "shared");
  // Sharing is checked in both directions: the second stream's access against what the first
  // allows, and the first's access against what the second allows. In the sixth row the first
  // stream denies nothing, yet the second is refused because it denies writing while the first can
  // write.
  const struct {
    uint16_t First;
    uint16_t Second;
    bool Opens;
  } cases[] = {
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyNone, fmCreate, false},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so no row's sharing mode reaches the next.
    TFileStream first(Path("s.bin"), c.First);
    bool opened = true;
    try {
      TFileStream second(Path("s.bin"), c.Second);
    } catch (const EFOpenError&) {
      opened = false;
    } catch (const EFCreateError&) {
      opened = false;
    }
    EXPECT_EQ(opened, c.Opens) << std::hex << c.First << " then " << c.Second;
  }
  // A refused create left the file as it was.
  EXPECT_EQ(DiskFile("s.bin"), "shared");
}

TEST_F(FileStreamTest, AccessOutsideTheModeAndSystemFailuresRaise) {
  PutDiskFile("f.bin", "0123456789");
  {
    TFileStream reader(Path("f.bin"), fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(reader.Write("x", 1), EWriteError);
    EXPECT_THROW(reader.SetSize(2), EWriteError);
    // The fault hits the next read only. The read after it returns "0123" from the start, so the
    // failed one did not move the position.
    FsInjectFault(TFsFaultOperation::Read, 1, EIO);
    EXPECT_THROW(Read(reader, 4), EReadError);
    EXPECT_EQ(Read(reader, 4), "0123");
  }
  TFileStream writer(Path("f.bin"), fmOpenWrite | fmShareDenyNone);
  char byte = 0;
  EXPECT_THROW(writer.Read(&byte, 1), EReadError);
  // The last argument lets two bytes through before the failure, so "ab" replaces "01" and the
  // position stops at 2.
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC, 2);
  EXPECT_THROW(Write(writer, "abcd"), EWriteError);
  EXPECT_EQ(writer.Position(), 2);  // the bytes that reached the file
  EXPECT_EQ(DiskFile("f.bin"), "ab23456789");
  FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
  EXPECT_THROW(writer.Sync(), EWriteError);
  // Confirms that the exception came from the injected fault, which is then used up, so the next
  // Sync succeeds.
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Sync));
  writer.Sync();
  TFileStream reader(Path("f.bin"), fmOpenRead | fmShareDenyNone);
  EXPECT_THROW(reader.Sync(), EWriteError);
}

// New bytes written under a passing name to take another file's place: every failure names that
// file; a plain stream keeps the class library's messages.
TEST_F(FileStreamTest, AStreamWithAShownNameNamesItInItsErrors) {
  PutDiskFile("new.tmp", "0123");
  const std::string shown = FsPathAsText(Path("Picks.KVX"));
  TFileStream named(Path("new.tmp"), fmOpenReadWrite | fmShareDenyNone, Path("Picks.KVX"));
  // Both streams hold the same file open for writing, which works only because neither denies
  // anything.
  TFileStream plain(Path("new.tmp"), fmOpenReadWrite | fmShareDenyNone);
  struct TCase {
    TFsFaultOperation Operation;
    void (*Call)(TFileStream&);
    std::string Named;
    std::string Plain;
  };
  const TCase cases[] = {
      {TFsFaultOperation::Read, [](TFileStream& s) { Read(s, 2); }, "Cannot read file \"" + shown + "\". ",
       "Stream read error. "},
      {TFsFaultOperation::Write, [](TFileStream& s) { Write(s, "ab"); }, "Cannot write file \"" + shown + "\". ",
       "Stream write error. "},
      {TFsFaultOperation::Sync, [](TFileStream& s) { s.Sync(); }, "Cannot write file \"" + shown + "\". ",
       "Stream write error. "}};
  for (const TCase& c : cases) {
    for (TFileStream* stream : {&named, &plain}) {
      // Set again for each stream, since one failing call uses the fault up.
      FsInjectFault(c.Operation, 1, EIO);
      // Stays empty if nothing is raised, and the prefix check below then fails.
      std::string message;
      try {
        c.Call(*stream);
      } catch (const EStreamError& error) {
        message = error.Message();
      }
      const std::string& expected = stream == &named ? c.Named : c.Plain;
      // Searching backwards from position 0 can match only at the start, so this compares the
      // prefix and leaves the system's reason open.
      EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    }
  }
  try {
    TFileStream missing(Path("gone.tmp"), fmOpenReadWrite, Path("Picks.KVX"));
    ADD_FAILURE() << "a missing file opened";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message().rfind("Cannot open file \"" + shown + "\". ", 0), 0u) << error.Message();
  }
}

// ---------------------------------------------------------------------------------------------
// Files of memory streams and string lists.

TEST_F(FileStreamTest, MemoryStreamSavesAndLoadsWholeFiles) {
  TMemoryStream out;
  std::string bytes(70000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, zero included, before it repeats.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(out, bytes);
  out.SaveToFile(Path("m.bin"));
  EXPECT_EQ(DiskFile("m.bin"), bytes);

  TMemoryStream in;
  Write(in, "previous contents, longer than nothing");
  in.SetPosition(3);
  in.LoadFromFile(Path("m.bin"));
  EXPECT_EQ(in.Size(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), bytes.size()), bytes);
  // Loading replaces the contents but keeps the position set before it.
  EXPECT_EQ(in.Position(), 3);

  TMemoryStream copy;
  in.SaveToStream(copy);
  copy.SetPosition(10);  // loading reads the source from its start
  TMemoryStream again;
  again.LoadFromStream(copy);
  EXPECT_EQ(std::string(static_cast<const char*>(again.Memory()), bytes.size()), bytes);

  TMemoryStream empty;
  empty.SaveToFile(Path("empty.bin"));
  EXPECT_EQ(DiskFile("empty.bin"), "");
  in.LoadFromFile(Path("empty.bin"));
  EXPECT_EQ(in.Size(), 0);
  EXPECT_THROW(in.LoadFromFile(Path("none.bin")), EFOpenError);
  EXPECT_THROW(in.SaveToFile(Path("none/x.bin")), EFCreateError);
}

TEST_F(FileStreamTest, StringListSavesAndLoadsItsText) {
  TStringList lines;
  lines.Add("first");
  lines.Add("caf\xE9");
  lines.Add("");
  lines.SaveToFile(Path("l.txt"));
  EXPECT_EQ(DiskFile("l.txt"), lines.Text());
  TStringList loaded;
  loaded.Add("stale");
  loaded.LoadFromFile(Path("L.TXT"));
  EXPECT_EQ(loaded.Text(), lines.Text());
  // The stale line is gone, and the empty last line still counts after the round trip.
  EXPECT_EQ(loaded.Count(), 3);
  EXPECT_THROW(loaded.LoadFromFile(Path("none.txt")), EFOpenError);
  // A file held exclusively cannot be loaded.
  TFileStream held(Path("l.txt"), fmOpenReadWrite | fmShareExclusive);
  EXPECT_THROW(loaded.LoadFromFile(Path("l.txt")), EFOpenError);
}

}  // namespace
