#include "app/pool/xml_text_scanner.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

#include "app/pool/xml_flat_attributes.h"
#include "platform/base/text.h"

namespace kestrova {

namespace {

// The byte Windows-1252 has no character for; stands in for every character it lacks.
constexpr char MissingCharacter = '\xBF';

// Whether the document starts with the XML declaration, which names its encoding (UTF-8 when it
// names none).
bool HasDeclaration(const std::string& bytes) {
  if (bytes.size() < 6 || std::string_view(bytes).substr(0, 5) != "<?xml") return false;
  const char after = bytes[5];
  // "<?xml-stylesheet ...?>" and the like are processing instructions, not the declaration.
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '?';
}

// The encoding named by the declaration at the start of bytes; UTF-8 when it names none.
QByteArray DeclaredEncoding(const std::string& bytes) {
  const size_t end = bytes.find("?>");
  static const QRegularExpression pattern(QStringLiteral(R"re(\sencoding\s*=\s*(["'])([^"']*)\1)re"));
  const QRegularExpressionMatch match =
      pattern.match(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(std::min(end, bytes.size()))));
  return match.hasMatch() ? match.captured(2).toLatin1() : QByteArray("UTF-8");
}

// The document as text: by its byte-order mark, else by its declaration, else Windows-1252 bytes.
// False when the declared encoding is unknown or the bytes are not in it.
bool DecodeDocument(const std::string& bytes, QString& text) {
  const QByteArrayView data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // A byte-order mark of UTF-8, UTF-16 or UTF-32.
  const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data);
  if (!marked && !HasDeclaration(bytes)) {
    text = QString::fromStdString(AnsiToUtf8(bytes));
    return true;
  }
  QStringDecoder decoder =
      marked ? QStringDecoder(*marked) : QStringDecoder(DeclaredEncoding(bytes).constData());
  if (!decoder.isValid()) return false;
  text = decoder.decode(data);
  return !decoder.hasError();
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

// Outer white space removed, inner runs made one blank.
QString Normalised(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const QChar c : text) {
    if (IsXmlSpace(c.unicode())) {
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace) out.append(QLatin1Char(' '));
    pendingSpace = false;
    out.append(c);
  }
  return out;
}

}  // namespace

bool ScanXmlTextParts(const std::string& bytes,
                      const std::function<void(const std::string& tagName, const std::string& text)>& onText,
                      std::string* rootName) {
  if (rootName != nullptr) rootName->clear();
  QString text;
  if (!DecodeDocument(bytes, text)) return false;
  const TFlatAttributesDocument document = FlattenXmlAttributes(text);
  // Given text, the reader takes no encoding from the declaration: the text is decoded already.
  QXmlStreamReader reader;
  reader.setNamespaceProcessing(false);
  reader.addData(document.Text);

  std::string tagName;
  // One text part may reach the reader as several character runs (around resolved references);
  // it ends at the next markup of any kind.
  QString pending;
  bool havePending = false;
  const auto flush = [&]() {
    if (!havePending) return;
    havePending = false;
    const QString normalised = Normalised(pending);
    pending.clear();
    if (!normalised.isEmpty()) onText(tagName, ToWindows1252(normalised));
  };
  // The elements that stand for attributes are no markup of the original: skipped whole.
  size_t tagsSeen = 0;
  int32_t addedAhead = 0;
  bool inAdded = false;
  bool rootSeen = false;

  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (reader.hasError()) break;
    switch (token) {
      case QXmlStreamReader::Characters:
        if (reader.isCDATA()) {
          // A CDATA section is a part of its own, and not a text part.
          flush();
        } else {
          pending.append(reader.text());
          havePending = true;
        }
        break;
      case QXmlStreamReader::EntityReference:
        // An entity the reader could not resolve carries no text of its own.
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
        if (!rootSeen && rootName != nullptr) *rootName = tagName;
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
  // A text that an error cut short is not delivered: its end was never seen.
  if (reader.hasError() || document.Cut) return false;
  flush();
  return true;
}

}  // namespace kestrova
