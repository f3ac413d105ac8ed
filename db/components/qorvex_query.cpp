/*
 * Turns the SQL text and its parameters into an engine statement and runs it. A change of the text
 * disconnects the query and parses the text again; opening or ExecSQL then prepares when needed,
 * fills unbound parameters from the master record and executes with a parameter block. The
 * statement is made on the database handle, so a database flag must be held before preparing, and
 * the statement is freed before the last flag goes.
 */
#include "db/components/qorvex_query.h"

#include <exception>

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_param_block.h"
#include "db/components/qorvex_query_data_link.h"
#include "db/components/qorvex_session.h"
#include "db/engine/data_cursor.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/text.h"
#include "platform/data/application.h"
#include "platform/data/data_source.h"
#include "platform/data/params_streaming.h"
#include "platform/io/filer.h"
#include "platform/io/stream.h"
#include "platform/io/string_list.h"

using kestrova::WithRestore;

namespace {

constexpr char SEmptySQLStatement[] = "No SQL statement available";
constexpr char SCircularDataLink[] = "Circular data links are not allowed.";
constexpr std::size_t MaxNameLength = 255;

// A longer name is cut to 255 characters without an error.
std::string ShortName(const std::string& name) { return name.substr(0, std::min(name.size(), MaxNameLength)); }

}  // namespace

TQORVEXQuery::TQORVEXQuery(TComponent* owner)
    : TQORVEXDBDataSet(owner),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TParams>(this)),
      FDataLink(std::make_unique<TQORVEXQueryDataLink>(this)) {
  // Edits made directly through SQL() reach QueryChanged as well, not only those made by SetSQL.
  FSQL->SetOnChange([this](TStringList&) { QueryChanged(); });
}

TQORVEXQuery::~TQORVEXQuery() {
  CloseOnDestroy();
  try {
    // Done here because the base destructor no longer reaches this class's SetDBFlag, which frees
    // the statement ahead of the database.
    Disconnect();
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  // Frees the statement even when Disconnect failed before getting that far.
  FStatement.reset();
  FDataLink.reset();
  FParams.reset();
  FSQL.reset();
}

// ---- The SQL text and its parameters

TStrings& TQORVEXQuery::SQL() { return *FSQL; }

void TQORVEXQuery::SetSQL(const TStrings& value) {
  // An equal text leaves the query open and prepared.
  if (value.Text() == FSQL->Text()) return;
  Disconnect();
  // The update bracket makes clearing and refilling the list one change, so the text is not parsed
  // half assigned.
  FSQL->BeginUpdate();
  WithRestore([&] { FSQL->Assign(value); }, [&] { FSQL->EndUpdate(); });
}

void TQORVEXQuery::QueryChanged() {
  if (ComponentState().Contains(csLoading)) {
    // While loading, only the parsed text is taken; the parameters themselves come from the stored
    // ParamData, so FParams is left alone.
    TParams scratch;
    FParsedText = scratch.ParseSQL(FSQL->Text(), false);
    return;
  }
  Disconnect();
  FBinaryData.reset();
  if (FParamCheck || ComponentState().Contains(csDesigning)) {
    auto list = std::make_unique<TParams>(this);
    FParsedText = list->ParseSQL(FSQL->Text(), true);
    // The old values move to the new list before FParams is replaced: going from :A and :B to :B
    // and :C keeps the value of B.
    list->AssignValues(*FParams);
    FParams->Assign(*list);
  } else {
    // Without the parameter check the text goes to the engine as written, and FParams stays as the
    // caller filled it.
    FParsedText = FSQL->Text();
  }
  DataEvent(dePropertyChange, 0);
}

void TQORVEXQuery::SetDataSource(TDataSource* value) {
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularDataLink, this);
  FDataLink->SetDataSource(value);
}

TDataSource* TQORVEXQuery::GetDataSource() { return FDataLink->DataSource(); }

void TQORVEXQuery::SetMaxRowCount(int32_t value) {
  if (value == FMaxRowCount) return;
  FMaxRowCount = value;
  // An existing statement takes the limit at once; otherwise PrepareSQL passes it on.
  if (FStatement != nullptr) FStatement->SetMaxNumOfRows(value);
}

void TQORVEXQuery::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

bool TQORVEXQuery::GetCanModify() const { return TQORVEXDBDataSet::GetCanModify() && !FReadOnly; }

// Every parameter not bound takes the value of the master's field of its name.
void TQORVEXQuery::SetParamsFromCursor() {
  TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet& master = *source->DataSet();
  if (!master.FieldDefs().Updated()) master.FieldDefs().Update();
  for (int i = 0; i < FParams->Count(); ++i) {
    TParam& param = FParams->Items(i);
    if (param.Bound()) continue;
    // A parameter whose name is no field of the master raises here.
    param.AssignField(&master.FieldByName(param.Name()));
    // Assigning the field marks the parameter bound; undoing that lets the next master record
    // replace the value.
    param.SetBound(false);
  }
}

