// A prompter for tests: records every message and question, and answers from a script queued
// beforehand (a question with no answer queued fails the test). Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/data/prompter.h"

namespace kestrova::app_tests {

class TScriptedPrompter : public TPrompter {
 public:
  // What the program showed or asked, in order: "message: ...", "question: ...",
  // "input: <title>|<prompt>", "file: <title>|<mask>".
  std::vector<std::string> Shown;
  std::deque<bool> YesNoAnswers;
  // An input answer: OK with the text, or Cancel.
  struct TInputAnswer {
    bool Ok = true;
    std::string Text;
  };
  std::deque<TInputAnswer> InputAnswers;
  // A file answer: the path, or empty for Cancel.
  std::deque<std::string> FileAnswers;

  void ShowMessage(const std::string& text) override { Shown.push_back("message: " + text); }

  bool AskYesNo(const std::string& text) override {
    Shown.push_back("question: " + text);
    if (YesNoAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
  }

  bool InputQuery(const std::string& title, const std::string& prompt, std::string& text) override {
    Shown.push_back("input: " + title + "|" + prompt);
    if (InputAnswers.empty()) {
      ADD_FAILURE() << "unexpected input box: " << title;
      return false;
    }
    const TInputAnswer answer = InputAnswers.front();
    InputAnswers.pop_front();
    if (answer.Ok) text = answer.Text;
    return answer.Ok;
  }

  bool ChooseFile(const std::string& title, const std::string& mask, const std::string&, std::string& path) override {
    Shown.push_back("file: " + title + "|" + mask);
    if (FileAnswers.empty()) {
      ADD_FAILURE() << "unexpected file chooser: " << title;
      return false;
    }
    path = FileAnswers.front();
    FileAnswers.pop_front();
    return !path.empty();
  }

  // The messages only, without their "message: " mark.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Shown)
      if (line.rfind("message: ", 0) == 0) messages.push_back(line.substr(9));
    return messages;
  }
};

}  // namespace kestrova::app_tests
