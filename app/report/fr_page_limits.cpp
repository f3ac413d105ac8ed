#include "app/report/fr_page_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kestrova {

namespace {

constexpr double MmPerPoint = 25.4 / 72.0;
// Half the thinnest line drawn: a pen is at least a pixel wide, some 0.05 mm at the largest zoom.
constexpr double ThinnestHalfLine = 0.05;
// How far a face's glyphs reach above and below the middle of their line, for its size: ascent and
// descent together take some 1.15 of the size in the faces reports use.
constexpr double FontReach = 0.6;

// How deep the objects lie over each slice between neighbouring horizontal edges, under a
// vertical sweep line: a range add with the deepest slice at hand. Each node keeps what was
// added over its whole range and the deepest of its range, that addition included.
class TDepthTree {
 public:
  explicit TDepthTree(std::size_t slices) : FDeepest(4 * slices, 0), FAdded(4 * slices, 0), FSlices(slices) {}

  // Adds delta to the slices [from, to).
  void Add(std::size_t from, std::size_t to, int delta) { Add(1, 0, FSlices, from, to, delta); }
  int Deepest() const { return FDeepest[1]; }
  std::size_t DeepestSlice() const {
    std::size_t node = 1;
    std::size_t low = 0;
    std::size_t high = FSlices;
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      const int below = FDeepest[node] - FAdded[node];
      if (FDeepest[2 * node] == below) {
        node = 2 * node;
        high = middle;
      } else {
        node = 2 * node + 1;
        low = middle;
      }
    }
    return low;
  }

 private:
  void Add(std::size_t node, std::size_t low, std::size_t high, std::size_t from, std::size_t to, int delta) {
    if (to <= low || high <= from) return;
    if (from <= low && high <= to) {
      FAdded[node] += delta;
      FDeepest[node] += delta;
      return;
    }
    const std::size_t middle = (low + high) / 2;
    Add(2 * node, low, middle, from, to, delta);
    Add(2 * node + 1, middle, high, from, to, delta);
    FDeepest[node] = FAdded[node] + std::max(FDeepest[2 * node], FDeepest[2 * node + 1]);
  }

  std::vector<int> FDeepest;
  std::vector<int> FAdded;
  std::size_t FSlices;
};

// An object's box entering (+1) or leaving (-1) the sweep line at X, over the slices [From, To).
struct TEdge {
  double X = 0;
  int Delta = 0;
  std::size_t From = 0;
  std::size_t To = 0;
};

// The first pass of FindPile: true when no cell of the grid over the boxes is reached by more than
// depthLimit of them. A box is counted in every cell from the one holding its left (top) edge to
// the one holding its right (bottom) edge; the cell of a value is found by one formula that only
// grows with the value, so every place a box holds lies in a cell the box is counted in, even
// where rounding puts an edge on either side of a border. The counts are made as differences at
// the corners of each box's cells and summed once over the grid.
bool NoCellFullerThan(const std::vector<TfrInkBox>& boxes, int depthLimit) {
  double left = boxes.front().Left;
  double top = boxes.front().Top;
  double right = boxes.front().Right;
  double bottom = boxes.front().Bottom;
  for (const TfrInkBox& box : boxes) {
    left = std::min(left, box.Left);
    top = std::min(top, box.Top);
    right = std::max(right, box.Right);
    bottom = std::max(bottom, box.Bottom);
  }
  const double cellWidth = std::max(PileGridCell, (right - left) / PileGridSide);
  const double cellHeight = std::max(PileGridCell, (bottom - top) / PileGridSide);
  const auto columns = static_cast<std::size_t>((right - left) / cellWidth) + 1;
  const auto rows = static_cast<std::size_t>((bottom - top) / cellHeight) + 1;
  const auto column = [&](double x) { return std::min(static_cast<std::size_t>((x - left) / cellWidth), columns - 1); };
  const auto row = [&](double y) { return std::min(static_cast<std::size_t>((y - top) / cellHeight), rows - 1); };
  // One more row and column, where the differences of boxes reaching the last ones end.
  const std::size_t stride = columns + 1;
  std::vector<int> difference(stride * (rows + 1), 0);
  for (const TfrInkBox& box : boxes) {
    const std::size_t first = column(box.Left);
    const std::size_t last = column(box.Right) + 1;
    const std::size_t firstRow = row(box.Top) * stride;
    const std::size_t lastRow = (row(box.Bottom) + 1) * stride;
    ++difference[firstRow + first];
    --difference[firstRow + last];
    --difference[lastRow + first];
    ++difference[lastRow + last];
  }
  std::vector<int> above(columns, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    int acrossRow = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      acrossRow += difference[r * stride + c];
      above[c] += acrossRow;
      if (above[c] > depthLimit) return false;
    }
  }
  return true;
}