// Runs the query again for the master's current record. If PreparedFlag is held, the statement
// survives the Close; with OpenFlag alone it is freed, and the Open prepares it anew.
void TQORVEXQuery::RefreshParams() {
  DisableControls();
  WithRestore(
      [&] {
        TDataSource* source = GetDataSource();
        if (source == nullptr || source->DataSet() == nullptr) return;
        // In dsSetKey the master's fields hold search values rather than a record, so they must
        // not drive the detail.
        if (!source->DataSet()->Active() || source->DataSet()->State() == dsSetKey) return;
        Close();
        Open();
      },
      [&] { EnableControls(); });
}

void TQORVEXQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int i = 0; i < FParams->Count(); ++i) {
    TField* masterField = source->DataSet()->FindField(FParams->Items(i).Name());
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* own = FindField(FParams->Items(i).Name())) detailFields.push_back(own);
  }
}

// ---- Stored properties

void TQORVEXQuery::DefineProperties(TFiler& filer) {
  TQORVEXDBDataSet::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Data",
      [this](TStream& stream) {
        std::string data(static_cast<std::size_t>(stream.Size()), '\0');
        stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        FBinaryData = std::move(data);
      },
      [this](TStream& stream) {
        // Called only when the has-value argument below is true, so the optional can be
        // dereferenced.
        stream.WriteBuffer(FBinaryData->data(), static_cast<std::int64_t>(FBinaryData->size()));
      },
      FBinaryData.has_value());
  filer.DefineProperty(
      "ParamData", [this](TReader& reader) { kestrova::ReadParamsData(reader, *FParams); },
      [this](TWriter& writer) { kestrova::WriteParamsData(writer, *FParams); }, ParamDataNeeded(filer));
}

// Parameters equal to the ancestor's come with the ancestor; an ancestor of another class
// counts as none.
bool TQORVEXQuery::ParamDataNeeded(const TFiler& filer) const {
  if (const auto* ancestor = dynamic_cast<const TQORVEXQuery*>(filer.Ancestor())) {
    return !FParams->IsEqual(*ancestor->FParams);
  }
  return FParams->Count() > 0;
}

// ---- Preparing

void TQORVEXQuery::Prepare() {
  // The flag comes first because PrepareSQL needs the open database's handle.
  SetDBFlag(PreparedFlag, true);
  SetPrepared(true);
}

void TQORVEXQuery::UnPrepare() {
  // The reverse of Prepare: the statement goes while the database is still held.
  SetPrepared(false);
  SetDBFlag(PreparedFlag, false);
}

