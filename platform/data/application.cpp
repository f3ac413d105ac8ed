/*
 * Routes exceptions that nothing else caught to an installed handler or to standard error. The
 * overload taking an exception_ptr rethrows it to recover the type and ends in the std::exception
 * overload, which drops EAbort and picks the handler or the default display. A flag shared with
 * the destructor tells ReportException when to stop going through the application object.
 */
#include "platform/data/application.h"

#include <cstdio>

#include "platform/base/exceptions.h"

namespace {

// The object that Application() made, and whether its destruction has begun: from then on
// a component that it frees reports to standard error instead.
TApplication* TheApplication = nullptr;
bool ApplicationGone = false;

void WriteLine(const char* text) noexcept {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // Set in the destructor body because the TComponent destructor, which frees the owned
  // components, runs after it. A TApplication other than the one Application() made leaves the
  // flag alone.
  if (TheApplication == this) ApplicationGone = true;
}

TApplication::TExceptionEvent TApplication::SetOnException(TExceptionEvent handler) {
  TExceptionEvent previous = std::move(FOnException);
  FOnException = std::move(handler);
  return previous;
}

void TApplication::HandleException(TComponent* sender, const std::exception& error) noexcept {
  if (dynamic_cast<const EAbort*>(&error) != nullptr) return;
  if (!FOnException) {
    ShowException(error);
    return;
  }
  try {
    FOnException(sender, error);
  } catch (const std::exception& failure) {
    ShowException(failure);
  } catch (...) {
    WriteLine("Unknown exception");
  }
}

void TApplication::HandleException(TComponent* sender) noexcept {
  HandleException(sender, std::current_exception());
}

void TApplication::HandleException(TComponent* sender, std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    HandleException(sender, e);
  } catch (...) {
    // Wrapped in an Exception so that a handler still receives a std::exception.
    HandleException(sender, Exception("Unknown exception"));
  }
}

void TApplication::ShowException(const std::exception& error) noexcept {
  WriteLine(error.what());
}

TApplication& Application() {
  static TApplication application;
  TheApplication = &application;
  return application;
}

namespace kestrova {

void ReportException(std::exception_ptr error) noexcept {
  if (!error) return;
  if (!ApplicationGone) {
    Application().HandleException(nullptr, error);
    return;
  }
  // Repeats the rules of HandleException without the object: EAbort stays silent and the rest
  // becomes one line.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    WriteLine(e.what());
  } catch (...) {
    WriteLine("Unknown exception");
  }
}

}  // namespace kestrova
