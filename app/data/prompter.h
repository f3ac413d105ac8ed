// TPrompter: every question and message the program shows its user goes through this one
// interface, so that the data module and the windows can be driven by a script in tests. The
// windows' layer implements it with dialogs. Texts are Windows-1252, as the datasets hold them.
// User-interface thread only.
#pragma once

#include <string>

namespace kestrova {

class TPrompter {
 public:
  virtual ~TPrompter() = default;

  // An information box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // A confirmation with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // An input box: title, prompt, and the text shown and returned; true for OK.
  virtual bool InputQuery(const std::string& title, const std::string& prompt, std::string& text) = 0;
  // Choosing an existing file: title, a mask such as "*.KVX", the folder to start in; the chosen
  // path is returned in path. True when a file was chosen.
  virtual bool ChooseFile(const std::string& title, const std::string& mask, const std::string& folder,
                          std::string& path) = 0;
};

}  // namespace kestrova
