/*
 * Checks TFileHandler, which holds a file name, a kind and an exclusive flag and works on its file
 * through the process-wide registry. The parameterized cases run once on disk and once in memory
 * and expect the same of both kinds. Calls that may fail run inside Raised, which turns an engine
 * error into a value the test can compare. The disk-only cases inject faults below the handler and
 * follow the system error number up to the caller. The last case stops the support library first,
 * so that no registry exists.
 */
#include "db/support/file_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "db/support/abstract_file.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "file_test_support.h"

using namespace kestrova;
using namespace kestrova::file_tests;

namespace {

// The engine error that body raises: its code, its table context and its system error number.
struct TRaised {
  uint16_t Code = 0;
  std::string Table;
  int32_t OSError = 0;
};

// Code stays 0 when body returns normally, so comparing it with an error code also proves that
// something was raised. Exceptions of other types are not caught here and fail the test.
TRaised Raised(const std::function<void()>& body) {
  TRaised raised;
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    raised.Code = error.ErrorCode;
    raised.Table = error.ErrorTable;
    raised.OSError = error.OSErrorCode;
  }
  return raised;
}

class FileHandlerTest : public TRegistryTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemory() const { return GetParam(); }

  // Only fills in the properties. Nothing is opened or created until the test calls for it, so a
  // handler may name a file that does not exist.
  std::unique_ptr<TFileHandler> Handler(const std::string& name, bool exclusive = false) {
    auto handler = std::make_unique<TFileHandler>();
    handler->InMemory = InMemory();
    handler->FileName = Path(name);
    handler->Exclusive = exclusive;
    return handler;
  }

  // A closed file of the name holding the text.
  void MakeFile(const std::string& name, const std::string& text) {
    // The file is closed by the handler's destructor on return. CreateFile opens exclusively, so a
    // handle left open here would make the next opening in the test fail with an access error.
    auto handler = Handler(name);
    handler->CreateFile();
    handler->Write(text.data(), static_cast<int32_t>(text.size()));
  }
};

INSTANTIATE_TEST_SUITE_P(BothKinds, FileHandlerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Memory" : "Disk";
                         });

TEST_P(FileHandlerTest, OpeningAMissingFileRaisesNotFoundWithTheName) {
  auto handler = Handler("none.dat");
  const TRaised raised = Raised([&] { handler->OpenFile(); });
  EXPECT_EQ(raised.Code, QORVEX_OSENOENT);
  EXPECT_EQ(raised.Table, Path("none.dat"));
  EXPECT_FALSE(handler->IsOpen);
  EXPECT_TRUE(Registry().Files.empty());
}

TEST_P(FileHandlerTest, SharedHandlersShareOneFileObjectAndExclusiveOnesDoNot) {
  MakeFile("t.dat", "data");
  auto a = Handler("t.dat");
  // The two names differ only in letter case and must still lead to one file object, on disk as in
  // memory.
  auto b = Handler("T.DAT");
  a->OpenFile();
  b->OpenFile();
  EXPECT_EQ(a->FileObject, b->FileObject);
  EXPECT_NE(a->HandleID, b->HandleID);
  EXPECT_FALSE(a->OpenedReadOnly);
  auto c = Handler("t.dat", true);
  const TRaised raised = Raised([&] { c->OpenFile(); });
  EXPECT_EQ(raised.Code, QORVEX_OSEACCES);
  EXPECT_EQ(raised.Table, Path("t.dat"));
  EXPECT_EQ(Raised([&] { a->DeleteFile(); }).Code, QORVEX_OSEACCES);
  EXPECT_EQ(Raised([&] { a->RenameFile(Path("u.dat")); }).Code, QORVEX_OSEACCES);
  a->CloseFile();
  b->SetIsOpen(false);
  EXPECT_FALSE(b->IsOpen);
  EXPECT_EQ(b->FileObject, nullptr);
  EXPECT_EQ(b->HandleID, 0);
  // Both ways of closing must have released the file, or this exclusive opening would be refused.
  c->OpenFile();
  EXPECT_EQ(Raised([&] { a->OpenFile(); }).Code, QORVEX_OSEACCES);
}

