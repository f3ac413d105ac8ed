// TDataCursor: importing and exporting delimited text. The import reads the file in windows of
// 64 KiB; a line still open at a window's end (a quoted line break included) is carried to the
// next window and read again from its start, so no value is ever taken from half a line.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/engine/cursor/progress_report.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/expr/import_parser.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/file_handler.h"
#include "db/support/user_formats.h"
#include "platform/base/text.h"

namespace {

using kestrova::TProgressReport;

// Both directions use this size: an import reads this many bytes per window, and an export writes
// its buffer out before a piece would take it past this size.
constexpr int32_t WindowSize = 65536;
// The most bytes of one line an import carries from window to window before it gives up: a
// line of up to 1 MiB is always read, one up to a window longer may be.
constexpr std::size_t MaxLineLength = 1048576;
// The characters of a value the conversions take.
constexpr std::size_t MaxValueLength = 250;

const char* const NoImportFields = "No fields specified for import data";
const char* const MissingLineFeed = "Missing line feed after carriage return in import data";
const char* const EmbeddedNull = "Embedded NULL (0x00) found in import data";
const char* const InvalidFieldCount = "Invalid number of fields in import data";
const char* const InvalidValue = "Invalid data value in import data";
const char* const LineTooLong = "Line too long in import data";
const char* const InvalidImportDelimiter = "Invalid delimiter for import data";
const char* const NoExportFields = "No fields specified for export data";
const char* const ExportValueError = "Error exporting data value";
const char* const InvalidExportDelimiter = "Invalid delimiter for export data";

// A delimiter the import scanner could not tell from a blank, a quote, a line end or the text's
// end.
bool UsableDelimiter(char delimiter) {
  return delimiter != ' ' && delimiter != '\'' && delimiter != '"' && delimiter != '\r' && delimiter != '\n' &&
         delimiter != '\0';
}

// The cursor's first count field definitions, as the short forms of import and export pass them.
std::vector<TFieldDefinition*> LeadingFields(TDataCursor& cursor, int32_t count) {
  std::vector<TFieldDefinition*> fields;
  const int32_t available = static_cast<int32_t>(cursor.FieldDefinitions.size());
  // The clamp turns a negative count into none and a too large one into all: with five fields, -1
  // gives an empty list and 9 gives five. The pointers lead into the cursor's own definitions, so
  // the list must not outlive them.
  for (int32_t i = 0; i < std::clamp(count, 0, available); ++i) fields.push_back(&cursor.FieldDefinitions[i]);
  return fields;
}

// One import: the file, its windows and the line being read.
class TTextImport {
 public:
  TTextImport(TDataCursor& cursor, char delimiter, uint16_t fieldCount, TFieldDefinition* const* fields,
              const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator,
              bool firstLineNames)
      : FCursor(cursor),
        FDatabase(cursor.Directory != nullptr ? cursor.Directory->GetProperDataDirectoryName() : std::string()),
        FDateFormat(dateFormat),
        FTimeFormat(timeFormat),
        FDecimalSeparator(decimalSeparator),
        FNamesLinePending(firstLineNames),
        FRecord(cursor.RecordBufferSize),
        FProgress(cursor, &TDataCursor::DoImportProgress) {
    // With a names line the caller's fields are ignored. FFields then stays empty until EndLine
    // fills it from the first line.
    if (!firstLineNames) FFields.assign(fields, fields + fieldCount);
    FParser.Delimiter = delimiter;
    FParser.ErrorCode = QORVEX_IMPORTERROR;
    FParser.ErrorDatabaseName = FDatabase;
    FParser.ErrorTableName = cursor.TableName;
    FParser.ContextName = "import data";
  }

