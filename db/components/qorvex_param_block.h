// TQORVEXParamBlock, the parameter block a query hands its statement at execution: the count,
// one engine field definition per parameter and one value buffer of null byte + value slots.
// Built from the query's parameters on the caller's thread; lives until execution has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"

class TParam;
class TParams;

class TQORVEXParamBlock {
 public:
  // Texts longer than this go as a memo: a length and a pointer to the text.
  static constexpr std::size_t MaxStringParamLength = 250;
  // The long-text slot: an int32 length, then a pointer-sized field.
  static constexpr int LongSlotSize = static_cast<int>(sizeof(int32_t) + sizeof(const char*));
  static constexpr int MaxParams = 1024;

  // Raises "No value for parameter '%s'" for a parameter without a type.
  explicit TQORVEXParamBlock(const TParams& params);
  TQORVEXParamBlock(const TQORVEXParamBlock&) = delete;
  TQORVEXParamBlock& operator=(const TQORVEXParamBlock&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FDefinitions.size()); }
  const TFieldDefinition* const* Definitions() const { return FPointers.empty() ? nullptr : FPointers.data(); }
  const TFieldDefinition& Definition(int index) const { return *FDefinitions[static_cast<std::size_t>(index)]; }
  // nullptr without parameters.
  const uint8_t* Values() const { return FValues.empty() ? nullptr : FValues.data(); }

 private:
  void AddParam(const TParam& param, int index, std::size_t& offset);

  std::vector<std::unique_ptr<TFieldDefinition>> FDefinitions;
  std::vector<const TFieldDefinition*> FPointers;
  std::vector<uint8_t> FValues;
  // The texts the long slots point into; reserved up front, so no pointer moves.
  std::vector<std::string> FTexts;
};
