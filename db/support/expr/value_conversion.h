// The conversion of values between the engine's data types (CAST, IF, COALESCE, INSERT and UPDATE
// values, import, restructure), the conversion of filter constants to a column's type, the
// validation of the literal texts that field definitions carry (default, minimum and maximum
// values) and their rewriting into the standard forms, and the normalisation of 16-bit booleans.
// Pure functions apart from reading the process's format settings; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/qorvexcn.h"

class TExpToken;

// The bytes of the work buffer of ConvertExpression: the largest value, 250 characters and the
// terminating zero.
inline constexpr int32_t ConversionBufferSize = 251;

// Converts the value in buffer (at least 251 bytes, in the stored form of the source type) in
// place into the stored form of the destination type; false when it cannot be converted. A value
// outside the destination's range is a failed conversion: 70000 never becomes a SMALLINT, -1
// never a WORD. A value stored into a BCD is rounded to the destination's scale, halves away from
// zero (a BCD value with more decimal places than that too), a float by the money rule
// (FloatMoneyAmount); one that the rounding carries past the largest or below the smallest BCD
// value is a failed conversion. Texts are the standard forms (value_texts.h); BCD texts follow the
// process's decimal separator. Never raises.
bool ConvertExpression(TDataType sourceType, int32_t sourceSize, int32_t sourceScale, TDataType destinationType,
                       int32_t destinationSize, int32_t destinationScale, uint8_t* buffer);

// The filter rewriting's conversion of a numeric or date-time constant (value, whose stored bytes
// are bytes) to the type of the column it is compared with (target), written to out (at least
// 34 bytes). Integers from reals and BCD values are truncated toward zero. Returns false, writing
// nothing, for a pair it does not convert and for a value outside the target's range; exact is
// set to whether a comparison with the written value has the truth of one with the constant (no
// fraction, no time of day dropped, no BCD value made a float, which compares it otherwise).
bool ConvertConstant(const TExpToken& value, const uint8_t* bytes, const TExpToken& target, uint8_t* out,
                     bool& exact);

// The text rewritten from the locale's forms into the standard ones for dates, times, time
// stamps, floats and BCD values ("NOW", "DATE" and "TIME" become the CURRENT_ keywords); any
// other type, an empty text and a text no check accepts come back unchanged. Never raises.
std::string ConvertExpressionToAnsi(const std::string& text, uint16_t dataType);

// 0 and 1 unchanged, any other 16-bit value 1.
uint16_t VerifyWordBool(uint16_t value);

// Whether text is a valid literal of the data type: an empty text always is, and so is any text
// for the string and byte types and for types without literals. Dates, times and timestamps
// also take "CURRENT_DATE", "CURRENT_TIME" and "CURRENT_TIMESTAMP" (in any letter case) where
// they apply. Never raises.
bool VerifyExpression(const std::string& text, uint16_t dataType);
