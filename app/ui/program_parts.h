// TProgramParts: the data module and every window of the program, created once in their fixed
// order and freed in the reverse order. The program's run holds one; tests and the screenshot tool
// make their own. User-interface thread, inside a QApplication, in the pool folder.
#pragma once

#include <memory>
#include <string>

#include "app/data/program_settings.h"
#include "app/ui/program_windows.h"

class TdmodMain;

namespace kestrova {

class TPrompter;

class TProgramParts {
 public:
  // Creates the data module (owned by the application object) and then the windows, the remote
  // data module among them, in the order the program's start-up fixes. privateDir is the
  // session's folder for query results and must outlive this object.
  TProgramParts(TPrompter& prompter, const TProgramSettings& settings, const std::string& privateDir);
  ~TProgramParts();
  TProgramParts(const TProgramParts&) = delete;
  TProgramParts& operator=(const TProgramParts&) = delete;

  TdmodMain& DataModule() const { return *FDataModule; }
  TProgramWindows& Windows() { return FWindows; }
  const TProgramSettings& Settings() const { return FSettings; }

 private:
  struct TOwnedWindows;

  void FreeAll() noexcept;

  TProgramSettings FSettings;
  TProgramWindows FWindows;
  TdmodMain* FDataModule = nullptr;
  std::unique_ptr<TOwnedWindows> FOwned;
};

}  // namespace kestrova
