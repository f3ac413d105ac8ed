// A reader of a table that another program or session changes at the same time: each change
// writes a row's value V, its memo and its picture together, and every row the reader gets is
// one version of that row. A BLOB read that finds the row changed since it was read reads the
// row again only while the reader holds no other value of it; once it does, the read fails with
// 8708 and the dataset has read the row again for the reader's next look. Never half of two
// versions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "db/components/qorvex_query.h"
#include "db/engine/table_lock_test_support.h"
#include "db/support/errors.h"
#include "table_test_support.h"
#include "test_support/child_role.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::TPeer;

constexpr const char* WriterRole = "row-versions-writer";
constexpr const char* DirectoryVariable = "KESTROVA_ROW_VERSIONS_DIRECTORY";
constexpr const char* WayVariable = "KESTROVA_ROW_VERSIONS_WAY";
constexpr const char* PasswordVariable = "KESTROVA_ROW_VERSIONS_PASSWORD";
// Either "id:first:count", the versions from first on that the writer gives the row and then
// ends, or "stop:path", a file whose appearance ends the writer's round of every row.
constexpr const char* TaskVariable = "KESTROVA_ROW_VERSIONS_TASK";

constexpr int32_t RowCount = 10;

// Version v of row id: its memo and picture, each told from every other version's.
std::string MemoOf(int32_t id, int32_t v) {
  const std::string sentence = "Row " + std::to_string(id) + " version " + std::to_string(v) + ". ";
  std::string text;
  while (text.size() < 2500) text += sentence;
  text.resize(2500);
  return text;
}

