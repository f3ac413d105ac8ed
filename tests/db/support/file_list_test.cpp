/*
 * Checks TFileList, the registry that gives each open file one shared object and hands out
 * numbered handles on it, for disk and in-memory files. Calls that open, close, copy, rename or
 * delete answer with a positive handle or 0 on success and a negative status on failure, so the
 * cases compare numbers instead of catching exceptions. The first group covers sharing, names,
 * identity and listing, the second covers copies between kinds, compressed copies and copies that
 * fail. Cases close their handles themselves, because an open handle blocks deleting, renaming and
 * exclusive opening of that file.
 */
#include "db/support/file_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/memory_file.h"
#include "db/support/physical_file.h"
#include "file_test_support.h"
#include "platform/io/string_list.h"
#include "platform/base/text.h"

using namespace kestrova;
using namespace kestrova::file_tests;

namespace {

// Engine error codes are positive, and the registry returns them negated, which keeps them apart
// from handles.
constexpr int32_t Denied = -static_cast<int32_t>(QORVEX_OSEACCES);
constexpr int32_t Missing = -static_cast<int32_t>(QORVEX_OSENOENT);

class FileListTest : public TRegistryTest {
 protected:
  // Creates a file of either kind holding bytes, and closes it.
  void MakeFile(const std::string& name, bool inMemory, const std::string& bytes) {
    // Also replaces a file that exists under the name, which several cases use to reset contents.
    // The size and the status are asserted, but a failed ASSERT leaves only this helper, and the
    // calling test goes on.
    TAbstractFile* file = nullptr;
    const int32_t handle = Registry().CreateFile(name, inMemory, false, file);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(file->Write(handle, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(Registry().CloseFile(file, inMemory, handle), 0);
  }

  // The whole contents through the registry, or "<missing>".
  std::string Contents(const std::string& name, bool inMemory) {
    TAbstractFile* file = nullptr;
    bool attribute = false;
    bool readOnly = false;
    const int32_t handle = Registry().OpenFile(name, inMemory, file, attribute, readOnly, false, false);
    if (handle < 0) return "<missing>";
    // Seeking to the end returns the size, so the string gets its full length before the read. The
    // position then has to go back to 0.
    std::string bytes(static_cast<size_t>(file->Seek(handle, 0, 2)), '\0');
    file->Seek(handle, 0, 0);
    const int32_t done = file->Read(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    Registry().CloseFile(file, inMemory, handle);
    if (done != static_cast<int32_t>(bytes.size())) return "<short>";
    return bytes;
  }

  // After a failed opening Handle holds the negative status and is no handle to close.
  struct TOpened {
    TAbstractFile* File = nullptr;
    int32_t Handle = 0;
  };

  TOpened Open(const std::string& name, bool inMemory, bool exclusive) {
    TOpened opened;
    bool attribute = false;
    bool readOnly = false;
    opened.Handle = Registry().OpenFile(name, inMemory, opened.File, attribute, readOnly, exclusive, false);
    return opened;
  }
};

// ---------------------------------------------------------------------------------------------
// Opening, sharing and exclusivity.

enum class TFirst { OpenShared, OpenExclusive, Create };
enum class TSecond { OpenShared, OpenExclusive, Create, Delete, Rename };

// Pairs each of three ways to hold a file with each of five attempts on it, 15 cases per kind.
// Only two shared openings go together. A created file counts as exclusively open, so it refuses
// even a shared opening.
TEST_F(FileListTest, ExclusivityMatrixForBothKinds) {
  struct Case {
    TFirst First;
    TSecond Second;
    int32_t Expected;  // 1 for success
  };
  const Case cases[] = {
      {TFirst::OpenShared, TSecond::OpenShared, 1},
      {TFirst::OpenShared, TSecond::OpenExclusive, Denied},
      {TFirst::OpenShared, TSecond::Create, Denied},
      {TFirst::OpenShared, TSecond::Delete, Denied},
      {TFirst::OpenShared, TSecond::Rename, Denied},
      {TFirst::OpenExclusive, TSecond::OpenShared, Denied},
      {TFirst::OpenExclusive, TSecond::OpenExclusive, Denied},
      {TFirst::OpenExclusive, TSecond::Create, Denied},
      {TFirst::OpenExclusive, TSecond::Delete, Denied},
      {TFirst::OpenExclusive, TSecond::Rename, Denied},
      {TFirst::Create, TSecond::OpenShared, Denied},
      {TFirst::Create, TSecond::OpenExclusive, Denied},
      {TFirst::Create, TSecond::Create, Denied},
      {TFirst::Create, TSecond::Delete, Denied},
      {TFirst::Create, TSecond::Rename, Denied},
  };
  for (bool inMemory : {false, true}) {
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (inMemory ? "memory" : "disk") << " case " << n);
      // Each case gets a name of its own, so an in-memory file left by one case cannot disturb the
      // next. The trace above reads n before it is raised here, so both show the same number.
      const std::string name = Path("m" + std::to_string(n++) + ".dat");
      MakeFile(name, inMemory, "contents");
      TOpened first;
      if (c.First == TFirst::Create) {
        first.Handle = Registry().CreateFile(name, inMemory, false, first.File);
      } else {
        first = Open(name, inMemory, c.First == TFirst::OpenExclusive);
      }
      // An in-memory file outlived MakeFile's handle, whose id is never given again.
      ASSERT_EQ(first.Handle, inMemory ? 2 : 1);

      TAbstractFile* second = nullptr;
      int32_t result = 0;
      switch (c.Second) {
        case TSecond::OpenShared:
        case TSecond::OpenExclusive: {
          const TOpened opened = Open(name, inMemory, c.Second == TSecond::OpenExclusive);
          result = opened.Handle;
          second = opened.File;
          break;
        }
        case TSecond::Create:
          result = Registry().CreateFile(name, inMemory, false, second);
          break;
        case TSecond::Delete:
          result = Registry().DeleteFile(name, inMemory);
          break;
        case TSecond::Rename:
          result = Registry().RenameFile(name, inMemory, name + ".new");
          break;
      }
      if (c.Expected == 1) {
        EXPECT_EQ(result, first.Handle + 1);  // the next handle on the same object
        EXPECT_EQ(second, first.File);
        EXPECT_EQ(Registry().CloseFile(second, inMemory, result), 0);
      } else {
        EXPECT_EQ(result, c.Expected);
        EXPECT_TRUE(Registry().FileExists(name, inMemory));
      }
      EXPECT_EQ(Registry().CloseFile(first.File, inMemory, first.Handle), 0);
      // A refused attempt must leave the contents alone. Only the first Create empties the file: a
      // shared opening followed by a refused Create still reads back the old text.
      EXPECT_EQ(Contents(name, inMemory), c.First == TFirst::Create ? "" : "contents");
    }
  }
}

TEST_F(FileListTest, ExclusiveOpeningAlsoKeepsAnotherProgramOut) {
  MakeFile(Path("t.dat"), false, "x");
  const TOpened held = Open(Path("t.dat"), false, true);
  ASSERT_EQ(held.Handle, 1);
  // The child builds a registry of its own, which knows nothing of the handle held here. The
  // refusal therefore has to come from the file system level. The child answers through its exit
  // code, 0 for the expected result.
  const int code = RunInChild([&] {
    TFileList other;
    TAbstractFile* file = nullptr;
    bool attribute = false;
    bool readOnly = false;
    return other.OpenFile(Path("t.dat"), false, file, attribute, readOnly, false, false) == Denied ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Registry().CloseFile(held.File, false, held.Handle), 0);
  // Once the handle is closed, the child gets even an exclusive opening. The 1 inside is the first
  // handle of its fresh registry.
  EXPECT_EQ(RunInChild([&] {
              TFileList other;
              TAbstractFile* file = nullptr;
              bool attribute = false;
              bool readOnly = false;
              return other.OpenFile(Path("t.dat"), false, file, attribute, readOnly, true, false) == 1 ? 0
                                                                                                       : 1;
            }),
            0);
}

TEST_F(FileListTest, OneEntryPerTrimmedNameInAnyLetterCaseAndKind) {
  // The order matters: the disk object leaves the registry at its last close, while the in-memory
  // file stays. With the order reversed, the count of one entry below would not hold.
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string spaced = " \t" + Path(inMemory ? "orders.dat" : "items.dat") + " ";
    const std::string upper = Dir + (inMemory ? "/ORDERS.DAT" : "/ITEMS.DAT");
    TAbstractFile* created = nullptr;
    const int32_t handle = Registry().CreateFile(spaced, inMemory, false, created);
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(created->FileName, Trim(spaced));
    EXPECT_TRUE(Registry().FileExists(upper, inMemory));
    EXPECT_EQ(Registry().CloseFile(created, inMemory, handle), 0);

    const TOpened a = Open(upper, inMemory, false);
    const TOpened b = Open(spaced, inMemory, false);
    // Creating the file used handle 1. The in-memory object lives on and gives 2 next, while the
    // disk object is made anew and starts at 1 again.
    EXPECT_EQ(a.Handle, inMemory ? 2 : 1);
    EXPECT_EQ(b.Handle, a.Handle + 1);
    EXPECT_EQ(a.File, b.File);
    EXPECT_EQ(Registry().Files.size(), 1u);
    Registry().CloseFile(a.File, inMemory, a.Handle);
    Registry().CloseFile(b.File, inMemory, b.Handle);
  }
  // The in-memory orders file is no disk file, and the disk items file no in-memory one.
  EXPECT_FALSE(Registry().FileExists(Path("orders.dat"), false));
  EXPECT_FALSE(Registry().FileExists(Path("items.dat"), true));
  EXPECT_EQ(DiskFile("items.dat"), "");
}

TEST_F(FileListTest, InMemoryFileSurvivesItsLastCloseUntilDeleted) {
  MakeFile("/mem/orders.dat", true, "kept");
  ASSERT_EQ(Registry().Files.size(), 1u);
  // No handle is open, yet the entry stays, because the bytes have no other home.
  EXPECT_EQ(Registry().Files[0]->OpenCount, 0);
  EXPECT_TRUE(Registry().FileExists("/mem/orders.dat", true));
  EXPECT_EQ(Contents("/MEM/Orders.dat", true), "kept");
  // A temporary in-memory file stays as well: its owner deletes it.
  TAbstractFile* temp = nullptr;
  const int32_t handle = Registry().CreateFile("/mem/work.tmp", true, true, temp);
  // Handles are counted per file object, not across the registry: the orders file has already used
  // 1 and 2.
  ASSERT_EQ(handle, 1);
  Registry().CloseFile(temp, true, handle);
  EXPECT_TRUE(Registry().FileExists("/mem/work.tmp", true));

  EXPECT_EQ(Registry().DeleteFile("/mem/orders.dat", true), 0);
  EXPECT_FALSE(Registry().FileExists("/mem/orders.dat", true));
  EXPECT_EQ(Open("/mem/orders.dat", true, false).Handle, Missing);
  EXPECT_EQ(Registry().DeleteFile("/mem/orders.dat", true), Missing);
  EXPECT_EQ(Registry().RenameFile("/mem/orders.dat", true, "/mem/x.dat"), Missing);
}

TEST_F(FileListTest, DiskFileObjectLivesWhileAHandleIsOpen) {
  PutDiskFile("d.dat", "disk");
  const TOpened a = Open(Path("d.dat"), false, false);
  const TOpened b = Open(Path("d.dat"), false, false);
  // Two handles, one object. The first close leaves it listed for the other handle, the second
  // removes it.
  ASSERT_EQ(Registry().Files.size(), 1u);
  Registry().CloseFile(a.File, false, a.Handle);
  EXPECT_EQ(Registry().Files.size(), 1u);
  Registry().CloseFile(b.File, false, b.Handle);
  EXPECT_TRUE(Registry().Files.empty());
  EXPECT_EQ(Registry().CloseFile(b.File, false, b.Handle), Missing);
  EXPECT_TRUE(Registry().FileExists(Path("d.dat"), false));
  EXPECT_EQ(Open(Path("none.dat"), false, false).Handle, Missing);
  EXPECT_TRUE(Registry().Files.empty());  // a failed open leaves nothing registered
}

TEST_F(FileListTest, RenameAndDeleteOfClosedFiles) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    MakeFile(Path("a.dat"), inMemory, "A");
    MakeFile(Path("b.dat"), inMemory, "B");
    // A registered file of the new name is never shadowed; another letter case of the same name is
    // the same file.
    if (inMemory) {
      EXPECT_EQ(Registry().RenameFile(Path("a.dat"), true, Path("B.DAT")), -13060);
    }
    // Runs for both kinds, so only the sign is checked, not a particular code. The contents read
    // below show that the refused rename overwrote neither file.
    EXPECT_LT(Registry().RenameFile(Path("a.dat"), inMemory, Path("b.dat")), 0);
    EXPECT_EQ(Registry().RenameFile(Path("a.dat"), inMemory, Path("c.dat")), 0);
    EXPECT_FALSE(Registry().FileExists(Path("a.dat"), inMemory));
    EXPECT_EQ(Contents(Path("c.dat"), inMemory), "A");
    EXPECT_EQ(Contents(Path("b.dat"), inMemory), "B");
    EXPECT_EQ(Registry().DeleteFile(Path("c.dat"), inMemory), 0);
    EXPECT_EQ(Registry().DeleteFile(Path("b.dat"), inMemory), 0);
    EXPECT_FALSE(Registry().FileExists(Path("c.dat"), inMemory));
    EXPECT_EQ(Registry().DeleteFile(Path("c.dat"), inMemory), Missing);
  }
  EXPECT_EQ(DiskFile("c.dat"), "<missing>");
}

