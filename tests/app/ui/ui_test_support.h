// Shared pieces of the window tests: the exceptions that reached the application object,
// captured instead of shown, and a small memory table of players to bind controls to.
// Test thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "memtable/rvx_mem_table.h"
#include "platform/data/application.h"
#include "platform/data/component.h"
#include "platform/data/data_source.h"

class QWidget;

namespace kestrova::app_tests {

// While it lives, every exception handed to the application object is recorded here.
class TExceptionCapture {
 public:
  TExceptionCapture();
  ~TExceptionCapture();
  TExceptionCapture(const TExceptionCapture&) = delete;
  TExceptionCapture& operator=(const TExceptionCapture&) = delete;

  std::vector<std::string> Messages;

 private:
  TApplication::TExceptionEvent FPrevious;
};

// A memory table "tblPeople" with Id (integer), Name (text of 30), Flag (text of 1), Mode
// (integer), and its source; rows are appended with Id, Name, Flag and Mode.
struct TPeopleTable {
  TPeopleTable();
  ~TPeopleTable();
  void Add(int id, const std::string& name, const std::string& flag = "N", int mode = 0);

  TComponentPtr<TComponent> Owner;
  TrvxMemTable* Table = nullptr;
  TDataSource* Source = nullptr;
};

// Types the text into the widget key by key, characters outside ASCII included.
void TypeText(QWidget* widget, const QString& text);

// Lets queued work (lists and grids read their rows) run.
void ProcessEvents();

}  // namespace kestrova::app_tests
