// INSERT, UPDATE and DELETE: their target columns and values checked at preparation, the values
// evaluated and stored into the target's record, and the three statements' loops over their
// rows inside a transaction of their own (committed every so many rows) unless the caller runs
// one on the target's database.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/field_definition.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/scan_progress.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expression_type_rules.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/numeric_functions.h"
#include "db/support/user_formats.h"
#include "platform/base/currency.h"
#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

using kestrova::TExpTokenTree;
using kestrova::TScanProgress;

namespace {

// BLOBs of the target are opened in the plain mode and freed when the row is posted.
constexpr uint8_t BlobOpenMode = 0;
// A stored value is at most 250 bytes.
constexpr int32_t MaxValueBytes = 250;

void RaiseStatus(uint16_t status, const std::string& tableName) {
  if (status != 0) RaiseError(status, {}, {}, {}, tableName);
}

// The row-changing statement's transaction: its own (started here, committed every
// CommitInterval rows and at the end, rolled back when the statement fails) unless the caller
// already runs one on the target's database, which is left to its owner.
//
// The target's write lock is held for the whole statement where it locks rows ahead or may commit
// part of its rows before it ends (other programs then never read between its commits). A
// statement inside the caller's transaction that locks nothing ahead and never commits leaves
// each row's change to the cursor, which under the transaction lock takes no file lock for it:
// the changes reach only this program's caches until the caller's commit, which writes them
// under the full write lock, so other programs go on reading the committed rows as they do
// between the transaction's statements.
class TRowTransaction {
 public:
  TRowTransaction(TDataQuery& query, TSourceTable& target, bool locksAhead)
      : FQuery(query), FTarget(target), FDirectory(*target.Directory), FOwn(!FDirectory.InTransaction) {
    // Before a row is read for the change: rows read through an index out of step with the
    // records would be the wrong ones.
    target.Cursor->CheckNoRepairNeeded();
    if (FOwn) {
      if (!query.CommitIntervalGiven) query.CommitInterval = DefaultInterval();
      FDirectory.StartTransaction(false);
      FOpen = true;
    }
    if (locksAhead || FOwn || query.CommitIntervalGiven) HoldWriteLock();
  }
  TRowTransaction(const TRowTransaction&) = delete;
  TRowTransaction& operator=(const TRowTransaction&) = delete;

  ~TRowTransaction() {
    ReleaseWriteLock();
    if (!FOpen) return;
    try {
      FDirectory.RollbackTransaction(false);
    } catch (...) {
      // The statement's own error is the one the caller sees.
    }
  }

  // After each changed row; count is the rows changed so far. An interval of 0 commits only at
  // the end.
  void RowChanged(int32_t count) {
    const int32_t interval = FQuery.CommitInterval;
    const bool atInterval = interval > 0 && count % interval == 0 && count != FCommitted;
    if (FOwn) {
      if (!atInterval) return;
      Commit(count);
      FQuery.RowsAffected = count;
      return;
    }
    FQuery.RowsAffected = count;
    if (FQuery.CommitIntervalGiven && atInterval) Commit(count);
  }

  void Finish(int32_t count) {
    ReleaseWriteLock();
    if (FOpen) {
      FDirectory.CommitTransaction(true, FQuery.CommitFlush, false);
      FOpen = false;
    }
    FQuery.RowsAffected = count;
  }

  // Whether the statement's rows may be locked ahead of their changes: only under the write
  // lock held here for the statement, through which no other program takes a record lock.
  bool LocksAhead() const { return FHeldTable != nullptr; }

  // How many rows are changed before the first commit within the statement, when it has one:
  // the rows locked ahead are the ones its first part changes.
  std::size_t RowsBeforeCommit() const {
    const int32_t interval = FQuery.CommitInterval;
    const bool commits = FOwn || FQuery.CommitIntervalGiven;
    return commits && interval > 0 ? static_cast<std::size_t>(interval) : SIZE_MAX;
  }

  // Locks the rows (in the order met) ahead when some of them form runs of consecutive records,
  // each run with one call instead of a call per row; answers the rows so locked.
  std::vector<int32_t> LockAhead(std::vector<int32_t> rows) {
    if (FHeldTable == nullptr || rows.size() < 2) return {};
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::size_t runs = 1;
    for (std::size_t i = 1; i < rows.size(); ++i) runs += rows[i] == rows[i - 1] + 1 ? 0 : 1;
    // Rows all apart would take a call each either way.
    if (runs == rows.size()) return {};
    return FHeldTable->LockRecordsAhead(rows);
  }

