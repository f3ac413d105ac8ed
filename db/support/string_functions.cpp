/*
 * Matches patterns and cuts, pads, replaces and splits texts, paths and file names. The three
 * public matchers only choose wildcards and a character comparison, then run the same MatchPattern
 * loop. The expression-value functions first cut their texts at a zero byte through UpToZero,
 * while the short-string and path functions work on the whole text and pass results through
 * ToShortString. The internal slash and extension helpers return views or positions into their
 * argument, so that argument must outlive them. The file helpers at the end need the open-file
 * registry to exist and raise an error otherwise.
 */
#include "db/support/string_functions.h"

#include <algorithm>

#include "db/support/errors.h"
#include "db/support/file_list.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "platform/io/file_system.h"
#include "platform/io/strings.h"
#include "platform/base/text.h"

using kestrova::UpToZero;

namespace {

constexpr std::size_t NoPosition = std::string_view::npos;
// Outside 0 to 255, the range in which MatchString stores an escape, so that an escape byte of 255
// is not mistaken for no escape.
constexpr int NoChar = -1;

// ---------------------------------------------------------------------------------------------
// Pattern matching. LIKE, MatchString and the operating system's file patterns are one language:
// a multiple wildcard, an optional single wildcard, an optional escape and ordinary characters.

struct TPatternRules {
  char Multiple;
  int Single;  // NoChar when there is none
  int Escape;  // NoChar when there is none
};

enum class TTokenKind { Literal, Single, Multiple };

struct TPatternToken {
  TTokenKind Kind;
  // Compared with the text only for a Literal; for an escaped character it is the one after the
  // escape.
  char Char;
  std::size_t Width;  // pattern characters the token takes
};

// The token that starts at pattern position p. An escape counts only when a character follows it.
TPatternToken TokenAt(std::string_view pattern, std::size_t p, const TPatternRules& rules) {
  const char c = pattern[p];
  // Tested before the wildcards, so an escaped wildcard becomes a literal: with "\" as the escape,
  // "\%" is one token of width 2 that matches "%". An escape at the very end of the pattern falls
  // through and is read like any other character there.
  if (rules.Escape != NoChar && c == static_cast<char>(rules.Escape) && p + 1 < pattern.size()) {
    return {TTokenKind::Literal, pattern[p + 1], 2};
  }
  if (c == rules.Multiple) return {TTokenKind::Multiple, c, 1};
  if (rules.Single != NoChar && c == static_cast<char>(rules.Single)) return {TTokenKind::Single, c, 1};
  return {TTokenKind::Literal, c, 1};
}

// Greedy matching that, on a mismatch, lets the last multiple wildcard take one more character.
// Going back to an earlier wildcard can never help: whatever it could take, the last one can
// take as well. So the work is bounded by text length times pattern length, where the plain
// recursive definition is exponential.
template <typename TSameChar>
bool MatchPattern(std::string_view text, std::string_view pattern, const TPatternRules& rules,
                  const TSameChar& sameChar) {
  // Example: text "abcbd", pattern "a%bd". After "a" the wildcard starts with an empty run and "b"
  // matches, but "d" fails against "c". The run then grows to "b" and to "bc", after which "bd"
  // matches the rest and both positions reach their ends.
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t afterWildcard = NoPosition;  // pattern position after the last multiple wildcard
  std::size_t wildcardText = 0;            // text position where that wildcard's run ends
  while (t < text.size()) {
    if (p < pattern.size()) {
      const TPatternToken token = TokenAt(pattern, p, rules);
      if (token.Kind == TTokenKind::Multiple) {
        p += token.Width;
        // The wildcard takes no text yet; these two positions are where matching resumes when
        // something after it fails. A later wildcard overwrites them.
        afterWildcard = p;
        wildcardText = t;
        continue;
      }
      if (token.Kind == TTokenKind::Single || sameChar(text[t], token.Char)) {
        ++t;
        p += token.Width;
        continue;
      }
    }
    // Reached on a mismatch and also when the pattern is used up while text remains. Without an
    // earlier wildcard nothing can absorb the difference.
    if (afterWildcard == NoPosition) return false;
    p = afterWildcard;
    t = ++wildcardText;
  }
  // The text is used up, so what is left of the pattern must be able to match nothing: "ab"
  // matches "ab%%" but not "ab_".
  while (p < pattern.size()) {
    const TPatternToken token = TokenAt(pattern, p, rules);
    if (token.Kind != TTokenKind::Multiple) return false;
    p += token.Width;
  }
  return true;
}

bool SameCharIgnoringCase(char a, char b) {
  // The plain comparison comes first, so equal bytes need no case conversion.
  return a == b || AnsiUpperChar(a) == AnsiUpperChar(b);
}

// ---------------------------------------------------------------------------------------------
// Helpers.

std::string ReplaceAll(std::string_view text, char from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      result += to;
    } else {
      result += c;
    }
  }
  return result;
}

