/*
 * Tests what TStrings builds on top of the few operations a derived list must supply. A minimal
 * list keeps texts and objects in a vector, so text, comma text, name=value access, moving,
 * assigning and streaming all run through base class code. The format tests use tables: round
 * trips check writing and reading against the same string, while read-only cases cover input that
 * the writer would never produce. Random lists then check that quoting loses nothing.
 */
#include "platform/io/strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/io/memory_stream.h"

namespace {

// The smallest list the base class allows: every other operation is the base class's own.
class TPlainStrings : public TStrings {
 public:
  void Clear() override { FItems.clear(); }
  void Delete(int index) override {
    Check(index, FItems.size());
    FItems.erase(FItems.begin() + index);
  }
  void Insert(int index, const std::string& s) override {
    // An insertion may use the index just past the last entry, hence the limit of size + 1.
    Check(index, FItems.size() + 1);
    FItems.insert(FItems.begin() + index, {s, nullptr});
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& item : FItems) lines.push_back(item.first);
    return lines;
  }

 protected:
  std::string Get(int index) const override {
    Check(index, FItems.size());
    return FItems[index].first;
  }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  void* GetObject(int index) const override {
    Check(index, FItems.size());
    return FItems[index].second;
  }
  void PutObject(int index, void* object) override {
    Check(index, FItems.size());
    FItems[index].second = object;
  }

 private:
  // The limit is the first index that is refused, so the caller decides whether the end position
  // counts as valid.
  static void Check(int index, std::size_t limit) {
    if (index < 0 || static_cast<std::size_t>(index) >= limit) throw EListError("bad index");
  }
  std::vector<std::pair<std::string, void*>> FItems;
};

using Lines = std::vector<std::string>;

// Add is not overridden, so each text reaches the vector through the Insert above.
void Fill(TStrings& list, const Lines& lines) {
  list.Clear();
  for (const auto& s : lines) list.Add(s);
}

void* P(std::uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

}  // namespace

TEST(StringsText, WritesEveryLineWithCrLfAndReadsAnyLineBreak) {
  struct Case {
    Lines lines;
    std::string text;
  };
  // Both directions.
  const Case roundTrips[] = {
      {{}, ""},
      {{""}, "\r\n"},
      {{"", ""}, "\r\n\r\n"},
      {{"a", "b"}, "a\r\nb\r\n"},
      {{"  padded  ", "\xE9t\xE9"}, "  padded  \r\n\xE9t\xE9\r\n"},
  };
  // Every line is closed by a break, including the last, which keeps a list of one empty line
  // ("\r\n") apart from an empty list ("").
  for (const auto& c : roundTrips) {
    TPlainStrings list;
    Fill(list, c.lines);
    EXPECT_EQ(list.Text(), c.text);
    TPlainStrings back;
    back.SetText(c.text);
    EXPECT_EQ(back.Lines(), c.lines) << c.text;
  }
  // Reading only.
  const Case reads[] = {
      {{"a", "b"}, "a\nb"},
      {{"a", "b"}, "a\rb"},
      {{"a", "", "b"}, "a\r\n\r\nb"},
      {{"a", "", "b"}, "a\n\rb"},
      {{"a"}, "a\r\n"},
      {{"a", ""}, "a\n\n"},
      {{"a", ""}, "a\r\r\n"},
      {{std::string("a\0b", 3)}, std::string("a\0b", 3)},
  };
  // A CR followed by LF is one break, but LF followed by CR is two, so "a\n\rb" has an empty line
  // in the middle. A final break closes the last line and starts no new one, and a zero byte is
  // ordinary text.
  for (const auto& c : reads) {
    TPlainStrings list;
    list.SetText(c.text);
    EXPECT_EQ(list.Lines(), c.lines) << c.text;
  }
}

