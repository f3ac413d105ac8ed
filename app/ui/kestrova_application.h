// TKestrovaApplication: the program's QApplication. While it lives, the application object's
// exceptions are shown in a message box, and its notify is the backstop through which no
// exception ever leaves an event handler. Made once by the entry point; user-interface thread.
#pragma once

#include <QApplication>

#include "platform/data/application.h"

class TKestrovaApplication : public QApplication {
 public:
  // Installs the message box as the application object's exception display; the destructor
  // puts the previous display back.
  TKestrovaApplication(int& argc, char** argv);
  ~TKestrovaApplication() override;
  TKestrovaApplication(const TKestrovaApplication&) = delete;
  TKestrovaApplication& operator=(const TKestrovaApplication&) = delete;

  // An exception from a receiver is handed to the application object; the event counts as not
  // handled.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  TApplication::TExceptionEvent FPreviousHandler;
};