  void Run(const std::string& fileName) {
    TFileHandler file;
    file.FileName = fileName;
    file.OpenFile();
    const int64_t fileSize = file.GetSize();
    int64_t bytesRead = 0;
    std::vector<char> window;
    std::size_t carried = 0;
    for (;;) {
      // The open line's bytes were moved to the front at the end of the last pass and resize keeps
      // them, so the new bytes go in behind. With 100 bytes carried the window is 65636 long and
      // the read starts at offset 100.
      window.resize(carried + WindowSize);
      const int32_t count = file.Read(window.data() + carried, WindowSize, true);
      bytesRead += count;
      // A short read is not the sole sign of the end. A file of exactly 65536 bytes fills the
      // first window, and the comparison with the file's size marks that window as the last
      // without another read.
      const bool lastWindow = count < WindowSize || bytesRead >= fileSize;
      const std::string_view text(window.data(), carried + static_cast<std::size_t>(count));
      // ReadWindow overwrites carried with the new open length. The text view was made with the
      // old value, so text.size() still gives the full length of this window for the move below.
      const bool done = ReadWindow(text, lastWindow, carried);
      FProgress.Update(bytesRead, fileSize);
      if (done) break;
      // A line that starts at offset 0 and stays open leaves 65536 bytes after the first window
      // and 1048576 after the sixteenth, which still passes. After the seventeenth it is 1114112
      // and the import fails.
      if (carried > MaxLineLength) Fail(LineTooLong);
      // The two ranges overlap when the open line takes more than half of the window, so this has
      // to be memmove and not memcpy.
      std::memmove(window.data(), window.data() + (text.size() - carried), carried);
    }
    FProgress.Finish();
    file.CloseFile();
  }

 private:
  // Reads the lines of one window; false, with the bytes of the line still open in carried, when
  // the next window must follow.
  bool ReadWindow(std::string_view text, bool lastWindow, std::size_t& carried) {
    // A zero byte does not stop the import at once. Lines completed before the scan reaches its
    // end are appended first, and the failure comes where the text can no longer be read as whole
    // lines.
    const bool hasZero = text.find('\0') != std::string_view::npos;
    FParser.TextContinues = !lastWindow || hasZero;
    FParser.SetExpression(text);
    std::size_t lineStart = 0;
    // A carried line is scanned again from its first byte, so whatever the last window had put
    // into the record, the names and the column count has to be thrown away first.
    StartLine();
    for (;;) {
      const uint8_t kind = FParser.NextToken();
      // A token that touches the end of the window may go on in the next one: "12" may be the
      // start of "1234". A line feed cannot grow, so it is the one token accepted there.
      const bool atEnd = FParser.GetEndPos() >= FParser.GetTextLength();
      if (kind == TImportParser::tkEndOfText || kind == TImportParser::tkIncomplete ||
          (atEnd && kind != TImportParser::tkLineFeed)) {
        // The line from lineStart is not whole in this text.
        if (hasZero) Fail(EmbeddedNull);
        // When the window ended right after a line feed, lineStart equals the text's size. Then
        // carried becomes 0 and the next window starts afresh.
        if (!lastWindow) {
          carried = text.size() - lineStart;
          return false;
        }
        // In the last window a token that touches the end is whole. It falls through to the switch
        // like any other, and the line is closed when the next call reports the end of the text.
        if (kind == TImportParser::tkEndOfText) {
          if (FAfterCarriageReturn) Fail(MissingLineFeed);
          // Nothing after the last line end is no line: an empty file has none, not an empty
          // names line.
          if (lineStart < text.size()) EndLine();
          return true;
        }
      }
      // After a carriage return the next token must be a line feed that starts exactly where the
      // return ended, so a blank between the two fails as well. A line feed with no carriage
      // return before it is accepted as a line end.
      if (FAfterCarriageReturn &&
          (kind != TImportParser::tkLineFeed || FParser.GetCurPos() != FCarriageReturnEnd))
        Fail(MissingLineFeed);
      switch (kind) {
        case TImportParser::tkCarriageReturn:
          FAfterCarriageReturn = true;
          FCarriageReturnEnd = FParser.GetEndPos();
          break;
        case TImportParser::tkLineFeed:
          EndLine();
          lineStart = static_cast<std::size_t>(FParser.GetEndPos());
          StartLine();
          break;
        case TImportParser::tkField:
        case TImportParser::tkString:
        case TImportParser::tkDoubleString:
          TakeValue();
          break;
        // A delimiter counts as data, so a line of ",," gives a record whose columns stay as
        // InitRecord left them, while a blank line gives none. The column may run past the last
        // field here; it is a value found there that fails.
        default:  // the delimiter
          ++FColumn;
          FLineHasData = true;
          FValueTaken = false;
          break;
      }
    }
  }