  // Locks the next `count` records appended at the end of the table with one call, for an
  // INSERT that knows how many rows follow and finds no deleted record to fill first; answers
  // the records so locked (ascending).
  std::vector<int32_t> LockNewRecordsAhead(int32_t count) {
    TDataCursor& cursor = *FTarget.Cursor;
    count = static_cast<int32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), RowsBeforeCommit()));
    if (FHeldTable == nullptr || count < 2) return {};
    const int32_t first = cursor.GetNextFreeRecordNumber();
    if (first != cursor.GetPhysicalRecordsUsed() + 1 || first > kestrova::MaxPhysicalRecords - count)
      return {};
    std::vector<int32_t> rows(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) rows[static_cast<std::size_t>(i)] = first + i;
    return FHeldTable->LockRecordsAhead(rows);
  }

  // Rows locked ahead that the statement did not change after all (the rows' own order, both
  // ascending) are given back at once.
  void ReleaseUnchanged(const std::vector<int32_t>& lockedAhead, std::vector<int32_t> changed) {
    if (FHeldTable == nullptr || lockedAhead.empty()) return;
    // Rows appended at the end come in ascending already: a sort would cost n log n for nothing.
    if (!std::is_sorted(changed.begin(), changed.end())) std::sort(changed.begin(), changed.end());
    std::vector<int32_t> unchanged;
    std::set_difference(lockedAhead.begin(), lockedAhead.end(), changed.begin(), changed.end(),
                        std::back_inserter(unchanged));
    FHeldTable->ReleaseRecordsAhead(unchanged);
  }

 private:
  // Keeps the uncommitted records within twice the session's table data buffer, and never more
  // rows than its buffer count.
  int32_t DefaultInterval() const {
    const TDataSession* session = FDirectory.Session;
    const int64_t bufferSize = session != nullptr ? session->MaxTableDataBufferSize : 16384;
    const int64_t bufferCount = session != nullptr ? session->MaxTableDataBufferCount : 8192;
    const int64_t recordSize = std::max<int64_t>(FTarget.Cursor->GetPhysicalRecordSize(), 1);
    return static_cast<int32_t>(std::min(2 * bufferSize / recordSize, bufferCount));
  }

  // The rows so far are written and the transaction goes on. The database marks itself out of
  // its transaction after any commit while its tables stay in theirs; marking it in again (the
  // tables go on unchanged) lets the owner of an outer transaction still end it, and tables the
  // statement opens later still join it.
  void Commit(int32_t count) {
    FDirectory.CommitTransaction(false, FQuery.CommitFlush, false);
    FDirectory.StartTransaction(false);
    FTarget.Cursor->SynchLastUpdateStamps();
    FCommitted = count;
  }

  // The target's write lock is taken once for the statement rather than once per row: under
  // the transaction its caches are the newest state of the table, so nothing needs detecting.
  void HoldWriteLock() {
    TDataTable* table = FTarget.Cursor->Table;
    if (table == nullptr || FTarget.Cursor->Exclusive || FDirectory.GetIsRemote() || !table->TransactionLocked) {
      return;
    }
    table->HoldWriteLock();
    FHeldTable = table;
  }

  // Never raises: the statement's own error, or its commit's, is the one to report; a release
  // that fails leaves the lock to the table's close.
  void ReleaseWriteLock() {
    TDataTable* table = FHeldTable;
    FHeldTable = nullptr;
    if (table == nullptr) return;
    try {
      table->ReleaseWriteHold();
    } catch (...) {
    }
  }

  TDataQuery& FQuery;
  TSourceTable& FTarget;
  TDataDirectory& FDirectory;
  const bool FOwn;
  bool FOpen = false;
  int32_t FCommitted = 0;
  TDataTable* FHeldTable = nullptr;
};

// The rows of an INSERT's SELECT from its first on. A live result read from the target table
// itself is read whole before the first append, so that the rows appended are never read again.
class TSelectedRows {
 public:
  TSelectedRows(TDataQuery& select, const TDataCursor& target) : FSource(*select.ResultCursor) {
    FSource.SetToBegin();
    if (!select.LiveResult || FSource.Table != target.Table) return;
    std::vector<uint8_t> row(FSource.RecordBufferSize);
    while (FSource.GetNextRecord(row.data()) == 0) FRows.push_back(row);
    FSnapshot = true;
  }

  bool Next(std::vector<uint8_t>& row) {
    if (!FSnapshot) return FSource.GetNextRecord(row.data()) == 0;
    if (FNext == FRows.size()) return false;
    row = FRows[FNext++];
    return true;
  }

  int32_t Count() const { return FSnapshot ? static_cast<int32_t>(FRows.size()) : FSource.GetRecordCount(); }

 private:
  TDataCursor& FSource;
  bool FSnapshot = false;
  std::vector<std::vector<uint8_t>> FRows;
  std::size_t FNext = 0;
};

// Fills the target's record and appends it; BLOBs opened on the record are freed when filling
// or appending fails. An INSERT never moves through its target afterwards: the cursor stays where
// it stands instead of finding each new row's place in the table's order.
void AppendTargetRow(TDataCursor& cursor, uint8_t* record, bool hasBlobs, const std::function<void()>& fill) {
  cursor.InitRecord(record);
  try {
    fill();
    cursor.AppendRecord(record, false);
  } catch (...) {
    if (hasBlobs) {
      try {
        cursor.CancelAllBlobs(record);
      } catch (...) {
        // The first error is the one reported.
      }
    }
    throw;
  }
}

