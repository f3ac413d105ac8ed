/*
 * Maps between the names, ids and list positions of a fixed table of languages, and says which
 * sort orders each language has. Lookups by id or index go through the shared string list, built
 * from the table at first use, while the check of a name scans the table itself. The sort
 * functions all come down to one test, whether an index lies in the German range; those given a
 * language id first turn it into an index. The order of the table therefore matters as much as its
 * contents.
 */
#include "db/support/languages.h"

#include <cstdint>
#include <iterator>

#include "platform/base/text.h"

namespace {

struct TLanguageEntry {
  const char* Name;
  uint16_t Id;
};

// Names are shown to users and stored in SQL scripts exactly as written here, odd spellings
// included; the position of an entry is its language index.
constexpr TLanguageEntry Languages[] = {
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
};
// Stops the build when an entry is added or dropped, as that can shift the indexes of the entries
// behind it, the German range below among them. Two swapped entries go unnoticed.
static_assert(std::size(Languages) == 99);

// The German languages are the only ones with a second sort order.
constexpr int32_t FirstGermanIndex = 48;
// Both bounds are inclusive: "German (Standard)" is 48 and "German (Liechtenstein)" is 52. They
// must move with the table.
constexpr int32_t LastGermanIndex = 52;

// An index of -1, which GetIndexFromLanguageID gives for an unknown id, falls outside the range,
// so callers pass it on without a check of their own.
bool IsGermanIndex(int32_t languageIndex) {
  return languageIndex >= FirstGermanIndex && languageIndex <= LastGermanIndex;
}

// The list holds each id in its object pointer, which carries a number and points nowhere.
void* IdObject(uint16_t id) {
  // Widened to pointer size first, so that the cast back in GetLanguageIDFromIndex yields the same
  // number.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

}  // namespace

const TStringList& LanguagesList() {
  struct THolder {
    THolder() {
      List.SetCapacity(static_cast<int>(std::size(Languages)));
      for (const TLanguageEntry& entry : Languages) List.AddObject(entry.Name, IdObject(entry.Id));
    }
    TStringList List;
  };
  // The language lets one thread run the constructor while others wait, so the list needs no lock.
  static const THolder holder;
  return holder.List;
}

// Tells "ANSI Standard" from an unknown name, which ConvertLanguageConstantToID cannot, as it
// returns 0 for both.
bool IsValidLanguageConstant(const std::string& name) {
  for (const TLanguageEntry& entry : Languages)
    if (SameText(name, entry.Name)) return true;
  return false;
}

// The position of the match leads to the id: "german (swiss)" matches entry 49, whose object holds
// 0x0807.
uint16_t ConvertLanguageConstantToID(const std::string& name) {
  const TStringList& list = LanguagesList();
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(name, list.Strings(i))) return GetLanguageIDFromIndex(i);
  return 0;
}

uint16_t GetLanguageIDFromIndex(int32_t index) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(LanguagesList().Objects(index)));
}

// Equal ids make equal pointers, so a search by object is a search by id: 0x0407 is found at 48.
int32_t GetIndexFromLanguageID(uint16_t languageId) {
  return LanguagesList().IndexOfObject(IdObject(languageId));
}

// The order of the Add calls fixes the sort indexes the functions below rely on: 0 is the default
// order, 1 the phone book.
void GetSortIDs(int32_t languageIndex, TStrings& strings) {
  strings.Clear();
  strings.Add(DefaultOrderName);
  if (IsGermanIndex(languageIndex)) strings.Add(GermanPhoneBookOrderName);
}

// The default order is accepted before the language is looked at, so it is valid even with an
// unknown language id.
bool IsValidSortConstant(uint16_t languageId, const std::string& name) {
  if (SameText(name, DefaultOrderName)) return true;
  return IsGermanIndex(GetIndexFromLanguageID(languageId)) && SameText(name, GermanPhoneBookOrderName);
}

// An unknown name also ends as SRT_DEFAULT; only IsValidSortConstant shows the difference.
uint16_t ConvertSortConstantToID(uint16_t languageId, const std::string& name) {
  if (IsGermanIndex(GetIndexFromLanguageID(languageId)) && SameText(name, GermanPhoneBookOrderName)) {
    return SRT_GERMAN_PHONE_BOOK;
  }
  return SRT_DEFAULT;
}

// For a German language, a sortIndex other than 1 gives SRT_DEFAULT, even one past the two orders,
// where GetSortIDStringFromIndex returns an empty string.
uint16_t GetSortIDFromIndex(int32_t languageIndex, int32_t sortIndex) {
  return IsGermanIndex(languageIndex) && sortIndex == 1 ? SRT_GERMAN_PHONE_BOOK : SRT_DEFAULT;
}

std::string GetSortIDStringFromIndex(int32_t languageIndex, int32_t sortIndex) {
  if (!IsGermanIndex(languageIndex) || sortIndex == 0) return "SRT_DEFAULT";
  if (sortIndex == 1) return "SRT_GERMAN_PHONE_BOOK";
  return {};
}

int32_t GetIndexFromSortID(int32_t languageIndex, uint16_t sortId) {
  // Without a second order the answer is 0 whatever the sort id, SRT_GERMAN_PHONE_BOOK included;
  // -1 is kept for the German languages.
  if (!IsGermanIndex(languageIndex)) return 0;
  if (sortId == SRT_DEFAULT) return 0;
  if (sortId == SRT_GERMAN_PHONE_BOOK) return 1;
  return -1;
}