// A file's identity is the file's, not its name's: every spelling of a disk file's path, open or
// closed, gives one identity, and another file another. An in-memory file keeps its identity
// under a new name and is another file once created again.
TEST_F(FileListTest, AFileIsIdentifiedWhateverNameReachesIt) {
  PutDiskFile("id.dat", "x");
  PutDiskFile("other.dat", "y");
  // The link points back to the directory itself, so link/id.dat is a second path to the same
  // file.
  std::filesystem::create_directory_symlink(Dir, Path("link"));
  // A failed lookup is an EXPECT and not an ASSERT, since an ASSERT cannot stand in a function
  // that returns a value.
  const auto identity = [&](const std::string& name, bool inMemory) {
    TFileIdentity found;
    EXPECT_TRUE(Registry().GetIdentity(name, inMemory, found)) << name;
    return found;
  };
  const TFileIdentity disk = identity(Path("id.dat"), false);
  for (const std::string& name : {Dir + "/./id.dat", Dir + "//id.dat", Path("link/id.dat"), Path("ID.DAT")})
    EXPECT_EQ(identity(name, false), disk) << name;
  // Opens the file through the link, then asks the open object and, under another letter case, the
  // registry. Both must agree with the identity found while the file was closed.
  const TOpened opened = Open(Path("link/id.dat"), false, false);
  TFileIdentity open;
  ASSERT_TRUE(opened.File->GetIdentity(open));
  EXPECT_EQ(open, disk);
  EXPECT_EQ(identity(Path("link/ID.DAT"), false), disk);
  Registry().CloseFile(opened.File, false, opened.Handle);
  EXPECT_NE(identity(Path("other.dat"), false), disk);
  TFileIdentity none;
  EXPECT_FALSE(Registry().GetIdentity(Path("none.dat"), false, none));

  MakeFile("/mem/id.dat", true, "m");
  const TFileIdentity memory = identity(" /MEM/ID.DAT ", true);
  EXPECT_TRUE(memory.InMemory);
  EXPECT_NE(memory, identity(Path("id.dat"), false));
  ASSERT_EQ(Registry().RenameFile("/mem/id.dat", true, "/mem/moved.dat"), 0);
  EXPECT_EQ(identity("/mem/moved.dat", true), memory);
  // Creating over the name makes a new file, so the identity changes though the name stays.
  // Deleting first and creating again gives a third one, and neither of the earlier identities
  // comes back.
  MakeFile("/mem/moved.dat", true, "again");
  const TFileIdentity again = identity("/mem/moved.dat", true);
  EXPECT_NE(again, memory);
  ASSERT_EQ(Registry().DeleteFile("/mem/moved.dat", true), 0);
  MakeFile("/mem/moved.dat", true, "anew");
  EXPECT_NE(identity("/mem/moved.dat", true), again);
  EXPECT_NE(identity("/mem/moved.dat", true), memory);
}