// A place in [low, high): halfway where there is room, else low itself. Between neighbouring
// numbers (boxes that only touch, overlapping by a sliver after rounding) halfway rounds to high,
// which the boxes ending there do not hold.
double Within(double low, double high) {
  const double middle = (low + high) / 2;
  return middle < high ? middle : low;
}

// The exact search: a sweep from left to right over the boxes.
std::optional<TfrPile> SweepForPile(const std::vector<TfrInkBox>& boxes, int depthLimit) {
  std::vector<double> edges;
  edges.reserve(2 * boxes.size());
  for (const TfrInkBox& box : boxes) {
    edges.push_back(box.Top);
    edges.push_back(box.Bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (edges.size() < 2) return std::nullopt;
  const auto slice = [&](double y) {
    return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), y) - edges.begin());
  };
  std::vector<TEdge> sweep;
  sweep.reserve(2 * boxes.size());
  for (const TfrInkBox& box : boxes) {
    const std::size_t from = slice(box.Top);
    const std::size_t to = slice(box.Bottom);
    sweep.push_back({box.Left, +1, from, to});
    sweep.push_back({box.Right, -1, from, to});
  }
  // Boxes hold their left edge but not their right one: at one X those leaving go first, so boxes
  // that only touch do not count as lying over each other.
  std::sort(sweep.begin(), sweep.end(),
            [](const TEdge& a, const TEdge& b) { return a.X != b.X ? a.X < b.X : a.Delta < b.Delta; });
  TDepthTree depth(edges.size() - 1);
  for (std::size_t i = 0; i < sweep.size(); ++i) {
    depth.Add(sweep[i].From, sweep[i].To, sweep[i].Delta);
    const bool lastAtX = i + 1 == sweep.size() || sweep[i + 1].X != sweep[i].X;
    if (!lastAtX || depth.Deepest() <= depthLimit) continue;
    // Boxes entered here are left again further right, so a next edge exists. The place named
    // lies where the sweep counted the pile, so that the boxes holding it are those counted.
    const std::size_t deepest = depth.DeepestSlice();
    TfrPile pile;
    pile.X = Within(sweep[i].X, sweep[i + 1].X);
    pile.Y = Within(edges[deepest], edges[deepest + 1]);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      if (boxes[k].Contains(pile.X, pile.Y)) pile.LastObject = k;
    }
    return pile;
  }
  return std::nullopt;
}

std::optional<TfrPile> FindPileAmong(const std::vector<TfrInkBox>& boxes, int depthLimit) {
  if (boxes.empty() || (depthLimit >= 0 && boxes.size() <= static_cast<std::size_t>(depthLimit))) return std::nullopt;
  if (NoCellFullerThan(boxes, depthLimit)) return std::nullopt;
  return SweepForPile(boxes, depthLimit);
}

void InkBoxesOf(const TfrPreparedPage& page, std::vector<TfrInkBox>& boxes) {
  boxes.clear();
  boxes.reserve(page.Objects.size());
  for (const TfrPageObject& object : page.Objects) boxes.push_back(InkBoxOf(object));
}

