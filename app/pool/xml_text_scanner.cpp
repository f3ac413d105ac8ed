#include "app/pool/xml_text_scanner.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QSysInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

#include "app/pool/xml_flat_attributes.h"
#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

// The byte Windows-1252 has no character for; stands in for every character it lacks.
constexpr char MissingCharacter = '\xBF';

// The characters the scanner's own passes examined on this thread (see XmlCharactersExamined).
thread_local int64_t CharactersExamined = 0;

void Examined(int64_t characters) { CharactersExamined += characters; }

// Whether the document starts with the XML declaration, which names its encoding (UTF-8 when it
// names none).
bool HasDeclaration(const std::string& bytes) {
  if (bytes.size() < 6 || std::string_view(bytes).substr(0, 5) != "<?xml") return false;
  const char after = bytes[5];
  // "<?xml-stylesheet ...?>" and the like are processing instructions, not the declaration.
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '?';
}

// The encoding named by the declaration at the start of bytes (UTF-8 when it names none), and the
// line on which the declaration names it.
QByteArray DeclaredEncoding(const std::string& bytes, int64_t& line) {
  const size_t end = bytes.find("?>");
  static const QRegularExpression pattern(QStringLiteral(R"re(\sencoding\s*=\s*(["'])([^"']*)\1)re"));
  const QString declaration = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(std::min(end, bytes.size())));
  Examined(2 * declaration.size());
  const QRegularExpressionMatch match = pattern.match(declaration);
  line = 1 + (match.hasMatch() ? XmlLineEnds(QStringView(declaration).first(match.capturedStart(2))) : 0);
  return match.hasMatch() ? match.captured(2).toLatin1() : QByteArray("UTF-8");
}

// The decoder of the encoding a byte-order mark names, else of the encoding called name. A
// stateless decoder refuses a character cut short by the end of the document; a decoder that
// takes a document in parts must keep such a character for the next part.
QStringDecoder DecoderFor(const std::optional<QStringConverter::Encoding>& marked, const QByteArray& name,
                          bool stateless) {
  const QStringConverter::Flags flags =
      stateless ? QStringConverter::Flag::Stateless : QStringConverter::Flag::Default;
  return marked ? QStringDecoder(*marked, flags) : QStringDecoder(name.constData(), flags);
}

// The line (from 1) of the first byte that a decoder refuses in data: the line ends of the text
// decoded before it, counted. Only a refused document comes here, so the search may read the bytes
// twice: in blocks up to the block with the fault, then the clean part at once and the rest byte
// by byte until the decoder refuses one. A document whose only fault is a character cut short at
// its end has it on its last line.
int64_t LineOfFirstRefusedByte(QByteArrayView data, const std::optional<QStringConverter::Encoding>& marked,
                               const QByteArray& name) {
  constexpr qsizetype Block = 4096;
  QStringDecoder scout = DecoderFor(marked, name, false);
  qsizetype clean = 0;
  while (clean < data.size()) {
    const qsizetype length = std::min(Block, data.size() - clean);
    const QString ignored = scout.decode(data.sliced(clean, length));
    if (scout.hasError()) break;
    clean += length;
  }
  QStringDecoder decoder = DecoderFor(marked, name, false);
  QString before = decoder.decode(data.first(clean));
  qsizetype at = clean;
  for (; at < data.size(); ++at) {
    const QString part = decoder.decode(data.sliced(at, 1));
    if (decoder.hasError()) break;
    before += part;
  }
  Examined(clean + at + before.size());
  return 1 + XmlLineEnds(before);
}

// The first unit of a UTF-16 or UTF-32 document that does not decode: a surrogate without its
// other half, a value past U+10FFFF, or a last unit cut short. Qt's decoders let these pass (as
// they are, as replacement characters or not at all), so the units are checked here. Line is the
// line (from 1) the unit lies on.
struct TUnitFault {
  bool Found = false;
  int64_t Line = 1;
};