TEST_F(FileListTest, ReadOnlyOpenings) {
  // The read-only attribute.
  PutDiskFile("ro.dat", "fixed");
  ASSERT_EQ(FsSetReadOnly(Path("ro.dat"), true), 0);
  TAbstractFile* file = nullptr;
  bool attribute = false;
  bool readOnly = false;
  // The opening succeeds although the file cannot be written. It reports through readOnly that
  // writing is closed, while attribute tells whether the file's own attribute is set.
  int32_t handle = Registry().OpenFile(Path("ro.dat"), false, file, attribute, readOnly, false, false);
  ASSERT_EQ(handle, 1);
  EXPECT_TRUE(attribute);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(file->Write(handle, "x", 1), -1);
  EXPECT_TRUE(file->Lock(100, 10));  // in the process only
  EXPECT_FALSE(file->Lock(105, 1));
  Registry().CloseFile(file, false, handle);
  EXPECT_EQ(DiskFile("ro.dat"), "fixed");

  // Another program lets others read only: the file opens read-only, without the attribute.
  PutDiskFile("shared.dat", "busy");
  // Opened below the registry, which has no entry for this handle, so the file acts like one held
  // by another program.
  const int32_t other = OSFileOpen(Path("shared.dat"), 32, false);
  ASSERT_NE(other, OSInvalidHandle);
  handle = Registry().OpenFile(Path("shared.dat"), false, file, attribute, readOnly, false, false);
  ASSERT_EQ(handle, 1);
  EXPECT_FALSE(attribute);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(file->Write(handle, "x", 1), -1);
  Registry().CloseFile(file, false, handle);
  OSFileClose(other);
}

