/*
 * Runs the Fs functions against a real temporary directory: data and size, names and links,
 * injected faults and recorded calls, byte-range locks, and the share modes built on those locks.
 * FsOpen hands out a raw descriptor, a TFsDescriptor takes it over, and the end of that owner's
 * scope closes it and drops its locks, which is how the looping tests free a file for the next
 * case. Faults and the call recorder are shared by the whole process, and the fixture's helpers go
 * through the same Fs functions, so a test makes its files first and arms a fault afterwards. Lock
 * conflicts are tried between two descriptors of this process and against a child process, which
 * reports back through its exit code.
 */
#include "platform/io/file_system.h"
#include "test_support/child_process.h"
#include "test_support/temp_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova;
using kestrova::test_support::RunInChild;

namespace {

// Gives each test its own directory. The helpers take names relative to it and reach the files
// through FsOpen, FsRead and FsWrite, so their calls count towards any armed fault.
class FileSystemTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, and some tests end with a fault still armed; without this
  // the fault would strike in whichever test runs next.
  void TearDown() override {
    FsClearFaults();
  }

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  // Writes text into a new file of that name.
  void MakeFile(const std::string& name, const std::string& text) {
    int fd = -1;
    // A failed ASSERT returns from this helper alone, and the calling test goes on; its later
    // checks then fail on the missing or empty file.
    ASSERT_EQ(FsOpen(Path(name), FsOpenReadWrite | FsOpenCreate | FsOpenTruncate, fd), 0);
    TFsDescriptor owner(fd);
    size_t done = 0;
    ASSERT_EQ(FsWrite(fd, text.data(), text.size(), 0, done), 0);
  }

  // Failures come back as marker texts, so they show up as a plain mismatch in the caller's
  // EXPECT_EQ. No share locks are asked for, which lets tests look into a file that is held
  // exclusively.
  std::string ReadFile(const std::string& name) {
    int fd = -1;
    if (FsOpen(Path(name), FsOpenReadOnly, fd) != 0) return "<missing>";
    TFsDescriptor owner(fd);
    // At most 4096 bytes are returned. The test with 200,000 bytes therefore compares the size
    // reported by FsStat.
    std::string text(4096, '\0');
    size_t done = 0;
    if (FsRead(fd, text.data(), text.size(), 0, done) != 0) return "<unreadable>";
    text.resize(done);
    return text;
  }

  TFsDescriptor Open(const std::string& name, uint32_t flags = FsOpenReadWrite) {
    int fd = -1;
    // EXPECT and not ASSERT, because ASSERT contains a plain return and does not compile in a
    // function that returns a value.
    EXPECT_EQ(FsOpen(Path(name), flags, fd), 0);
    return TFsDescriptor(fd);
  }

  // Temp has to be declared before Dir: members are initialised in order of declaration, and Dir
  // is a reference bound to the result of Temp.Path().
  kestrova::test_support::TTempDirectory Temp{"kestrova-fs"};
  const std::string& Dir = Temp.Path();
};

// ---------------------------------------------------------------------------------------------
// Data.

TEST_F(FileSystemTest, ReadsAndWritesBeyondFourGigabytes) {
  TFsDescriptor file = Open("big.dat", FsOpenReadWrite | FsOpenCreate);
  // Above 2^32 (4,294,967,296). An offset cut to 32 bits anywhere on the way would put the text at
  // 705,032,704, and the size below would not be 5,000,000,008.
  const int64_t offset = 5'000'000'000;
  const std::string text = "far away";
  size_t done = 0;
  ASSERT_EQ(FsWrite(file.Get(), text.data(), text.size(), offset, done), 0);
  EXPECT_EQ(done, text.size());
  int64_t size = 0;
  ASSERT_EQ(FsFileSize(file.Get(), size), 0);
  EXPECT_EQ(size, offset + static_cast<int64_t>(text.size()));
  std::string back(text.size(), '\0');
  ASSERT_EQ(FsRead(file.Get(), back.data(), back.size(), offset, done), 0);
  EXPECT_EQ(back, text);
}

