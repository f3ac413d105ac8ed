#include "app/ui/text_not_kept.h"

#include <QChar>
#include <QLineEdit>
#include <QStringList>

#include <algorithm>

namespace kestrova {

namespace {

// A pasted text may hold hundreds of such characters; the message names this many.
constexpr std::size_t MostNamed = 12;

// A character that shows as nothing (a zero-width space, a direction mark, a lone accent) is named
// by its code, so the user knows there is something to remove.
bool IsUnseen(const QString& character) {
  switch (QChar::category(character.toUcs4().value(0))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
      return true;
    default:
      return false;
  }
}

QString Codes(const QString& character) {
  QStringList codes;
  for (const char32_t code : character.toUcs4())
    codes << QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
  return codes.join(QLatin1Char(' '));
}

QString Named(const QString& character, bool asWritten) {
  if (!IsUnseen(character)) return asWritten ? QLatin1Char('"') + character + QLatin1Char('"') : Codes(character);
  return Codes(character) + QStringLiteral(" (invisible)");
}

// The message, with each character as the user wrote it, or by its code for a Windows-1252 text.
QString RefusalText(const std::vector<TUnkeptCharacter>& unkept, bool asWritten) {
  const std::size_t named = std::min(unkept.size(), MostNamed);
  QString list;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) list += i + 1 == named && named == unkept.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
    list += Named(unkept[i].Character, asWritten);
  }
  if (named < unkept.size()) list += QStringLiteral(" and %1 more").arg(unkept.size() - named);
  if (unkept.size() == 1)
    return QStringLiteral("The character ") + list + QStringLiteral(" cannot be kept in a name here; please use another.");
  return QStringLiteral("The characters ") + list + QStringLiteral(" cannot be kept in a name here; please use others.");
}

}  // namespace

ETextNotKept::ETextNotKept(const std::vector<TUnkeptCharacter>& unkept)
    : Exception(QStringToAnsi(RefusalText(unkept, false))), FText(RefusalText(unkept, true)) {}

void RequireKeptText(QLineEdit& box) {
  const std::vector<TUnkeptCharacter> unkept = UnkeptCharacters(box.text());
  if (unkept.empty()) return;
  box.setFocus();
  box.setSelection(static_cast<int>(unkept.front().Position), static_cast<int>(unkept.front().Length));
  throw ETextNotKept(unkept);
}

}  // namespace kestrova
