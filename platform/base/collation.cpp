#include "platform/base/collation.h"

#include <algorithm>

namespace kestrova {

namespace {

uint32_t PrimaryOf(TCollationElement e) { return e >> 16; }
uint32_t AccentOf(TCollationElement e) { return (e >> 8) & 0xFF; }
uint32_t CaseOf(TCollationElement e) { return e & 0xFF; }

int Sign(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Walks the collation elements of a text, matching contractions greedily (longest first), so
// that the elements are a function of the text alone; comparing element sequences therefore
// orders texts consistently.
class TElementStream {
 public:
  TElementStream(const TCollationTable& table, std::string_view text)
      : FTable(table),
        FNext(reinterpret_cast<const uint8_t*>(text.data())),
        FEnd(FNext + text.size()) {}

  // The next element that has a primary weight; false at the end of the text.
  bool NextPrimary(TCollationElement& element) {
    for (;;) {
      while (FElement != FElementEnd) {
        element = *FElement++;
        if (PrimaryOf(element) != 0) return true;
      }
      if (FNext == FEnd) return false;
      LoadNext();
    }
  }

 private:
  void LoadNext() {
    const TCollationChar& c = FTable.Chars[*FNext];
    if (c.ContractionCount != 0) {
      const std::size_t left = static_cast<std::size_t>(FEnd - FNext);
      const TCollationContraction* best = nullptr;
      const TCollationContraction* first = FTable.Contractions + c.ContractionFirst;
      for (const TCollationContraction* k = first; k != first + c.ContractionCount; ++k) {
        if (k->Length <= left && (best == nullptr || k->Length > best->Length) &&
            std::equal(k->Text, k->Text + k->Length, reinterpret_cast<const char*>(FNext))) {
          best = k;
        }
      }
      if (best != nullptr) {
        FElement = best->Elements;
        FElementEnd = best->Elements + best->ElementCount;
        FNext += best->Length;
        return;
      }
    }
    FElement = c.Elements;
    FElementEnd = c.Elements + c.ElementCount;
    ++FNext;
  }

  const TCollationTable& FTable;
  const uint8_t* FNext;
  const uint8_t* FEnd;
  const TCollationElement* FElement = nullptr;
  const TCollationElement* FElementEnd = nullptr;
};

// Compares the accent weights of two element lists; with backward accents the last accent
// decides first.
int CompareAccents(const TCollationChar& a, const TCollationChar& b, bool backward) {
  uint32_t wa[CollationMaxElements];
  uint32_t wb[CollationMaxElements];
  std::size_t na = 0;
  std::size_t nb = 0;
  for (std::size_t i = 0; i < a.ElementCount; ++i)
    if (AccentOf(a.Elements[i]) != 0) wa[na++] = AccentOf(a.Elements[i]);
  for (std::size_t i = 0; i < b.ElementCount; ++i)
    if (AccentOf(b.Elements[i]) != 0) wb[nb++] = AccentOf(b.Elements[i]);
  if (backward) {
    std::reverse(wa, wa + na);
    std::reverse(wb, wb + nb);
  }
  for (std::size_t i = 0; i < na && i < nb; ++i)
    if (wa[i] != wb[i]) return Sign(wa[i], wb[i]);
  return Sign(static_cast<uint32_t>(na), static_cast<uint32_t>(nb));
}

}  // namespace

int TCollation::Compare(std::string_view a, std::string_view b, bool caseInsensitive) const {
  TElementStream sa(*Table, a);
  TElementStream sb(*Table, b);
  // Texts equal in their letters have as many primary elements each, paired one to one, so
  // the first case difference between the pairs is the case level's verdict.
  int caseResult = 0;
  for (;;) {
    TCollationElement ea = 0;
    TCollationElement eb = 0;
    const bool hasA = sa.NextPrimary(ea);
    const bool hasB = sb.NextPrimary(eb);
    if (!hasA || !hasB) {
      if (hasA) return 1;
      if (hasB) return -1;
      return caseResult;
    }
    if (PrimaryOf(ea) != PrimaryOf(eb)) return Sign(PrimaryOf(ea), PrimaryOf(eb));
    if (caseResult == 0 && !caseInsensitive) caseResult = Sign(CaseOf(ea), CaseOf(eb));
  }
}

int TCollation::Compare(std::string_view a, std::string_view b, std::size_t count,
                        bool caseInsensitive) const {
  if (count != 0) {
    a = a.substr(0, count);
    b = b.substr(0, count);
  }
  return Compare(a, b, caseInsensitive);
}

int TCollation::CompareCharNoAccent(char a, char b) const {
  return Compare(std::string_view(&a, 1), std::string_view(&b, 1), false);
}

int TCollation::CompareChar(char a, char b) const {
  const std::string_view ta(&a, 1);
  const std::string_view tb(&b, 1);
  const int letters = Compare(ta, tb, true);
  if (letters != 0) return letters;
  const int accents = CompareAccents(Table->Chars[static_cast<uint8_t>(a)],
                                     Table->Chars[static_cast<uint8_t>(b)], Table->BackwardAccents);
  if (accents != 0) return accents;
  return Compare(ta, tb, false);
}

void TCollation::UpperCase(char* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = UpperChar(text[i]);
}

void TCollation::LowerCase(char* text, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) text[i] = LowerChar(text[i]);
}

}  // namespace kestrova
