/*
 * Exercises the operating-system layer's calls: files, locks, temporary names, buffers, critical
 * sections, locale functions, system names and messages. File tests share a fixture that owns a
 * temporary directory and a list of open handles, so what one test creates or leaves open does not
 * reach the next. Most of them create a file, open it in a sharing mode, try something that must
 * be refused, and read the error at once, because the error code comes from errno and a later call
 * may overwrite it. Refusals that must also hold between processes are repeated in a child, whose
 * result number tells the expected refusal from an unexpected failure.
 */
#include "db/support/os_layer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/io/file_system.h"
#include "platform/base/text.h"
#include "test_support/child_process.h"
#include "test_support/temp_directory.h"

using namespace kestrova;
using kestrova::test_support::RunInChild;

namespace {

// Handles go into Opened when a test wants them closed for it; a handle closed by hand must leave
// the list first, which is what Close does.
class OSFileTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the handles are closed while the temporary directory
  // still exists. Faults are cleared first, so that one left armed by a test that stopped early
  // cannot strike here or in the next test.
  void TearDown() override {
    FsClearFaults();
    for (int32_t handle : Opened) OSFileClose(handle);
  }

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  // The ASSERT macros leave only this helper, not the calling test, so after a failure here the
  // test still runs on. The handle is closed before returning because an open one would make later
  // exclusive opens, renames and deletes fail.
  void MakeFile(const std::string& name, const std::string& text) {
    const int32_t handle = OSFileCreate(Path(name), false);
    ASSERT_NE(handle, OSInvalidHandle);
    ASSERT_EQ(OSFileWrite(handle, text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
    ASSERT_TRUE(OSFileClose(handle));
  }

  // Opens shared for reading, so it also yields "<missing>" when the file exists but is held
  // exclusively. Reads at most 4096 bytes in one call, enough for the short texts used here; the
  // markers in angle brackets keep a failure distinct from an empty file.
  std::string ReadFile(const std::string& name) {
    const int32_t handle = OSFileOpen(Path(name), 64, false);
    if (handle == OSInvalidHandle) return "<missing>";
    std::string text(4096, '\0');
    const int32_t count = OSFileRead(handle, text.data(), static_cast<int32_t>(text.size()));
    OSFileClose(handle);
    if (count < 0) return "<unreadable>";
    text.resize(static_cast<size_t>(count));
    return text;
  }

  // Opens a handle that the fixture closes at the end.
  int32_t Open(const std::string& name, uint8_t mode, bool temporary = false) {
    const int32_t handle = OSFileOpen(Path(name), mode, temporary);
    if (handle != OSInvalidHandle) Opened.push_back(handle);
    return handle;
  }

  void Close(int32_t handle) {
    // Taken off the list before closing, otherwise TearDown would close the same handle number a
    // second time.
    std::erase(Opened, handle);
    EXPECT_TRUE(OSFileClose(handle));
  }

  kestrova::test_support::TTempDirectory Temp{"kestrova-os"};
  // A reference into Temp, so Temp has to be declared before it: members are initialized in the
  // order of their declaration.
  const std::string& Dir = Temp.Path();
  std::vector<int32_t> Opened;
};

// ---------------------------------------------------------------------------------------------
// Errors.

TEST(OSNativeErrorCode, MapsEveryErrnoOfTheTable) {
  // Several errno values fold into one engine code, and 11047 is the catch-all: disk full, I/O
  // error, an existing file and even 0 all give it. FsShareConflict is the file layer's own number
  // for a sharing refusal and must read like a denied access. A name that is too long counts as
  // not found.
  const struct {
    int Errno;
    uint16_t Code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},   {EACCES, 11013},
      {EPERM, 11013},  {EROFS, 11013},   {FsShareConflict, 11013},           {EBADF, 11014},
      {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},    {ENOSPC, 11047},
      {EIO, 11047},    {EEXIST, 11047},  {EAGAIN, 11047}, {0, 11047},       {ENAMETOOLONG, 11010},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSNativeErrorCode(c.Errno), c.Code) << "errno " << c.Errno;
    // OSLastNativeError takes no argument and maps the current errno, so the value is set directly
    // before the call.
    errno = c.Errno;
    EXPECT_EQ(OSLastNativeError(), c.Code) << "errno " << c.Errno;
  }
}

// ---------------------------------------------------------------------------------------------
// Files.

TEST_F(OSFileTest, MissingFileHasNoAttributesAndReportsNotFound) {
  // The functions differ in how they say "no such file": attributes and age give -1, size gives 0
  // and the time stamp 0.0, so a size of 0 alone cannot tell a missing file from an empty one.
  EXPECT_EQ(OSFileAttr(Path("none.dat")), -1);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
  EXPECT_EQ(OSFileOpen(Path("none.dat"), 66, false), OSInvalidHandle);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
  EXPECT_FALSE(OSFileExists(Path("none.dat")));
  EXPECT_EQ(OSFileAge(Path("none.dat")), -1);
  EXPECT_EQ(OSSizeOfFile(Path("none.dat")), 0);
  EXPECT_EQ(OSTimeStampOfFile(Path("none.dat")), 0.0);
}

