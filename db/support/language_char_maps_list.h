// Collation maps: the 256 byte values of a language and sort order listed in the order in which
// the language sorts them (a cursor's lowest, highest and next key characters come from one), and
// the process-wide cache that builds each map once. Any thread: the cache locks itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "db/support/qorvexcn.h"

#include "platform/base/critical_section.h"

// map[k] is the byte value at rank k.
using TLanguageCharMap = std::array<uint8_t, 256>;

struct TLanguageCharMapEntry {
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  TLanguageCharMap CharMap{};
};

class TLanguageCharMapsList {
 public:
  TLanguageCharMapsList();
  TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
  TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

  // Copies the map of the language and sort id into map, building and keeping it on first use.
  // A language without a table raises QORVEX_CANNOTLOADLDDRV and nothing is kept.
  void GetCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map);
  // Computes a map without keeping it: the identity for language 0 (whatever the sort id);
  // otherwise the bytes sorted by OSCompareCharNoAccent, bytes that compare equal in the order of
  // their values.
  static void BuildCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map);
  // Forgets every kept map.
  void FreeAllCharMaps();
  void LockCharMaps() { FSection.Enter(); }
  void UnlockCharMaps() { FSection.Leave(); }
  int32_t Count();

 private:
  TCriticalSection FSection;
  std::vector<TLanguageCharMapEntry> FEntries;
};

// Create and free the process-wide cache; the support library's start and exit call them. Both do
// nothing when there is nothing to do.
void InitializeLanguageCharMapsList();
void FreeLanguageCharMapsList();

// The map of the language and sort id from the process-wide cache; without a cache (before the
// support library starts or after it stops) the map is built on the spot.
void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map);

namespace kestrova {
// How many maps the process-wide cache keeps; -1 without a cache.
int32_t LanguageCharMapsCount();
}  // namespace kestrova
