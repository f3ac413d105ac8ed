// Result columns and result tables: "*" expanded, every column typed and named uniquely as the
// result table stores it, the choice between a live result (the source cursor seen through a
// field mapping) and a canned one (a table of its own), the index that serves a live ORDER BY,
// and the canned table's place, creation and hidden AVG count columns.
#include <algorithm>
#include <array>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_handles.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

using kestrova::TExpTokenTree;

namespace {

// VerifyResultFields tests this after "*" is expanded, so a "*" counts for as many columns as it
// brings in.
constexpr std::size_t MaxResultColumns = 1024;
constexpr std::size_t MaxResultNameLength = 30;
// Sizes are kept in one byte. For a string the 251 includes one byte that SetDeclaredSize takes
// off again, so the longest declared string is 250.
constexpr uint8_t MaxExpressionSize = 251;
constexpr char AverageCountPrefix[] = "Sys__Avg__Count";

// The range test relies on the aggregate operators standing together in the enumeration, with
// eoSUM first and eoAVG last. An operator placed between them would be taken for an aggregate.
bool IsAggregateNode(const TExpToken& node) {
  return node.NodeClass == enFUNC && node.Operator >= eoSUM && node.Operator <= eoAVG;
}

// Clamping before the cast keeps the value from wrapping: a size of 300 becomes 251, where the
// bare cast would give 44, and a negative size becomes 0.
uint8_t CappedSize(int32_t size) { return static_cast<uint8_t>(std::clamp<int32_t>(size, 0, MaxExpressionSize)); }

std::string FirstCharacters(const std::string& text, std::size_t count) { return text.substr(0, count); }

// The declared size and decimals of a column typed only by its data type and data size.
void SetDeclaredSize(TFieldDefinition& field, uint8_t type, uint8_t size, uint8_t scale) {
  // The data size of a string is one more than its declared length: 21 gives 20. Zero is kept
  // apart because 0 - 1 would wrap to 255 in a byte.
  if (type == dtString) field.Size = static_cast<uint8_t>(size > 0 ? size - 1 : 0);
  if (type == dtBCD) field.Decimals = scale;
  if (type == dtBytes || type == dtVarBytes) field.Size = size;
}

// Describes a column that has no physical field to copy from. SetupLiveMapping passes the column's
// source type and CreateResultTable its result type, so the type comes in as arguments instead of
// being read from the column.
TFieldDefinition CalculatedDefinition(const TResultField& column, uint8_t type, uint8_t subType, uint8_t size,
                                      uint8_t scale) {
  TFieldDefinition field{};
  field.DataType = static_cast<TDataType>(type);
  // A computed value is never numbered by the table, so the auto-increment subtype is dropped and
  // the plain data type stays.
  field.SubType = subType == sbAutoInc ? sbNone : static_cast<TDataSubType>(subType);
  SetDeclaredSize(field, type, size, scale);
  field.FieldNo = static_cast<uint16_t>(column.ResultFieldNumber);
  field.Name.Set(FirstCharacters(column.ResultName, MaxResultNameLength));
  return field;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Resolving, typing and naming.

void TDataQuery::VerifyResultFields() {
  // "*" and T.* become the tables' columns, in the order the tables were written.
  for (std::size_t i = 0; i < ResultFields.size();) {
    TResultField& column = *ResultFields[i];
    // COUNT(*) also has "*" as its source field but carries a calculation, so it is left as one
    // column.
    if (column.SourceFieldName != "*" || column.Calculation != rcNone) {
      ++i;
      continue;
    }
    // One correlation name cannot serve the several columns that "*" may turn into.
    if (!column.NameFromSource && !column.ResultName.empty()) {
      RaiseSqlError("Invalid use of column correlation name '" + column.ResultName +
                    "' for '*' specified in source columns");
    }
    std::vector<TSourceTable*> tables;
    if (!column.SourceTableAlias.empty()) {
      int32_t number = 0;
      TSourceTable* table = FindSourceTableForField(column.SourceTableAlias, "*", number);
      if (table == nullptr) {
        RaiseSqlError("Invalid column name '*' or table correlation name '" + column.SourceTableAlias +
                      "' specified in source columns");
      }
      tables.push_back(table);
    } else {
      for (const auto& table : SourceTables) tables.push_back(table.get());
      // The sort is stable, so tables that compare equal keep their order in SourceTables.
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return CompareOutputOrders(*a, *b) < 0; });
    }
    // The erase destroys the "*" column, so the reference to it is dead from here on, which is why
    // the tables were gathered first. AddAllResultFields inserts at i and moves i past what it
    // inserted: a "*" at position 1 over tables with 3 and 2 visible fields fills positions 1 to 5
    // and leaves i at 6.
    ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    for (TSourceTable* table : tables) AddAllResultFields(*table, i);
  }
  if (ResultFields.size() > MaxResultColumns) RaiseSqlError("Maximum number of columns (1024) in result set exceeded");