// Whether an INSERT ... SELECT value is a bare column of the SELECT's row stored under the type
// of its target column: the evaluator would only copy the column's bytes and the store would put
// them as they stand, so the row's bytes can be put without an evaluation. Anything else (an
// operator, a function, a conversion, a BLOB) takes the full path.
bool IsSameTypeColumn(const TExpToken& node, const TUpdateField& target) {
  return node.NodeClass == enFIELD && node.Left == nullptr && node.Right == nullptr && node.Third == nullptr &&
         node.Arguments.empty() && node.SubQuery == nullptr && node.DataType == target.DataType &&
         node.DataType != dtUnknown && node.DataType != dtBlob;
}

// Puts the column of the row that stored locates into the target's record with the bytes
// evaluating and storing it would put: the evaluation zero-fills the value past the stored bytes
// (a text ends at its first zero) and the store copies at most MaxValueBytes of the value's size
// into a zeroed conversion buffer.
void PutStoredColumn(TDataCursor& cursor, const TUpdateField& target, const TExpToken& node,
                     const kestrova::TStoredField& stored, uint8_t* record) {
  if (stored.Bytes[0] == 0) {
    cursor.PutPhysicalField(target.FieldNumber, record, nullptr, false);
    return;
  }
  const auto* bytes = stored.Bytes + 1;
  int32_t size = stored.Size;
  if (stored.Type == dtString) {
    size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)));
  } else if (node.DataSize > 0) {
    size = std::min(size, node.DataSize);
  }
  uint8_t buffer[ConversionBufferSize] = {};
  std::memcpy(buffer, bytes, static_cast<std::size_t>(std::clamp(size, 0, MaxValueBytes)));
  cursor.PutPhysicalField(target.FieldNumber, record, buffer, false);
}

// Whether any source table has BLOB columns whose values the conditions or values may open.
bool AnySourceBlobs(const std::vector<std::unique_ptr<TSourceTable>>& tables) {
  return std::any_of(tables.begin(), tables.end(),
                     [](const auto& table) { return table->Cursor->GetBlobFieldCount() > 0; });
}

// Whether a row's condition may be tested once more, in a walk ahead of the changes, at little
// cost: it reads the row's stored fields through built-in operators only, no BLOB (read through
// the BLOB buffers), no sub-select (which filters its own result for each row) and no user
// function.
bool CheapToTestAgain(const TExpToken* node, int32_t depth) {
  if (node == nullptr) return true;
  if (depth > kestrova::MaxExpressionDepth || node->NodeClass == enUDF || node->SubQuery != nullptr ||
      (node->NodeClass == enFIELD && node->DataType == dtBlob)) {
    return false;
  }
  for (const TExpToken* child : {node->Left, node->Right, node->Third}) {
    if (!CheapToTestAgain(child, depth + 1)) return false;
  }
  return std::all_of(node->Arguments.begin(), node->Arguments.end(),
                     [depth](const TExpToken* argument) { return CheapToTestAgain(argument, depth + 1); });
}

// Follows a walk that tests every row's condition to find the rows to lock ahead, and tells when
// the rows found so far, taken as a sample of the whole table, no longer promise to repay the
// second test of each row. One by one, each of n rows takes a lock call, and every lock call
// walks the operating system's list of the file's locks, one entry per run of records held: about
// n*R/2 entries for rows in R runs. Ahead, R calls walk about R*R/2 entries. A lock call costs
// about as much as four rows' tests, an entry of the list about a sixteenth of one.
class TLockAheadPayoff {
 public:
  explicit TLockAheadPayoff(int32_t tableRows) : FTableRows(std::max<int64_t>(tableRows, 1)) {}

  // After each row the walk read: whether it is to be changed and its record number. Answers
  // whether the walk goes on.
  bool GoesOn(bool found, int32_t recordNumber) {
    ++FRead;
    if (found) {
      ++FFound;
      if (recordNumber != FLastFound + 1) ++FRuns;
      FLastFound = recordNumber;
    }
    if (FRead < FNextCheck) return true;
    FNextCheck *= 2;
    const double scale = static_cast<double>(std::max(FTableRows, FRead)) / static_cast<double>(FRead);
    const double callsSaved = static_cast<double>(FFound - FRuns) * scale;
    const double runs = static_cast<double>(FRuns) * scale;
    return callsSaved * (runs + 128) >= 32.0 * static_cast<double>(std::max(FTableRows, FRead));
  }

 private:
  // The first look comes after a sample large enough to show the rows' spread, the later ones as
  // the rows read double.
  static constexpr int64_t FirstCheck = 1024;

