/*
 * Drives the password dialog without a screen: tests set its edit text, click its buttons, and
 * compare the enabled states, the modal result and the session's password list. That list belongs
 * to the global session, not to a dialog, so it outlasts the dialog that filled it and is emptied
 * after each test. The last test takes the engine's own path instead: opening an encrypted table
 * calls the installed prompter, which plays the user on the dialog it is handed.
 */
#include "db/components/qorvex_password_dialog.h"

#include <gtest/gtest.h>

#include "components_test_support.h"
#include "db/components/qorvexpw.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"

namespace kestrova::components_tests {
namespace {

// The session's local passwords, as a list.
std::vector<std::string> Passwords() { return ::Session().Handle()->Passwords; }

class QorvexPasswordDialog : public TComponentsTest {
 protected:
  // The password list is shared by the whole process: without this, one test's passwords would
  // show up in the next one's comparisons.
  void TearDown() override {
    ::Session().RemoveAllPasswords();
    TComponentsTest::TearDown();
  }
};

TEST_F(QorvexPasswordDialog, ButtonsFollowTheEditAndWhatWasAdded) {
  // One dialog goes through all the steps, so each row relies on the clicks before it and the rows
  // can't be reordered.
  TQORVEXPasswordDialog dialog(::Session());
  // state after each step: add, remove, OK enabled
  const struct {
    const char* step;
    std::function<void()> action;
    // Add and remove go on with typing and off again with a click; ok goes on with the first
    // typing and stays on, even when the last password has been removed.
    bool add, remove, ok;
    std::vector<std::string> passwords;
  } steps[] = {
      {"opened", [] {}, false, false, false, {}},
      {"typed", [&] { dialog.SetEditText("alpha"); }, true, true, true, {}},
      {"added", [&] { dialog.AddButtonClick(); }, false, false, true, {"alpha"}},
      {"typed again", [&] { dialog.SetEditText("beta"); }, true, true, true, {"alpha"}},
      {"added again", [&] { dialog.AddButtonClick(); }, false, false, true, {"alpha", "beta"}},
      {"typed a removal", [&] { dialog.SetEditText("alpha"); }, true, true, true, {"alpha", "beta"}},
      {"removed", [&] { dialog.RemoveButtonClick(); }, false, false, true, {"beta"}},
      {"removed all", [&] { dialog.RemoveAllButtonClick(); }, false, false, true, {}},
      {"a click on a disabled add", [&] { dialog.AddButtonClick(); }, false, false, true, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.action();
    EXPECT_EQ(dialog.AddButtonEnabled(), s.add);
    EXPECT_EQ(dialog.RemoveButtonEnabled(), s.remove);
    EXPECT_EQ(dialog.OKButtonEnabled(), s.ok);
    EXPECT_TRUE(dialog.RemoveAllButtonEnabled());
    EXPECT_EQ(dialog.FocusedControl(), "Edit");
    EXPECT_EQ(Passwords(), s.passwords);
  }
  // None of the clicks so far ends the dialog: adding and removing leave it open.
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  // OK after additions adds the (empty) text too and closes.
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  // The first result stands: a Cancel after OK doesn't turn it into mrCancel.
  dialog.Cancel();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
}

TEST_F(QorvexPasswordDialog, CancelAddsNothingButKeepsWhatTheButtonsDid) {
  TQORVEXPasswordDialog dialog(::Session());
  dialog.SetEditText("kept");
  dialog.AddButtonClick();
  dialog.SetEditText("typed only");
  dialog.Cancel();
  EXPECT_EQ(dialog.ModalResult(), mrCancel);
  // "kept" reached the session at the click on Add, so Cancel doesn't take it back; "typed only"
  // was never added.
  EXPECT_EQ(Passwords(), std::vector<std::string>{"kept"});
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.ModalResult(), mrCancel);
  // Nothing was typed or added here, so OK is still disabled and its click gives no result.
  TQORVEXPasswordDialog fresh(::Session());
  fresh.OKButtonClick();
  EXPECT_EQ(fresh.ModalResult(), mrNone);
}

TEST_F(QorvexPasswordDialog, LayoutIsTheFormsResource) {
  const std::vector<TQORVEXFormControl>& layout = TQORVEXPasswordDialog::Layout();
  // The loop below indexes expected by the layout's size, so another count has to stop the test
  // here.
  ASSERT_EQ(layout.size(), 7u);
  const struct {
    const char* name;
    const char* parent;
    int left, top, width, height;
    const char* caption;
    bool enabled;
  } expected[] = {{"OKButton", "", 109, 98, 75, 25, "&OK", false},
                  {"CancelButton", "", 190, 98, 75, 25, "Cancel", true},
                  {"GroupBox1", "", 8, 8, 257, 81, "Password", true},
                  {"Edit", "GroupBox1", 16, 18, 225, 21, "", true},
                  {"AddButton", "GroupBox1", 16, 46, 65, 25, "&Add", false},
                  {"RemoveButton", "GroupBox1", 88, 46, 65, 25, "&Remove", false},
                  {"RemoveAllButton", "GroupBox1", 160, 46, 81, 25, "Re&move all", true}};
  for (std::size_t i = 0; i < layout.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(layout[i].Name, expected[i].name);
    EXPECT_EQ(layout[i].Parent, expected[i].parent);
    EXPECT_EQ(layout[i].Left, expected[i].left);
    EXPECT_EQ(layout[i].Top, expected[i].top);
    EXPECT_EQ(layout[i].Width, expected[i].width);
    EXPECT_EQ(layout[i].Height, expected[i].height);
    EXPECT_EQ(layout[i].Caption, expected[i].caption);
    EXPECT_EQ(layout[i].Enabled, expected[i].enabled);
  }
  // Positions follow the table above: 0 is OKButton, 1 CancelButton, 3 Edit.
  EXPECT_TRUE(layout[0].Default);
  EXPECT_EQ(layout[0].ModalResult, mrOk);
  EXPECT_TRUE(layout[1].Cancel);
  EXPECT_EQ(layout[1].ModalResult, mrCancel);
  EXPECT_EQ(layout[3].PasswordChar, '*');
  EXPECT_STREQ(TQORVEXPasswordDialog::Caption, "Enter password");
  // The group box ends at 8 + 257 = 265, as does CancelButton at 190 + 75, which leaves the left
  // margin of 8 on the right as well.
  EXPECT_EQ(TQORVEXPasswordDialog::ClientWidth, 273);
  EXPECT_EQ(TQORVEXPasswordDialog::ClientHeight, 132);
}

// A scripted user answering the prompt the engine raises for an encrypted table.
class TScriptedPrompter : public TQORVEXPrompter {
 public:
  bool RemoteLogin(TQORVEXSession&, std::string&, std::string&) override { return false; }
  void ShowPasswordDialog(TQORVEXPasswordDialog& dialog) override {
    ++Shown;
    if (Script) Script(dialog);
    // A script that presses neither OK nor Cancel counts as a cancel, so the dialog always goes
    // back with a result.
    if (dialog.ModalResult() == mrNone) dialog.Cancel();
  }
  std::function<void(TQORVEXPasswordDialog&)> Script;
  int Shown = 0;
};

TEST_F(QorvexPasswordDialog, EncryptedTableOpensThroughTheDialogOrFailsWith10498) {
  TQORVEXDatabase& database = NewDatabase("SECRETS");
  database.Open();
  CreatePool(*database.Handle(), "Locked", Rows(2), true, "opensesame");
  TTestTable& table = NewTable("SECRETS", "Locked");
  // No prompter: no dialog, no password.
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
  TScriptedPrompter prompter;
  // The prompter is a local object, so the previous one is kept to be put back at the end.
  TQORVEXPrompter* saved = SetQORVEXPrompter(&prompter);
  // The text is typed but never added: the prompter then cancels, and the open fails with the same
  // code as without a prompter.
  prompter.Script = [](TQORVEXPasswordDialog& dialog) { dialog.SetEditText("wrong"); };
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
  // A refused open asks once; it doesn't go on prompting.
  EXPECT_EQ(prompter.Shown, 1);
  prompter.Script = [](TQORVEXPasswordDialog& dialog) {
    dialog.SetEditText("opensesame");
    dialog.OKButtonClick();
  };
  table.Open();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(prompter.Shown, 2);
  table.Close();
  SetQORVEXPrompter(saved);
}

}  // namespace
}  // namespace kestrova::components_tests
