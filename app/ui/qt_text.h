// The one crossing between the system's texts (Windows-1252 bytes, as datasets and tables hold
// them) and Qt's QString. Every widget of the program converts through these two functions and
// nothing else does; UnkeptCharacters tells beforehand what the crossing to bytes would lose.
// Any thread.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Every byte has a character, so nothing is lost on the way to Qt.
QString AnsiToQString(std::string_view text);
// A letter written as a base letter and combining accents becomes its one composed character
// ("e" with U+0301 is "é"); a character that Windows-1252 still lacks becomes "?".
std::string QStringToAnsi(const QString& text);

// One character of a text that QStringToAnsi cannot keep, as the user sees it (a letter with its
// accents, an emoji with its modifiers: one grapheme), and where it first stands in the text.
struct TUnkeptCharacter {
  QString Character;
  qsizetype Position = 0;  // in UTF-16 units, as QLineEdit counts
  qsizetype Length = 0;
};

// The characters of `text` that QStringToAnsi would not keep, each once, in the order they first
// appear; empty when the text crosses to bytes and back unchanged (but for composition).
std::vector<TUnkeptCharacter> UnkeptCharacters(const QString& text);

}  // namespace kestrova
