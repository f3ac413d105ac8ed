/*
 * Keeps the dialog's state apart from any widget: the handlers pass the typed text to the session,
 * and each text change recomputes which buttons are enabled. Once a modal result is set, the
 * button handlers do nothing more, so the first way of closing wins.
 */
#include "db/components/qorvex_password_dialog.h"

#include "db/components/qorvex_session.h"

const std::vector<TQORVEXFormControl>& TQORVEXPasswordDialog::Layout() {
  // Built once, on the first call, and shared by later callers.
  static const std::vector<TQORVEXFormControl> controls = [] {
    std::vector<TQORVEXFormControl> list;
    auto add = [&list](TQORVEXFormControl control) { list.push_back(std::move(control)); };
    // OK, Add and Remove start disabled here, which matches the initial flags of the model; keep
    // the two in step.
    TQORVEXFormControl ok{"OKButton", "TButton", {}, 109, 98, 75, 25, "&OK", 1, false, true, false, mrOk, 0};
    TQORVEXFormControl cancel{"CancelButton", "TButton", {}, 190, 98, 75, 25, "Cancel", 2, true, false, true,
                              mrCancel, 0};
    TQORVEXFormControl group{"GroupBox1", "TGroupBox", {}, 8, 8, 257, 81, "Password", 0, true, false, false,
                             mrNone, 0};
    TQORVEXFormControl edit{"Edit", "TEdit", "GroupBox1", 16, 18, 225, 21, {}, 0, true, false, false, mrNone, '*'};
    TQORVEXFormControl addButton{"AddButton", "TButton", "GroupBox1", 16, 46, 65, 25, "&Add", 1, false, false,
                                 false, mrNone, 0};
    TQORVEXFormControl remove{"RemoveButton", "TButton", "GroupBox1", 88, 46, 65, 25, "&Remove", 2, false, false,
                              false, mrNone, 0};
    TQORVEXFormControl removeAll{"RemoveAllButton", "TButton", "GroupBox1", 160, 46, 81, 25, "Re&move all", 3, true,
                                 false, false, mrNone, 0};
    for (auto* control : {&ok, &cancel, &group, &edit, &addButton, &remove, &removeAll}) add(*control);
    return list;
  }();
  return controls;
}

void TQORVEXPasswordDialog::SetEditText(const std::string& text) {
  FEditText = text;
  EditChange();
}

void TQORVEXPasswordDialog::EditChange() {
  const bool hasText = !FEditText.empty();
  FAddEnabled = hasText;
  FRemoveEnabled = hasText;
  // OK stays available with an empty edit once a password was added, so the user can add several
  // and then confirm.
  FOKEnabled = hasText || FPasswordAdded;
}

void TQORVEXPasswordDialog::AddButtonClick() {
  if (!FAddEnabled || FModalResult != mrNone) return;
  FSession.AddPassword(FEditText);
  // Set before the text is cleared, because SetEditText recomputes the OK state from it.
  FPasswordAdded = true;
  SetEditText({});
  FFocusedControl = ActiveControl;
}

void TQORVEXPasswordDialog::RemoveButtonClick() {
  if (!FRemoveEnabled || FModalResult != mrNone) return;
  FSession.RemovePassword(FEditText);
  SetEditText({});
  FFocusedControl = ActiveControl;
}

void TQORVEXPasswordDialog::RemoveAllButtonClick() {
  if (FModalResult != mrNone) return;
  FSession.RemoveAllPasswords();
  // The typed text stays, unlike after Add and Remove.
  FFocusedControl = ActiveControl;
}

void TQORVEXPasswordDialog::OKButtonClick() {
  if (!FOKEnabled || FModalResult != mrNone) return;
  FSession.AddPassword(FEditText);
  // Set after the session took the password, so the dialog stays open if that raises.
  FModalResult = mrOk;
}

void TQORVEXPasswordDialog::Cancel() {
  if (FModalResult == mrNone) FModalResult = mrCancel;
}
