// ETextNotKept and RequireKeptText: the refusal of a text typed or pasted into a box whose value
// goes into a table, when it holds characters that the tables (one 8-bit code page, Windows-1252)
// cannot hold. The refusal names those characters as the user wrote them, so the text it shows is
// a QString; its exception message names them by code. User-interface thread only.
#pragma once

#include <QString>
#include <vector>

#include "app/ui/qt_text.h"
#include "platform/base/exceptions.h"

class QLineEdit;

namespace kestrova {

class ETextNotKept : public Exception {
 public:
  // Requires: `unkept` is not empty.
  explicit ETextNotKept(const std::vector<TUnkeptCharacter>& unkept);

  // What the user reads, for example: The characters "Ю" and "л" cannot be kept in a name here;
  // please use others.
  const QString& Text() const { return FText; }

 private:
  QString FText;
};

// Returns when the box's text can be stored as it is. Otherwise gives the box the focus with the
// first character that cannot be kept selected, leaving the text as it is for the user to change,
// and raises ETextNotKept.
void RequireKeptText(QLineEdit& box);

}  // namespace kestrova
