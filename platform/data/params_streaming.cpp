/*
 * Stores a parameter collection through a TWriter and rebuilds it through a TReader. The
 * collection is a vaCollection tag, one list per parameter and a closing list end; no count is
 * stored, so reading goes on until that end. Each value is preceded by its Variant type number,
 * which tells ReadVariant what to read next. WriteParamsData and ReadParam, like WriteVariant and
 * ReadVariant, must keep the same order of items.
 */
#include "platform/data/params_streaming.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/base/currency.h"
#include "platform/base/exceptions.h"
#include "platform/data/param.h"
#include "platform/data/params.h"
#include "platform/data/variant.h"
#include "platform/io/binary_value.h"
#include "platform/io/filer.h"
#include "platform/io/reader.h"
#include "platform/io/stream.h"
#include "platform/io/writer.h"

namespace kestrova {

namespace {

constexpr TVarType varByteArray = varArray | varByte;

[[noreturn]] void PropValueError() {
  throw EReadError("Invalid property value");
}

// The value in a form that gives back the same Variant type and value: texts and bytes as
// they are (a text is not recoded on the way), floats in 80 bits, currency as its scaled integer.
void WriteVariant(TWriter& writer, const Variant& value) {
  const TVarType type = VarType(value);
  writer.WriteInteger(type);
  // The type number says it all for these two; ReadVariant likewise returns without reading
  // further.
  if (type == varEmpty || type == varNull) return;
  if (kestrova::IsIntegerVarType(type)) {
    writer.WriteInt64(value.AsInt64());
  } else if (type == varDouble) {
    writer.WriteFloat(value.AsDouble());
  } else if (type == varDate) {
    writer.WriteFloat(value.AsDateTime());
  } else if (type == varCurrency) {
    // The scaled integer counts ten-thousandths, so 1.5 is written as 15000 and no rounding
    // occurs.
    writer.WriteInt64(value.AsCurrency().Scaled());
  } else if (type == varBoolean) {
    writer.WriteBoolean(value.AsBoolean());
  } else if (type == varString) {
    const std::string text = value.AsString();
    WriteBinaryValue(writer, text.data(), static_cast<std::int64_t>(text.size()));
  } else if (type == varByteArray) {
    const auto bytes = VarArrayLock(value);
    WriteBinaryValue(writer, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } else {
    throw EWriteError("Invalid property value");
  }
}

Variant ReadVariant(TReader& reader) {
  const std::int32_t type = reader.ReadInteger();
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  if (kestrova::IsIntegerVarType(static_cast<TVarType>(type))) {
    const std::int64_t number = reader.ReadInt64();
    try {
      // Integers of every width travel as 64 bits, and the type number restores the width. A
      // number that does not convert is reported as EReadError, like other malformed input.
      return VarAsType(Variant(number), static_cast<TVarType>(type));
    } catch (const EVariantError&) {
      PropValueError();
    }
  }
  switch (type) {
    case varDouble:
      return Variant(static_cast<double>(reader.ReadFloat()));
    case varDate:
      return Variant::FromDateTime(static_cast<TDateTime>(reader.ReadFloat()));
    case varCurrency:
      return Variant(Currency::FromScaled(reader.ReadInt64()));
    case varBoolean:
      return Variant(reader.ReadBoolean());
    case varString:
      return Variant(ReadBinaryValue(reader));
    case varByteArray: {
      const std::string bytes = ReadBinaryValue(reader);
      // Empty input gives the upper bound -1 and so an empty array.
      Variant array = VarArrayCreate({0, static_cast<std::int32_t>(bytes.size()) - 1}, varByte);
      auto into = VarArrayLock(array);
      std::copy(bytes.begin(), bytes.end(), into.begin());
      return array;
    }
    default:
      PropValueError();
  }
}

// An ordinal read back into an enumeration, refused outside its range.
template <typename TEnum>
TEnum ReadOrdinal(TReader& reader, int highest) {
  const std::int32_t value = reader.ReadInteger();
  if (value < 0 || value > highest) PropValueError();
  return static_cast<TEnum>(value);
}

void ReadParam(TReader& reader, TParam& param) {
  reader.ReadListBegin();
  param.SetName(reader.ReadString());
  // The data type must be set before the value, or SetValue would infer one from the Variant.
  param.SetDataType(ReadOrdinal<TFieldType>(reader, FieldTypeCount - 1));
  param.SetParamType(ReadOrdinal<TParamType>(reader, ptResult));
  const bool bound = reader.ReadBoolean();
  param.SetValue(ReadVariant(reader));
  // Must follow SetValue, which sets the flag itself: a parameter stored with the value 5 and
  // Bound false would otherwise come back bound.
  param.SetBound(bound);
  reader.ReadListEnd();
}

}  // namespace

void WriteParamsData(TWriter& writer, const TParams& params) {
  writer.WriteValue(vaCollection);
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& param = params[i];
    writer.WriteListBegin();
    writer.WriteString(param.Name());
    writer.WriteInteger(param.DataType());
    writer.WriteInteger(param.ParamType());
    writer.WriteBoolean(param.Bound());
    WriteVariant(writer, param.Value());
    writer.WriteListEnd();
  }
  // Closes the collection, not a parameter; this is the end that stops the loop in ReadParamsData.
  writer.WriteListEnd();
}

void ReadParamsData(TReader& reader, TParams& params) {
  if (reader.ReadValue() != vaCollection) PropValueError();
  // Read aside first, so that a malformed collection leaves the parameters as they were.
  TParams read(params.Owner());
  while (!reader.EndOfList()) ReadParam(reader, read.Add());
  reader.ReadListEnd();
  // Assign frees the old parameters and adds new ones, so pointers and references to the earlier
  // TParam objects become invalid.
  params.Assign(read);
}

}  // namespace kestrova
