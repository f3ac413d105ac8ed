#include "app/ui/qt_text.h"

#include "platform/base/text.h"

namespace kestrova {

QString AnsiToQString(std::string_view text) {
  const std::string utf8 = AnsiToUtf8(text);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string QStringToAnsi(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Utf8ToAnsi(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace kestrova
