// TQORVEXPasswordDialog, the table password dialog as a model without widgets: the edit's text,
// each button's enabled state, the button handlers, the modal result, and the form's captions
// and layout as data. The application's user interface shows it through the installed prompter
// (qorvex_prompter.h) and calls its handlers. User-interface thread.
#pragma once

#include <string>
#include <vector>

class TQORVEXSession;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// One control of the form as its resource describes it; positions in pixels at 96 dots per inch.
struct TQORVEXFormControl {
  std::string Name;
  std::string ClassName;
  std::string Parent;  // empty: the form itself
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::string Caption;
  int TabOrder = 0;
  bool Enabled = true;
  bool Default = false;
  bool Cancel = false;
  TModalResult ModalResult = mrNone;
  char PasswordChar = 0;
};

class TQORVEXPasswordDialog {
 public:
  // The form's own properties.
  static constexpr char Caption[] = "Enter password";
  static constexpr int Left = 260;
  static constexpr int Top = 184;
  static constexpr int ClientWidth = 273;
  static constexpr int ClientHeight = 132;
  static constexpr char ActiveControl[] = "Edit";

  explicit TQORVEXPasswordDialog(TQORVEXSession& session) : FSession(session) {}
  TQORVEXPasswordDialog(const TQORVEXPasswordDialog&) = delete;
  TQORVEXPasswordDialog& operator=(const TQORVEXPasswordDialog&) = delete;

  // The controls in resource order, parents before their children.
  static const std::vector<TQORVEXFormControl>& Layout();

  TQORVEXSession& Session() const { return FSession; }
  const std::string& EditText() const { return FEditText; }
  // The user typed: the text changes and EditChange runs.
  void SetEditText(const std::string& text);
  bool PasswordAdded() const { return FPasswordAdded; }
  bool AddButtonEnabled() const { return FAddEnabled; }
  bool RemoveButtonEnabled() const { return FRemoveEnabled; }
  bool RemoveAllButtonEnabled() const { return true; }
  bool OKButtonEnabled() const { return FOKEnabled; }
  // The control that should have the focus ("Edit" after each handler that gives it back).
  const std::string& FocusedControl() const { return FFocusedControl; }
  // mrNone while the dialog is open; mrOk or mrCancel once it closed.
  TModalResult ModalResult() const { return FModalResult; }

  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  // Adds the edit's text (also an empty one after passwords were added) and closes with OK.
  // A disabled button does nothing.
  void OKButtonClick();
  // The cancel button, Escape or closing the window: nothing is added.
  void Cancel();

 private:
  TQORVEXSession& FSession;
  std::string FEditText;
  bool FPasswordAdded = false;
  bool FAddEnabled = false;
  bool FRemoveEnabled = false;
  bool FOKEnabled = false;
  std::string FFocusedControl = ActiveControl;
  TModalResult FModalResult = mrNone;
};
