// The preview window over a prepared report: zoom, page through, find text, print, save as PDF,
// close. ShowPreparedReport shows it modally, as the report commands' last step.
// User-interface thread only.
#pragma once

#include <QDialog>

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
  TfrmReportPreview(TfrReport& report, QWidget* parent = nullptr);
  ~TfrmReportPreview() override;

  int CurrentPage() const { return FPage; }  // 0-based
  void ShowPage(int pageIndex);
  double Zoom() const { return FZoom; }  // 1.0 = the page at 100 %
  void SetZoom(double zoom);
  // Finds text from the page after the current one (or from the first page when restart),
  // ignoring case; shows the page found and returns true, or returns false.
  bool FindText(const QString& text, bool restart = false);
  // Writes the pages to path as PDF; shows a message and returns false when it fails.
  bool SaveAsPdf(const QString& path);

 private:
  void PrintReport();
  void SaveAsPdfClicked();
  void FindClicked();
  void UpdateControls();

  TfrReport& FReport;
  int FPage = 0;
  double FZoom = 1.0;
  TPreviewPageWidget* FPageWidget = nullptr;
  QScrollArea* FScroll = nullptr;
  QSpinBox* FPageBox = nullptr;
  QLabel* FPageCount = nullptr;
  QComboBox* FZoomBox = nullptr;
  QLineEdit* FFindEdit = nullptr;
};

// Shows the prepared report modally in the preview window.
void ShowPreparedReport(TfrReport& report, QWidget* parent);

// Tests replace how a prepared report is shown (an empty function restores the window).
using TPreviewShower = std::function<void(TfrReport& report, QWidget* parent)>;
void SetPreviewShower(TPreviewShower shower);

}  // namespace kestrova