TEST_F(FileSystemTest, ReadStopsShortOnlyAtTheEndOfTheFile) {
  MakeFile("a.dat", "0123456789");
  TFsDescriptor file = Open("a.dat", FsOpenReadOnly);
  char buffer[20] = {};
  size_t done = 0;
  // Asking for 20 bytes at offset 6 of a ten-byte file is no error: the result is 0 and done tells
  // that 4 bytes came. A caller has to look at done to notice the end of the file.
  ASSERT_EQ(FsRead(file.Get(), buffer, sizeof buffer, 6, done), 0);
  EXPECT_EQ(std::string(buffer, done), "6789");
  // Starting wholly past the end also succeeds, with done set to 0.
  ASSERT_EQ(FsRead(file.Get(), buffer, sizeof buffer, 50, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FsRead(file.Get(), buffer, 1, -1, done), EINVAL);
}

TEST_F(FileSystemTest, TruncateCutsAndExtends) {
  MakeFile("a.dat", "0123456789");
  TFsDescriptor file = Open("a.dat");
  // The same call cuts 10 bytes to 4 and then extends 4 to 6; the two bytes gained read as zeros,
  // not as the "45" that stood there before.
  ASSERT_EQ(FsTruncate(file.Get(), 4), 0);
  EXPECT_EQ(ReadFile("a.dat"), "0123");
  ASSERT_EQ(FsTruncate(file.Get(), 6), 0);
  // The explicit length 6 is needed, since a std::string made from the bare literal would stop at
  // the first zero byte.
  EXPECT_EQ(ReadFile("a.dat"), std::string("0123\0\0", 6));
  EXPECT_EQ(FsSync(file.Get()), 0);
}

TEST_F(FileSystemTest, ExclusiveCreateRefusesAnExistingNameAndADanglingLink) {
  MakeFile("a.dat", "x");
  int fd = -1;
  // FsOpenExclusive is passed here without FsOpenCreate and still has to refuse a name that
  // exists.
  EXPECT_EQ(FsOpen(Path("a.dat"), FsOpenReadWrite | FsOpenExclusive, fd), EEXIST);
  ASSERT_EQ(::symlink(Path("target.dat").c_str(), Path("link.dat").c_str()), 0);
  // A create that followed the link would succeed and make target.dat. The exclusive one must
  // count the link itself as the existing name, and the next check confirms that nothing was made
  // behind it.
  EXPECT_EQ(FsOpen(Path("link.dat"), FsOpenReadWrite | FsOpenExclusive, fd), EEXIST);
  EXPECT_FALSE(FsExists(Path("target.dat")));
  EXPECT_EQ(FsOpen(Path("missing.dat"), FsOpenReadOnly, fd), ENOENT);
}

// ---------------------------------------------------------------------------------------------
// Names.

TEST_F(FileSystemTest, RenameNeverReplacesAnExistingFile) {
  MakeFile("old.dat", "old");
  MakeFile("new.dat", "new");
  // A plain POSIX rename replaces the target silently, so FsRename has to refuse by itself, with
  // both files left as they were.
  EXPECT_EQ(FsRename(Path("old.dat"), Path("new.dat")), EEXIST);
  EXPECT_EQ(ReadFile("old.dat"), "old");
  EXPECT_EQ(ReadFile("new.dat"), "new");
  ASSERT_EQ(FsRename(Path("old.dat"), Path("other.dat")), 0);
  EXPECT_FALSE(FsExists(Path("old.dat")));
  EXPECT_EQ(ReadFile("other.dat"), "old");
}

TEST_F(FileSystemTest, RenameAcrossFileSystemsCopiesThenRemovesTheSource) {
  const std::string text(200'000, 'q');  // several copy chunks
  MakeFile("old.dat", text);
  // chmod is not subject to the umask, so the source has exactly 0640. A copy that forgot the mode
  // would show what the umask leaves of the create mode, commonly 0644.
  ASSERT_EQ(::chmod(Path("old.dat").c_str(), 0640), 0);
  // The first rename fails with EXDEV as if the two names lay on different file systems, which
  // forces the copying path inside a single temporary directory.
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
  ASSERT_EQ(FsRename(Path("old.dat"), Path("new.dat")), 0);
  // Without this check the test would also pass if the fault had missed and an ordinary rename had
  // done the work.
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
  EXPECT_FALSE(FsExists(Path("old.dat")));
  TFsStat info;
  ASSERT_EQ(FsStat(Path("new.dat"), info), 0);
  EXPECT_EQ(info.Size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(info.Mode & 0777, 0640u);
}

TEST_F(FileSystemTest, FailedCopyAcrossFileSystemsKeepsTheSourceAndLeavesNoTarget) {
  struct Case {
    TFsFaultOperation Operation;
    int Error;
  };
  // One case for each step of the copy that can fail. The error of that step, not the EXDEV that
  // started the copy, is what the caller must get.
  const Case cases[] = {{TFsFaultOperation::Write, ENOSPC},
                        {TFsFaultOperation::Read, EIO},
                        {TFsFaultOperation::Sync, EIO}};
  MakeFile("old.dat", "precious");
  for (const Case& c : cases) {
    // Two faults are armed together, each operation having its own count: the rename is struck
    // first and sends FsRename into the copy, where the second fault waits.
    FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
    FsInjectFault(c.Operation, 1, c.Error);
    EXPECT_EQ(FsRename(Path("old.dat"), Path("new.dat")), c.Error);
    EXPECT_EQ(ReadFile("old.dat"), "precious");
    // The copy had already begun its target when the step failed, so the unfinished file has to be
    // removed again; otherwise the next attempt would meet EEXIST.
    EXPECT_FALSE(FsExists(Path("new.dat")));
    FsClearFaults();
  }
  // Across file systems too, an existing target is never replaced.
  MakeFile("new.dat", "other");
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
  EXPECT_EQ(FsRename(Path("old.dat"), Path("new.dat")), EEXIST);
  EXPECT_EQ(ReadFile("old.dat"), "precious");
  EXPECT_EQ(ReadFile("new.dat"), "other");
}

TEST_F(FileSystemTest, ReplaceRenamesOverTheTargetInOneStep) {
  MakeFile("new.dat", "new");
  MakeFile("old.dat", "old");
  // Unlike FsRename this may take over a name in use, as the existing target shows.
  ASSERT_EQ(FsReplace(Path("new.dat"), Path("old.dat")), 0);
  EXPECT_FALSE(FsExists(Path("new.dat")));
  EXPECT_EQ(ReadFile("old.dat"), "new");
  // A missing target is no different.
  MakeFile("newer.dat", "newer");
  ASSERT_EQ(FsReplace(Path("newer.dat"), Path("other.dat")), 0);
  EXPECT_EQ(ReadFile("other.dat"), "newer");
  // A struck rename changes neither file, and EXDEV copies nothing.
  MakeFile("newest.dat", "newest");
  for (const int error : {EIO, EXDEV}) {
    FsInjectFault(TFsFaultOperation::Rename, 1, error);
    // FsRename answers EXDEV with a copy, but FsReplace hands it to the caller: a copy over the
    // target could stop half way and leave neither the old nor the new contents.
    EXPECT_EQ(FsReplace(Path("newest.dat"), Path("old.dat")), error);
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
    FsClearFaults();
    EXPECT_EQ(ReadFile("newest.dat"), "newest");
    EXPECT_EQ(ReadFile("old.dat"), "new");
  }
  EXPECT_EQ(FsReplace(Path("missing.dat"), Path("old.dat")), ENOENT);
  EXPECT_EQ(ReadFile("old.dat"), "new");
}

// A file that another program holds is neither replaced nor moved over another; once it is let
// go, the replacement goes through.
TEST_F(FileSystemTest, ReplaceIsRefusedWhileEitherFileIsOpen) {
  MakeFile("new.dat", "new");
  MakeFile("old.dat", "old");
  // Each of the two files is held in turn, the target first and then the source. The holder closes
  // at the end of each pass, so both files are free when the loop is over.
  for (const char* held : {"old.dat", "new.dat"}) {
    SCOPED_TRACE(held);
    TFsDescriptor holder = Open(held);
    ASSERT_EQ(FsTakeShareLocks(holder.Get(), FsModeReadShared), 0);
    const std::string from = Path("new.dat");
    const std::string to = Path("old.dat");
    // The child answers 1 for the expected refusal and 3 for anything else, so a success or
    // another error cannot be mistaken for it.
    EXPECT_EQ(RunInChild([&] { return FsReplaceUnlessOpen(from, to) == FsShareConflict ? 1 : 3; }), 1);
    // The holder's own process is refused as well, because the locks belong to an open description
    // and not to a process.
    EXPECT_EQ(FsReplaceUnlessOpen(from, to), FsShareConflict);
    EXPECT_EQ(ReadFile("new.dat"), "new");
    EXPECT_EQ(ReadFile("old.dat"), "old");
  }
  ASSERT_EQ(FsReplaceUnlessOpen(Path("new.dat"), Path("old.dat")), 0);
  EXPECT_EQ(ReadFile("old.dat"), "new");
  EXPECT_FALSE(FsExists(Path("new.dat")));
}

// A chain of links, absolute and relative (read from each link's own folder, ".." included), ends
// at the name of the file itself; a link that leads nowhere yet ends at the name a create would
// make; a loop and a link that cannot be read are errors.
TEST_F(FileSystemTest, ResolvingLinksEndsAtTheNameTheFileHas) {
  std::filesystem::create_directories(Path("real"));
  std::filesystem::create_directories(Path("links"));
  MakeFile("real/Picks.KVX", "picks");
  // The text is read from links/, the folder of the link, so ".." leads back to the test
  // directory.
  std::filesystem::create_symlink("../real/Picks.KVX", Path("links/relative"));
  std::filesystem::create_symlink(Path("links/relative"), Path("absolute"));
  std::filesystem::create_symlink("links/relative", Path("chain"));
  std::filesystem::create_symlink("real/New.KVX", Path("dangling"));
  std::filesystem::create_symlink("loop2", Path("loop1"));
  std::filesystem::create_symlink("loop1", Path("loop2"));
  struct TCase {
    const char* Name;
    int Result;
    std::string Target;  // as resolved; the same file as real/Picks.KVX when "file"
  };
  // The expected targets keep the ".." as spelled. "chain" leads to links/relative, whose text
  // ../real/Picks.KVX is joined to its folder as links/../real/Picks.KVX. Dropping "links/.." from
  // the text would give another file if links were itself a link to a folder elsewhere.
  const TCase cases[] = {{"real/Picks.KVX", 0, Path("real/Picks.KVX")},
                         {"missing.KVX", 0, Path("missing.KVX")},
                         {"links/relative", 0, Path("links/../real/Picks.KVX")},
                         {"absolute", 0, Path("links/../real/Picks.KVX")},
                         {"chain", 0, Path("links/../real/Picks.KVX")},
                         {"dangling", 0, Path("real/New.KVX")},
                         {"loop1", ELOOP, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string target;
    ASSERT_EQ(FsResolveLinks(Path(c.Name), target), c.Result);
    // The target is compared on success only; after ELOOP its contents are left open.
    if (c.Result == 0) {
      EXPECT_EQ(target, c.Target);
    }
  }
  std::string target;
  // "chain" passes through two links, so the second ReadLink is the one for links/relative. The
  // error has to come out even though the first link was read well.
  FsInjectFault(TFsFaultOperation::ReadLink, 2, EIO);
  EXPECT_EQ(FsResolveLinks(Path("chain"), target), EIO);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::ReadLink));
}

// Random folders of links to files, folders, other links and names that do not exist, spelled
// absolute or relative, with ".." among them: resolving a name gives one that is no link and that
// the system reaches through the name (the same file; for a link leading nowhere, the name a
// create through it makes), or ELOOP exactly when the system finds a loop.
TEST_F(FileSystemTest, ResolvingLinksReachesWhatTheSystemReaches) {
  // The fixed seed gives the same layout on each run, since the standard fixes the output of
  // mt19937. The code takes remainders of that output because the results of the standard
  // distributions differ between libraries.
  std::mt19937 random(97);
  const std::vector<std::string> folders = {"", "a/", "a/b/", "c/"};
  // The added "." makes the empty folder name and those ending in a slash work alike: "" becomes
  // the test directory itself and "a/b/" becomes a/b/.
  for (const std::string& folder : folders) std::filesystem::create_directories(Path(folder + "."));
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    for (int i = 0; i < 3; ++i) names.push_back(folder + "f" + std::to_string(i));
  }
  // The same name may be drawn twice, so there are between one and four real files among the
  // twelve names.
  for (int i = 0; i < 4; ++i) MakeFile(names[random() % names.size()], "file");
  // Links may also lead to names that stay free, one of them in a folder that does not exist.
  std::vector<std::string> targets = names;
  for (const char* absent : {"none", "a/none", "c/none", "x/none"}) targets.push_back(absent);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 300; ++round) {
    const std::string name = pick(names);
    struct stat st;
    // A real file stays for good, while a link made in an earlier round may be pointed elsewhere.
    // This keeps at least one real file for links to reach.
    if (::lstat(Path(name).c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) continue;
    // A relative text climbs out of the link's folder and down to another name.
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    // One "../" for each slash in the folder: from a/b/f1 the way up is "../../", and c/f0 is then
    // spelled "../../c/f0". A name without a slash has an empty folder, since rfind gives npos and
    // adding 1 wraps to 0.
    std::string up;
    for (char c : folder) up += c == '/' ? "../" : "";
    const std::string to = pick(targets);
    const int spelling = static_cast<int>(random() % 3);
    // The detour goes into a folder and out again, so the same target may be spelled
    // "../../a/../c/f0". Both a and c exist, so the system can walk it.
    const std::string detour = random() % 2 == 0 ? "a/../" : "c/../";
    const std::string text = spelling == 0 ? Path(to) : spelling == 1 ? up + to : up + detour + to;
    // symlink creation fails on a name in use, so an older link has to go first. remove takes away
    // the link itself, not what it leads to, and does nothing for a name that is free.
    std::filesystem::remove(Path(name));
    std::filesystem::create_symlink(text, Path(name));
  }
  int files = 0;
  int nowhere = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string target;
    // Resolved before the stat below, so that no other call comes between that stat and the test
    // of its errno.
    const int result = FsResolveLinks(Path(name), target);
    struct stat reached;
    // stat follows links and so gives the system's own answer, against which the resolver is
    // measured: reached, loop, or nothing there.
    if (::stat(Path(name).c_str(), &reached) == 0) {
      ++files;
      ASSERT_EQ(result, 0);
      struct stat found;
      // lstat does not follow links, so this looks at the resolved name itself; one link left
      // unresolved would show here although its inode check might be harder to read.
      ASSERT_EQ(::lstat(target.c_str(), &found), 0) << target;
      EXPECT_FALSE(S_ISLNK(found.st_mode));
      EXPECT_EQ(found.st_ino, reached.st_ino);
    } else if (errno == ELOOP) {
      EXPECT_EQ(result, ELOOP);
    } else if (result == 0) {
      // A create through the name makes the file at the name resolved.
      ++nowhere;
      ASSERT_FALSE(FsExists(target)) << target;
      // O_CREAT without O_EXCL follows a link that leads nowhere and makes the file at its end.
      // That name must be the one resolved, and it is removed again so that later names meet the
      // same free target.
      const int fd = ::open(Path(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) continue;  // a folder on the way is missing: a create fails too
      ::close(fd);
      EXPECT_TRUE(FsExists(target)) << target;
      ::unlink(target.c_str());
    }
  }
  // Guards the test itself: a layout without any reachable file, or without any link to nowhere,
  // would leave a branch above untried and still pass.
  EXPECT_GT(files, 0);
  EXPECT_GT(nowhere, 0);
}

// The mode (set-id bits too) and the owner and group reach the file; an owner this process may not
// give leaves the group given alone, and any other failure is reported with the mode not changed.
TEST_F(FileSystemTest, SetOwnerAndModeGivesWhatItMayAndReportsWhatFails) {
  MakeFile("file.dat", "x");
  TFsDescriptor file = Open("file.dat");
  TFsStat info;
  // On Linux a change of owner can clear the set-group-id bit of a group-executable file, so 02750
  // comes through only when the mode is set after the owner.
  for (const uint32_t mode : {0600u, 0640u, 02750u, 0604u}) {
    SCOPED_TRACE(mode);
    // The process's own user and group are given, which needs no privilege, so this part runs for
    // any user.
    ASSERT_EQ(FsSetOwnerAndMode(file.Get(), getuid(), getgid(), mode), 0);
    ASSERT_EQ(FsFileStat(file.Get(), info), 0);
    // The mask keeps the permission and set-id bits and drops the file type that stat stores in
    // the same field.
    EXPECT_EQ(info.Mode & 07777, mode);
  }
  // Giving a file to another user takes privilege, so this is tried as root only. Numeric ids need
  // no account behind them.
  if (getuid() == 0) {
    ASSERT_EQ(FsSetOwnerAndMode(file.Get(), 4321, 8765, 0640), 0);
    ASSERT_EQ(FsFileStat(file.Get(), info), 0);
    EXPECT_EQ(info.Owner, 4321u);
    EXPECT_EQ(info.Group, 8765u);
  }
  // The owner refused: the group alone is given (from another group, where this process may set
  // one up).
  ASSERT_EQ(FsSetOwnerAndMode(file.Get(), getuid(), getuid() == 0 ? 8765 : getgid(), 0600), 0);
  // The EPERM is injected because root would be allowed the change to getuid() + 1. The refusal is
  // not passed on: the call returns 0, with the group and the mode given and the owner as before.
  FsInjectFault(TFsFaultOperation::Attributes, 1, EPERM);
  ASSERT_EQ(FsSetOwnerAndMode(file.Get(), getuid() + 1, getgid(), 0660), 0);
  ASSERT_EQ(FsFileStat(file.Get(), info), 0);
  EXPECT_EQ(info.Owner, getuid());
  EXPECT_EQ(info.Group, getgid());
  EXPECT_EQ(info.Mode & 07777, 0660u);
  // Any other failure of any of its calls.
  for (uint64_t nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    // The first Attributes call changes the owner and the second the mode. In both cases EIO comes
    // back and the file keeps 0660; the mode asked for is 0600, so a change made in spite of the
    // error would be seen.
    FsInjectFault(TFsFaultOperation::Attributes, nth, EIO);
    EXPECT_EQ(FsSetOwnerAndMode(file.Get(), getuid(), getgid(), 0600), EIO);
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Attributes));
    FsClearFaults();
    ASSERT_EQ(FsFileStat(file.Get(), info), 0);
    EXPECT_EQ(info.Mode & 07777, 0660u);
  }
}

