// What the binary stream format's writer and reader share: the stream version, the name of
// each field type and field kind in a stream, which types a stream may define, and the limits
// that a stream's definitions are checked against. Constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/data/field_type.h"

namespace kestrova {

// The version that the binary format writes; a higher one is read as this one.
inline constexpr int32_t rvxBinaryStreamVersion = 251;
// The version of a stream that carries no version number after its signature.
inline constexpr int32_t rvxBinaryStreamVersionUnnumbered = 100;
// The largest size (characters or bytes) that a field defined by a stream may have. Each
// loaded row holds its fields at their full size, so a tiny stream must not be able to claim
// gigabytes per row.
inline constexpr int32_t rvxBinaryStreamMaxFieldSize = 8192;

// The type name written for the field type, by ordinal.
std::string_view BinaryStreamTypeName(TFieldType type);
// The type whose name is exactly `name` (case-sensitive); false when there is none.
bool BinaryStreamTypeByName(std::string_view name, TFieldType& type);
// Whether a field definition of a stream may name the type.
bool BinaryStreamTypeLoadable(TFieldType type);

std::string_view BinaryStreamKindName(TFieldKind kind);
// The kind whose name is exactly `name`; false when there is none.
bool BinaryStreamKindByName(std::string_view name, TFieldKind& kind);

// How a value of the type travels: the tagged kind that a reader must expect.
enum class TBinaryValueKind { Integer, Boolean, Float, String };
TBinaryValueKind BinaryStreamValueKind(TFieldType type);

}  // namespace kestrova
