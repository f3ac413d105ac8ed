// The program's run: the application object, the settings file, a private folder for the session's
// query results, the data module and every window created once in a fixed order, and the event
// loop. Called from main() on the user-interface thread; tests and the screenshot tool call
// RunProgramLoop with hooks.
#pragma once

#include <functional>

#include "app/ui/program_windows.h"

class TdmodMain;

namespace kestrova {

class TPrompter;

// What a caller other than main() may change about a run.
struct TProgramRun {
  // Answers the program's questions; none: the dialogs.
  TPrompter* Prompter = nullptr;
  // Runs once, from the event loop, after the main window has been shown and its tables opened.
  std::function<void(TProgramWindows& windows, TdmodMain& dmodMain)> Started;
};

// The entry point's whole work: makes the application object titled "Kestrova" and runs the
// program in the working directory. Reads no command line and no environment. Returns 0 when the
// main window closed normally, non-zero when start-up failed (the error has been shown).
int RunProgram();

// The run itself, in an application object that already exists (RunProgram's, or a test's).
// Requires: a QApplication exists; the working directory is the pool folder.
int RunProgramLoop(const TProgramRun& run);

}  // namespace kestrova