  const int64_t FTableRows;
  int64_t FRead = 0;
  int64_t FFound = 0;
  int64_t FRuns = 0;
  int64_t FNextCheck = FirstCheck;
  int32_t FLastFound = -1;
};

bool IsDateTimeType(uint8_t type) {
  return type == dtDate || type == dtTime || type == dtTimeStamp;
}

// The text of a constant for a message: as written, without its quotes.
std::string ConstantText(const TExpToken& tree, const TUpdateValue& value) {
  return tree.Text.empty() ? value.ExpressionText : tree.Text;
}

// The amount a literal with a decimal point, alone or signed by unary + and -, has as written
// (negated when negative is set). The parser reads such a literal as a FLOAT, whose double keeps
// about 16 significant digits where a DECIMAL column keeps up to 18: read through the double,
// 9999999999999.9999 would be stored as 10000000000000. False for anything else (an expression, a
// parameter, NULL), for a constant whose text does not read as its value, and for an amount beyond
// the Currency range, which keeps the ordinary conversion and its error.
bool ExactLiteralAmount(const TExpToken& tree, Currency& amount, bool negative = false) {
  if (tree.NodeClass == enUNARY && (tree.Operator == eoMINUS || tree.Operator == eoPLUS) && tree.Left != nullptr) {
    return ExactLiteralAmount(*tree.Left, amount, negative != (tree.Operator == eoMINUS));
  }
  if (tree.NodeClass != enCONST || tree.IsParameter || tree.IsNull || tree.DataType != dtFloat ||
      tree.ValueBuffer == nullptr) {
    return false;
  }
  double stored;
  std::memcpy(&stored, tree.ValueBuffer.get(), sizeof(stored));
  double written;
  // The sign is read with the digits: the smallest amount has no positive counterpart.
  return TryStrToFloat(tree.Text, written) && written == stored &&
         TryStrToCurr(negative ? "-" + tree.Text : tree.Text, amount);
}

// The amount as a DECIMAL of the scale; false when, rounded to it, the amount lies past the
// largest or below the smallest DECIMAL.
bool DecimalOfScale(Currency amount, int32_t scale, TBcd& bcd) {
  try {
    bcd = CurrToTBCD(amount, scale);
    return true;
  } catch (const EOverflow&) {
    return false;
  }
}

