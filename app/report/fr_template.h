// A report template as read from its text file (format: docs/report-templates.md): the page, the
// bands in the order they are laid out and the objects of each band, every field reference parsed.
// Reading raises Exception "<file>(<line>): <reason>". Plain values; any thread.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/report/fr_prepared_page.h"

namespace kestrova {

// A field of a dataset by the names the template gives: [frReport1."PlayerName"].
struct TfrFieldRef {
  std::string DataSet;
  std::string Field;
};

// One part of a text object's content.
struct TfrTextPart {
  enum class Kind { Fixed, Field, PageNumber, PageCount, Date };
  Kind PartKind = Kind::Fixed;
  QString Fixed;
  TfrFieldRef Field;
};

// When an object is printed: always, or by a field's truth or its equality with a text.
struct TfrVisibility {
  bool Bound = false;
  TfrFieldRef Field;
  std::optional<std::string> EqualsText;  // Windows-1252, as the dataset holds it
  bool Negated = false;
};

struct TfrTemplateObject {
  int Line = 0;  // in the template file, for errors found while preparing
  TfrPageObject Shape;  // geometry and style; Text stays empty
  std::vector<TfrTextPart> Parts;
  TfrVisibility Visibility;
};

enum class TfrBandKind { Title, PageHeader, ColumnHeader, MasterData, PageFooter, Summary };

struct TfrBand {
  TfrBandKind Kind = TfrBandKind::Title;
  int Line = 0;
  double Height = 0;
  std::string DataSet;       // master data only
  bool NewPagePerRow = false;  // master data only
  std::vector<TfrTemplateObject> Objects;
};

struct TfrTemplate {
  std::string FileName;
  QString Title;
  double PageWidth = 215.9;  // as turned: landscape gives the longer side here
  double PageHeight = 279.4;
  bool Landscape = false;
  double MarginLeft = 10;
  double MarginTop = 10;
  double MarginRight = 10;
  double MarginBottom = 10;
  double DefaultFontSize = 10;
  QString FontFamily;  // empty: the platform's sans-serif face
  std::vector<TfrBand> Bands;  // at most one of each kind

  const TfrBand* FindBand(TfrBandKind kind) const;
  // The line of the first line or rectangle, 0 when there is none.
  int FirstShapeLine() const;
};

// Reads a template from its text (UTF-8). fileName only names it in errors.
std::unique_ptr<TfrTemplate> ParseTemplate(const std::string& text, const std::string& fileName);

}  // namespace kestrova