// The second argument is a set of single characters, not a substring: each character of the text
// found in it is dropped.
std::string Without(std::string_view text, std::string_view removed) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (removed.find(c) == NoPosition) result += c;
  }
  return result;
}

// Trailing separators go, but a path made of separators alone keeps one: it names the root.
std::string_view WithoutTrailingSlashes(std::string_view path, bool all) {
  std::size_t end = path.size();
  // Stopping at 1 is what keeps the root: "///" becomes "/" when all is set and "//" when it is
  // not. An empty path stays empty.
  while (end > 1 && path[end - 1] == '/') {
    --end;
    if (!all) break;
  }
  return path.substr(0, end);
}

// Unlike the trailing counterpart this has no guard for the root, so "/" becomes empty.
std::string_view WithoutLeadingSlashes(std::string_view path, bool all) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') {
    ++start;
    if (!all) break;
  }
  return path.substr(start);
}

// The position of the extension's dot in the name: the last "." after the last "/".
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == NoPosition) return NoPosition;
  const std::size_t slash = name.rfind('/');
  // A dot in a directory name is no extension: in "a.b/c" the dot at 1 lies before the slash at 3.
  // A name that starts with its only dot, such as ".cfg", is all extension.
  if (slash != NoPosition && dot < slash) return NoPosition;
  return dot;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Patterns.

bool LikeString(uint16_t languageId, uint16_t sortId, std::string_view text, std::string_view pattern) {
  constexpr TPatternRules Like{'%', '_', NoChar};
  // Cut before matching, so wildcards cannot reach bytes behind a zero byte. MatchString and
  // WildcardMatch make no such cut.
  text = UpToZero(text);
  pattern = UpToZero(pattern);
  if (languageId == 0) {
    return MatchPattern(text, pattern, Like, [](char a, char b) { return a == b; });
  }
  return MatchPattern(text, pattern, Like,
                      [&](char a, char b) { return CompareChar(languageId, sortId, a, b) == 0; });
}

bool MatchString(std::string_view name, std::string_view pattern, bool sqlMode, std::string_view escape) {
  // The conversion to unsigned char keeps bytes from 128 up positive, clear of NoChar; TokenAt
  // converts back to char before comparing.
  const int escapeChar = escape.size() == 1 ? static_cast<unsigned char>(escape[0]) : NoChar;
  const TPatternRules rules = sqlMode ? TPatternRules{'%', '_', escapeChar} : TPatternRules{'*', NoChar, escapeChar};
  return MatchPattern(name, pattern, rules, SameCharIgnoringCase);
}

bool WildcardMatch(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  constexpr TPatternRules FileNames{'*', '?', NoChar};
  if (caseInsensitive) return MatchPattern(text, pattern, FileNames, SameCharIgnoringCase);
  return MatchPattern(text, pattern, FileNames, [](char a, char b) { return a == b; });
}

// ---------------------------------------------------------------------------------------------
// Texts of expression values.

int32_t PosString(std::string_view subText, std::string_view text) {
  subText = UpToZero(subText);
  text = UpToZero(text);
  // find reports an empty text at position 0, which would come out as 1, so this case is answered
  // first.
  if (subText.empty()) return 0;
  const std::size_t at = text.find(subText);
  return at == NoPosition ? 0 : static_cast<int32_t>(at + 1);
}

int32_t OccursString(std::string_view subText, std::string_view text) {
  subText = UpToZero(subText);
  text = UpToZero(text);
  // Also keeps the loop below finite: with an empty subText the search would never move on.
  if (subText.empty()) return 0;
  int32_t count = 0;
  // Continues behind the whole occurrence, so "aa" is found twice in "aaaa" and "ana" once in
  // "banana".
  for (std::size_t at = text.find(subText); at != NoPosition; at = text.find(subText, at + subText.size())) {
    ++count;
  }
  return count;
}

int64_t CalculateReplaceSize(std::string_view oldText, std::string_view newText, std::string_view text) {
  oldText = UpToZero(oldText);
  newText = UpToZero(newText);
  text = UpToZero(text);
  // Replacing "a" by "bbb" in "banana" gives 6 + 3 * (3 - 1) = 12. The lengths are subtracted as
  // signed numbers because a shorter newText makes the difference negative.
  const int64_t occurrences = OccursString(oldText, text);
  return static_cast<int64_t>(text.size()) +
         occurrences * (static_cast<int64_t>(newText.size()) - static_cast<int64_t>(oldText.size()));
}