// A DECIMAL constant of the column's scale holding the value; text names it in messages.
kestrova::TExpTokenTree DecimalConstant(const TBcd& bcd, const TUpdateField& field, const std::string& text) {
  kestrova::TExpTokenTree node = kestrova::NewExpToken();
  node->NodeClass = enCONST;
  node->Text = text;
  node->DataType = dtBCD;
  node->SetDataSize(static_cast<int32_t>(sizeof(bcd)));
  node->Scale = field.Scale;
  std::memcpy(node->ValueBuffer.get(), &bcd, sizeof(bcd));
  return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Preparation.

void TDataQuery::VerifyUpdateFields(bool inserting) {
  const auto invalid = [&](const std::string& name, const std::string& alias) {
    RaiseSqlError("Invalid column name '" + name + "' or table correlation name '" + alias +
                  "' specified in table columns");
  };
  TSourceTable& target = *SourceTables.front();
  for (std::size_t i = 0; i < UpdateFields.size();) {
    TUpdateField& field = *UpdateFields[i];
    if (field.ColumnName == "*") {
      TSourceTable* table = inserting ? FindSourceTable(field.TableAlias) : nullptr;
      if (table == nullptr) invalid("*", field.TableAlias);
      UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      AddAllUpdateFields(*table, i);
      continue;
    }
    int32_t number = 0;
    TSourceTable* table = FindSourceTableForField(field.TableAlias, field.ColumnName, number);
    if (table == nullptr || number == 0) invalid(field.ColumnName, field.TableAlias);
    // Only the target's record is written: a column of a joined table has no place in it.
    if (table != &target) {
      RaiseSqlError("Column '" + field.ColumnName +
                    "' specified in table columns does not belong to the table '" + target.AliasName +
                    "' being changed");
    }
    const TFieldDefinition& definition = table->Cursor->PhysicalFieldDefinition(number);
    field.SourceTable = table;
    field.TableAlias = table->AliasName;
    field.ColumnName = definition.Name.Get();
    field.ExpressionText = field.ColumnName;
    field.FieldNumber = static_cast<int16_t>(number);
    field.DataType = definition.DataType;
    field.DataSubType = definition.SubType;
    field.Size = definition.PhysicalSize;
    field.Scale = definition.Decimals;
    ++i;
  }
  if (UpdateFields.size() != UpdateValues.size()) {
    RaiseSqlError("The number of values must match the number of table columns");
  }
  HasBlobColumns = std::any_of(UpdateFields.begin(), UpdateFields.end(),
                               [](const auto& field) { return field->DataType == dtBlob; });
}

void TDataQuery::AddAllUpdateFields(TSourceTable& sourceTable, std::size_t& position) {
  TDataCursor& cursor = *sourceTable.Cursor;
  UpdateFields.reserve(UpdateFields.size() + static_cast<std::size_t>(std::max(cursor.GetPhysicalFieldCount(), 0)));
  for (int32_t number = 1; number <= cursor.GetPhysicalFieldCount(); ++number) {
    const TFieldDefinition& definition = cursor.PhysicalFieldDefinition(number);
    if (definition.Hidden != 0) continue;
    auto field = std::make_unique<TUpdateField>(this);
    field->SourceTable = &sourceTable;
    field->TableAlias = sourceTable.AliasName;
    field->ColumnName = definition.Name.Get();
    field->ExpressionText = field->ColumnName;
    field->FieldNumber = static_cast<int16_t>(definition.FieldNo);
    field->DataType = definition.DataType;
    field->DataSubType = definition.SubType;
    field->Size = definition.PhysicalSize;
    field->Scale = definition.Decimals;
    UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
    ++position;
  }
}

void TDataQuery::VerifyUpdateValues() {
  if (StatementKind == skInsert && InsertFromSelect) return;
  const auto self = reinterpret_cast<intptr_t>(this);
  for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
    const TUpdateValue& value = *UpdateValues[i];
    const TUpdateField& field = *UpdateFields[i];
    TExpToken& tree = *value.Expression;
    if (StatementKind == skUpdate) {
      VerifyExpressionToken(QORVEX_SQLPARSE, {}, {}, "update values", tree, nullptr, self,
                            VerifyExpressionFieldData, false, true, this);
    } else {
      VerifyExpressionToken(QORVEX_SQLPARSE, {}, {}, "insert values", tree, nullptr, 0, nullptr, false, false,
                            this);
    }
    // A decimal literal is stored with the digits written, not those of the double read from it.
    Currency amount;
    if (field.DataType == dtBCD && ExactLiteralAmount(tree, amount)) {
      TBcd bcd;
      UpdateValues[i]->BeyondColumnRange = !DecimalOfScale(amount, field.Scale, bcd);
      if (!value.BeyondColumnRange) UpdateValues[i]->Expression = DecimalConstant(bcd, field, value.ExpressionText);
      continue;
    }
    // A parameter's type is known only once its value is given; NULL fits every column.
    if (tree.NodeClass != enCONST || tree.IsParameter || tree.DataType == dtUnknown) continue;
    if (tree.DataType == field.DataType) continue;
    if (tree.DataType == dtString && IsDateTimeType(field.DataType)) {
      uint8_t buffer[ConversionBufferSize] = {};
      const std::string_view text = kestrova::StoredText(tree);
      std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), MaxValueBytes));
      if (!ConvertStringToDateTime(buffer, static_cast<TDataType>(field.DataType))) {
        RaiseSqlError("Date, time, or timestamp expression expected, instead found '" +
                      ConstantText(tree, value) + "' in update values");
      }
      tree.ResizeValueBuffer(ConversionBufferSize);
      std::memcpy(tree.ValueBuffer.get(), buffer, ConversionBufferSize);
      tree.DataType = static_cast<TDataType>(field.DataType);
      tree.SubType = static_cast<TDataSubType>(field.DataSubType);
      tree.DataSize = field.Size;
      tree.Scale = field.Scale;
      continue;
    }
    if (!CheckBinaryTypes(eoEQ, static_cast<TDataType>(field.DataType),
                          static_cast<TDataSubType>(field.DataSubType), tree.DataType, tree.SubType)) {
      RaiseSqlError("Type mismatch between column '" + field.ExpressionText + "' and constant '" +
                    ConstantText(tree, value) + "' in update values");
    }
  }
}

void TDataQuery::ProcessSubSelectUpdateValues() {
  TDataQuery& select = *InsertSelectQuery;
  UpdateValues.clear();
  for (const auto& column : select.ResultFields) {
    auto value = std::make_unique<TUpdateValue>(this);
    value->ExpressionText = column->ExpressionText;
    if (select.LiveResult && column->IsExpression && column->Expression) {
      value->Expression.reset(CopyExpressionTokens(column->Expression.get()));
    } else {
      TExpTokenTree node = kestrova::NewExpToken();
      node->NodeClass = enFIELD;
      if (select.LiveResult) {
        // The live result is the source table itself: its stored column is read.
        node->FieldNumber = static_cast<uint16_t>(column->SourceFieldNumber);
        node->ColumnName = column->SourceFieldName;
        node->TableName = column->SourceTableAlias;
        node->SourceTable = column->SourceTable;
        node->DataType = static_cast<TDataType>(column->SourceDataType);
        node->SubType = static_cast<TDataSubType>(column->SourceDataSubType);
        node->DataSize = column->SourceSize;
        node->Scale = column->SourceScale;
      } else {
        // The canned result stores the result column's type (a SUM of INTEGER is a LARGEINT).
        node->FieldNumber = static_cast<uint16_t>(column->ResultFieldNumber);
        node->ColumnName = column->ResultName;
        node->TableName = column->SourceTableAlias;
        node->DataType = static_cast<TDataType>(column->ResultDataType);
        node->SubType = static_cast<TDataSubType>(column->ResultDataSubType);
        node->DataSize = column->ResultSize;
        node->Scale = column->ResultScale;
      }
      value->Expression = std::move(node);
    }
    UpdateValues.push_back(std::move(value));
  }
}

