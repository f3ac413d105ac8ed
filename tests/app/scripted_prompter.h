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
  // The kind of every message and question, in the order shown.
  std::vector<TMessageKind> MessageKinds;
  std::vector<TQuestionKind> QuestionKinds;
  // Answers to questions: Answers first while it holds any, then YesNoAnswers (true for Yes).
  std::deque<TAnswer> Answers;
  std::deque<bool> YesNoAnswers;
  // An input answer: OK with the text, or Cancel.
  struct TInputAnswer {
    bool Ok = true;
    std::string Text;
  };
  std::deque<TInputAnswer> InputAnswers;
  // A file answer: the path, or empty for Cancel.
  std::deque<std::string> FileAnswers;

  void Show(TMessageKind kind, const std::string& text) override {
    Shown.push_back("message: " + text);
    MessageKinds.push_back(kind);
  }

  TAnswer Ask(TQuestionKind kind, const std::string& text) override {
    Shown.push_back("question: " + text);
    QuestionKinds.push_back(kind);
    if (!Answers.empty()) {
      const TAnswer answer = Answers.front();
      Answers.pop_front();
      EXPECT_TRUE(answer != anCancel || kind == qkSaveChanges) << "no Cancel on: " << text;
      return answer;
    }
    if (YesNoAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return kind == qkSaveChanges ? anCancel : anNo;
    }
    const bool yes = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return yes ? anYes : anNo;
  }

  bool InputQuery(const std::string& title, const std::string& prompt, std::string& text, int) override {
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