TEST_P(FileHandlerTest, ReadsRaiseUnlessEveryByteCameOrAShortReadIsAllowed) {
  MakeFile("r.dat", std::string(200, 'r'));
  auto handler = Handler("r.dat");
  handler->OpenFile();
  char buffer[100];
  // Origin 2 counts from the end: 200 - 10 = 190, which leaves 10 bytes for a request of 100.
  EXPECT_EQ(handler->Seek(-10, 2), 190);
  EXPECT_EQ(handler->Read(buffer, 100, true), 10);
  EXPECT_EQ(handler->GetPos(), 200);
  handler->Seek(-10, 2);
  const TRaised raised = Raised([&] { handler->Read(buffer, 100); });
  EXPECT_EQ(raised.Code, QORVEX_READERR);
  EXPECT_EQ(raised.Table, Path("r.dat"));
  handler->Seek(0, 0);
  EXPECT_EQ(handler->Read(buffer, 100), 100);
}

TEST_P(FileHandlerTest, SizeKeepsThePosition) {
  MakeFile("s.dat", "0123456789");
  auto handler = Handler("s.dat");
  handler->OpenFile();
  handler->Seek(4, 0);
  EXPECT_EQ(handler->GetSize(), 10);
  EXPECT_EQ(handler->GetPos(), 4);
  EXPECT_TRUE(handler->Exists());
}

TEST_P(FileHandlerTest, ClosedHandlerDoesNothingOrRaises) {
  auto handler = Handler("c.dat");
  char byte = 0;
  EXPECT_EQ(handler->Seek(5, 0), 0);
  EXPECT_EQ(handler->GetPos(), 0);
  EXPECT_FALSE(handler->LockRegion(0, 1, true));
  EXPECT_EQ(Raised([&] { handler->Read(&byte, 1); }).Code, QORVEX_READERR);
  EXPECT_EQ(Raised([&] { handler->Write(&byte, 1); }).Code, QORVEX_WRITEERR);
  handler->Flush();
  handler->CopyToFile(Path("copy.dat"), false, 0, nullptr, 0);
  EXPECT_FALSE(Registry().FileExists(Path("copy.dat"), InMemory()));
  handler->LockFileHandler();
  handler->UnlockFileHandler();
}

// Two sessions of one process hold two handlers on one file: they exclude each other's locks as
// each excludes its own.
TEST_P(FileHandlerTest, LockRegionExcludesOverlapsBetweenSessions) {
  // The file is empty, so the ranges locked here lie beyond its end. The first lock holds 100 to
  // 109. A request for 105 to 124 overlaps it and is refused to both handlers. Unlocking 100 to
  // 104 matches no held range and frees nothing, so 105 is still refused. Only the exact range,
  // 100 with length 10, unlocks.
  MakeFile("l.dat", "");
  auto first = Handler("l.dat");
  auto second = Handler("l.dat");
  first->OpenFile();
  second->OpenFile();
  EXPECT_TRUE(first->LockRegion(100, 10, true));
  EXPECT_FALSE(second->LockRegion(105, 20, true));
  EXPECT_FALSE(first->LockRegion(105, 20, true));
  EXPECT_FALSE(second->LockRegion(100, 5, false));
  EXPECT_FALSE(second->LockRegion(105, 20, true));
  EXPECT_TRUE(second->LockRegion(100, 10, false));  // the list knows ranges, not their owners
  EXPECT_TRUE(second->LockRegion(105, 20, true));
  EXPECT_FALSE(first->LockRegion(100, 10, true));
}

