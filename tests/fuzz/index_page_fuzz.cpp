// Decodes arbitrary bytes as a 4,096-byte index page under every leaf compression, unique and
// not, with several key sizes, for an ordinary index, an index without counts and the full-text
// index. A page that decodes is searched, written back and decoded again, and must come back
// with the same entries. Every outcome other than that or an EQORVEXEngineError (a crash, a
// sanitizer report, a changed page) is a fault. Bytes after the first 4,096 choose one more key
// size and compression.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/page.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/records_bitmap.h"

namespace {

struct TSupportLibrary {
  TSupportLibrary() { InitializeSupportFunctions(); }
  ~TSupportLibrary() { ExitSupportFunctions(); }
};

struct TAttributes {
  int32_t Slot;
  uint16_t KeySize;
  bool Unique;
  uint8_t IndexFlag;
  uint8_t Compression;
};

using TPageBytes = std::array<uint8_t, TPage::PageSize>;

void Exercise(const TPageBytes& input, const TAttributes& attributes, bool blank) {
  auto page = std::make_unique<TPage>(nullptr);
  page->AssignAttributes(attributes.Slot, attributes.KeySize, false, attributes.Unique, attributes.IndexFlag,
                         attributes.Compression);
  TPageBytes bytes = input;
  try {
    page->Read(bytes.data(), blank);
  } catch (const EQORVEXEngineError&) {
    return;
  }
  if (blank || page->KeyCount == 0 || page->PageType == TPage::RawPageType) return;

  TDataCursor cursor(nullptr);
  cursor.IndexPosition = static_cast<uint8_t>(attributes.Slot);
  cursor.KeySize = attributes.KeySize;
  std::vector<uint8_t> key(page->GetKeyEntryPtr(1), page->GetKeyEntryPtr(1) + attributes.KeySize);
  key.back() ^= 1;
  int32_t pos = 0;
  int32_t count = 0;
  page->SearchScan(cursor, key.data(), pos);
  page->FindScan(cursor, key.data(), pos, count, true);
  page->BeginRangeScan(cursor, count, key.data(), pos);
  page->EndRangeScan(cursor, count, key.data(), pos);
  page->FindRangeScan(cursor, key.data(), false, pos, count, page->GetKeyEntryPtr(page->KeyCount));
  page->GetTotalLowerKeyEntryCount();
  int32_t last = 0;
  page->CountSequentialRecords(page->KeyCount, 1, 1, last);
  if (page->GetIsLeaf()) {
    TRecordsBitmap bitmap;
    bitmap.SetNumOfBits(4096);
    pos = 1;
    page->FilterSetIndexedBits(cursor, key.data(), pos, bitmap);
  }

  // What decodes must encode to bytes that decode to the same entries.
  TPageBytes written{};
  try {
    page->Write(written.data());
  } catch (const EQORVEXEngineError&) {
    // Entries that do not fit in their compressed form: a page no writer makes.
    return;
  }
  auto again = std::make_unique<TPage>(nullptr);
  again->AssignAttributes(attributes.Slot, attributes.KeySize, false, attributes.Unique, attributes.IndexFlag,
                          attributes.Compression);
  again->Read(written.data(), false);
  if (again->KeyCount != page->KeyCount || again->PageType != page->PageType) std::abort();
  for (int32_t i = 1; i <= page->KeyCount; ++i) {
    if (std::memcmp(again->GetKeyEntryPtr(i), page->GetKeyEntryPtr(i), attributes.KeySize) != 0 ||
        again->GetRecordNumber(i) != page->GetRecordNumber(i) ||
        again->GetLowerKeyEntryCount(i) != page->GetLowerKeyEntryCount(i)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSupportLibrary support;
  TPageBytes page{};
  if (size > 0) std::memcpy(page.data(), data, std::min<std::size_t>(size, page.size()));
  std::vector<TAttributes> cases;
  for (const uint16_t keySize : {1, 5, 9, 42, 526}) {
    for (uint8_t compression = 0; compression <= 3; ++compression) {
      for (const bool unique : {true, false}) cases.push_back({1, keySize, unique, 0, compression});
    }
  }
  cases.push_back({1, 9, false, 1, 0});
  cases.push_back({kestrova::TextIndexSlot, kestrova::TextKeySize, false, 0, kestrova::TextIndexCompression});
  cases.push_back({kestrova::DeletedIndexSlot, kestrova::DeletedKeySize, false, 0, 0});
  if (size >= page.size() + 3) {
    const uint8_t* extra = data + page.size();
    cases.push_back({1, static_cast<uint16_t>(extra[0] | (extra[1] << 8)), (extra[2] & 4) != 0, 0,
                     static_cast<uint8_t>(extra[2] & 3)});
  }
  for (const TAttributes& attributes : cases) {
    Exercise(page, attributes, false);
    Exercise(page, attributes, true);
  }
  return 0;
}
