#include "app/ui/qt_text.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <bitset>

#include "platform/base/text.h"

namespace kestrova {

namespace {

// The characters that the 256 bytes stand for: exactly those that cross to bytes and back.
const std::bitset<0x10000>& AnsiCharacters() {
  static const std::bitset<0x10000> characters = [] {
    std::bitset<0x10000> set;
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      const QString character = AnsiToQString(std::string_view(&c, 1));
      if (character.size() == 1) set.set(character[0].unicode());
    }
    return set;
  }();
  return characters;
}

bool IsAnsiCharacter(QStringView character) {
  return character.size() == 1 && AnsiCharacters().test(character[0].unicode());
}

}  // namespace

QString AnsiToQString(std::string_view text) {
  const std::string utf8 = AnsiToUtf8(text);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string QStringToAnsi(const QString& text) {
  // Text pasted from some systems spells "é" as "e" and a combining accent, which Windows-1252
  // has no byte for although it has the letter.
  const QByteArray utf8 = text.normalized(QString::NormalizationForm_C).toUtf8();
  return Utf8ToAnsi(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::vector<TUnkeptCharacter> UnkeptCharacters(const QString& text) {
  std::vector<TUnkeptCharacter> unkept;
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return AnsiCharacters().test(c.unicode()); })) return unkept;
  // A set, not a search of the list: a pasted text may hold thousands of distinct characters.
  QSet<QString> seen;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
    // Whole graphemes, so that a letter whose accent cannot be kept is named with its accent, and
    // composed as QStringToAnsi composes them.
    const QString character = text.mid(start, end - start);
    if (!IsAnsiCharacter(character)) {
      const QString composed = character.normalized(QString::NormalizationForm_C);
      if (!IsAnsiCharacter(composed) && !seen.contains(composed)) {
        seen.insert(composed);
        unkept.push_back({character, start, end - start});
      }
    }
    start = end;
  }
  return unkept;
}

}  // namespace kestrova