// A new file of an owner-only create is readable by its owner alone, whatever the umask lets
// through; a plain create gives what the umask leaves of 0666.
TEST_F(FileSystemTest, AnOwnerOnlyCreateOpensTheFileToNoOneElse) {
  // With the umask at 0 the files show exactly the mode each create asked for. Under a umask of
  // 077 both would be 0600 and the owner-only flag would prove nothing. The umask belongs to the
  // process, so it is put back before the checks.
  const mode_t old = ::umask(0);
  int fd = -1;
  ASSERT_EQ(
      FsOpen(Path("private.dat"), FsOpenReadWrite | FsOpenCreate | FsOpenExclusive | FsOpenOwnerOnly, fd), 0);
  TFsDescriptor privateFile(fd);
  ASSERT_EQ(FsOpen(Path("plain.dat"), FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd), 0);
  TFsDescriptor plainFile(fd);
  ::umask(old);
  TFsStat info;
  ASSERT_EQ(FsFileStat(privateFile.Get(), info), 0);
  EXPECT_EQ(info.Mode & 0777, 0600u);
  ASSERT_EQ(FsFileStat(plainFile.Get(), info), 0);
  EXPECT_EQ(info.Mode & 0777, 0666u);
}

TEST_F(FileSystemTest, LookupFindsANameInAnyLetterCaseButPrefersTheExactOne) {
  MakeFile("TOURNEYS.DAT", "upper");
  // C9 followed by "Q" is not valid UTF-8, so this name is folded as Windows-1252, where C9 and E9
  // are the two cases of one letter.
  MakeFile("\xC9QUIPE.DAT", "accent");  // Windows-1252 capital E acute
  std::string actual;
  ASSERT_EQ(FsLookupName(Path("Tourneys.dat"), actual), 0);
  EXPECT_EQ(actual, Path("TOURNEYS.DAT"));
  ASSERT_EQ(FsLookupName(Path("\xE9quipe.dat"), actual), 0);
  EXPECT_EQ(actual, Path("\xC9QUIPE.DAT"));

  MakeFile("Tourneys.dat", "mixed");
  // TOURNEYS.DAT matches as well once case is ignored, but the name spelled exactly as wanted has
  // to win.
  ASSERT_EQ(FsLookupName(Path("Tourneys.dat"), actual), 0);
  EXPECT_EQ(actual, Path("Tourneys.dat"));
  // Neither name is exact. They differ first at the second byte, 4F for "O" against 6F for "o", so
  // the upper-case name comes first and the answer does not depend on the order in which the
  // directory is read.
  ASSERT_EQ(FsLookupName(Path("tourneys.DAT"), actual), 0);
  EXPECT_EQ(actual, Path("TOURNEYS.DAT"));  // the first in byte order

  EXPECT_EQ(FsLookupName(Path("Players.dat"), actual), ENOENT);
  // On a miss the wanted path comes back unchanged beside ENOENT, so the result still names a file
  // that could be created.
  EXPECT_EQ(actual, Path("Players.dat"));
}