// ---------------------------------------------------------------------------------------------
// Values.

kestrova::TWorkingNode TDataQuery::EvaluateInsertValueExpression(const TExpToken& tree) {
  return kestrova::EvaluateExpressionValue(tree, nullptr, 0, nullptr, LanguageID, static_cast<uint16_t>(SortID));
}

kestrova::TWorkingNode TDataQuery::EvaluateSubSelectInsertValueExpression(TDataQuery& selectQuery, uint8_t* row,
                                                                          const TExpToken& tree) {
  return kestrova::EvaluateExpressionValue(tree, row, reinterpret_cast<intptr_t>(&selectQuery),
                                           EvaluateResultFieldData, LanguageID, static_cast<uint16_t>(SortID));
}

kestrova::TWorkingNode TDataQuery::EvaluateUpdateValueExpression(const TExpToken& tree) {
  return kestrova::EvaluateExpressionValue(tree, nullptr, reinterpret_cast<intptr_t>(this),
                                           EvaluateExpressionFieldData, LanguageID, static_cast<uint16_t>(SortID));
}

void TDataQuery::StoreUpdateValue(const TUpdateField& field, const TUpdateValue& source,
                                  const TExpToken& value, uint8_t* record, bool updating) {
  TDataCursor& cursor = *SourceTables.front()->Cursor;
  if (field.DataType == dtBlob) {
    StoreBlobValue(field, value, record, updating);
    return;
  }
  if (value.IsNull || value.DataType == dtUnknown) {
    cursor.PutPhysicalField(field.FieldNumber, record, nullptr, false);
    return;
  }
  uint8_t buffer[ConversionBufferSize] = {};
  if (value.ValueBuffer) {
    const int32_t size =
        value.DataSize > 0 ? std::min(value.DataSize, value.ValueBufferSize) : value.ValueBufferSize;
    std::memcpy(buffer, value.ValueBuffer.get(),
                static_cast<std::size_t>(std::clamp(size, 0, MaxValueBytes)));
  }
  if (source.BeyondColumnRange ||
      (value.DataType != field.DataType &&
       !ConvertExpression(value.DataType, value.DataSize, value.Scale, static_cast<TDataType>(field.DataType),
                          field.Size, field.Scale, buffer))) {
    RaiseSqlError("Type mismatch between column " + field.ColumnName + " and constant value " +
                  source.ExpressionText + (updating ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor.PutPhysicalField(field.FieldNumber, record, buffer, false);
}

void TDataQuery::StoreBlobValue(const TUpdateField& field, const TExpToken& value, uint8_t* record,
                                bool updating) {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  const bool isNull = value.IsNull || value.DataType == dtUnknown;
  if (isNull && !updating) {
    cursor.PutPhysicalField(field.FieldNumber, record, nullptr, false);
    return;
  }
  int32_t size = 0;
  RaiseStatus(cursor.OpenBlob(field.FieldNumber, record, BlobOpenMode, true, true, size), target.TableName);
  if (updating) RaiseStatus(cursor.TruncateBlob(field.FieldNumber, record, 0, true), target.TableName);
  if (isNull) return;
  int32_t length = std::clamp(value.DataSize, 0, value.ValueBufferSize);
  // A text is written without its terminating zero.
  if (kestrova::IsTextValue(value)) length = static_cast<int32_t>(kestrova::StoredText(value).size());
  if (length > 0) {
    RaiseStatus(cursor.PutBlob(field.FieldNumber, record, 0, value.ValueBuffer.get(), length, true),
                target.TableName);
  }
}

// ---------------------------------------------------------------------------------------------
// INSERT.

void TDataQuery::ExecuteInsertQuery() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoIncValues(NoAutoInc);
  RowsAffected = 0;
  // Parameter values may have changed the values' types since the last execution.
  if (!Statement->Parameters.empty()) VerifyUpdateValues();
  uint8_t* record = target.GetRecordBufferPtr();
  AppendTargetRow(cursor, record, HasBlobColumns, [&] {
    for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
      const TExpToken& tree = *UpdateValues[i]->Expression;
      // A constant evaluates to a copy of itself, which is stored the same way: a literal of a
      // row is stored as it stands. A BLOB's value is written by its length, which the copy's
      // larger buffer could change, so it takes the copy.
      if (tree.NodeClass == enCONST && !tree.IsParameter && UpdateFields[i]->DataType != dtBlob) {
        StoreUpdateValue(*UpdateFields[i], *UpdateValues[i], tree, record, false);
        continue;
      }
      const kestrova::TWorkingNode value = EvaluateInsertValueExpression(tree);
      StoreUpdateValue(*UpdateFields[i], *UpdateValues[i], *value, record, false);
    }
  });
  RowsAffected = 1;
}

void TDataQuery::ExecuteSubSelectInsertQuery() {
  TDataQuery& select = *InsertSelectQuery;
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  uint8_t* record = target.GetRecordBufferPtr();
  cursor.SetSuppressAutoIncValues(NoAutoInc);
  TSelectedRows rows(select, cursor);
  std::vector<uint8_t> row(select.ResultCursor->RecordBufferSize);
  std::vector<bool> sameTypeColumns(UpdateValues.size());
  for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
    sameTypeColumns[i] = IsSameTypeColumn(*UpdateValues[i]->Expression, *UpdateFields[i]);
  }
  TRowTransaction transaction(*this, target, true);
  RowsAffected = 0;
  const int32_t total = rows.Count();
  const int32_t step = std::max<int32_t>(cursor.GetProgressPercent(), 1);
  int32_t visited = 1;
  int32_t lastReported = 0;
  int32_t count = 0;
  bool abort = false;
  // Each appended row's record lock is a lock between programs: once the rows go on at the end
  // of the table, the records the rest will take are locked with one call, and those the
  // statement does not fill after all are given back when it ends.
  std::vector<int32_t> lockedAhead;
  std::vector<int32_t> appended;
  bool lockAheadTried = !transaction.LocksAhead();
  const auto releaseUnfilled = [&] {
    if (!lockedAhead.empty()) transaction.ReleaseUnchanged(lockedAhead, std::move(appended));
    lockedAhead.clear();
  };
  try {
    while (!abort && rows.Next(row)) {
      if (!lockAheadTried) {
        lockedAhead = transaction.LockNewRecordsAhead(total - count);
        // Tried once deleted records are no longer filled: until then each row takes its own.
        lockAheadTried =
            !lockedAhead.empty() || cursor.GetNextFreeRecordNumber() == cursor.GetPhysicalRecordsUsed() + 1;
      }
      const double share = total > 0 ? static_cast<double>(visited) / total : 1.0;
      const int32_t percent = std::clamp<int32_t>(static_cast<int32_t>(std::lround(share * 100)), 0, 100);
      if (percent >= lastReported + step) {
        DoQueryProgress(static_cast<uint16_t>(percent), abort);
        lastReported = percent;
      }
      ++visited;
      AppendTargetRow(cursor, record, HasBlobColumns, [&] {
        for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
          const TExpToken& tree = *UpdateValues[i]->Expression;
          kestrova::TStoredField stored;
          if (sameTypeColumns[i] && select.ResultCursor->LocateStoredField(row.data(), tree, stored) &&
              stored.Type == tree.DataType) {
            PutStoredColumn(cursor, *UpdateFields[i], tree, stored, record);
            continue;
          }
          const kestrova::TWorkingNode value = EvaluateSubSelectInsertValueExpression(select, row.data(), tree);
          StoreUpdateValue(*UpdateFields[i], *UpdateValues[i], *value, record, false);
        }
      });
      if (!lockedAhead.empty()) appended.push_back(TDataCursor::GetRecordNo(record));
      if (select.HasBlobColumns) select.ResultCursor->FreeAllBlobs(false, false);
      transaction.RowChanged(++count);
    }
  } catch (...) {
    try {
      releaseUnfilled();
    } catch (...) {
      // The statement's own error is the one reported.
    }
    throw;
  }
  releaseUnfilled();
  transaction.Finish(count);
  if (lastReported != 100) DoQueryProgress(100, abort);
}

