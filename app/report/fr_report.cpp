#include "app/report/fr_report.h"

#include <QFile>
#include <QSaveFile>
#include <QLocale>

#include <algorithm>
#include <limits>
#include <map>

#include "app/report/fr_db_data_set.h"
#include "app/report/fr_layout_fonts.h"
#include "app/report/fr_page_layout.h"
#include "app/report/fr_page_limits.h"
#include "app/report/fr_prepared_report.h"
#include "app/report/fr_report_error.h"
#include "app/report/fr_template.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/io/file_system.h"

using kestrova::TfrBand;
using kestrova::TfrBandKind;
using kestrova::TfrPageObject;
using kestrova::TfrPreparedPage;
using kestrova::TfrTemplate;
using kestrova::TfrTemplateObject;
using kestrova::TfrTextPart;

namespace {

// The most digits a page count can have.
constexpr std::size_t CountDigits = std::numeric_limits<std::size_t>::digits10 + 1;

std::size_t DigitsOf(std::size_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

[[noreturn]] void FailAt(const TfrTemplate& tmpl, int line, const std::string& reason) {
  throw EfrReportError(tmpl.FileName + "(" + std::to_string(line) + "): " + reason);
}

// A file's bytes, read whole; what names the file in the errors, tooLarge says why a file larger
// than maxSize is refused.
std::string ReadWholeFile(const std::string& path, qint64 maxSize, const std::string& what,
                          const std::string& tooLarge) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw EfrReportError(what + " cannot be read: " + file.errorString().toStdString());
  }
  if (file.size() > maxSize) throw EfrReportError(what + " " + tooLarge);
  // Read straight into the string: a large file is held once, not twice.
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  const qint64 read = file.read(bytes.data(), file.size());
  if (read < 0) throw EfrReportError(what + " cannot be read: " + file.errorString().toStdString());
  bytes.resize(static_cast<std::size_t>(read));
  return bytes;
}