  HasBlobColumns = false;
  for (const auto& column : ResultFields) {
    if (!column->Expression) continue;
    TExpToken& tree = *column->Expression;
    // Must run before the tree is read below: the nodes AddAllResultFields makes for "*" hold just
    // a class and names, and get their type, size and field number from here.
    VerifyExpressionToken(QORVEX_SQLPARSE, {}, {}, "source columns", tree, nullptr, reinterpret_cast<intptr_t>(this),
                          VerifyExpressionFieldData, false, true, this);
    const bool aggregate = IsAggregateNode(tree);
    const TExpToken* argument = aggregate ? tree.GetArgumentExpToken(0) : nullptr;
    // For SUM(Price) the field to look at is the argument, for a plain Price it is the tree
    // itself. It is null for an aggregate without an argument.
    const TExpToken* reference = aggregate ? argument : &tree;
    // An expression that proves to be a bare field, or an aggregate over one, becomes an ordinary
    // column of that field. SUM(Price) then has Price as its source, while SUM(Price * 2) stays an
    // expression. Ordinary columns take their definition from the physical field, and without an
    // aggregate they can be matched to an index for ORDER BY.
    if (column->IsExpression && reference != nullptr && reference->NodeClass == enFIELD) {
      column->IsExpression = false;
      column->SourceTableAlias = reference->TableName;
      column->SourceFieldName = reference->ColumnName;
      column->SourceFieldNumber = static_cast<int16_t>(reference->FieldNumber);
      if (column->NameFromSource) column->ResultName = reference->ColumnName;
    }
    // The source type is that of the value read from each row, the result type that of the whole
    // tree. They differ when an aggregate yields another type than its argument has.
    const TExpToken& source = aggregate && argument != nullptr ? *argument : tree;
    column->SourceDataType = source.DataType;
    column->SourceDataSubType = source.SubType;
    column->SourceSize = CappedSize(source.DataSize);
    column->SourceScale = source.Scale;
    column->ResultDataType = tree.DataType;
    column->ResultDataSubType = static_cast<uint8_t>(tree.SubType == sbAutoInc ? sbNone : tree.SubType);
    column->ResultSize = CappedSize(tree.DataSize);
    column->ResultScale = tree.Scale;
    if (column->SourceDataType == dtBlob) {
      HasBlobColumns = true;
      if (column->IsExpression) HasBlobExpressionColumns = true;
    }
    // The uncapped size is tested: 250 passes and 251 raises the error. Byte columns are refused
    // here, whereas an oversized string is cut down by CappedSize.
    if ((column->ResultDataType == dtBytes || column->ResultDataType == dtVarBytes) && tree.DataSize > 250) {
      RaiseSqlError("Column expression '" + column->ExpressionText + "' exceeds the maximum allowable field size");
    }
  }

