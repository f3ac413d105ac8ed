// Writes platform/base/collation_tables.cpp: for every language of the language list (Windows
// language ids) and sort order, the collation elements of the 256 Windows-1252 bytes, the
// contractions, the case maps and the number, date and time formats, taken from ICU.
//
// Usage: collation_generator <output file>
// (or: cmake --build <build folder> --target collation_tables, which writes the file in the
// source tree). The tool checks every table it makes against ICU's own comparisons of random
// texts before writing anything, and fails when they disagree.
//
// Nothing else links ICU: the tables are kept as source, so the order of indexes on disk never
// changes with the machine or a library upgrade. Re-run only to change the tables on purpose.

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/normalizer2.h>
#include <unicode/smpdtfmt.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/collation.h"

using kestrova::CollationMaxContraction;
using kestrova::CollationMaxElements;
using kestrova::TCaseMaps;
using kestrova::TCollation;
using kestrova::TCollationChar;
using kestrova::TCollationContraction;
using kestrova::TCollationElement;
using kestrova::TCollationTable;

namespace {

// ---------------------------------------------------------------------------------------------
// The languages.

struct TLanguage {
  uint16_t Id;
  uint16_t Sort;
  const char* Name;
  const char* CollationLocale;  // ICU locale of the sort order
  const char* FormatLocale;     // ICU locale of the case maps and formats
};

// Windows language id -> ICU locale. Choices where the two do not meet one to one:
// Spanish (Castilian) 0x040A is the traditional sort ("ch" and "ll" as letters of their own);
// Spanish (Modern) 0x0C0A the modern one; English (Caribbean) takes Barbados for its formats,
// since ICU has no region "Caribbean"; Serbian (Latin) and (Cyrillic) take Serbia. Sort id 1
// of the five German languages is the phone-book order.
const TLanguage Languages[] = {
    {0x0436, 0, "Afrikaans", "af_ZA", "af_ZA"},
    {0x041C, 0, "Albanian", "sq_AL", "sq_AL"},
    {0x0401, 0, "Arabic (Saudi Arabia)", "ar_SA", "ar_SA"},
    {0x0801, 0, "Arabic (Iraq)", "ar_IQ", "ar_IQ"},
    {0x0C01, 0, "Arabic (Egypt)", "ar_EG", "ar_EG"},
    {0x1001, 0, "Arabic (Libya)", "ar_LY", "ar_LY"},
    {0x1401, 0, "Arabic (Algeria)", "ar_DZ", "ar_DZ"},
    {0x1801, 0, "Arabic (Morocco)", "ar_MA", "ar_MA"},
    {0x1C01, 0, "Arabic (Tunisia)", "ar_TN", "ar_TN"},
    {0x2001, 0, "Arabic (Oman)", "ar_OM", "ar_OM"},
    {0x2401, 0, "Arabic (Yemen)", "ar_YE", "ar_YE"},
    {0x2801, 0, "Arabic (Syria)", "ar_SY", "ar_SY"},
    {0x2C01, 0, "Arabic (Jordan)", "ar_JO", "ar_JO"},
    {0x3001, 0, "Arabic (Lebanon)", "ar_LB", "ar_LB"},
    {0x3401, 0, "Arabic (Kuwait)", "ar_KW", "ar_KW"},
    {0x3801, 0, "Arabic (U.A.E)", "ar_AE", "ar_AE"},
    {0x3C01, 0, "Arabic (Bahrain)", "ar_BH", "ar_BH"},
    {0x4001, 0, "Arabic (Qatar)", "ar_QA", "ar_QA"},
    {0x042D, 0, "Basque", "eu_ES", "eu_ES"},
    {0x0423, 0, "Belarusian", "be_BY", "be_BY"},
    {0x0402, 0, "Bulgarian", "bg_BG", "bg_BG"},
    {0x0403, 0, "Catalan", "ca_ES", "ca_ES"},
    {0x041A, 0, "Croatian", "hr_HR", "hr_HR"},
    {0x0405, 0, "Czech", "cs_CZ", "cs_CZ"},
    {0x0406, 0, "Danish", "da_DK", "da_DK"},
    {0x0413, 0, "Dutch (Standard)", "nl_NL", "nl_NL"},
    {0x0813, 0, "Dutch (Belgian)", "nl_BE", "nl_BE"},
    {0x0409, 0, "English (USA)", "en_US", "en_US"},
    {0x0809, 0, "English (UK)", "en_GB", "en_GB"},
    {0x0C09, 0, "English (Australian)", "en_AU", "en_AU"},
    {0x1009, 0, "English (Canadian)", "en_CA", "en_CA"},
    {0x1409, 0, "English (New Zealand)", "en_NZ", "en_NZ"},
    {0x1809, 0, "English (Irish)", "en_IE", "en_IE"},
    {0x1C09, 0, "English (South Africa)", "en_ZA", "en_ZA"},
    {0x2009, 0, "English (Jamaica)", "en_JM", "en_JM"},
    {0x2409, 0, "English (Caribbean)", "en_BB", "en_BB"},
    {0x2809, 0, "English (Belize)", "en_BZ", "en_BZ"},
    {0x2C09, 0, "English (Trinidad)", "en_TT", "en_TT"},
    {0x0425, 0, "Estonian", "et_EE", "et_EE"},
    {0x0438, 0, "Faeroese", "fo_FO", "fo_FO"},
    {0x0429, 0, "Farsi", "fa_IR", "fa_IR"},
    {0x040B, 0, "Finnish", "fi_FI", "fi_FI"},
    {0x040C, 0, "French (Standard)", "fr_FR", "fr_FR"},
    {0x080C, 0, "French (Belgian)", "fr_BE", "fr_BE"},
    {0x0C0C, 0, "French (Canadian)", "fr_CA", "fr_CA"},
    {0x100C, 0, "French (Swiss)", "fr_CH", "fr_CH"},
    {0x140C, 0, "French (Luxembourg)", "fr_LU", "fr_LU"},
    {0x0407, 0, "German (Standard)", "de_DE", "de_DE"},
    {0x0407, 1, "German (Standard)", "de@collation=phonebook", "de_DE"},
    {0x0807, 0, "German (Swiss)", "de_CH", "de_CH"},
    {0x0807, 1, "German (Swiss)", "de@collation=phonebook", "de_CH"},
    {0x0C07, 0, "German (Austrian)", "de_AT", "de_AT"},
    {0x0C07, 1, "German (Austrian)", "de@collation=phonebook", "de_AT"},
    {0x1007, 0, "German (Luxembourg)", "de_LU", "de_LU"},
    {0x1007, 1, "German (Luxembourg)", "de@collation=phonebook", "de_LU"},
    {0x1407, 0, "German (Liechtenstein)", "de_LI", "de_LI"},
    {0x1407, 1, "German (Liechtenstein)", "de@collation=phonebook", "de_LI"},
    {0x0408, 0, "Greek", "el_GR", "el_GR"},
    {0x040D, 0, "Hebrew", "he_IL", "he_IL"},
    {0x040E, 0, "Hungarian", "hu_HU", "hu_HU"},
    {0x040F, 0, "Icelandic", "is_IS", "is_IS"},
    {0x0421, 0, "Indonesian", "id_ID", "id_ID"},
    {0x0410, 0, "Italian (Standard)", "it_IT", "it_IT"},
    {0x0810, 0, "Italian (Swiss)", "it_CH", "it_CH"},
    {0x0426, 0, "Latvian", "lv_LV", "lv_LV"},
    {0x0427, 0, "Lithuanian", "lt_LT", "lt_LT"},
    {0x0414, 0, "Norwegian (Bokmal)", "nb_NO", "nb_NO"},
    {0x0814, 0, "Norwegian (Nynorsk)", "nn_NO", "nn_NO"},
    {0x0415, 0, "Polish", "pl_PL", "pl_PL"},
    {0x0816, 0, "Portuguese (Standard)", "pt_PT", "pt_PT"},
    {0x0416, 0, "Portuguese (Brazilian)", "pt_BR", "pt_BR"},
    {0x0418, 0, "Romanian", "ro_RO", "ro_RO"},
    {0x0419, 0, "Russian", "ru_RU", "ru_RU"},
    {0x081A, 0, "Serbian (Latin)", "sr_Latn_RS", "sr_Latn_RS"},
    {0x0C1A, 0, "Serbian (Cyrillic)", "sr_Cyrl_RS", "sr_Cyrl_RS"},
    {0x041B, 0, "Slovak", "sk_SK", "sk_SK"},
    {0x0424, 0, "Slovenian", "sl_SI", "sl_SI"},
    {0x040A, 0, "Spanish (Castilian)", "es_ES@collation=traditional", "es_ES"},
    {0x080A, 0, "Spanish (Mexican)", "es_MX", "es_MX"},
    {0x0C0A, 0, "Spanish (Modern)", "es_ES", "es_ES"},
    {0x100A, 0, "Spanish (Guatemala)", "es_GT", "es_GT"},
    {0x140A, 0, "Spanish (Costa Rica)", "es_CR", "es_CR"},
    {0x180A, 0, "Spanish (Panama)", "es_PA", "es_PA"},
    {0x1C0A, 0, "Spanish (Dominican Republic)", "es_DO", "es_DO"},
    {0x200A, 0, "Spanish (Venezuela)", "es_VE", "es_VE"},
    {0x240A, 0, "Spanish (Colombia)", "es_CO", "es_CO"},
    {0x280A, 0, "Spanish (Peru)", "es_PE", "es_PE"},
    {0x2C0A, 0, "Spanish (Argentina)", "es_AR", "es_AR"},
    {0x300A, 0, "Spanish (Ecuador)", "es_EC", "es_EC"},
    {0x340A, 0, "Spanish (Chile)", "es_CL", "es_CL"},
    {0x380A, 0, "Spanish (Uruguay)", "es_UY", "es_UY"},
    {0x3C0A, 0, "Spanish (Paraguay)", "es_PY", "es_PY"},
    {0x400A, 0, "Spanish (Bolivia)", "es_BO", "es_BO"},
    {0x440A, 0, "Spanish (El Salvador)", "es_SV", "es_SV"},
    {0x480A, 0, "Spanish (Honduras)", "es_HN", "es_HN"},
    {0x4C0A, 0, "Spanish (Nicaragua)", "es_NI", "es_NI"},
    {0x500A, 0, "Spanish (Puerto Rico)", "es_PR", "es_PR"},
    {0x041D, 0, "Swedish (Standard)", "sv_SE", "sv_SE"},
    {0x081D, 0, "Swedish (Finland)", "sv_FI", "sv_FI"},
    {0x041E, 0, "Thai", "th_TH", "th_TH"},
    {0x041F, 0, "Turkish", "tr_TR", "tr_TR"},
    {0x0422, 0, "Ukranian", "uk_UA", "uk_UA"},
    {0x042A, 0, "Vietnamese", "vi_VN", "vi_VN"},
};

// ---------------------------------------------------------------------------------------------
// Windows-1252.

// 0x80-0x9F; the five bytes that Windows-1252 leaves undefined stand for the C1 controls of
// the same value.
const char16_t High1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t Decode(uint8_t b) {
  return (b >= 0x80 && b < 0xA0) ? High1252[b - 0x80] : static_cast<char16_t>(b);
}

std::optional<uint8_t> EncodeChar(UChar32 c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (int i = 0; i < 32; ++i)
    if (High1252[i] == c) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

bool IsBidiMark(UChar32 c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

// A text of ICU in Windows-1252; bidirectional marks are dropped, and with `spacesAsNbsp` the
// narrow and thin spaces become the no-break space (0xA0), the nearest character there is.
std::optional<std::string> Encode(const icu::UnicodeString& text, bool spacesAsNbsp = false) {
  std::string result;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    UChar32 c = text.char32At(i);
    if (IsBidiMark(c)) continue;
    if (spacesAsNbsp && (c == 0x202F || c == 0x2009 || c == 0x2007)) c = 0xA0;
    const auto b = EncodeChar(c);
    if (!b) return std::nullopt;
    result.push_back(static_cast<char>(*b));
  }
  return result;
}

icu::UnicodeString DecodeText(const std::string& text) {
  icu::UnicodeString result;
  for (char c : text) result.append(Decode(static_cast<uint8_t>(c)));
  return result;
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string Hex(const std::string& text) {
  std::string result;
  char buffer[8];
  for (char c : text) {
    std::snprintf(buffer, sizeof buffer, "%s%02X", result.empty() ? "" : " ",
                  static_cast<uint8_t>(c));
    result += buffer;
  }
  return result;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "collation_generator: %s\n", message.c_str());
  std::exit(1);
}

void Check(UErrorCode status, const std::string& what) {
  if (U_FAILURE(status)) Fail(what + ": " + u_errorName(status));
}

// ---------------------------------------------------------------------------------------------
// Collation elements from ICU.

struct TRawElement {
  uint32_t Primary;
  uint32_t Secondary;
  uint32_t Case;  // 0 lower, 1 mixed, 2 upper
  bool operator==(const TRawElement&) const = default;
};

// ICU's element iterator hands out 64-bit elements in 32-bit halves: the first holds the high
// 16 bits of the primary, the high byte of the secondary and the case bits with the high
// tertiary bits; a continuation (low bits 0xC0) holds the rest. Elements without primary and
// secondary weight play no part here.
std::vector<TRawElement> RawElements(const icu::RuleBasedCollator& collator,
                                     const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::CollationElementIterator> it(
      collator.createCollationElementIterator(text));
  std::vector<TRawElement> all;
  for (;;) {
    const int32_t half = it->next(status);
    Check(status, "collation element iterator");
    if (half == icu::CollationElementIterator::NULLORDER) break;
    const uint32_t h = static_cast<uint32_t>(half);
    if ((h & 0xC0) == 0xC0 && !all.empty()) {
      all.back().Primary |= h >> 16;
      all.back().Secondary |= (h >> 8) & 0xFF;
      continue;
    }
    all.push_back({h & 0xFFFF0000u, ((h >> 8) & 0xFF) << 8, (h & 0xFF) >> 6});
  }
  std::vector<TRawElement> result;
  for (const auto& e : all)
    if (e.Primary != 0 || e.Secondary != 0) result.push_back(e);
  return result;
}

std::unique_ptr<icu::RuleBasedCollator> OpenCollator(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(locale), status));
  Check(status, std::string("collator of ") + locale);
  auto* rb = dynamic_cast<icu::RuleBasedCollator*>(c.get());
  if (rb == nullptr) Fail(std::string("no rule-based collator for ") + locale);
  c.release();
  // Punctuation and spaces count as characters, as in a string sort.
  rb->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  Check(status, "alternate handling");
  return std::unique_ptr<icu::RuleBasedCollator>(rb);
}

