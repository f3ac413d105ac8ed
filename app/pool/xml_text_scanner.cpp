#include "app/pool/xml_text_scanner.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include "platform/base/text.h"

namespace kestrova {

namespace {

// The byte Windows-1252 has no character for; stands in for every character it lacks.
constexpr char MissingCharacter = '\xBF';

// A document that declares itself (or carries a byte-order mark) says its own encoding; any other
// is Windows-1252 bytes.
bool DeclaresItsEncoding(const std::string& bytes) {
  const auto startsWith = [&bytes](std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::string_view(bytes).substr(0, prefix.size()) == prefix;
  };
  if (startsWith("\xEF\xBB\xBF") || startsWith("\xFE\xFF") || startsWith("\xFF\xFE")) return true;
  if (!startsWith("<?xml") || bytes.size() < 6) return false;
  const char after = bytes[5];
  // "<?xml-stylesheet ...?>" and the like are processing instructions, not the declaration.
  return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '?';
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
                      const std::function<void(const std::string& tagName, const std::string& text)>& onText) {
  // The reader takes a document without a declaration as UTF-8; Windows-1252 bytes are turned
  // into the UTF-8 they mean first.
  const std::string document = DeclaresItsEncoding(bytes) ? bytes : AnsiToUtf8(bytes);
  QXmlStreamReader reader(QByteArray(document.data(), static_cast<qsizetype>(document.size())));

  std::string tagName;
  // One text part may reach the reader as several character runs (around resolved references);
  // it ends at the next markup of any kind.
  QString pending;
  bool havePending = false;
  const auto flush = [&]() {
    if (!havePending) return;
    havePending = false;
    const QString text = Normalised(pending);
    pending.clear();
    if (!text.isEmpty()) onText(tagName, ToWindows1252(text));
  };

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
      case QXmlStreamReader::EndElement:
        flush();
        tagName = ToWindows1252(reader.qualifiedName().toString());
        break;
      default:
        flush();
        break;
    }
  }
  // A text that an error cut short is not delivered: its end was never seen.
  if (reader.hasError()) return false;
  flush();
  return true;
}

}  // namespace kestrova
