// The guard that keeps exceptions from crossing Qt's event loop: every slot of the windows and
// the data-aware controls runs its work through RunGuarded, which hands an exception to the
// application object (the message box of the running program). User-interface thread only.
#pragma once

#include <exception>
#include <functional>

class QWidget;

namespace kestrova {

// Runs work; an exception that escapes it goes to Application().HandleException (a silent
// EAbort is dropped there), so the caller goes on. Answers whether work ran to its end.
bool RunGuarded(const std::function<void()>& work);

// Shows an exception's text in the program's error box ("Kestrova"), over the active window; a
// text refused for its characters (ETextNotKept) in a warning box; a refusal of the report layer
// (EfrReportError) read as the UTF-8 it is.
// TKestrovaApplication installs this as the application object's exception display.
void ShowExceptionBox(const std::exception& error);

}  // namespace kestrova
