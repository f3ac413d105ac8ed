// The key ranges of index-served filter conditions. An index orders the values of its first key
// field ascending or descending, NULLs always at the low end of the value order; so each
// comparison is one range of keys in index order, with GT and LT as GE and LE less the value's
// own keys, and the NULL rows put in or taken out by the language's rule for each operator.
#include "db/engine/cursor/filter_key_ranges.h"

#include <array>
#include <cstring>
#include <memory>

#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_keys.h"
#include "db/support/expr/exp_token.h"
#include "db/support/expr/stored_values.h"
#include "db/support/records_bitmap.h"

namespace kestrova {

namespace {

using TKey = std::array<uint8_t, MaxKeySize>;

// A bitmap of the pool for the length of one build.
class TScratchBitmap {
 public:
  explicit TScratchBitmap(int32_t bits) : FBitmap(GetNewRecordsBitmapInstance()) { FBitmap->SetNumOfBits(bits); }
  ~TScratchBitmap() { ReturnRecordsBitmapInstance(FBitmap); }
  TScratchBitmap(const TScratchBitmap&) = delete;
  TScratchBitmap& operator=(const TScratchBitmap&) = delete;
  TRecordsBitmap& operator*() { return *FBitmap; }

 private:
  std::unique_ptr<TRecordsBitmap> FBitmap;
};

bool IsFieldNode(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFIELD && node->FieldNumber > 0;
}

// The field of a comparison's left side: the field itself, or the argument of UPPER or LOWER
// when the comparison ignores case.
const TExpToken* FieldSide(const TExpToken* node, bool caseInsensitive, bool& upper) {
  upper = false;
  if (IsFieldNode(node)) return node;
  if (caseInsensitive && node != nullptr && node->NodeClass == enFUNC &&
      (node->Operator == eoUPPER || node->Operator == eoLOWER) && IsFieldNode(node->GetArgumentExpToken(0))) {
    upper = true;
    return node->GetArgumentExpToken(0);
  }
  return nullptr;
}

bool IsConstant(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enCONST && !node->IsParameter;
}

// Whether the constant's stored bytes can stand in the field's key: the field's own type, a text
// that fits the field.
bool FitsField(const TFieldDefinition& field, const TExpToken& value) {
  if (value.IsNull) return true;
  if (field.DataType == dtBlob || value.DataType != field.DataType) return false;
  if (field.DataType == dtString) return StoredText(value).size() < field.PhysicalSize;
  return value.ValueBuffer != nullptr && value.ValueBufferSize >= static_cast<int32_t>(field.PhysicalSize);
}

bool IsText(const TFieldDefinition& field) { return field.DataType == dtString; }

// One comparison of a mergeable condition: a BETWEEN is its two bounds.
struct TRangePart {
  TExpOperator Operator;
  const TExpToken* Value;
  int32_t CompareLength;
};

std::vector<TRangePart> RangeParts(const TServedCondition& served) {
  if (served.Between) return {{eoGE, served.Values[0], 0}, {eoLE, served.Values[1], 0}};
  return {{served.Operator, served.Values[0], served.Operator == eoEQ ? served.CompareLength : 0}};
}

// Under the language's rule a NULL text is the empty text, so some ordering comparisons let it
// pass: true when the comparison's main range holds NULLs it must drop.
bool DropsRangeNulls(const TFieldDefinition& field, const TRangePart& part) {
  if (part.Operator != eoLE && part.Operator != eoLT) return false;
  if (!IsText(field)) return true;
  return part.Operator == eoLT && StoredText(*part.Value).empty();
}

// TEXTSEARCH(words IN column) = TRUE (or <> FALSE) on a text-indexed column: the records whose
// keys hold every search word. The other comparisons of its result, and searches whose prefix
// word begins a stop word (stop words have no keys, yet TEXTSEARCH finds them in the text), are
// read record by record.
bool FindTextSearchCondition(TDataCursor& cursor, const TExpToken& node, TServedCondition& served) {
  if (node.Left->GetArgumentCount() != 2) return false;
  const TExpToken* search = node.Left->GetArgumentExpToken(0);
  const TExpToken* column = node.Left->GetArgumentExpToken(1);
  if (!IsConstant(search) || search->IsNull || search->DataType != dtString || !IsFieldNode(column) ||
      !IsConstant(node.Right) || node.Right->IsNull || node.Right->DataType != dtBoolean) {
    return false;
  }
  const bool truth = StoredValue<uint16_t>(*node.Right) != 0;
  if ((node.Operator == eoEQ) != truth) return false;
  if (!cursor.IsTextIndexed(column->FieldNumber)) return false;
  const TLanguageStringList& stopWords = cursor.GetTextStopWords();
  for (const std::string& word : cursor.CreateWordsList(StoredText(*search))) {
    if (word.empty() || word.back() != '*') continue;
    int index = 0;
    if (stopWords.FindPartial(word, index, static_cast<int>(word.size()) - 1)) return false;
  }
  served.Operator = node.Operator;
  served.Field = column;
  served.Values.push_back(search);
  served.TextSearch = true;
  return true;
}

}  // namespace

bool FindServedCondition(TDataCursor& cursor, const TExpToken& node, TServedCondition& served) {
  served = {};
  bool upper = false;
  if (node.NodeClass == enUNARY && (node.Operator == eoISBLANK || node.Operator == eoNOTBLANK)) {
    if (!IsFieldNode(node.Left)) return false;
    served.Field = node.Left;
    served.Operator = node.Operator;
    return cursor.ChangeToIndexForField(served.Field->FieldNumber, false, true);
  }
  if ((node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && (node.Operator == eoEQ || node.Operator == eoNE) &&
      node.Left != nullptr && node.Left->NodeClass == enFUNC && node.Left->Operator == eoTEXTSEARCH) {
    return FindTextSearchCondition(cursor, node, served);
  }
  if ((node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && node.Operator >= eoEQ && node.Operator <= eoLE) {
    served.Field = FieldSide(node.Left, node.CaseInsensitive, upper);
    if (served.Field == nullptr || !IsConstant(node.Right)) return false;
    // LOWER orders some signs apart from the upper-cased keys: only its equality is served.
    if (upper && node.Left->Operator == eoLOWER && node.Operator != eoEQ && node.Operator != eoNE) return false;
    served.Operator = node.Operator;
    served.Values.push_back(node.Right);
    if (node.NodeClass == enCOMPARE) served.CompareLength = node.CompareLength;
    served.CaseInsensitive = upper || (node.NodeClass == enCOMPARE && node.CaseInsensitive);
    if (node.Right->IsNull) {
      // Only equality with NULL is a blank test; other comparisons with NULL are never true for
      // numbers and read records for texts.
      if (node.Operator != eoEQ && node.Operator != eoNE) return false;
      served.Operator = node.Operator == eoEQ ? eoISBLANK : eoNOTBLANK;
      served.Values.clear();
    }
  } else if (node.NodeClass == enEXTBINARY &&
             (node.Operator == eoIN || node.Operator == eoNOTIN || node.Operator == eoBETWEEN ||
              node.Operator == eoNOTBETWEEN)) {
    served.Field = FieldSide(node.GetArgumentExpToken(0), node.CaseInsensitive, upper);
    if (served.Field == nullptr || node.GetArgumentCount() < 2) return false;
    served.Between = node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN;
    if (served.Between && node.GetArgumentCount() != 3) return false;
    if (upper && node.GetArgumentExpToken(0)->Operator == eoLOWER && served.Between) return false;
    for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
      const TExpToken* value = node.GetArgumentExpToken(i);
      if (!IsConstant(value) || value->IsNull) return false;
      served.Values.push_back(value);
    }
    served.Operator = eoEQ;
    served.Inverted = node.Operator == eoNOTIN || node.Operator == eoNOTBETWEEN;
    served.CaseInsensitive = upper || node.CaseInsensitive;
  } else {
    return false;
  }
  if (!cursor.ChangeToIndexForField(served.Field->FieldNumber, served.CaseInsensitive, false)) return false;
  const TFieldDefinition& field = cursor.KeyFieldDefinitions[0];
  // Under a language a prefix of the collation orders texts that differ in case or accents
  // among those that share the prefix: such a prefix is read record by record.
  if (served.CompareLength > 0 &&
      (!IsText(field) || served.CompareLength >= field.PhysicalSize || cursor.LanguageID != 0)) {
    return false;
  }
  for (const TExpToken* value : served.Values) {
    if (!FitsField(field, *value)) return false;
  }
  return true;
}

int32_t TFilterKeyRanges::PrepareFieldKey(const TExpToken* value, uint8_t* fieldKey) const {
  const TFieldDefinition& field = FCursor.KeyFieldDefinitions[0];
  // A record that holds only the constant, so that the key is made as the index's own keys are.
  std::vector<uint8_t> record(std::max<std::size_t>(field.Offset + 1 + field.PhysicalSize, FirstFieldOffset), 0);
  if (value != nullptr && !value->IsNull) {
    if (IsAutoIncField(field)) {
      std::memcpy(record.data() + RecordIDOffset, value->ValueBuffer.get(), sizeof(int32_t));
    } else if (IsText(field)) {
      const std::string_view text = StoredText(*value);
      record[field.Offset] = 1;
      std::memcpy(record.data() + field.Offset + 1, text.data(), text.size());
    } else {
      record[field.Offset] = 1;
      std::memcpy(record.data() + field.Offset + 1, value->ValueBuffer.get(), field.PhysicalSize);
    }
  }
  const bool descendingField = FCursor.Descending == 0 && FCursor.DescendingFields[0] != 0;
  return MakeKeyField(field, record.data(), static_cast<int32_t>(record.size()), FCursor.CaseInsensitive != 0,
                      descendingField, FCursor.LanguageID, FCursor.SortID, fieldKey);
}

void TFilterKeyRanges::MainRange(TExpOperator op, const TExpToken* value, int32_t compareLength, uint8_t* low,
                                 uint8_t* high) const {
  TKey fieldKey{};
  int32_t length = PrepareFieldKey(value, fieldKey.data());
  if (compareLength > 0) length = std::min(length, compareLength + 1);
  TKey first{};
  TKey last{};
  FCursor.BuildFieldBounds(fieldKey.data(), length, first.data(), last.data());
  const bool descending = FCursor.Descending != 0 || FCursor.DescendingFields[0] != 0;
  const bool fromValue = op == eoGE || op == eoGT;
  const bool toValue = op == eoLE || op == eoLT;
  const int32_t size = FCursor.KeySize;
  std::memcpy(low, first.data(), static_cast<std::size_t>(size));
  std::memcpy(high, last.data(), static_cast<std::size_t>(size));
  // In index order the values run downwards on a descending index.
  if ((fromValue && !descending) || (toValue && descending)) FCursor.FillIndexBound(high, 0, true);
  if ((fromValue && descending) || (toValue && !descending)) FCursor.FillIndexBound(low, 0, false);
}

void TFilterKeyRanges::Scan(TExpOperator op, const TExpToken* value, int32_t compareLength, TRecordsBitmap& bitmap,
                            bool& restart) {
  TKey low{};
  TKey high{};
  MainRange(op, value, compareLength, low.data(), high.data());
  FCursor.NavigateIndexedRecords(low.data(), high.data(), bitmap, restart);
}

void TFilterKeyRanges::BuildComparison(TRecordsBitmap& bitmap, TExpOperator op, const TExpToken* value,
                                       int32_t compareLength, bool& restart) {
  if (value == nullptr || value->IsNull) {
    if (op == eoEQ || op == eoLIKE) op = eoISBLANK;
    if (op == eoNE || op == eoNOTLIKE) op = eoNOTBLANK;
    value = nullptr;
  }
  if (op == eoISBLANK || op == eoNOTBLANK || op == eoEQ || op == eoNE) {
    Scan(eoEQ, value, compareLength, bitmap, restart);
    if (!restart && (op == eoNOTBLANK || op == eoNE)) bitmap.NotBits();
    return;
  }
  const TExpOperator inclusive = op == eoGT ? eoGE : (op == eoLT ? eoLE : op);
  Scan(inclusive, value, 0, bitmap, restart);
  if (restart) return;
  TScratchBitmap scratch(bitmap.NumOfBits());
  if (op != inclusive) {
    // The value's own keys lie inside the inclusive range.
    Scan(eoEQ, value, 0, *scratch, restart);
    if (restart) return;
    bitmap.XorBits(*scratch);
  }
  // A NULL text is the empty text for ordering comparisons; any other NULL compares false.
  const bool text = IsText(FCursor.KeyFieldDefinitions[0]);
  const bool emptyText = text && value != nullptr && StoredText(*value).empty();
  const bool nullPasses = text && (op == eoLE || (op == eoLT && !emptyText) || (op == eoGE && emptyText));
  const bool rangeHasNulls = op == eoLE || op == eoLT;
  if (nullPasses == rangeHasNulls) return;
  Scan(eoEQ, nullptr, 0, *scratch, restart);
  if (restart) return;
  if (nullPasses) {
    bitmap.OrBits(*scratch);
  } else {
    bitmap.XorBits(*scratch);
  }
}

void TFilterKeyRanges::Build(const TServedCondition& served, TRecordsBitmap& bitmap, bool& restart) {
  if (IsMergeableRange(FCursor, served)) {
    BuildOverlap({&served}, bitmap, restart);
    return;
  }
  if (served.Between) {
    BuildComparison(bitmap, eoGE, served.Values[0], 0, restart);
    if (restart) return;
    TScratchBitmap upper(bitmap.NumOfBits());
    BuildComparison(*upper, eoLE, served.Values[1], 0, restart);
    if (restart) return;
    bitmap.AndBits(*upper);
  } else if (served.Values.size() > 1 || served.Inverted) {
    TScratchBitmap one(bitmap.NumOfBits());
    bitmap.ClearBits();
    for (const TExpToken* value : served.Values) {
      BuildComparison(*one, eoEQ, value, served.CompareLength, restart);
      if (restart) return;
      bitmap.OrBits(*one);
    }
  } else {
    BuildComparison(bitmap, served.Operator, served.Values.empty() ? nullptr : served.Values[0],
                    served.CompareLength, restart);
    return;
  }
  if (served.Inverted) bitmap.NotBits();
}

bool IsMergeableRange(const TDataCursor& cursor, const TServedCondition& served) {
  if (served.TextSearch || served.Inverted || served.Values.size() != (served.Between ? 2U : 1U)) return false;
  const TFieldDefinition& field = cursor.KeyFieldDefinitions[0];
  for (const TRangePart& part : RangeParts(served)) {
    if (part.Value == nullptr || part.Value->IsNull || part.Operator < eoEQ || part.Operator > eoLE ||
        part.Operator == eoNE) {
      return false;
    }
    // The empty text and beyond also lets the NULL texts pass, which lie outside its range.
    if (IsText(field) && part.Operator == eoGE && StoredText(*part.Value).empty()) return false;
  }
  return true;
}

void TFilterKeyRanges::ClearKeys(const uint8_t* low, const uint8_t* high, const uint8_t* limitLow,
                                 const uint8_t* limitHigh, TRecordsBitmap& bitmap, bool& restart) {
  const int32_t size = FCursor.KeySize;
  const uint8_t* from = FCursor.CompareKeys(low, limitLow, size) > 0 ? low : limitLow;
  const uint8_t* to = FCursor.CompareKeys(high, limitHigh, size) < 0 ? high : limitHigh;
  if (FCursor.CompareKeys(from, to, size) > 0) return;
  TScratchBitmap scratch(bitmap.NumOfBits());
  FCursor.NavigateIndexedRecords(from, to, *scratch, restart);
  if (restart) return;
  (*scratch).NotBits();
  bitmap.AndBits(*scratch);
}

void TFilterKeyRanges::BuildOverlap(const std::vector<const TServedCondition*>& conditions, TRecordsBitmap& bitmap,
                                    bool& restart) {
  std::vector<TRangePart> parts;
  for (const TServedCondition* served : conditions) {
    for (const TRangePart& part : RangeParts(*served)) parts.push_back(part);
  }
  const int32_t size = FCursor.KeySize;
  const auto compare = [&](const TKey& a, const TKey& b) { return FCursor.CompareKeys(a.data(), b.data(), size); };
  TKey low{};
  TKey high{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const TRangePart& part = parts[i];
    const TExpOperator inclusive = part.Operator == eoGT ? eoGE : (part.Operator == eoLT ? eoLE : part.Operator);
    TKey first{};
    TKey last{};
    MainRange(inclusive, part.Value, part.CompareLength, first.data(), last.data());
    if (i == 0 || compare(first, low) > 0) low = first;
    if (i == 0 || compare(last, high) < 0) high = last;
  }
  // The keys to leave out (a GT's or LT's own value, NULLs an ordering comparison drops) lie at
  // an edge of the comparison's range, so at an edge of the overlap: there they become exclusive
  // bounds of the one walk, and only keys inside the overlap are cleared after it.
  std::vector<std::pair<TKey, TKey>> left;
  const TFieldDefinition& field = FCursor.KeyFieldDefinitions[0];
  for (const TRangePart& part : parts) {
    TKey first{};
    TKey last{};
    if (part.Operator == eoGT || part.Operator == eoLT) {
      MainRange(eoEQ, part.Value, 0, first.data(), last.data());
      left.emplace_back(first, last);
    }
    if (DropsRangeNulls(field, part)) {
      MainRange(eoEQ, nullptr, 0, first.data(), last.data());
      left.emplace_back(first, last);
    }
  }
  TKey from = low;
  TKey to = high;
  bool fromExclusive = false;
  bool toExclusive = false;
  std::vector<std::pair<TKey, TKey>> inside;
  for (const auto& [first, last] : left) {
    if (compare(last, low) < 0 || compare(first, high) > 0) continue;
    const bool coversLow = compare(first, low) <= 0;
    const bool coversHigh = compare(last, high) >= 0;
    if (coversLow && coversHigh) {
      bitmap.ClearBits();
      return;
    }
    if (coversLow) {
      if (!fromExclusive || compare(last, from) > 0) from = last;
      fromExclusive = true;
    } else if (coversHigh) {
      if (!toExclusive || compare(first, to) < 0) to = first;
      toExclusive = true;
    } else {
      inside.emplace_back(first, last);
    }
  }
  FCursor.NavigateIndexedRecords(from.data(), to.data(), bitmap, restart, fromExclusive, toExclusive);
  for (const auto& [first, last] : inside) {
    if (restart) return;
    ClearKeys(first.data(), last.data(), low.data(), high.data(), bitmap, restart);
  }
}

int32_t TFilterKeyRanges::Count(TExpOperator op, const TExpToken& /*field*/, const TExpToken* value,
                                int32_t compareLength, bool& restart) {
  if (value == nullptr || value->IsNull) {
    if (op == eoEQ || op == eoLIKE) op = eoISBLANK;
    if (op == eoNE || op == eoNOTLIKE) op = eoNOTBLANK;
    value = nullptr;
  }
  const bool complement = op == eoNE || op == eoNOTBLANK;
  const TExpOperator rangeOp = op == eoGT ? eoGE : (op == eoLT ? eoLE : (op >= eoGE ? op : eoEQ));
  TKey low{};
  TKey high{};
  MainRange(rangeOp, value, compareLength, low.data(), high.data());
  // The range of one value is mostly a few entries, which the filter built next walks again.
  const int32_t count = rangeOp == eoEQ ? FCursor.CountIndexedRecordsKept(low.data(), high.data(), restart)
                                        : FCursor.CountIndexedRecords(low.data(), high.data(), restart);
  return complement ? std::max(FCursor.GetActualRecordCount() - count, 0) : count;
}

}  // namespace kestrova