  // Names are given in order, each unique among those given so far as the table will store it.
  std::vector<std::string> givenNames;
  // All names are set aside and cleared before the first is given again. Otherwise a name left
  // from parsing or from "*" on a later column would count as a clash for an earlier one. A name
  // that came from the source is passed on as empty, so that it is built afresh from the field
  // name.
  for (const auto& column : ResultFields) {
    givenNames.push_back(column->NameFromSource ? std::string() : column->ResultName);
    column->ResultName.clear();
  }
  bool anyCalculation = false;
  bool anyColumnValue = false;
  for (std::size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& column = *ResultFields[i];
    std::string base;
    const bool countStar = column.Calculation == rcCount && column.SourceFieldName == "*";
    int32_t number = 0;
    // Expression columns go through this lookup too, so each column has a SourceTable once the
    // loop is done.
    TSourceTable* table = FindSourceTableForField(column.SourceTableAlias, countStar ? "*" : column.SourceFieldName, number);
    if (table == nullptr) {
      RaiseSqlError("Invalid column name '" + column.SourceFieldName + "' or table correlation name '" +
                    column.SourceTableAlias + "' specified in source columns");
    }
    column.SourceTable = table;
    column.SourceTableAlias = table->AliasName;
    column.ResultFieldNumber = static_cast<int16_t>(i + 1);
    // COUNT(*) borrows the table's first field, so that code going by field number or name has a
    // real field to work with. CountStar keeps the difference from COUNT of that field, since the
    // "*" in SourceFieldName is overwritten here. The result name is still built from "*", as
    // "Count Of *".
    if (countStar) {
      column.CountStar = true;
      std::string name;
      table->FindFirstFieldName(number, name);
      column.SourceFieldNumber = static_cast<int16_t>(number);
      column.SourceFieldName = name;
      base = "*";
    } else if (!column.IsExpression) {
      column.SourceFieldNumber = static_cast<int16_t>(number);
      base = column.SourceFieldName;
    }
    column.ResultName = GetUniqueResultName(base, givenNames[i], &column, column.Calculation);
    if (column.Calculation != rcNone) {
      anyCalculation = true;
    } else if (!column.IsExpression || ContainsFields(column.Expression.get())) {
      // An expression without fields has the same value for all rows, so it may stand beside an
      // aggregate: COUNT(*) with a constant needs no GROUP BY, COUNT(*) with City does.
      anyColumnValue = true;
    }
  }
  // The check covers the master query itself, and another query that is no sub-select when the
  // master is not grouped either. A sub-select other than the master is let through.
  const TDataQuery* master = Statement->MasterQuery;
  if (anyCalculation && anyColumnValue && !Grouped &&
      (master == this || (!IsSubSelect && master != nullptr && !master->Grouped))) {
    RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }

  // The union query's columns must already be expanded and typed when this runs. The counts are
  // compared first, which keeps the loop within both lists. Just the data types have to agree;
  // subtypes and sizes may differ.
  if (HasUnion && UnionQuery != nullptr) {
    const std::string word = UnionAll ? "UNION ALL" : "UNION";
    if (UnionQuery->ResultFields.size() != ResultFields.size()) {
      RaiseSqlError("The number of columns  in the " + word + " query must match the " +
                    " number of columns in the master query");
    }
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
      if (UnionQuery->ResultFields[i]->ResultDataType != ResultFields[i]->ResultDataType) {
        RaiseSqlError("Type mismatch between column expression '" + UnionQuery->ResultFields[i]->ExpressionText +
                      "' in the " + word + " query and " + "column expression '" + ResultFields[i]->ExpressionText +
                      "' in the master query");
      }
    }
  }
}

// Inserts one column for each visible field of the table, starting at position, and leaves
// position just behind the last one so that the caller can go on with the next table.
void TDataQuery::AddAllResultFields(TSourceTable& sourceTable, std::size_t& position) {
  TDataCursor& cursor = *sourceTable.Cursor;
  for (int32_t number = 1; number <= cursor.GetPhysicalFieldCount(); ++number) {
    TFieldDefinition field{};
    cursor.GetPhysicalFieldDefinition(number, field);
    // Hidden fields stay out of "*". An earlier result table may hold some, such as the row counts
    // CreateResultTable adds for averages.
    if (field.Hidden != 0) continue;
    auto column = std::make_unique<TResultField>(this);
    const std::string name = field.Name.Get();
    column->SourceTable = &sourceTable;
    column->SourceTableAlias = sourceTable.AliasName;
    column->SourceFieldName = name;
    column->ExpressionText = name;
    column->SourceFieldNumber = static_cast<int16_t>(number);
    column->SourceDataType = field.DataType;
    column->SourceDataSubType = field.SubType;
    column->SourceSize = CappedSize(field.PhysicalSize);
    column->SourceScale = field.Decimals;
    // A provisional number: columns written after the "*" still move up, and VerifyResultFields
    // numbers them all again once the list is complete.
    column->ResultFieldNumber = static_cast<int16_t>(position + 1);
    column->Expression = kestrova::NewExpToken();
    column->Expression->NodeClass = enFIELD;
    column->Expression->Text = name;
    column->Expression->ColumnName = name;
    column->Expression->TableName = sourceTable.AliasName;
    column->ResultName = GetUniqueResultName(name, name, column.get(), rcNone);
    ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(position), std::move(column));
    ++position;
  }
}