std::unique_ptr<icu::RuleBasedCollator> Variant(const icu::RuleBasedCollator& base,
                                                UColAttributeValue strength, bool caseLevel) {
  std::unique_ptr<icu::RuleBasedCollator> c(base.clone());
  UErrorCode status = U_ZERO_ERROR;
  c->setAttribute(UCOL_STRENGTH, strength, status);
  c->setAttribute(UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, status);
  Check(status, "collator attributes");
  return c;
}

// ---------------------------------------------------------------------------------------------
// One collation table, held while it is built and checked.

struct TBuiltTable {
  std::vector<TCollationContraction> Contractions;
  TCollationTable Table{};
  std::string Text;  // the table as emitted, minus its name: two equal texts are one table
};

TCollationElement Pack(uint32_t primary, uint32_t accent, uint32_t caseWeight) {
  return (primary << 16) | (accent << 8) | caseWeight;
}

std::unique_ptr<TBuiltTable> BuildTable(const TLanguage& language) {
  auto collator = OpenCollator(language.CollationLocale);
  UErrorCode status = U_ZERO_ERROR;
  const bool upperFirst = collator->getAttribute(UCOL_CASE_FIRST, status) == UCOL_UPPER_FIRST;
  const bool backward = collator->getAttribute(UCOL_FRENCH_COLLATION, status) == UCOL_ON;
  Check(status, "collator attributes");

  std::vector<std::vector<TRawElement>> chars(256);
  for (int b = 0; b < 256; ++b)
    chars[b] = RawElements(*collator, icu::UnicodeString(Decode(static_cast<uint8_t>(b))));

  // Contractions: ICU's strings made only of Windows-1252 characters whose elements differ
  // from those of their characters one by one.
  icu::UnicodeSet contractionSet;
  // With prefixes: a character that sorts differently after another (the middle dot after
  // "l") is a contraction of the two here.
  ucol_getContractionsAndExpansions(collator->toUCollator(), contractionSet.toUSet(), nullptr,
                                    true, &status);
  Check(status, "contractions");
  std::map<std::string, std::vector<TRawElement>> contractions;
  icu::UnicodeSetIterator it(contractionSet);
  while (it.next()) {
    if (!it.isString()) continue;
    const icu::UnicodeString& s = it.getString();
    const auto bytes = Encode(s);
    if (!bytes || bytes->size() < 2 || static_cast<int32_t>(bytes->size()) != s.length()) continue;
    auto elements = RawElements(*collator, s);
    std::vector<TRawElement> apart;
    for (char c : *bytes) {
      const auto& e = chars[static_cast<uint8_t>(c)];
      apart.insert(apart.end(), e.begin(), e.end());
    }
    if (elements == apart) continue;
    if (bytes->size() > CollationMaxContraction)
      Fail(std::string(language.CollationLocale) + ": contraction too long: " + Utf8(s));
    contractions[*bytes] = std::move(elements);
  }

  // Primary weights become ranks in ICU's order. A language may move a script ahead of
  // others, which the raw weights do not show; then the ranks come from comparing texts that
  // each carry one primary weight alone. Otherwise the raw weights are in order.
  std::map<uint32_t, icu::UnicodeString> witness;
  auto offer = [&](const icu::UnicodeString& text, const std::vector<TRawElement>& elements) {
    uint32_t primary = 0;
    int count = 0;
    for (const auto& e : elements)
      if (e.Primary != 0) {
        primary = e.Primary;
        ++count;
      }
    if (count == 1 && !witness.count(primary)) witness[primary] = text;
  };
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  Check(status, "normalizer");
  for (int b = 0; b < 256; ++b) {
    const icu::UnicodeString one(Decode(static_cast<uint8_t>(b)));
    offer(one, chars[b]);
    const icu::UnicodeString parts = nfkd->normalize(one, status);
    Check(status, "normalize");
    for (int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
      const icu::UnicodeString part(parts.char32At(i));
      offer(part, RawElements(*collator, part));
    }
  }
  for (const auto& [text, elements] : contractions) offer(DecodeText(text), elements);

  std::set<uint32_t> primaries;
  std::set<uint32_t> secondaries;
  auto collect = [&](const std::vector<TRawElement>& elements) {
    for (const auto& e : elements) {
      if (e.Primary != 0) primaries.insert(e.Primary);
      if (e.Secondary != 0) secondaries.insert(e.Secondary);
    }
  };
  for (const auto& e : chars) collect(e);
  for (const auto& [text, e] : contractions) collect(e);

  auto primaryOnly = Variant(*collator, UCOL_PRIMARY, false);
  std::vector<uint32_t> order(primaries.begin(), primaries.end());
  int32_t reorderCodes[64];
  const bool reordered = collator->getReorderCodes(reorderCodes, 64, status) != 0;
  Check(status, "reorder codes");
  std::map<uint32_t, uint32_t> primaryRank;
  uint32_t rank = 0;
  if (reordered) {
    for (uint32_t p : order)
      if (!witness.count(p))
        Fail(std::string(language.CollationLocale) + ": no text carries primary weight " +
             std::to_string(p));
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      UErrorCode s = U_ZERO_ERROR;
      return primaryOnly->compare(witness[a], witness[b], s) == UCOL_LESS;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
      UErrorCode s = U_ZERO_ERROR;
      if (i == 0 ||
          primaryOnly->compare(witness[order[i - 1]], witness[order[i]], s) != UCOL_EQUAL)
        ++rank;
      primaryRank[order[i]] = rank;
    }
  } else {
    for (uint32_t p : order) primaryRank[p] = ++rank;
  }
  if (rank > 0xFFFF) Fail("too many primary weights");
  std::map<uint32_t, uint32_t> secondaryRank;
  rank = 0;
  for (uint32_t s : secondaries) secondaryRank[s] = ++rank;
  if (rank > 0xFF) Fail("too many accent weights");

  auto pack = [&](const std::vector<TRawElement>& raw, TCollationElement* out, uint8_t& count,
                  const std::string& what) {
    if (raw.size() > CollationMaxElements)
      Fail(std::string(language.CollationLocale) + ": too many elements for " + what);
    count = static_cast<uint8_t>(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto& e = raw[i];
      out[i] = Pack(e.Primary ? primaryRank[e.Primary] : 0,
                    e.Secondary ? secondaryRank[e.Secondary] : 0,
                    upperFirst ? 2 - e.Case : e.Case);
    }
  };

  auto built = std::make_unique<TBuiltTable>();
  for (const auto& [text, raw] : contractions) {
    TCollationContraction k{};
    k.Length = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), k.Text);
    pack(raw, k.Elements, k.ElementCount, "contraction " + Hex(text));
    built->Contractions.push_back(k);
  }
  // std::map keeps the strings in byte order, so contractions of one first byte are adjacent.
  TCollationTable& table = built->Table;
  for (int b = 0; b < 256; ++b) {
    TCollationChar& c = table.Chars[b];
    pack(chars[b], c.Elements, c.ElementCount, "byte " + std::to_string(b));
    for (std::size_t i = 0; i < built->Contractions.size(); ++i) {
      if (static_cast<uint8_t>(built->Contractions[i].Text[0]) != b) continue;
      if (c.ContractionCount == 0) c.ContractionFirst = static_cast<uint16_t>(i);
      ++c.ContractionCount;
    }
  }
  table.Contractions = built->Contractions.data();
  table.ContractionCount = static_cast<uint16_t>(built->Contractions.size());
  table.BackwardAccents = backward;
  return built;
}