// ---------------------------------------------------------------------------------------------
// UPDATE and DELETE.

void TDataQuery::PrepareRowScan() {
  if (HasWhere) EvaluateWhereExpression(true);
  if (MultipleSourceTables && CanOptimizeJoins()) OptimizeJoins();
  if (HasWhere) EvaluateWhereExpression(false);
}

void TDataQuery::UpdateCurrentRow() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  uint8_t* record = target.GetRecordBufferPtr();
  // The row is read again and locked; a row another program changed or deleted meanwhile is
  // not changed.
  const TCursorStatus status = cursor.GetCurrentRecord(record, true);
  if (status != 0) {
    cursor.CancelRecord();
    RaiseStatus(status, target.TableName);
  }
  try {
    // Every value sees the row as read: SET A = B, B = A exchanges the two.
    std::vector<kestrova::TWorkingNode> values;
    values.reserve(UpdateValues.size());
    for (const auto& value : UpdateValues)
      values.emplace_back(EvaluateUpdateValueExpression(*value->Expression));
    for (std::size_t i = 0; i < values.size(); ++i)
      StoreUpdateValue(*UpdateFields[i], *UpdateValues[i], *values[i], record, true);
  } catch (...) {
    try {
      if (HasBlobColumns) cursor.CancelAllBlobs(record);
      cursor.CancelRecord();
    } catch (...) {
      // The first error is the one reported.
    }
    throw;
  }
  cursor.ModifyRecord(record, true, false);
  cursor.GetCurrentRecord(record, false);
}