  void StartLine() {
    FCursor.InitRecord(FRecord.data());
    FNames.clear();
    FColumn = 0;
    FLineHasData = false;
    FValueTaken = false;
    FAfterCarriageReturn = false;
  }

  // The first line may be the names line, which sets up the columns and appends nothing. Later
  // lines become records if they hold data.
  void EndLine() {
    if (FNamesLinePending) {
      if (!FLineHasData) Fail(NoImportFields);
      FNamesLinePending = false;
      // StartLine clears FNames right after this, so the definitions move to a member that lasts
      // for the whole import. FFields keeps plain pointers to them, with null for a column whose
      // name was left empty.
      FNameFields = std::move(FNames);
      FFields.clear();
      for (auto& field : FNameFields) FFields.push_back(field.get());
      return;
    }
    if (FLineHasData) FCursor.AppendRecord(FRecord.data(), true);
  }

  // Gives null past the last column and during the names line, so that Fail can report an error
  // without a field name.
  TFieldDefinition* ColumnField() const {
    return FColumn < FFields.size() ? FFields[FColumn] : nullptr;
  }

  void TakeValue() {
    // Two values with no delimiter between them would leave one of them unread.
    if (FValueTaken) Fail(InvalidValue, ColumnField());
    FValueTaken = true;
    if (FNamesLinePending) {
      TakeName();
      return;
    }
    // A value beyond the known columns is an error, but a line with fewer values is not: its
    // remaining fields keep what InitRecord gave them.
    if (FColumn >= FFields.size()) Fail(InvalidFieldCount);
    TFieldDefinition* field = FFields[FColumn];
    // A column without a field is read past. The return comes before FLineHasData is set, so such
    // a value does not by itself make the line a record.
    if (field == nullptr) return;
    FLineHasData = true;
    PutValue(*field, FParser.TokenAsString());
  }

  void TakeName() {
    if (FColumn >= static_cast<std::size_t>(TDataCursor::MaxLogicalFields)) Fail(InvalidFieldCount);
    // Growing up to the current column leaves null entries for names that were skipped: "a,,c"
    // gives a, null and c, which keeps each name at its column's position.
    if (FNames.size() <= FColumn) FNames.resize(FColumn + 1);
    FNames[FColumn] = std::make_unique<TFieldDefinition>();
    FCursor.GetFieldDefinitionByName(FParser.TokenAsString(), *FNames[FColumn]);
    FLineHasData = true;
  }

  void PutValue(const TFieldDefinition& field, const std::string& text) {
    // Nothing from the file goes into a BLOB field: the text of its column is dropped and the
    // field is put without a value.
    if (field.DataType == dtBlob) {
      FCursor.InternalPutField(field, FRecord.data(), nullptr, false, false);
      return;
    }
    // The conversions work in place: the text goes in, and the field's stored form comes back in
    // the same buffer for InternalPutField. The buffer starts zeroed, so the bytes behind a short
    // text are zero.
    uint8_t value[kestrova::UserFormatBufferSize] = {};
    // A longer text is cut without an error: of 300 bytes the first 250 are converted.
    const std::size_t length = std::min(text.size(), MaxValueLength);
    std::memcpy(value, text.data(), length);
    bool converted;
    // Dates and numbers follow the formats and the decimal separator of this import. Other types
    // go through the general conversion from a string, which is given the text's length after the
    // cut.
    switch (field.DataType) {
      case dtDate:
      case dtTime:
      case dtTimeStamp:
        converted = ConvertFormatToDateTime(value, field.DataType, FDateFormat, FTimeFormat);
        break;
      case dtFloat:
      case dtBCD:
        converted = ConvertFormatToNumber(value, field.DataType, field.PhysicalDecimals, FDecimalSeparator);
        break;
      default:
        converted = ConvertExpression(dtString, static_cast<int32_t>(length), 0, field.DataType, field.PhysicalSize,
                                      field.PhysicalDecimals, value);
        break;
    }
    if (!converted) Fail(InvalidValue, &field);
    FCursor.InternalPutField(field, FRecord.data(), value, false, false);
  }