// ---------------------------------------------------------------------------------------------
// Checking a table against ICU.

struct TChecker {
  const TLanguage& Language;
  const TCollation& Collation;
  std::unique_ptr<icu::RuleBasedCollator> Letters;        // accents and case ignored
  std::unique_ptr<icu::RuleBasedCollator> LettersCase;    // accents ignored, case counts
  std::unique_ptr<icu::RuleBasedCollator> LettersAccents;  // accents, then case
  int Failures = 0;

  static int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

  void Expect(const char* what, const std::string& a, const std::string& b, int ours,
              int icu) {
    if (ours == icu) return;
    if (++Failures <= 12)
      std::fprintf(stderr, "%s (%s): %s [%s] vs [%s]: ours %d, ICU %d\n", Language.Name,
                   Language.CollationLocale, what, Hex(a).c_str(), Hex(b).c_str(), ours, icu);
  }

  void ComparePair(const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    const auto ua = DecodeText(a);
    const auto ub = DecodeText(b);
    Expect("case-insensitive", a, b, Collation.Compare(a, b, true),
           Sign(Letters->compare(ua, ub, status)));
    Expect("case-sensitive", a, b, Collation.Compare(a, b, false),
           Sign(LettersCase->compare(ua, ub, status)));
    Check(status, "compare");
  }

