/*
 * Cuts text into words in one pass over its bytes and supplies the character sets that can steer
 * the cut. BuildWordList gathers a word byte by byte and hands it to StoreWord, which keeps one
 * integer per entry in the list's object slot: an offset, or in count mode a running count.
 * WordListValue reads that integer back, so these slots must never be followed as pointers.
 */
#include "db/support/word_lists.h"

#include <algorithm>
#include <cstddef>

#include "db/support/language_string_list.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/io/strings.h"

namespace {

// The most a word's count may reach: the count is stored as a 16-bit number.
constexpr int32_t MaxWordCount = 65535;
constexpr unsigned char Wildcard = '*';

void* AsObject(int32_t value) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

void StoreWord(TLanguageStringList& list, const std::string& word, int32_t offset, bool countMode) {
  if (!countMode) {
    list.AddObject(word, AsObject(offset));
    return;
  }
  const int index = list.IndexOf(word);
  if (index < 0) {
    list.AddObject(word, AsObject(1));
  } else {
    // The old count is at most 65535, so adding 1 before the cap cannot overflow.
    list.SetObjects(index, AsObject(std::min(WordListValue(list, index) + 1, MaxWordCount)));
  }
}

}  // namespace

void BuildWordList(std::string_view text, int32_t length, TLanguageStringList& list,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool countMode, bool wildcards) {
  list.Clear();
  // A negative length is raised to 0 before the cast, which would otherwise turn it into a huge
  // size.
  const std::size_t end = std::min(text.size(), static_cast<std::size_t>(std::max(length, 0)));
  std::string word;
  std::size_t wordStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool wildcard = wildcards && c == Wildcard;
    // The space test comes first, so a character in both sets ends the word. With "-" in neither
    // set, "well-known" gives the one word "wellknown".
    if (spaceChars.Contains(c) && !wildcard) {
      if (!word.empty()) StoreWord(list, word, static_cast<int32_t>(wordStart), countMode);
      word.clear();
    } else if (includeChars.Contains(c) || wildcard) {
      // The offset is that of the first kept character: "(cat" with "(" in neither set gives 1.
      if (word.empty()) wordStart = i;
      // Characters past the limit are dropped while the word stays open, so a long word's tail
      // never becomes a second word.
      if (static_cast<int32_t>(word.size()) < kestrova::MaxTextWordLength)
        word.push_back(static_cast<char>(c));
    }
  }
  // The last word has no space after it to store it.
  if (!word.empty()) StoreWord(list, word, static_cast<int32_t>(wordStart), countMode);
}

int32_t WordListValue(const TStrings& list, int index) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(list.Objects(index)));
}

void GetDefaultTextIndexParams(TStrings& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
  stopWords.SetCapacity(static_cast<int>(StopWordsArray.size()));
  for (const char* word : StopWordsArray) stopWords.Add(word);
  spaceChars = GetDefaultTextIndexSpaceChars();
  includeChars = GetDefaultTextIndexIncludeChars();
}

TCharSet GetDefaultTextIndexSpaceChars() {
  // Fixed character classes: worked out once, then only read, by any thread.
  static const TCharSet defaults = [] {
    TCharSet set;
    set.IncludeRange(1, 32);
    for (unsigned c = 33; c <= 255; ++c) {
      if (IsSpace(static_cast<char>(c))) set.Include(static_cast<uint8_t>(c));
    }
    return set;
  }();
  return defaults;
}

TCharSet GetDefaultTextIndexIncludeChars() {
  static const TCharSet defaults = [] {
    TCharSet set;
    for (unsigned c = 33; c <= 255; ++c) {
      if (IsAlphaNumeric(static_cast<char>(c))) set.Include(static_cast<uint8_t>(c));
    }
    return set;
  }();
  return defaults;
}

std::string CharSetToString(const TCharSet& set) {
  std::string text;
  for (unsigned c = 1; c <= 255; ++c) {
    if (set.Contains(static_cast<uint8_t>(c))) text.push_back(static_cast<char>(c));
  }
  return text;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.Include(static_cast<uint8_t>(c));
  return set;
}

bool CompareTStrings(uint16_t languageId, uint16_t sortId, const TStrings* a, const TStrings* b) {
  // With a null on either side, the pointers are equal only when both are null.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Count() != b->Count()) return false;
  for (int i = 0; i < a->Count(); ++i) {
    if (OSCompareStrings(languageId, sortId, a->Strings(i), b->Strings(i), 0, true) != 0) return false;
  }
  return true;
}
