// The one crossing between the system's texts (Windows-1252 bytes, as datasets and tables hold
// them) and Qt's QString. Every widget of the program converts through these two functions and
// nothing else does. Any thread.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kestrova {

// Every byte has a character, so nothing is lost on the way to Qt.
QString AnsiToQString(std::string_view text);
// A character that Windows-1252 lacks becomes "?".
std::string QStringToAnsi(const QString& text);

}  // namespace kestrova
