/*
 * Counts the reasons a dataset needs its database as bits of one flag word. Setting the first bit
 * finds the session and database by name, opens the database and registers the dataset with it;
 * clearing the last bit unregisters and hands the database back to its session. The cursor is one
 * such reason: its bit is taken before the base class opens the cursor and dropped after the base
 * class has closed it.
 */
#include "db/components/qorvex_db_data_set.h"

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/support/errors.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/data/application.h"

TQORVEXDBDataSet::TQORVEXDBDataSet(TComponent* owner) : TQORVEXDataSet(owner) {}

TQORVEXDBDataSet::~TQORVEXDBDataSet() {
  CloseOnDestroy();
  // Whatever flag an unfinished operation left, the database is released.
  if (FDatabase != nullptr) {
    try {
      // Forces the word to bit 0 alone, so clearing flag 0 takes the last-reason path: a leftover
      // 0b101 becomes 1, then 0.
      FDBFlags = 1;
      SetDBFlag(0, false);
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
}

void TQORVEXDBDataSet::OpenCursor(bool infoQuery) {
  SetDBFlag(OpenFlag, true);
  kestrova::WithUndoOnFailure([&] { TQORVEXDataSet::OpenCursor(infoQuery); }, [&] { SetDBFlag(OpenFlag, false); });
}

void TQORVEXDBDataSet::CloseCursor() {
  std::exception_ptr failure;
  try {
    TQORVEXDataSet::CloseCursor();
  } catch (...) {
    // The error waits until the flag is dropped, so a failed close still lets go of the database.
    failure = std::current_exception();
  }
  SetDBFlag(OpenFlag, false);
  if (failure) std::rethrow_exception(failure);
}

void TQORVEXDBDataSet::Disconnect() { Close(); }

void TQORVEXDBDataSet::SetDBFlag(int flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((FDBFlags & bit) != 0) return;
    // The bit is set only after this block, so when the open raises, the word stays 0 and the next
    // call tries again.
    if (FDBFlags == 0) {
      CheckDBSessionName();
      FDatabase = OpenDatabase();
      FDatabase->AddDataSet(this);
    }
    FDBFlags |= bit;
    return;
  }
  // This also covers a dataset after DetachDatabase, which has zeroed the word: nothing is
  // released twice.
  if ((FDBFlags & bit) == 0) return;
  FDBFlags &= static_cast<uint16_t>(~bit);
  if (FDBFlags != 0) return;
  TQORVEXDatabase* database = FDatabase;
  // Cleared before the two calls below, so code they reach sees a dataset without a database.
  FDatabase = nullptr;
  database->RemoveDataSet(this);
  CloseDatabase(database);
}

TQORVEXDatabase* TQORVEXDBDataSet::OpenDatabase() {
  return Sessions().SessionByName(FSessionName)->DoOpenDatabase(FDatabaseName, Owner());
}

void TQORVEXDBDataSet::CloseDatabase(TQORVEXDatabase* database) {
  if (database != nullptr && database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void TQORVEXDBDataSet::CheckDBSessionName() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TQORVEXSession* session = Sessions().FindSession(FSessionName);
  if (session == nullptr || session->FindDatabase(FDatabaseName) != nullptr) return;
  TQORVEXDatabase* database = ::Session().FindDatabase(FDatabaseName);
  if (database != nullptr && database != nullptr && session != &::Session()) database->CheckSessionName(true);
}

TQORVEXSession* TQORVEXDBDataSet::DBSession() {
  // A held database decides the session, whatever the name says now; an unknown name falls back to
  // the global session.
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
  TQORVEXSession* session = Sessions().FindSession(FSessionName);
  return session != nullptr ? session : &::Session();
}

TDataDirectory* TQORVEXDBDataSet::DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

void TQORVEXDBDataSet::SetDatabaseName(const std::string& value) {
  const std::string name = ConvertSlashes(ToShortString(value));
  if (ComponentState().Contains(csLoading)) {
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckInactive();
  // An inactive dataset can still hold its database through another flag, as a prepared query
  // does.
  if (FDatabase != nullptr) DatabaseError(SDatabaseOpen, this);
  FDatabaseName = name;
  DataEvent(dePropertyChange, 0);
}

void TQORVEXDBDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(dePropertyChange, 0);
}

bool TQORVEXDBDataSet::CheckOpen(uint16_t status) {
  if (status != 0) DbiError(status);
  return true;
}