// Names spelled in UTF-8 fold as the letters they spell, never byte by byte: the second bytes of
// "Ú" (C3 9A) and "Ê" (C3 8A) are "š" and "Š" in Windows-1252.
TEST_F(FileSystemTest, LookupFoldsTheLettersOfAUtf8NameNotItsBytes) {
  MakeFile("\xC3\x8Aquipes.xml", "E circumflex");                // "Êquipes.xml"
  MakeFile("\xC3\x89QUIPE.XML", "E acute");                      // "ÉQUIPE.XML"
  MakeFile("\xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F.XML", "Cyrillic");  // "Юлия.XML"
  MakeFile("\xD0\x8A.xml", "Cyrillic Nje");                      // "Њ.xml"
  struct TCase {
    // The last entry sets the same trap as the first in another script: D0 9A and D0 8A share
    // their first byte, and their second bytes would match if folded as Windows-1252. In the entry
    // before it only the extension differs in case, next to letters of two bytes each.
    const char* Wanted;
    const char* Found;  // nullptr: none
  } cases[] = {
      {"\xC3\x9Aquipes.xml", nullptr},               // "Úquipes.xml" is another name
      {"\xC3\xAAQUIPES.XML", "\xC3\x8Aquipes.xml"},  // "êQUIPES.XML"
      {"\xC3\xA9quipe.xml", "\xC3\x89QUIPE.XML"},    // "équipe.xml"
      {"\xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F.xml", "\xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F.XML"},
      {"\xD0\x9A.xml", nullptr},  // "К.xml" is not "Њ.xml"
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Wanted);
    std::string actual;
    EXPECT_EQ(FsLookupName(Path(c.Wanted), actual), c.Found != nullptr ? 0 : ENOENT);
    // A miss must leave the wanted name in actual, for these names too.
    EXPECT_EQ(actual, Path(c.Found != nullptr ? c.Found : c.Wanted));
  }
}

TEST_F(FileSystemTest, ListsADirectoryInNameOrder) {
  // Made in the order b, a, so that listing the files as created would not pass.
  MakeFile("b.dat", "");
  MakeFile("a.dat", "");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  std::vector<TFsDirEntry> entries;
  ASSERT_EQ(FsListDirectory(Dir, entries), 0);
  // Three entries for three names made: "." and ".." are left out.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "a.dat");
  EXPECT_TRUE(entries[0].IsRegular);
  EXPECT_EQ(entries[1].Name, "b.dat");
  EXPECT_EQ(entries[2].Name, "sub");
  EXPECT_TRUE(entries[2].IsDirectory);
  EXPECT_EQ(FsListDirectory(Path("none"), entries), ENOENT);
}

TEST_F(FileSystemTest, ReadOnlyIsThePermissionBitsEvenForRoot) {
  MakeFile("a.dat", "keep");
  TFsStat info;
  ASSERT_EQ(FsStat(Path("a.dat"), info), 0);
  EXPECT_FALSE(FsIsReadOnlyMode(info.Mode));
  ASSERT_EQ(FsSetReadOnly(Path("a.dat"), true), 0);
  ASSERT_EQ(FsStat(Path("a.dat"), info), 0);
  EXPECT_TRUE(FsIsReadOnlyMode(info.Mode));
  int fd = -1;
  // Root may open a file for writing whatever its mode says, so the EACCES has to come from a look
  // at the permission bits. It must also come before the file is emptied, as the next check shows.
  EXPECT_EQ(FsCreateAlways(Path("a.dat"), fd), EACCES);
  EXPECT_EQ(ReadFile("a.dat"), "keep");
  ASSERT_EQ(FsSetReadOnly(Path("a.dat"), false), 0);
  ASSERT_EQ(FsStat(Path("a.dat"), info), 0);
  EXPECT_FALSE(FsIsReadOnlyMode(info.Mode));
  EXPECT_TRUE(FsIsDirectory(Dir));
  EXPECT_FALSE(FsIsDirectory(Path("a.dat")));
}

// ---------------------------------------------------------------------------------------------
// Fault injection.

TEST_F(FileSystemTest, InjectedFaultStrikesTheNthCallOnce) {
  struct Case {
    TFsFaultOperation Operation;
    int Error;
    uint64_t CallsPerUse = 1;  // a change of owner and mode is two calls
  };
  const Case cases[] = {{TFsFaultOperation::Read, EIO},
                        {TFsFaultOperation::Write, ENOSPC},
                        {TFsFaultOperation::Write, EIO},
                        {TFsFaultOperation::Sync, EIO},
                        {TFsFaultOperation::Rename, EIO},
                        {TFsFaultOperation::Attributes, EIO, 2},
                        {TFsFaultOperation::ReadLink, EIO},
                        {TFsFaultOperation::Change, ENOSPC}};
  MakeFile("a.dat", "abc");
  std::filesystem::create_symlink("a.dat", Path("link"));
  TFsDescriptor file = Open("a.dat");
  // Performs one use of the operation and returns its error. Change is counted through an ordinary
  // write, which therefore moves both the Write and the Change count.
  auto call = [&](TFsFaultOperation operation) {
    std::string target;
    char buffer[3] = {'x', 'y', 'z'};
    size_t done = 0;
    switch (operation) {
      case TFsFaultOperation::Read:
        return FsRead(file.Get(), buffer, 3, 0, done);
      case TFsFaultOperation::Write:
        return FsWrite(file.Get(), buffer, 3, 0, done);
      case TFsFaultOperation::Sync:
        return FsSync(file.Get());
      case TFsFaultOperation::Rename:
        return FsRename(Path("a.dat"), Path("a.dat"));
      case TFsFaultOperation::Attributes:
        return FsSetOwnerAndMode(file.Get(), getuid(), getgid(), 0640);
      case TFsFaultOperation::ReadLink:
        return FsResolveLinks(Path("link"), target);
      case TFsFaultOperation::Change:
        return FsWrite(file.Get(), buffer, 3, 0, done);
    }
    // Reached only for an operation without a case above; -1 is not an errno value, so it cannot
    // pass for an injected error.
    return -1;
  };
  for (const Case& c : cases) {
    const int normal = call(c.Operation);  // a rename onto itself gives EEXIST every time
    // The count starts when the fault is armed, so the call made for normal is not part of it.
    // Striking call CallsPerUse + 1 lets one whole use pass and hits the first call of the next:
    // call 2 as a rule, call 3 for Attributes, whose first use takes calls 1 and 2.
    FsInjectFault(c.Operation, c.CallsPerUse + 1, c.Error);
    EXPECT_EQ(call(c.Operation), normal);
    EXPECT_FALSE(FsFaultStruck(c.Operation));
    EXPECT_EQ(call(c.Operation), c.Error);
    EXPECT_TRUE(FsFaultStruck(c.Operation));
    // The fault is used up by its one strike, so the same call behaves normally again although
    // nothing has been cleared.
    EXPECT_EQ(call(c.Operation), normal);
    FsClearFaults();
  }
}