TEST_F(OSFileTest, SharedOpensJoinAndExclusiveOpensAreRefused) {
  MakeFile("a.dat", "x");
  // Mode 66 opens for reading and writing and lets others join; mode 18 does the same but demands
  // to be alone. Both handles belong to this process, so the sharing rules have to hold inside one
  // process too.
  EXPECT_NE(Open("a.dat", 66), OSInvalidHandle);
  EXPECT_NE(Open("a.dat", 66), OSInvalidHandle);
  EXPECT_EQ(Open("a.dat", 18), OSInvalidHandle);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);

  MakeFile("b.dat", "x");
  EXPECT_NE(Open("b.dat", 18), OSInvalidHandle);
  // The reverse order: once the exclusive handle exists, even a shared open for reading is
  // refused.
  EXPECT_EQ(Open("b.dat", 64), OSInvalidHandle);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);
}

// The one-look-up open serves only the usual case; every other one is refused without leaving
// anything open or locked, so that the general open that follows behaves as it always did.
TEST_F(OSFileTest, TheOneLookUpOpenServesOnlyAWritableFileOfItsOwnSpelling) {
  MakeFile("plain.dat", "x");
  MakeFile("Mixed.dat", "x");
  MakeFile("ro.dat", "x");
  ASSERT_EQ(FsSetReadOnly(Path("ro.dat"), true), 0);
  std::filesystem::create_directory(Path("dir.dat"));
  MakeFile("held.dat", "x");
  const int32_t holder = Open("held.dat", 18);
  ASSERT_NE(holder, OSInvalidHandle);
  // Each false row leaves the usual case in one way: another letter case, a read-only file, a
  // directory, a missing file, a file held exclusively, and a mode that asks for reading only.
  const struct {
    const char* Name;
    uint8_t Mode;
    bool Opens;
  } cases[] = {
      {"plain.dat", 66, true}, {"plain.dat", 18, true}, {"MIXED.DAT", 66, false}, {"ro.dat", 66, false},
      {"dir.dat", 66, false},  {"none.dat", 66, false}, {"held.dat", 66, false},  {"plain.dat", 64, false},
  };
  for (const auto& c : cases) {
    const int32_t handle = OSFileOpenWritable(Path(c.Name), c.Mode, false);
    EXPECT_EQ(handle != OSInvalidHandle, c.Opens) << c.Name << " mode " << int(c.Mode);
    if (handle == OSInvalidHandle) continue;
    // An exclusive open of this handle shuts out the general one until it closes.
    EXPECT_EQ(Open(c.Name, 18), OSInvalidHandle) << c.Name;
    // Writing a byte proves that the handle really has write access and not just a valid number.
    const char byte = 'y';
    EXPECT_EQ(OSFileWrite(handle, &byte, 1), 1) << c.Name;
    EXPECT_TRUE(OSFileClose(handle));
  }
  // A refused one left nothing behind: the general open still finds every file as before.
  EXPECT_NE(Open("MIXED.DAT", 66), OSInvalidHandle);
  // Mode 64 because the file is still read-only; 66 would be refused for that reason and say
  // nothing about a leftover lock.
  EXPECT_NE(Open("ro.dat", 64), OSInvalidHandle);
  // An exclusive open is the strictest probe: it succeeds only if the handles opened in the loop
  // have all gone.
  EXPECT_NE(Open("plain.dat", 18), OSInvalidHandle);
  // The holder has to go first, since its exclusive hold would itself refuse the next open. With
  // it gone, a refusal could only come from something the failed attempt left behind.
  Close(holder);
  EXPECT_NE(Open("held.dat", 18), OSInvalidHandle);
  ASSERT_EQ(FsSetReadOnly(Path("ro.dat"), false), 0);
}

TEST_F(OSFileTest, AnotherProgramCannotOpenAFileHeldExclusively) {
  MakeFile("a.dat", "x");
  const std::string path = Path("a.dat");
  const int32_t handle = Open("a.dat", 18);
  ASSERT_NE(handle, OSInvalidHandle);
  // The child reports 0 for opened, 1 for refused as access denied and 2 for another error, so a
  // refusal for the wrong reason fails the test as well.
  auto childOpens = [&](uint8_t mode) {
    return RunInChild([&] {
      const int32_t other = OSFileOpen(path, mode, false);
      if (other != OSInvalidHandle) return 0;
      return OSLastNativeError() == QORVEX_OSEACCES ? 1 : 2;
    });
  };
  EXPECT_EQ(childOpens(64), 1);
  Close(handle);
  EXPECT_EQ(childOpens(64), 0);
}

TEST_F(OSFileTest, DeleteAndRenameAreRefusedWhileOpenAnywhere) {
  MakeFile("a.dat", "data");
  const int32_t handle = Open("a.dat", 66);
  ASSERT_NE(handle, OSInvalidHandle);
  // Even a shared handle of the same process blocks deletion and renaming, unlike plain POSIX,
  // where an open file can be unlinked.
  EXPECT_FALSE(OSFileDelete(Path("a.dat")));
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);
  EXPECT_FALSE(OSFileRename(Path("a.dat"), Path("b.dat")));
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);
  const std::string path = Path("a.dat");
  // The child holds no open of its own here, so the refusal must come from this process's handle.
  EXPECT_EQ(RunInChild([&] { return OSFileDelete(path) ? 0 : (OSLastNativeError() == 11013 ? 1 : 2); }), 1);
  Close(handle);
  EXPECT_TRUE(OSFileRename(Path("a.dat"), Path("b.dat")));
  EXPECT_TRUE(OSFileDelete(Path("b.dat")));
  EXPECT_FALSE(OSFileExists(Path("b.dat")));
  // The second delete must report not found rather than access denied, which shows that the name
  // is gone and not merely blocked.
  EXPECT_FALSE(OSFileDelete(Path("b.dat")));
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
}