void TQORVEXQuery::SetPrepare(bool value) {
  if (value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

void TQORVEXQuery::SetPrepared(bool value) {
  // Checked before the comparison, so it applies even when the value would not change.
  CheckInactive();
  if (value == FPrepared) return;
  if (value) {
    // An empty text or a single character counts as no statement.
    if (FParsedText.size() < 2) DatabaseError(SEmptySQLStatement, this);
    PrepareSQL(FParsedText);
  } else {
    FreeStatement();
  }
  // Set last, so a failed prepare leaves the query unprepared.
  FPrepared = value;
}

void TQORVEXQuery::PrepareSQL(const std::string& text) {
  try {
    FStatement = std::make_unique<TQueryStatement>(DBHandle());
    FStatement->RequestLive = FRequestLive;
    FStatement->SetMaxNumOfRows(FMaxRowCount);
    // The session travels as an integer and comes back to the callback as its user data. It is set
    // before PrepareStatement so that a password can be asked for during preparation.
    FStatement->SetPasswordCallback(reinterpret_cast<intptr_t>(DBSession()), TQORVEXSession::GetPasswordCallback);
    FStatement->PrepareStatement(text);
  } catch (...) {
    // Drops the half-built statement, since other methods take a non-null FStatement as a usable
    // one.
    FStatement.reset();
    throw;
  }
}

void TQORVEXQuery::FreeStatement() { FStatement.reset(); }

void TQORVEXQuery::SetDBFlag(int flag, bool value) {
  // Looks through the 16 bits of the flag word for another reason to hold the database. When there
  // is none, the statement is freed before the base class lets go of the database. With OpenFlag
  // and PreparedFlag both held, closing the cursor keeps the statement, and dropping PreparedFlag
  // afterwards frees it.
  if (!value && DBFlag(flag)) {
    bool others = false;
    for (int other = 0; other < 16; ++other) others = others || (other != flag && DBFlag(other));
    if (!others) SetPrepared(false);
  }
  TQORVEXDBDataSet::SetDBFlag(flag, value);
}

void TQORVEXQuery::Disconnect() {
  // The cursor goes first, because unpreparing requires an inactive dataset.
  Close();
  UnPrepare();
}

// ---- Executing

TDataCursor* TQORVEXQuery::CreateHandle() {
  if (FExecuting) return FExecutedCursor;
  return CreateCursor();
}

TDataCursor* TQORVEXQuery::CreateCursor() {
  if (FSQL->Count() == 0) DatabaseError(SEmptySQLStatement, this);
  // Does nothing for a query already prepared. The database must be held by now: OpenCursor and
  // ExecSQL take OpenFlag beforehand.
  SetPrepared(true);
  // Must come before GetQueryCursor, which copies the parameter values into the block.
  if (GetDataSource() != nullptr) SetParamsFromCursor();
  return GetQueryCursor();
}

TDataCursor* TQORVEXQuery::GetQueryCursor() {
  TDataCursor* result = nullptr;
  try {
    // Local to the call, yet alive throughout the execution, which reads long texts through
    // pointers into it.
    const TQORVEXParamBlock block(*FParams);
    FStatement->SetQueryProgressCallback(reinterpret_cast<intptr_t>(this), QueryProgress);
    FStatement->ExecuteStatement(result, block.Count(), block.Definitions(), block.Values(),
                                 static_cast<bool>(OnQueryProgress));
  } catch (const EQORVEXEngineError& error) {
    // A statement the engine could not run is parsed again next time.
    if (error.ErrorCode == QORVEX_SQLPARSE) SetPrepared(false);
    throw;
  }
  // Makes GetCanModify answer false for a result the engine cannot update.
  if (result != nullptr && result->ReadOnly) FReadOnly = true;
  // Copied out because the statement may not last: ExecSQL frees it right after an INSERT when no
  // other flag is held.
  FRowsAffected = FStatement->RowsAffected;
  FExecutionTime = FStatement->ExecutionTime;
  return result;
}

void TQORVEXQuery::ExecSQL() {
  CheckInactive();
  // Taken by hand, since no OpenCursor has run yet and preparing needs the database.
  SetDBFlag(OpenFlag, true);
  kestrova::WithUndoOnFailure(
      [&] {
        TDataCursor* cursor = CreateCursor();
        if (FStatement->StatementKind != skSelect) {
          // Without a result set there is nothing to keep open, so the database is let go at once.
          SetDBFlag(OpenFlag, false);
          return;
        }
        // The open takes the cursor this execution made instead of executing again.
        FExecuting = true;
        FExecutedCursor = cursor;
        // OpenFlag is already held, so taking it again in OpenCursor has no effect, and a later
        // close releases it once.
        WithRestore([&] { Open(); },
                    [&] {
                      FExecuting = false;
                      FExecutedCursor = nullptr;
                    });
      },
      [&] { SetDBFlag(OpenFlag, false); });
}

TSQLStatementType TQORVEXQuery::StatementType() const {
  // Also the answer after ExecSQL of a statement that was not prepared beforehand, as its
  // statement is gone by then.
  if (FStatement == nullptr) return stUnknown;
  switch (FStatement->StatementKind) {
    case skSelect: return stSelect;
    case skInsert: return stInsert;
    case skUpdate: return stUpdate;
    case skDelete: return stDelete;
    case skCreateTable: return stCreateTable;
    case skAlterTable: return stAlterTable;
    case skDropTable: return stDropTable;
    case skCreateIndex: return stCreateIndex;
    case skDropIndex: return stDropIndex;
    case skStartTransaction: return stStartTransaction;
    case skRollback: return stRollbackTransaction;
    case skCommit: return stCommitTransaction;
    default: return stUnknown;
  }
}

bool TQORVEXQuery::ResultIsLive() const { return FStatement != nullptr && FStatement->LiveResult; }

void TQORVEXQuery::SaveToTable(const std::string& databaseName, const std::string& tableName) {
  // Without a statement or a result table the call returns quietly and saves nothing.
  if (FStatement == nullptr || FStatement->GetResultTable() == nullptr) return;
  FStatement->SetSaveProgressCallback(reinterpret_cast<intptr_t>(this), SaveProgress);
  // Progress is requested only when a handler is assigned.
  FStatement->SaveResultToTable(ShortName(databaseName), ShortName(tableName), static_cast<bool>(OnSaveProgress));
}

void TQORVEXQuery::ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                               const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  // The import works on the open cursor, so the query must be active.
  CheckActive();
  ImportData(Handle(), fileName, delimiter, readHeaders, fieldNames, dateFormat, timeFormat, decimalSeparator);
}

void TQORVEXQuery::ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                               const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  CheckActive();
  ExportData(Handle(), fileName, delimiter, writeHeaders, fieldNames, dateFormat, timeFormat, decimalSeparator);
}

bool TQORVEXQuery::QueryProgress(intptr_t userData, TQueryStatementBase*, uint16_t percent, bool& abort) {
  // The engine calls a plain function, so the query comes back through the integer it was
  // registered with.
  auto* query = reinterpret_cast<TQORVEXQuery*>(userData);
  if (query->OnQueryProgress) query->OnQueryProgress(*query, percent, abort);
  // The handler asks for a stop through abort; the return value is true either way.
  return true;
}

bool TQORVEXQuery::SaveProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  auto* query = reinterpret_cast<TQORVEXQuery*>(userData);
  // Unlike the query's progress, saving offers the handler no way to abort.
  if (query->OnSaveProgress) query->OnSaveProgress(*query, percent);
  return true;
}