TUnitFault FirstUndecodableUnit(QByteArrayView data, QStringConverter::Encoding encoding) {
  const bool wide = encoding == QStringConverter::Utf32 || encoding == QStringConverter::Utf32LE ||
                    encoding == QStringConverter::Utf32BE;
  const qsizetype unitSize = wide ? 4 : 2;
  // The order the encoding names; a name without one means the machine's order, as for Qt's
  // decoder (a byte-order mark, which would name it, always names the encoding itself).
  bool bigEndian = encoding == QStringConverter::Utf16BE || encoding == QStringConverter::Utf32BE;
  if (encoding == QStringConverter::Utf16 || encoding == QStringConverter::Utf32)
    bigEndian = QSysInfo::ByteOrder == QSysInfo::BigEndian;
  const auto unitAt = [&](qsizetype at) {
    char32_t unit = 0;
    for (qsizetype k = 0; k < unitSize; ++k) {
      const auto byte = static_cast<unsigned char>(data[at + (bigEndian ? k : unitSize - 1 - k)]);
      unit = (unit << 8) | byte;
    }
    return unit;
  };
  TUnitFault fault;
  char32_t previous = 0;
  qsizetype at = 0;
  for (; at + unitSize <= data.size(); at += unitSize) {
    char32_t unit = unitAt(at);
    if (unit >= 0xD800 && unit <= 0xDBFF && !wide) {
      const bool paired = at + 2 * unitSize <= data.size() && unitAt(at + unitSize) >= 0xDC00 &&
                          unitAt(at + unitSize) <= 0xDFFF;
      if (!paired) break;
      at += unitSize;
      unit = 0x10000;  // a character past the 16-bit range, neither line end nor surrogate
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      break;
    }
    if (unit == U'\r' || (unit == U'\n' && previous != U'\r')) ++fault.Line;
    previous = unit;
  }
  Examined(at);
  fault.Found = at < data.size();
  return fault;
}

bool IsUnicodeUnits(QStringConverter::Encoding encoding) {
  switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
      return true;
    default:
      return false;
  }
}

// The document as text: by its byte-order mark, else by its declaration, else Windows-1252 bytes.
// False, with the fault in outcome, when the declared encoding is unknown or the bytes are not in
// the encoding named.
bool DecodeDocument(const std::string& bytes, QString& text, TXmlScanOutcome& outcome) {
  const QByteArrayView data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // A byte-order mark of UTF-8, UTF-16 or UTF-32.
  const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data);
  if (!marked && !HasDeclaration(bytes)) {
    text = QString::fromStdString(AnsiToUtf8(bytes));
    Examined(static_cast<int64_t>(bytes.size()));
    return true;
  }
  int64_t declaredAt = 1;
  const QByteArray name =
      marked ? QByteArray(QStringConverter::nameForEncoding(*marked)) : DeclaredEncoding(bytes, declaredAt);
  outcome.Detail = name.toStdString();
  outcome.EncodingFromMark = marked.has_value();
  QStringDecoder decoder = DecoderFor(marked, name, true);
  if (!decoder.isValid()) {
    outcome.Fault = TXmlFault::xfUnknownEncoding;
    outcome.Line = declaredAt;
    return false;
  }
  text = decoder.decode(data);
  Examined(data.size());
  if (decoder.hasError()) {
    outcome.Fault = TXmlFault::xfNotInEncoding;
    outcome.Line = LineOfFirstRefusedByte(data, marked, name);
    return false;
  }
  // A declaration read from single bytes must decode to itself: "UTF-16" declared over single
  // bytes decodes to other characters, without any error of the decoder. The declaration that
  // is not in its own encoding starts the document.
  if (!marked && !text.startsWith(u"<?xml")) {
    outcome.Fault = TXmlFault::xfNotInEncoding;
    outcome.Line = 1;
    return false;
  }
  // What Qt's decoder lets pass in UTF-16 and UTF-32 is refused as the decoder refuses UTF-8.
  const std::optional<QStringConverter::Encoding> units =
      marked ? marked : QStringConverter::encodingForName(name.constData());
  if (units && IsUnicodeUnits(*units)) {
    if (const TUnitFault fault = FirstUndecodableUnit(data, *units); fault.Found) {
      outcome.Fault = TXmlFault::xfNotInEncoding;
      outcome.Line = fault.Line;
      return false;
    }
  }
  outcome.Detail.clear();
  outcome.EncodingFromMark = false;
  return true;
}

bool IsXmlSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

