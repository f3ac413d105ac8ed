#include "db/support/language_char_maps_list.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"

namespace {

// Guards the pointer to the process-wide cache; the cache guards its own entries.
TCriticalSection CachePointerSection;
std::unique_ptr<TLanguageCharMapsList> Cache;

}  // namespace

TLanguageCharMapsList::TLanguageCharMapsList() {
  FEntries.reserve(256);
}

void TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map) {
  std::lock_guard lock(FSection);
  for (const TLanguageCharMapEntry& entry : FEntries) {
    if (entry.LanguageID == languageId && entry.SortID == sortId) {
      map = entry.CharMap;
      return;
    }
  }
  TLanguageCharMapEntry entry;
  entry.LanguageID = languageId;
  entry.SortID = sortId;
  BuildCharMap(languageId, sortId, entry.CharMap);
  FEntries.push_back(entry);
  map = entry.CharMap;
}

void TLanguageCharMapsList::BuildCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map) {
  std::vector<TLanguageChar> chars(256);
  for (int i = 0; i < 256; ++i) {
    chars[i].LanguageId = languageId;
    chars[i].SortId = sortId;
    chars[i].Character = static_cast<uint8_t>(i);
  }
  if (languageId != 0) {
    // Stable, so that equal characters keep the order of their byte values and the same
    // language always gives the same map.
    std::stable_sort(chars.begin(), chars.end(), [](const TLanguageChar& x, const TLanguageChar& y) {
      return CompareLanguageChars(&x, &y) < 0;
    });
  }
  for (int k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>(chars[k].Character);
}

void TLanguageCharMapsList::FreeAllCharMaps() {
  std::lock_guard lock(FSection);
  FEntries.clear();
}

int32_t TLanguageCharMapsList::Count() {
  std::lock_guard lock(FSection);
  return static_cast<int32_t>(FEntries.size());
}

void InitializeLanguageCharMapsList() {
  std::lock_guard lock(CachePointerSection);
  if (!Cache) Cache = std::make_unique<TLanguageCharMapsList>();
}

void FreeLanguageCharMapsList() {
  std::unique_ptr<TLanguageCharMapsList> freed;
  std::lock_guard lock(CachePointerSection);
  freed = std::move(Cache);
}

void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, TLanguageCharMap& map) {
  // The pointer's section is held throughout, so the cache cannot be freed under the caller.
  std::lock_guard lock(CachePointerSection);
  if (Cache) {
    Cache->GetCharMap(languageId, sortId, map);
  } else {
    TLanguageCharMapsList::BuildCharMap(languageId, sortId, map);
  }
}

namespace kestrova {

int32_t LanguageCharMapsCount() {
  std::lock_guard lock(CachePointerSection);
  return Cache ? Cache->Count() : -1;
}

}  // namespace kestrova
