// TPrompter: every question and message the program shows its user goes through this one
// interface, so that the data module and the windows can be driven by a script in tests. The
// windows' layer implements it with dialogs. Texts are Windows-1252, as the datasets hold them.
// User-interface thread only.
#pragma once

#include <string>

namespace kestrova {

// What a message tells, which decides its icon: a notice, a command refused until the user does
// something first, or a failure.
enum TMessageKind { mkInformation, mkWarning, mkError };

// What a question puts at stake, which decides its buttons and the answer that Enter gives: always
// the one that loses nothing.
enum TQuestionKind {
  // Yes deletes, overwrites or replaces something; No leaves everything as it is. Buttons Yes and
  // No, No the default and the answer of Escape.
  qkOverwrite,
  // Yes saves the user's changes and No discards them, so both answers act. Buttons Yes, No and
  // Cancel; Yes the default; Cancel (also Escape and the box's close button) returns to the window
  // with nothing saved and nothing discarded.
  qkSaveChanges,
};

enum TAnswer { anYes, anNo, anCancel };

class TPrompter {
 public:
  virtual ~TPrompter() = default;

  // A message box with an OK button and the icon of its kind.
  virtual void Show(TMessageKind kind, const std::string& text) = 0;
  void ShowMessage(const std::string& text) { Show(mkInformation, text); }
  void ShowWarning(const std::string& text) { Show(mkWarning, text); }
  void ShowError(const std::string& text) { Show(mkError, text); }

  // A question of the given kind; anCancel only for qkSaveChanges.
  virtual TAnswer Ask(TQuestionKind kind, const std::string& text) = 0;

  // An input box: title, prompt, and the text shown and returned; true for OK. The box takes no
  // more than maxLength characters (0: any number), so that a text bound for a column of that size
  // is kept as the user sees it.
  virtual bool InputQuery(const std::string& title, const std::string& prompt, std::string& text,
                          int maxLength) = 0;
  // Choosing an existing file: title, a mask such as "*.KVX", the folder to start in; the chosen
  // path is returned in path. True when a file was chosen.
  virtual bool ChooseFile(const std::string& title, const std::string& mask, const std::string& folder,
                          std::string& path) = 0;
};

}  // namespace kestrova
