/*
 * Builds the block in two passes over the parameters. The first adds up the slot sizes so that the
 * value buffer is allocated once; the second writes each definition and its slot at a running
 * offset. Short values are copied into their slots, while long ones stay in FTexts and the slot
 * carries only length and address, so the block has to outlive the execution that reads it.
 */
#include "db/components/qorvex_param_block.h"

#include <cstring>
#include <limits>

#include "db/components/qorvextb.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/data/param.h"
#include "platform/data/params.h"

namespace {

constexpr char SNoParameterValue[] = "No value for parameter '%s'";
constexpr char STooManyParams[] = "Too many parameter values for one statement";

bool IsStringParam(TFieldType type) { return type == ftString || type == ftFixedChar; }

bool IsBlobParam(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

// A parameter is sent as a long text when it is a BLOB type, or a text too long for a string.
bool IsLongParam(const TParam& param) {
  return IsBlobParam(param.DataType()) ||
         (IsStringParam(param.DataType()) && param.AsString().size() > TQORVEXParamBlock::MaxStringParamLength);
}

int SlotSize(const TParam& param) { return IsLongParam(param) ? TQORVEXParamBlock::LongSlotSize : param.GetDataSize(); }

}  // namespace

TQORVEXParamBlock::TQORVEXParamBlock(const TParams& params) {
  const int count = params.Count();
  if (count == 0) return;
  if (count > MaxParams) DatabaseError(STooManyParams);
  std::size_t total = 0;
  // The extra byte is the null byte: data sizes 4 and 8 give 5 + 9 = 14 bytes, with the second
  // slot at offset 5.
  for (int i = 0; i < count; ++i) total += static_cast<std::size_t>(SlotSize(params[i])) + 1;
  // Slot offsets are 16-bit in the definitions.
  if (total > std::numeric_limits<uint16_t>::max() + std::size_t{1}) DatabaseError(STooManyParams);
  FValues.assign(total, 0);
  FTexts.reserve(static_cast<std::size_t>(count));
  std::size_t offset = 0;
  for (int i = 0; i < count; ++i) AddParam(params[i], i, offset);
}

void TQORVEXParamBlock::AddParam(const TParam& param, int index, std::size_t& offset) {
  auto definition = std::make_unique<TFieldDefinition>();
  definition->FieldNo = static_cast<uint16_t>(index + 1);
  definition->Name.Set(param.Name());
  const bool isLong = IsLongParam(param);
  uint8_t engineType = FldTypeMap[param.DataType()];
  // Replaces the mapped type, so an overlong string is described as a BLOB too.
  if (isLong) engineType = dtBlob;
  if (engineType == dtUnknown) DatabaseErrorFmt(SNoParameterValue, param.Name());
  definition->DataType = static_cast<TDataType>(engineType);
  if (engineType == dtBlob) {
    // A long text goes as a memo, which compares with strings; a BLOB type keeps its subtype.
    const uint16_t subType =
        IsStringParam(param.DataType()) ? static_cast<uint16_t>(sbMemo) : FldSubTypeMap[param.DataType()];
    definition->SubType = static_cast<TDataSubType>(subType & 0xFF);
  }
  const int size = SlotSize(param);
  definition->PhysicalSize = static_cast<uint8_t>(size);
  if (engineType == dtBCD) {
    definition->PhysicalDecimals = 4;
    definition->Decimals = 4;
  }
  definition->Offset = static_cast<uint16_t>(offset);
  uint8_t* slot = FValues.data() + offset;
  // A long value keeps its trailing blanks, and an empty one that is not null stays non-null,
  // unlike a short string.
  if (isLong) {
    FTexts.push_back(param.IsNull() ? std::string{} : param.AsString());
    const std::string& text = FTexts.back();
    const auto length = static_cast<int32_t>(text.size());
    const char* characters = text.data();
    // Copied bytewise because the null byte leaves the slot's fields unaligned.
    std::memcpy(slot + 1, &length, sizeof(length));
    std::memcpy(slot + 1 + sizeof(length), &characters, sizeof(characters));
    slot[0] = param.IsNull() ? 0 : 1;
  } else if (engineType == dtString) {
    // Trailing blanks go; a text of blanks only is NULL.
    const std::string text = param.IsNull() ? std::string{} : TrimRight(param.AsString());
    // The copy is limited to the slot; the rest stays zero from the buffer's initial fill.
    std::memcpy(slot + 1, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(size)));
    slot[0] = text.empty() ? 0 : 1;
  } else {
    if (size > 0) param.GetData(slot + 1);
    slot[0] = param.IsNull() ? 0 : 1;
  }
  offset += static_cast<std::size_t>(size) + 1;
  FPointers.push_back(definition.get());
  FDefinitions.push_back(std::move(definition));
}
