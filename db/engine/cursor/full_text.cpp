// TDataCursor: the full-text index's parameters (stop words, space and include characters).
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::GetTextIndexParams() {
  RaiseNotAvailable("text-index parameters are");
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList*, const TCharSet&, const TCharSet&) {
  RaiseNotAvailable("text-index parameters are");
}

void TDataCursor::ReadTextIndexParams() {
  RaiseNotAvailable("text-index parameters are");
}

void TDataCursor::WriteTextIndexParams() {
  RaiseNotAvailable("text-index parameters are");
}

const TLanguageStringList& TDataCursor::GetTextStopWords() {
  GetTextIndexParams();
  return StopWords;
}

TCharSet TDataCursor::GetTextSpaceChars() {
  GetTextIndexParams();
  return SpaceChars;
}

TCharSet TDataCursor::GetTextIncludeChars() {
  GetTextIndexParams();
  return IncludeChars;
}

bool TDataCursor::TextSearch(uint16_t, std::string_view, std::string_view) {
  RaiseNotAvailable("full-text search is");
}

int32_t TDataCursor::TextOccurs(uint16_t, std::string_view, std::string_view) {
  RaiseNotAvailable("full-text search is");
}

std::vector<std::string> TDataCursor::CreateWordsList(std::string_view) {
  RaiseNotAvailable("full-text word lists are");
}

bool TDataCursor::IsTextStopWord(const std::string&) {
  RaiseNotAvailable("full-text stop words are");
}
