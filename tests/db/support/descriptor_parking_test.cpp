// A descriptor parked at a close holds no lock: another program may open the file exclusively,
// lock any byte, empty, replace, rename or delete it; the next open of the name takes the parked
// descriptor over only while the name still names that file, and is refused exactly when a fresh
// open would be.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/support/os_layer.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"
#include "test_support/temp_directory.h"

using namespace kestrova;
using kestrova::test_support::RunInChild;
using kestrova::test_support::TTempDirectory;

namespace {

constexpr uint8_t Shared = FsModeReadWriteShared;
constexpr int64_t RecordByte = 4294900000;

bool IsOpenDescriptor(int32_t fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

class DescriptorParkingTest : public ::testing::Test {
 protected:
  void TearDown() override { OSFileForgetParked(Path); }

  void Write(const std::string& path, const std::string& text) {
    const int32_t handle = OSFileCreate(path, false);
    ASSERT_NE(handle, OSInvalidHandle);
    ASSERT_EQ(OSFileWrite(handle, text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
    ASSERT_TRUE(OSFileClose(handle));
  }

  std::string ReadAll(int32_t handle) {
    std::string text(256, '\0');
    if (OSFileSeek(handle, 0, 0) != 0) return "<unseekable>";
    const int32_t count = OSFileRead(handle, text.data(), static_cast<int32_t>(text.size()));
    if (count < 0) return "<unreadable>";
    text.resize(static_cast<std::size_t>(count));
    return text;
  }

  // Opens the file shared, takes a table lock and a record lock through it, and closes it parked.
  void OpenLockAndPark() {
    const int32_t handle = OSFileOpenWritable(Path, Shared, false);
    ASSERT_NE(handle, OSInvalidHandle);
    ASSERT_EQ(ReadAll(handle), "first");
    ASSERT_TRUE(OSFileLock(handle, RecordByte, 1, true));
    const TDescriptorParking parking;
    ASSERT_TRUE(OSFileClose(handle));
  }

  TTempDirectory Temp{"kestrova-parking"};
  const std::string Path = Temp.Path() + "/Pool.DAT";
};

// What another program does between the close and the next open, and what that open then reads
// ("" when it is refused).
struct TPeerCase {
  const char* Name;
  std::function<int(const std::string&)> Change;
  const char* Read;
};

TEST_F(DescriptorParkingTest, AnotherProgramsUseIsNeverRefusedAndTheNextOpenSeesItsResult) {
  const std::vector<TPeerCase> cases = {
      {"nothing", [](const std::string&) { return 0; }, "first"},
      {"exclusive open and a lock on the locked byte",
       [](const std::string& path) {
         const int32_t handle = OSFileOpen(path, FsModeReadWriteExclusive, false);
         if (handle == OSInvalidHandle) return 1;
         const bool locked = OSFileLock(handle, RecordByte, 1, true);
         OSFileClose(handle);
         return locked ? 0 : 2;
       },
       "first"},
      // A child of this program starts with nothing parked: a shared open and close of its own
      // leaves no share lock behind in an open file this program still holds.
      {"shared open and close, then an exclusive open",
       [](const std::string& path) {
         const int32_t shared = OSFileOpenWritable(path, FsModeReadWriteShared, false);
         if (shared == OSInvalidHandle) return 1;
         OSFileClose(shared);
         const int32_t handle = OSFileOpen(path, FsModeReadWriteExclusive, false);
         if (handle == OSInvalidHandle) return 2;
         OSFileClose(handle);
         return 0;
       },
       "first"},
      {"rewritten in place",
       [](const std::string& path) {
         const int32_t handle = OSFileOpen(path, FsModeReadWriteShared, false);
         if (handle == OSInvalidHandle) return 1;
         const bool written = OSFileWrite(handle, "FIRST", 5) == 5;
         OSFileClose(handle);
         return written ? 0 : 2;
       },
       "FIRST"},
      {"emptied",
       [](const std::string& path) {
         const int32_t handle = OSFileCreate(path, false);
         if (handle == OSInvalidHandle) return 1;
         OSFileClose(handle);
         return 0;
       },
       ""},
      {"deleted and made anew",
       [](const std::string& path) {
         if (!OSFileDelete(path)) return 1;
         const int32_t handle = OSFileCreate(path, false);
         if (handle == OSInvalidHandle) return 2;
         const bool written = OSFileWrite(handle, "second", 6) == 6;
         OSFileClose(handle);
         return written ? 0 : 3;
       },
       "second"},
      {"replaced by a rename",
       [](const std::string& path) {
         const std::string other = path + ".NEW";
         const int32_t handle = OSFileCreate(other, false);
         if (handle == OSInvalidHandle) return 1;
         const bool written = OSFileWrite(handle, "third", 5) == 5;
         OSFileClose(handle);
         if (!written) return 2;
         if (!OSFileDelete(path)) return 3;
         return OSFileRename(other, path) ? 0 : 4;
       },
       "third"},
  };
  for (const TPeerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(Path, "first");
    OpenLockAndPark();
    ASSERT_EQ(RunInChild([&] { return c.Change(Path); }), 0);
    const int32_t handle = OSFileOpenWritable(Path, Shared, false);
    ASSERT_NE(handle, OSInvalidHandle);
    EXPECT_EQ(ReadAll(handle), c.Read);
    EXPECT_TRUE(OSFileWrite(handle, "x", 1) == 1);
    // The open holds its share locks again: an exclusive open elsewhere is refused.
    EXPECT_EQ(RunInChild([&] {
                const int32_t other = OSFileOpen(Path, FsModeReadWriteExclusive, false);
                if (other == OSInvalidHandle) return 0;
                OSFileClose(other);
                return 1;
              }),
              0);
    ASSERT_TRUE(OSFileClose(handle));
  }
}

TEST_F(DescriptorParkingTest, AMovedOrDeletedFileIsNotOpenedByItsOldName) {
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "deleted");
    Write(Path, "first");
    OpenLockAndPark();
    ASSERT_EQ(RunInChild([&] {
                if (rename) return OSFileRename(Path, Path + ".OLD") ? 0 : 1;
                return OSFileDelete(Path) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(OSFileOpenWritable(Path, Shared, false), OSInvalidHandle);
    if (rename) {
      ASSERT_TRUE(OSFileDelete(Path + ".OLD"));
    }
  }
}

TEST_F(DescriptorParkingTest, AnOpenRefusedByAnotherProgramsSharingFailsAsAFreshOneAndTheNextSucceeds) {
  Write(Path, "first");
  OpenLockAndPark();
  // Another holder in this process stands for another program: its locks belong to its own open.
  const int32_t exclusive = OSFileOpen(Path, FsModeReadWriteExclusive, false);
  ASSERT_NE(exclusive, OSInvalidHandle);
  EXPECT_EQ(OSFileOpenWritable(Path, Shared, false), OSInvalidHandle);
  ASSERT_TRUE(OSFileClose(exclusive));
  const int32_t handle = OSFileOpenWritable(Path, Shared, false);
  ASSERT_NE(handle, OSInvalidHandle);
  EXPECT_EQ(ReadAll(handle), "first");
  ASSERT_TRUE(OSFileClose(handle));
}

TEST_F(DescriptorParkingTest, ACloseOutsideAParkingScopeOrOfAnotherModeClosesTheDescriptor) {
  Write(Path, "first");
  const int32_t plain = OSFileOpenWritable(Path, Shared, false);
  ASSERT_NE(plain, OSInvalidHandle);
  ASSERT_TRUE(OSFileClose(plain));
  EXPECT_FALSE(IsOpenDescriptor(plain));
  const int32_t exclusive = OSFileOpenWritable(Path, FsModeReadWriteExclusive, false);
  ASSERT_NE(exclusive, OSInvalidHandle);
  {
    const TDescriptorParking parking;
    ASSERT_TRUE(OSFileClose(exclusive));
  }
  EXPECT_FALSE(IsOpenDescriptor(exclusive));
  const int32_t parked = OSFileOpenWritable(Path, Shared, false);
  ASSERT_NE(parked, OSInvalidHandle);
  {
    const TDescriptorParking parking;
    ASSERT_TRUE(OSFileClose(parked));
  }
  EXPECT_TRUE(IsOpenDescriptor(parked));
  // Taken over by the next open, and given back when forgotten.
  const int32_t again = OSFileOpenWritable(Path, Shared, false);
  EXPECT_EQ(again, parked);
  {
    const TDescriptorParking parking;
    ASSERT_TRUE(OSFileClose(again));
  }
  OSFileForgetParked(Path);
  EXPECT_FALSE(IsOpenDescriptor(parked));
}

TEST_F(DescriptorParkingTest, NoMoreThanALimitOfDescriptorsStayParked) {
  std::vector<std::string> paths;
  for (int32_t i = 0; i < 80; ++i) paths.push_back(Temp.Path() + "/T" + std::to_string(i) + ".DAT");
  for (const std::string& path : paths) Write(path, "first");
  const std::size_t before = OpenDescriptors();
  {
    const TDescriptorParking parking;
    for (const std::string& path : paths) {
      const int32_t handle = OSFileOpenWritable(path, Shared, false);
      ASSERT_NE(handle, OSInvalidHandle);
      ASSERT_TRUE(OSFileClose(handle));
    }
  }
  EXPECT_GT(OpenDescriptors(), before);
  EXPECT_LE(OpenDescriptors(), before + 32);
  // A delete gives back the descriptor parked for the file.
  for (const std::string& path : paths) EXPECT_TRUE(OSFileDelete(path));
  EXPECT_LE(OpenDescriptors(), before);
}

}  // namespace
