/*
 * Checks the one shared Application object as the last stop for exceptions: HandleException passes
 * an error to the installed handler, or writes its message to standard error when there is none.
 * The handler is state shared by all tests, so each test that replaces it puts the previous one
 * back. Exceptions arrive either as an argument or from the catch block that is running. The last
 * tests cover errors raised while a component is freed, and the application as an owner of
 * components.
 */
#include "platform/data/application.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"

namespace {

struct TCaught {
  TComponent* Sender = nullptr;
  // A copy of the text, since the exception may be gone by the time the test looks.
  std::string Message;
};

// Installs a handler that records what reaches it, and puts the previous one back.
class TCaptureExceptions {
 public:
  TCaptureExceptions() {
    // The handler keeps a pointer to this object, so it must be removed before the object ends;
    // the destructor does that even when an assertion leaves the test early.
    FPrevious = Application().SetOnException([this](TComponent* sender, const std::exception& error) {
      Caught.push_back({sender, error.what()});
    });
  }
  ~TCaptureExceptions() { Application().SetOnException(std::move(FPrevious)); }

  std::vector<TCaught> Caught;

 private:
  TApplication::TExceptionEvent FPrevious;
};

// A component that raises when it hears that another one is freed.
class TRaisingListener : public TComponent {
 public:
  using TComponent::TComponent;

 protected:
  // The base class does its own bookkeeping first, so the exception does not keep it from dropping
  // the freed component.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) throw EDatabaseError("listener failed");
  }
};

}  // namespace

TEST(Application, IsOneObject) {
  EXPECT_EQ(&Application(), &Application());
  Application().SetTitle("Kestrova");
  EXPECT_EQ(Application().Title(), "Kestrova");
}

TEST(Application, HandlerReceivesTheExceptionAndItsSender) {
  TCaptureExceptions capture;
  TComponent sender(nullptr);
  Application().HandleException(&sender, EDatabaseError("Table is busy"));
  // Without a sender the handler receives a null one.
  Application().HandleException(std::runtime_error("plain"));
  ASSERT_EQ(capture.Caught.size(), 2u);
  EXPECT_EQ(capture.Caught[0].Sender, &sender);
  EXPECT_EQ(capture.Caught[0].Message, "Table is busy");
  EXPECT_EQ(capture.Caught[1].Sender, nullptr);
  EXPECT_EQ(capture.Caught[1].Message, "plain");
}

TEST(Application, AbortIsSilent) {
  TCaptureExceptions capture;
  Application().HandleException(nullptr, EAbort("Operation aborted"));
  try {
    Abort();
  } catch (...) {
    Application().HandleException(nullptr);
  }
  EXPECT_TRUE(capture.Caught.empty());

  // Nor does the default display show it.
  const auto previous = Application().SetOnException(nullptr);
  // Capturing starts before the call and ends when the text is fetched, so only the output in
  // between is compared.
  testing::internal::CaptureStderr();
  Application().HandleException(nullptr, EAbort("Operation aborted"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Application().SetOnException(previous);
}

TEST(Application, DefaultDisplayWritesTheMessageToStandardError) {
  const auto previous = Application().SetOnException(nullptr);
  testing::internal::CaptureStderr();
  Application().HandleException(nullptr, EConvertError("'x' is not a valid integer value"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "'x' is not a valid integer value\n");
  Application().SetOnException(previous);
}

TEST(Application, HandlesTheExceptionOfTheCurrentCatchBlock) {
  TCaptureExceptions capture;
  try {
    throw EDatabaseError("first");
  } catch (...) {
    Application().HandleException(nullptr);
  }
  try {
    // An int is no std::exception and has no message, so the handler is given a general text
    // instead.
    throw 42;
  } catch (...) {
    Application().HandleException(nullptr);
  }
  // Outside a catch block there is nothing to handle.
  Application().HandleException(nullptr);
  ASSERT_EQ(capture.Caught.size(), 2u);
  EXPECT_EQ(capture.Caught[0].Message, "first");
  EXPECT_EQ(capture.Caught[1].Message, "Unknown exception");
}

TEST(Application, FailingHandlerIsShownAndNotPassedOn) {
  // The handler's own exception is written to standard error in place of the original one. It
  // neither leaves HandleException nor goes to the handler again, which would fail without end.
  const auto previous = Application().SetOnException(
      [](TComponent*, const std::exception&) { throw EDatabaseError("handler broke"); });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Application().HandleException(nullptr, EDatabaseError("original")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "handler broke\n");
  Application().SetOnException(previous);
}

TEST(Application, SetOnExceptionReturnsTheReplacedHandler) {
  int calls = 0;
  const auto previous = Application().SetOnException([&](TComponent*, const std::exception&) { ++calls; });
  const auto mine = Application().SetOnException(previous);
  ASSERT_TRUE(mine);
  // Calling the returned function directly shows that it is the replaced handler and still works
  // after its removal.
  mine(nullptr, EDatabaseError("x"));
  EXPECT_EQ(calls, 1);
}

TEST(Application, ExceptionOfANotificationWhileFreeingReachesTheHandler) {
  TCaptureExceptions capture;
  // The listener lives outside the inner block, so it is still there to be notified when the
  // subject is freed at the closing brace.
  auto listener = MakeComponent<TRaisingListener>();
  {
    auto subject = MakeComponent<TComponent>();
    subject->FreeNotification(listener.get());
    // Freeing through the holder cannot raise; the listener's failure is reported instead.
  }
  ASSERT_EQ(capture.Caught.size(), 1u);
  EXPECT_EQ(capture.Caught[0].Message, "listener failed");
}

TEST(Application, OwnsComponentsLikeAnyOwner) {
  TComponent* module = CreateComponent<TComponent>(Application());
  module->SetName("dmodTest");
  // Names are found regardless of case.
  EXPECT_EQ(Application().FindComponent("DMODTEST"), module);
  // The application outlives the test, so the component is freed here; that also takes it off its
  // owner's list.
  FreeComponent(module);
  EXPECT_EQ(Application().FindComponent("dmodTest"), nullptr);
}