// Windows-1252 text of a decoded string; a character without a Windows-1252 byte becomes 0xBF.
std::string ToWindows1252(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  std::string utf8;
  for (const char32_t c : text.toUcs4()) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The platform's conversion knows the Windows-1252 table; its "?" for a missing character is
    // unambiguous here because c is never "?" itself.
    utf8.clear();
    AppendUtf8(utf8, c);
    const std::string converted = Utf8ToAnsi(utf8);
    out.push_back(converted == "?" || converted.size() != 1 ? MissingCharacter : converted[0]);
  }
  return out;
}

// One text part as it is read: outer white space removed, inner runs made one blank, and no more
// than its first limit characters kept.
class TTextPart {
 public:
  explicit TTextPart(size_t limit) : FLimit(limit) {}

  void Add(QStringView run) {
    FStarted = true;
    for (const QChar c : run) {
      if (FFull) return;
      Examined(1);
      if (IsXmlSpace(c.unicode())) {
        FPendingSpace = !FText.isEmpty();
        continue;
      }
      if (FPendingSpace) Append(QLatin1Char(' '));
      FPendingSpace = false;
      Append(c);
    }
  }

  bool Started() const { return FStarted; }

  QString Take() {
    QString text = std::move(FText);
    *this = TTextPart(FLimit);
    return text;
  }

 private:
  size_t FLimit;
  QString FText;
  size_t FCharacters = 0;
  bool FPendingSpace = false;
  bool FStarted = false;
  bool FFull = false;

  void Append(QChar c) {
    // The second half of a character already counted.
    if (c.isLowSurrogate() && !FText.isEmpty() && FText.back().isHighSurrogate()) {
      FText.append(c);
      return;
    }
    if (FCharacters == FLimit) {
      FFull = true;
      return;
    }
    FText.append(c);
    ++FCharacters;
  }
};

// The reader's reason as a message shows it: whole unless it is very long (it may quote the
// document).
std::string ReasonExcerpt(std::string reason) {
  constexpr size_t Longest = 3 * ExcerptLength;
  if (reason.size() > Longest) reason = reason.substr(0, Longest) + "...";
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return reason;
}

std::string AtLine(int64_t line) { return line > 0 ? " (line " + std::to_string(line) + ")" : std::string(); }

TXmlFault FaultOfCut(TFlatCut cut) {
  switch (cut) {
    case TFlatCut::fcEntityWithMarkup:
      return TXmlFault::xfEntityWithMarkup;
    case TFlatCut::fcTooMuchExpansion:
      return TXmlFault::xfTooMuchExpansion;
    case TFlatCut::fcTooDeep:
      return TXmlFault::xfTooDeep;
    case TFlatCut::fcExternalEntity:
      return TXmlFault::xfExternalEntity;
    default:
      return TXmlFault::xfNotWellFormed;
  }
}

}  // namespace