void TDataQuery::ExecuteUpdateQuery() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoIncValues(NoAutoInc);
  // Parameter values may have changed the values' types since the last execution.
  if (!Statement->Parameters.empty()) VerifyUpdateValues();
  PrepareRowScan();
  const bool blobs = AnySourceBlobs(SourceTables);
  TRowTransaction transaction(*this, target, false);
  RowsAffected = 0;
  TScanProgress progress(*this, cursor.GetRecordCount());
  int32_t count = 0;
  int32_t lastChanged = 0;
  bool abort = false;
  if (FirstRecordRead()) {
    while (!abort) {
      const int32_t recordNumber = cursor.GetPhysicalRecordNumber();
      progress.DrivingRowRead(recordNumber, abort);
      const bool qualifies = CombinationQualifies();
      // The row is compared with the stored one: BLOBs the conditions read are given back.
      if (blobs) ReleaseSourceBlobs();
      if (qualifies) {
        UpdateCurrentRow();
        // A row met again right away through a join is one row changed.
        if (recordNumber != lastChanged) {
          ++count;
          lastChanged = recordNumber;
        }
        transaction.RowChanged(count);
      }
      if (blobs) ReleaseSourceBlobs();
      if (!NextRecordRead()) break;
    }
  }
  transaction.Finish(count);
  progress.Finish(abort);
}

void TDataQuery::ExecuteDeleteQuery() {
  TSourceTable& target = *SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  PrepareRowScan();
  const bool blobs = AnySourceBlobs(SourceTables);
  TRowTransaction transaction(*this, target, true);
  RowsAffected = 0;
  // Each row's lock is a lock between programs; found first, the rows are locked in runs.
  std::vector<int32_t> lockedAhead;
  if (transaction.LocksAhead() && !MultipleSourceTables) {
    lockedAhead = transaction.LockAhead(FindRowsAhead(transaction.RowsBeforeCommit(), blobs));
  }
  std::vector<int32_t> deleted;
  TScanProgress progress(*this, cursor.GetRecordCount());
  int32_t count = 0;
  bool abort = false;
  if (FirstRecordRead()) {
    while (!abort) {
      progress.DrivingRowRead(cursor.GetPhysicalRecordNumber(), abort);
      const bool qualifies = CombinationQualifies();
      // The row is compared with the stored one: BLOBs the conditions read are given back.
      if (blobs) ReleaseSourceBlobs();
      if (!qualifies) {
        if (!NextRecordRead()) break;
        continue;
      }
      if (!lockedAhead.empty()) deleted.push_back(cursor.GetPhysicalRecordNumber());
      cursor.DeleteRecord(target.GetRecordBufferPtr(), false);
      transaction.RowChanged(++count);
      // Reading goes on with the row after the deleted one.
      if (!RefreshRecordRead()) break;
    }
  }
  transaction.ReleaseUnchanged(lockedAhead, std::move(deleted));
  transaction.Finish(count);
  progress.Finish(abort);
}

std::vector<int32_t> TDataQuery::FindRowsAhead(std::size_t limit, bool blobs) {
  // A WHERE that the filter alone answers is decided once for both walks, at the cost of reading
  // the rows; a condition tested row by row is tested twice, where that may pay.
  const bool tested = HasScanExpression || HasTempScanExpression;
  if (tested && !(CheapToTestAgain(ScanExpression.get(), 0) && CheapToTestAgain(TempScanExpression.get(), 0))) {
    return {};
  }
  TDataCursor& cursor = *SourceTables.front()->Cursor;
  TLockAheadPayoff payoff(cursor.GetRecordCount());
  std::vector<int32_t> rows;
  try {
    if (!FirstRecordRead()) return rows;
    do {
      const bool found = CombinationQualifies();
      if (found) rows.push_back(cursor.GetPhysicalRecordNumber());
      if (blobs) ReleaseSourceBlobs();
      if (tested && !payoff.GoesOn(found, cursor.GetPhysicalRecordNumber())) return {};
    } while (rows.size() < limit && NextRecordRead());
  } catch (...) {
    // A row whose condition could not be tested is met again by the deleting walk, which reports
    // it after deleting the rows before it, as without this walk.
    if (!tested) throw;
    if (blobs) ReleaseSourceBlobs();
    return {};
  }
  return rows;
}