  // Every byte that sorts as several letters, spelled with the letters of single bytes where
  // there are such, each confirmed by ICU as equal to its spelling when accents and case are
  // ignored. Returns them as "ß=ss" in UTF-8, for the reader of the generated file.
  std::vector<std::string> Expansions() {
    const TCollationTable& t = *Collation.Table;
    std::map<uint32_t, char> letterOf;  // primary weight -> the first byte that is that letter alone
    for (int b = 255; b >= 0; --b) {
      const TCollationChar& c = t.Chars[b];
      int letters = 0;
      for (std::size_t i = 0; i < c.ElementCount; ++i) letters += (c.Elements[i] >> 16) != 0;
      if (letters == 1 && c.ElementCount == 1 && (c.Elements[0] & 0xFF) == 0)
        letterOf[c.Elements[0] >> 16] = static_cast<char>(b);
    }
    std::vector<std::string> result;
    for (int b = 0; b < 256; ++b) {
      const TCollationChar& c = t.Chars[b];
      std::string spelling;
      bool spelled = true;
      for (std::size_t i = 0; i < c.ElementCount; ++i) {
        const uint32_t p = c.Elements[i] >> 16;
        if (p == 0) continue;
        const auto it = letterOf.find(p);
        if (it == letterOf.end()) spelled = false;
        else spelling.push_back(it->second);
      }
      if (!spelled || spelling.size() < 2) continue;
      const std::string one(1, static_cast<char>(b));
      UErrorCode status = U_ZERO_ERROR;
      if (Letters->compare(DecodeText(one), DecodeText(spelling), status) != UCOL_EQUAL) {
        ++Failures;
        std::fprintf(stderr, "%s: ICU does not sort %s as %s\n", Language.CollationLocale,
                     Hex(one).c_str(), Hex(spelling).c_str());
      }
      result.push_back(Utf8(DecodeText(one)) + "=" + Utf8(DecodeText(spelling)));
    }
    return result;
  }

  void Run(std::mt19937& random) {
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        const std::string ta(1, static_cast<char>(a));
        const std::string tb(1, static_cast<char>(b));
        UErrorCode status = U_ZERO_ERROR;
        Expect("char without accents", ta, tb,
               Collation.CompareCharNoAccent(ta[0], tb[0]),
               Sign(LettersCase->compare(DecodeText(ta), DecodeText(tb), status)));
        Expect("char", ta, tb, Collation.CompareChar(ta[0], tb[0]),
               Sign(LettersAccents->compare(DecodeText(ta), DecodeText(tb), status)));
        Check(status, "compare");
      }

