#include "db/support/expr/value_conversion.h"

#include "db/support/date_functions.h"
#include "db/support/numeric_functions.h"
#include "platform/base/text.h"

bool VerifyExpression(const std::string& text, uint16_t dataType) {
  if (text.empty()) return true;
  const bool currentDate = SameText(text, "CURRENT_DATE");
  const bool currentTime = SameText(text, "CURRENT_TIME");
  const bool currentTimeStamp = SameText(text, "CURRENT_TIMESTAMP");
  switch (dataType) {
    case dtBoolean:
      return IsABoolean(text);
    case dtSmallInt:
      return IsASmallInt(text);
    case dtInteger:
      return IsAnInteger(text);
    case dtLargeInt:
      return IsALargeInt(text);
    case dtWord:
      return IsAWord(text);
    case dtFloat:
      return IsAFloat(text);
    case dtBCD:
      return IsABCD(text);
    case dtDate:
      return currentDate || IsADate(text);
    case dtTime:
      return currentTime || IsATime(text);
    case dtTimeStamp:
      return currentTimeStamp || currentDate || currentTime || IsADate(text) || IsADateTime(text) ||
             IsATime(text);
    default:
      return true;
  }
}