TEST_F(OSFileTest, RenameNeverReplacesButMayChangeTheLetterCase) {
  MakeFile("old.dat", "old");
  MakeFile("new.dat", "new");
  EXPECT_FALSE(OSFileRename(Path("old.dat"), Path("new.dat")));
  EXPECT_FALSE(OSFileRename(Path("old.dat"), Path("NEW.DAT")));  // the same name to the engine
  EXPECT_EQ(ReadFile("new.dat"), "new");
  EXPECT_EQ(ReadFile("old.dat"), "old");
  // Here source and target are the same file in two spellings, so nothing would be replaced and
  // the rename is allowed, although the target name already "exists" when case is ignored.
  EXPECT_TRUE(OSFileRename(Path("old.dat"), Path("OLD.DAT")));
  std::vector<std::string> names;
  OSListFiles(names, Path("*"), true);
  // The list is in byte order, where capitals precede small letters: 'O' (0x4F) comes before 'n'
  // (0x6E). Ignoring case, new.dat would be first.
  EXPECT_EQ(names, (std::vector<std::string>{"OLD.DAT", "new.dat"}));
}

TEST_F(OSFileTest, NamesAreFoundInAnyLetterCase) {
  MakeFile("TOURNEYS.DAT", "tourneys");
  EXPECT_TRUE(OSFileExists(Path("Tourneys.dat")));
  EXPECT_EQ(ReadFile("Tourneys.dat"), "tourneys");
  // Creating in another letter case empties the existing file rather than adding a second one.
  MakeFile("tourneys.dat", "new");
  std::vector<std::string> names;
  OSListFiles(names, Path("*.dat"), true);
  // One entry in its old spelling: the second create reused the file on disk and did not rename
  // it.
  EXPECT_EQ(names, std::vector<std::string>{"TOURNEYS.DAT"});
  EXPECT_EQ(ReadFile("TOURNEYS.DAT"), "new");
  // A new file takes the caller's spelling.
  MakeFile("Players.Dat", "");
  OSListFiles(names, Path("p*"), true);
  EXPECT_EQ(names, std::vector<std::string>{"Players.Dat"});
}

TEST_F(OSFileTest, SeekReadWriteAndEndOfFileFollowTheHandlesPosition) {
  const int32_t handle = OSFileCreate(Path("a.dat"), false);
  ASSERT_NE(handle, OSInvalidHandle);
  Opened.push_back(handle);
  const std::string text(200, 'x');
  ASSERT_EQ(OSFileWrite(handle, text.data(), 200), 200);
  // The third argument is the origin: 0 the start, 1 the current position, 2 the end. A seek by 0
  // from the current position just reports it, here 200 after the write.
  EXPECT_EQ(OSFileSeek(handle, 0, 1), 200);
  EXPECT_EQ(OSFileSeek(handle, -5, 2), 195);
  char buffer[100];
  // From 195 only 5 of the 200 bytes remain, so a request for 100 returns 5. At the end a read
  // returns 0, which is not an error; -1 is.
  EXPECT_EQ(OSFileRead(handle, buffer, 100), 5);
  EXPECT_EQ(OSFileRead(handle, buffer, 100), 0);
  EXPECT_EQ(OSFileSeek(handle, 50, 0), 50);
  // Cuts the file at the handle's current position, so the seek to 50 before it decides the new
  // length.
  ASSERT_TRUE(OSSetEndOfFile(handle));
  EXPECT_EQ(OSFileSeek(handle, 0, 2), 50);
  // 51 back from the end of a 50-byte file lies before the start, and 3 is no origin. Both return
  // -1 and leave the position at 50, as the next seek shows.
  EXPECT_EQ(OSFileSeek(handle, -51, 2), -1);
  EXPECT_EQ(OSFileSeek(handle, 0, 3), -1);
  EXPECT_EQ(OSFileSeek(handle, 0, 1), 50);
  EXPECT_TRUE(OSFileFlush(handle));
  EXPECT_EQ(OSSizeOfFile(Path("a.dat")), 50);
  EXPECT_EQ(OSFileRead(12345, buffer, 1), -1);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEBADF);
}

TEST_F(OSFileTest, CreateRefusesAFileAnotherProgramHoldsAndLeavesItWhole) {
  MakeFile("a.dat", "keep");
  const int32_t handle = Open("a.dat", 64);
  ASSERT_NE(handle, OSInvalidHandle);
  // The refusal has to come before the file is emptied; the text "keep" is read back below to
  // prove that order.
  EXPECT_EQ(OSFileCreate(Path("a.dat"), false), OSInvalidHandle);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);
  Close(handle);
  EXPECT_EQ(ReadFile("a.dat"), "keep");
}