TEST(StringsCommaText, QuotesWhatWouldNotReadBackAndRoundTrips) {
  struct Case {
    Lines lines;
    std::string text;
  };
  const Case roundTrips[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"", "", ""}, ",,"},
      {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"plain", "x"}, "plain,x"},
      {{"a b"}, "\"a b\""},
      {{" lead", "trail "}, "\" lead\",\"trail \""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"\""}, "\"\"\"\""},
      {{"x,y", "z"}, "\"x,y\",z"},
      {{"line\r\nnext"}, "\"line\r\nnext\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"\xE9l\xE8ve", "na\xEFve"}, "\xE9l\xE8ve,na\xEFve"},
      {{"mid\"quote"}, "\"mid\"\"quote\""},
  };
  // A single empty text is written as a quoted pair, because an empty string already means an
  // empty list. Two empty texts need no quotes, as the lone comma shows there are two. Quotes
  // inside a quoted text are doubled.
  for (const auto& c : roundTrips) {
    TPlainStrings list;
    Fill(list, c.lines);
    EXPECT_EQ(list.CommaText(), c.text);
    TPlainStrings back;
    back.SetCommaText(c.text);
    EXPECT_EQ(back.Lines(), c.lines) << c.text;
  }
  const Case reads[] = {
      {{}, "   "},
      {{"a", "b"}, "a b"},
      {{"a", "b"}, "  a ,  b  "},
      {{"ab", "cd"}, "\"ab\"cd"},
      {{"a", "b"}, "\"a\",\"b\""},
      {{"unterminated, to the end"}, "\"unterminated, to the end"},
      {{"a", "b"}, std::string("a\0b", 3)},
      {{std::string("a\0b", 3)}, std::string("\"a\0b\"", 5)},
  };
  // Outside quotes, blanks and a zero byte separate items and blanks around a comma are dropped. A
  // closing quote ends its item even with no separator after it, so "ab"cd gives two. A missing
  // closing quote takes the rest of the string.
  for (const auto& c : reads) {
    TPlainStrings list;
    list.SetCommaText(c.text);
    EXPECT_EQ(list.Lines(), c.lines) << c.text;
  }
}

TEST(StringsDelimitedText, UsesTheListsDelimiterAndQuoteButCommaTextDoesNot) {
  TPlainStrings list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  Fill(list, {"a,b", "it's", "c;d", "e f"});
  // The comma is plain text here, while the quote character, the delimiter and the space force
  // quoting.
  EXPECT_EQ(list.DelimitedText(), "a,b;'it''s';'c;d';'e f'");
  EXPECT_EQ(list.CommaText(), "\"a,b\",it's,c;d,\"e f\"");
  // Writing the comma text must leave the list's own delimiter in place.
  EXPECT_EQ(list.Delimiter(), ';');
  TPlainStrings back;
  back.SetDelimiter(';');
  back.SetQuoteChar('\'');
  back.SetDelimitedText(list.DelimitedText());
  EXPECT_EQ(back.Lines(), list.Lines());
}

TEST(StringsDelimitedText, RandomListsRoundTrip) {
  // The length is given because the last character is a zero byte, at which the constructor
  // without a length would stop.
  const std::string alphabet("ab ,\"';\r\n\t\xE9\0", 12);
  std::mt19937 rng(5);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  for (int round = 0; round < 2000; ++round) {
    // Between none and five lines of up to six characters, so empty lists and lists of empty texts
    // turn up as well.
    Lines lines(pick(5));
    for (auto& s : lines) {
      int length = pick(6);
      for (int i = 0; i < length; ++i) s += alphabet[pick(static_cast<int>(alphabet.size()) - 1)];
    }
    TPlainStrings list;
    Fill(list, lines);
    TPlainStrings back;
    back.SetCommaText(list.CommaText());
    ASSERT_EQ(back.Lines(), lines) << list.CommaText();
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    back.SetDelimiter(';');
    back.SetQuoteChar('\'');
    back.SetDelimitedText(list.DelimitedText());
    ASSERT_EQ(back.Lines(), lines) << list.DelimitedText();
  }
}