// Every kind of change counts once, before it does anything; reads, syncs and plain opens do not
// count. The struck call fails and changes nothing, or, with FsFaultEndsProcess, ends the process
// there.
TEST_F(FileSystemTest, AChangeFaultStrikesEveryKindOfChangeBeforeItIsMade) {
  // A step relies on the ones before it: n.dat is created, filled with "abcdef", cut to "ab",
  // renamed to m.dat, moved over a.dat and at last deleted under that name. Their order in the
  // table cannot be changed alone.
  struct Step {
    const char* Name;
    std::function<int()> Call;
    // What the folder holds when the step failed: its change not made.
    std::function<void()> CheckUnchanged;
  };
  int fd = -1;
  TFsDescriptor file;
  const std::vector<Step> steps = {
      {"create",
       [&] {
         const int result = FsOpen(Path("n.dat"), FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd);
         // The descriptor is kept outside the lambda because the write and cut steps use it later.
         file = TFsDescriptor(fd);
         return result;
       },
       [&] { EXPECT_FALSE(FsExists(Path("n.dat"))); }},
      {"write",
       [&] {
         size_t done = 0;
         return FsWrite(file.Get(), "abcdef", 6, 0, done);
       },
       [&] { EXPECT_EQ(ReadFile("n.dat"), ""); }},
      {"cut", [&] { return FsTruncate(file.Get(), 2); }, [&] { EXPECT_EQ(ReadFile("n.dat"), "abcdef"); }},
      {"rename", [&] { return FsRename(Path("n.dat"), Path("m.dat")); },
       [&] { EXPECT_FALSE(FsExists(Path("m.dat"))); }},
      {"replace", [&] { return FsReplace(Path("m.dat"), Path("a.dat")); },
       [&] { EXPECT_EQ(ReadFile("a.dat"), "old"); }},
      {"delete", [&] { return FsUnlink(Path("a.dat")); }, [&] { EXPECT_TRUE(FsExists(Path("a.dat"))); }},
  };
  // For strike 3 the create and the write must succeed and the cut must fail, leaving "abcdef".
  // Each round thus runs the steps up to the struck one and no further.
  for (std::size_t strike = 1; strike <= steps.size(); ++strike) {
    SCOPED_TRACE(steps[strike - 1].Name);
    // Cleaning up with std::remove and making a.dat both come before the fault is armed; the
    // create and the write inside MakeFile would otherwise count as changes 1 and 2.
    for (const char* name : {"n.dat", "m.dat", "a.dat"}) std::remove(Path(name).c_str());
    MakeFile("a.dat", "old");
    FsInjectFault(TFsFaultOperation::Change, strike, EIO);
    for (std::size_t i = 0; i < strike; ++i) {
      // What does not change the folder is not counted.
      char byte = 0;
      size_t done = 0;
      // a.dat is opened for reading and writing but without a create, then read and synced. Were
      // any of these counted, the strike would fall on an earlier step than expected.
      TFsDescriptor reader = Open("a.dat");
      EXPECT_EQ(FsRead(reader.Get(), &byte, 1, 0, done), 0);
      EXPECT_EQ(FsSync(reader.Get()), 0);
      const int result = steps[i].Call();
      if (i + 1 < strike) {
        EXPECT_EQ(result, 0);
      } else {
        EXPECT_EQ(result, EIO);
        steps[i].CheckUnchanged();
      }
    }
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Change));
    FsClearFaults();
    // The descriptor from the create step is shared by all rounds, so it is closed before the next
    // round makes its own n.dat.
    file.Close();
  }
  // Ending the process: a kill before the change.
  MakeFile("a.dat", "old");
  const int code = test_support::RunInChild([&] {
    // Armed inside the child, so the fault ends that process and not the test program. The return
    // of 0 below is reached only if the unlink comes back, and then the exit code gives it away.
    FsInjectFault(TFsFaultOperation::Change, 1, FsFaultEndsProcess);
    FsUnlink(Path("a.dat"));
    return 0;
  });
  EXPECT_EQ(code, FsFaultEndExitCode);
  EXPECT_EQ(ReadFile("a.dat"), "old");
}

TEST_F(FileSystemTest, AFaultStruckSeveralTimesFailsThatManyCallsInARow) {
  MakeFile("a.dat", "abc");
  TFsDescriptor file = Open("a.dat");
  size_t done = 0;
  // The first strike stores one byte; the two after it store nothing.
  FsInjectFault(TFsFaultOperation::Write, 2, EIO, 1, 3);
  // The fault begins at the second write and strikes three times. "d" passes and makes "dbc"; "ef"
  // at offset 1 stores only the "e", giving "dec" with done 1; both "gh" store nothing; "i" at
  // offset 2 is the fifth call, passes and leaves "dei".
  EXPECT_EQ(FsWrite(file.Get(), "d", 1, 0, done), 0);
  EXPECT_EQ(FsWrite(file.Get(), "ef", 2, 1, done), EIO);
  EXPECT_EQ(done, 1u);
  for (int strike = 0; strike < 2; ++strike) {
    EXPECT_EQ(FsWrite(file.Get(), "gh", 2, 1, done), EIO) << strike;
    // done is set anew by each call, so it does not keep the 1 of the strike before.
    EXPECT_EQ(done, 0u);
  }
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Write));
  EXPECT_EQ(FsWrite(file.Get(), "i", 1, 2, done), 0);
  EXPECT_EQ(ReadFile("a.dat"), "dei");
  FsClearFaults();
}

TEST_F(FileSystemTest, InterruptedCallsAreRetried) {
  MakeFile("a.dat", "abc");
  TFsDescriptor file = Open("a.dat");
  char buffer[3] = {};
  size_t done = 0;
  // EINTR says that a signal came in, not that the file failed, so it stays inside the Fs
  // functions. The fault strikes once, so the second attempt goes through and the caller sees 0
  // and the full count.
  FsInjectFault(TFsFaultOperation::Read, 1, EINTR);
  EXPECT_EQ(FsRead(file.Get(), buffer, 3, 0, done), 0);
  EXPECT_EQ(done, 3u);
  FsInjectFault(TFsFaultOperation::Write, 1, EINTR);
  EXPECT_EQ(FsWrite(file.Get(), "def", 3, 0, done), 0);
  EXPECT_EQ(done, 3u);
  FsInjectFault(TFsFaultOperation::Sync, 1, EINTR);
  EXPECT_EQ(FsSync(file.Get()), 0);
  EXPECT_EQ(ReadFile("a.dat"), "def");
}

TEST_F(FileSystemTest, ShortWriteIsContinuedOrReportedWithWhatReachedTheFile) {
  TFsDescriptor file = Open("a.dat", FsOpenReadWrite | FsOpenCreate);
  size_t done = 0;
  // A partial write alone: the rest follows.
  FsInjectFault(TFsFaultOperation::Write, 1, 0, 4);
  // An error of 0 with 4 bytes stands for a write that merely came up short. The loop in FsWrite
  // has to go on with the remaining 6 bytes at offset 4; starting again or stopping would give
  // other contents or another done.
  ASSERT_EQ(FsWrite(file.Get(), "0123456789", 10, 0, done), 0);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(ReadFile("a.dat"), "0123456789");
  // A partial write and then a full disk.
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC, 3);
  // The error is returned together with done, so the caller knows that "abc" now covers the first
  // three bytes while "3456789" is still the old text.
  EXPECT_EQ(FsWrite(file.Get(), "abcdefghij", 10, 0, done), ENOSPC);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(ReadFile("a.dat"), "abc3456789");
}

TEST_F(FileSystemTest, TheRecorderSeesWhatReachesAFileInOrder) {
  TFsDescriptor file = Open("a.dat", FsOpenReadWrite | FsOpenCreate);
  std::vector<std::string> calls;
  // The callback uses calls and file by reference, so it has to be taken off before they go out of
  // scope. Only EXPECT checks stand between here and FsRecordCalls({}), because a failed ASSERT
  // would skip that line.
  FsRecordCalls([&](const TFsCall& call) {
    // The directory is synced through a descriptor other than the file's, so it shows as "other".
    const std::string fd = call.Fd == file.Get() ? "file" : "other";
    switch (call.Kind) {
      case TFsCallKind::Write:
        calls.push_back("write " + fd + " " + std::to_string(call.Offset) + " " + std::string(call.Bytes));
        break;
      case TFsCallKind::Truncate:
        calls.push_back("truncate " + fd + " " + std::to_string(call.Offset));
        break;
      case TFsCallKind::Sync:
        calls.push_back("sync " + fd);
        break;
    }
  });
  size_t done = 0;
  EXPECT_EQ(FsWrite(file.Get(), "abcdef", 6, 2, done), 0);
  // A write that fails part way is recorded with the bytes that reached the file; a sync that
  // fails is not recorded.
  FsInjectFault(TFsFaultOperation::Write, 1, ENOSPC, 2);
  // Two of the three bytes were stored, so the record says "xy" although the call failed.
  EXPECT_EQ(FsWrite(file.Get(), "xyz", 3, 0, done), ENOSPC);
  FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
  EXPECT_EQ(FsSync(file.Get()), EIO);
  EXPECT_EQ(FsSync(file.Get()), 0);
  EXPECT_EQ(FsTruncate(file.Get(), 4), 0);
  FsSyncDirectory(Dir);
  FsRecordCalls({});
  // Made after the recorder was taken off; this write and the sync after it must not appear in the
  // expected list.
  EXPECT_EQ(FsWrite(file.Get(), "q", 1, 0, done), 0);
  EXPECT_EQ(FsSync(file.Get()), 0);
  // Order matters as much as content here: the list shows that a sync is recorded after the writes
  // it covers and before the cut that follows it.
  const std::vector<std::string> expected = {"write file 2 abcdef", "write file 0 xy", "sync file", "truncate file 4",
                                             "sync other"};
  EXPECT_EQ(calls, expected);
}