// A given name is used without a prefix, limited to 30 characters by GetRight. Without one, the
// name is built from the calculation and the base name: an average of Price becomes "Average Of
// Price", a sum over an expression "Sum Of Expr".
std::string TDataQuery::GetUniqueResultName(const std::string& baseName, const std::string& givenName,
                                            const TResultField* field, TResultCalculation calculation) const {
  std::string name = GetRight(givenName, static_cast<int32_t>(MaxResultNameLength));
  if (name.empty()) {
    // Indexed by the calculation, so the order must follow TResultCalculation from rcNone to
    // rcCount. A value past rcCount gets the empty prefix.
    static const char* const prefixes[] = {"", "Sum Of ", "Running Sum Of ", "Min Of ", "Max Of ", "Average Of ",
                                           "Count Of "};
    const std::string& prefix = prefixes[calculation <= rcCount ? calculation : 0];
    if (!baseName.empty()) {
      name = prefix + baseName;
    } else {
      name = calculation == rcNone ? "Expression" : prefix + "Expr";
    }
    // The name is made unique as the result table will store it: cut to its first 30 characters.
    name = FirstCharacters(name, MaxResultNameLength);
  }
  std::string candidate = name;
  int32_t n = 0;
  // A changed candidate may equal a name already passed, so any clash brings another full pass.
  // With Name and Name_1 taken, a third Name turns into Name_1, then Name_2, and the next pass
  // finds it free. The number is always added to the original name, which avoids Name_1_2, and it
  // only grows, so the loop ends.
  for (bool clash = true; clash;) {
    clash = false;
    for (const auto& other : ResultFields) {
      if (other.get() == field || !SameText(other->ResultName, candidate)) continue;
      candidate = AppendUniqueFieldID(name, ++n);
      clash = true;
    }
  }
  return candidate;
}

// Keeps name and number together within 30 characters by shortening the name, never the number.
// With number 12 the suffix takes 3 characters, so a name of 30 is reduced to 27 first.
std::string TDataQuery::AppendUniqueFieldID(const std::string& name, int32_t number) {
  const std::string suffix = "_" + std::to_string(number);
  if (name.size() + suffix.size() <= MaxResultNameLength) return name + suffix;
  return GetRight(name, static_cast<int32_t>(MaxResultNameLength - suffix.size())) + suffix;
}

// True when no column depends on a single row's fields: each is an aggregate or an expression
// without fields. GROUP BY is not considered here, and it can still yield several rows.
bool TDataQuery::CanReturnSingleRowResult() const {
  return std::all_of(ResultFields.begin(), ResultFields.end(), [](const std::unique_ptr<TResultField>& column) {
    return column->Calculation != rcNone || (column->IsExpression && !ContainsFields(column->Expression.get()));
  });
}

// Recognises a lone COUNT(*) over one table. Conditions on the rows are not looked at here.
bool TDataQuery::CanReturnSimpleFunctionResult() const {
  return SourceTables.size() == 1 && ResultFields.size() == 1 && ResultFields.front()->Calculation == rcCount &&
         ResultFields.front()->CountStar;
}

// ---------------------------------------------------------------------------------------------
// Live results.