std::string ReplaceString(std::string_view oldText, std::string_view newText, std::string_view text) {
  oldText = UpToZero(oldText);
  newText = UpToZero(newText);
  text = UpToZero(text);
  // An empty oldText would occur everywhere and nowhere; the size calculation counts it as never.
  if (oldText.empty() || oldText == newText) return std::string(text);
  std::string result;
  // OccursString steps through the text just as the loop below does, so this is the exact final
  // length and the appends need no further allocation.
  result.reserve(static_cast<std::size_t>(CalculateReplaceSize(oldText, newText, text)));
  std::size_t from = 0;
  // The search runs over the original text from behind the last occurrence, so inserted text is
  // never replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(oldText); at != NoPosition; at = text.find(oldText, from)) {
    result.append(text.substr(from, at - from));
    result.append(newText);
    from = at + oldText.size();
  }
  result.append(text.substr(from));
  return result;
}

std::string& TrimString(std::string& text, char c) {
  // The right side goes first, so the left trim has fewer characters to move. The returned
  // reference is the caller's own string.
  return LeftTrimString(RightTrimString(text, c), c);
}

std::string& LeftTrimString(std::string& text, char c) {
  // Only the size of the view is used, so resizing the string it points into does no harm.
  text.resize(UpToZero(text).size());
  const std::size_t first = text.find_first_not_of(c);
  // No other character found means the text is empty or made of c alone, and all of it goes.
  text.erase(0, first == NoPosition ? text.size() : first);
  return text;
}

std::string& RightTrimString(std::string& text, char c) {
  text.resize(UpToZero(text).size());
  const std::size_t last = text.find_last_not_of(c);
  text.resize(last == NoPosition ? 0 : last + 1);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Short strings.

std::string PadLeft(std::string_view text, int32_t length, char c) {
  const int64_t wanted = std::min<int64_t>(length, static_cast<int64_t>(ShortStringMax));
  // Signed 64-bit arithmetic lets a negative length give a negative count, which ends below
  // instead of becoming a huge size. "42" padded to 5 with "0" has 3 missing and gives "00042"; a
  // length of 300 counts as 255.
  const int64_t missing = wanted - static_cast<int64_t>(text.size());
  if (missing <= 0) return ToShortString(text);
  return std::string(static_cast<std::size_t>(missing), c) + std::string(text);
}

std::string PadRight(std::string_view text, int32_t length, char c) {
  const int64_t wanted = std::min<int64_t>(length, static_cast<int64_t>(ShortStringMax));
  const int64_t missing = wanted - static_cast<int64_t>(text.size());
  if (missing <= 0) return ToShortString(text);
  return std::string(text) + std::string(static_cast<std::size_t>(missing), c);
}

std::string Replicate(std::string_view text, int32_t count) {
  std::string result;
  // Stops once the result is full, so a huge count costs no more than a small one: "abc" ends
  // after 85 copies, at 255 characters. An empty text would never fill it and is left out at once.
  for (int32_t i = 0; i < count && !text.empty() && result.size() < ShortStringMax; ++i) result += text;
  return ToShortString(result);
}

std::string GetLeft(std::string_view text, int32_t n) {
  if (n <= 0) return {};
  return ToShortString(text.substr(0, static_cast<std::size_t>(n)));
}

std::string GetRight(std::string_view text, int32_t n) {
  if (n <= 0) return {};
  // Limiting the count to the text's size keeps the subtraction below from wrapping around.
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(n));
  return ToShortString(text.substr(text.size() - count));
}

std::string Substr(std::string_view text, int32_t start, int32_t count) {
  if (count <= 0) return {};
  const std::size_t first = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  // substr throws for a position past the end, so such a start is answered here. For "abcdef",
  // start 3 and count 2, first is 2 and the result is "cd".
  if (first >= text.size()) return {};
  return ToShortString(text.substr(first, static_cast<std::size_t>(count)));
}

int32_t At(std::string_view subText, std::string_view text) {
  if (subText.empty()) return 0;
  const std::size_t at = text.find(subText);
  return at == NoPosition ? 0 : static_cast<int32_t>(at + 1);
}

int32_t Rat(std::string_view subText, std::string_view text) {
  if (subText.empty()) return 0;
  const std::size_t at = text.rfind(subText);
  return at == NoPosition ? 0 : static_cast<int32_t>(at + 1);
}

