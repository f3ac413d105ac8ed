// THttpClient: the program's one HTTP client. It fetches one address into a file of the working
// directory through a temporary file beside it, and replaces the old file only once the answer is
// complete and checked, so that a failed download leaves the old file as it was. It waits in a
// local event loop (windows keep repainting) with a busy cursor and a Cancel button.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace kestrova {

class THttpClient : public QObject {
  Q_OBJECT

 public:
  enum class TOutcome {
    Replaced,       // the answer was checked and now stands under the target name
    TransferFailed,  // no complete answer (network, HTTP status, time-out, size, cancel): see Error
    Refused,         // a complete answer that the check refused: see Error when the check gave one
  };

  // Looks at the complete answer in its temporary file; false (with a reason, possibly empty)
  // refuses it.
  using TCheck = std::function<bool(const std::string& tempPath, std::string& why)>;

  static constexpr int MaxRedirects = 5;
  static constexpr const char* UserAgent = "Mozilla/4.0 (compatible; ICS)";
  static constexpr const char* AcceptHeader = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

  // timeoutSeconds: how long the server may stay silent, 1 to a day (the settings' range; any other
  // value gives 30 seconds); cancelOwner: the window over which the Cancel button is shown (may be
  // null).
  THttpClient(int timeoutSeconds, QWidget* cancelOwner);
  ~THttpClient() override;

  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Fetches url (http or https) into targetPath. An answer of more than byteLimit bytes is refused.
  // The old file is replaced only when the outcome is Replaced, and keeps its mode, owner and group;
  // a symbolic link is followed and the file it leads to replaced.
  TOutcome Download(const QString& url, const std::string& targetPath, int64_t byteLimit, const TCheck& check);

  // Why the last download did not replace the file (English, one line).
  const std::string& Error() const { return FError; }

  // Ends the running download as failed; nothing happens when none runs.
  void Cancel();

  // The silent time allowed in milliseconds; tests shorten it.
  void SetTimeoutMilliseconds(int milliseconds) { FTimeoutMs = milliseconds; }
  int TimeoutMilliseconds() const { return FTimeoutMs; }

  // How long a download runs before the Cancel button shows, in milliseconds.
  void SetCancelDelayMilliseconds(int milliseconds) { FCancelDelayMs = milliseconds; }

 signals:
  void CancelRequested();

 private:
  int FTimeoutMs;
  int FCancelDelayMs = 700;
  QWidget* FCancelOwner;
  bool FRunning = false;
  std::string FError;
};

}  // namespace kestrova
