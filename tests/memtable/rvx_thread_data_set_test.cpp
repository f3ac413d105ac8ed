#include "memtable/rvx_thread_data_set.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/application.h"
#include "platform/data/field.h"

namespace {

using memtable_test::AddField;

// Yields until the component counts `count` users: the waiting thread has entered its wait.
void AwaitLockCount(const TrvxThreadDataSet& guard, int32_t count) {
  while (guard.LockCount() != count) std::this_thread::yield();
}

// TryLock on a thread of its own; answers whether it got the dataset, and gives it back. A
// free dataset is waited for a long time, since a try without waiting may fail spuriously.
bool TryLockElsewhere(TrvxThreadDataSet& guard, uint32_t milliseconds = 0) {
  bool obtained = false;
  std::thread([&] {
    const int32_t before = guard.LockCount();
    guard.TryLock(milliseconds);
    obtained = guard.LockCount() > before;
    if (obtained) guard.Unlock();
  }).join();
  return obtained;
}

class ThreadDataSetTest : public ::testing::Test {
 protected:
  ThreadDataSetTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Count", ftInteger);
    Table->Open();
    Table->AppendRecord({Variant(0), Variant(0)});
    Guard->SetDataset(Table.get());
  }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
  TComponentPtr<TrvxThreadDataSet> Guard = MakeComponent<TrvxThreadDataSet>();
};

// Every thread reads, changes and posts under the lock: no change is lost, and the rows are
// those a serial run makes.
TEST_F(ThreadDataSetTest, ThreadsTakingTurnsChangeTheTableAsASerialRunWould) {
  constexpr int Threads = 4;
  constexpr int Rounds = 50;
  std::latch start(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < Rounds; ++round) {
        TDataSet* dataSet = Guard->Lock();
        dataSet->First();
        dataSet->Edit();
        dataSet->FieldByName("Count").SetAsInteger(dataSet->FieldByName("Count").AsInteger() + 1);
        dataSet->Post();
        dataSet->AppendRecord({Variant(1 + t * Rounds + round), Variant(t)});
        Guard->Unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(Guard->IsLocked());
  Table->First();
  EXPECT_EQ(Table->FieldByName("Count").AsInteger(), Threads * Rounds);
  EXPECT_EQ(Table->RecordCount(), 1 + Threads * Rounds);
  std::vector<bool> seen(1 + Threads * Rounds, false);
  for (Table->Next(); !Table->Eof(); Table->Next()) {
    const int id = Table->FieldByName("Id").AsInteger();
    ASSERT_FALSE(seen[static_cast<std::size_t>(id)]) << id;
    seen[static_cast<std::size_t>(id)] = true;
    EXPECT_EQ(Table->FieldByName("Count").AsInteger(), (id - 1) / Rounds);
  }
}

TEST_F(ThreadDataSetTest, TryLockWhileHeldAnswersNoneAndAWaiterGetsInAfterUnlock) {
  EXPECT_EQ(Guard->Lock(), Table.get());
  EXPECT_FALSE(TryLockElsewhere(*Guard));
  EXPECT_EQ(Guard->LockCount(), 1);

  std::latch waiterIn(1);
  std::latch waiterMayGo(1);
  TDataSet* obtained = nullptr;
  std::thread waiter([&] {
    obtained = Guard->Lock();
    waiterIn.count_down();
    waiterMayGo.wait();
    Guard->Unlock();
  });
  AwaitLockCount(*Guard, 2);
  EXPECT_TRUE(Guard->IsLocked());
  Guard->Unlock();
  waiterIn.wait();
  EXPECT_EQ(obtained, Table.get());
  EXPECT_EQ(Guard->LockCount(), 1);
  EXPECT_FALSE(TryLockElsewhere(*Guard));
  waiterMayGo.count_down();
  waiter.join();
  EXPECT_FALSE(Guard->IsLocked());
  EXPECT_TRUE(TryLockElsewhere(*Guard, 60000));
}

// An Unlock without a hold gives nothing back: the next holder still keeps others out.
TEST_F(ThreadDataSetTest, AnExtraUnlockChangesNothing) {
  Guard->Unlock();
  EXPECT_EQ(Guard->LockCount(), 0);
  Guard->Lock();
  Guard->Unlock();
  Guard->Unlock();
  EXPECT_EQ(Guard->LockCount(), 0);
  Guard->Lock();
  EXPECT_FALSE(TryLockElsewhere(*Guard));
  std::thread([&] { Guard->Unlock(); }).join();  // the holder's Unlock, from wherever it comes
  EXPECT_TRUE(TryLockElsewhere(*Guard, 60000));
}

TEST_F(ThreadDataSetTest, TheDatasetCannotChangeWhileLocked) {
  TComponentPtr<TrvxMemTable> other = MakeComponent<TrvxMemTable>();
  Guard->Lock();
  try {
    Guard->SetDataset(other.get());
    ADD_FAILURE() << "no error";
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Dataset is locked and cant be changed.");
  }
  EXPECT_EQ(Guard->Dataset(), Table.get());
  Guard->Unlock();
  Guard->SetDataset(other.get());
  EXPECT_EQ(Guard->Lock(), other.get());
  Guard->Unlock();
}

// Freeing the dataset while a thread holds it and another waits: the error is reported, the
// hold is given back once, and the waiter gets its turn alone.
TEST_F(ThreadDataSetTest, RemovingTheDatasetWhileLockedReportsItAndGivesBackOnlyTheHold) {
  std::vector<std::string> reported;
  TApplication::TExceptionEvent previous = Application().SetOnException(
      [&](TComponent*, const std::exception& error) { reported.push_back(error.what()); });
  Guard->Lock();
  std::latch waiterIn(1);
  std::latch waiterMayGo(1);
  std::thread waiter([&] {
    Guard->Lock();
    waiterIn.count_down();
    waiterMayGo.wait();
    Guard->Unlock();
  });
  AwaitLockCount(*Guard, 2);
  Table.reset();
  Application().SetOnException(std::move(previous));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "Dataset being removed while locked.");
  EXPECT_EQ(Guard->Dataset(), nullptr);
  waiterIn.wait();
  EXPECT_EQ(Guard->LockCount(), 1);
  EXPECT_FALSE(TryLockElsewhere(*Guard));
  waiterMayGo.count_down();
  waiter.join();
  EXPECT_FALSE(Guard->IsLocked());
}

TEST_F(ThreadDataSetTest, RemovingAnUnlockedDatasetOnlyForgetsIt) {
  Table.reset();
  EXPECT_EQ(Guard->Dataset(), nullptr);
  EXPECT_FALSE(Guard->IsLocked());
}

}  // namespace
