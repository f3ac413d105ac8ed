// The file objects of both kinds, through the registry that owns them: transfers, positions,
// sizes and the in-process lock list, each against a simple model.
#include "db/support/abstract_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/support/memory_file.h"
#include "db/support/physical_file.h"
#include "file_test_support.h"

using namespace kestrova;
using namespace kestrova::file_tests;

namespace {

// gtest runs each test of this fixture twice, once with false for a file on disk and once with
// true for one in memory. First and Second are two handles on the one object File. TearDown closes
// both, so a test that closes either must put an open handle back in its place.
class FileObjectTest : public TRegistryTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemory() const { return GetParam(); }

  // Creates the file (handle 1) and opens a second handle on it.
  void SetUp() override {
    TRegistryTest::SetUp();
    Name = Path("f.dat");
    ASSERT_EQ(Registry().CreateFile(Name, InMemory(), false, File), 1);
    // Exclusive after creation: reopen shared so that two handles can share it.
    Registry().CloseFile(File, InMemory(), 1);
    bool attribute = false;
    bool readOnly = false;
    First = Registry().OpenFile(Name, InMemory(), File, attribute, readOnly, false, false);
    TAbstractFile* again = nullptr;
    Second = Registry().OpenFile(Name, InMemory(), again, attribute, readOnly, false, false);
    ASSERT_GT(First, 0);
    ASSERT_GT(Second, First);
    // Opening the same name again must hand back the same object, which is why the tests can use
    // File with either handle.
    ASSERT_EQ(again, File);
  }

  void TearDown() override {
    // gtest calls TearDown even when an assertion in SetUp has failed, so File can still be null
    // here.
    if (File != nullptr) {
      Registry().CloseFile(File, InMemory(), First);
      Registry().CloseFile(File, InMemory(), Second);
    }
    TRegistryTest::TearDown();
  }

  int32_t WriteText(int32_t handle, const std::string& text) {
    return File->Write(handle, text.data(), static_cast<int32_t>(text.size()));
  }

  // Shortens the result to the bytes delivered, so "" means that nothing was left to read, while
  // "<failed>" marks a negative answer from Read. A test that expects "" therefore also proves
  // that the read did not fail.
  std::string ReadText(int32_t handle, int32_t count) {
    std::string text(static_cast<size_t>(count), '\0');
    const int32_t done = File->Read(handle, text.data(), count);
    if (done < 0) return "<failed>";
    text.resize(static_cast<size_t>(done));
    return text;
  }

  std::string Name;
  TAbstractFile* File = nullptr;
  int32_t First = 0;
  int32_t Second = 0;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, FileObjectTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Memory" : "Disk";
                         });

// Ten bytes before the end of 200 is 190, so a request for 100 delivers 10 and stops at 200. A
// seek past the end, to 250, is accepted, and a read there delivers nothing without failing.
TEST_P(FileObjectTest, ShortReadAtTheEndLeavesThePositionAtTheEnd) {
  ASSERT_EQ(WriteText(First, std::string(200, 'a')), 200);
  EXPECT_EQ(File->Seek(First, -10, 2), 190);
  EXPECT_EQ(ReadText(First, 100), std::string(10, 'a'));
  EXPECT_EQ(File->Seek(First, 0, 1), 200);
  EXPECT_EQ(ReadText(First, 100), "");
  EXPECT_EQ(File->Seek(First, 50, 2), 250);
  EXPECT_EQ(ReadText(First, 100), "");
}