bool TDataQuery::CanReturnLiveResult() const {
  // A live result is the source cursor itself, so whatever joins, groups, drops or stores rows
  // rules it out. ORDER BY is allowed just when an index already gives the order, so
  // CheckForLiveOrderBy has to run before this. A TopCount of -1 means that no limit was set.
  if (!RequestLive || !TargetTableName.empty() || Distinct || MultipleSourceTables || Grouped ||
      HavingRequiresGroupBy || (HasOrderBy && !LiveOrderByIndexFound) || HasBlobExpressionColumns || TopCount != -1) {
    return false;
  }
  // The master query can be live only as the statement's sole query. Any other query can be live
  // if no union follows it.
  const bool alone = Statement->MasterQuery == this && Statement->Queries.size() == 1;
  const bool noUnionFollows = Statement->MasterQuery != this && !HasUnion;
  if (!alone && !noUnionFollows) return false;
  // In INSERT INTO T SELECT * FROM T, a live result could meet the rows the statement is just
  // adding. A canned result is complete before the first change.
  if (ReadsTableTheStatementChanges()) return false;
  return !IsSubSelect || !HasExpressionColumns;
}

bool TDataQuery::ReadsTableTheStatementChanges() const {
  const TDataQuery* master = Statement->MasterQuery;
  if (master == nullptr || master == this) return false;
  if (master->StatementKind != skInsert && master->StatementKind != skUpdate &&
      master->StatementKind != skDelete) {
    return false;
  }
  const TSourceTable* target = master->GetMasterSourceTable();
  if (target == nullptr) return false;
  // The names as the database matches its open tables (the directory as resolved, the table
  // name ignoring case), or another spelling of the target's path: the same file.
  const auto dataFile = [](const TSourceTable& table) { return table.DatabaseName + "/" + table.TableName + ".DAT"; };
  return std::any_of(SourceTables.begin(), SourceTables.end(), [&](const auto& table) {
    // A table in memory and one on disk are never the same table, even under equal names.
    if (table->InMemory != target->InMemory) return false;
    if (table->DatabaseName == target->DatabaseName && SameText(table->TableName, target->TableName)) return true;
    // The files are compared last, so the file system is asked only about disk tables whose names
    // did not match. Tables in memory are left out, having no data file.
    return !table->InMemory && OSSameFile(dataFile(*table), dataFile(*target));
  });
}