TEST_P(FileHandlerTest, CreatingRenamingAndDeleting) {
  auto handler = Handler("n.dat");
  handler->CreateFile();
  EXPECT_TRUE(handler->IsOpen);
  EXPECT_TRUE(handler->FileObject->Exclusive);
  handler->Write("abc", 3);
  handler->Flush();
  handler->CloseFile();
  // The file has to be closed first, since renaming an open file is refused. The handler takes
  // over the new name, so the reopening below reaches the renamed file.
  handler->RenameFile(Path("m.dat"));
  EXPECT_EQ(handler->FileName, Path("m.dat"));
  EXPECT_FALSE(Registry().FileExists(Path("n.dat"), InMemory()));
  handler->SetIsOpen(true);
  char bytes[3];
  EXPECT_EQ(handler->Read(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  handler->CloseFile();
  handler->DeleteFile();
  EXPECT_FALSE(handler->Exists());
  EXPECT_EQ(Raised([&] { handler->DeleteFile(); }).Code, QORVEX_OSENOENT);
}

TEST_P(FileHandlerTest, CopiesKeepTheHandlersKind) {
  const std::string bytes = SampleBytes(150000, 9);
  MakeFile("src.dat", bytes);
  auto source = Handler("src.dat");
  source->OpenFile();
  source->CopyToFile(Path("packed.cmp"), true, 0, nullptr, 0);
  EXPECT_TRUE(Registry().FileExists(Path("packed.cmp"), InMemory()));
  EXPECT_FALSE(Registry().FileExists(Path("packed.cmp"), !InMemory()));
  auto target = Handler("dst.dat");
  target->CreateFile();
  target->CopyFromFile(Path("packed.cmp"), true, 0, nullptr, 0);
  EXPECT_EQ(target->GetSize(), static_cast<int64_t>(bytes.size()));
  std::string copy(bytes.size(), '\0');
  target->Seek(0, 0);
  target->Read(copy.data(), static_cast<int32_t>(copy.size()));
  EXPECT_EQ(copy, bytes);
  EXPECT_EQ(Raised([&] { target->CopyFromFile(Path("none.cmp"), true, 0, nullptr, 0); }).Code,
            QORVEX_OSENOENT);
}

TEST_P(FileHandlerTest, DestructorClosesTheHandle) {
  MakeFile("d.dat", "x");
  {
    // No CloseFile is called. If the destructor kept the handle, the second exclusive opening
    // would be refused.
    auto handler = Handler("d.dat", true);
    handler->OpenFile();
  }
  auto again = Handler("d.dat", true);
  again->OpenFile();
  EXPECT_TRUE(again->IsOpen);
}

// ---------------------------------------------------------------------------------------------
// Disk faults reach the caller as the engine's codes, with the system's error number.

class DiskHandlerTest : public TRegistryTest {};

TEST_F(DiskHandlerTest, WriteAndFlushFaultsRaiseTheWriteErrorWithTheSystemError) {
  TFileHandler handler;
  handler.FileName = Path("w.dat");
  handler.CreateFile();
  const struct {
    TFsFaultOperation Operation;
    int Error;
    int64_t ShortBytes;
  } cases[] = {
      {TFsFaultOperation::Write, ENOSPC, -1},
      {TFsFaultOperation::Write, EIO, 2},
      {TFsFaultOperation::Sync, EIO, -1},
  };
  for (const auto& c : cases) {
    // The fault hits the next operation of its kind. The sync fault leaves the write itself
    // untouched, so Write and Flush run in one body and either may raise.
    FsInjectFault(c.Operation, 1, c.Error, c.ShortBytes);
    const TRaised raised = Raised([&] {
      handler.Write("abcdef", 6);
      handler.Flush();
    });
    EXPECT_EQ(raised.Code, QORVEX_WRITEERR);
    EXPECT_EQ(raised.OSError, c.Error);
    EXPECT_EQ(raised.Table, Path("w.dat"));
  }
}

TEST_F(DiskHandlerTest, FailedReadRaisesEvenWhenShortReadsAreAllowed) {
  PutDiskFile("r.dat", "0123456789");
  TFileHandler handler;
  handler.FileName = Path("r.dat");
  handler.OpenFile();
  char buffer[20];
  FsInjectFault(TFsFaultOperation::Read, 1, EIO);
  // The file has 10 bytes, so without the fault a request for 20 would return 10. The flag
  // forgives reaching the end of the file, not a failed read.
  const TRaised raised = Raised([&] { handler.Read(buffer, 20, true); });
  EXPECT_EQ(raised.Code, QORVEX_READERR);
  EXPECT_EQ(raised.OSError, EIO);
}

TEST_F(DiskHandlerTest, ReadOnlyFileOpensReadOnly) {
  PutDiskFile("ro.dat", "fixed");
  ASSERT_EQ(FsSetReadOnly(Path("ro.dat"), true), 0);
  TFileHandler handler;
  handler.FileName = Path("ro.dat");
  // The opening succeeds without write access, and the caller learns of it only from the two
  // flags. The first write is what raises.
  handler.OpenFile();
  EXPECT_TRUE(handler.OpenedReadOnly);
  EXPECT_TRUE(handler.ReadOnlyAttribute);
  EXPECT_EQ(Raised([&] { handler.Write("x", 1); }).Code, QORVEX_WRITEERR);
}

TEST(FileHandlerWithoutEngine, RaisesNotInitialized) {
  // Stops the library in case an earlier test left it running. Opening and creating then raise,
  // but closing a handler that was never opened must not.
  ExitSupportFunctions();
  TFileHandler handler;
  handler.FileName = "/nowhere/x.dat";
  EXPECT_EQ(Raised([&] { handler.OpenFile(); }).Code, QORVEX_NOTINITIALIZED);
  EXPECT_EQ(Raised([&] { handler.CreateFile(); }).Code, QORVEX_NOTINITIALIZED);
  handler.CloseFile();
}

}  // namespace