    // Random texts over letters, with the bytes that begin contractions and the expansions
    // often, and a partner made from each by small changes that keep it close.
    std::vector<uint8_t> common;
    for (int b = 'a'; b <= 'z'; ++b) common.push_back(static_cast<uint8_t>(b));
    for (int b = 'A'; b <= 'Z'; ++b) common.push_back(static_cast<uint8_t>(b));
    for (int b = 0xC0; b <= 0xFF; ++b) common.push_back(static_cast<uint8_t>(b));
    for (int b : {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0x20, 0x2D, 0x27, 0xB7})
      common.push_back(static_cast<uint8_t>(b));
    const TCollationTable& t = *Collation.Table;
    for (std::size_t i = 0; i < t.ContractionCount; ++i)
      for (std::size_t j = 0; j < t.Contractions[i].Length; ++j)
        common.push_back(static_cast<uint8_t>(t.Contractions[i].Text[j]));
    // Bytes of equal letters (first primary weight), to swap one for another.
    std::map<uint32_t, std::vector<uint8_t>> sameLetter;
    for (int b = 0; b < 256; ++b)
      if (t.Chars[b].ElementCount > 0)
        sameLetter[t.Chars[b].Elements[0] >> 16].push_back(static_cast<uint8_t>(b));

    auto pick = [&]() -> char {
      if (random() % 8 == 0) return static_cast<char>(random() % 256);
      return static_cast<char>(common[random() % common.size()]);
    };
    for (int round = 0; round < 40000; ++round) {
      std::string a;
      const int length = static_cast<int>(random() % 8);
      for (int i = 0; i < length; ++i) a.push_back(pick());
      std::string b = a;
      const int changes = static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c) {
        const std::size_t at = b.empty() ? 0 : random() % b.size();
        switch (random() % 5) {
          case 0:
            if (!b.empty()) {
              const auto& same = sameLetter[t.Chars[static_cast<uint8_t>(b[at])].Elements[0] >> 16];
              if (!same.empty()) b[at] = static_cast<char>(same[random() % same.size()]);
            }
            break;
          case 1:
            if (!b.empty()) b[at] = random() % 2 ? Collation.UpperChar(b[at]) : Collation.LowerChar(b[at]);
            break;
          case 2:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), pick());
            break;
          case 3:
            if (!b.empty()) b.erase(at, 1);
            break;
          default:
            if (!b.empty()) b[at] = pick();
            break;
        }
      }
      ComparePair(a, b);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Case maps.

TCaseMaps BuildCaseMaps(const TLanguage& language) {
  TCaseMaps maps{};
  const icu::Locale locale(language.FormatLocale);
  for (int b = 0; b < 256; ++b) {
    const icu::UnicodeString one(Decode(static_cast<uint8_t>(b)));
    icu::UnicodeString upper = one;
    icu::UnicodeString lower = one;
    upper.toUpper(locale);
    lower.toLower(locale);
    const auto u = Encode(upper);
    const auto l = Encode(lower);
    maps.Upper[b] = (u && u->size() == 1) ? static_cast<uint8_t>((*u)[0]) : static_cast<uint8_t>(b);
    maps.Lower[b] = (l && l->size() == 1) ? static_cast<uint8_t>((*l)[0]) : static_cast<uint8_t>(b);
  }
  return maps;
}

// ---------------------------------------------------------------------------------------------
// Formats.