TEST_F(OSFileTest, ReadOnlyFileOpensOnlyForReading) {
  MakeFile("a.dat", "keep");
  ASSERT_EQ(FsSetReadOnly(Path("a.dat"), true), 0);
  EXPECT_EQ(OSFileAttr(Path("a.dat")) & OSAttrReadOnly, OSAttrReadOnly);
  EXPECT_EQ(Open("a.dat", 18), OSInvalidHandle);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSEACCES);
  const int32_t handle = Open("a.dat", 16);
  ASSERT_NE(handle, OSInvalidHandle);
  // The handle is valid but was opened for reading, so the write fails with -1 instead of a short
  // count.
  EXPECT_EQ(OSFileWrite(handle, "x", 1), -1);
  EXPECT_EQ(OSFileCreate(Path("a.dat"), false), OSInvalidHandle);
  Close(handle);
  EXPECT_EQ(ReadFile("a.dat"), "keep");
  ASSERT_EQ(FsSetReadOnly(Path("a.dat"), false), 0);
  // Normal is the value of a file with no other attribute, so this is an exact comparison and not
  // a bit test as above.
  EXPECT_EQ(OSFileAttr(Path("a.dat")), OSAttrNormal);
}

TEST_F(OSFileTest, LocksExcludeOtherHandlesAndOtherPrograms) {
  MakeFile("a.dat", "");
  const std::string path = Path("a.dat");
  const int32_t first = Open("a.dat", 66);
  const int32_t second = Open("a.dat", 66);
  ASSERT_NE(first, OSInvalidHandle);
  ASSERT_NE(second, OSInvalidHandle);
  // Larger than a signed 32-bit number can hold (2,147,483,647), so an offset narrowed on its way
  // to the lock call would go wrong. The file is empty, so the ranges locked here all lie past its
  // end.
  const int64_t base = 4'094'966'268;
  ASSERT_TRUE(OSFileLock(first, base + 100, 10));
  // The first lock covers 100 to 109 from the base and this one asks for 105 to 124. Sharing bytes
  // 105 to 109 is enough for a refusal, although both handles belong to one process.
  EXPECT_FALSE(OSFileLock(second, base + 105, 20));
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSUNKNOWN);
  // A result of 2 means the child could not even open the file, and is kept apart from 1, a
  // refused lock. A lock that the child gets ends with the child, which later steps rely on.
  auto childLocks = [&](int64_t offset, int64_t length) {
    return RunInChild([&] {
      const int32_t handle = OSFileOpen(path, 66, false);
      if (handle == OSInvalidHandle) return 2;
      return OSFileLock(handle, offset, length) ? 0 : 1;
    });
  };
  // Tests both sides of the range's edge: byte 109 is the last one locked, byte 110 the first one
  // free.
  EXPECT_EQ(childLocks(base + 109, 1), 1);
  EXPECT_EQ(childLocks(base + 110, 1), 0);
  ASSERT_TRUE(OSFileUnlock(first, base + 100, 10));
  EXPECT_EQ(childLocks(base + 100, 10), 0);
  // The range refused above now succeeds. It includes byte 110, so it also shows that the child's
  // lock there did not outlive the child.
  EXPECT_TRUE(OSFileLock(second, base + 105, 20));
}

TEST_F(OSFileTest, InjectedFaultsComeBackAsTheTablesCodes) {
  MakeFile("a.dat", "data");
  const int32_t handle = Open("a.dat", 66);
  ASSERT_NE(handle, OSInvalidHandle);
  const struct {
    TFsFaultOperation Operation;
    int Error;
    uint16_t Code;
  } cases[] = {
      {TFsFaultOperation::Write, ENOSPC, 11047},
      {TFsFaultOperation::Write, EIO, 11047},
      {TFsFaultOperation::Read, EIO, 11047},
      {TFsFaultOperation::Sync, EIO, 11047},
  };
  for (const auto& c : cases) {
    // The 1 makes the next operation of this kind fail. The fault is then used up, which is why
    // the read at the end of the test works.
    FsInjectFault(c.Operation, 1, c.Error);
    // Differs from the file's text "data", so a failed write that had still changed the file would
    // show in the final read.
    char buffer[4] = {'a', 'b', 'c', 'd'};
    bool failed = false;
    OSFileSeek(handle, 0, 0);
    switch (c.Operation) {
      case TFsFaultOperation::Write:
        failed = OSFileWrite(handle, buffer, 4) == -1;
        break;
      case TFsFaultOperation::Read:
        failed = OSFileRead(handle, buffer, 4) == -1;
        break;
      default:
        failed = !OSFileFlush(handle);
    }
    EXPECT_TRUE(failed);
    // OSLastError gives the raw errno and OSLastNativeError the engine's code for the same
    // failure; neither call may disturb the value the other reads.
    EXPECT_EQ(OSLastError(), c.Error);
    EXPECT_EQ(OSLastNativeError(), c.Code);
  }
  Close(handle);
  EXPECT_EQ(ReadFile("a.dat"), "data");
}

TEST_F(OSFileTest, RenameAcrossFileSystemsGoesThroughACopy) {
  MakeFile("a.dat", "data");
  // EXDEV is what a rename reports across file systems. Injecting it forces the copy path without
  // needing a second file system.
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
  ASSERT_TRUE(OSFileRename(Path("a.dat"), Path("b.dat")));
  EXPECT_FALSE(OSFileExists(Path("a.dat")));
  EXPECT_EQ(ReadFile("b.dat"), "data");
  // A copy that fails keeps the source.
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC);
  // Both faults are armed: the rename fails first, then the write inside the copy. The source may
  // be removed only after a complete copy, and the partial target must not stay.
  EXPECT_FALSE(OSFileRename(Path("b.dat"), Path("c.dat")));
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSUNKNOWN);
  EXPECT_EQ(ReadFile("b.dat"), "data");
  EXPECT_FALSE(OSFileExists(Path("c.dat")));
}