// Patterns are compared with the full name in any letter case, but the list receives only the last
// part, with or without its extension. The star also spans directories: *orders.dat finds the file
// in /m and the one in /other. A question mark stands for itself, so /m/orders.d?t finds nothing
// while /m/ord?x* finds ord?x.IDX. Results keep the order in which the files were made.
TEST_F(FileListTest, ListsInMemoryFilesByFullNameWithStarAsTheOnlyWildcard) {
  MakeFile("/m/Orders.DAT", true, "");
  MakeFile("/m/Items.dat", true, "");
  MakeFile("/m/ord?x.IDX", true, "");
  MakeFile("/other/Orders.DAT", true, "");
  MakeFile(Path("Disk.DAT"), false, "");
  TStringList list;
  const struct {
    std::string Pattern;
    bool WithExtensions;
    std::string Expected;
  } cases[] = {
      {"/m/*.dat", true, "Orders.DAT,Items.dat"},
      {"/m/ORD*", true, "Orders.DAT,ord?x.IDX"},
      {"/m/ord?x*", false, "ord?x"},
      {"/m/orders.d?t", true, ""},
      {"*orders.dat", false, "Orders,Orders"},
      {"*", true, "Orders.DAT,Items.dat,ord?x.IDX,Orders.DAT"},
  };
  for (const auto& c : cases) {
    // Each call has to replace the list, so this entry may not show up in the result.
    list.Add("stale");
    Registry().GetFileNames(true, c.Pattern, c.WithExtensions, list);
    EXPECT_EQ(list.CommaText(), c.Expected) << c.Pattern;
  }
  PutDiskFile("Other.txt", "");
  // The same call for disk files: Disk.DAT fits in spite of its letter case, Other.txt does not.
  Registry().GetFileNames(false, Path("*.dat"), false, list);
  EXPECT_EQ(list.CommaText(), "Disk");
}