struct TFormats {
  std::string CurrencyString = "$";
  int CurrencyFormat = 0;
  int NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "m/d/yyyy";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::vector<std::string> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> LongMonthNames{"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
  std::vector<std::string> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::vector<std::string> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
};

bool IsAsciiLetter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct TPatternPart {
  bool Field;
  UChar32 Letter;     // of a field
  int Count;          // of a field
  std::u32string Text;  // of a literal
};

// An ICU date pattern as fields and literals.
std::vector<TPatternPart> SplitPattern(const icu::UnicodeString& pattern) {
  std::vector<TPatternPart> parts;
  auto literal = [&](UChar32 c) {
    if (parts.empty() || parts.back().Field) parts.push_back({false, 0, 0, {}});
    parts.back().Text.push_back(static_cast<char32_t>(c));
  };
  const int32_t n = pattern.length();
  for (int32_t i = 0; i < n;) {
    const UChar32 c = pattern.char32At(i);
    if (c == '\'') {
      if (i + 1 < n && pattern.charAt(i + 1) == '\'') {
        literal('\'');
        i += 2;
        continue;
      }
      ++i;
      while (i < n) {
        if (pattern.charAt(i) == '\'') {
          if (i + 1 < n && pattern.charAt(i + 1) == '\'') {
            literal('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal(pattern.char32At(i));
        i = pattern.moveIndex32(i, 1);
      }
      continue;
    }
    if (IsAsciiLetter(c)) {
      int count = 0;
      while (i < n && pattern.char32At(i) == c) {
        ++count;
        ++i;
      }
      parts.push_back({true, c, count, {}});
      continue;
    }
    if (!IsBidiMark(c)) literal(c);
    i = pattern.moveIndex32(i, 1);
  }
  return parts;
}

std::optional<std::string> EncodeLiteral(const std::u32string& text) {
  std::string bytes;
  bool letters = false;
  bool apostrophe = false;
  for (char32_t c : text) {
    const auto b = EncodeChar(static_cast<UChar32>(c));
    if (!b) return std::nullopt;
    bytes.push_back(static_cast<char>(*b));
    if (*b == '\'') apostrophe = true;
    if (IsAsciiLetter(static_cast<UChar32>(c)) || *b >= 0xC0 || *b == '"') letters = true;
  }
  if (!letters && !apostrophe) return bytes;
  if (apostrophe) return "\"" + bytes + "\"";
  return "'" + bytes + "'";
}

// An ICU date pattern in the class library's letters; nothing when it uses a field those
// letters cannot say (an era, a day period) or a character outside Windows-1252.
std::optional<std::string> ConvertDatePattern(const icu::UnicodeString& pattern, bool fullYear) {
  std::string result;
  for (const auto& part : SplitPattern(pattern)) {
    if (!part.Field) {
      const auto text = EncodeLiteral(part.Text);
      if (!text) return std::nullopt;
      result += *text;
      continue;
    }
    switch (part.Letter) {
      case 'd':
        if (part.Count > 2) return std::nullopt;
        result += std::string(static_cast<std::size_t>(part.Count), 'd');
        break;
      case 'E':
      case 'c':
        if (part.Letter == 'c' && part.Count < 3) return std::nullopt;
        result += part.Count >= 4 ? "dddd" : "ddd";
        break;
      case 'M':
      case 'L':
        if (part.Count > 4) return std::nullopt;
        result += std::string(static_cast<std::size_t>(part.Count), 'm');
        break;
      case 'y':
      case 'Y':
      case 'u':
        result += (part.Count == 2 && !fullYear) ? "yy" : "yyyy";
        break;
      default:
        return std::nullopt;
    }
  }
  return result;
}

// The first separator character between the fields of a short date pattern.
std::optional<char> DateSeparatorOf(const icu::UnicodeString& pattern) {
  bool seenField = false;
  for (const auto& part : SplitPattern(pattern)) {
    if (part.Field) {
      seenField = true;
      continue;
    }
    if (!seenField) continue;
    for (char32_t c : part.Text) {
      if (c == ' ') continue;
      const auto b = EncodeChar(static_cast<UChar32>(c));
      if (!b || IsAsciiLetter(static_cast<UChar32>(c))) return std::nullopt;
      return static_cast<char>(*b);
    }
  }
  return std::nullopt;
}

// Currency layouts from ICU's currency pattern: "S" the symbol, "N" the number.
void CurrencyFormatsOf(const icu::UnicodeString& pattern, TFormats& f, std::vector<std::string>& notes) {
  auto shape = [](const icu::UnicodeString& p) {
    std::string s;
    bool quoted = false;
    for (int32_t i = 0; i < p.length(); i = p.moveIndex32(i, 1)) {
      const UChar32 c = p.char32At(i);
      if (c == '\'') {
        quoted = !quoted;
        continue;
      }
      if (quoted || IsBidiMark(c)) continue;
      char k = 0;
      if (c == 0xA4) k = 'S';
      else if (c == '#' || c == ',' || c == '.' || (c >= '0' && c <= '9')) k = 'N';
      else if (c == ' ' || c == 0xA0 || c == 0x202F || c == 0x2009) k = ' ';
      else if (c == '-' || c == '(' || c == ')') k = static_cast<char>(c);
      else return std::string("?");
      if (s.empty() || s.back() != k || k == '-' || k == '(' || k == ')') s.push_back(k);
    }
    return s;
  };
  icu::UnicodeString positive = pattern;
  icu::UnicodeString negative;
  const int32_t semicolon = pattern.indexOf(u';');
  if (semicolon >= 0) {
    positive = pattern.tempSubString(0, semicolon);
    negative = pattern.tempSubString(semicolon + 1);
  } else {
    negative = icu::UnicodeString(u"-") + positive;
  }
  static const char* const PositiveShapes[] = {"SN", "NS", "S N", "N S"};
  static const char* const NegativeShapes[] = {"(SN)", "-SN",   "S-N",  "SN-",  "(NS)", "-NS",
                                               "N-S",  "NS-",   "-N S", "-S N", "N S-", "S N-",
                                               "S -N", "N- S",  "(S N)", "(N S)"};
  const std::string p = shape(positive);
  const std::string n = shape(negative);
  bool found = false;
  for (int i = 0; i < 4; ++i)
    if (p == PositiveShapes[i]) {
      f.CurrencyFormat = i;
      found = true;
    }
  if (!found) notes.push_back("currency format [" + Utf8(positive) + "]");
  found = false;
  for (int i = 0; i < 16; ++i)
    if (n == NegativeShapes[i]) {
      f.NegCurrFormat = i;
      found = true;
    }
  if (!found) notes.push_back("negative currency format [" + Utf8(negative) + "]");
}

TFormats BuildFormats(const TLanguage& language, std::vector<std::string>& notes) {
  TFormats f;
  // Gregorian dates and Latin digits, as the class library writes them.
  const std::string name = std::string(language.FormatLocale) + "@calendar=gregorian;numbers=latn";
  const icu::Locale locale(name.c_str());
  UErrorCode status = U_ZERO_ERROR;

  const icu::DecimalFormatSymbols symbols(locale, status);
  Check(status, "number symbols of " + name);
  auto single = [&](icu::DecimalFormatSymbols::ENumberFormatSymbol which, char& out,
                    const char* what) {
    const auto text = Encode(symbols.getSymbol(which), true);
    if (text && text->size() == 1) out = (*text)[0];
    else notes.push_back(what);
  };
  if (const auto s = Encode(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol)))
    f.CurrencyString = *s;
  else
    notes.push_back("currency symbol");
  single(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, f.ThousandSeparator,
         "thousand separator");
  single(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, f.DecimalSeparator,
         "decimal separator");

  std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
  Check(status, "currency format of " + name);
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get());
  if (decimal == nullptr) Fail("no decimal currency format for " + name);
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  CurrencyFormatsOf(pattern, f, notes);
  f.CurrencyDecimals = decimal->getMaximumFractionDigits();

  auto datePattern = [&](icu::DateFormat::EStyle style) {
    std::unique_ptr<icu::DateFormat> d(icu::DateFormat::createDateInstance(style, locale));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(d.get());
    if (simple == nullptr) Fail("no date format for " + name);
    icu::UnicodeString p;
    simple->toPattern(p);
    return p;
  };
  // Short dates carry four-digit years: a two-digit year cannot be read back unambiguously.
  const icu::UnicodeString shortDate = datePattern(icu::DateFormat::kShort);
  // The separator goes with the short date: a default date with another separator would
  // write texts that neither the language nor the default reads.
  const auto shortText = ConvertDatePattern(shortDate, true);
  const auto separator = DateSeparatorOf(shortDate);
  if (shortText && separator) {
    f.ShortDateFormat = *shortText;
    f.DateSeparator = *separator;
  } else {
    notes.push_back("short date and date separator [" + Utf8(shortDate) + "]");
  }
  const icu::UnicodeString longDate = datePattern(icu::DateFormat::kFull);
  if (const auto s = ConvertDatePattern(longDate, true)) f.LongDateFormat = *s;
  else notes.push_back("long date [" + Utf8(longDate) + "]");

  std::unique_ptr<icu::DateFormat> t(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  auto* simpleTime = dynamic_cast<icu::SimpleDateFormat*>(t.get());
  if (simpleTime == nullptr) Fail("no time format for " + name);
  icu::UnicodeString timePattern;
  simpleTime->toPattern(timePattern);
  const auto timeParts = SplitPattern(timePattern);
  bool hourFound = false;
  for (std::size_t i = 0; i < timeParts.size(); ++i) {
    const auto& part = timeParts[i];
    if (!part.Field || (part.Letter != 'H' && part.Letter != 'h' && part.Letter != 'k' &&
                        part.Letter != 'K'))
      continue;
    hourFound = true;
    const bool clock24 = part.Letter == 'H' || part.Letter == 'k';
    const std::string hour = part.Count >= 2 ? "hh" : "h";
    const std::string suffix = clock24 ? "" : " AMPM";
    f.ShortTimeFormat = hour + ":mm" + suffix;
    f.LongTimeFormat = hour + ":mm:ss" + suffix;
    f.TimeSeparator = ':';
    bool separatorFound = false;
    if (i + 1 < timeParts.size() && !timeParts[i + 1].Field) {
      const auto& text = timeParts[i + 1].Text;
      bool letters = false;
      for (char32_t c : text) letters = letters || IsAsciiLetter(static_cast<UChar32>(c)) || c > 0x7F;
      if (!text.empty() && text[0] != ' ' && !letters) {
        const auto b = EncodeChar(static_cast<UChar32>(text[0]));
        if (b) {
          f.TimeSeparator = static_cast<char>(*b);
          separatorFound = true;
        }
      }
    }
    if (!separatorFound) notes.push_back("time separator [" + Utf8(timePattern) + "]");
    break;
  }
  if (!hourFound) notes.push_back("time format [" + Utf8(timePattern) + "]");

  icu::DateFormatSymbols dates(locale, status);
  Check(status, "date symbols of " + name);
  int32_t count = 0;
  const icu::UnicodeString* amPm = dates.getAmPmStrings(count);
  if (count == 2) {
    const auto am = Encode(amPm[0]);
    const auto pm = Encode(amPm[1]);
    if (am && pm) {
      f.TimeAMString = *am;
      f.TimePMString = *pm;
    } else {
      notes.push_back("AM/PM strings");
    }
  }
  // A set of names is taken whole or not at all: one English name among the language's own
  // would be worse than the English set.
  auto names = [&](const icu::UnicodeString* list, int32_t n, int32_t first, int32_t wanted,
                   std::vector<std::string>& out, const char* what) {
    if (n < first + wanted) {
      notes.push_back(what);
      return;
    }
    std::vector<std::string> result;
    for (int32_t i = first; i < first + wanted; ++i) {
      const auto s = Encode(list[i]);
      if (!s || s->empty()) {
        notes.push_back(what);
        return;
      }
      result.push_back(*s);
    }
    out = result;
  };
  using DFS = icu::DateFormatSymbols;
  const icu::UnicodeString* list = dates.getMonths(count, DFS::STANDALONE, DFS::ABBREVIATED);
  names(list, count, 0, 12, f.ShortMonthNames, "short month names");
  list = dates.getMonths(count, DFS::STANDALONE, DFS::WIDE);
  names(list, count, 0, 12, f.LongMonthNames, "long month names");
  // ICU's weekdays start at index 1 with Sunday.
  list = dates.getWeekdays(count, DFS::STANDALONE, DFS::ABBREVIATED);
  names(list, count, 1, 7, f.ShortDayNames, "short day names");
  list = dates.getWeekdays(count, DFS::STANDALONE, DFS::WIDE);
  names(list, count, 1, 7, f.LongDayNames, "long day names");
  return f;
}

// ---------------------------------------------------------------------------------------------
// Writing C++.

std::string Literal(const std::string& text) {
  std::string out = "\"";
  char buffer[8];
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string CharLiteral(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  if (c > 0x20 && c < 0x7F && c != '\'' && c != '\\') return std::string("'") + ch + "'";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "'\\x%02X'", c);
  return buffer;
}

std::string ElementList(const TCollationElement* elements, std::size_t count) {
  std::string out = "{";
  char buffer[16];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "%s0x%08X", i ? ", " : "", elements[i]);
    out += buffer;
  }
  return out + "}";
}

// The body of a table; the contraction list is named by the placeholder @ until the table's
// number is known.
std::string TableText(const TCollationTable& t) {
  std::ostringstream out;
  out << "{{\n";
  for (int b = 0; b < 256; ++b) {
    const TCollationChar& c = t.Chars[b];
    char head[64];
    std::snprintf(head, sizeof head, "    {%u, %u, %u, ", c.ElementCount, c.ContractionCount,
                  c.ContractionFirst);
    out << head << ElementList(c.Elements, c.ElementCount) << "},";
    char comment[16];
    std::snprintf(comment, sizeof comment, "  // %02X\n", b);
    out << comment;
  }
  out << "  },\n  " << (t.ContractionCount ? "@" : "nullptr") << ", " << t.ContractionCount
      << ", " << (t.BackwardAccents ? "true" : "false") << "}";
  return out.str();
}

std::string ContractionsText(const TCollationTable& t) {
  std::ostringstream out;
  for (std::size_t i = 0; i < t.ContractionCount; ++i) {
    const auto& k = t.Contractions[i];
    out << "    {" << unsigned(k.Length) << ", {";
    for (std::size_t j = 0; j < k.Length; ++j) out << (j ? ", " : "") << CharLiteral(k.Text[j]);
    out << "}, " << unsigned(k.ElementCount) << ", " << ElementList(k.Elements, k.ElementCount)
        << "},\n";
  }
  return out.str();
}

std::string CaseMapsText(const TCaseMaps& m) {
  std::ostringstream out;
  auto row = [&](const uint8_t* map) {
    out << "{\n";
    for (int i = 0; i < 256; i += 16) {
      out << "    ";
      for (int j = i; j < i + 16; ++j) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "0x%02X,", map[j]);
        out << buffer << (j + 1 < i + 16 ? " " : "");
      }
      out << "\n";
    }
    out << "  }";
  };
  out << "{";
  row(m.Upper);
  out << ",\n  ";
  row(m.Lower);
  out << "}";
  return out.str();
}