TEST_P(FileObjectTest, WritingNothingCutsOrExtendsTheFileAtThePosition) {
  ASSERT_EQ(WriteText(First, std::string(200, 'a')), 200);
  EXPECT_EQ(File->Seek(First, 50, 0), 50);
  // A write of length zero makes the position the new size, in both directions: here 200 bytes
  // become 50, further down 50 become 120. The data pointer may be null because no byte is taken
  // from it.
  EXPECT_EQ(File->Write(First, nullptr, 0), 0);
  EXPECT_EQ(File->Seek(First, 0, 2), 50);
  EXPECT_EQ(File->GetFileSize(), 50);
  // Extending again shows zeros, never the bytes that were cut away.
  EXPECT_EQ(File->Seek(First, 120, 0), 120);
  // The file now holds 120 bytes: the 50 kept and 70 zeros. The read below asks for 500 so that
  // surplus bytes would show up too.
  EXPECT_EQ(File->Write(First, nullptr, 0), 0);
  File->Seek(First, 0, 0);
  EXPECT_EQ(ReadText(First, 500), std::string(50, 'a') + std::string(70, '\0'));
  // So does a write beyond the end.
  File->Seek(First, 60, 0);
  // Cuts the 120 bytes to 60, that is 50 letters and 10 zeros. The "z" written at 100 then leaves
  // a gap of 40 more bytes, so 50 zeros stand between the letters and the "z", 101 bytes in all.
  File->Write(First, nullptr, 0);
  File->Seek(First, 100, 0);
  WriteText(First, "z");
  File->Seek(First, 0, 0);
  EXPECT_EQ(ReadText(First, 500), std::string(50, 'a') + std::string(50, '\0') + "z");
}