// A field's text on one line: line breaks and tabs that a value may hold become blanks.
QString FieldText(const TField& field) {
  QString text = QString::fromStdString(AnsiToUtf8(field.AsString()));
  for (QChar& c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  return text;
}

// Moves a dataset through its rows for the report and puts it back on the row it stood on.
class TRowWalk {
 public:
  explicit TRowWalk(TDataSet& dataSet) : FDataSet(dataSet) {
    FDataSet.DisableControls();
    if (!FDataSet.IsEmpty()) FBookmark = FDataSet.GetBookmark();
  }
  ~TRowWalk() {
    try {
      if (!FBookmark.empty() && FDataSet.BookmarkValid(FBookmark)) FDataSet.GotoBookmark(FBookmark);
    } catch (...) {
      // The row the dataset stood on may be gone; it stays where the report left it.
    }
    FDataSet.EnableControls();
  }
  TRowWalk(const TRowWalk&) = delete;
  TRowWalk& operator=(const TRowWalk&) = delete;

 private:
  TDataSet& FDataSet;
  TBookmark FBookmark;
};

class TPreparer {
 public:
  TPreparer(const TfrReport& report, const TfrTemplate& tmpl, const QDate& date, TfrReport::TPreparationWork& work)
      : FReport(report),
        FTemplate(tmpl),
        FDate(QLocale(QLocale::English, QLocale::UnitedStates).toString(date, "MMMM d, yyyy")),
        FWork(work) {}

  std::vector<TfrPreparedPage> Prepare() {
    ResolveFields();
    const TfrBand* title = FTemplate.FindBand(TfrBandKind::Title);
    const TfrBand* columnHeader = FTemplate.FindBand(TfrBandKind::ColumnHeader);
    const TfrBand* master = FTemplate.FindBand(TfrBandKind::MasterData);
    const TfrBand* summary = FTemplate.FindBand(TfrBandKind::Summary);
    const TfrBand* footer = FTemplate.FindBand(TfrBandKind::PageFooter);
    FLimit = FTemplate.PageHeight - FTemplate.MarginBottom - (footer ? footer->Height : 0);

    NewPage();
    if (title) PlaceBandOrBreak(*title);
    if (master) {
      if (columnHeader) PlaceBandOrBreak(*columnHeader);
      TDataSet& dataSet = *DataSetOf(master->DataSet, master->Line);
      TRowWalk walk(dataSet);
      dataSet.First();
      bool first = true;
      while (!dataSet.Eof()) {
        if ((master->NewPagePerRow && !first) || FTop + master->Height > FLimit + 0.001) {
          NewPage();
          if (columnHeader) PlaceBand(*columnHeader);
        }
        PlaceBand(*master);
        first = false;
        dataSet.Next();
      }
    } else if (columnHeader) {
      PlaceBandOrBreak(*columnHeader);
    }
    if (summary) PlaceBandOrBreak(*summary);
    FinishPage();
    FillInPageCount();
    return std::move(FPages);
  }

 private:
  // A text that prints the page count, and its places in FCountAt.
  struct TCountedText {
    std::size_t Page;
    std::size_t Object;
    std::size_t Begin;
    std::size_t End;
  };
  // A page that the page count might take beyond the text a page may hold, and its objects' lines.
  struct TCountedPage {
    std::size_t Page;
    std::vector<int> Lines;
  };

  TDataSet* DataSetOf(const std::string& name, int line) {
    TfrDBDataSet* link = FReport.FindDataSet(name);
    if (link == nullptr || link->DataSet() == nullptr)
      FailAt(FTemplate, line, "no dataset named " + kestrova::Utf8TextExcerpt(name));
    if (!link->DataSet()->Active())
      FailAt(FTemplate, line, "the dataset " + kestrova::Utf8TextExcerpt(name) + " is not open");
    return link->DataSet();
  }

  TField* FieldOf(const kestrova::TfrFieldRef& ref, int line) {
    TDataSet* dataSet = DataSetOf(ref.DataSet, line);
    TField* field = dataSet->FindField(ref.Field);
    if (field == nullptr) {
      FailAt(FTemplate, line,
             "the dataset " + kestrova::Utf8TextExcerpt(ref.DataSet) + " has no field \"" +
                 kestrova::Utf8TextExcerpt(AnsiToUtf8(ref.Field)) + "\"");
    }
    return field;
  }

  // Every field is looked up once, before any page is made.
  void ResolveFields() {
    for (const TfrBand& band : FTemplate.Bands) {
      if (band.Kind == TfrBandKind::MasterData) DataSetOf(band.DataSet, band.Line);
      for (const TfrTemplateObject& object : band.Objects) {
        for (const TfrTextPart& part : object.Parts) {
          if (part.PartKind == TfrTextPart::Kind::Field) FFields[&part] = FieldOf(part.Field, object.Line);
        }
        if (object.Visibility.Bound) FVisibilityFields[&object] = FieldOf(object.Visibility.Field, object.Line);
      }
    }
  }

  bool IsVisible(const TfrTemplateObject& object) {
    const kestrova::TfrVisibility& visibility = object.Visibility;
    if (!visibility.Bound) return true;
    const TField& field = *FVisibilityFields.at(&object);
    bool value = false;
    if (visibility.EqualsText) {
      value = TrimRight(field.AsString()) == TrimRight(*visibility.EqualsText);
    } else if (field.DataType() == ftBoolean) {
      value = !field.IsNull() && field.AsBoolean();
    } else {
      value = !Trim(field.AsString()).empty();
    }
    return value != visibility.Negated;
  }

  QString TextOf(const TfrTemplateObject& object) {
    QString text;
    bool counted = false;
    for (const TfrTextPart& part : object.Parts) {
      switch (part.PartKind) {
        case TfrTextPart::Kind::Fixed:
          text += part.Fixed;
          break;
        case TfrTextPart::Kind::Field:
          text += FieldText(*FFields.at(&part));
          break;
        case TfrTextPart::Kind::PageNumber:
          text += QString::number(FPages.size());
          break;
        case TfrTextPart::Kind::PageCount:
          if (!counted) CountThePageCounts(object);
          counted = true;
          FCountAt.push_back(text.size());
          break;
        case TfrTextPart::Kind::Date:
          text += FDate;
          break;
      }
    }
    return text;
  }

  // Each page count of object takes at least as many characters as the number of pages made so
  // far has digits. Counted on the page before the text is made, a text that prints the count too
  // often for a page is refused at once, and the places kept to fill it in later are no more than
  // the characters a page may hold. The digits the count has beyond these are counted when it is
  // filled in.
  void CountThePageCounts(const TfrTemplateObject& object) {
    const auto counts = static_cast<std::size_t>(
        std::count_if(object.Parts.begin(), object.Parts.end(),
                      [](const TfrTextPart& part) { return part.PartKind == TfrTextPart::Kind::PageCount; }));
    if (const auto refusal = FFilling.AddCharacters(counts * FCountDigits, object.Line)) {
      FailAt(FTemplate, refusal->Line, refusal->Reason);
    }
  }

  void PlaceBand(const TfrBand& band) {
    TfrPreparedPage& page = FPages.back();
    for (const TfrTemplateObject& object : band.Objects) {
      if (!IsVisible(object)) continue;
      TfrPageObject placed = object.Shape;
      placed.X += FTemplate.MarginLeft;
      placed.Y += FTop;
      const std::size_t countsBefore = FCountAt.size();
      if (placed.Kind == kestrova::TfrObjectKind::Text) placed.Text = TextOf(object);
      if (FCountAt.size() > countsBefore) {
        FCounted.push_back({FPages.size() - 1, page.Objects.size(), countsBefore, FCountAt.size()});
        FCountsOnPage += FCountAt.size() - countsBefore;
        FWork.PageCountPlaces = FCountAt.size();
      }
      if (const auto refusal = FFilling.Add(placed, object.Line)) FailAt(FTemplate, refusal->Line, refusal->Reason);
      page.Objects.push_back(std::move(placed));
    }
    FTop += band.Height;
  }

  void PlaceBandOrBreak(const TfrBand& band) {
    if (FTop + band.Height > FLimit + 0.001 && FTop > FBodyTop + 0.001) NewPage();
    PlaceBand(band);
  }

  void NewPage() {
    if (!FPages.empty()) FinishPage();
    TfrPreparedPage page;
    page.Width = FTemplate.PageWidth;
    page.Height = FTemplate.PageHeight;
    page.Landscape = FTemplate.Landscape;
    page.FontFamily = FTemplate.FontFamily;
    FPages.push_back(std::move(page));
    FFilling.StartPage(static_cast<int>(FPages.size()));
    FWork.Pages = static_cast<int>(FPages.size());
    FCountDigits = DigitsOf(FPages.size());
    FCountsOnPage = 0;
    FTop = FTemplate.MarginTop;
    if (const TfrBand* header = FTemplate.FindBand(TfrBandKind::PageHeader)) PlaceBand(*header);
    FBodyTop = FTop;
  }

  void FinishPage() {
    if (const TfrBand* footer = FTemplate.FindBand(TfrBandKind::PageFooter)) {
      FTop = FLimit;
      PlaceBand(*footer);
    }
    // A page the preview could not show at once is refused at the template's object that piles it
    // up beyond what any report needs; see fr_page_limits.h.
    if (const auto refusal = FFilling.Finish(FPages.back())) FailAt(FTemplate, refusal->Line, refusal->Reason);
    // The page count is known only when every page is made; a page that its digits beyond those
    // counted might take beyond the text a page may hold keeps the lines of its objects, to be
    // checked again once it is filled in.
    if (FCountsOnPage > 0 &&
        FFilling.Characters() + FCountsOnPage * (CountDigits - FCountDigits) > kestrova::PageTextLimit) {
      FCountedPages.push_back({FPages.size() - 1, FFilling.Lines()});
    }
  }

  void FillInPageCount() {
    const QString count = QString::number(FPages.size());
    for (const TCountedText& counted : FCounted) {
      QString& text = FPages[counted.Page].Objects[counted.Object].Text;
      // Built anew in one pass: a text may print the count many times.
      QString filled;
      filled.reserve(text.size() + static_cast<qsizetype>(counted.End - counted.Begin) * count.size());
      qsizetype from = 0;
      for (std::size_t k = counted.Begin; k < counted.End; ++k) {
        filled += QStringView(text).sliced(from, FCountAt[k] - from);
        filled += count;
        from = FCountAt[k];
      }
      filled += QStringView(text).sliced(from);
      text = std::move(filled);
    }
    for (const TCountedPage& counted : FCountedPages) {
      kestrova::TfrPageFilling filling;
      filling.StartPage(static_cast<int>(counted.Page + 1));
      const std::vector<TfrPageObject>& objects = FPages[counted.Page].Objects;
      for (std::size_t k = 0; k < objects.size(); ++k) {
        if (const auto refusal = filling.Add(objects[k], counted.Lines[k])) {
          FailAt(FTemplate, refusal->Line, refusal->Reason);
        }
      }
    }
  }

  const TfrReport& FReport;
  const TfrTemplate& FTemplate;
  QString FDate;
  std::vector<TfrPreparedPage> FPages;
  std::map<const TfrTextPart*, TField*> FFields;
  std::map<const TfrTemplateObject*, TField*> FVisibilityFields;
  kestrova::TfrPageFilling FFilling;  // the page being made
  // Where texts print the page count, filled in when every page is made.
  std::vector<qsizetype> FCountAt;  // the places in the texts, text by text, in the order they come
  std::vector<TCountedText> FCounted;
  std::size_t FCountsOnPage = 0;  // on the page being made
  std::size_t FCountDigits = 1;   // the digits each of them is counted as while the page is made
  std::vector<TCountedPage> FCountedPages;
  TfrReport::TPreparationWork& FWork;
  double FTop = 0;
  double FBodyTop = 0;
  double FLimit = 0;
};

}  // namespace