TEST_F(OSFileTest, TemporaryFileIsDeletedAtItsLastClose) {
  MakeFile("t.tmp", "scratch");
  const int32_t temporary = Open("t.tmp", 66, true);
  const int32_t other = Open("t.tmp", 66);
  ASSERT_NE(temporary, OSInvalidHandle);
  ASSERT_NE(other, OSInvalidHandle);
  Close(temporary);
  EXPECT_TRUE(OSFileExists(Path("t.tmp")));  // still open through the other handle
  Close(other);

  // This open creates nothing, so its success shows that the file outlived both earlier closes:
  // the temporary handle closed while another was open, and the ordinary one does not delete.
  const int32_t alone = Open("t.tmp", 18, true);
  ASSERT_NE(alone, OSInvalidHandle);
  Close(alone);
  EXPECT_FALSE(OSFileExists(Path("t.tmp")));
}

// A file made for a temporary table stays after its close unless marked; marked, it goes at its
// close as one opened temporary does. Either way a file that has taken the name meanwhile is not
// the one to delete, and stays whole.
TEST_F(OSFileTest, AMarkedFileGoesAtItsCloseButNeverAnotherFileOfItsName) {
  // The true passed to the create does not by itself delete the file at its close; it takes
  // OSFileDeleteOnClose to ask for that.
  const int32_t kept = OSFileCreate(Path("kept.dat"), true);
  ASSERT_NE(kept, OSInvalidHandle);
  EXPECT_TRUE(OSFileClose(kept));
  EXPECT_TRUE(OSFileExists(Path("kept.dat")));

  const int32_t marked = OSFileCreate(Path("marked.dat"), true);
  ASSERT_NE(marked, OSInvalidHandle);
  ASSERT_TRUE(OSFileDeleteOnClose(marked, Path("marked.dat")));
  EXPECT_TRUE(OSFileExists(Path("marked.dat")));
  EXPECT_TRUE(OSFileClose(marked));
  EXPECT_FALSE(OSFileExists(Path("marked.dat")));

  // Runs the same scene for both ways to get a deleting handle: marked after a create, and opened
  // as temporary.
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened temporary" : "marked");
    int32_t handle = OSInvalidHandle;
    if (opened) {
      MakeFile("t.dat", "scratch");
      handle = OSFileOpen(Path("t.dat"), 18, true);
    } else {
      handle = OSFileCreate(Path("t.dat"), true);
      OSFileDeleteOnClose(handle, Path("t.dat"));
    }
    ASSERT_NE(handle, OSInvalidHandle);
    // Goes to the file layer directly, because OSFileDelete refuses a file that is open.
    ASSERT_EQ(FsUnlink(Path("t.dat")), 0);
    // Now the handle still refers to the unlinked file while the name belongs to a new one. The
    // close must compare the files themselves, since a check of the name alone would delete this
    // one.
    MakeFile("t.dat", "someone else's");
    EXPECT_TRUE(OSFileClose(handle));
    EXPECT_EQ(ReadFile("t.dat"), "someone else's");
    ASSERT_EQ(FsUnlink(Path("t.dat")), 0);
  }

  // The handle was closed at the top of the test, so marking it fails with EBADF and leaves the
  // file of that path alone.
  EXPECT_FALSE(OSFileDeleteOnClose(kept, Path("kept.dat")));
  EXPECT_EQ(OSLastError(), EBADF);
  EXPECT_TRUE(OSFileExists(Path("kept.dat")));
}

TEST_F(OSFileTest, DirectoriesAreNotFiles) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  MakeFile(".hidden", "");
  MakeFile("b.DAT", "bb");
  MakeFile("a.dat", "a");
  EXPECT_FALSE(OSFileExists(Path("sub")));
  EXPECT_EQ(OSFileAge(Path("sub")), -1);
  EXPECT_EQ(OSFileAttr(Path("sub")) & OSAttrDirectory, OSAttrDirectory);
  EXPECT_EQ(OSFileAttr(Path(".hidden")) & OSAttrHidden, OSAttrHidden);
  EXPECT_EQ(OSFileOpen(Path("sub"), 64, false), OSInvalidHandle);

  // The old entry shows that the list is replaced, not appended to. The result leaves out the
  // directory and the hidden file, though "*" matches both names.
  std::vector<std::string> names = {"stale"};
  OSListFiles(names, Path("*"), true);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.DAT"}));
  // With false the extension is dropped from the results; the pattern still matches against the
  // full name, in either letter case.
  OSListFiles(names, Path("*.dat"), false);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  OSListFiles(names, Path("?.DAT"), true);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.DAT"}));
  OSListFiles(names, Path("none/*"), true);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(OSSizeOfFile(Path("*.dat")), 1);  // the first match in name order
  EXPECT_EQ(OSSizeOfFile(Path("B.dat")), 2);
}

