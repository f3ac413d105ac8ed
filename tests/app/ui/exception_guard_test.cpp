// No exception crosses the event loop: the guard and the application's notify hand it to the
// application object, which the program shows in a message box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <stdexcept>

#include "app/ui/exception_guard.h"
#include "app/ui/ui_test_support.h"
#include "platform/base/exceptions.h"

namespace kestrova::app_tests {
namespace {

class TThrowingObject : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw EDatabaseError("tblTourneys: Field 'Name' must have a value");
    return QObject::event(event);
  }
};

TEST(ExceptionGuardTest, GuardHandsTheMessageOnAndGoesOn) {
  TExceptionCapture errors;
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("disk full"); }));
  EXPECT_FALSE(RunGuarded([] { throw EAbort(); }));
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  EXPECT_EQ(errors.Messages, (std::vector<std::string>{"disk full", "Unknown exception"}));
}

TEST(ExceptionGuardTest, NotifyIsTheBackstop) {
  TExceptionCapture errors;
  TThrowingObject object;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
  EXPECT_EQ(errors.Messages, std::vector<std::string>{"tblTourneys: Field 'Name' must have a value"});
}

}  // namespace
}  // namespace kestrova::app_tests