std::string PictureOf(int32_t id, int32_t v) {
  std::string bytes(1200, '\0');
  uint32_t state = static_cast<uint32_t>(id) * 2654435761u + static_cast<uint32_t>(v);
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

enum class TWay { Statements, EditsInTransactions };

const char* WayName(TWay way) { return way == TWay::Statements ? "Statements" : "EditsInTransactions"; }

void PrintTo(TWay way, std::ostream* out) { *out << WayName(way); }

// The other user of the table "T": gives rows new versions through SQL outside any transaction,
// or through the table component in transactions of five changes. Works through the default
// session, or through a session of its own when named.
class TRowWriter {
 public:
  TRowWriter(TComponent& owner, const std::string& sessionName, const std::string& directory, TWay way,
             const std::string& password)
      : FWay(way) {
    if (sessionName.empty()) {
      ::Session().SetActive(true);
      if (!password.empty()) ::Session().AddPassword(password);
    } else {
      auto* session = CreateComponent<TQORVEXSession>(owner);
      session->SetSessionName(sessionName);
      session->Open();
      if (!password.empty()) session->AddPassword(password);
    }
    FDatabase = CreateComponent<TQORVEXDatabase>(owner);
    if (!sessionName.empty()) FDatabase->SetSessionName(sessionName);
    FDatabase->SetDatabaseName("WRITER");
    FDatabase->SetDirectory(directory);
    FDatabase->Open();
    if (way == TWay::Statements) {
      FQuery = CreateComponent<TQORVEXQuery>(owner);
      if (!sessionName.empty()) FQuery->SetSessionName(sessionName);
      FQuery->SetDatabaseName("WRITER");
      FQuery->SQL().SetText("UPDATE T SET V = :v, Notes = :memo, Pic = :pic WHERE ID = :id");
    } else {
      FTable = CreateComponent<TQORVEXTable>(owner);
      if (!sessionName.empty()) FTable->SetSessionName(sessionName);
      FTable->SetDatabaseName("WRITER");
      FTable->SetTableName("T");
      FTable->Open();
    }
  }

  void Change(int32_t id, int32_t v) {
    if (FWay == TWay::Statements) {
      FQuery->ParamByName("v").SetAsInteger(v);
      FQuery->ParamByName("memo").SetAsMemo(MemoOf(id, v));
      FQuery->ParamByName("pic").SetAsBlob(PictureOf(id, v));
      FQuery->ParamByName("id").SetAsInteger(id);
      FQuery->ExecSQL();
      return;
    }
    if (!FDatabase->InTransaction()) FDatabase->StartTransaction();
    if (!FTable->Locate("ID", Variant(id), {})) throw std::runtime_error("no row " + std::to_string(id));
    FTable->Edit();
    FTable->FieldByName("V").SetAsInteger(v);
    FTable->FieldByName("Notes").SetAsString(MemoOf(id, v));
    FTable->FieldByName("Pic").SetAsString(PictureOf(id, v));
    FTable->Post();
    if (++FChanges % 5 == 0) FDatabase->Commit();
  }

  // Commits what a transaction still holds.
  void Finish() {
    if (FDatabase->InTransaction()) FDatabase->Commit();
  }

 private:
  TWay FWay;
  TQORVEXDatabase* FDatabase = nullptr;
  TQORVEXQuery* FQuery = nullptr;
  TQORVEXTable* FTable = nullptr;
  int32_t FChanges = 0;
};

// The writer as a program of its own: the test program started again in this role.
int PlayWriter() {
  for (const char* variable : {TaskVariable, DirectoryVariable, WayVariable, PasswordVariable}) {
    if (std::getenv(variable) == nullptr) return 2;
  }
  const std::string task = std::getenv(TaskVariable);
  TComponentPtr<TComponent> owner = MakeComponent<TComponent>();
  TRowWriter writer(*owner, {}, std::getenv(DirectoryVariable),
                    std::string(std::getenv(WayVariable)) == "0" ? TWay::Statements : TWay::EditsInTransactions,
                    std::getenv(PasswordVariable));
  if (task.rfind("stop:", 0) == 0) {
    const std::filesystem::path stop = task.substr(5);
    for (int32_t v = 2; !std::filesystem::exists(stop); ++v) writer.Change(1 + v % RowCount, v);
  } else {
    int32_t id = 0;
    int32_t first = 0;
    int32_t count = 0;
    if (std::sscanf(task.c_str(), "%d:%d:%d", &id, &first, &count) != 3) return 2;
    for (int32_t v = first; v < first + count; ++v) writer.Change(id, v);
  }
  writer.Finish();
  return 0;
}

[[maybe_unused]] const bool WriterRoleRegistered = test_support::RegisterChildRole(WriterRole, PlayWriter);

// What the reader got of the row it stands on: V, the memo and the picture, then V and the ID
// read again; or the code and field of the read that failed.
struct TRowSeen {
  int32_t Id = 0;
  int32_t V = 0;
  std::string Memo;
  std::string Picture;
  int32_t IdAgain = 0;
  int32_t VAgain = 0;
  uint16_t Failure = 0;
  std::string FailedField;

  // Empty when the row is one version of itself; else what is mixed.
  std::string Mix() const {
    std::string mix;
    if (Memo != MemoOf(Id, V)) mix += " memo \"" + Memo.substr(0, 24) + "\"";
    if (Picture != PictureOf(Id, V)) mix += " picture of another version";
    if (IdAgain != Id || VAgain != V) mix += " then row " + std::to_string(IdAgain) + " V " + std::to_string(VAgain);
    return mix.empty() ? mix : "row " + std::to_string(Id) + " V " + std::to_string(V) + ":" + mix;
  }
};

TRowSeen ReadRow(TQORVEXTable& table) {
  TRowSeen row;
  const char* field = "";
  try {
    row.Id = table.FieldByName(field = "ID").AsInteger();
    row.V = table.FieldByName(field = "V").AsInteger();
    row.Memo = table.FieldByName(field = "Notes").AsString();
    row.Picture = table.FieldByName(field = "Pic").AsString();
    row.VAgain = table.FieldByName("V").AsInteger();
    row.IdAgain = table.FieldByName("ID").AsInteger();
  } catch (const EQORVEXEngineError& error) {
    row.Failure = error.ErrorCode;
    row.FailedField = error.ErrorField.empty() ? field : error.ErrorField;
  }
  return row;
}

struct TTableKind {
  const char* Name;
  const char* Create;
  // A secondary index, and the index the reader walks (the default one when empty).
  const char* Index;
  const char* ReadIndex;
  const char* Password;
};

void PrintTo(const TTableKind& kind, std::ostream* out) { *out << kind.Name; }

const TTableKind TableKinds[] = {
    {"Indexes", "CREATE TABLE T (ID INTEGER, V INTEGER, Notes MEMO, Pic LONGVARBINARY, PRIMARY KEY (ID))",
     "CREATE INDEX ByV ON T (V)", "ByV", ""},
    {"NoIndex", "CREATE TABLE T (ID INTEGER, V INTEGER, Notes MEMO, Pic LONGVARBINARY)", "", "", ""},
    {"TextIndex",
     "CREATE TABLE T (ID INTEGER, V INTEGER, Notes MEMO, Pic LONGVARBINARY, PRIMARY KEY (ID) TEXT INDEX (Notes))", "",
     "", ""},
    {"Encrypted",
     "CREATE TABLE T (ID INTEGER, V INTEGER, Notes MEMO, Pic LONGVARBINARY, PRIMARY KEY (ID) ENCRYPTED WITH 'secret')",
     "", "", "secret"},
};

class TRowVersionsTest : public TTableTest {
 protected:
  // The table of the kind with rows 1 to RowCount at version 1, and the reader on it.
  TTable& MakeRows(const TTableKind& kind) {
    if (*kind.Password != 0) ::Session().AddPassword(kind.Password);
    Exec(kind.Create);
    if (*kind.Index != 0) Exec(kind.Index);
    auto* insert = CreateComponent<TQORVEXQuery>(*Owner);
    insert->SetDatabaseName("POOL");
    insert->SQL().SetText("INSERT INTO T (ID, V, Notes, Pic) VALUES (:id, 1, :memo, :pic)");
    for (int32_t id = 1; id <= RowCount; ++id) {
      insert->ParamByName("id").SetAsInteger(id);
      insert->ParamByName("memo").SetAsMemo(MemoOf(id, 1));
      insert->ParamByName("pic").SetAsBlob(PictureOf(id, 1));
      insert->ExecSQL();
    }
    TTable& reader = Table("T");
    if (*kind.ReadIndex != 0) reader.SetIndexName(kind.ReadIndex);
    reader.Open();
    return reader;
  }

  void Exec(const std::string& text) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->SetDatabaseName("POOL");
    query->SQL().SetText(text);
    query->ExecSQL();
  }

  // Starts the writer as a program of its own on the table, with its task.
  pid_t StartWriter(TWay way, const std::string& password, const std::string& task) {
    return test_support::StartChildRole(WriterRole,
                                        {std::string(DirectoryVariable) + "=" + Temp.Path(),
                                         std::string(WayVariable) + "=" + (way == TWay::Statements ? "0" : "1"),
                                         std::string(PasswordVariable) + "=" + password,
                                         std::string(TaskVariable) + "=" + task},
                                        60);
  }

  // After the writer ended: the table checks sound and every row is one version of itself.
  void ExpectWholeRows(TTable& reader) {
    reader.Refresh();
    int32_t rows = 0;
    for (reader.First(); !reader.Eof(); reader.Next(), ++rows) {
      const TRowSeen row = ReadRow(reader);
      EXPECT_EQ(row.Failure, 0) << row.FailedField;
      EXPECT_EQ(row.Mix(), "");
    }
    EXPECT_EQ(rows, RowCount);
    reader.Close();
    EXPECT_TRUE(reader.VerifyTable());
  }
};

