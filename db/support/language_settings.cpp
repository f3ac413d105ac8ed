/*
 * Builds format records either from fixed ANSI values or from a collation's table, and keeps one
 * record as the current settings of the whole process. Readers get a copy of that record and
 * writers replace it whole, each under a mutex held just for the copy or move. A scope
 * additionally holds the re-entrant settings section from its constructor to its destructor, so
 * that scopes on different threads take turns. The section is entered before the mutex, never
 * while the mutex is held.
 */
#include "db/support/language_settings.h"

#include <mutex>
#include <utility>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "platform/base/collation.h"
#include "platform/base/critical_section.h"

namespace {

constexpr std::array<const char*, 12> EnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> EnglishLongMonths = {"January",   "February", "March",    "April",
                                                           "May",       "June",     "July",     "August",
                                                           "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> EnglishShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> EnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};

// The fallback works name by name, so a table that lacks just its third short month still gets
// "Mar" there and keeps its other eleven. N ties the three arrays together: a table of another
// length does not compile.
template <std::size_t N>
void CopyNames(std::array<std::string, N>& names, const char* const (&source)[N],
               const std::array<const char*, N>& defaults) {
  for (std::size_t i = 0; i < N; ++i) names[i] = source[i] != nullptr ? source[i] : defaults[i];
}

template <std::size_t N>
void CopyNames(std::array<std::string, N>& names, const std::array<const char*, N>& source) {
  for (std::size_t i = 0; i < N; ++i) names[i] = source[i];
}

// Only a null pointer selects the fallback; an empty text in a table is kept as empty.
std::string TextOr(const char* text, const char* fallback) {
  return text != nullptr ? text : fallback;
}

TLanguageSettings AnsiSettings() {
  TLanguageSettings s;
  s.CurrencyString.clear();
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  CopyNames(s.ShortMonthNames, EnglishShortMonths);
  CopyNames(s.LongMonthNames, EnglishLongMonths);
  CopyNames(s.ShortDayNames, EnglishShortDays);
  CopyNames(s.LongDayNames, EnglishLongDays);
  return s;
}

// A language's table; a text it lacks takes the value a locale without it would give.
TLanguageSettings TableSettings(const kestrova::TLanguageFormats& f) {
  TLanguageSettings s;
  s.CurrencyString = TextOr(f.CurrencyString, "$");
  // Numbers and separators have no null state to mark them as absent, so they are taken from the
  // table as they are.
  s.CurrencyFormat = f.CurrencyFormat;
  s.NegCurrFormat = f.NegCurrFormat;
  s.ThousandSeparator = f.ThousandSeparator;
  s.DecimalSeparator = f.DecimalSeparator;
  s.CurrencyDecimals = f.CurrencyDecimals;
  s.DateSeparator = f.DateSeparator;
  s.ShortDateFormat = TextOr(f.ShortDateFormat, "m/d/yyyy");
  s.LongDateFormat = TextOr(f.LongDateFormat, "dddd, mmmm dd, yyyy");
  s.TimeSeparator = f.TimeSeparator;
  s.TimeAMString = TextOr(f.TimeAMString, "AM");
  s.TimePMString = TextOr(f.TimePMString, "PM");
  s.ShortTimeFormat = TextOr(f.ShortTimeFormat, "h:mm AMPM");
  s.LongTimeFormat = TextOr(f.LongTimeFormat, "h:mm:ss AMPM");
  CopyNames(s.ShortMonthNames, f.ShortMonthNames, EnglishShortMonths);
  CopyNames(s.LongMonthNames, f.LongMonthNames, EnglishLongMonths);
  CopyNames(s.ShortDayNames, f.ShortDayNames, EnglishShortDays);
  CopyNames(s.LongDayNames, f.LongDayNames, EnglishLongDays);
  return s;
}

TLanguageSettings DefaultSettings(uint16_t languageId, uint16_t sortId) {
  if (languageId == 0) return AnsiSettings();
  const kestrova::TCollation* collation = kestrova::TCollation::Find(languageId, sortId);
  // Both pointers are tested because the next statement dereferences them; it relies on RaiseError
  // not returning.
  if (collation == nullptr || collation->Formats == nullptr) RaiseError(QORVEX_CANNOTLOADLDDRV);
  return TableSettings(*collation->Formats);
}

// The current settings themselves are guarded by a lock of their own, so that a reader never sees
// a record half replaced; the language-settings section only orders whole swaps.
std::mutex CurrentMutex;

// The reference is unprotected, so callers hold CurrentMutex for as long as they use it. Being a
// local static, the record is built at first use, whatever the order in which other globals are
// initialized.
TLanguageSettings& Current() {
  static TLanguageSettings current = AnsiSettings();
  return current;
}

// Moves never allocate, so installing a prepared record cannot fail half-way.
void Install(TLanguageSettings&& settings) noexcept {
  std::lock_guard lock(CurrentMutex);
  Current() = std::move(settings);
}

TCriticalSection StandInSection;

// The section is looked up anew at each call. If the library started between a lock and its
// unlock, the unlock would leave a section that was never entered.
TCriticalSection& SettingsSection() {
  TCriticalSection* section = kestrova::LanguageSettingsSection();
  return section != nullptr ? *section : StandInSection;
}

}  // namespace

void GetDefaultLanguageSettings(uint16_t languageId, uint16_t sortId, TLanguageSettings& settings) {
  settings = DefaultSettings(languageId, sortId);
}

void GetLanguageSettings(TLanguageSettings& settings) {
  std::lock_guard lock(CurrentMutex);
  settings = Current();
}

void SetLanguageSettings(const TLanguageSettings& settings) {
  // The copy may allocate and throw, so it is made before Install, which is noexcept; a failure
  // here leaves the current settings untouched.
  TLanguageSettings copy = settings;
  Install(std::move(copy));
}

void LockLanguageSettings() {
  SettingsSection().Enter();
}

void UnlockLanguageSettings() {
  SettingsSection().Leave();
}

namespace kestrova {

// The defaults are computed before the other constructor enters the section, so a missing table
// raises with no lock held.
TLanguageSettingsScope::TLanguageSettingsScope(uint16_t languageId, uint16_t sortId)
    : TLanguageSettingsScope(DefaultSettings(languageId, sortId)) {}

TLanguageSettingsScope::TLanguageSettingsScope(const TLanguageSettings& settings)
    : FSection(&SettingsSection()) {
  FSection->Enter();
  try {
    // Both copies that can throw come before Install, so the catch block has only the section to
    // release. It must do so itself, since the destructor does not run for an object whose
    // constructor failed.
    TLanguageSettings installed = settings;
    GetLanguageSettings(FPrevious);
    Install(std::move(installed));
  } catch (...) {
    FSection->Leave();
    throw;
  }
}

TLanguageSettingsScope::~TLanguageSettingsScope() {
  // Restoring comes before leaving, or the next thread could save this scope's settings as its
  // previous ones. Nested scopes unwind in reverse: with A installed over ANSI and B over A,
  // ending B brings back A, and ending A brings back ANSI.
  Install(std::move(FPrevious));
  FSection->Leave();
}

}  // namespace kestrova