TEST_P(FileObjectTest, SeekOriginsAndRefusals) {
  ASSERT_EQ(WriteText(First, "0123456789"), 10);
  // The cases depend on their order, since each starts at the position the one before it left. The
  // text leaves the position at 10; 5 back from the end gives 5, 2 on from there gives 7, then
  // come 0 and 3. From 3, a move of -4 would land at -1 and a move of INT64_MAX would overflow:
  // both answer -1 and the position stays 3.
  struct Case {
    int64_t Offset;
    int32_t Origin;
    int64_t Expected;
    int64_t PositionAfter;
  } cases[] = {
      {-5, 2, 5, 5},         {2, 1, 7, 7},   {0, 0, 0, 0},
      {3, 0, 3, 3},          {-4, 1, -1, 3},  // before the start: refused, the position kept
      {1, 9, 3, 3},                           // an unknown origin leaves the position
      {INT64_MAX, 1, -1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(File->Seek(First, c.Offset, c.Origin), c.Expected) << c.Offset << " " << c.Origin;
    // A move of 0 from the current position reports the position without changing it.
    EXPECT_EQ(File->Seek(First, 0, 1), c.PositionAfter);
  }
  // For an unknown handle Seek answers 0, whereas Read and Write answer -1. The 0 alone does not
  // tell a caller that the handle was wrong.
  EXPECT_EQ(File->Seek(12345, 0, 0), 0);  // unknown handle
  EXPECT_EQ(File->Read(12345, nullptr, 1), -1);
  EXPECT_EQ(File->Write(12345, "x", 1), -1);
  char byte = 0;
  EXPECT_EQ(File->Read(First, &byte, -1), -1);
}

TEST_P(FileObjectTest, EveryHandleKeepsItsOwnPosition) {
  ASSERT_EQ(WriteText(First, "abcdefghij"), 10);
  EXPECT_EQ(File->Seek(Second, 0, 1), 0);
  EXPECT_EQ(ReadText(Second, 3), "abc");
  EXPECT_EQ(ReadText(First, 3), "");  // still at the end of its write
  File->Seek(First, 1, 0);
  EXPECT_EQ(WriteText(First, "XY"), 2);
  // Second stood at 3 after reading "abc", and the two bytes First wrote at 1 and 2 must not move
  // it.
  EXPECT_EQ(ReadText(Second, 3), "def");
  File->Seek(Second, 0, 0);
  // Second sees what First wrote: the handles differ in position only, the bytes are shared.
  EXPECT_EQ(ReadText(Second, 10), "aXYdefghij");
}

TEST_P(FileObjectTest, HandleIdsAreNeverGivenTwice) {
  bool attribute = false;
  bool readOnly = false;
  TAbstractFile* again = nullptr;
  Registry().CloseFile(File, InMemory(), Second);
  const int32_t third = Registry().OpenFile(Name, InMemory(), again, attribute, readOnly, false, false);
  // The closed id was the highest one, the likeliest to be handed out again, yet the next open
  // goes one further.
  EXPECT_EQ(third, Second + 1);
  EXPECT_EQ(File->GetHandlePos(Second), -1);
  // GetHandlePos gives a place in the list of open handles, counted from 0, or -1 for a closed
  // one. With First at 0, the new handle moves up to 1.
  EXPECT_EQ(File->GetHandlePos(third), 1);
  // TearDown closes Second, so it has to name the handle that is open now.
  Second = third;
}

// Random writes, cuts, seeks and reads on two handles agree with a string and two positions.
TEST_P(FileObjectTest, AgreesWithASimpleModel) {
  // The seeds are fixed, so a failing step number comes back on the next run.
  std::mt19937 random(InMemory() ? 7 : 8);
  std::string model;
  std::map<int32_t, int64_t> positions = {{First, 0}, {Second, 0}};
  for (int step = 0; step < 600; ++step) {
    const int32_t handle = random() % 2 == 0 ? First : Second;
    int64_t& position = positions[handle];
    // One step in five seeks, one writes, two read, and the remaining one cuts or extends the
    // file, but only a quarter of the time. Targets go up to 29,999, so positions often lie beyond
    // the end.
    switch (random() % 5) {
      case 0: {
        const int64_t target = static_cast<int64_t>(random() % 30000);
        ASSERT_EQ(File->Seek(handle, target, 0), target);
        position = target;
        break;
      }
      case 1: {
        const std::string bytes(random() % 9000 + 1, static_cast<char>('A' + random() % 26));
        ASSERT_EQ(WriteText(handle, bytes), static_cast<int32_t>(bytes.size()));
        // A write past the end fills the gap with zeros, so the model is padded up to the position
        // first.
        if (static_cast<int64_t>(model.size()) < position) model.resize(static_cast<size_t>(position), '\0');
        const auto at = static_cast<size_t>(position);
        // Overwrites what lies under the new bytes and appends the rest: with 10 bytes in the
        // model and 5 written at 8, 2 are replaced and the size becomes 13.
        model.replace(at, std::min(bytes.size(), model.size() - at), bytes);
        position += static_cast<int64_t>(bytes.size());
        break;
      }
      case 2:
        if (random() % 4 == 0) {
          ASSERT_EQ(File->Write(handle, nullptr, 0), 0);
          // The zero-length write sets the size to the position whether that shortens or lengthens
          // the file; the other handle's position is left alone, even if it now lies beyond the
          // end.
          model.resize(static_cast<size_t>(position), '\0');
        }
        break;
      case 3:
      case 4: {
        const int32_t count = static_cast<int32_t>(random() % 10000);
        // The comparison with the size comes first because substr throws when its start lies
        // beyond the end of the string.
        const std::string expected =
            position >= static_cast<int64_t>(model.size())
                ? ""
                : model.substr(static_cast<size_t>(position), static_cast<size_t>(count));
        ASSERT_EQ(ReadText(handle, count), expected) << "step " << step;
        position += static_cast<int64_t>(expected.size());
        break;
      }
    }
    ASSERT_EQ(File->Seek(handle, 0, 1), position);
  }
  EXPECT_EQ(File->GetFileSize(), static_cast<int64_t>(model.size()));
}

// ---------------------------------------------------------------------------------------------
// Locks.

TEST_P(FileObjectTest, LockRefusesOverlapsAndUnlocksOnlyExactRanges) {
  // A lock covers the bytes from the offset up to, but not including, offset plus length: here 100
  // to 109. Lock takes no handle, so a second request for a held range is refused no matter who
  // makes it.
  EXPECT_TRUE(File->Lock(100, 10));
  EXPECT_FALSE(File->Lock(105, 20));  // overlaps its end
  EXPECT_FALSE(File->Lock(90, 11));   // overlaps its start
  EXPECT_FALSE(File->Lock(100, 10));  // the same range again
  EXPECT_FALSE(File->Lock(101, 1));   // inside
  EXPECT_FALSE(File->Lock(50, 100));  // around
  EXPECT_TRUE(File->Lock(110, 5));    // touching is not overlapping
  EXPECT_TRUE(File->Lock(90, 10));
  EXPECT_FALSE(File->Unlock(100, 5));  // not the locked range
  EXPECT_FALSE(File->Lock(100, 1));    // so it is still held
  EXPECT_FALSE(File->Unlock(101, 10));
  EXPECT_TRUE(File->Unlock(100, 10));
  EXPECT_FALSE(File->Unlock(100, 10));
  EXPECT_TRUE(File->Lock(101, 9));
  // Refused outright: a negative offset, a length of zero or less, and a range whose end would
  // exceed INT64_MAX.
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{-1, 5}, {5, 0}, {5, -3}, {INT64_MAX, 2}}) {
    EXPECT_FALSE(File->Lock(offset, length)) << offset << " " << length;
  }
  // Far beyond any data, where the tables lock.
  EXPECT_TRUE(File->Lock(4'294'967'000, 295));
  // The range just locked runs through 4,294,967,294, so this asks for its last byte.
  EXPECT_FALSE(File->Lock(4'294'967'294, 1));
}

TEST_P(FileObjectTest, LocksAgreeWithANaiveList) {
  std::mt19937 random(InMemory() ? 11 : 12);
  std::vector<std::pair<int64_t, int64_t>> held;  // offset, length
  // Offsets fall within 400 bytes of this base and lengths run from 1 to 20, so collisions are
  // frequent.
  const int64_t base = 4'094'966'268;
  for (int step = 0; step < 1500; ++step) {
    const int64_t offset = base + static_cast<int64_t>(random() % 400);
    const int64_t length = static_cast<int64_t>(random() % 20) + 1;
    if (random() % 3 != 0) {
      const bool overlaps = std::any_of(held.begin(), held.end(), [&](const auto& range) {
        // Two ranges overlap when each starts before the other ends. For 10 to 14 and a request at
        // 15, 15 < 15 is false, so neighbours are allowed.
        return offset < range.first + range.second && range.first < offset + length;
      });
      ASSERT_EQ(File->Lock(offset, length), !overlaps) << "step " << step;
      if (!overlaps) held.emplace_back(offset, length);
    } else {
      // Half of the unlocks name a range that is held, the others a random one that will seldom
      // match. The check for an empty list also guards the remainder by held.size() on the next
      // line.
      const bool exact = !held.empty() && random() % 2 == 0;
      const auto range = exact ? held[random() % held.size()] : std::make_pair(offset, length);
      const auto it = std::find(held.begin(), held.end(), range);
      ASSERT_EQ(File->Unlock(range.first, range.second), it != held.end()) << "step " << step;
      // Held ranges never overlap, so the list has no duplicates and erasing one entry is enough.
      if (it != held.end()) held.erase(it);
    }
  }
  EXPECT_EQ(File->Locks.Count(), held.size());
}

TEST_P(FileObjectTest, LastCloseDropsTheLocks) {
  ASSERT_TRUE(File->Lock(100, 10));
  Registry().CloseFile(File, InMemory(), First);
  EXPECT_FALSE(File->Lock(100, 10));  // a handle is still open
  Registry().CloseFile(File, InMemory(), Second);
  bool attribute = false;
  bool readOnly = false;
  // After the last close File and both handles are taken anew from the registry. TearDown then
  // closes these, not the old ones.
  First = Registry().OpenFile(Name, InMemory(), File, attribute, readOnly, false, false);
  Second = Registry().OpenFile(Name, InMemory(), File, attribute, readOnly, false, false);
  EXPECT_TRUE(File->Lock(100, 10));
}

// ---------------------------------------------------------------------------------------------
// One kind only.

class OneKindTest : public TRegistryTest {};

TEST_F(OneKindTest, DiskLocksExcludeAnotherProgramUntilReleased) {
  TAbstractFile* file = nullptr;
  ASSERT_EQ(Registry().CreateFile(Path("l.dat"), false, false, file), 1);
  Registry().CloseFile(file, false, 1);
  bool attribute = false;
  bool readOnly = false;
  const int32_t handle = Registry().OpenFile(Path("l.dat"), false, file, attribute, readOnly, false, false);
  // Once the last handle is closed the numbering starts at 1 again; ids go on rising only while
  // the file stays open.
  ASSERT_EQ(handle, 1);
  ASSERT_TRUE(file->Lock(4'100'000'000, 10));
  // Runs in a child process with a file list of its own, which knows nothing of the locks held
  // here, so a refusal has to come from the lock on the disk file itself. Answers 0 when the lock
  // was granted, 1 when it was refused and 2 when the file could not be opened.
  auto otherProgramLocks = [&](int64_t offset, int64_t length) {
    return RunInChild([&] {
      TFileList other;
      TAbstractFile* theirs = nullptr;
      bool a = false;
      bool r = false;
      if (other.OpenFile(Path("l.dat"), false, theirs, a, r, false, false) != 1) return 2;
      return theirs->Lock(offset, length) ? 0 : 1;
    });
  };
  EXPECT_EQ(otherProgramLocks(4'100'000'005, 1), 1);
  // The lock covers ten bytes, the last at 4,100,000,009, so the next byte is free to the other
  // program.
  EXPECT_EQ(otherProgramLocks(4'100'000'010, 1), 0);
  ASSERT_TRUE(file->Unlock(4'100'000'000, 10));
  EXPECT_EQ(otherProgramLocks(4'100'000'005, 1), 0);
  Registry().CloseFile(file, false, handle);
}

TEST_F(OneKindTest, DiskFileReadsAndWritesFarBeyondFourGigabytes) {
  TAbstractFile* file = nullptr;
  const int32_t handle = Registry().CreateFile(Path("big.dat"), false, false, file);
  ASSERT_EQ(handle, 1);
  // This is 5,368,709,120, past the 4,294,967,296 that 32 bits can count. The shift must be done
  // in 64 bits, as it would overflow an int.
  const int64_t far = int64_t{5} << 30;
  ASSERT_EQ(file->Seek(handle, far, 0), far);
  ASSERT_EQ(file->Write(handle, "end", 3), 3);
  EXPECT_EQ(file->GetFileSize(), far + 3);
  ASSERT_EQ(file->Seek(handle, -3, 2), far);
  char bytes[8] = {};
  EXPECT_EQ(file->Read(handle, bytes, 8), 3);
  EXPECT_EQ(std::string(bytes, 3), "end");
  Registry().CloseFile(file, false, handle);
}

TEST_F(OneKindTest, InMemoryFileRefusesToGrowBeyondItsBuffer) {
  TAbstractFile* file = nullptr;
  const int32_t handle = Registry().CreateFile("/mem/big", true, false, file);
  // The seek itself is accepted, but one byte written there would make the size 2,147,483,648, one
  // more than INT32_MAX. The write is refused and the file stays empty.
  ASSERT_EQ(file->Seek(handle, INT32_MAX, 0), INT32_MAX);
  EXPECT_EQ(file->Write(handle, "x", 1), -1);
  EXPECT_EQ(file->GetFileSize(), 0);
  ASSERT_EQ(file->Seek(handle, 4096, 0), 4096);
  ASSERT_EQ(file->Write(handle, "x", 1), 1);
  auto* memory = static_cast<TMemoryFile*>(file);
  // One byte at 4,096 makes a size of 4,097, which needs two steps of 4,096.
  EXPECT_EQ(memory->BufferSize, 8192);
  ASSERT_EQ(file->Seek(handle, 0, 0), 0);
  ASSERT_EQ(file->Write(handle, nullptr, 0), 0);  // an empty file holds no buffer
  EXPECT_EQ(memory->GetFileBufferPtr(), nullptr);
  EXPECT_EQ(memory->BufferSize, 0);
  Registry().CloseFile(file, true, handle);
}

// A result table in memory grows by one record at a time: the file keeps exactly the bytes
// written through appends, overwrites, writes past the end and cuts, while its buffer, a whole
// number of 4,096-byte steps, is replaced only a few times on the way to megabytes.
TEST_F(OneKindTest, InMemoryFileGrownByManySmallWritesHoldsTheBytesAndMovesThemRarely) {
  TAbstractFile* file = nullptr;
  const int32_t handle = Registry().CreateFile("/mem/grown", true, false, file);
  ASSERT_GT(handle, 0);
  auto* memory = static_cast<TMemoryFile*>(file);
  std::mt19937 random(61);
  std::string model;
  int32_t moves = 0;
  const uint8_t* buffer = nullptr;
  while (model.size() < 4u << 20) {
    int64_t position = static_cast<int64_t>(model.size());
    // Out of 100, 0 cuts the file once it exceeds 10,000 bytes, 1 and 2 write up to 2,999 bytes
    // past the end, 3 to 9 overwrite from a random place and the rest append. A cut takes off at
    // most 4,999 bytes, so the position cannot turn negative.
    const uint32_t kind = random() % 100;
    if (kind == 0 && model.size() > 10000) {
      // A cut: the bytes beyond it must read as zeros when a later write passes them.
      position -= static_cast<int64_t>(random() % 5000);
      ASSERT_EQ(file->Seek(handle, position, 0), position);
      ASSERT_EQ(file->Write(handle, nullptr, 0), 0);
      model.resize(static_cast<std::size_t>(position));
    } else {
      if (kind < 3) position += static_cast<int64_t>(random() % 3000);  // past the end
      if (kind >= 3 && kind < 10 && !model.empty()) position = static_cast<int64_t>(random() % model.size());
      const std::string bytes(random() % 300 + 1, static_cast<char>('a' + random() % 26));
      ASSERT_EQ(file->Seek(handle, position, 0), position);
      ASSERT_EQ(file->Write(handle, bytes.data(), static_cast<int32_t>(bytes.size())),
                static_cast<int32_t>(bytes.size()));
      if (static_cast<int64_t>(model.size()) < position) model.resize(static_cast<std::size_t>(position), '\0');
      const auto at = static_cast<std::size_t>(position);
      model.replace(at, std::min(bytes.size(), model.size() - at), bytes);
    }
    ASSERT_EQ(file->GetFileSize(), static_cast<int64_t>(model.size()));
    ASSERT_EQ(memory->BufferSize % TMemoryFile::BufferStep, 0);
    ASSERT_GE(memory->BufferSize, static_cast<int32_t>(model.size()));
    // A changed address counts as a move. The pointer starts as null, so the first allocation is
    // counted as well.
    if (memory->GetFileBufferPtr() != buffer) {
      buffer = memory->GetFileBufferPtr();
      ++moves;
    }
  }
  // Doubling from one step to 4 MB: a buffer that grew step by step would move a thousand times.
  EXPECT_LE(moves, 14);
  // The filler '?' occurs nowhere in the model, so a byte that Read left untouched would show as a
  // difference.
  std::string read(model.size(), '?');
  ASSERT_EQ(file->Seek(handle, 0, 0), 0);
  ASSERT_EQ(file->Read(handle, read.data(), static_cast<int32_t>(read.size())), static_cast<int32_t>(read.size()));
  // Compared inside EXPECT_TRUE, so a failure does not print two strings of megabytes.
  EXPECT_TRUE(read == model);
  Registry().CloseFile(file, true, handle);
  // Closing the last handle does not remove a file in memory, so it is deleted by name.
  EXPECT_EQ(Registry().DeleteFile("/mem/grown", true), 0);
}

}  // namespace