// ---------------------------------------------------------------------------------------------
// One change at a known point between the reader's reads, by another program or another session.

struct TInterleaving {
  const char* Name;
  // The fields read before the other user writes versions 2 and 3 of the row, and the one after.
  std::vector<const char*> Before;
  const char* After;
  // Whether that read fails: the reader holds a value of another field of version 1 by then.
  bool Fails;
};

void PrintTo(const TInterleaving& step, std::ostream* out) { *out << step.Name; }

const TInterleaving Interleavings[] = {
    {"ValueThenMemo", {"V"}, "Notes", true},
    {"MemoFirst", {}, "Notes", false},
    {"MemoThenPicture", {"Notes"}, "Pic", true},
    {"IdThenPicture", {"ID"}, "Pic", true},
};

class QorvexRowVersions : public TRowVersionsTest,
                          public ::testing::WithParamInterface<std::tuple<TPeer, TInterleaving>> {
 protected:
  // The other user writes versions 2 and 3 of the row: two versions, so that the blocks of the
  // first chain serve the third and the reader's record of version 1 names them no more.
  void ChangeElsewhere(int32_t id) {
    if (std::get<0>(GetParam()) == TPeer::Program) {
      ASSERT_EQ(test_support::WaitForChild(StartWriter(TWay::Statements, "", std::to_string(id) + ":2:2")), 0);
      return;
    }
    TComponentPtr<TComponent> owner = MakeComponent<TComponent>();
    TRowWriter writer(*owner, "Writer", Temp.Path(), TWay::Statements, "");
    writer.Change(id, 2);
    writer.Change(id, 3);
    writer.Finish();
  }

  static std::string Value(TQORVEXTable& table, const char* field) { return table.FieldByName(field).AsString(); }
  static std::string Expected(int32_t id, int32_t v, const std::string& field) {
    if (field == "ID") return std::to_string(id);
    if (field == "V") return std::to_string(v);
    return field == "Notes" ? MemoOf(id, v) : PictureOf(id, v);
  }
};