TEST_F(FileSystemTest, FaultStrikesExactlyOnceAmongManyThreads) {
  TFsDescriptor file = Open("a.dat", FsOpenReadWrite | FsOpenCreate);
  constexpr int Threads = 8;
  constexpr int WritesPerThread = 25;
  // The threads make 8 times 25, that is 200 writes, so the hundredth falls while they run. A
  // count that was not kept in one step could let two threads strike, or none.
  FsInjectFault(TFsFaultOperation::Write, 100, EIO);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < WritesPerThread; ++i) {
        size_t done = 0;
        const char byte = static_cast<char>('a' + t);
        // Each thread writes one byte at its own offset t, so the writes do not disturb each other
        // and the only failure can be the injected one.
        if (FsWrite(file.Get(), &byte, 1, t, done) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Write));
}

// ---------------------------------------------------------------------------------------------
// Byte-range locks.

TEST_F(FileSystemTest, LocksOfTwoDescriptorsOfOneProcessExcludeEachOther) {
  MakeFile("a.dat", "");
  TFsDescriptor first = Open("a.dat");
  TFsDescriptor second = Open("a.dat");
  // Classic POSIX record locks belong to the process, so first and second would not hinder each
  // other. These belong to the open description, and the lock on bytes 100 to 109 binds the other
  // descriptor too.
  ASSERT_EQ(FsLock(first.Get(), 100, 10, true), 0);
  EXPECT_EQ(FsLock(second.Get(), 105, 20, true), EAGAIN);  // overlap refused
  // Bytes 95 to 100 meet the lock in byte 100 alone; one shared byte is enough, and a read lock is
  // refused by a write lock as well.
  EXPECT_EQ(FsLock(second.Get(), 95, 6, false), EAGAIN);
  EXPECT_EQ(FsLock(second.Get(), 110, 5, true), 0);  // adjacent is free
  bool conflict = false;
  ASSERT_EQ(FsTestLock(second.Get(), 109, 1, false, conflict), 0);
  EXPECT_TRUE(conflict);
  ASSERT_EQ(FsTestLock(first.Get(), 100, 10, true, conflict), 0);
  EXPECT_FALSE(conflict);  // a description never conflicts with itself
  // Locking part of one's own range again succeeds but does not nest, so the single unlock below
  // still frees the whole range.
  EXPECT_EQ(FsLock(first.Get(), 100, 5, true), 0);

  ASSERT_EQ(FsUnlock(first.Get(), 100, 10), 0);  // the exact range frees it all
  EXPECT_EQ(FsLock(second.Get(), 100, 10, true), 0);
  EXPECT_EQ(FsLock(first.Get(), 100, 1, true), EAGAIN);
}

TEST_F(FileSystemTest, ReadLocksShareAndWriteLocksExclude) {
  MakeFile("a.dat", "");
  TFsDescriptor first = Open("a.dat");
  TFsDescriptor second = Open("a.dat");
  ASSERT_EQ(FsLock(first.Get(), 0, 4, false), 0);
  EXPECT_EQ(FsLock(second.Get(), 2, 4, false), 0);
  // Bytes 2 and 3 are also read-locked by first, which is enough to refuse the write lock. The
  // read lock that second holds itself is no obstacle.
  EXPECT_EQ(FsLock(second.Get(), 2, 4, true), EAGAIN);
  // For fcntl a length of 0 means everything up to the end of the file and beyond, so an empty
  // range has to be refused before it gets there.
  EXPECT_EQ(FsLock(first.Get(), 0, 0, true), EINVAL);
  TFsDescriptor readOnly = Open("a.dat", FsOpenReadOnly);
  // A write lock needs a descriptor open for writing. This is why an exclusive share mode on a
  // read-only descriptor has to make do with a read lock.
  EXPECT_EQ(FsLock(readOnly.Get(), 1000, 1, true), EBADF);
}

TEST_F(FileSystemTest, LocksExcludeAnotherProcessUntilReleased) {
  MakeFile("a.dat", "");
  const std::string path = Path("a.dat");
  TFsDescriptor mine = Open("a.dat");
  const int64_t high = 4'094'966'268;  // the lowest offset the table files lock
  // The offset is beyond 2,147,483,647, the largest signed 32-bit value, and beyond the end of the
  // empty file; a lock does not need bytes to exist there.
  ASSERT_EQ(FsLock(mine.Get(), high, 10, true), 0);
  // The child reopens the file: a descriptor inherited through fork would share the parent's locks.
  auto tryLock = [&](int64_t offset, int64_t length) {
    return RunInChild([&] {
      // Exit codes: 0 locked, 1 refused, 2 not opened, 3 any other error. The child's own lock
      // goes away with it, so one try does not affect the next.
      int fd = -1;
      if (FsOpen(path, FsOpenReadWrite, fd) != 0) return 2;
      const int result = FsLock(fd, offset, length, true);
      return result == 0 ? 0 : (result == EAGAIN ? 1 : 3);
    });
  };
  // The bytes from high + 5 overlap the held range; those from high + 10 begin right after its
  // last byte, high + 9, and are free.
  EXPECT_EQ(tryLock(high + 5, 20), 1);
  EXPECT_EQ(tryLock(high + 10, 20), 0);
  ASSERT_EQ(FsUnlock(mine.Get(), high, 10), 0);
  EXPECT_EQ(tryLock(high, 10), 0);
}

