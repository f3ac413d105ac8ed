// Reading and writing the stored form of a node's value (its ValueBuffer) for the evaluator and
// the operators: fixed-width numbers and the zero-terminated text of strings and memos. A node
// belongs to one thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "db/support/expr/exp_token.h"

namespace kestrova {

// The value's first sizeof(T) bytes; zero bytes that the buffer lacks read as zero.
template <class T>
T StoredValue(const TExpToken& node) {
  T value;
  if (node.ValueBuffer && node.ValueBufferSize >= static_cast<int32_t>(sizeof(T))) {
    std::memcpy(&value, node.ValueBuffer.get(), sizeof(T));
    return value;
  }
  unsigned char bytes[sizeof(T)] = {};
  if (node.ValueBuffer) {
    std::memcpy(bytes, node.ValueBuffer.get(), std::min<std::size_t>(sizeof(T), node.ValueBufferSize));
  }
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Writes the value's sizeof(T) bytes at the start of the buffer, growing it when needed.
template <class T>
void SetStoredValue(TExpToken& node, T value) {
  if (node.ValueBufferSize < static_cast<int32_t>(sizeof(T))) node.ResizeValueBuffer(sizeof(T));
  std::memcpy(node.ValueBuffer.get(), &value, sizeof(T));
}

// The text of a string or memo value: up to its first zero byte, within DataSize and the buffer.
inline std::string_view StoredText(const TExpToken& node) {
  if (!node.ValueBuffer) return {};
  const auto* chars = reinterpret_cast<const char*>(node.ValueBuffer.get());
  const std::size_t limit = static_cast<std::size_t>(std::clamp(node.DataSize, 0, node.ValueBufferSize));
  const void* zero = std::memchr(chars, 0, limit);
  return std::string_view(chars, zero == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(zero) - chars));
}

// Replaces the value by a zero-terminated text; DataSize becomes its length + 1.
inline void SetStoredText(TExpToken& node, std::string_view text) {
  const int32_t size = static_cast<int32_t>(text.size()) + 1;
  node.ResizeValueBuffer(size);
  if (!text.empty()) std::memcpy(node.ValueBuffer.get(), text.data(), text.size());
  std::memset(node.ValueBuffer.get() + text.size(), 0, static_cast<std::size_t>(node.ValueBufferSize) - text.size());
  node.DataSize = size;
}

// Zeroes the value's bytes (DataSize of them, within the buffer).
inline void ClearStoredValue(TExpToken& node) {
  if (node.ValueBuffer) {
    std::memset(node.ValueBuffer.get(), 0, static_cast<std::size_t>(std::clamp(node.DataSize, 0, node.ValueBufferSize)));
  }
}

// A string, or a memo (a text BLOB).
inline bool IsTextValue(const TExpToken& node) {
  return node.DataType == dtString || (node.DataType == dtBlob && node.SubType == sbMemo);
}

}  // namespace kestrova