std::string Millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

TfrInkBox InkBoxOf(const TfrPageObject& object) {
  // A text draws its own line only as its frame; it is never wider than its box.
  const bool drawsLine = object.Kind != TfrObjectKind::Text || object.Frame;
  const double halfLine = drawsLine ? std::max(ThinnestHalfLine, object.LineWidth / 2) : ThinnestHalfLine;
  const double left = std::min(object.X, object.X + object.Width);
  const double top = std::min(object.Y, object.Y + object.Height);
  TfrInkBox box{left - halfLine, top - halfLine, left + std::abs(object.Width) + halfLine,
                top + std::abs(object.Height) + halfLine};
  if (object.Kind == TfrObjectKind::Text) {
    // A text is centred in its box, but a font taller than the box reaches out above and below.
    const double middle = top + std::abs(object.Height) / 2;
    const double reach = FontReach * object.FontSize * MmPerPoint;
    box.Top = std::min(box.Top, middle - reach);
    box.Bottom = std::max(box.Bottom, middle + reach);
  }
  return box;
}

std::size_t CharactersOf(const QString& text) {
  // A character beyond the first 65536 is held as a pair of units, a high then a low surrogate.
  std::size_t pairs = 0;
  const QChar* units = text.constData();
  for (qsizetype i = 1; i < text.size(); ++i) {
    if (units[i].isLowSurrogate() && units[i - 1].isHighSurrogate()) ++pairs;
  }
  return static_cast<std::size_t>(text.size()) - pairs;
}

std::optional<TfrPile> FindPile(const TfrPreparedPage& page, int depthLimit) {
  if (depthLimit >= 0 && page.Objects.size() <= static_cast<std::size_t>(depthLimit)) return std::nullopt;
  std::vector<TfrInkBox> boxes;
  InkBoxesOf(page, boxes);
  return FindPileAmong(boxes, depthLimit);
}

void TfrPageFilling::StartPage(int pageNumber) {
  FPageNumber = pageNumber;
  FLines.clear();
  FText = 0;
}

std::optional<TfrPageFilling::TRefusal> TfrPageFilling::Add(const TfrPageObject& object, int line) {
  if (FLines.size() == PageObjectLimit) return TRefusal{line, Beyond(std::to_string(PageObjectLimit) + " objects")};
  FText += CharactersOf(object.Text);
  if (FText > PageTextLimit) return TooMuchText(line);
  FLines.push_back(line);
  return std::nullopt;
}

std::optional<TfrPageFilling::TRefusal> TfrPageFilling::AddCharacters(std::size_t characters, int line) {
  FText += characters;
  if (FText > PageTextLimit) return TooMuchText(line);
  return std::nullopt;
}

TfrPageFilling::TRefusal TfrPageFilling::TooMuchText(int line) const {
  return {line, Beyond(std::to_string(PageTextLimit) + " characters of text (of all its texts together, as printed)")};
}

std::optional<TfrPageFilling::TRefusal> TfrPageFilling::Finish(const TfrPreparedPage& page) {
  InkBoxesOf(page, FBoxes);
  if (FBoxes == FUnpiledBoxes) return std::nullopt;
  const std::optional<TfrPile> pile = FindPileAmong(FBoxes, PageDepthLimit);
  if (!pile) {
    FUnpiledBoxes.swap(FBoxes);
    return std::nullopt;
  }
  return TRefusal{FLines.at(pile->LastObject),
                  Beyond(std::to_string(PageDepthLimit) + " objects over one place (" + Millimetres(pile->X) +
                         " mm from the left, " + Millimetres(pile->Y) + " mm from the top)")};
}

std::string TfrPageFilling::Beyond(const std::string& what) const {
  return "page " + std::to_string(FPageNumber) + " holds more than " + what + ", more than a page of a report may hold";
}

}  // namespace kestrova
