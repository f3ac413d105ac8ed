// The preview window over a prepared report: zoom, page through, find text, print, load and save
// the prepared report, save as PDF, help, close. ShowPreparedReport shows it modally, as the report
// commands' last step. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class TfrReport;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;
class QComboBox;

namespace kestrova {

class TPreviewPageWidget;

class TfrmReportPreview : public QDialog {
  Q_OBJECT

 public:
  // documentName is the report's own name, which the files it is saved into are proposed under
  // (several reports print from one template, so the template's name would propose one report's
  // file for another); empty: the name of the file the report came from.
  TfrmReportPreview(TfrReport& report, QWidget* parent = nullptr, const QString& documentName = QString());
  ~TfrmReportPreview() override;

  int CurrentPage() const { return FPage; }  // 0-based
  void ShowPage(int pageIndex);
  double Zoom() const { return FZoom; }  // 1.0 = the page at 100 %
  void SetZoom(double zoom);
  // Finds text, ignoring case, from the match found last when it is on the page shown, else from
  // the top of the page shown (from the first page when restart), round to the start again. The
  // text found is marked and scrolled into view; returns false when there is none.
  bool FindText(const QString& text, bool restart = false);
  // The box of the text found last, in the page widget's pixels; empty when none is marked on the
  // page shown.
  QRect MatchRect() const;
  // Writes the pages to path as PDF; shows a message and returns false when it fails.
  bool SaveAsPdf(const QString& path);
  // Saves the prepared report to path, or loads one from it in place of the pages shown; shows a
  // message and returns false when it fails (a file that cannot be loaded changes nothing).
  bool SavePrepared(const QString& path);
  bool LoadPrepared(const QString& path);
  // Shows the short page on the preview's controls, modally.
  void ShowHelp();

 private:
  void PrintReport();
  void SaveAsPdfClicked();
  void SaveClicked();
  void LoadClicked();
  void FindClicked();
  void UpdateControls();
  void ShowMatch();
  // The name proposed for a file of the report, with the extension given: the report's own name,
  // else the name of the file it came from.
  QString SuggestedName(const QString& extension) const;

  TfrReport& FReport;
  // Dropped when a prepared report is loaded: the pages shown are then that file's.
  QString FDocumentName;
  int FPage = 0;
  double FZoom = 1.0;
  // The text found last: its page and its object on that page (-1: none).
  int FMatchPage = -1;
  int FMatchObject = -1;
  TPreviewPageWidget* FPageWidget = nullptr;
  QScrollArea* FScroll = nullptr;
  QSpinBox* FPageBox = nullptr;
  QLabel* FPageCount = nullptr;
  QComboBox* FZoomBox = nullptr;
  QLineEdit* FFindEdit = nullptr;
};

// Shows the prepared report modally in the preview window; documentName as the window takes it.
void ShowPreparedReport(TfrReport& report, QWidget* parent, const QString& documentName);

// Tests replace how a prepared report is shown (an empty function restores the window).
using TPreviewShower = std::function<void(TfrReport& report, QWidget* parent, const QString& documentName)>;
void SetPreviewShower(TPreviewShower shower);

}  // namespace kestrova
