// The dialog prompter shows real Qt dialogs titled "Kestrova"; a timer plays the user who answers
// them, and the answers come back as Windows-1252.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/ui/dialog_prompter.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {
namespace {

// Answers the modal dialog that is up, or tries again once the event loop runs.
void AnswerWhenUp(const std::function<void(QWidget&)>& answer) {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) {
    // No dialog is up yet, so it tries again from a timer of zero length. The dialog's own modal
    // loop runs such timers too, so the answer arrives while the prompter's call is blocked.
    QTimer::singleShot(0, [answer] { AnswerWhenUp(answer); });
    return;
  }
  answer(*dialog);
}

// Answers the next modal dialog once it is up: `answer` gets the dialog.
void AnswerNextDialog(const std::function<void(QWidget&)>& answer) {
  // Has to be called before the prompter, whose call returns only after the dialog is answered.
  // For that reason the answers can capture a test's local variables by reference.
  QTimer::singleShot(0, [answer] { AnswerWhenUp(answer); });
}

void PressButton(QWidget& dialog, QMessageBox::StandardButton which) {
  // The cast to a reference throws when the dialog is not a message box. The box also has to offer
  // the button asked for, because button() gives null for one it lacks.
  auto& box = dynamic_cast<QMessageBox&>(dialog);
  box.button(which)->click();
}

TEST(DialogPrompterTest, MessagesAndQuestionsAreTitledKestrova) {
  TDialogPrompter prompter;
  QString title;
  QString text;
  AnswerNextDialog([&](QWidget& dialog) {
    title = dialog.windowTitle();
    text = dynamic_cast<QMessageBox&>(dialog).text();
    PressButton(dialog, QMessageBox::Ok);
  });
  // Blocks until the answer above has pressed OK, so title and text are filled in when the next
  // lines read them.
  prompter.ShowMessage("Caf\xE9 closed");
  EXPECT_EQ(title, "Kestrova");
  EXPECT_EQ(text, QString::fromUtf8("Café closed"));

  for (const bool yes : {true, false}) {
    AnswerNextDialog([&](QWidget& dialog) {
      title = dialog.windowTitle();
      PressButton(dialog, yes ? QMessageBox::Yes : QMessageBox::No);
    });
    // The answer has to follow the button pressed, so both Yes and No are tried.
    EXPECT_EQ(prompter.Ask(qkSaveChanges, "Save changes?"), yes ? anYes : anNo);
    EXPECT_EQ(title, "Kestrova");
  }
}

// What the real box offers for each kind of question, and what each key and button answers.
TEST(DialogPrompterTest, EveryQuestionDefaultsToTheAnswerThatLosesNothing) {
  TDialogPrompter prompter;
  struct TCase {
    TQuestionKind Kind;
    // Acts on the box while it is open and has to close it, or the question would never return.
    std::function<void(QMessageBox&)> Act;
    TAnswer Expected;
    const char* What;
  };
  // Each helper returns an action for the table below; it captures its key or button by value
  // because it runs only later, when a box is up.
  const auto key = [](Qt::Key k) { return [k](QMessageBox& box) { QTest::keyClick(&box, k); }; };
  const auto press = [](QMessageBox::StandardButton b) { return [b](QMessageBox& box) { box.button(b)->click(); }; };
  const auto closeBox = [](QMessageBox& box) { box.close(); };
  const TCase cases[] = {
      {qkSaveChanges, key(Qt::Key_Return), anYes, "Enter saves"},
      {qkSaveChanges, key(Qt::Key_Escape), anCancel, "Escape cancels"},
      {qkSaveChanges, closeBox, anCancel, "the close button cancels"},
      {qkSaveChanges, press(QMessageBox::No), anNo, "No discards"},
      {qkSaveChanges, press(QMessageBox::Cancel), anCancel, "Cancel"},
      {qkOverwrite, key(Qt::Key_Return), anNo, "Enter overwrites nothing"},
      {qkOverwrite, key(Qt::Key_Escape), anNo, "Escape overwrites nothing"},
      {qkOverwrite, closeBox, anNo, "the close button overwrites nothing"},
      {qkOverwrite, press(QMessageBox::Yes), anYes, "Yes"},
  };
  for (const TCase& c : cases) {
    // Reset for each case, so nothing read from the box before can pass for this one's.
    qsizetype buttons = 0;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextDialog([&](QWidget& dialog) {
      auto& box = dynamic_cast<QMessageBox&>(dialog);
      buttons = box.buttons().size();
      // The mark for the keyboard shortcut is taken out of the caption, so "&Yes" compares equal
      // to "Yes".
      if (box.defaultButton() != nullptr) defaultButton = box.defaultButton()->text().remove('&');
      icon = box.icon();
      c.Act(box);
    });
    EXPECT_EQ(prompter.Ask(c.Kind, "Question?"), c.Expected) << c.What;
    // Saving offers Yes, No and Cancel; overwriting only Yes and No, which is why Escape there
    // answers No.
    EXPECT_EQ(buttons, c.Kind == qkSaveChanges ? 3 : 2) << c.What;
    EXPECT_EQ(icon, QMessageBox::Question) << c.What;
    EXPECT_EQ(defaultButton, c.Kind == qkSaveChanges ? "Yes" : "No") << c.What;
  }
}

