// Team files built to cost the XML reader the most for their size: each construct the reader
// handles, repeated or stretched until the file has about the size asked for. Shared by the team
// file reader's tests and its benchmark. Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::test_support {

struct THostileTeamFile {
  const char* Name;
  std::function<std::string(size_t bytes)> Build;  // a file of about (never more than) bytes
};

namespace hostile {

// What repeats fills bytes, less room for what comes before and after it.
inline std::string Repeated(const std::string& head, const std::string& unit, const std::string& tail, size_t bytes) {
  std::string document = head;
  const size_t room = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  document.reserve(head.size() + room + tail.size());
  for (size_t k = 0; k + unit.size() <= room; k += unit.size()) document += unit;
  return document + tail;
}

// One run of a single character stretched to fill bytes.
inline std::string Stretched(const std::string& head, char fill, const std::string& tail, size_t bytes) {
  const size_t room = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return head + std::string(room, fill) + tail;
}

// The k-th attribute name: distinct, and as short as names go.
inline std::string NameNumber(size_t k) {
  static const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string next = first + "0123456789";
  std::string name(1, first[k % first.size()]);
  for (k /= first.size(); k > 0; k /= next.size()) {
    --k;
    name += next[k % next.size()];
  }
  return name;
}

inline std::string Attributes(size_t bytes) {
  std::string document = "<Teams><Team1Name";
  for (size_t k = 0; document.size() + 32 < bytes; ++k) document += " " + NameNumber(k) + "=''";
  return document + ">Ohio</Team1Name></Teams>";
}

inline std::string EntityDeclarations(size_t bytes) {
  std::string document = "<!DOCTYPE Teams [";
  for (size_t k = 0; document.size() + 64 < bytes; ++k) document += "<!ENTITY " + NameNumber(k) + " 'x'>";
  return document + "]><Teams><Team1Name>&a;</Team1Name></Teams>";
}

// Entities each referring to the next, the last one external: the reference to the first reaches
// it. The names start with "e", so that none is a predefined entity ("gt").
inline std::string EntityChainToAnExternalOne(size_t bytes) {
  std::string document = "<!DOCTYPE Teams [";
  size_t k = 0;
  for (; document.size() + 96 < bytes; ++k)
    document += "<!ENTITY e" + NameNumber(k) + " '&e" + NameNumber(k + 1) + ";'>";
  return document + "<!ENTITY e" + NameNumber(k) + " SYSTEM 'x'>]><Teams><Team1Name>&ea;</Team1Name></Teams>";
}

// One entity referring to as many others as fit, the last of them external.
inline std::string EntityOfManyReferences(size_t bytes) {
  std::string document = "<!DOCTYPE Teams [<!ENTITY x SYSTEM 'x'><!ENTITY e '";
  for (size_t k = 0; document.size() + 64 < bytes; ++k) document += "&e" + NameNumber(k) + ";";
  return document + "&x;'>]><Teams><Team1Name>&e;</Team1Name></Teams>";
}

// An ASCII document in UTF-16, little-endian, with its byte-order mark; each "~" of it becomes a
// high surrogate without its low half.
inline std::string Utf16WithLoneSurrogates(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) bytes += c == '~' ? std::string("\x00\xD8", 2) : std::string{c, '\0'};
  return bytes;
}

}  // namespace hostile

