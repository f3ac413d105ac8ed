#include "db/support/string_functions.h"

#include "platform/text.h"

namespace {

bool SameChar(char a, char b, bool caseInsensitive) {
  return a == b || (caseInsensitive && AnsiUpperChar(a) == AnsiUpperChar(b));
}

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

}  // namespace

bool WildcardMatch(const std::string& text, const std::string& pattern, bool caseInsensitive) {
  // Greedy scan that, on a mismatch, lets the last "*" swallow one more character: linear in
  // practice and never exponential, unlike the plain recursive form.
  size_t t = 0;
  size_t p = 0;
  size_t starPattern = std::string::npos;
  size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || SameChar(text[t], pattern[p], caseInsensitive))) {
      ++p;
      ++t;
    } else if (starPattern != std::string::npos) {
      p = starPattern + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string AddBS(const std::string& path) {
  std::string result = Trim(path);
  if (!result.empty() && result.back() != '/') result += '/';
  return ToShortString(result);
}

std::string ExtractFileRoot(const std::string& name, const std::string& extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return ToShortString(name);
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos && dot < slash) return ToShortString(name);
  if (!extension.empty() && AnsiUpperCase(name.substr(dot)) != AnsiUpperCase(extension)) {
    return ToShortString(name);
  }
  return ToShortString(name.substr(0, dot));
}