std::string FormatsText(const TFormats& f) {
  std::ostringstream out;
  auto list = [&](const std::vector<std::string>& names) {
    out << "    {";
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << Literal(names[i]);
    out << "},\n";
  };
  out << "{\n    " << Literal(f.CurrencyString) << ", " << f.CurrencyFormat << ", "
      << f.NegCurrFormat << ", " << CharLiteral(f.ThousandSeparator) << ", "
      << CharLiteral(f.DecimalSeparator) << ", " << f.CurrencyDecimals << ",\n    "
      << CharLiteral(f.DateSeparator) << ", " << Literal(f.ShortDateFormat) << ", "
      << Literal(f.LongDateFormat) << ",\n    " << CharLiteral(f.TimeSeparator) << ", "
      << Literal(f.TimeAMString) << ", " << Literal(f.TimePMString) << ", "
      << Literal(f.ShortTimeFormat) << ", " << Literal(f.LongTimeFormat) << ",\n";
  list(f.ShortMonthNames);
  list(f.LongMonthNames);
  list(f.ShortDayNames);
  list(f.LongDayNames);
  out << "}";
  return out.str();
}

// A comment of several lines, cut between words.
std::string Wrap(const std::string& text) {
  std::string out;
  std::string line = "//";
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (line.size() + 1 + word.size() > 100 && line != "//") {
      out += line + "\n";
      line = "//";
    }
    line += " " + word;
  }
  return out + line + "\n";
}

