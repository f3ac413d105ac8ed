/*
 * Downloads into a temporary file beside the target and swaps it in once the rest has succeeded.
 * Download checks the address, resolves links, creates the file, then runs a nested event loop in
 * which the reply's signals drive two lambdas: one writes arriving bytes, the other records the
 * first failure and aborts. That failure text is the shared state: setting the mode, syncing,
 * checking and replacing go ahead only while it is empty. Each failure reported after the
 * temporary file exists removes it and leaves the reason in FError.
 */
#include "app/ui/http_client.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <exception>
#include <memory>

#include "app/data/program_settings.h"
#include "platform/io/file_replacement.h"
#include "app/ui/busy_cursor.h"
#include "app/ui/qt_text.h"
#include "platform/base/text_excerpt.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// Goes from the most telling source to the least: redirect and disconnect errors, then an HTTP
// status of 400 or more, then Qt's own text. Without any status the attribute converts to 0, so a
// refused connection falls through to Qt's text.
std::string DescribeFailedReply(QNetworkReply& reply) {
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  switch (reply.error()) {
    case QNetworkReply::TooManyRedirectsError:
      return "The server redirected more than " + std::to_string(THttpClient::MaxRedirects) + " times.";
    case QNetworkReply::InsecureRedirectError:
      return "The server redirected to an unsafe address.";
    case QNetworkReply::RemoteHostClosedError:
      return "The server closed the connection before the answer was complete.";
    default:
      break;
  }
  if (status >= 400) {
    // The server's own words, of any length.
    const std::string reason = kestrova::TextExcerpt(
        kestrova::QStringToAnsi(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    return "The server answered HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + ".";
  }
  return kestrova::QStringToAnsi(reply.errorString());
}

}  // namespace

// The range is checked before the conversion to milliseconds: 45 gives 45000, while 0 is out of
// range and gives the default, 30000.
THttpClient::THttpClient(int timeoutSeconds, QWidget* cancelOwner)
    : FTimeoutMs((TProgramSettings::IsHttpTimeout(timeoutSeconds) ? timeoutSeconds
                                                                 : TProgramSettings::DefaultHttpTimeoutSeconds) *
                 1000),
      FCancelOwner(cancelOwner) {}

THttpClient::~THttpClient() = default;

// Only emits a signal; Download connects it to its failure lambda, so the abort happens inside the
// running call, which then returns TransferFailed.
void THttpClient::Cancel() {
  if (FRunning) emit CancelRequested();
}

// Blocks its caller while still handling events, so code on the same thread can re-enter this
// object during the wait; FRunning turns a second download away and lets Cancel through.
THttpClient::TOutcome THttpClient::Download(const QString& url, const std::string& targetPath, int64_t byteLimit,
                                            const TCheck& check) {
  FError.clear();
  if (FRunning) {
    FError = "A download is already running.";
    return TOutcome::TransferFailed;
  }
  const QUrl address(url, QUrl::StrictMode);
  if (!address.isValid() || (address.scheme() != "http" && address.scheme() != "https") || address.host().isEmpty()) {
    FError = "'" + kestrova::TextExcerpt(kestrova::QStringToAnsi(url)) + "' is not an http:// or https:// address.";
    return TOutcome::TransferFailed;
  }

  // Through a symbolic link the file it leads to is replaced, and the link kept.
  std::string target;
  if (const int rc = FsResolveLinks(targetPath, target); rc != 0) {
    FError = "Cannot follow the link " + FsPathAsText(targetPath) + ": " + SystemError(rc);
    return TOutcome::TransferFailed;
  }
  std::string tempPath;
  int fd = -1;
  if (const int rc = CreateFileBeside(target, "download", tempPath, fd); rc != 0) {
    FError = "Cannot create a file beside " + FsPathAsText(targetPath) + ": " + SystemError(rc);
    return TOutcome::TransferFailed;
  }
  TFsDescriptor file(fd);
  FRunning = true;

  // Declared before the manager, so that they outlive the reply and its connections.
  std::string failure;
  int64_t written = 0;
  QEventLoop loop;
  QTimer silence;
  silence.setSingleShot(true);
  silence.setInterval(FTimeoutMs);

  auto manager = std::make_unique<QNetworkAccessManager>();
  manager->setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(address);
  request.setRawHeader("User-Agent", UserAgent);
  request.setRawHeader("Accept", AcceptHeader);
  // A redirect may lead from http to https but not back; DescribeFailedReply has a sentence for
  // that error and for too many redirects.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(MaxRedirects);
  // Qt speaks HTTP/1.1 at the least; it must not try anything newer.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QNetworkReply* reply = manager->get(request);

  auto fail = [&](const std::string& why) {
    // The first reason wins: abort itself ends the reply with an error, which must not hide why it
    // was aborted. It also emits finished, and that ends the loop.
    if (failure.empty()) failure = why;
    if (reply->isRunning()) reply->abort();
  };
  auto takeBody = [&]() {
    if (!failure.empty()) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    // Tested before writing, so the file never outgrows the limit: with a limit of 1000 and 900
    // bytes written, a chunk of 100 passes and one of 101 fails.
    if (written + chunk.size() > byteLimit) {
      fail("The answer is larger than " + std::to_string(byteLimit) + " bytes.");
      return;
    }
    size_t done = 0;
    if (const int rc = FsWrite(file.Get(), chunk.constData(), static_cast<size_t>(chunk.size()), written, done);
        rc != 0) {
      fail("Cannot write " + FsPathAsText(targetPath) + ": " + SystemError(rc));
      return;
    }
    written += chunk.size();
  };

  // Headers, body and progress all restart the timer, so it limits silence and not the total time;
  // a slow but steady download may run far longer.
  QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
    // Rounded up to whole seconds: 1500 ms reads as 2, and 200 ms as 1 rather than 0.
    fail("The server sent nothing for " + std::to_string((FTimeoutMs + 999) / 1000) + " seconds.");
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    silence.start();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // An announced length can end a 200 before its body is fetched. Without the header nothing is
    // decided here, and takeBody counts the bytes as they come.
    if (length.isValid() && length.toLongLong() > byteLimit &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
      fail("The answer is larger than " + std::to_string(byteLimit) + " bytes.");
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    silence.start();
    takeBody();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&] { silence.start(); });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(this, &THttpClient::CancelRequested, &loop, [&] { fail("The download was cancelled."); });

  {
    TBusyCursor busy;
    QProgressDialog progress("Downloading " + address.toString(QUrl::RemoveUserInfo) + " ...", "Cancel", 0, 0,
                             FCancelOwner);
    progress.setWindowTitle("Download");
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(FCancelDelayMs);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { fail("The download was cancelled."); });
    silence.start();
    // A reply that has already finished has sent its signal, and a quit before exec has no effect,
    // so the loop would be left without the event that ends it.
    if (!reply->isFinished()) loop.exec();
    silence.stop();
    QObject::disconnect(&progress, nullptr, &loop, nullptr);
    progress.hide();
  }

  if (failure.empty()) {
    // Takes the bytes still buffered when the reply ended. After that an error counts before the
    // status, and a reply without an error must still be a 200: a 204, for example, is a failure.
    takeBody();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (failure.empty() && reply->error() != QNetworkReply::NoError)
      failure = DescribeFailedReply(*reply);
    else if (failure.empty() && status != 200)
      failure = "The server answered HTTP " + std::to_string(status) + ".";
  }
  // The connections are cut before the manager deletes its reply, so that nothing emitted during
  // the deletion reaches lambdas that use reply and failure.
  QObject::disconnect(reply, nullptr, &loop, nullptr);
  QObject::disconnect(this, &THttpClient::CancelRequested, &loop, nullptr);
  manager.reset();
  FRunning = false;

  // The old file's mode before the sync, so that it is as durable as the bytes.
  if (failure.empty()) {
    if (const int rc = GiveAttributesOf(target, file.Get()); rc != 0)
      failure = "Cannot give the new file the mode of " + FsPathAsText(target) + ": " + SystemError(rc);
  }
  if (failure.empty()) {
    if (const int rc = FsSync(file.Get()); rc != 0)
      failure = "Cannot write " + FsPathAsText(targetPath) + ": " + SystemError(rc);
  }
  if (failure.empty()) {
    if (const int rc = file.Close(); rc != 0)
      failure = "Cannot write " + FsPathAsText(targetPath) + ": " + SystemError(rc);
  } else {
    file.Close();
  }
  if (!failure.empty()) {
    FsUnlink(tempPath);
    FError = failure;
    return TOutcome::TransferFailed;
  }
  std::string why;
  bool accepted = false;
  try {
    // The check sees a complete, closed file under its temporary name. A std::exception thrown by
    // it counts as a refusal, with the exception's text as the reason.
    accepted = check(tempPath, why);
  } catch (const std::exception& error) {
    why = error.what();
  }
  if (!accepted) {
    FsUnlink(tempPath);
    FError = why;
    return TOutcome::Refused;
  }
  if (const int rc = ReplaceFileWith(tempPath, target); rc != 0) {
    FsUnlink(tempPath);
    FError = "Cannot put the new file in the place of " + FsPathAsText(target) + ": " + SystemError(rc);
    return TOutcome::TransferFailed;
  }
  return TOutcome::Replaced;
}

}  // namespace kestrova