// Describes the index that would serve the ORDER BY and looks for a match among the table's
// existing ones; no index is made. The ORDER BY columns are resolved even when the query cannot be
// live, so a wrong name or number raises its error here either way.
void TDataQuery::CheckForLiveOrderBy() {
  OrderByOnExpression = false;
  LiveOrderByIndexFound = false;
  TSourceTable* table = GetMasterSourceTable();
  if (table == nullptr) return;
  TDataCursor& cursor = *table->Cursor;
  TIndexDefinition wanted{};
  wanted.Name.Set(FirstCharacters("___Internal___" + std::to_string(cursor.GetIndexCount() + 1), 30));
  wanted.CaseInsensitive = OrderByNoCase ? 1 : 0;
  wanted.KeyFieldCount = static_cast<uint8_t>(std::min<std::size_t>(OrderByFields.size(), kestrova::MaxKeyFields));
  wanted.Temporary = 1;
  // Starts false for an empty list, which would otherwise pass as descending throughout.
  bool allDescending = !OrderByFields.empty();
  for (std::size_t i = 0; i < OrderByFields.size(); ++i) {
    const TOrderByField& item = *OrderByFields[i];
    const TResultField* column = nullptr;
    // An item is taken by position if it has a number or lacks a name. Positions start at 1, so
    // with 3 columns 1 to 3 are valid, and 0, 4 or a negative number raise the error.
    if (item.FieldNumber != 0 || item.FieldName.empty()) {
      if (item.FieldNumber <= 0 || static_cast<std::size_t>(item.FieldNumber) > ResultFields.size()) {
        RaiseSqlError("Invalid column number '" + std::to_string(item.FieldNumber) +
                      "' specified in ORDER BY clause");
      }
      column = ResultFields[static_cast<std::size_t>(item.FieldNumber - 1)].get();
    } else {
      int16_t number = 0;
      column = FindResultField(true, item.FieldName, item.TableAlias, number);
      if (column == nullptr) {
        RaiseSqlError("Invalid column name '" + item.FieldName + "' or table correlation name '" + item.TableAlias +
                      "' specified in ORDER BY clause");
      }
    }
    // Indexes hold stored fields, so no index can give this order. The description stays half
    // built, and the return after the loop keeps it from being compared.
    if (column->IsExpression || column->Calculation != rcNone) {
      OrderByOnExpression = true;
      break;
    }
    if (i >= static_cast<std::size_t>(kestrova::MaxKeyFields)) break;
    TFieldDefinition field{};
    cursor.GetPhysicalFieldDefinitionByName(column->SourceFieldName, field);
    wanted.KeyFields[i] = field.FieldNo;
    wanted.DescendingFields[i] = item.Descending ? 1 : 0;
    allDescending = allDescending && item.Descending;
  }
  if (OrderByOnExpression) return;
  if (allDescending) {
    // An index that is descending as a whole serves an ORDER BY whose every item descends.
    wanted.Descending = 1;
    // CompareIndexDefinitions compares the flag of the whole index and those of the fields, so
    // just one form may be set. "a DESC, b DESC" becomes Descending 1 with field flags 0 and 0,
    // while "a, b DESC" keeps Descending 0 with flags 0 and 1.
    wanted.DescendingFields.fill(0);
  }
  if (!HasOrderBy || Distinct || MultipleSourceTables || Grouped || HasHaving || !TargetTableName.empty()) return;
  // Position 0 is the primary index, skipped when the table has none; the others run from 1 to the
  // index count, hence the <=. The first match wins.
  for (uint8_t position = 0; position <= cursor.GetIndexCount(); ++position) {
    if (position == 0 && cursor.GetNoPrimaryIndex()) continue;
    TIndexDefinition index{};
    cursor.GetIndexDefinition(position, index);
    // Prefixes are allowed: an index on City and Name already returns its rows in City order.
    if (CompareIndexDefinitions(*table, wanted, true, index)) {
      LiveOrderByIndexFound = true;
      LiveIndexPosition = position;
      return;
    }
  }
}

// Tells whether index gives the order that wanted describes. Names are not compared. With
// prefixAllowed the index may have further key fields after the wanted ones; without it the counts
// must be equal. The wanted key fields end at the first zero.
bool TDataQuery::CompareIndexDefinitions(TSourceTable& table, const TIndexDefinition& wanted, bool prefixAllowed,
                                         const TIndexDefinition& index) {
  if (!prefixAllowed && wanted.KeyFieldCount != index.KeyFieldCount) return false;
  if (wanted.KeyFieldCount > index.KeyFieldCount) return false;
  if ((wanted.Descending != 0) != (index.Descending != 0)) return false;
  bool anyString = false;
  for (int32_t i = 0; i < kestrova::MaxKeyFields && wanted.KeyFields[i] != 0u; ++i) {
    TFieldDefinition field{};
    if (table.Cursor->GetPhysicalFieldDefinitionByNumber(wanted.KeyFields[i], field) && field.DataType == dtString) {
      anyString = true;
    }
  }
  // Case matters to text alone, so an index on numbers still serves when its case flag differs.
  if (anyString && (wanted.CaseInsensitive != 0) != (index.CaseInsensitive != 0)) return false;
  for (int32_t i = 0; i < kestrova::MaxKeyFields && wanted.KeyFields[i] != 0u; ++i) {
    // The fields must match place by place: an index on b, a does not serve ORDER BY a, b.
    if (index.KeyFields[i] != wanted.KeyFields[i]) return false;
    if ((index.DescendingFields[i] != 0) != (wanted.DescendingFields[i] != 0)) return false;
  }
  return true;
}