TEST(DialogPrompterTest, MessagesCarryTheIconOfTheirKind) {
  TDialogPrompter prompter;
  const std::pair<TMessageKind, QMessageBox::Icon> cases[] = {
      {mkInformation, QMessageBox::Information}, {mkWarning, QMessageBox::Warning}, {mkError, QMessageBox::Critical}};
  for (const auto& [kind, expected] : cases) {
    // None of the cases expects NoIcon, so a box that was never read fails the comparison.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextDialog([&](QWidget& dialog) {
      icon = dynamic_cast<QMessageBox&>(dialog).icon();
      PressButton(dialog, QMessageBox::Ok);
    });
    prompter.Show(kind, "Something happened");
    EXPECT_EQ(icon, expected) << kind;
  }
}

TEST(DialogPrompterTest, InputBoxShowsTheTextAndGivesBackTheAnswer) {
  TDialogPrompter prompter;
  QString shown;
  QString label;
  AnswerNextDialog([&](QWidget& dialog) {
    auto& input = dynamic_cast<QInputDialog&>(dialog);
    shown = input.textValue();
    label = input.labelText();
    // Sets the answer as Qt text; the query has to hand it back as Windows-1252, so the ë becomes
    // the one byte 0xEB.
    input.setTextValue(QString::fromUtf8("Zoë"));
    input.accept();
  });
  // Goes in as the text first shown and comes back as the answer.
  std::string text = "Zo";
  EXPECT_TRUE(prompter.InputQuery("Edit Player Name", "Edit Player Name", text, 0));
  EXPECT_EQ(shown, "Zo");
  EXPECT_EQ(label, "Edit Player Name");
  EXPECT_EQ(text, "Zo\xEB");

  AnswerNextDialog([](QWidget& dialog) { dynamic_cast<QInputDialog&>(dialog).reject(); });
  EXPECT_FALSE(prompter.InputQuery("Add Player", "Enter Player Name", text, 0));
  // A rejected box returns false and leaves the caller's text alone, so the earlier answer is
  // still there.
  EXPECT_EQ(text, "Zo\xEB");
}

TEST(DialogPrompterTest, InputBoxIsWideEnoughForItsWholeTitle) {
  TDialogPrompter prompter;
  for (const char* title : {"Edit Player Name", "Add Player"}) {
    int width = 0;
    int needed = 0;
    AnswerNextDialog([&](QWidget& dialog) {
      QFont bold = dialog.font();
      bold.setBold(true);
      // The title in a bold title font, beside an icon and three buttons of some 30 pixels each.
      needed = QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 4 * 30;
      // Measured while the dialog is up, when it has its real size, and before the reject closes
      // it.
      width = dialog.width();
      dynamic_cast<QInputDialog&>(dialog).reject();
    });
    std::string text;
    prompter.InputQuery(title, "Edit Player Name", text, 0);
    // The room needed is the title's width in bold plus 4 * 30 = 120 pixels; a narrower box would
    // cut its title short.
    EXPECT_GE(width, needed) << title;
  }
}

}  // namespace
}  // namespace kestrova::app_tests
