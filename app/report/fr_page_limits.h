// What one page of a report may hold, so that the preview shows any page at any zoom at once. A
// repaint draws every object that reaches the part shown, so its cost grows with the objects of
// the page, the length of their texts and how many of them lie over one place (at a high zoom a
// place fills the window).
// Preparing a template and loading a prepared report refuse a page beyond any bound. Any
// thread.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/report/fr_prepared_page.h"

namespace kestrova {

// The program's own fullest page, of the standings, holds some 420 objects; a picks page 400.
constexpr std::size_t PageObjectLimit = 4000;
// Characters of all the texts of a page together, as printed: measuring them is what a first
// paint at a new zoom costs most. A page of the program's holds some 3,000 at most (every name at
// its longest). A character is one Unicode character (code point): an emoji counts once, though
// a QString holds it in two units.
constexpr std::size_t PageTextLimit = 65536;
// The program's own pages lie at most 4 deep.
constexpr int PageDepthLimit = 12;

// The part of a page, in millimetres, that an object may draw on: its box, widened by half its
// line (at least a little, so that nothing is without area), and for a text as high as its font
// may reach above and below the middle of the box.
struct TfrInkBox {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  bool Contains(double x, double y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TfrInkBox&) const = default;
};
TfrInkBox InkBoxOf(const TfrPageObject& object);

// The characters of a text, as the bound on a page's text counts them.
std::size_t CharactersOf(const QString& text);

// A place of a page that too many objects draw on, and the last object drawn there (its index in
// the page's objects).
struct TfrPile {
  double X = 0;  // millimetres from the page's left edge
  double Y = 0;  // and from its top edge
  std::size_t LastObject = 0;
};
// The first place of the page, from its left edge, that more than depthLimit objects draw on; none
// when there is none. A first pass counts the objects that reach each cell of a grid laid over the
// page from the top left corner of its ink, PileGridCell millimetres square (larger on a page wider
// or taller than PileGridSide cells): a place lies in one cell, so when no cell is reached by more
// than depthLimit objects there is no pile, in time linear in the objects and cells. Only otherwise
// is the page searched exactly, in time n log n in its objects. No cell of 4 mm on the program's
// own pages is reached by more than 8 objects, so the first pass settles every one of them.
constexpr double PileGridCell = 4;
constexpr std::size_t PileGridSide = 128;
std::optional<TfrPile> FindPile(const TfrPreparedPage& page, int depthLimit = PageDepthLimit);

// A page being filled, object by object, against the bounds: a refusal names the line (of a file
// or template) of the object that goes beyond and the reason, for the page numbered from 1.
class TfrPageFilling {
 public:
  struct TRefusal {
    int Line = 0;
    std::string Reason;
  };

  void StartPage(int pageNumber);
  // One more object, from line: refused when it is an object too many or brings too much text.
  std::optional<TRefusal> Add(const TfrPageObject& object, int line);
  // Characters that the text of the object from line, added next, will print beyond those it
  // holds when added (a page count, filled in only when every page is made): refused when they
  // take the page beyond the text it may hold, so that a text too long is refused before it is made.
  std::optional<TRefusal> AddCharacters(std::size_t characters, int line);
  // The page with every object added: refused when it piles objects over one place. A page whose
  // objects draw exactly where those of the last page found without a pile drew (the pages a
  // report makes from one band) is not searched again.
  std::optional<TRefusal> Finish(const TfrPreparedPage& page);

  // The characters of the texts added to the page so far (with those added on their own), and
  // the line of each object added.
  std::size_t Characters() const { return FText; }
  const std::vector<int>& Lines() const { return FLines; }

 private:
  // The reason for a refusal: the page holds more than what.
  std::string Beyond(const std::string& what) const;
  // The refusal of the object from line, which takes the page beyond the text it may hold.
  TRefusal TooMuchText(int line) const;

  int FPageNumber = 0;
  std::vector<int> FLines;               // the line of each object added
  std::size_t FText = 0;                 // the characters of their texts
  std::vector<TfrInkBox> FBoxes;         // of the page being finished
  std::vector<TfrInkBox> FUnpiledBoxes;  // of the last page found without a pile
};

}  // namespace kestrova