TXmlScanOutcome ScanXmlDocument(const std::string& bytes, const TXmlTextHandler& onText, size_t textLimit) {
  TXmlScanOutcome outcome;
  QString text;
  if (!DecodeDocument(bytes, text, outcome)) return outcome;
  const TFlatAttributesDocument document = FlattenXmlAttributes(text);
  Examined(document.CharactersExamined);
  text = QString();
  outcome.MayHoldElement = document.HasElement || document.Cut != TFlatCut::fcNone;
  // Given text, the reader takes no encoding from the declaration: the text is decoded already.
  QXmlStreamReader reader;
  reader.setNamespaceProcessing(false);
  reader.setEntityExpansionLimit(XmlEntityCharacterLimit);
  reader.addData(document.Text);

  std::string tagName;
  // One text part may reach the reader as several character runs (around resolved references);
  // it ends at the next markup of any kind.
  TTextPart pending(textLimit);
  const auto flush = [&]() {
    if (!pending.Started()) return;
    const QString normalised = pending.Take();
    if (!normalised.isEmpty()) onText(tagName, ToWindows1252(normalised));
  };
  // The elements that stand for attributes are no markup of the original: skipped whole.
  size_t tagsSeen = 0;
  int32_t addedAhead = 0;
  bool inAdded = false;
  bool rootSeen = false;

  while (!reader.atEnd() && outcome.Complete()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (reader.hasError()) break;
    switch (token) {
      case QXmlStreamReader::Characters:
        if (reader.isCDATA()) {
          // A CDATA section is a part of its own, and not a text part.
          flush();
        } else {
          pending.Add(reader.text());
        }
        break;
      case QXmlStreamReader::EntityReference:
        // An entity the document does not declare, which the reader lets pass when a declaration
        // outside the document could hold it: nothing outside is read, so its text is unknown.
        outcome.Fault = TXmlFault::xfNotWellFormed;
        outcome.Detail = "Entity '" + ToWindows1252(reader.name().toString()) + "' not declared";
        outcome.Line = reader.lineNumber();
        break;
      case QXmlStreamReader::StartElement:
        if (addedAhead > 0) {
          --addedAhead;
          inAdded = true;
          break;
        }
        addedAhead = tagsSeen < document.AddedAfterTag.size() ? document.AddedAfterTag[tagsSeen] : 0;
        ++tagsSeen;
        flush();
        tagName = ToWindows1252(reader.qualifiedName().toString());
        if (!rootSeen) outcome.Root = tagName;
        rootSeen = true;
        break;
      case QXmlStreamReader::EndElement:
        if (inAdded) {
          inAdded = false;
          break;
        }
        flush();
        tagName = ToWindows1252(reader.qualifiedName().toString());
        break;
      default:
        flush();
        break;
    }
  }
  // A text that a fault cut short is not delivered: its end was never seen. The reader running out
  // of text where the document was cut is the cut's fault; any other fault of the reader comes
  // first.
  const bool ranOut = !reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
  if (!outcome.Complete()) {
    // Refused by the loop itself, ahead of any later fault.
  } else if (document.Cut != TFlatCut::fcNone && ranOut) {
    outcome.Fault = FaultOfCut(document.Cut);
    outcome.Detail = ToWindows1252(document.Reason);
    outcome.Line = document.CutLine;
  } else if (reader.hasError()) {
    outcome.Fault = TXmlFault::xfNotWellFormed;
    outcome.Detail = ToWindows1252(reader.errorString());
    outcome.Line = reader.lineNumber();
  } else {
    flush();
  }
  return outcome;
}

std::string XmlFaultMessage(const std::string& subject, const TXmlScanOutcome& outcome) {
  const std::string quoted = "'" + TextExcerpt(outcome.Detail) + "'";
  switch (outcome.Fault) {
    case TXmlFault::xfNone:
      return {};
    case TXmlFault::xfUnknownEncoding:
      return subject + " declares an unknown encoding, " + quoted + AtLine(outcome.Line) + ".";
    case TXmlFault::xfNotInEncoding:
      return outcome.EncodingFromMark
                 ? subject + " is not in " + quoted + ", the encoding its byte-order mark names" +
                       AtLine(outcome.Line) + "."
                 : subject + " is not in its declared encoding, " + quoted + AtLine(outcome.Line) + ".";
    case TXmlFault::xfNotWellFormed:
      return subject + " is not a well-formed XML document" + AtLine(outcome.Line) + ": " +
             ReasonExcerpt(outcome.Detail);
    case TXmlFault::xfEntityWithMarkup:
      return subject + " declares the entity " + quoted + AtLine(outcome.Line) +
             " with markup in its text, which is not read.";
    case TXmlFault::xfTooMuchExpansion:
      return subject + "'s entity references expand to more than " + std::to_string(XmlExpandedTextLimit) +
             " characters" + AtLine(outcome.Line) + ".";
    case TXmlFault::xfTooDeep:
      return subject + " nests elements more than " + std::to_string(XmlDepthLimit) + " deep" + AtLine(outcome.Line) +
             ".";
    case TXmlFault::xfExternalEntity:
      return subject + " refers to the external entity " + quoted + AtLine(outcome.Line) + ", which is not read.";
  }
  return {};
}

int64_t XmlCharactersExamined() { return CharactersExamined; }

bool ScanXmlTextParts(const std::string& bytes, const TXmlTextHandler& onText, std::string* rootName) {
  const TXmlScanOutcome outcome = ScanXmlDocument(bytes, onText);
  if (rootName != nullptr) *rootName = outcome.Root;
  return outcome.Complete();
}

}  // namespace kestrova
