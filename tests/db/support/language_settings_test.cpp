/*
 * Tests the default formats of the languages, the installed settings, and the section that guards
 * them. Defaults fetches the settings for a language and Current reads the installed ones, so
 * comparing the two shows what a Set call or a scope has put in place. SectionIsFree tells whether
 * the section is held at that moment.
 */
#include "db/support/language_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

using kestrova::TLanguageSettingsScope;

namespace {

// The error for a language without a table passes through to the caller, which the test of refused
// languages relies on.
TLanguageSettings Defaults(uint16_t languageId, uint16_t sortId) {
  TLanguageSettings settings;
  GetDefaultLanguageSettings(languageId, sortId, settings);
  return settings;
}

TLanguageSettings Current() {
  TLanguageSettings settings;
  GetLanguageSettings(settings);
  return settings;
}

// Whether another thread could take the language-settings section right now.
bool SectionIsFree() {
  // The attempt must come from another thread: the section is re-entrant, so the thread holding it
  // would succeed. A successful lock is released at once, and join ensures that the result is
  // written before it is read.
  bool free = false;
  std::thread([&] {
    free = kestrova::LanguageSettingsSection()->try_lock();
    if (free) kestrova::LanguageSettingsSection()->unlock();
  }).join();
  return free;
}

class LanguageSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    GetLanguageSettings(FSaved);
    SetLanguageSettings(Defaults(0, 0));
  }
  // The saved settings go back while the library is still running; only then is it shut down.
  void TearDown() override {
    SetLanguageSettings(FSaved);
    ExitSupportFunctions();
  }

 private:
  TLanguageSettings FSaved;
};

}  // namespace

TEST(DefaultLanguageSettings, LanguageZeroHasTheFixedAnsiFormats) {
  const TLanguageSettings s = Defaults(0, 0);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  // Month names count from 0 for January, day names from 0 for Sunday.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.ShortMonthNames[11], "Dec");
  EXPECT_EQ(s.LongMonthNames[8], "September");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
  EXPECT_EQ(Defaults(0, 1), s);  // the sort id does not matter
}

TEST(DefaultLanguageSettings, OtherLanguagesComeFromTheirTables) {
  const TLanguageSettings english = Defaults(0x0409, 0);
  EXPECT_EQ(english.ShortTimeFormat, "h:mm AMPM");  // 12-hour clock without a leading zero
  EXPECT_EQ(english.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(english.ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(english.CurrencyString, "$");
  EXPECT_EQ(english.DateSeparator, '/');

  const TLanguageSettings german = Defaults(0x0407, 0);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ThousandSeparator, '.');
  EXPECT_EQ(german.CurrencyString, "\x80");
  EXPECT_EQ(german.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  // Names are single-byte text, with \xE4 as the a with umlaut. The escape ends before the r,
  // which is not a hexadecimal digit.
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(german.ShortDayNames[0], "So");
  EXPECT_EQ(german.LongDayNames[0], "Sonntag");
  EXPECT_EQ(Defaults(0x0407, 1), german);  // the phone book only sorts differently
}

TEST(DefaultLanguageSettings, LanguagesWithoutTableAreRefused) {
  // The last two pairs name languages that do have a table for sort id 0: an unknown sort id is
  // refused and does not fall back to it.
  for (auto [language, sort] : {std::pair<uint16_t, uint16_t>{0x0411, 0}, {0x0409, 1}, {0x0407, 2}}) {
    try {
      Defaults(language, sort);
      ADD_FAILURE() << language << "/" << sort;
    } catch (const EQORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, QORVEX_CANNOTLOADLDDRV);
    }
  }
}

// Going back to language 0 shows that a second Set replaces the French settings completely.
TEST_F(LanguageSettingsTest, SetThenGetGivesTheSameSettings) {
  const TLanguageSettings french = Defaults(0x040C, 0);
  SetLanguageSettings(french);
  EXPECT_EQ(Current(), french);
  SetLanguageSettings(Defaults(0, 0));
  EXPECT_EQ(Current(), Defaults(0, 0));
}

TEST_F(LanguageSettingsTest, ScopeInstallsAndRestoresEvenWhenAnErrorPasses) {
  const TLanguageSettings before = Current();
  try {
    TLanguageSettingsScope scope(0x0407, 1);
    EXPECT_EQ(Current(), Defaults(0x0407, 1));
    // The section is held for the whole life of the scope, not just while the settings are
    // exchanged.
    EXPECT_FALSE(SectionIsFree());
    {
      TLanguageSettingsScope inner(Defaults(0x0409, 0));  // the section is re-entrant
      EXPECT_EQ(Current().ShortTimeFormat, "h:mm AMPM");
    }
    EXPECT_EQ(Current(), Defaults(0x0407, 1));
    // Unwinding destroys the scope, which must both put back the earlier settings and release the
    // section.
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Current(), before);
  EXPECT_TRUE(SectionIsFree());
}

// No destructor runs for a scope whose constructor throws, so whatever the constructor has locked
// or changed must be undone before the error leaves it.
TEST_F(LanguageSettingsTest, ScopeForALanguageWithoutTableChangesNothing) {
  const TLanguageSettings before = Current();
  EXPECT_THROW(TLanguageSettingsScope scope(0x0411, 0), EQORVEXEngineError);
  EXPECT_EQ(Current(), before);
  EXPECT_TRUE(SectionIsFree());
}

// Locks are counted: after two locks, the first unlock still leaves the section held.
TEST_F(LanguageSettingsTest, LockAndUnlockUseTheSupportLibrarySection) {
  LockLanguageSettings();
  LockLanguageSettings();
  EXPECT_FALSE(SectionIsFree());
  UnlockLanguageSettings();
  EXPECT_FALSE(SectionIsFree());
  UnlockLanguageSettings();
  EXPECT_TRUE(SectionIsFree());
}
