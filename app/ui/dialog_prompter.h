// TDialogPrompter: the program's questions and messages as Qt dialogs (message box with the icon
// of its kind, question box with the buttons of its kind, input box, file chooser), all titled
// "Kestrova" unless a title is given. User-interface thread only.
#pragma once

#include "app/data/prompter.h"

class QWidget;

class TDialogPrompter : public kestrova::TPrompter {
 public:
  // The dialogs appear over the active window, or over `parent` when there is none.
  explicit TDialogPrompter(QWidget* parent = nullptr) : FParent(parent) {}

  void Show(kestrova::TMessageKind kind, const std::string& text) override;
  kestrova::TAnswer Ask(kestrova::TQuestionKind kind, const std::string& text) override;
  bool InputQuery(const std::string& title, const std::string& prompt, std::string& text, int maxLength) override;
  bool ChooseFile(const std::string& title, const std::string& mask, const std::string& folder,
                  std::string& path) override;

 private:
  QWidget* Parent() const;

  QWidget* FParent;
};