TEST_F(FileSystemTest, LocksOfAProcessVanishWhenItEnds) {
  MakeFile("a.dat", "");
  const std::string path = Path("a.dat");
  // One pipe tells the parent that the lock is taken, the other keeps the child waiting. The
  // parent ends that wait by closing its end, which gives the child an end of file.
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    int fd = -1;
    // Errors are passed on as a byte, since a gtest failure recorded in the forked child would not
    // reach the parent. 'y' needs both the open and the lock to succeed.
    char signal = FsOpen(path, FsOpenReadWrite, fd) == 0 && FsLock(fd, 100, 10, true) == 0 ? 'y' : 'n';
    (void)!::write(toParent[1], &signal, 1);
    (void)!::read(toChild[0], &signal, 1);  // holds the lock until the parent has looked
    ::_exit(0);
  }
  // Each side keeps only its own ends, so that either one ending unblocks the other.
  ::close(toParent[1]);
  ::close(toChild[0]);
  char signal = 0;
  // Waits until the child has tried its lock. If the child dies first, the read returns 0 and does
  // not hang.
  const ssize_t got = ::read(toParent[0], &signal, 1);
  TFsDescriptor mine = Open("a.dat");
  // Byte 105 lies within the child's bytes 100 to 109. The result is kept and checked later, once
  // the child has been let go and waited for.
  const int whileHeld = FsLock(mine.Get(), 105, 1, true);
  ::close(toChild[1]);
  ::close(toParent[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(signal, 'y');
  EXPECT_EQ(whileHeld, EAGAIN);
  // The child did not unlock anything. Because waitpid has returned, its descriptors are closed
  // and the lock must be gone.
  EXPECT_EQ(FsLock(mine.Get(), 105, 1, true), 0);
}

// ---------------------------------------------------------------------------------------------
// Share modes.

struct ShareCase {
  // The table holds all 25 ordered pairs of five modes. The answer does not depend on who comes
  // first: 32 and 66 refuse each other in both orders, 64 and 66 join in both.
  uint8_t First;
  uint8_t Second;
  bool SecondOpens;
};

// Whether a second opener may join a first, as the sharing rules of the modes say.
const ShareCase ShareCases[] = {
    {16, 16, false}, {16, 32, false}, {16, 64, false}, {16, 18, false}, {16, 66, false},
    {32, 16, false}, {32, 32, true},  {32, 64, true},  {32, 18, false}, {32, 66, false},
    {64, 16, false}, {64, 32, true},  {64, 64, true},  {64, 18, false}, {64, 66, true},
    {18, 16, false}, {18, 32, false}, {18, 64, false}, {18, 18, false}, {18, 66, false},
    {66, 16, false}, {66, 32, false}, {66, 64, true},  {66, 18, false}, {66, 66, true},
};

TEST_F(FileSystemTest, ShareModesBetweenTwoProcessesFollowTheSharingRules) {
  MakeFile("a.dat", "");
  const std::string path = Path("a.dat");
  for (const ShareCase& c : ShareCases) {
    // The modes are turned into int for the message because a uint8_t would be printed as a
    // character.
    SCOPED_TRACE(testing::Message() << "first " << int(c.First) << ", second " << int(c.Second));
    TFsDescriptor first = Open("a.dat");
    ASSERT_EQ(FsTakeShareLocks(first.Get(), c.First), 0);
    const int code = RunInChild([&] {
      // The child opens the file anew to have a description, and so locks, of its own. Its codes
      // are 0 joined, 1 refused, 2 not opened and 3 any other error.
      int fd = -1;
      if (FsOpen(path, FsOpenReadWrite, fd) != 0) return 2;
      const int result = FsTakeShareLocks(fd, c.Second);
      return result == 0 ? 0 : (result == FsShareConflict ? 1 : 3);
    });
    EXPECT_EQ(code, c.SecondOpens ? 0 : 1);
  }
}

TEST_F(FileSystemTest, ShareModesBetweenTwoDescriptorsOfOneProcessFollowTheSameRules) {
  MakeFile("a.dat", "");
  for (const ShareCase& c : ShareCases) {
    SCOPED_TRACE(testing::Message() << "first " << int(c.First) << ", second " << int(c.Second));
    TFsDescriptor first = Open("a.dat");
    ASSERT_EQ(FsTakeShareLocks(first.Get(), c.First), 0);
    TFsDescriptor second = Open("a.dat");
    EXPECT_EQ(FsTakeShareLocks(second.Get(), c.Second), c.SecondOpens ? 0 : FsShareConflict);
    // A refused opener holds nothing: the first can still be joined as before.
    if (!c.SecondOpens && c.First == 64) {
      // By the table 64 joins 64, and second is still open here. A refusal could therefore come
      // only from locks that second kept after being turned away.
      TFsDescriptor third = Open("a.dat");
      EXPECT_EQ(FsTakeShareLocks(third.Get(), 64), 0);
    }
  }
  // Closing the last holder frees the file for an exclusive opener.
  TFsDescriptor last = Open("a.dat");
  // By the table 18 is refused beside each of the five modes, so success here means that no lock
  // is left from the loop.
  EXPECT_EQ(FsTakeShareLocks(last.Get(), 18), 0);
}

TEST_F(FileSystemTest, ReadOnlyDescriptorKeepsExclusiveOpenersOut) {
  MakeFile("a.dat", "");
  TFsDescriptor reader = Open("a.dat", FsOpenReadOnly);
  // A read-only descriptor cannot take a write lock, so here the exclusive mode rests on a read
  // lock, which still has to keep the mode 18 opener out.
  ASSERT_EQ(FsTakeShareLocks(reader.Get(), 16), 0);
  TFsDescriptor other = Open("a.dat");
  EXPECT_EQ(FsTakeShareLocks(other.Get(), 18), FsShareConflict);
  // 99 is not a known mode and gives EINVAL rather than a conflict, although the file is held at
  // that moment.
  EXPECT_EQ(FsTakeShareLocks(other.Get(), 99), EINVAL);
}

// How another description finds a byte: write-locked ('W'), read-locked ('R') or free ('-').
char HeldAs(int fd, int64_t offset) {
  bool anyLock = false;
  bool writeLock = false;
  // Asking for a write lock conflicts with any lock, asking for a read lock only with a write
  // lock; the two answers together tell the kinds apart. A failed test gives '?', which matches no
  // expected text. The descriptor must not be the holder's, as a description does not conflict
  // with itself.
  if (FsTestLock(fd, offset, 1, true, anyLock) != 0 || FsTestLock(fd, offset, 1, false, writeLock) != 0) return '?';
  return writeLock ? 'W' : (anyLock ? 'R' : '-');
}

// One mode on one kind of descriptor, with the locks that must remain once it is taken. The guard
// is '-' in every row: it is held only while an opening is in progress.
struct ShareBytesCase {
  uint8_t Mode;
  bool Writable;
  const char* Held;  // the guard, openers', writers' and deny-write bytes as another finds them
};

// Mode 16 gives "-W--" on a writable descriptor and "-R--" on a read-only one, which cannot take a
// write lock. Modes 32 and 66 hold only read locks, "-R-R" and "-RR-", which could stand side by
// side; their refusal comes from testing the other's deny-write or writers byte.
const ShareBytesCase ShareBytesCases[] = {
    {16, true, "-W--"},  {32, true, "-R-R"},  {64, true, "-R--"},  {17, true, "-WR-"},
    {33, true, "-RRR"},  {65, true, "-RR-"},  {18, true, "-WR-"},  {34, true, "-RRR"},
    {66, true, "-RR-"},  {16, false, "-R--"}, {32, false, "-R-R"}, {64, false, "-R--"},
    {34, false, "-RRR"}, {66, false, "-RR-"},
};

TEST_F(FileSystemTest, ShareLocksLeaveExactlyTheBytesOfTheModeLocked) {
  MakeFile("a.dat", "");
  for (const ShareBytesCase& c : ShareBytesCases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << (c.Writable ? " read-write" : " read-only"));
    TFsDescriptor holder = Open("a.dat", c.Writable ? FsOpenReadWrite : FsOpenReadOnly);
    ASSERT_EQ(FsTakeShareLocks(holder.Get(), c.Mode, c.Writable), 0);
    // A second description is needed to look at the locks, since the holder would find its own
    // bytes free.
    TFsDescriptor other = Open("a.dat");
    std::string held;
    // Relies on the four bytes lying side by side in the order guard, openers, writers,
    // deny-write, which is also the order of the characters in Held.
    for (int64_t offset = FsShareGuardOffset; offset <= FsShareDenyWriteOffset; ++offset) {
      held += HeldAs(other.Get(), offset);
    }
    EXPECT_EQ(held, c.Held);
    // The bytes beside the four are never touched.
    EXPECT_EQ(HeldAs(other.Get(), FsShareGuardOffset - 1), '-');
    EXPECT_EQ(HeldAs(other.Get(), FsShareDenyWriteOffset + 1), '-');
  }
}

TEST_F(FileSystemTest, ASharedWriterIsRefusedByAnyHolderOfTheBytesItLocksOrTests) {
  MakeFile("a.dat", "");
  // Who holds which byte and how, and whether a shared writer may join.
  struct Holder {
    int64_t Offset;
    bool Exclusive;
    bool WriterOpens;
  };
  // A shared writer keeps read locks on the openers and writers bytes, so read locks there let it
  // join and write locks do not. The deny-write byte it only tests, and even a read lock there
  // refuses it. The byte after that is none of the four and has no say.
  const Holder holders[] = {
      {FsShareOpenersOffset, true, false},    {FsShareOpenersOffset, false, true},
      {FsShareWritersOffset, true, false},    {FsShareWritersOffset, false, true},
      {FsShareDenyWriteOffset, true, false},  {FsShareDenyWriteOffset, false, false},
      {FsShareDenyWriteOffset + 1, true, true},
      // Another opening in progress, which never ends here.
      {FsShareGuardOffset, true, false},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(testing::Message() << "byte " << h.Offset - FsShareGuardOffset << (h.Exclusive ? " write" : " read"));
    TFsDescriptor holder = Open("a.dat");
    // The byte is locked directly, not through a share mode, so that one byte at a time decides
    // the outcome.
    ASSERT_EQ(FsLock(holder.Get(), h.Offset, 1, h.Exclusive), 0);
    TFsDescriptor writer = Open("a.dat");
    // With the guard held for good the call still has to come back with a conflict, so its wait
    // for another opening must have an end.
    EXPECT_EQ(FsTakeShareLocks(writer.Get(), FsModeReadWriteShared, true), h.WriterOpens ? 0 : FsShareConflict);
    // A refused writer holds none of the bytes.
    if (!h.WriterOpens) {
      // The refused writer is still open at this point; closing it would drop any lock it had left
      // behind and hide the mistake.
      TFsDescriptor probe = Open("a.dat");
      for (int64_t offset = FsShareGuardOffset; offset <= FsShareDenyWriteOffset; ++offset) {
        // This byte is locked by the holder itself, so it says nothing about the writer.
        if (offset == h.Offset) continue;
        EXPECT_EQ(HeldAs(probe.Get(), offset), '-') << "byte " << offset - FsShareGuardOffset;
      }
    }
  }
}

