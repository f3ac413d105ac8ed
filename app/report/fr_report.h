// TfrReport: the one report object. It loads a template file (format: docs/report-templates.md),
// prepares pages from it over the datasets registered with it by name, keeps prepared pages in a
// file of their own and loads them back, and paints the prepared pages on a printer, to PDF or on
// any paint device. Its own refusals carry UTF-8 messages, as its texts are UTF-8, and name files
// as the file system spells them. User-interface thread only (painting text needs the Qt
// application's fonts).
#pragma once

#include <QDate>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/fr_prepared_page.h"

class QPainter;
class QPrinter;
class QRectF;
class TfrDBDataSet;

namespace kestrova {
class TfrLayoutFonts;
class TfrPageLayout;
struct TfrTemplate;
}

class TfrReport {
 public:
  TfrReport();
  ~TfrReport();
  TfrReport(const TfrReport&) = delete;
  TfrReport& operator=(const TfrReport&) = delete;

  // ---- Datasets by name ----
  // The report keeps the pointer; the dataset link must outlive it or be removed first.
  void AddDataSet(TfrDBDataSet& dataSet);
  void RemoveDataSet(TfrDBDataSet& dataSet);
  TfrDBDataSet* FindDataSet(std::string_view name) const;

  // ---- Template ----
  // False, with nothing loaded (the template loaded before is dropped too), when the file does
  // not exist. A template that cannot be read raises Exception with "<file>(<line>): <reason>".
  bool LoadFromFile(const std::string& fileName);
  // The same from a text already in memory; fileName only names it in errors.
  void LoadFromText(const std::string& text, const std::string& fileName);
  bool Loaded() const { return FTemplate != nullptr; }
  // The file the report came from: the template loaded, or the prepared report loaded.
  const std::string& FileName() const { return FFileName; }
  // The report's title: the template's, or the prepared report's.
  const QString& Title() const { return FTitle; }
  void Clear();

  // ---- Preparing ----
  // Turns the loaded template and the datasets into pages. Raises Exception when no template is
  // loaded or a band names a dataset that is not registered or not open, or a field that the
  // dataset lacks. The datasets' current rows are restored afterwards.
  void PrepareReport();
  const std::vector<kestrova::TfrPreparedPage>& Pages() const { return FPages; }
  int PageCount() const { return static_cast<int>(FPages.size()); }
  // What the last preparation made, whether it ended in pages or in a refusal: the pages it began,
  // and the places in their texts where the page count goes, kept until every page is made (a
  // page's are never more than the characters a page may hold).
  struct TPreparationWork {
    int Pages = 0;
    std::size_t PageCountPlaces = 0;
  };
  TPreparationWork PreparationWork() const { return FPreparationWork; }
  // The date that date objects print; today unless set (tests set it).
  void SetReportDate(const QDate& date) { FReportDate = date; }
  QDate ReportDate() const;

  // ---- Prepared reports as files (see fr_prepared_report.h) ----
  // Writes the prepared pages and the title to path, whole or not at all. Raises Exception when
  // there are no pages or the file cannot be written.
  void SavePreparedReport(const std::string& path) const;
  // Puts the pages of a prepared report file in place of the prepared pages; the template is
  // dropped, as the pages no longer come from it. A file that cannot be read, is damaged or is no
  // prepared report raises Exception and leaves the report as it was.
  void LoadPreparedReport(const std::string& path);

  // ---- Painting ----
  // Paints one prepared page scaled to fit target (device units, aspect kept, centred).
  void PaintPage(QPainter& painter, int pageIndex, const QRectF& target) const;
  // The same for the part of the page within exposed (device units) only, as a window repaints
  // what was uncovered or scrolled into view: objects wholly outside it are not drawn. The texts'
  // layout is kept from one call to the next while the page stays the same, at any scale.
  void PaintPage(QPainter& painter, int pageIndex, const QRectF& target, const QRectF& exposed) const;
  // What painting has measured since the report was made: the fonts made and the texts laid out.
  // Each page's texts are laid out once, whatever the scale or zoom they are painted at.
  struct TTextWork {
    int Fonts = 0;
    int Texts = 0;
  };
  TTextWork TextWork() const;
  // Where PaintPage puts one object of the page in target; empty for a page or object that is not
  // there.
  QRectF ObjectBox(int pageIndex, int objectIndex, const QRectF& target) const;
  // Paints every prepared page (or pages from..to, 1-based, inclusive) on the printer's paper,
  // turned to the report's orientation, each page scaled to fit the paper.
  void Print(QPrinter& printer, int fromPage = 0, int toPage = 0) const;
  // Writes the prepared pages as a PDF file. Raises Exception when the file cannot be written.
  void ExportPdf(const std::string& path) const;

  // ---- Shape objects (see fr_shape_object.h) ----
  void SetShapesAvailable(bool available) { FShapesAvailable = available; }
  bool ShapesAvailable() const { return FShapesAvailable; }

 private:
  std::vector<TfrDBDataSet*> FDataSets;
  std::unique_ptr<kestrova::TfrTemplate> FTemplate;
  std::string FFileName;
  QString FTitle;
  std::vector<kestrova::TfrPreparedPage> FPages;
  TPreparationWork FPreparationWork;
  QDate FReportDate;
  bool FShapesAvailable = false;
  // The fonts every page's texts are laid out in, kept as long as the report.
  std::unique_ptr<kestrova::TfrLayoutFonts> FFonts;
  // The layout of the page painted last; dropped whenever the pages change.
  mutable std::unique_ptr<kestrova::TfrPageLayout> FLayout;
};