// ---------------------------------------------------------------------------------------------
// Copies.

struct TProgress {
  std::vector<int> Reported;
};

// userData carries the address of the case's TProgress as an integer, so that object must outlive
// the copy. The percentages are kept in the order of the calls.
bool RecordProgress(intptr_t userData, uint16_t percent) {
  reinterpret_cast<TProgress*>(userData)->Reported.push_back(percent);
  return true;
}

TEST_F(FileListTest, CopiesEitherKindToEitherKindWithProgress) {
  // Ten full chunks, so each chunk adds 10 percent. With a step of 20 only every second chunk
  // reports, which gives 20, 40, 60, 80 and 100.
  const std::string bytes = SampleBytes(10 * TFileList::CopyChunkSize, 1);
  for (bool fromMemory : {false, true}) {
    for (bool toMemory : {false, true}) {
      SCOPED_TRACE(::testing::Message() << fromMemory << toMemory);
      MakeFile(Path("src.dat"), fromMemory, bytes);
      const TOpened source = Open(Path("src.dat"), fromMemory, false);
      TProgress progress;
      ASSERT_EQ(Registry().CopyToFile(source.File, source.Handle, toMemory, Path("copy.dat"), false,
                                      reinterpret_cast<intptr_t>(&progress), RecordProgress, 20),
                0);
      EXPECT_EQ(progress.Reported, (std::vector<int>{20, 40, 60, 80, 100}));
      // The copy's destination stays registered, without handles, until it is next closed.
      EXPECT_TRUE(Registry().FileExists(Path("copy.dat"), toMemory));
      EXPECT_EQ(Contents(Path("copy.dat"), toMemory), bytes);
      Registry().CloseFile(source.File, fromMemory, source.Handle);
      EXPECT_EQ(Registry().DeleteFile(Path("copy.dat"), toMemory), 0);
      EXPECT_EQ(Registry().DeleteFile(Path("src.dat"), fromMemory), 0);
    }
  }
}