TEST_P(QorvexRowVersions, ABlobReadAfterAChangeElsewhereGivesTheRowsNewVersionOrFails) {
  const TInterleaving& step = std::get<1>(GetParam());
  TTable& reader = MakeRows(TableKinds[0]);
  reader.SetIndexName("");
  reader.First();
  const int32_t id = 1;
  for (const char* field : step.Before) EXPECT_EQ(Value(reader, field), Expected(id, 1, field)) << field;
  ChangeElsewhere(id);
  if (step.Fails) {
    try {
      const std::string value = Value(reader, step.After);
      ADD_FAILURE() << step.After << " read as version " << (value == Expected(id, 3, step.After) ? "3" : "?")
                    << " beside values of version 1";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_KEYORRECDELETED);
      EXPECT_EQ(error.ErrorField, step.After);
    }
  } else {
    EXPECT_EQ(Value(reader, step.After), Expected(id, 3, step.After));
  }
  // Read again, the row is the new version, whole.
  const TRowSeen row = ReadRow(reader);
  EXPECT_EQ(row.Failure, 0) << row.FailedField;
  EXPECT_EQ(row.Id, id);
  EXPECT_EQ(row.V, 3);
  EXPECT_EQ(row.Mix(), "");
}

INSTANTIATE_TEST_SUITE_P(Peers, QorvexRowVersions,
                         ::testing::Combine(::testing::Values(TPeer::Program, TPeer::Session),
                                            ::testing::ValuesIn(Interleavings)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param).Name) +
                                  (std::get<0>(info.param) == TPeer::Program ? "_AnotherProgram" : "_AnotherSession");
                         });

// ---------------------------------------------------------------------------------------------
// Another program changes every row again and again while the reader walks the table, reading V,
// the memo and the picture of each row. The reader stops once it has met a few rows changed
// under it (or after a few seconds), then the writer.

class QorvexRowVersionsWhileWriting : public TRowVersionsTest,
                                      public ::testing::WithParamInterface<std::tuple<TTableKind, TWay>> {};

TEST_P(QorvexRowVersionsWhileWriting, EveryRowTheReaderGetsIsOneVersion) {
  const auto& [kind, way] = GetParam();
  TTable& reader = MakeRows(kind);
  const std::string stop = Temp.File("stop");
  const pid_t writer = StartWriter(way, kind.Password, "stop:" + stop);
  constexpr int32_t Enough = 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int32_t changedUnderReader = 0;
  int32_t wholeRows = 0;
  std::string mix;
  while (changedUnderReader < Enough && mix.empty() && std::chrono::steady_clock::now() < deadline) {
    for (reader.First(); !reader.Eof() && mix.empty(); reader.Next()) {
      const TRowSeen row = ReadRow(reader);
      if (row.Failure != 0) {
        ASSERT_EQ(row.Failure, QORVEX_KEYORRECDELETED) << row.FailedField;
        ++changedUnderReader;
      } else {
        mix = row.Mix();
        ++wholeRows;
      }
    }
  }
  std::ofstream{stop};
  EXPECT_EQ(test_support::WaitForChild(writer), 0);
  EXPECT_EQ(mix, "");
  EXPECT_GT(wholeRows, 0);
  EXPECT_TRUE(changedUnderReader > 0 || !mix.empty()) << "no row changed under the reader: the test proves nothing";
  ExpectWholeRows(reader);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QorvexRowVersionsWhileWriting,
                         ::testing::Combine(::testing::ValuesIn(TableKinds),
                                            ::testing::Values(TWay::Statements, TWay::EditsInTransactions)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + WayName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kestrova::components_tests