// The files, by the construct each stretches. A name says what the file holds.
inline const std::vector<THostileTeamFile>& HostileTeamFiles() {
  using namespace hostile;
  static const std::vector<THostileTeamFile> files = {
      {"entity literal of character reference starts",
       [](size_t n) {
         return Repeated("<!DOCTYPE Teams [<!ENTITY e \"", "&#", ";\">]><Teams><Team1Name>x</Team1Name></Teams>", n);
       }},
      {"entity literal of one long character reference",
       [](size_t n) {
         return Stretched("<!DOCTYPE Teams [<!ENTITY e \"&#", '0', "60;\">]><Teams><Team1Name>&e;</Team1Name></Teams>", n);
       }},
      {"character reference of a million digits",
       [](size_t n) { return Stretched("<Teams><Team1Name>&#", '0', "65;</Team1Name></Teams>", n); }},
      {"character references",
       [](size_t n) { return Repeated("<Teams><Team1Name>", "&#65;", "</Team1Name></Teams>", n); }},
      {"references to one long entity",
       [](size_t n) {
         return Repeated("<!DOCTYPE Teams [<!ENTITY e \"" + std::string(4000, 'x') + "\">]><Teams><Team1Name>", "&e;",
                         "</Team1Name></Teams>", n);
       }},
      {"references to one short entity",
       [](size_t n) {
         return Repeated("<!DOCTYPE Teams [<!ENTITY e \"x\">]><Teams><Team1Name>", "&e;", "</Team1Name></Teams>", n);
       }},
      {"references in attribute values",
       [](size_t n) {
         return Repeated("<!DOCTYPE Teams [<!ENTITY e \"" + std::string(4000, 'x') + "\">]><Teams><Team1Name a='", "&e;",
                         "'>Ohio</Team1Name></Teams>", n);
       }},
      {"entities nested in entities",
       [](size_t n) {
         return Repeated("<!DOCTYPE Teams [<!ENTITY a \"" + std::string(400, 'x') +
                             "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><Teams><Team1Name>",
                         "&b;", "</Team1Name></Teams>", n);
       }},
      {"a document type inside the root",
       [](size_t n) { return Repeated("<Teams><!DOCTYPE x [<!ENTITY e \"", "&#", ";\">]></Teams>", n); }},
      {"entity declarations", [](size_t n) { return EntityDeclarations(n); }},
      {"a chain of entities to an external one", [](size_t n) { return EntityChainToAnExternalOne(n); }},
      {"an entity of many references", [](size_t n) { return EntityOfManyReferences(n); }},
      {"comments",
       [](size_t n) { return Repeated("<Teams><Team1Name>", "x<!-- c -->", "</Team1Name></Teams>", n); }},
      {"a comment that does not end", [](size_t n) { return Stretched("<Teams><!--", '-', "", n); }},
      {"CDATA sections",
       [](size_t n) { return Repeated("<Teams><Team1Name>", "x<![CDATA[<>]]>", "</Team1Name></Teams>", n); }},
      {"a CDATA section that does not end", [](size_t n) { return Stretched("<Teams><![CDATA[", ']', "", n); }},
      {"processing instructions",
       [](size_t n) { return Repeated("<Teams><Team1Name>", "x<?p?>", "</Team1Name></Teams>", n); }},
      {"a processing instruction that does not end", [](size_t n) { return Stretched("<Teams><?p", '?', "", n); }},
      {"attributes of one element", [](size_t n) { return hostile::Attributes(n); }},
      {"a long element name",
       [](size_t n) {
         const std::string name = "T" + std::string(n / 2 - 16, 'x');
         return "<Teams><" + name + ">x</" + name + "></Teams>";
       }},
      {"a long attribute name",
       [](size_t n) { return Stretched("<Teams><Team1Name a", 'x', "=''>Ohio</Team1Name></Teams>", n); }},
      {"a long entity name",
       [](size_t n) {
         const std::string name = "e" + std::string(n / 2 - 40, 'x');
         return "<!DOCTYPE Teams [<!ENTITY " + name + " 'Ohio'>]><Teams><Team1Name>&" + name + ";</Team1Name></Teams>";
       }},
      {"deep nesting", [](size_t n) { return Repeated("<Teams>", "<a>", "", n); }},
      {"a long text", [](size_t n) { return Stretched("<Teams><Team1Name>", 'x', "</Team1Name></Teams>", n); }},
      {"a long run of white space",
       [](size_t n) { return Stretched("<Teams><Team1Name>a", ' ', "b</Team1Name></Teams>", n); }},
      // A refusal on the last of very many lines: its line is counted over the whole file.
      {"lines ended by carriage returns alone",
       [](size_t n) { return Repeated("<Teams>", "<Team1Name>Ohio</Team1Name>\r", "</Teams>", n); }},
      {"a byte not in UTF-8 on the last line",
       [](size_t n) {
         return Repeated("\xEF\xBB\xBF<Teams>", "<Team1Name>Ohio</Team1Name>\r\n", "\xFF</Teams>", n);
       }},
      {"a lone surrogate on the last line of UTF-16",
       [](size_t n) {
         const std::string unit = "<Team1Name>Ohio</Team1Name>\r";
         return Utf16WithLoneSurrogates(Repeated("<Teams>", unit, "~</Teams>", n / 2 - 1));
       }},
      {"an attribute named twice on the last line",
       [](size_t n) {
         return Repeated("<Teams>", "<Team1Name>Ohio</Team1Name>\r", "<a b='1' b='2'/></Teams>", n);
       }},
  };
  return files;
}

}  // namespace kestrova::test_support