// Turns the master source table's cursor into the live result by laying the result columns over it
// as a field mapping. No rows are copied.
void TDataQuery::SetupLiveMapping() {
  TSourceTable* table = GetMasterSourceTable();
  TDataCursor& cursor = *table->Cursor;
  std::vector<TFieldDefinition> fields;
  for (const auto& column : ResultFields) {
    TFieldDefinition field{};
    if (column->IsExpression) {
      field = CalculatedDefinition(*column, column->SourceDataType, column->SourceDataSubType, column->SourceSize,
                                   column->SourceScale);
      field.Calculated = 1;
      // The field definition carries the expression as a numeric handle to the registered tree.
      // The tree still belongs to the column, and LiveExpressionHandles keeps a record of what
      // this mapping registered.
      const uint32_t handle = kestrova::RegisterExpressionTree(column->Expression.get());
      LiveExpressionHandles.push_back(handle);
      field.Expression = handle;
    } else {
      cursor.GetPhysicalFieldDefinition(column->SourceFieldNumber, field);
      field.OriginName.Set(FirstCharacters(table->TableName + "." + column->SourceFieldName, 100));
      field.OriginFieldNo = static_cast<uint16_t>(column->SourceFieldNumber);
      field.OriginDatabase.Set(FirstCharacters(table->Directory->DirectoryPath, 100));
    }
    // Set after the physical definition was copied in, because that brings the source's own number
    // and name: field 7 of the table may be column 1 of the result.
    field.FieldNo = static_cast<uint16_t>(column->ResultFieldNumber);
    field.Name.Set(FirstCharacters(column->ResultName, MaxResultNameLength));
    fields.push_back(field);
  }
  cursor.SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
}

// ---------------------------------------------------------------------------------------------
// The canned result table.

void TDataQuery::AssignResultTableParams() {
  // Decides where the canned table goes and leaves ResultDirectory open with ResultCursor set to
  // the table's name. CreateResultTable then makes the table itself.
  TDataSession& session = *Statement->Directory->Session;
  // Slashes are converted first, since the search below for a path in the target looks for '/'
  // alone.
  const std::string target = ConvertSlashes(TargetTableName);
  std::string tableName;
  TDataDirectory* directory = nullptr;
  const auto stripped = [](const std::string& name) {
    return ToShortString(StripFilePathAndExtension(name, TDataDirectory::TableExtension));
  };
  // A result without a name, and with no union member's rows to follow it, starts in memory
  // and moves to a file only when it grows past the limit. A server's session keeps results of
  // more than one row in files, where its clients' saves without a database name expect them.
  ResultInMemory = IntoMemory || (target.empty() && !HasUnion && !IsUnionMember && !Encrypted &&
                                  !Statement->Directory->GetIsRemote() &&
                                  (SingleRowResult || !session.ServerSession));
  if (target.empty()) {
    if (ResultInMemory) {
      std::string path;
      session.DoGetProcessID(path);
      directory = session.OpenDataDirectory(TDataDirectory::MemoryDatabaseName, path, false);
    } else {
      directory = session.OpenDataDirectory({}, session.GetPrivateDirectory(), false);
    }
    try {
      tableName = stripped(directory->GetTempDataTableName(ResultInMemory));
    } catch (...) {
      // ResultDirectory is not set yet, so nothing else would close the directory opened just
      // above.
      session.CloseDataDirectory(directory, false);
      throw;
    }
  } else if (IntoMemory) {
    directory = session.OpenDataDirectory(TDataDirectory::MemoryDatabaseName, {}, false);
    tableName = stripped(target);
  } else if (target.find('/') != std::string::npos) {
    // A target with a path names its own directory: "data/out/Sales" opens "data/out" and makes
    // the table Sales. A bare name goes to the statement's own database in the next branch.
    directory = session.OpenDataDirectory({}, RemoveAllTrailingBS(target.substr(0, target.rfind('/') + 1)), false);
    tableName = stripped(target);
  } else {
    const TDataDirectory& own = *Statement->Directory;
    directory = session.OpenDataDirectory(own.DatabaseName, own.DirectoryPath, false);
    tableName = stripped(target);
  }
  ResultDirectory = directory;
  ResultCursor = new TDataCursor(directory, false);
  ResultCursor->SetTableName(tableName);
}