TEST_F(OSFileTest, FileAgeIsTheLocalLastWriteTimeInDosForm) {
  MakeFile("a.dat", "");
  struct tm local {};
  local.tm_year = 2008 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 29;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  // Lets mktime work out whether daylight saving applies, so the test holds in different time
  // zones.
  local.tm_isdst = -1;
  const time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.dat").c_str(), times, 0), 0);
  // The high half is the date: years since 1980 from bit 9, month from bit 5, then the day, so 28,
  // 12 and 29 give 14749. The low half is the time: hour from bit 11, minute from bit 5, then
  // seconds halved, so 31 becomes 15.
  const int32_t expected = static_cast<int32_t>((((2008u - 1980) << 9 | 12u << 5 | 29u) << 16) |
                                                (13u << 11 | 45u << 5 | 15u));
  EXPECT_EQ(OSFileAge(Path("a.dat")), expected);
  // 2008-12-29 is day 39,811 after 1899-12-30; DOS time keeps even seconds.
  EXPECT_NEAR(OSTimeStampOfFile(Path("a.dat")), 39811 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);

  // A time before 1980 still counts as an existing file.
  const struct timespec old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.dat").c_str(), old, 0), 0);
  // DOS dates start in 1980 and cannot express 1970, yet the result must differ from -1, which
  // stands for a missing file.
  EXPECT_NE(OSFileAge(Path("a.dat")), -1);
  EXPECT_TRUE(OSFileExists(Path("a.dat")));
}

TEST_F(OSFileTest, TempFileNamesCountUpFromTheThreadPrefix) {
  // The prefix is at most the first five digits of the thread's id, and the counter follows it
  // directly.
  const std::string prefix = std::to_string(::gettid()).substr(0, 5);
  EXPECT_EQ(OSTempFileName(Dir, ".DAT"), Dir + "/" + prefix + "0.DAT");
  MakeFile(prefix + "0.DAT", "");
  // A trailing slash on the directory is not doubled. The call only proposes a name; the count
  // moves on because the test creates a file under each one.
  EXPECT_EQ(OSTempFileName(Dir + "/", ".DAT"), Dir + "/" + prefix + "1.DAT");
  MakeFile(prefix + "1.dat", "");  // another letter case is the same name
  EXPECT_EQ(OSTempFileName(Dir, ".DAT"), Dir + "/" + prefix + "2.DAT");
}

TEST_F(OSFileTest, TempFileNamesStopWhereANameNoLongerFitsAShortString) {
  const std::string prefix = std::to_string(::gettid()).substr(0, 5);
  // A directory whose names n = 0 to 9 fill a short string exactly: "<dir>/<prefix>0.T".
  const std::size_t length = ShortStringMax - 1 - prefix.size() - 1 - 2;
  std::string directory = Dir;
  while (directory.size() < length) {
    // Builds the length from nested directories of at most 200 letters, since a single component
    // may not be that long. With 202 characters to go, 200 letters and a slash would leave one, so
    // 199 are taken and the next round adds "/d".
    std::size_t part = std::min<std::size_t>(length - directory.size() - 1, 200);
    // Never leave a single character to go: "/" alone is no directory.
    if (length - directory.size() - 1 - part == 1) --part;
    directory += "/" + std::string(part, 'd');
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0) << directory;
  }
  ASSERT_EQ(directory.size(), length);
  for (int n = 0; n < 10; ++n) {
    const std::string name = OSTempFileName(directory, ".T");
    ASSERT_EQ(name, directory + "/" + prefix + std::to_string(n) + ".T");
    ASSERT_EQ(name.size(), ShortStringMax);
    // The file has to exist before the next round, or the same number would be drawn again.
    const int32_t handle = OSFileCreate(name, false);
    ASSERT_NE(handle, OSInvalidHandle);
    OSFileClose(handle);
  }
  // Name 10 no longer fits: cut, it would lose its extension, and once the cut reaches the
  // digits every further name is the same. No name is made; the engine's error is 11010.
  errno = 0;
  EXPECT_EQ(OSTempFileName(directory, ".T"), "");
  EXPECT_EQ(OSLastError(), ENAMETOOLONG);
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
  std::string created = "unchanged";
  // On failure the name is cleared, so a caller cannot go on with a stale one.
  EXPECT_EQ(OSCreateTempFile(directory, ".T", created), OSInvalidHandle);
  EXPECT_EQ(created, "");
  EXPECT_EQ(OSLastError(), ENAMETOOLONG);

  // A directory too long for even the first name: cut, every candidate would be one name.
  const std::string tooLong = "/" + std::string(250, 'd');
  EXPECT_EQ(OSTempFileName(tooLong, ".DAT"), "");
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
  EXPECT_EQ(OSCreateTempFile(tooLong, ".DAT", created), OSInvalidHandle);
}

TEST_F(OSFileTest, TempFileCreationDrawsTheNextNameWhenOneIsTaken) {
  const std::string prefix = std::to_string(::gettid()).substr(0, 5);
  // A directory does not count as a file, so the name is drawn, but creating it fails.
  ASSERT_EQ(::mkdir(Path(prefix + "0.TMP").c_str(), 0755), 0);
  EXPECT_EQ(OSTempFileName(Dir, ".TMP"), Path(prefix + "0.TMP"));
  std::string name;
  // Number 0 is drawn first and its creation fails on the directory, so the call must move on to 1
  // instead of giving up.
  const int32_t handle = OSCreateTempFile(Dir, ".TMP", name);
  ASSERT_NE(handle, OSInvalidHandle);
  Opened.push_back(handle);
  EXPECT_EQ(name, Path(prefix + "1.TMP"));
  EXPECT_EQ(OSFileWrite(handle, "abc", 3), 3);
  // Unlike OSFileCreate, which empties an existing file, this one insists on making the file
  // itself and reports EEXIST otherwise.
  EXPECT_EQ(OSFileCreateNew(name), OSInvalidHandle);
  EXPECT_EQ(OSLastError(), EEXIST);
}