// Numbers equal texts: the first of each text keeps its number and the others share it.
struct TPool {
  std::vector<std::string> Texts;
  std::size_t Add(const std::string& text) {
    const auto it = std::find(Texts.begin(), Texts.end(), text);
    if (it != Texts.end()) return static_cast<std::size_t>(it - Texts.begin());
    Texts.push_back(text);
    return Texts.size() - 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: collation_generator <output file>\n");
    return 2;
  }
  std::mt19937 random(20240117);
  TPool tableKeys;
  std::vector<std::string> tableTexts;
  std::vector<std::string> tableContractions;
  std::vector<std::string> tableAbout;  // expansions and contractions, in UTF-8
  std::vector<std::string> tableUsers;  // the locales that share a table
  TPool caseMaps;
  TPool formats;
  struct TEntry {
    const TLanguage* Language;
    std::size_t Table, Case, Formats;
  };
  std::vector<TEntry> entries;
  int failures = 0;

  for (const TLanguage& language : Languages) {
    auto built = BuildTable(language);
    const TCaseMaps maps = BuildCaseMaps(language);
    std::vector<std::string> notes;
    const TFormats f = BuildFormats(language, notes);

    const TCollation collation{language.Id, language.Sort, language.CollationLocale,
                               &built->Table, &maps, nullptr};
    TChecker checker{language, collation,
                     Variant(*OpenCollator(language.CollationLocale), UCOL_PRIMARY, false),
                     Variant(*OpenCollator(language.CollationLocale), UCOL_PRIMARY, true),
                     Variant(*OpenCollator(language.CollationLocale), UCOL_SECONDARY, true)};
    checker.Run(random);
    const std::vector<std::string> expansions = checker.Expansions();
    failures += checker.Failures;

    // Equal tables are recognised by their whole text, contractions included.
    const std::string text = TableText(built->Table);
    const std::string contractionText = ContractionsText(built->Table);
    const std::size_t index = tableKeys.Add(text + contractionText);
    if (index == tableTexts.size()) {
      tableTexts.push_back(text);
      tableContractions.push_back(contractionText);
      std::string about = "Expansions:";
      for (const auto& e : expansions) about += " " + e;
      if (built->Table.ContractionCount != 0) {
        about += ". Contractions:";
        for (const auto& k : built->Contractions)
          about += " " + Utf8(DecodeText(std::string(k.Text, k.Length)));
      }
      tableAbout.push_back(about + ".");
      tableUsers.emplace_back();
    }
    tableUsers[index] += std::string(tableUsers[index].empty() ? "" : ", ") +
                         language.FormatLocale + (language.Sort ? " phone book" : "");
    entries.push_back({&language, index, caseMaps.Add(CaseMapsText(maps)), formats.Add(FormatsText(f))});
    std::fprintf(stderr, "%-30s %-28s table %zu, %u contractions%s%s\n", language.Name,
                 language.CollationLocale, index, built->Table.ContractionCount,
                 notes.empty() ? "" : "; defaults for: ", [&] {
                   std::string s;
                   for (const auto& n : notes) s += (s.empty() ? "" : ", ") + n;
                   return s;
                 }().c_str());
  }
  if (failures != 0) Fail(std::to_string(failures) + " comparisons differ from ICU; nothing written");

  std::ofstream out(argv[1], std::ios::binary);
  if (!out) Fail(std::string("cannot write ") + argv[1]);
  out << "// Generated by platform/base/tools/collation_generator.cpp from the collation and locale data of\n"
         "// ICU " U_ICU_VERSION ". Do not edit. To re-run: build the target collation_tables\n"
         "// (cmake --build <build folder> --target collation_tables; needs libicu-dev), which\n"
         "// rewrites this file, or run <build folder>/platform/collation_generator <this file>.\n"
         "// Regenerating changes the order of text in existing indexes whenever the tables change.\n\n"
         "#include \"platform/base/collation.h\"\n\n"
         "namespace kestrova {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < tableTexts.size(); ++i) {
    out << Wrap("Table" + std::to_string(i) + ": " + tableUsers[i] + ". " + tableAbout[i]);
    std::string text = tableTexts[i];
    if (!tableContractions[i].empty()) {
      out << "const TCollationContraction Contractions" << i << "[] = {\n"
          << tableContractions[i] << "};\n\n";
      text.replace(text.find('@'), 1, "Contractions" + std::to_string(i));
    }
    out << "const TCollationTable Table" << i << " = " << text << ";\n\n";
  }
  for (std::size_t i = 0; i < caseMaps.Texts.size(); ++i)
    out << "const TCaseMaps CaseMaps" << i << " = " << caseMaps.Texts[i] << ";\n\n";
  for (std::size_t i = 0; i < formats.Texts.size(); ++i)
    out << "const TLanguageFormats Formats" << i << " = " << formats.Texts[i] << ";\n\n";
  out << "const TCollation Collations[] = {\n";
  for (const auto& e : entries) {
    char head[32];
    std::snprintf(head, sizeof head, "0x%04X, %u", e.Language->Id, e.Language->Sort);
    out << "    {" << head << ", " << Literal(e.Language->CollationLocale) << ", &Table" << e.Table
        << ", &CaseMaps" << e.Case << ", &Formats" << e.Formats << "},  // " << e.Language->Name
        << "\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const TCollation* TCollation::Find(uint16_t languageId, uint16_t sortId) {\n"
         "  for (const TCollation& c : Collations)\n"
         "    if (c.LanguageId == languageId && c.SortId == sortId) return &c;\n"
         "  return nullptr;\n"
         "}\n\n"
         "std::span<const TCollation> TCollation::All() { return Collations; }\n\n"
         "}  // namespace kestrova\n";
  if (!out.good()) Fail(std::string("cannot write ") + argv[1]);
  std::fprintf(stderr, "%zu languages and sort orders, %zu collation tables, %zu case maps, %zu formats\n",
               entries.size(), tableTexts.size(), caseMaps.Texts.size(), formats.Texts.size());
  return 0;
}