TfrReport::TfrReport() : FFonts(std::make_unique<kestrova::TfrLayoutFonts>()) {}
TfrReport::~TfrReport() = default;

void TfrReport::AddDataSet(TfrDBDataSet& dataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), &dataSet) == FDataSets.end()) FDataSets.push_back(&dataSet);
}

void TfrReport::RemoveDataSet(TfrDBDataSet& dataSet) { std::erase(FDataSets, &dataSet); }

TfrDBDataSet* TfrReport::FindDataSet(std::string_view name) const {
  for (TfrDBDataSet* dataSet : FDataSets) {
    if (dataSet->Name() == name) return dataSet;
  }
  return nullptr;
}

bool TfrReport::LoadFromFile(const std::string& fileName) {
  // Whatever happens, the template loaded before is gone: a report must never come out of
  // another report's template.
  Clear();
  if (!kestrova::FsExists(fileName) || kestrova::FsIsDirectory(fileName)) return false;
  constexpr qint64 MaxTemplateSize = 4 * 1024 * 1024;
  LoadFromText(ReadWholeFile(fileName, MaxTemplateSize, "The report template " + fileName, "is too large."),
               fileName);
  return true;
}

void TfrReport::LoadFromText(const std::string& text, const std::string& fileName) {
  Clear();
  std::unique_ptr<TfrTemplate> parsed = kestrova::ParseTemplate(text, fileName);
  if (const int line = parsed->FirstShapeLine(); line != 0 && !FShapesAvailable) {
    FailAt(*parsed, line, "lines and rectangles need the report's shape object");
  }
  FTitle = parsed->Title;
  FTemplate = std::move(parsed);
  FFileName = fileName;
}