TEST(StringsNameValue, FindsNamesCaseInsensitivelyAndEditsValues) {
  TPlainStrings list;
  Fill(list, {"Host=example", "novalue", "Port=80", "Empty=", "=anon"});
  EXPECT_EQ(list.IndexOfName("PORT"), 2);
  // A text without a separator has no name at all, whereas "=anon" has an empty name and is found
  // by "".
  EXPECT_EQ(list.IndexOfName("novalue"), -1);
  EXPECT_EQ(list.IndexOfName(""), 4);
  EXPECT_EQ(list.Values("host"), "example");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.Names(0), "Host");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "80");
  EXPECT_EQ(list.ValueFromIndex(3), "");
  list.SetValues("port", "8080");
  // An unknown name is added at the end. Reading it back splits at the first separator, so the
  // value keeps its own "=".
  list.SetValues("User", "me=you");
  // The empty value deletes the "Host" entry, while "Empty=" stays because nothing was set on it.
  list.SetValues("HOST", "");
  EXPECT_EQ(list.Lines(), (Lines{"novalue", "port=8080", "Empty=", "=anon", "User=me=you"}));
  EXPECT_EQ(list.Values("user"), "me=you");
  list.SetNameValueSeparator(':');
  list.Add("Key:v");
  EXPECT_EQ(list.Values("key"), "v");
}

TEST(StringsBase, PutExchangeAndMoveKeepObjectsAndRefuseBadIndexes) {
  TPlainStrings list;
  for (int i = 0; i < 4; ++i) list.AddObject(std::string(1, static_cast<char>('a' + i)), P(i + 1));
  list.SetStrings(1, "B");
  EXPECT_EQ(list.Objects(1), P(2));
  list.Exchange(0, 3);
  EXPECT_EQ(list.Lines(), (Lines{"d", "B", "c", "a"}));
  EXPECT_EQ(list.Objects(0), P(4));
  EXPECT_EQ(list.Objects(3), P(1));
  list.Move(0, 2);
  // "d" is taken out first and then put in at index 2 of the remaining B, c, a.
  EXPECT_EQ(list.Lines(), (Lines{"B", "c", "d", "a"}));
  EXPECT_EQ(list.Objects(2), P(4));
  EXPECT_THROW(list.Move(1, 4), EListError);
  // Index 4 is past the end. It must be refused before "c" is taken out, or the failed move would
  // lose that entry.
  EXPECT_EQ(list.Lines(), (Lines{"B", "c", "d", "a"}));
  EXPECT_EQ(list.IndexOf("C"), 1);
  EXPECT_EQ(list.IndexOfObject(P(1)), 3);
  EXPECT_EQ(list.IndexOfObject(P(99)), -1);
}

TEST(StringsBase, AssignAndAddStringsCopyTextsObjectsAndSettings) {
  TPlainStrings source;
  source.SetDelimiter('|');
  source.AddObject("one", P(1));
  source.AddObject("two", P(2));
  TPlainStrings target;
  target.Add("old");
  target.Assign(source);
  EXPECT_EQ(target.Lines(), (Lines{"one", "two"}));
  EXPECT_EQ(target.Objects(1), P(2));
  EXPECT_EQ(target.Delimiter(), '|');
  // Clearing the target before reading the source would leave nothing to copy here.
  target.Assign(target);
  EXPECT_EQ(target.Lines(), (Lines{"one", "two"}));
  // The list grows while it is being read, so only the two entries present at the start may be
  // added.
  target.AddStrings(target);
  EXPECT_EQ(target.Lines(), (Lines{"one", "two", "one", "two"}));
  EXPECT_EQ(target.Objects(3), P(2));
}

TEST(StringsStream, SavesTextAndLoadsFromThePositionToTheEnd) {
  TPlainStrings list;
  Fill(list, {"first", "", "third"});
  TMemoryStream stream;
  stream.WriteBuffer("XYZ", 3);
  list.SaveToStream(stream);
  // The saved text is 7 + 2 + 7 = 16 bytes, each line with its CR and LF, written after the three
  // bytes already there.
  EXPECT_EQ(stream.Size(), 3 + 16);
  // Skips the prefix; loading from 0 would make the first line "XYZfirst".
  stream.SetPosition(3);
  TPlainStrings back;
  back.Add("replaced");
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Lines(), list.Lines());
  EXPECT_EQ(stream.Position(), stream.Size());
}