void TDataQuery::CreateResultTable() {
  std::vector<TFieldDefinition> fields;
  for (const auto& column : ResultFields) {
    TFieldDefinition field{};
    if (!column->IsExpression && column->Calculation == rcNone) {
      column->SourceTable->Cursor->GetPhysicalFieldDefinition(column->SourceFieldNumber, field);
      // The result stores the numbers it read as plain values and must not hand out new ones.
      if (kestrova::IsAutoIncField(field)) field.SubType = sbNone;
      field.OriginName.Set(FirstCharacters(column->SourceTable->TableName + "." + column->SourceFieldName, 100));
      field.OriginFieldNo = static_cast<uint16_t>(column->SourceFieldNumber);
      field.OriginDatabase.Set(FirstCharacters(column->SourceTable->Directory->DirectoryPath, 100));
    } else {
      field = CalculatedDefinition(*column, column->ResultDataType, column->ResultDataSubType, column->ResultSize,
                                   column->ResultScale);
    }
    field.FieldNo = static_cast<uint16_t>(column->ResultFieldNumber);
    field.Name.Set(FirstCharacters(column->ResultName, MaxResultNameLength));
    // The source's rules for entering data are dropped, because the result has to take any row the
    // query yields. An outer join, for instance, can leave a required field null. Defaults, limits
    // and case changes would refuse or alter values in the same way.
    field.Calculated = 0;
    field.Expression = 0u;
    field.Required = 0;
    field.CharCase = fcNoChange;
    field.DefaultValue.Set("");
    field.MinValue.Set("");
    field.MaxValue.Set("");
    fields.push_back(field);
  }
  AverageCountColumns = 0;
  if (HasAverages) {
    // An average cannot take in another row without knowing how many it already covers, so each
    // AVG column gets a hidden integer count behind the visible columns. With 3 columns, one of
    // them an average, the count is field 4, named Sys__Avg__Count4, and the column remembers that
    // number.
    for (const auto& column : ResultFields) {
      if (column->Calculation != rcAvg) continue;
      TFieldDefinition field{};
      field.FieldNo = static_cast<uint16_t>(fields.size() + 1);
      ++AverageCountColumns;
      column->AverageCountFieldNumber = static_cast<int16_t>(field.FieldNo);
      field.DataType = dtInteger;
      field.Name.Set(FirstCharacters(AverageCountPrefix + std::to_string(field.FieldNo), MaxResultNameLength));
      field.Hidden = 1;
      fields.push_back(field);
    }
  }
  // Comes after the counts, whose field numbers were taken from the length of the list and are
  // already recorded in their columns.
  AddTextOrderFields(fields);
  std::array<TIndexDefinition, kestrova::IndexSlotCount> indexes{};
  // Grouping orders the rows of this query alone, so it cannot stand in for ORDER BY once a union
  // adds rows.
  if (!HasUnion) OrderBySatisfiedByGrouping = CheckGroupingFields();
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  cursor.SetInMemory(ResultInMemory);
  // Only a result without a name is temporary; an INTO table has to outlive the query.
  cursor.SetIsTemporary(TargetTableName.empty());
  cursor.SetIsResultSet(true);
  cursor.OpenWhenCreated = true;
  TDataSession& session = *Statement->Directory->Session;
  // The password is added only if the session lacks it, so taking it away afterwards, on success
  // and on failure alike, never removes one the session already had.
  const bool addPassword =
      Encrypted && std::find(session.Passwords.begin(), session.Passwords.end(), Password) == session.Passwords.end();
  if (addPassword) session.AddPassword(Password);
  try {
    cursor.CreateTable(LanguageID, static_cast<uint16_t>(SortID), static_cast<uint16_t>(UserMajorVersion),
                       static_cast<uint16_t>(UserMinorVersion), Encrypted, Password, Description,
                       static_cast<uint16_t>(BlobBlockSize), static_cast<uint16_t>(fields.size()), fields.data(), 0,
                       indexes.data(), true, nullptr, {}, {}, false);
    cursor.OpenCursor(false);
  } catch (...) {
    if (addPassword) session.DeletePassword(Password);
    throw;
  }
  if (addPassword) session.DeletePassword(Password);
  // Set only once the table is made and open. StageResultHeldByTransaction reads it to know that
  // no rows of an earlier run need emptying.
  ResultTableFresh = true;
}