  // Callers rely on this not returning: TakeValue, for one, indexes FFields right after its range
  // check. RaiseError therefore has to throw on every path.
  [[noreturn]] void Fail(const char* text, const TFieldDefinition* field = nullptr) const {
    RaiseError(QORVEX_IMPORTERROR, {}, {}, FDatabase, FCursor.TableName, field != nullptr ? field->Name.Get() : "",
               {}, text);
  }

  TDataCursor& FCursor;
  const std::string FDatabase;
  const std::string FDateFormat;
  const std::string FTimeFormat;
  const char FDecimalSeparator;
  // While this is true, TakeValue reads values as field names; EndLine clears it when the first
  // line ends.
  bool FNamesLinePending;
  std::vector<uint8_t> FRecord;
  TProgressReport FProgress;
  TImportParser FParser;
  // The columns of the file; the definitions of a names line are owned here.
  std::vector<TFieldDefinition*> FFields;
  // FFields points at these definitions after a names line, so they must stay in place until the
  // last record is read.
  std::vector<std::unique_ptr<TFieldDefinition>> FNameFields;
  std::vector<std::unique_ptr<TFieldDefinition>> FNames;
  std::size_t FColumn = 0;
  // Set by a delimiter, a name or a value for a known field; EndLine skips a line where it is
  // still false.
  bool FLineHasData = false;
  bool FValueTaken = false;
  bool FAfterCarriageReturn = false;
  // Has a meaning while FAfterCarriageReturn is true. It is an offset into the current window,
  // which is enough because an open line is scanned again from its start in the next one.
  int32_t FCarriageReturnEnd = 0;
};

// A piece as the import scanner reads it back: a text piece always in double quotes, any other
// piece only when it holds the delimiter, a quote or a line break, or begins with a blank.
std::string QuotedPiece(const std::string& piece, char delimiter, bool isText) {
  // With a comma as both delimiter and decimal separator, the number 1,5 is written as "1,5" in
  // quotes, so it stays one column.
  const bool needsQuotes = isText || piece.find_first_of(std::string{delimiter, '"', '\'', '\r', '\n'}) !=
                                         std::string::npos || (!piece.empty() && piece.front() == ' ');
  if (!needsQuotes) return piece;
  std::string quoted = "\"";
  for (char c : piece) {
    quoted += c;
    // A double quote inside the piece is doubled: say "hi" becomes "say ""hi""".
    if (c == '"') quoted += c;
  }
  return quoted + "\"";
}

// One export: the pieces of the names line and of each record into a buffer written in blocks.
class TTextExport {
 public:
  TTextExport(TDataCursor& cursor, char delimiter, uint16_t fieldCount, TFieldDefinition* const* fields,
              const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator)
      : FCursor(cursor),
        FDelimiter(delimiter),
        FFields(fields, fields + fieldCount),
        FDateFormat(dateFormat),
        FTimeFormat(timeFormat),
        FDecimalSeparator(decimalSeparator) {}

