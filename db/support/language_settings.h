// A language's number, date and time formats (TLanguageSettings), the process's current format
// settings, and the lock under which code swaps them to read or write texts in a table's locale.
// Any thread: reading and installing the current settings are safe at any time; a sequence that
// installs settings, works with them and restores the old ones holds LockLanguageSettings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TCriticalSection;

// The formats of one language, with the meaning of the class library's format settings. A plain
// value: nothing stores or sends it, so it keeps no byte layout of its own. Date formats use d, dd,
// ddd, dddd, m, mm, mmm, mmmm, yy and yyyy; time formats h or hh, ":mm", ":ss" and " AMPM".
struct TLanguageSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;  // position of the symbol in positive amounts, 0 to 3
  int32_t NegCurrFormat = 0;   // form of negative amounts, 0 to 15
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  friend bool operator==(const TLanguageSettings&, const TLanguageSettings&) = default;
};

// The settings of a language and sort id: for language 0 (any sort id) the fixed ANSI formats
// ("yyyy-mm-dd", "hh:mm", "." and ","), for any other language its table's formats. A language
// without a table is refused with QORVEX_CANNOTLOADLDDRV.
void GetDefaultLanguageSettings(uint16_t languageId, uint16_t sortId, TLanguageSettings& settings);

// The process's current format settings; until something installs others they are language 0's.
void GetLanguageSettings(TLanguageSettings& settings);
void SetLanguageSettings(const TLanguageSettings& settings);

// Enter and leave the section that guards a swap of the current settings; re-entrant. It is the
// support library's language-settings section; before the library starts or after it stops, a
// section of this file stands in. Requires: the library neither starts nor stops between the two
// calls. Prefer kestrova::TLanguageSettingsScope.
void LockLanguageSettings();
void UnlockLanguageSettings();

namespace kestrova {

// Installs settings as the process's current ones for its lifetime, under the language-settings
// lock, and restores the settings it found (then releases the lock) when it ends, also when an
// exception unwinds past it.
class TLanguageSettingsScope {
 public:
  // The default settings of a language and sort id (GetDefaultLanguageSettings; a language
  // without a table raises before anything changes).
  TLanguageSettingsScope(uint16_t languageId, uint16_t sortId);
  explicit TLanguageSettingsScope(const TLanguageSettings& settings);
  ~TLanguageSettingsScope();
  TLanguageSettingsScope(const TLanguageSettingsScope&) = delete;
  TLanguageSettingsScope& operator=(const TLanguageSettingsScope&) = delete;

 private:
  TCriticalSection* FSection;
  TLanguageSettings FPrevious;
};

}  // namespace kestrova