TEST_F(FileListTest, CopyOfAnEmptyFileWritesNothingAndReportsNothing) {
  MakeFile(Path("empty.dat"), true, "");
  const TOpened source = Open(Path("empty.dat"), true, false);
  TProgress progress;
  // Compression adds no header of its own: an empty source gives an empty file either way. A step
  // of 0 reports each chunk, and here there is none.
  for (bool compress : {false, true}) {
    ASSERT_EQ(Registry().CopyToFile(source.File, source.Handle, false, Path("e.dat"), compress,
                                    reinterpret_cast<intptr_t>(&progress), RecordProgress, 0),
              0);
    EXPECT_EQ(DiskFile("e.dat"), "");
    EXPECT_EQ(Registry().DeleteFile(Path("e.dat"), false), 0);
  }
  EXPECT_TRUE(progress.Reported.empty());
}

TEST_F(FileListTest, CompressedCopyRestoresTheOriginalBytes) {
  // Three full chunks and a rest of 1234 bytes, so four chunks in all and four reports during the
  // restore.
  const std::string bytes = SampleBytes(3 * TFileList::CopyChunkSize + 1234, 2);
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    MakeFile(Path("orig.dat"), inMemory, bytes);
    const TOpened original = Open(Path("orig.dat"), inMemory, false);
    ASSERT_EQ(Registry().CopyToFile(original.File, original.Handle, inMemory, Path("orig.cmp"), true, 0,
                                    nullptr, 0),
              0);
    Registry().CloseFile(original.File, inMemory, original.Handle);
    const std::string packed = Contents(Path("orig.cmp"), inMemory);
    EXPECT_LT(packed.size(), bytes.size());

    // Restored over a longer file, which must end where the original ends.
    MakeFile(Path("restored.dat"), inMemory, std::string(bytes.size() + 5000, 'z'));
    const TOpened restored = Open(Path("restored.dat"), inMemory, false);
    TProgress progress;
    ASSERT_EQ(Registry().CopyFromFile(restored.File, restored.Handle, inMemory, Path("orig.cmp"), true,
                                      reinterpret_cast<intptr_t>(&progress), RecordProgress, 0),
              0);
    Registry().CloseFile(restored.File, inMemory, restored.Handle);
    EXPECT_EQ(Contents(Path("restored.dat"), inMemory), bytes);
    EXPECT_EQ(progress.Reported.size(), 4u);  // one call per chunk with a step of 0
    EXPECT_EQ(progress.Reported.back(), 100);
    // The source of a restore is closed again: it can be deleted at once.
    EXPECT_EQ(Registry().DeleteFile(Path("orig.cmp"), inMemory), 0);
  }
}

