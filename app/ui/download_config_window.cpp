/*
 * Builds a small modal dialog that fetches the configuration file over HTTP and shows the year of
 * the configuration in use. A click on the download button checks the host setting, asks the user,
 * and hands the transfer to the HTTP client with a check that the received file must pass. Only
 * after the client reports the file replaced does the data module read it again, and the year
 * shown comes from that reading. SetSettings must be called before a download, since an empty host
 * ends it with an error.
 */
#include "app/ui/download_config_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/pool/config_reader.h"
#include "app/ui/exception_guard.h"
#include "app/ui/http_client.h"
#include "app/data/message_with_reason.h"
#include "app/ui/qt_text.h"
#include "platform/base/text_excerpt.h"
#include "platform/io/file_system.h"

namespace {

constexpr const char* ConfigFileName = "KVCONFIG.XML";
constexpr const char* ConfigPath = "/xml/KVCONFIG.XML";
constexpr const char* ConnectQuestion = "You must be connected to the Internet to proceed with this operation.\nContinue?";
constexpr const char* DownloadComplete = "Download of Current Configuration XML file is complete!";
constexpr const char* DownloadError = "Error occurred while downloading Current Configuration XML file!";

// A host name or address with an optional port: nothing that could change the address's path.
bool IsHostAndPort(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Letters, digits, dots, hyphens, a colon for the port and brackets for an IPv6 address pass.
    // So "localhost:8080" is accepted, while "localhost/x" is refused for its slash, as are "?",
    // "#", "@" and spaces.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':' || c == '[' || c == ']';
    if (!allowed) return false;
  }
  return true;
}

// Why an answer is refused that does not begin as a configuration file does: an error page or a
// text in its place says by its first words what the server meant.
std::string NotAConfigurationFile(const std::string& path) {
  // An empty excerpt gets its own sentence, as there are no first words to quote.
  const std::string start = kestrova::FileStartExcerpt(path);
  if (start.empty()) return "The answer is empty, not a configuration file.";
  return "The answer is not a configuration file: it begins '" + start + "'.";
}

}  // namespace

TfrmDownloadConfig::TfrmDownloadConfig(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmDownloadConfig"));
  setWindowTitle(QStringLiteral("Download Current Configuration"));
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* current = new QHBoxLayout;
  lblCurrent = new QLabel(QStringLiteral("Current Configuration File on YOUR Computer:"), this);
  edtYear = new QLineEdit(this);
  edtYear->setObjectName(QStringLiteral("edtYear"));
  edtYear->setReadOnly(true);
  // Wide enough for ten digits in the dialog's font, with 12 pixels over for the frame and
  // margins.
  edtYear->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 12);
  lblCurrent->setBuddy(edtYear);
  current->addWidget(lblCurrent);
  current->addWidget(edtYear);
  current->addStretch();
  layout->addLayout(current);

  btnDownload = new QPushButton(QStringLiteral("Download Kestrova Configuration File for Current Year"), this);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDownload);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // The dialog keeps to its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnDownload, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { btnDownloadClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { accept(); });
}

TfrmDownloadConfig::~TfrmDownloadConfig() = default;

void TfrmDownloadConfig::reject() {
  // Ignored while the download runs, because the client and its callback still work on behalf of
  // this window.
  if (!FDownloading) QDialog::reject();
}

void TfrmDownloadConfig::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimised window is
  // restored. The year and the focus are set only when the program itself shows the dialog.
  if (!event->spontaneous()) {
    kestrova::RunGuarded([this] { FormShow(); });
    btnDownload->setFocus();
  }
}

void TfrmDownloadConfig::FormShow() {
  if (!FDataModule.ConfigYear.empty()) edtYear->setText(kestrova::AnsiToQString(FDataModule.ConfigYear));
}

QString TfrmDownloadConfig::DownloadUrl() const {
  // An empty host fails this test too, so an empty result covers both an unset and a malformed
  // setting.
  if (!IsHostAndPort(FSettings.DownloadHost)) return {};
  return QStringLiteral("http://") + QString::fromStdString(FSettings.DownloadHost) + QString::fromLatin1(ConfigPath);
}

void TfrmDownloadConfig::btnDownloadClick() {
  // Tested before DownloadUrl, whose empty answer would not tell a missing setting from a bad one;
  // the two get different messages.
  if (FSettings.DownloadHost.empty()) {
    std::string reason = "The setting DownloadHost is not set in ";
    reason.append(kestrova::ProgramSettingsFileName).append(".");
    FPrompter.ShowError(kestrova::WithReason(DownloadError, reason));
    return;
  }
  const QString url = DownloadUrl();
  if (url.isEmpty()) {
    std::string reason = "The setting DownloadHost of ";
    reason.append(kestrova::ProgramSettingsFileName).append(" is not a host name: ");
    reason.append(kestrova::TextExcerpt(FSettings.DownloadHost));
    FPrompter.ShowError(kestrova::WithReason(DownloadError, reason));
    return;
  }
  if (FPrompter.Ask(kestrova::qkOverwrite, ConnectQuestion) != kestrova::anYes) return;

  // The file the folder already has under any letter case is the one replaced.
  std::string target;
  kestrova::FsLookupName(ConfigFileName, target);
  kestrova::THttpClient client(FSettings.HttpTimeoutSeconds, this);
  // Both measures are needed to hold the window open: reject() looks at the flag, while the Close
  // button calls accept() and must be disabled. The download button is disabled so that a second
  // transfer cannot be started from it.
  FDownloading = true;
  btnDownload->setEnabled(false);
  btnClose->setEnabled(false);
  const auto outcome =
      client.Download(url, target, kestrova::ConfigFileByteLimit, [](const std::string& tempPath, std::string& why) {
        // The cheap look at the first characters comes before the full reading, so that an HTML
        // error page is reported by its opening words rather than by a parser's complaint.
        if (!TdmodMain::FileBeginsWith(tempPath, "<CONFIG>")) {
          why = NotAConfigurationFile(tempPath);
          return false;
        }
        // An answer without a year (an empty CONFIG, say) would put nothing in the place of a good file.
        kestrova::TConfigValues scratch;
        // Read into scratch values, so a refused file cannot disturb those in the data module. The
        // year test sets no reason of its own, which is why a refusal may arrive without one.
        return kestrova::ReadConfigFile(tempPath, scratch, why) == kestrova::TConfigReading::crComplete &&
               !scratch.ConfigYear.empty();
      });
  btnDownload->setEnabled(true);
  btnClose->setEnabled(true);
  FDownloading = false;
  switch (outcome) {
    case kestrova::THttpClient::TOutcome::TransferFailed:
      FPrompter.ShowError(kestrova::WithReason(DownloadError, client.Error()));
      return;
    case kestrova::THttpClient::TOutcome::Refused:
      // The reader's reason, when it gave one, tells what is wrong with the file.
      FPrompter.ShowError(client.Error().empty() ? std::string(DownloadError)
                                                 : kestrova::WithReason(DownloadError, client.Error()));
      return;
    case kestrova::THttpClient::TOutcome::Replaced:
      break;
  }
  // The new file is already in place here. A failure is therefore one of reading it into the
  // program, and the reason comes from the data module, not from the client.
  if (!FDataModule.LoadConfigXml()) {
    const std::string& refusal = FDataModule.ConfigRefusal;
    FPrompter.ShowError(refusal.empty() ? std::string(DownloadError) : kestrova::WithReason(DownloadError, refusal));
    return;
  }
  edtYear->setText(kestrova::AnsiToQString(FDataModule.ConfigYear));
  FPrompter.ShowMessage(DownloadComplete);
}
