// The prepared pages of a report: every object placed, every field's text filled in, sizes in
// millimetres from the page's top left corner. Plain values, any thread; painting them needs
// the user-interface thread (see fr_report.h).
#pragma once

#include <QString>

#include <vector>

namespace kestrova {

enum class TfrObjectKind { Text, Line, Rectangle };

enum class TfrHAlign { Left, Center, Right };

struct TfrPageObject {
  TfrObjectKind Kind = TfrObjectKind::Text;
  // A text's box, a rectangle, or a line from (X, Y) to (X + Width, Y + Height).
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  QString Text;
  double FontSize = 10;  // points
  bool Bold = false;
  TfrHAlign Align = TfrHAlign::Left;
  double LineWidth = 0.25;  // millimetres, for lines and frames
  bool Frame = false;       // a text drawn with a frame around its box
};

struct TfrPreparedPage {
  double Width = 210;  // millimetres, as the page is turned (landscape: the longer side)
  double Height = 297;
  bool Landscape = false;
  QString FontFamily;  // empty: the platform's sans-serif face
  std::vector<TfrPageObject> Objects;

  // The texts of the page in the order they were placed.
  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const auto& object : Objects) {
      if (object.Kind == TfrObjectKind::Text) texts.push_back(object.Text);
    }
    return texts;
  }
};

}  // namespace kestrova
