// Shared by the dataset components' tests: a fixture with a directory database of the default
// session in a fresh temporary directory, pool tables written straight through engine cursors, a
// test dataset over one table (the components reach tables only through descendants), and
// helpers that catch messages and engine codes. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/qorvex_data_set.h"
#include "db/components/qorvex_database.h"
#include "db/components/qorvex_db_data_set.h"
#include "db/components/qorvex_prompter.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"
#include "platform/data/application.h"
#include "platform/data/field.h"
#include "test_support/temp_directory.h"

namespace kestrova::components_tests {

using engine_tests::TPoolRow;

// The message that body raises, empty when it raises none.
inline std::string RaisedMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& error) {
    return error.Message();
  }
  return {};
}

inline uint16_t RaisedCode(const std::function<void()>& body) { return engine_tests::RaisedCode(body); }

// Whether the error is the engine's word that a part is not built yet.
inline bool NotAvailableYet(const EQORVEXEngineError& error) {
  return error.ErrorMessage.find("not available yet") != std::string::npos ||
         error.Message().find("not available yet") != std::string::npos;
}

// Runs body; an engine part that is not built yet skips the test instead of failing it.
#define SKIP_UNLESS_AVAILABLE(body)                                                   \
  try {                                                                               \
    body;                                                                             \
  } catch (const EQORVEXEngineError& error) {                                         \
    if (::kestrova::components_tests::NotAvailableYet(error)) GTEST_SKIP() << error.ErrorMessage; \
    throw;                                                                            \
  }

// A dataset over one table of its database: opens a cursor with the session's password
// callback, as the table component does; exposes the protected steps the tests drive.
class TTestTable : public TQORVEXDBDataSet {
 public:
  explicit TTestTable(TComponent* owner) : TQORVEXDBDataSet(owner) {}
  ~TTestTable() override { CloseOnDestroy(); }

  std::string TableName;
  std::string IndexName;
  bool Exclusive = false;
  // Raised from BeforeClose while set (then cleared): a close that fails once.
  bool FailNextClose = false;

  // The state's field write, inside a temporary state.
  void SetFieldDataIn(TDataSetState state, TField* field, const void* data) {
    const TDataSetState saved = SetTempState(state);
    try {
      if (state == dsFilter) SetFilterBuffer(ActiveBuffer());
      SetFieldData(field, data);
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  bool GetFieldDataIn(TDataSetState state, TField* field, void* data) {
    const TDataSetState saved = SetTempState(state);
    if (state == dsFilter) SetFilterBuffer(ActiveBuffer());
    const bool result = GetFieldData(field, data);
    RestoreState(saved);
    return result;
  }
  using TQORVEXDataSet::SetCursorRange;

 protected:
  TDataCursor* CreateHandle() override {
    auto cursor = std::make_unique<TDataCursor>(DBHandle());
    cursor->SetTableName(TableName);
    cursor->SetExclusive(Exclusive);
    cursor->SetPasswordCallback(reinterpret_cast<intptr_t>(DBSession()), TQORVEXSession::GetPasswordCallback);
    cursor->OpenCursor();
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    return cursor.release();
  }
  void DoBeforeClose() override {
    if (FailNextClose) {
      FailNextClose = false;
      DatabaseError("The close failed");
    }
    TQORVEXDBDataSet::DoBeforeClose();
  }
};

class TComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Owner = MakeComponent<TComponent>();
    ::Session().SetActive(true);
    Reports.clear();
    FSavedHandler = Application().SetOnException(
        [this](TComponent*, const std::exception& error) { Reports.push_back(error.what()); });
  }

  void TearDown() override {
    Owner.reset();
    Application().SetOnException(FSavedHandler);
    ::Session().SetActive(false);
  }

  // A database component of the default session on the temporary directory.
  TQORVEXDatabase& NewDatabase(const std::string& name, bool shared = false) {
    auto* database = CreateComponent<TQORVEXDatabase>(*Owner);
    database->SetHandleShared(shared);
    database->SetDatabaseName(name);
    database->SetDirectory(Temp.Path());
    return *database;
  }

  // The pool table with the rows, written through an exclusive cursor of the engine database.
  void CreatePool(TDataDirectory& directory, const std::string& name, const std::vector<TPoolRow>& rows,
                  bool encrypted = false, const std::string& password = {}) {
    engine_tests::CreatePoolTable(directory, name, 0, false, encrypted, password);
    if (encrypted) directory.Session->AddPassword(password);
    TDataCursor writer(&directory);
    writer.SetTableName(name);
    writer.SetExclusive(true);
    writer.OpenCursor();
    engine_tests::TPoolWriter pool(writer);
    for (const TPoolRow& row : rows) pool.Append(row);
    writer.CloseCursor();
    if (encrypted) directory.Session->DeletePassword(password);
  }

  // The table of a database server, open through a remote session "Remote" (logged in as the
  // test servers' user) and its database "REMOTEPOOL" of the server's "Pool"; the session finds
  // the server by host when one is given, else by address.
  TTestTable& OpenRemoteTable(int port, const std::string& tableName, const std::string& host = {},
                              const std::string& address = "127.0.0.1") {
    OpenRemoteDatabase(port, host, address);
    TTestTable& table = NewTable("REMOTEPOOL", tableName);
    table.SetSessionName("Remote");
    table.Open();
    return table;
  }

  // The remote session "Remote" and its open database "REMOTEPOOL", as OpenRemoteTable opens them.
  TQORVEXDatabase& OpenRemoteDatabase(int port, const std::string& host = {},
                                      const std::string& address = "127.0.0.1") {
    auto* session = CreateComponent<TQORVEXSession>(*Owner);
    session->SetSessionName("Remote");
    session->SetSessionType(stRemote);
    session->SetRemoteHost(host);
    session->SetRemoteAddress(address);
    session->SetRemotePort(port);
    session->SetRemoteUser("admin");
    session->SetRemotePassword("secret");
    session->Open();
    auto* database = CreateComponent<TQORVEXDatabase>(*Owner);
    database->SetSessionName("Remote");
    database->SetDatabaseName("REMOTEPOOL");
    database->SetRemoteDatabase("Pool");
    database->Open();
    return *database;
  }

  TTestTable& NewTable(const std::string& databaseName, const std::string& tableName) {
    auto* table = CreateComponent<TTestTable>(*Owner);
    table->SetDatabaseName(databaseName);
    table->TableName = tableName;
    return *table;
  }

  static std::vector<TPoolRow> Rows(int count) {
    std::vector<TPoolRow> rows;
    for (int i = 0; i < count; ++i) {
      rows.push_back({"Player" + std::to_string(1000 + (i * 7919) % 1000), (i * 37) % 101, "T" + std::to_string(i % 5)});
    }
    return rows;
  }

  test_support::TTempDirectory Temp{"kestrova-components"};
  TComponentPtr<TComponent> Owner;
  std::vector<std::string> Reports;

 private:
  TApplication::TExceptionEvent FSavedHandler;
};

}  // namespace kestrova::components_tests