TEST_F(FileSystemTest, ASharedWriterWaitsForAnOpeningInProgressAndObeysItsOutcome) {
  MakeFile("a.dat", "");
  const std::string path = Path("a.dat");
  // The other opening holds the guard, then either ends denying writers or gives up; the writer
  // is another program or another descriptor of this one.
  for (const bool deniesWriting : {true, false}) {
    for (const bool inChild : {true, false}) {
      SCOPED_TRACE(testing::Message() << (deniesWriting ? "ends denying writers" : "gives up")
                                      << (inChild ? ", writer in a child" : ", writer here"));
      TFsDescriptor other = Open("a.dat");
      ASSERT_EQ(FsLock(other.Get(), FsShareGuardOffset, 1, true), 0);
      std::thread opening([&] {
        // The pause lets the writer normally run into the held guard. The expected result does not
        // hang on it: a writer that comes late meets the same final locks.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The deny-write byte is locked before the guard is let go. In the other order a writer
        // could get in between the two and miss the denial.
        if (deniesWriting) FsLock(other.Get(), FsShareDenyWriteOffset, 1, false);
        FsUnlock(other.Get(), FsShareGuardOffset, 1);
      });
      TFsDescriptor writer;
      int result = -1;
      if (inChild) {
        const int code = RunInChild([&] {
          int fd = -1;
          if (FsOpen(path, FsOpenReadWrite, fd) != 0) return 2;
          const int taken = FsTakeShareLocks(fd, FsModeReadWriteShared, true);
          return taken == 0 ? 0 : (taken == FsShareConflict ? 1 : 3);
        });
        // Codes 2 and 3 become -2 and -3, so that a failed open or an odd error in the child
        // matches neither expected result.
        result = code == 0 ? 0 : (code == 1 ? FsShareConflict : -code);
      } else {
        writer = Open("a.dat");
        result = FsTakeShareLocks(writer.Get(), FsModeReadWriteShared, true);
      }
      opening.join();
      EXPECT_EQ(result, deniesWriting ? FsShareConflict : 0);
      TFsDescriptor probe = Open("a.dat");
      // A writer in the child has ended by now and taken its locks with it, and a refused one
      // holds nothing; only the writer in this process still has its read lock.
      const bool held = !deniesWriting && !inChild;
      EXPECT_EQ(HeldAs(probe.Get(), FsShareWritersOffset), held ? 'R' : '-');
    }
  }
}

TEST_F(FileSystemTest, CreateAlwaysNeverEmptiesAFileAnotherProgramHolds) {
  MakeFile("a.dat", "data");
  const std::string path = Path("a.dat");
  TFsDescriptor holder = Open("a.dat", FsOpenReadOnly);
  ASSERT_EQ(FsTakeShareLocks(holder.Get(), FsModeReadShared), 0);
  const int code = RunInChild([&] {
    int fd = -1;
    // The conflict has to be found before the file is cut: opening with truncation first would
    // have emptied the holder's file by the time the locks were refused.
    const int result = FsCreateAlways(path, fd);
    return result == FsShareConflict ? 1 : (result == 0 ? 0 : 3);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(ReadFile("a.dat"), "data");
  holder.Close();
  int fd = -1;
  ASSERT_EQ(FsCreateAlways(path, fd), 0);
  TFsDescriptor created(fd);
  // Reading works although created holds the file exclusively: the locks bind only those who ask
  // for them, and ReadFile does not.
  EXPECT_EQ(ReadFile("a.dat"), "");
  // The new file is held exclusively.
  TFsDescriptor other = Open("a.dat", FsOpenReadOnly);
  EXPECT_EQ(FsTakeShareLocks(other.Get(), FsModeReadShared), FsShareConflict);
}

TEST_F(FileSystemTest, CreateAlwaysLeavesAnEmptyFileWhateverStoodThere) {
  // A missing file, an empty one and one with contents: each is empty afterwards, and what is
  // written next is all the file holds.
  const std::vector<std::pair<const char*, const char*>> cases = {{"new.dat", nullptr}, {"empty.dat", ""},
                                                                   {"full.dat", "old contents"}};
  // A null contents means that the file is not made at all, unlike "", which makes an empty one.
  for (const auto& [name, contents] : cases) {
    if (contents != nullptr) MakeFile(name, contents);
    int fd = -1;
    ASSERT_EQ(FsCreateAlways(Path(name), fd), 0) << name;
    TFsDescriptor created(fd);
    EXPECT_EQ(ReadFile(name), "") << name;
    size_t written = 0;
    ASSERT_EQ(FsWrite(created.Get(), "new", 3, 0, written), 0) << name;
    // Had the old text stayed, writing "new" over "old contents" would leave "new contents".
    EXPECT_EQ(ReadFile(name), "new") << name;
  }
}

TEST_F(FileSystemTest, DeleteAndRenameAreRefusedWhileTheFileIsOpen) {
  MakeFile("a.dat", "data");
  const std::string path = Path("a.dat");
  TFsDescriptor holder = Open("a.dat");
  ASSERT_EQ(FsTakeShareLocks(holder.Get(), FsModeReadWriteShared), 0);
  const int code = RunInChild([&] {
    // Both calls run before the answer is given, so the file must still be there under its name
    // when the second one tries.
    const int unlinked = FsUnlinkUnlessOpen(path);
    const int renamed = FsRenameUnlessOpen(path, path + ".new");
    return unlinked == FsShareConflict && renamed == FsShareConflict ? 1 : 3;
  });
  EXPECT_EQ(code, 1);
  // The same refusal within the holder's own process, where locks bound to the process would have
  // let the delete through.
  EXPECT_EQ(FsUnlinkUnlessOpen(path), FsShareConflict);
  EXPECT_EQ(ReadFile("a.dat"), "data");
  holder.Close();
  ASSERT_EQ(FsRenameUnlessOpen(path, Path("b.dat")), 0);
  ASSERT_EQ(FsUnlinkUnlessOpen(Path("b.dat")), 0);
  EXPECT_FALSE(FsExists(Path("b.dat")));
  // A missing name is reported as such and not as a conflict, so a caller can tell the two apart.
  EXPECT_EQ(FsUnlinkUnlessOpen(Path("b.dat")), ENOENT);
}

}  // namespace

// The split works on the text alone and these paths need not exist. Only the last slash is cut:
// "a//b" gives "a/" and "b", with the doubled slash not tidied. The root keeps its slash as "/", a
// path without a slash gets "." as its directory, and a trailing slash leaves the base name empty.
TEST(FsPathParts, SplitAtTheLastSlash) {
  const struct {
    const char* Path;
    const char* Directory;
    const char* Base;
  } cases[] = {
      {"/data/pool/TOURNEYS.DAT", "/data/pool", "TOURNEYS.DAT"},
      {"/TOURNEYS.DAT", "/", "TOURNEYS.DAT"},
      {"TOURNEYS.DAT", ".", "TOURNEYS.DAT"},
      {"pool/", "pool", ""},
      {"/", "/", ""},
      {"", ".", ""},
      {"a//b", "a/", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FsParentDirectory(c.Path), c.Directory) << c.Path;
    EXPECT_EQ(FsBaseName(c.Path), c.Base) << c.Path;
  }
}
