// The conversion of values between the engine's data types and the validation of the literal
// texts that field definitions carry (default, minimum and maximum values). Pure functions; any
// thread.
#pragma once

#include <string>

#include "db/support/qorvexcn.h"

// Whether text is a valid literal of the data type: an empty text always is, and so is any text
// for the string and byte types and for types without literals. Dates, times and timestamps
// also take "CURRENT_DATE", "CURRENT_TIME" and "CURRENT_TIMESTAMP" (in any letter case) where
// they apply. Never raises.
bool VerifyExpression(const std::string& text, uint16_t dataType);