void TfrReport::Clear() {
  FTemplate.reset();
  FFileName.clear();
  FTitle.clear();
  FPages.clear();
  FLayout.reset();
}

void TfrReport::PrepareReport() {
  FLayout.reset();
  FPages.clear();
  FPreparationWork = {};
  if (!FTemplate) throw EfrReportError("No report template is loaded.");
  FPages = TPreparer(*this, *FTemplate, ReportDate(), FPreparationWork).Prepare();
}

void TfrReport::SavePreparedReport(const std::string& path) const {
  if (FPages.empty()) throw EfrReportError("The report has no pages to save.");
  const std::string text = kestrova::WritePreparedReport({FTitle, FPages});
  // Written beside the target and renamed over it only when whole: a failed save leaves the file
  // that was there as it was.
  QSaveFile file(QString::fromStdString(path));
  const auto size = static_cast<qint64>(text.size());
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), size) != size || !file.commit()) {
    throw EfrReportError("The file " + path + " cannot be written: " + file.errorString().toStdString());
  }
}

void TfrReport::LoadPreparedReport(const std::string& path) {
  const std::string tooLarge = "is larger than " + std::to_string(kestrova::PreparedReportByteLimit >> 20) +
                               " MiB, more than any report of this program fills: it is no prepared report.";
  kestrova::TfrPreparedReport loaded = kestrova::ReadPreparedReport(
      ReadWholeFile(path, static_cast<qint64>(kestrova::PreparedReportByteLimit), "The file " + path, tooLarge),
      kestrova::FsBaseName(path));
  Clear();
  FTitle = std::move(loaded.Title);
  FPages = std::move(loaded.Pages);
  FFileName = path;
}

QDate TfrReport::ReportDate() const { return FReportDate.isValid() ? FReportDate : QDate::currentDate(); }