std::string Extract(std::string& text, std::string_view separator) {
  // An empty separator counts as not found. find would report it at 0 and nothing would be
  // removed, so a caller that loops until the text is empty would never finish.
  const std::size_t at = separator.empty() ? NoPosition : text.find(separator);
  std::string part;
  if (at == NoPosition) {
    // Swapping with the empty part hands over the whole text and empties it in one step.
    part.swap(text);
  } else {
    part = text.substr(0, at);
    text.erase(0, at + separator.size());
  }
  // Only the returned part is cut; the text has already lost the full part, so characters beyond
  // 255 are dropped and do not turn up in the next call.
  return ToShortString(part);
}

void StringToList(std::string text, TStrings& list) {
  // The text is a copy of the caller's, which Extract uses up. For "a  b " the loop adds "a", an
  // empty item and "b", and then nothing is left.
  list.Clear();
  while (!text.empty()) list.Add(Extract(text, " "));
}

std::string ListToString(const TStrings& list) {
  std::string result;
  for (int i = 0; i < list.Count(); ++i) {
    // Depends on the index and not on the result being filled, so an empty first item still gets
    // its blank: an empty item and "a" give " a".
    if (i > 0) result += ' ';
    result += ReplaceAll(list[i], '"', "\"\"");
    // Whatever follows would be cut off anyway.
    if (result.size() > ShortStringMax) break;
  }
  return ToShortString(result);
}

std::string ParseOriginTable(std::string_view name) {
  // The first dot decides here and in ParseOriginField: "a.b.c" splits into "a" and "b.c".
  const std::size_t dot = name.find('.');
  return dot == NoPosition ? std::string() : ToShortString(name.substr(0, dot));
}

std::string ParseOriginField(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == NoPosition ? std::string() : ToShortString(name.substr(dot + 1));
}

std::string StripCRLFs(std::string_view text) {
  return ToShortString(Without(text, "\r\n"));
}

std::string StripQuotes(std::string_view text) {
  return ToShortString(Without(text, "\"'"));
}

std::string ExpandQuotes(char quote, std::string_view text) {
  if (quote != '"' && quote != '\'') return ToShortString(text);
  return ToShortString(ReplaceAll(text, quote, std::string(2, quote)));
}

std::string ConvertQuotes(char quote, std::string_view text) {
  const auto isQuote = [quote](char c) {
    // The condition covers both comparisons before the question mark: a given quote matches only
    // itself, any other argument accepts either kind. A pair must still be two of the same
    // character, so a double quote next to a single one stays.
    return quote == '"' || quote == '\'' ? c == quote : c == '"' || c == '\'';
  };
  // Scanning from the end: of an odd run of quotes, the single one left is the first.
  std::string result(text);
  for (std::size_t i = result.size(); i > 1; --i) {
    if (isQuote(result[i - 1]) && result[i - 2] == result[i - 1]) {
      result.erase(i - 1, 1);
      // Together with the loop's own step this skips the quote that was kept, so it cannot pair up
      // again: four quotes in a row become two, and three also become two.
      --i;
    }
  }
  return ToShortString(result);
}

std::string Escape(std::string_view text) {
  return ToShortString(ReplaceAll(text, '\\', "\\\\"));
}

// ---------------------------------------------------------------------------------------------
// Paths.

std::string ConvertSlashes(std::string_view path) {
  return ToShortString(ReplaceAll(path, '\\', "/"));
}

std::string StripSlash(std::string_view path) {
  return ToShortString(Without(path, "/"));
}

std::string AddBS(std::string_view path) {
  std::string result = Trim(path);
  // An empty path stays empty; a slash added to it would name the root.
  if (!result.empty() && result.back() != '/') result += '/';
  return ToShortString(result);
}

std::string RemoveBS(std::string_view path) {
  // Takes one separator only: "a//" becomes "a/", while "/" stays.
  return ToShortString(WithoutTrailingSlashes(Trim(path), false));
}

std::string RemoveLeadingBS(std::string_view path) {
  return ToShortString(WithoutLeadingSlashes(Trim(path), false));
}

std::string RemoveAllTrailingBS(std::string_view path) { return ToShortString(kestrova::WithoutAllTrailingBS(path)); }

std::string RemoveAllLeadingBS(std::string_view path) {
  return ToShortString(WithoutLeadingSlashes(Trim(path), true));
}