  void Run(const std::string& fileName, bool firstLineNames) {
    TFileHandler file;
    file.FileName = fileName;
    file.CreateFile();
    TProgressReport progress(FCursor, &TDataCursor::DoExportProgress);
    FCursor.GotoFirstIndexPosition();
    const int32_t total = FCursor.GetRecordCount();
    // Pass 0 writes the names line and moves nowhere; records start with pass 1. Three records
    // take four passes, reported as 0 to 3 of 3. A table without records never enters the loop, so
    // its file has no names line either.
    for (int32_t i = 0; !FCursor.Eof; ++i) {
      if (i == 0 && firstLineNames) WriteNames(file);
      if (i > 0) {
        // The record buffer is read right after this, so the refresh has to come first, and the
        // step to the next key waits until the record has been written.
        FCursor.RefreshCurrentRecord(TDataCursor::ForwardDirection);
        WriteRecord(file, FCursor.CurrentRecord->GetRecordBufferPtr());
      }
      progress.Update(i, total);
      if (i > 0) FCursor.SkipIndexKeys(1);
    }
    // Writes the last block, which Add leaves in the buffer because it writes when the next piece
    // would not fit.
    file.Write(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    progress.Finish();
    file.CloseFile();
  }

 private:
  void WriteNames(TFileHandler& file) {
    for (std::size_t f = 0; f < FFields.size(); ++f)
      Add(file, QuotedPiece(FFields[f] != nullptr ? FFields[f]->Name.Get() : "", FDelimiter, false), f);
  }

  void WriteRecord(TFileHandler& file, const uint8_t* record) {
    for (std::size_t f = 0; f < FFields.size(); ++f) {
      const TFieldDefinition* field = FFields[f];
      // A missing field still writes an empty piece, so the columns after it keep their positions.
      // The names line does the same, and an import reads such a column as one to skip.
      Add(file, field != nullptr ? Piece(*field, record) : std::string(), f);
    }
  }

  std::string Piece(const TFieldDefinition& field, const uint8_t* record) {
    if (field.DataType == dtBlob) return {};
    uint8_t value[kestrova::UserFormatBufferSize] = {};
    bool isNull = false;
    FCursor.InternalGetField(field, record, value, isNull);
    // A null leaves the column empty without quotes, while an empty string value gets a pair of
    // quotes from QuotedPiece. The two can be told apart in the file.
    if (isNull) return {};
    bool converted;
    switch (field.DataType) {
      case dtDate:
      case dtTime:
      case dtTimeStamp:
        converted = ConvertDateTimeToFormat(value, field.DataType, FDateFormat, FTimeFormat);
        break;
      case dtFloat:
      case dtBCD:
        converted = ConvertNumberToFormat(value, field.DataType, FDecimalSeparator);
        break;
      default:
        // The target length is one less than the buffer, which leaves room for a zero after the
        // longest text.
        converted =
            ConvertExpression(field.DataType, field.PhysicalSize, field.PhysicalDecimals, dtString,
                              kestrova::UserFormatBufferSize - 1, 0, value);
        break;
    }
    if (!converted) {
      RaiseError(QORVEX_EXPORTERROR, {}, {},
                 FCursor.Directory != nullptr ? FCursor.Directory->GetProperDataDirectoryName() : std::string(),
                 FCursor.TableName, field.Name.Get(), {}, ExportValueError);
    }
    const auto* chars = reinterpret_cast<const char*>(value);
    return QuotedPiece(std::string(chars, strnlen(chars, sizeof(value))), FDelimiter, field.DataType == dtString);
  }

  // The piece and the delimiter after it, or the line end after the last field.
  void Add(TFileHandler& file, const std::string& piece, std::size_t field) {
    const std::string tail = field + 1 < FFields.size() ? std::string(1, FDelimiter) : std::string("\r\n");
    // With 65530 bytes waiting, a piece of 10 and its delimiter would make 65541, so the block is
    // written first and the piece opens the next one.
    if (FBuffer.size() + piece.size() + tail.size() > static_cast<std::size_t>(WindowSize)) {
      file.Write(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
      FBuffer.clear();
    }
    FBuffer += piece;
    FBuffer += tail;
  }

  TDataCursor& FCursor;
  const char FDelimiter;
  const std::vector<TFieldDefinition*> FFields;
  const std::string FDateFormat;
  const std::string FTimeFormat;
  const char FDecimalSeparator;
  std::string FBuffer;
};

// These two limits decide which items a server is sent: from 31100 the formats and the names line
// flag, from 30400 to 31099 the formats alone, and below that neither.
constexpr int64_t TransferFormatsServerVersion = 30400;
constexpr int64_t TransferFirstLineServerVersion = 31100;

// The items of an import or export request after the cursor's position.
void PackTransferItems(TDataSession& session, const std::string& fileName, char delimiter, uint16_t fieldCount,
                       TFieldDefinition* const* fields, const std::string& dateFormat,
                       const std::string& timeFormat, char decimalSeparator, bool firstLineNames,
                       bool reportProgress) {
  const int64_t version = session.RemoteEngineVersion.Scaled();
  // The server reads the items by position, so their order and sizes must stay as they are, and an
  // item that depends on the version has to be left out entirely for an older server.
  kestrova::PackRemoteText(session, fileName);
  session.Pack(&delimiter, 1);
  session.Pack(&fieldCount, sizeof(fieldCount));
  for (uint16_t i = 0; i < fieldCount; ++i) session.Pack(fields[i], kestrova::FieldDefinitionSize);
  if (version >= TransferFormatsServerVersion) {
    kestrova::PackRemoteText(session, dateFormat);
    kestrova::PackRemoteText(session, timeFormat);
    session.Pack(&decimalSeparator, 1);
  }
  if (version >= TransferFirstLineServerVersion) kestrova::PackRemoteFlag(session, firstLineNames);
  kestrova::PackRemoteFlag(session, reportProgress);
}

}  // namespace

void TDataCursor::ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                              TFieldDefinition* const* fields, const std::string& dateFormat,
                              const std::string& timeFormat, char decimalSeparator, bool firstLineNames,
                              bool reportProgress) {
  // No fields are needed when the first line names them. The argument checks come before the
  // remote branch, so a local and a remote import refuse the same arguments.
  if (fieldCount == 0 && !firstLineNames) RaiseCursorError(QORVEX_IMPORTERROR, {}, {}, NoImportFields);
  if (!UsableDelimiter(delimiter)) RaiseCursorError(QORVEX_IMPORTERROR, {}, {}, InvalidImportDelimiter);
  if (fieldCount > MaxLogicalFields || (fieldCount > 0 && fields == nullptr))
    RaiseCursorError(QORVEX_IMPORTERROR, {}, {}, InvalidFieldCount);
  if (GetIsRemote()) {
    // The server reads the file and reports its progress as callbacks; the local import always reports.
    SendCursorRequest(REQUEST_IMPORTTABLE, [&] {
      PackPosition();
      PackTransferItems(RemoteSession(), fileName, delimiter, fieldCount, fields, dateFormat, timeFormat,
                        decimalSeparator, firstLineNames, reportProgress);
    });
    UnpackCursorInfo();
    return;
  }
  (void)OpenTable();
  TTextImport(*this, delimiter, fieldCount, fields, dateFormat, timeFormat, decimalSeparator, firstLineNames)
      .Run(fileName);
}

void TDataCursor::ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                              TFieldDefinition* const* fields, const std::string& dateFormat,
                              const std::string& timeFormat, char decimalSeparator, bool firstLineNames,
                              bool reportProgress) {
  if (fieldCount == 0 || fields == nullptr) RaiseCursorError(QORVEX_EXPORTERROR, {}, {}, NoExportFields);
  if (!UsableDelimiter(delimiter)) RaiseCursorError(QORVEX_EXPORTERROR, {}, {}, InvalidExportDelimiter);
  if (fieldCount > MaxLogicalFields) RaiseCursorError(QORVEX_EXPORTERROR, {}, {}, NoExportFields);
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_EXPORTTABLE, [&] {
      PackPosition();
      PackTransferItems(RemoteSession(), fileName, delimiter, fieldCount, fields, dateFormat, timeFormat,
                        decimalSeparator, firstLineNames, reportProgress);
    });
    UnpackCursorInfo();
    return;
  }
  (void)OpenTable();
  // The read lock is given back at the end, or on an error, if it was not held before this call. A
  // caller that already held it keeps it.
  const bool heldBefore = TableReadLocked();
  ReadLockTable();
  try {
    TTextExport(*this, delimiter, fieldCount, fields, dateFormat, timeFormat, decimalSeparator)
        .Run(fileName, firstLineNames);
  } catch (...) {
    if (!heldBefore) ReadUnlockTable();
    throw;
  }
  if (!heldBefore) ReadUnlockTable();
}

void TDataCursor::ImportTable(const std::string& fileName, char delimiter, int32_t fieldCount) {
  const std::vector<TFieldDefinition*> fields = LeadingFields(*this, fieldCount);
  // With a count of 0 or less, or a cursor without fields, the list is empty and the file's first
  // line is taken as the names line. The formats are the same as in the short form of the export,
  // so one can read what the other wrote.
  ImportTable(fileName, delimiter, static_cast<uint16_t>(fields.size()), fields.data(), "yyyy-mm-dd",
              "hh:mm:ss.zzz", '.', fields.empty(), false);
}

void TDataCursor::ExportTable(const std::string& fileName, char delimiter, int32_t fieldCount) {
  const std::vector<TFieldDefinition*> fields = LeadingFields(*this, fieldCount);
  // An empty list is no request for a names line here: the full form refuses it with an error.
  ExportTable(fileName, delimiter, static_cast<uint16_t>(fields.size()), fields.data(), "yyyy-mm-dd",
              "hh:mm:ss.zzz", '.', false, false);
}
