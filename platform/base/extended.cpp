/*
 * Hands long double text conversion to the kestrova number routines in both directions;
 * StrToExtended turns a false result from TryStrToFloat into an EConvertError quoting the text.
 */
#include "platform/base/extended.h"

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

std::string FloatToStr(Extended value) {
  return kestrova::FormatFloatGeneral(value, 15);
}

bool TryStrToFloat(std::string_view text, Extended& value) {
  return kestrova::ParseFloatText(text, value);
}

Extended StrToExtended(std::string_view text) {
  Extended value;
  if (!TryStrToFloat(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}
