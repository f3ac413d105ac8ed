// TApplication: the application object. It owns the program's data modules and windows
// through the component tree and is where exceptions that nobody else handles end up
// (HandleException), with an installable handler. Use it from the user-interface thread.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/data/component.h"

class TApplication : public TComponent {
 public:
  // Receives every exception handed to HandleException except EAbort. `sender` is the
  // component that handed it on, or none.
  using TExceptionEvent = std::function<void(TComponent* sender, const std::exception& error)>;

  TApplication();
  ~TApplication() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }

  const TExceptionEvent& OnException() const { return FOnException; }
  // Installs the handler (an empty one restores the default, ShowException) and returns
  // the one it replaces, so a caller can put it back.
  TExceptionEvent SetOnException(TExceptionEvent handler);

  // EAbort is ignored; any other exception goes to OnException when one is installed, else
  // to ShowException. Never raises: an exception from the handler itself is shown.
  void HandleException(TComponent* sender, const std::exception& error) noexcept;
  void HandleException(const std::exception& error) noexcept { HandleException(nullptr, error); }
  // The same for the exception being handled in the current catch block, or for `error`;
  // one that does not derive from std::exception is handled as "Unknown exception". Does
  // nothing when there is no exception.
  void HandleException(TComponent* sender) noexcept;
  void HandleException(TComponent* sender, std::exception_ptr error) noexcept;

  // The default display: the message on standard error, one line.
  void ShowException(const std::exception& error) noexcept;

 private:
  std::string FTitle;
  TExceptionEvent FOnException;
};

// The program's one application object, made on first use. Before the program returns it
// calls Application().DestroyComponents(), so that the data module and the windows are
// freed while everything they use still exists.
TApplication& Application();

namespace kestrova {

// Hands an exception that cannot be raised (one from a notification while a component is
// freed) to the application object, or to standard error once that object is gone.
void ReportException(std::exception_ptr error) noexcept;

}  // namespace kestrova