TEST_F(FileListTest, DamagedCompressedCopyFailsAndLeavesTheTargetEmpty) {
  const std::string bytes = SampleBytes(2 * TFileList::CopyChunkSize, 3);
  MakeFile("/m/orig.dat", true, bytes);
  TOpened original = Open("/m/orig.dat", true, false);
  ASSERT_EQ(Registry().CopyToFile(original.File, original.Handle, true, "/m/orig.cmp", true, 0, nullptr, 0),
            0);
  Registry().CloseFile(original.File, true, original.Handle);
  std::string packed = Contents("/m/orig.cmp", true);
  // The packed form begins with the length of the first stream, 4 bytes with the lowest first, and
  // the stream follows. The casts to uint8_t keep bytes of 0x80 and above from being widened as
  // negative values.
  const uint32_t firstLength = static_cast<uint8_t>(packed[0]) | static_cast<uint8_t>(packed[1]) << 8 |
                               static_cast<uint8_t>(packed[2]) << 16 | static_cast<uint8_t>(packed[3]) << 24;
  // The second stream needs its own length and at least one byte. Otherwise the cuts below would
  // miss their place and the subtraction of sizes could wrap around.
  ASSERT_LT(firstLength + 8, packed.size());

  // The first stream ends at firstLength + 4. A cut at firstLength + 4 + 2 leaves half of the
  // second length, and one at firstLength + 8 keeps that length but replaces the stream behind it.
  // In both cases the first chunk is written before the damage is found, so TargetTouched is set
  // and the target ends up empty. Damage at the first length or stream is found before anything is
  // written, and the old contents stay. Strings with zero bytes are given an explicit size, which
  // keeps those bytes.
  const struct {
    std::string Name;
    std::string Bytes;
    bool TargetTouched;
  } cases[] = {
      {"length beyond the end", std::string("\xF0\xFF\x00\x00", 4) + packed.substr(4), false},
      {"huge length", std::string("\xFF\xFF\xFF\x7F", 4) + packed.substr(4), false},
      {"zero length", std::string(4, '\0') + packed.substr(4), false},
      {"cut inside the length", packed.substr(0, firstLength + 4 + 2), true},
      {"damaged second stream",
       packed.substr(0, firstLength + 8) + std::string(packed.size() - firstLength - 8, 'q'), true},
      {"plain bytes", bytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeFile("/m/bad.cmp", true, c.Bytes);
    MakeFile("/m/target.dat", true, "previous");
    const TOpened target = Open("/m/target.dat", true, false);
    EXPECT_EQ(Registry().CopyFromFile(target.File, target.Handle, true, "/m/bad.cmp", true, 0, nullptr, 0),
              -15002);
    Registry().CloseFile(target.File, true, target.Handle);
    EXPECT_EQ(Contents("/m/target.dat", true), c.TargetTouched ? "" : "previous");
  }
}

TEST_F(FileListTest, CopyWhoseReadOrWriteFailsReportsItAndLeavesNoTarget) {
  const std::string bytes = SampleBytes(4 * TFileList::CopyChunkSize, 4);
  const struct {
    std::string Name;
    TFsFaultOperation Operation;
    int Error;
    int64_t ShortBytes;
    bool Compress;
    int32_t Status;
  } cases[] = {
      {"read error", TFsFaultOperation::Read, EIO, -1, false, -9217},
      {"write error", TFsFaultOperation::Write, ENOSPC, -1, false, -9218},
      {"short write", TFsFaultOperation::Write, ENOSPC, 100, false, -9218},
      {"compressed write", TFsFaultOperation::Write, EIO, 10, true, -9218},
      {"sync error", TFsFaultOperation::Sync, EIO, -1, false, -9218},
  };
  PutDiskFile("src.dat", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOpened source = Open(Path("src.dat"), false, false);
    ASSERT_EQ(source.Handle, 1);
    // The destination already held a complete older copy: it must not survive as if renewed.
    PutDiskFile("dst.dat", bytes);
    // The third read or write is hit, so the copy is already under way. The sync is hit at its
    // first call.
    FsInjectFault(c.Operation, c.Operation == TFsFaultOperation::Sync ? 1 : 3, c.Error, c.ShortBytes);
    // Cleared so that an old value cannot pass for the one the failed copy has to leave behind.
    errno = 0;
    EXPECT_EQ(
        Registry().CopyToFile(source.File, source.Handle, false, Path("dst.dat"), c.Compress, 0, nullptr, 0),
        c.Status);
    // Without this a copy that failed for another reason could pass the status check.
    EXPECT_TRUE(FsFaultStruck(c.Operation));
    EXPECT_EQ(errno, c.Error);  // kept for the error that the caller raises
    FsClearFaults();
    EXPECT_EQ(DiskFile("dst.dat"), "<missing>");
    EXPECT_FALSE(Registry().FileExists(Path("dst.dat"), false));
    Registry().CloseFile(source.File, false, source.Handle);
    EXPECT_TRUE(Registry().Files.empty());
  }
  EXPECT_EQ(DiskFile("src.dat"), bytes);
}

TEST_F(FileListTest, RestoreWhoseReadFailsLeavesTheTargetEmpty) {
  // Three chunks, so a failure of the second read comes after one chunk was written and before the
  // last.
  const std::string bytes = SampleBytes(3 * TFileList::CopyChunkSize, 5);
  PutDiskFile("backup.dat", bytes);
  MakeFile(Path("table.dat"), false, "previous contents");
  const TOpened target = Open(Path("table.dat"), false, false);
  // The first read of the source fails: nothing was written, the file keeps its contents.
  FsInjectFault(TFsFaultOperation::Read, 1, EIO);
  EXPECT_EQ(
      Registry().CopyFromFile(target.File, target.Handle, false, Path("backup.dat"), false, 0, nullptr, 0),
      -9217);
  EXPECT_EQ(DiskFile("table.dat"), "previous contents");
  // A later read fails: what was written is cut away.
  FsInjectFault(TFsFaultOperation::Read, 2, EIO);
  EXPECT_EQ(
      Registry().CopyFromFile(target.File, target.Handle, false, Path("backup.dat"), false, 0, nullptr, 0),
      -9217);
  EXPECT_EQ(DiskFile("table.dat"), "");
  FsClearFaults();
  // The same target handle serves after two failed restores, and the result must start at the
  // beginning of the file again.
  ASSERT_EQ(
      Registry().CopyFromFile(target.File, target.Handle, false, Path("backup.dat"), false, 0, nullptr, 0),
      0);
  Registry().CloseFile(target.File, false, target.Handle);
  EXPECT_EQ(DiskFile("table.dat"), bytes);
  // The source is opened exclusively, so a file open elsewhere in the process cannot be the source.
  const TOpened busy = Open(Path("backup.dat"), false, false);
  const TOpened again = Open(Path("table.dat"), false, false);
  EXPECT_EQ(
      Registry().CopyFromFile(again.File, again.Handle, false, Path("backup.dat"), false, 0, nullptr, 0),
      Denied);
  Registry().CloseFile(busy.File, false, busy.Handle);
  Registry().CloseFile(again.File, false, again.Handle);
}

TEST_F(FileListTest, CopyToAFileOpenInTheProcessIsRefused) {
  MakeFile(Path("a.dat"), true, "A");
  MakeFile(Path("b.dat"), true, "B");
  const TOpened a = Open(Path("a.dat"), true, false);
  const TOpened b = Open(Path("b.dat"), true, false);
  // The registry finds the open file in any letter case, and a file cannot be copied onto itself,
  // since its source handle counts as an opening too. The refusal comes before anything is
  // emptied, as the contents at the end show.
  EXPECT_EQ(Registry().CopyToFile(a.File, a.Handle, true, Path("B.DAT"), false, 0, nullptr, 0), Denied);
  EXPECT_EQ(Registry().CopyToFile(a.File, a.Handle, true, Path("a.dat"), false, 0, nullptr, 0), Denied);
  Registry().CloseFile(a.File, true, a.Handle);
  Registry().CloseFile(b.File, true, b.Handle);
  EXPECT_EQ(Contents(Path("b.dat"), true), "B");
}

TEST(FileRegistry, ExistsBetweenStartAndStopOfTheSupportLibrary) {
  // Works without the fixture, so it sets the stopped state itself and returns to it at the end.
  ExitSupportFunctions();
  EXPECT_EQ(FileRegistry(), nullptr);
  InitializeSupportFunctions();
  TFileList* registry = FileRegistry();
  ASSERT_NE(registry, nullptr);
  InitializeSupportFunctions();  // a second start keeps the registry and its files
  EXPECT_EQ(FileRegistry(), registry);
  TAbstractFile* file = nullptr;
  ASSERT_EQ(registry->CreateFile("/mem/x", true, false, file), 1);
  registry->CloseFile(file, true, 1);
  ExitSupportFunctions();
  EXPECT_EQ(FileRegistry(), nullptr);
  InitializeSupportFunctions();
  // In-memory files live and die with the registry: the name is gone after a stop and a new start.
  EXPECT_FALSE(FileRegistry()->FileExists("/mem/x", true));
  ExitSupportFunctions();
}

}  // namespace
