/*
 * Builds the behaviour of a text list on the virtual calls a concrete list supplies: Get,
 * GetCount, Insert, Delete and Clear, with GetObject and PutObject for lists that keep objects.
 * Text, delimited forms, streaming and name=value access are conversions over those calls.
 * Parsing, assigning and the default Exchange, Move and Put run inside Updating, so a derived list
 * is told through SetUpdateState when the outermost batch starts and ends and can hold back the
 * notifications between.
 */
#include "platform/io/strings.h"

#include <algorithm>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/io/file_stream.h"
#include "platform/io/stream.h"
#include "platform/base/text.h"

namespace {

// Blanks and control characters separate unquoted items of a delimited text. The zero byte
// counts among them, so that a text holding one neither ends early nor loops.
bool IsBlank(char c) {
  // The cast matters where char is signed: bytes from 128 up would be negative there and would
  // count as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

namespace kestrova {

// The first differing byte decides, compared as unsigned so that bytes from 128 up sort after
// ASCII. If none differs the shorter text comes first: ab against ABC, ignoring case, agrees for
// two bytes and gives -1.
int CompareLanguage0(std::string_view a, std::string_view b, bool caseSensitive) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char ca = caseSensitive ? a[i] : AnsiUpperChar(a[i]);
    char cb = caseSensitive ? b[i] : AnsiUpperChar(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace kestrova

int TStrings::Add(const std::string& s) {
  int index = GetCount();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, void* object) {
  // A derived Add may place the text somewhere other than the end, so the object goes to the index
  // it returns.
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::AddStrings(const TStrings& strings) {
  // Adding a list to itself must read the texts as they were, not the ones just added.
  std::vector<std::pair<std::string, void*>> items;
  int count = strings.Count();
  items.reserve(count);
  for (int i = 0; i < count; ++i) items.emplace_back(strings.Get(i), strings.GetObject(i));
  Updating([&] {
    // Going through the virtual AddObject lets a sorted list apply its own order and duplicate
    // rule to each text.
    for (auto& [s, object] : items) AddObject(s, object);
  });
}

void TStrings::Assign(const TStrings& source) {
  // Without this, Clear would empty the source before its texts were read.
  if (&source == this) return;
  Updating([&] {
    Clear();
    FDelimiter = source.FDelimiter;
    FQuoteChar = source.FQuoteChar;
    FNameValueSeparator = source.FNameValueSeparator;
    AddStrings(source);
  });
}

// Only the outermost pair reports: two nested updates take the count through 0, 1, 2, 1, 0 and
// call SetUpdateState twice. The call comes before the count rises here and after it falls in
// EndUpdate, so it finds the count at zero both times.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // An unmatched call is ignored, which keeps the count from going negative.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::Exchange(int index1, int index2) {
  Updating([&] {
    // Both lines are read in full before the first Put, because the default Put deletes and
    // reinserts a line.
    std::string s1 = Get(index1);
    std::string s2 = Get(index2);
    void* object1 = GetObject(index1);
    void* object2 = GetObject(index2);
    Put(index1, s2);
    PutObject(index1, object2);
    Put(index2, s1);
    PutObject(index2, object1);
  });
}

int TStrings::IndexOf(const std::string& s) const {
  int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (CompareStrings(Get(i), s) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  int count = GetCount();
  for (int i = 0; i < count; ++i) {
    std::string s = Get(i);
    // The first separator ends the name, so a=b=c has the name a and the value b=c. A line without
    // a separator is never matched, even when its whole text equals the name.
    std::size_t separator = s.find(FNameValueSeparator);
    if (separator != std::string::npos && CompareStrings(s.substr(0, separator), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(void* object) const {
  int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (GetObject(i) == object) return i;
  }
  return -1;
}

void TStrings::InsertObject(int index, const std::string& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // Both indexes are checked before the text is taken out, so a bad target loses nothing.
  std::string s = Get(curIndex);
  void* object = GetObject(curIndex);
  Get(newIndex);
  Updating([&] {
    // Taking the line out first makes newIndex its final place: moving 0 to 2 in A B C leaves B C,
    // and inserting at 2 gives B C A.
    Delete(curIndex);
    InsertObject(newIndex, s, object);
  });
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStrings::LoadFromStream(TStream& stream) {
  std::int64_t size = stream.Size() - stream.Position();
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    std::int64_t done = stream.Read(text.data(), size);
    // Cuts the text to the count Read reports; otherwise the zero bytes that resize put in the
    // unread tail would be parsed as text.
    text.resize(static_cast<std::size_t>(std::max<std::int64_t>(done, 0)));
  }
  // The lines are replaced only after the read, so a read that throws leaves the list as it was.
  SetText(text);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

int TStrings::CompareStrings(const std::string& s1, const std::string& s2) const {
  return kestrova::CompareLanguage0(s1, s2, false);
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  std::size_t separator = s.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : s.substr(0, separator);
}

std::string TStrings::Values(const std::string& name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line = name + FNameValueSeparator + value;
  if (index < 0) {
    Add(line);
  } else {
    // Put changes the text alone, so the line keeps its index and its object.
    Put(index, line);
  }
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  std::size_t separator = s.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : s.substr(separator + 1);
}

std::string TStrings::Text() const {
  std::string text;
  int count = GetCount();
  for (int i = 0; i < count; ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  Updating([&] {
    Clear();
    std::size_t p = 0;
    while (p < text.size()) {
      std::size_t end = text.find_first_of("\r\n", p);
      if (end == std::string_view::npos) end = text.size();
      Add(std::string(text.substr(p, end - p)));
      p = end;
      // CR and a following LF are passed as one break, so a CR LF CR LF b gives a, an empty line
      // and b, while LF followed by CR counts as two breaks. After a final break p equals the size
      // and the loop ends without another line.
      if (p < text.size() && text[p] == '\r') ++p;
      if (p < text.size() && text[p] == '\n') ++p;
    }
  });
}

std::string TStrings::CommaText() const {
  return GetDelimited(',', '"');
}

void TStrings::SetCommaText(std::string_view text) {
  SetDelimited(text, ',', '"');
}

std::string TStrings::DelimitedText() const {
  return GetDelimited(FDelimiter, FQuoteChar);
}

void TStrings::SetDelimitedText(std::string_view text) {
  SetDelimited(text, FDelimiter, FQuoteChar);
}

void TStrings::Put(int index, const std::string& s) {
  // Fetched before Delete, which drops the object together with the line.
  void* object = GetObject(index);
  Updating([&] {
    Delete(index);
    InsertObject(index, s, object);
  });
}

std::string TStrings::GetDelimited(char delimiter, char quote) const {
  int count = GetCount();
  // Without the quotes a list of one empty text would read back as an empty list.
  if (count == 1 && Get(0).empty()) return std::string(2, quote);
  std::string text;
  for (int i = 0; i < count; ++i) {
    // An empty text in a longer list needs no quotes: a, an empty text and b give a,,b with a
    // comma, which SetDelimited reads back as three items.
    if (i > 0) text += delimiter;
    std::string s = Get(i);
    bool needsQuotes = false;
    for (char c : s) {
      if (IsBlank(c) || c == quote || c == delimiter) {
        needsQuotes = true;
        break;
      }
    }
    if (!needsQuotes) {
      text += s;
      continue;
    }
    // With comma and double quote, the text b c becomes "b c" and d"e becomes "d""e", so the
    // parser can tell a quote in the text from the closing one.
    text += quote;
    for (char c : s) {
      if (c == quote) text += quote;
      text += c;
    }
    text += quote;
  }
  return text;
}

void TStrings::SetDelimited(std::string_view text, char delimiter, char quote) {
  Updating([&] {
    Clear();
    std::size_t p = 0;
    std::size_t n = text.size();
    auto skipBlanks = [&] {
      while (p < n && IsBlank(text[p])) ++p;
    };
    skipBlanks();
    // Here p is never at a blank, so each pass moves forward by taking a quoted item, an unquoted
    // one or a delimiter. A blank alone also ends an unquoted item: a b,c gives three items.
    while (p < n) {
      std::string item;
      // A quote has this meaning only at the start of an item; later in an unquoted item it is an
      // ordinary character, so ab"c stays as it is.
      if (text[p] == quote) {
        // Doubled quotes stand for one; a quote that is never closed runs to the end.
        for (++p; p < n; ++p) {
          if (text[p] == quote) {
            // In "a""b" the middle pair adds one quote and the last quote closes the item, giving
            // a"b.
            if (p + 1 < n && text[p + 1] == quote) {
              item += quote;
              ++p;
            } else {
              ++p;
              break;
            }
          } else {
            item += text[p];
          }
        }
      } else {
        std::size_t start = p;
        while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
        item.assign(text.substr(start, p - start));
      }
      // The item is added even when empty, which is how two delimiters in a row produce an empty
      // text.
      Add(item);
      skipBlanks();
      if (p < n && text[p] == delimiter) {
        // A delimiter at the very end stands before one more, empty, item.
        if (p + 1 == n) Add(std::string());
        ++p;
        skipBlanks();
      }
    }
  });
}
