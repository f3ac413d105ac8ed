#include "platform/data/params.h"

#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

bool IsNameChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         (b >= 128 && b <= 254);
}

// The end (just after the closing quote) of the literal that opens at `start`, with doubled
// quotes inside it; npos when the text ends first.
std::size_t QuotedEnd(std::string_view sql, std::size_t start) {
  char quote = sql[start];
  for (std::size_t i = start + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) continue;
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The quoted text without its quotes, doubled quotes made single.
std::string Unquote(std::string_view quoted) {
  std::string result;
  char quote = quoted.front();
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    result += quoted[i];
    if (quoted[i] == quote) ++i;
  }
  return result;
}

}  // namespace

TParams::~TParams() = default;

TParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *FItems[static_cast<std::size_t>(index)];
}

int TParams::IndexOf(const TParam* param) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == param) return static_cast<int>(i);
  return -1;
}

TParam& TParams::Add() {
  FItems.push_back(std::make_unique<TParam>(this));
  return *FItems.back();
}

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  TParam& param = Add();
  param.SetName(name);
  param.SetDataType(dataType);
  param.SetParamType(paramType);
  return param;
}

void TParams::Delete(int index) {
  Items(index);
  FItems.erase(FItems.begin() + index);
}

void TParams::Clear() { FItems.clear(); }

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& item : FItems)
    if (SameText(item->Name(), name)) return item.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* param = FindParam(name);
  if (!param) DatabaseError("Parameter '" + std::string(name) + "' not found", FOwner);
  return *param;
}

void TParams::AssignValues(const TParams& source) {
  // Every parameter of a repeated name takes the value: each of them stands for its own
  // marker in the text, and all of them must reach the engine.
  for (const auto& item : FItems)
    if (const TParam* from = source.FindParam(item->Name())) item->AssignValue(*from);
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) Add().Assign(*item);
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i]->IsEqual(*other.FItems[i])) return false;
  return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string result;
  result.reserve(sql.size());
  const std::size_t n = sql.size();
  auto next = [&](std::size_t i) { return i + 1 < n ? sql[i + 1] : '\0'; };
  auto marker = [&](std::string name) {
    result += '?';
    if (doCreate) CreateParam(ftUnknown, name, ptInput);
  };
  // Copies sql[i, end) (to the end of the text for npos) and returns where scanning goes on.
  auto copyThrough = [&](std::size_t i, std::size_t end) {
    if (end == std::string_view::npos || end > n) end = n;
    result.append(sql.substr(i, end - i));
    return end;
  };

  std::size_t i = 0;
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      i = copyThrough(i, QuotedEnd(sql, i));
    } else if (c == '[') {
      std::size_t close = sql.find(']', i + 1);
      i = copyThrough(i, close == std::string_view::npos ? close : close + 1);
    } else if (c == '/' && next(i) == '*') {
      std::size_t close = sql.find("*/", i + 2);
      i = copyThrough(i, close == std::string_view::npos ? close : close + 2);
    } else if (c == '-' && next(i) == '-') {
      i = copyThrough(i, sql.find('\n', i + 2));
    } else if (c == '?') {
      marker({});
      ++i;
    } else if (c == ':' && next(i) == ':') {
      result += "::";
      i += 2;
    } else if (c == ':' && IsNameChar(next(i))) {
      std::size_t end = i + 1;
      while (end < n && IsNameChar(sql[end])) ++end;
      marker(std::string(sql.substr(i + 1, end - i - 1)));
      i = end;
    } else if (c == ':' && next(i) == '"') {
      std::size_t end = QuotedEnd(sql, i + 1);
      // An unterminated or empty quoted name is no marker; the quote then opens a literal.
      if (end != std::string_view::npos && end - i > 3) {
        marker(Unquote(sql.substr(i + 1, end - i - 1)));
        i = end;
      } else {
        result += c;
        ++i;
      }
    } else {
      result += c;
      ++i;
    }
  }
  return result;
}