// A caller that keeps the number draws no name twice, not even the name of a file gone since.
TEST_F(OSFileTest, TempFileCreationFromAKeptNumberNeverDrawsANameTwice) {
  const std::string prefix = std::to_string(::gettid()).substr(0, 5);
  uint64_t next = 0;
  std::string first;
  const int32_t handle = OSCreateTempFile(Dir, ".TMP", first, next);
  ASSERT_NE(handle, OSInvalidHandle);
  EXPECT_EQ(first, Path(prefix + "0.TMP"));
  ASSERT_TRUE(OSFileClose(handle));
  // Deleting frees number 0 on disk. A search from 0 would hand it out again; the kept number
  // makes the second call start at 1.
  ASSERT_TRUE(OSFileDelete(first));
  std::string second;
  const int32_t again = OSCreateTempFile(Dir, ".TMP", second, next);
  ASSERT_NE(again, OSInvalidHandle);
  Opened.push_back(again);
  EXPECT_EQ(second, Path(prefix + "1.TMP"));
  // The counter is left one past the last number used, ready for the next call.
  EXPECT_EQ(next, 2u);
}

// ---------------------------------------------------------------------------------------------
// Memory and critical sections.

TEST(ResizeBuffer, GrowsInStepsZeroFilledAndNeverShrinks) {
  std::unique_ptr<uint8_t[]> buffer;
  int32_t size = 0;
  // The request is rounded up to a whole number of steps: 100 becomes 4096, and 5000 below becomes
  // 8192.
  ResizeBuffer(100, 4096, buffer, size);
  ASSERT_EQ(size, 4096);
  buffer[4095] = 7;
  ResizeBuffer(5000, 4096, buffer, size);
  ASSERT_EQ(size, 8192);
  EXPECT_EQ(buffer[4095], 7);
  // Only the added part is cleared; the byte set before at 4095 has to survive the move to the
  // larger buffer.
  for (int i = 4096; i < 8192; ++i) ASSERT_EQ(buffer[i], 0) << i;
  ResizeBuffer(100, 4096, buffer, size);
  EXPECT_EQ(size, 8192);
  EXPECT_EQ(buffer[4095], 7);
  // Zero is the exception to never shrinking: it frees the buffer, and a negative request also
  // ends with size 0.
  ResizeBuffer(0, 4096, buffer, size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer, nullptr);
  ResizeBuffer(-3, 256, buffer, size);
  EXPECT_EQ(size, 0);
}

TEST(CriticalSection, IsReentrantAndFreedThroughItsOwner) {
  std::unique_ptr<TCriticalSection> section = OSAllocCriticalSection();
  ASSERT_NE(section, nullptr);
  OSInitializeCriticalSection(*section);
  OSEnterCriticalSection(*section);
  // The same thread enters twice, which would deadlock with a plain mutex. Each entry needs its
  // own leave.
  OSEnterCriticalSection(*section);
  OSLeaveCriticalSection(*section);
  OSLeaveCriticalSection(*section);
  OSDeleteCriticalSection(*section);
  OSDeAllocCriticalSection(section);
  EXPECT_EQ(section, nullptr);
}

