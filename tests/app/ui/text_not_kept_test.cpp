// What the crossing from Qt's texts to the tables' Windows-1252 cannot keep, and how a refusal
// names it: each character once, as written, invisible ones by code, a long list bounded.
#include "app/ui/text_not_kept.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStringList>
#include <string>
#include <vector>

#include "app/ui/qt_text.h"

namespace kestrova::app_tests {
namespace {

// Keeps only the text of each reported character, in the order reported, so a case can compare it
// with a plain list; positions and lengths are checked separately in the first test.
QStringList Characters(const QString& text) {
  QStringList characters;
  for (const TUnkeptCharacter& character : UnkeptCharacters(text)) characters << character.Character;
  return characters;
}

// Unkept lists the characters in order of first appearance, since the comparison is between
// ordered lists.
struct TUnkeptCase {
  const char* Name;
  const char* Text;  // UTF-8
  std::vector<const char*> Unkept;
  const char* Stored;  // what QStringToAnsi makes of the text, Windows-1252
};

TEST(UnkeptCharactersTest, NamesEachCharacterWindows1252LacksOnce) {
  const TUnkeptCase cases[] = {
      {"Windows-1252 letters", "José Núñez", {}, "Jos\xE9 N\xFA\xF1" "ez"},
      {"more of them and the euro sign", "Zoë Ångström €", {}, "Zo\xEB \xC5ngstr\xF6m \x80"},
      {"a question mark of its own", "Who?", {}, "Who?"},
      {"accents written apart", "Jose\xCC\x81 Zoe\xCC\x88", {}, "Jos\xE9 Zo\xEB"},
      {"Cyrillic, repeated letters once", "Юлия Петрова", {"Ю", "л", "и", "я", "П", "е", "т", "р", "о", "в", "а"},
       "???? ???????"},
      {"one letter among Latin ones", "Anna Ивanova", {"И", "в"}, "Anna ??anova"},
      {"an emoji with its skin tone is one character", "Ann 👍🏽!", {"👍🏽"}, "Ann ?" "?!"},
      {"a letter whose accent has no byte", "Zoe\xCC\x8C", {"e\xCC\x8C"}, "Zo?"},
      {"an invisible character", "Ann\xE2\x80\x8B", {"\xE2\x80\x8B"}, "Ann?"},
  };
  for (const TUnkeptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QStringList expected;
    for (const char* character : c.Unkept) expected << QString::fromUtf8(character);
    const QString text = QString::fromUtf8(c.Text);
    EXPECT_EQ(Characters(text), expected);
    // A question mark in the stored text does not by itself mean a loss: "Who?" comes through
    // unchanged with nothing reported, while the emoji and its skin tone together become a single
    // one.
    EXPECT_EQ(QStringToAnsi(text), c.Stored);
  }
  // Where the first of them stands, for selecting it.
  const std::vector<TUnkeptCharacter> unkept = UnkeptCharacters(QString::fromUtf8("Ann 👍🏽 Ю"));
  // Stops the test here if the count is wrong, because the lines below index both elements.
  ASSERT_EQ(unkept.size(), 2u);
  // Positions and lengths count UTF-16 units. "Ann " takes 0 to 3, the emoji and its skin tone are
  // two surrogate pairs at 4 to 7, a space is at 8, and so the Cyrillic letter stands at 9.
  EXPECT_EQ(unkept[0].Position, 4);
  EXPECT_EQ(unkept[0].Length, 4);
  EXPECT_EQ(unkept[1].Position, 9);
}

struct TMessageCase {
  const char* Text;     // UTF-8
  const char* Message;  // as the user reads it, UTF-8
  const char* Logged;   // the exception's own Windows-1252 message
};

TEST(TextNotKeptTest, MessageNamesTheCharactersInTheUsersWords) {
  // The last case has 26 distinct letters: twelve are named and the other 14 are only counted. A
  // single character also changes the wording to "another" instead of "others".
  const TMessageCase cases[] = {
      {"Юлия", "The characters \"Ю\", \"л\", \"и\" and \"я\" cannot be kept in a name here; please use others.",
       "The characters U+042E, U+043B, U+0438 and U+044F cannot be kept in a name here; please use others."},
      {"Ann Ю", "The character \"Ю\" cannot be kept in a name here; please use another.",
       "The character U+042E cannot be kept in a name here; please use another."},
      {"Ann\xE2\x80\x8B",
       "The character U+200B (invisible) cannot be kept in a name here; please use another.",
       "The character U+200B (invisible) cannot be kept in a name here; please use another."},
      {"абвгдежзийклмнопрстуфхцчшщ",
       "The characters \"а\", \"б\", \"в\", \"г\", \"д\", \"е\", \"ж\", \"з\", \"и\", \"й\", \"к\", \"л\" and 14 more "
       "cannot be kept in a name here; please use others.",
       "The characters U+0430, U+0431, U+0432, U+0433, U+0434, U+0435, U+0436, U+0437, U+0438, U+0439, U+043A, "
       "U+043B and 14 more cannot be kept in a name here; please use others."},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const ETextNotKept refusal(UnkeptCharacters(QString::fromUtf8(c.Text)));
    EXPECT_EQ(refusal.Text(), QString::fromUtf8(c.Message));
    // Compares the characters, not the pointers. The message is in Windows-1252, which has no
    // Cyrillic, so it gives code points where Text() quotes the letters.
    EXPECT_STREQ(refusal.what(), c.Logged);
  }
}

TEST(TextNotKeptTest, RefusalSelectsTheFirstCharacterAndKeepsTheText) {
  QLineEdit box;
  box.setText(QString::fromUtf8("Zoë Юлия"));
  try {
    RequireKeptText(box);
    // Reached only when no exception was thrown; an exception of another type is not caught here
    // and fails the test as well.
    ADD_FAILURE() << "accepted";
  } catch (const ETextNotKept&) {
  }
  EXPECT_EQ(box.text(), QString::fromUtf8("Zoë Юлия"));
  // All four letters of the second word are unkept, yet only the first is selected.
  EXPECT_EQ(box.selectedText(), QString::fromUtf8("Ю"));
  box.setText(QString::fromUtf8("Zoë Ångström"));
  EXPECT_NO_THROW(RequireKeptText(box));
}

// A pasted text of thousands of distinct characters is named in a message of a dozen.
TEST(TextNotKeptTest, ManyDistinctCharactersAreNamedBounded) {
  QString text;
  // The loop ends because 0x9FFF is below the largest char16_t; with that maximum as the bound,
  // the counter would wrap to 0 and never stop.
  for (char16_t code = 0x4E00; code <= 0x9FFF; ++code) text += QChar(code);
  // Doubling the text adds repeats but no new characters, so the count must stay at 20992. Twelve
  // of them are named, which leaves the 20980 in the expected ending.
  text += text;
  const std::vector<TUnkeptCharacter> unkept = UnkeptCharacters(text);
  EXPECT_EQ(unkept.size(), 0x9FFFu - 0x4E00u + 1);
  const QString message = ETextNotKept(unkept).Text();
  EXPECT_TRUE(message.endsWith(QStringLiteral(" and 20980 more cannot be kept in a name here; please use others.")))
      << message.toStdString();
}

}  // namespace
}  // namespace kestrova::app_tests