std::string RemoveAllBS(std::string_view path) {
  // Kept in a named string because the view below points into it. Once the leading separators are
  // gone, a path of separators alone is already empty.
  const std::string trimmed = Trim(path);
  std::string_view rest = WithoutLeadingSlashes(trimmed, true);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return ToShortString(rest);
}

std::string AddFS(std::string_view path) {
  return AddBS(path);
}

std::string RemoveFS(std::string_view path) {
  return RemoveBS(path);
}

std::string RemoveLastDir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == NoPosition) return ToShortString(path);
  // "/data/x" becomes "/data" and "/data" becomes "/". A trailing separator counts as the last
  // one, so "/data/" loses only that.
  return ToShortString(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string RemoveDriveRoot(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon == NoPosition) {
    const std::size_t slash = path.find('/');
    return ToShortString(slash == NoPosition ? path : path.substr(slash + 1));
  }
  // Searched on its own, since ":/" need not be at the first colon. "C:/data/x" gives "data/x" and
  // "C:data" gives "data".
  const std::size_t root = path.find(":/");
  return ToShortString(root == NoPosition ? path.substr(colon + 1) : path.substr(root + 2));
}

bool ContainsDirectory(std::string_view name) {
  return name.empty() || name.find_first_of(":/") != NoPosition;
}

std::string ExtractFileRoot(std::string_view name, std::string_view extension) {
  const std::size_t dot = ExtensionDot(name);
  if (dot == NoPosition) return ToShortString(name);
  // Both sides of the comparison include the dot: "a/b.DAT" with ".dat" gives "a/b". The directory
  // part is kept; StripFilePathAndExtension removes it beforehand.
  if (!extension.empty() && !SameText(name.substr(dot), extension)) return ToShortString(name);
  return ToShortString(name.substr(0, dot));
}

std::string StripFilePathAndExtension(std::string_view name, std::string_view extension) {
  return ExtractFileRoot(kestrova::FsBaseName(name), extension);
}

std::string EnsureFileExt(std::string_view name, std::string_view expectedExtension,
                          std::string_view newExtension) {
  std::string result = Trim(name);
  // Taken after trimming, since the position must fit the string that is resized. With ".dat"
  // expected and ".idx" new, "t.dat" becomes "t.idx" and "t.tmp" becomes "t.tmp.idx".
  const std::size_t dot = ExtensionDot(result);
  if (dot != NoPosition && SameText(std::string_view(result).substr(dot), expectedExtension)) {
    result.resize(dot);
  }
  return ToShortString(result + std::string(newExtension));
}

// ---------------------------------------------------------------------------------------------
// Files.

namespace {

// The process's open-file registry, which exists while the support library is started.
TFileList& Registry() {
  // Asked for anew on each call rather than kept, as the registry can come and go with the support
  // library. The dereference below relies on RaiseError not returning.
  TFileList* registry = kestrova::FileRegistry();
  if (registry == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
  return *registry;
}

}  // namespace

bool IsSpace(char c) {
  // Blanks, tabs and line ends are not in the set, whatever the name suggests, and neither is the
  // zero byte, because the view ends before the literal's terminator.
  return std::string_view("*+,-./:;<=>\\`").find(c) != std::string_view::npos;
}

void ListFiles(TStrings& list, const std::string& pattern, bool inMemory, bool withExtensions) {
  // Without a registry this raises before the list is touched.
  Registry().GetFileNames(inMemory, pattern, withExtensions, list);
}

bool FileNameExists(const std::string& name, bool inMemory) {
  return Registry().FileExists(name, inMemory);
}

std::string GetTempFileName(const std::string& directory, const std::string& extension, bool inMemory) {
  // The loop has no limit of its own: it ends with a free name, or with an error once a candidate
  // is too long, which a long directory can cause at n = 0.
  for (uint64_t n = 0;; ++n) {
    const std::string candidate = kestrova::TempFileCandidate(directory, extension, n);
    // Names only grow with n, and cut to a short string every further one would be this one.
    if (candidate.size() > ShortStringMax) RaiseError(QORVEX_OSENOENT, {}, {}, {}, ToShortString(candidate));
    if (!FileNameExists(candidate, inMemory)) return candidate;
  }
}

namespace kestrova {

std::string_view UpToZero(std::string_view text) {
  // The result shares the caller's bytes and copies nothing, so it is valid only as long as they
  // are.
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view WithoutAllTrailingBS(std::string_view path) {
  // Works on a view of the caller's path, so the result can be returned without a copy: " /a// "
  // gives "/a", and "//" gives "/".
  return WithoutTrailingSlashes(TrimmedView(path), true);
}

}  // namespace kestrova