TEST(SupportFunctions, StartAndStopTheProcessWideObjects) {
  InitializeSupportFunctions();
  EXPECT_NE(LanguageSettingsSection(), nullptr);
  EXPECT_FALSE(SupportWindows95Flag());
  ExitSupportFunctions();
  EXPECT_EQ(LanguageSettingsSection(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Locale.

TEST(OSCompareStrings, ComparesLanguageZeroTextsAsBytes) {
  // A count of 0 means no limit, and results are exactly -1, 0 or 1. With "abc" and "ABD" a count
  // of 2 stops before the letters that differ and gives 0; without it, c against d gives -1.
  const struct {
    std::string A;
    std::string B;
    int32_t Count;
    bool CaseInsensitive;
    int32_t Result;
  } cases[] = {
      {"abc", "ABD", 0, true, -1},
      {"abc", "ABD", 2, true, 0},
      {"abc", "ABC", 0, false, 1},
      {"abc", "ABC", 0, true, 0},
      {"abc", "abc", 10, false, 0},  // nothing past the terminating zeros takes part
      {"abc", "abcd", 10, false, -1},
      {"abcd", "abc", 0, false, 1},
      {"abc", "abcd", 0, false, -1},
      {"abc", "abcd", 3, false, 0},
      {"", "", 0, false, 0},
      {"", "a", 0, false, -1},
      {std::string("ab\0x", 4), std::string("ab\0y", 4), 4, false, 0},  // a text ends at its zero
      {"\xE9", "e", 0, false, 1},                                      // bytes are unsigned
      {"\xE9t\xE9", "\xC9T\xC9", 0, true, 0},
      {"\xDF", "SS", 0, true, 1},  // the sharp s has no upper case of one letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSCompareStrings(0, 0, c.A, c.B, c.Count, c.CaseInsensitive), c.Result)
        << c.A << " / " << c.B << " count " << c.Count;
    // Swapping the texts must flip the sign, a property that sorting relies on.
    EXPECT_EQ(OSCompareStrings(0, 0, c.B, c.A, c.Count, c.CaseInsensitive), -c.Result)
        << c.B << " / " << c.A << " count " << c.Count;
  }
}

TEST(OSLocale, LanguageZeroMapsCasesAndLanguagesWithoutTableAreRefused) {
  std::string text = "abc\xE9\xFF\xDF";
  OSUpperString(0, 0, text);
  // Most accented pairs lie 0x20 apart, as 0xE9 and 0xC9 do, but 0xFF maps to 0x9F. Subtracting
  // 0x20 would give 0xDF, the sharp s, which itself has to stay unchanged.
  EXPECT_EQ(text, "ABC\xC9\x9F\xDF");
  OSLowerString(0, 0, text);
  EXPECT_EQ(text, "abc\xE9\xFF\xDF");
  char buffer[] = {'a', 'b', '\0', 'c', '\0'};
  // The character array is treated as a zero-terminated text, so the c after the first zero keeps
  // its case.
  OSUpperString(0, 0, buffer);
  EXPECT_EQ(std::string(buffer, 5), std::string("AB\0c\0", 5));
  EXPECT_EQ(OSCompareChar(0, 0, 'a', 'b'), -1);
  EXPECT_EQ(OSCompareChar(0, 0, '\xE9', 'e'), 1);
  EXPECT_EQ(OSCompareCharNoAccent(0, 0, 'a', 'a'), 0);

  // True only for the engine error with this one code. A call that returns normally, or fails with
  // another engine code, counts as not refused.
  auto refused = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EQORVEXEngineError& e) {
      return e.ErrorCode == QORVEX_CANNOTLOADLDDRV;
    }
    return false;
  };
  // Japanese has no table, and of the sort orders only the German phone book exists.
  EXPECT_TRUE(refused([] { OSCompareStrings(0x0411, 0, "cote", "c\xF4te", 0, false); }));
  EXPECT_TRUE(refused([] { OSCompareChar(1033, 1, 'a', 'b'); }));
  EXPECT_TRUE(refused([] { OSCompareCharNoAccent(1031, 2, 'a', 'b'); }));
  EXPECT_TRUE(refused([] {
    std::string t = "x";
    OSUpperString(0x0411, 0, t);
  }));
  EXPECT_TRUE(refused([] {
    std::string t = "x";
    OSLowerString(1036, 1, t);
  }));
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0x0411, 0)));
  // The sort id sits above the 16 bits of the language: 1031 is 0x0407, and sort 1 adds 0x10000.
  EXPECT_EQ(OSLocaleID(1031, 1), 0x10407u);
  // The second argument goes in from bit 10: 1 gives 1024, plus 9 makes 1033.
  EXPECT_EQ(OSLanguageID(0x09, 0x01), 1033);
}

// ---------------------------------------------------------------------------------------------
// Names, directories and version.

TEST(OSNames, DescribeThisSystem) {
  EXPECT_EQ(OSBackSlash(), "/");
  EXPECT_EQ(OSForwardSlash(), "/");
  EXPECT_EQ(OSColon(), ":");
  EXPECT_EQ(OSExtSeparator(), ".");
  EXPECT_EQ(OSGetWindowsDirectory(), "");
  EXPECT_EQ(OSGetSystemDirectory(), "");
  EXPECT_EQ(OSGetMaxFileSize('C'), INT64_MAX);
  EXPECT_EQ(OSGetPlatform(), 2);
  EXPECT_NE(OSGetVersion(), Currency::FromScaled(40000));
  EXPECT_LE(OSGetComputerName().size(), 15u);
  EXPECT_FALSE(OSGetCurrentDirectory().empty());
  const std::string program = OSGetModuleFileName();
  EXPECT_TRUE(OSFileExists(program)) << program;
}

TEST(OSNames, TempDirectoryComesFromTmpdirAndEndsInASlash) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because the setenv and unsetenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", "/var/scratch", 1);
  EXPECT_EQ(OSGetTempDirectory(), "/var/scratch/");
  ::setenv("TMPDIR", "/var/scratch/", 1);
  EXPECT_EQ(OSGetTempDirectory(), "/var/scratch/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(OSGetTempDirectory(), "/tmp/");
  // If the variable was not set before, the unsetenv above has already restored that state.
  if (saved != nullptr) ::setenv("TMPDIR", savedValue.c_str(), 1);
}

TEST(OSMessage, GoesToTheInstalledHook) {
  std::string seen;
  OSSetMessageHook([&](const std::string& text, const std::string& caption) { seen = caption + "|" + text; });
  OSMessage("Table repaired", "Kestrova");
  EXPECT_EQ(seen, "Kestrova|Table repaired");
  // The hook refers to the local variable seen, so it must be removed before the test ends.
  // Without a hook the message goes to standard error, caption first.
  OSSetMessageHook({});
  testing::internal::CaptureStderr();
  OSMessage("Table repaired", "Kestrova");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrova: Table repaired\n");
}

}  // namespace
