/*
 * Turns the text of a template into a TfrTemplate, and raises EfrReportError with the file and
 * line at the first thing it refuses. ParseTemplate hands the text to a TParser, which cuts it
 * into lines. For each line that is not blank or a comment, a TLineReader splits the part before
 * the colon into tokens and reads numbers and field names from them, while ParseContent splits
 * what follows the colon of a text object. Order matters: the page comes before the bands, and an
 * object joins the band begun last. After the last line the bands are checked against each other.
 */
#include "app/report/fr_template.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/report/fr_report_error.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

// Quoted tells the text "12" from the number 12: Number refuses a quoted token, while a title, a
// font family and the text after = must be quoted.
struct TToken {
  std::string Text;     // a quoted token without its quotes
  bool Quoted = false;  // the whole token was one quoted string
};

// Keeps only a reference to the file name, so a reader must not outlive that string; TParser makes
// its readers as short-lived locals over the template's own FileName.
class TLineReader {
 public:
  TLineReader(const std::string& fileName, int line) : FFileName(fileName), FLine(line) {}

  // Does not return, so callers can index a token or use a match right after their check without
  // an else.
  [[noreturn]] void Fail(const std::string& reason) const {
    throw EfrReportError(FFileName + "(" + std::to_string(FLine) + "): " + reason);
  }

  // Splits at white space outside quotes. A token that begins with a quote ends at the next quote
  // and loses both; a word that begins otherwise keeps its quotes. So visible ds."Paid" = "yes"
  // gives four tokens: visible, ds."Paid", = and a quoted yes. A quote cannot be escaped, and ""
  // gives an empty quoted token.
  std::vector<TToken> Tokenize(const std::string& text) const {
    std::vector<TToken> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
      // The cast is needed because isspace is undefined for negative values, which the bytes of
      // UTF-8 letters are where char is signed.
      if (std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      TToken token;
      if (text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string::npos) Fail("a quoted text is not closed");
        token.Text = text.substr(i + 1, close - i - 1);
        token.Quoted = true;
        i = close + 1;
      } else {
        // A bare word may hold a quoted part, as in frReport1."PlayerName".
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
          if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) Fail("a quoted text is not closed");
            // The quotes are copied along because FieldRef's pattern looks for them; blanks
            // between them do not end the word.
            token.Text += text.substr(i, close - i + 1);
            i = close + 1;
          } else {
            token.Text += text[i++];
          }
        }
      }
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

  // The index may lie past the end: callers pass i + 1 and the like unchecked and leave a missing
  // number to be refused here. Whatever is returned lies between 0 and 2000, so coordinates cannot
  // be negative; callers narrow the range where they need to.
  double Number(const std::vector<TToken>& tokens, std::size_t index, const char* what) const {
    if (index >= tokens.size() || tokens[index].Quoted) Fail(std::string("expected a number for ") + what);
    const std::string& s = tokens[index].Text;
    double value = 0;
    // from_chars takes a point as the decimal sign whatever the locale and stops at the first
    // character it cannot use, so 12mm leaves end short of the text and is refused. It also reads
    // inf and nan, which isfinite keeps out.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
      Fail(std::string("\"") + Utf8TextExcerpt(s) + "\" is not a number (" + what + ")");
    }
    if (value < 0 || value > 2000)
      Fail(std::string("the ") + what + " " + Utf8TextExcerpt(s) + " is out of range");
    return value;
  }

  // The whole token must match: ds."Paid" gives the dataset ds and the field Paid. Both are still
  // UTF-8 here, and the caller converts the field name.
  TfrFieldRef FieldRef(const std::string& text) const {
    static const QRegularExpression pattern(QStringLiteral(R"re(^([A-Za-z_][A-Za-z0-9_]*)\."([^"]+)"$)re"));
    const auto match = pattern.match(QString::fromStdString(text));
    if (!match.hasMatch()) Fail("\"" + Utf8TextExcerpt(text) + "\" is not a field (write dataset.\"Field\")");
    return {match.captured(1).toStdString(), match.captured(2).toStdString()};
  }

 private:
  const std::string& FFileName;
  int FLine;
};

// A # starts a comment only as the first character after any blanks; further on it is ordinary
// text, so a content may print it.
bool IsBlankOrComment(const std::string& line) {
  for (char c : line) {
    if (c == '#') return true;
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The first colon outside quotes separates a text object's options from its content.
std::size_t ContentColon(const std::string& line) {
  // In text 0 0 50 5 visible ds."a:b": Total: [page] the colon within the quotes is passed over,
  // the next one ends the options, and the one after Total stays in the content.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string::npos;
}

// Collects plain characters in fixed and turns each recognised bracket into a part of its own, in
// reading order. Page [page] of [pages] gives four parts: the text "Page ", the page number, the
// text " of " and the page count.
std::vector<TfrTextPart> ParseContent(const QString& content) {
  static const QRegularExpression fieldPattern(QStringLiteral(R"re(^\[([A-Za-z_][A-Za-z0-9_]*)\."([^"\]]+)"\])re"));
  std::vector<TfrTextPart> parts;
  QString fixed;
  // Must run before a bracket's part is added and once at the end, else the text before it would
  // come out of order or be lost. Nothing is added when no text is waiting, so adjacent brackets
  // have no empty part between them.
  auto flush = [&] {
    if (!fixed.isEmpty()) {
      TfrTextPart part;
      part.Fixed = fixed;
      parts.push_back(std::move(part));
      fixed.clear();
    }
  };
  qsizetype i = 0;
  while (i < content.size()) {
    if (content[i] == u'[') {
      const QStringView rest = QStringView(content).mid(i);
      struct TKeyword {
        const char16_t* Text;
        TfrTextPart::Kind Kind;
      };
      // The closing bracket belongs to each keyword, so [page] does not match the beginning of
      // [pages] and the order of the entries does not matter.
      static const TKeyword keywords[] = {{u"[page]", TfrTextPart::Kind::PageNumber},
                                          {u"[pages]", TfrTextPart::Kind::PageCount},
                                          {u"[date]", TfrTextPart::Kind::Date}};
      bool matched = false;
      for (const TKeyword& keyword : keywords) {
        const QStringView word(keyword.Text);
        if (rest.startsWith(word)) {
          flush();
          TfrTextPart part;
          part.PartKind = keyword.Kind;
          parts.push_back(std::move(part));
          i += word.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
      // Matching against the rest alone lets the pattern's ^ stand for this bracket and not for
      // the start of the content.
      const auto match = fieldPattern.match(rest.toString());
      if (match.hasMatch()) {
        flush();
        TfrTextPart part;
        part.PartKind = TfrTextPart::Kind::Field;
        // The field name is converted from UTF-8 here, as ParseVisibility does for its own; the
        // dataset name can hold only ASCII by the pattern.
        part.Field = {match.captured(1).toStdString(), Utf8ToAnsi(match.captured(2).toStdString())};
        parts.push_back(std::move(part));
        i += match.capturedLength(0);
        continue;
      }
    }
    // A bracket that begins neither a keyword nor a field lands here and is kept as text, so a
    // misspelt [pgae] prints as written and raises no error.
    fixed += content[i++];
  }
  flush();
  return parts;
}

// Names must match exactly, in lower case; kind is left untouched when none does.
bool BandKindFromName(const std::string& name, TfrBandKind& kind) {
  static const std::pair<const char*, TfrBandKind> names[] = {
      {"title", TfrBandKind::Title},           {"pageheader", TfrBandKind::PageHeader},
      {"columnheader", TfrBandKind::ColumnHeader}, {"masterdata", TfrBandKind::MasterData},
      {"pagefooter", TfrBandKind::PageFooter}, {"summary", TfrBandKind::Summary}};
  for (const auto& [text, value] : names) {
    if (name == text) {
      kind = value;
      return true;
    }
  }
  return false;
}

// Millimetres by which a sum may overshoot, so that rounding in sums such as 279.4 - 10 - 10 does
// not refuse a band or object that fits exactly.
constexpr double Tolerance = 0.01;

// Good for one template: Parse moves FTemplate out and leaves it null, so it may be called only
// once.
class TParser {
 public:
  TParser(const std::string& fileName) { FTemplate->FileName = fileName; }

  std::unique_ptr<TfrTemplate> Parse(const std::string& text) {
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Windows line ends leave a \r here, which would otherwise become part of a text object's
      // content.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Counted before blank lines and comments are skipped, so that errors name the line as an
      // editor shows it.
      ++lineNo;
      if (!IsBlankOrComment(line)) ParseLine(line, lineNo);
      if (end == text.size()) break;
      start = end + 1;
    }
    if (FTemplate->Bands.empty()) {
      TLineReader(FTemplate->FileName, std::max(lineNo, 1)).Fail("the template has no bands");
    }
    // Waits for the last line, because a header or footer may be written after the bands it takes
    // room from.
    CheckBodyBandsFit();
    return std::move(FTemplate);
  }

 private:
  // Every page carries its header and footer, which must fit between the margins together, else
  // they are printed over each other. A band placed between them that cannot fit there would be
  // drawn over them on every page. A data row comes with the column header repeated above it on
  // each new page, so the two together must fit.
  void CheckBodyBandsFit() const {
    // A kind the template does not have takes no room.
    const auto heightOf = [this](TfrBandKind kind) {
      const TfrBand* band = FTemplate->FindBand(kind);
      return band != nullptr ? band->Height : 0.0;
    };
    // For a page 297 mm high with margins of 10 and 10, a page header of 20 and a page footer of
    // 10, this is 247.
    const double room = FTemplate->PageHeight - FTemplate->MarginTop - FTemplate->MarginBottom -
                        heightOf(TfrBandKind::PageHeader) - heightOf(TfrBandKind::PageFooter);
    for (const TfrBand& band : FTemplate->Bands) {
      if (band.Kind == TfrBandKind::PageHeader || band.Kind == TfrBandKind::PageFooter) continue;
      double needed = band.Height;
      // With room for 247, a data row of 240 fits alone but not under a column header of 8, as 248
      // are needed.
      if (band.Kind == TfrBandKind::MasterData) needed += heightOf(TfrBandKind::ColumnHeader);
      if (needed > room + Tolerance) {
        TLineReader(FTemplate->FileName, band.Line)
            .Fail(band.Kind == TfrBandKind::MasterData && heightOf(TfrBandKind::ColumnHeader) > 0
                      ? "the page header, page footer and column header leave no room for the band"
                      : "the page header and page footer leave no room for the band");
      }
    }
    // With no band between them, the header and footer alone must fit.
    if (room < -Tolerance) {
      // Named at the later of the two, the band that no longer fits beside the other.
      int line = 0;
      // Negative room gets this far only when there are no other bands: their heights are above 0,
      // so the loop above would have refused the first of them.
      for (const TfrBand& band : FTemplate->Bands) {
        if (band.Kind == TfrBandKind::PageHeader || band.Kind == TfrBandKind::PageFooter) line = band.Line;
      }
      TLineReader(FTemplate->FileName, line)
          .Fail("the page header and page footer together are taller than the page leaves room for");
    }
  }

  // The first token chooses what the line is. A colon is refused for everything but a text before
  // the keyword is looked at, so the branches below need not think of it.
  void ParseLine(const std::string& line, int lineNo) {
    TLineReader reader(FTemplate->FileName, lineNo);
    const std::size_t colon = ContentColon(line);
    // Without a colon, substr up to npos takes the whole line.
    std::vector<TToken> tokens = reader.Tokenize(line.substr(0, colon));
    // Blank lines do not get here, so having no tokens means that the line begins with its colon.
    if (tokens.empty()) reader.Fail("a line begins with a keyword");
    const std::string& keyword = tokens.front().Text;
    if (keyword != "text" && colon != std::string::npos) reader.Fail("only a text object takes a \":\" and content");
    if (keyword == "report") {
      if (tokens.size() != 2 || !tokens[1].Quoted) reader.Fail("write report \"Title\"");
      FTemplate->Title = QString::fromStdString(tokens[1].Text);
    } else if (keyword == "page") {
      ParsePage(reader, tokens);
    } else if (keyword == "font") {
      if (tokens.size() < 2 || tokens.size() > 3) reader.Fail("write font SIZE [\"Family\"]");
      // Objects copy this size when they are read, so a font line changes those below it and
      // leaves the ones above as they were. The family is kept once for the whole template, and
      // the last one given holds.
      FTemplate->DefaultFontSize = FontSize(reader, tokens, 1);
      if (tokens.size() == 3) {
        if (!tokens[2].Quoted) reader.Fail("the font family is written in quotes");
        FTemplate->FontFamily = QString::fromStdString(tokens[2].Text);
      }
    } else if (keyword == "band") {
      ParseBand(reader, tokens, lineNo);
    } else if (keyword == "text" || keyword == "line" || keyword == "rect") {
      if (FTemplate->Bands.empty()) reader.Fail("an object before the first band");
      // The line is passed on only if a colon was found; ParseObject takes null as a text without
      // content and refuses it.
      ParseObject(reader, tokens, keyword, colon == std::string::npos ? nullptr : &line, colon, lineNo);
    } else {
      reader.Fail("unknown keyword \"" + Utf8TextExcerpt(keyword) + "\"");
    }
  }

  // Narrows Number's range for both the font line and a text's own size.
  static double FontSize(const TLineReader& reader, const std::vector<TToken>& tokens, std::size_t index) {
    const double size = reader.Number(tokens, index, "font size");
    if (size < 2 || size > 200) reader.Fail("a font size must lie between 2 and 200 points");
    return size;
  }

  void ParsePage(const TLineReader& reader, const std::vector<TToken>& tokens) {
    if (FPageSeen) reader.Fail("the page is given twice");
    // ParseBand measures each band against the page height and margins, so these must be settled
    // before the first band.
    if (!FTemplate->Bands.empty()) reader.Fail("the page must be given before the bands");
    FPageSeen = true;
    std::size_t i = 1;
    double width = 0;
    double height = 0;
    if (i >= tokens.size()) reader.Fail("write page SIZE [portrait|landscape] [margins L T R B]");
    const std::string& size = tokens[i].Text;
    if (size == "letter") {
      width = 215.9, height = 279.4, ++i;
    } else if (size == "a4") {
      width = 210, height = 297, ++i;
    } else if (size == "legal") {
      width = 215.9, height = 355.6, ++i;
    } else {
      width = reader.Number(tokens, i++, "page width");
      height = reader.Number(tokens, i++, "page height");
    }
    if (width < 50 || height < 50) reader.Fail("a page must be at least 50 mm each way");
    bool landscape = false;
    // Settings may come in any order, and of two orientation words the later holds. Margins takes
    // the four tokens after it, hence the step of 5; if one is missing, Number refuses it.
    while (i < tokens.size()) {
      const std::string& word = tokens[i].Text;
      if (word == "portrait") {
        landscape = false, ++i;
      } else if (word == "landscape") {
        landscape = true, ++i;
      } else if (word == "margins") {
        FTemplate->MarginLeft = reader.Number(tokens, i + 1, "left margin");
        FTemplate->MarginTop = reader.Number(tokens, i + 2, "top margin");
        FTemplate->MarginRight = reader.Number(tokens, i + 3, "right margin");
        FTemplate->MarginBottom = reader.Number(tokens, i + 4, "bottom margin");
        i += 5;
      } else {
        reader.Fail("unknown page setting \"" + Utf8TextExcerpt(word) + "\"");
      }
    }
    FTemplate->Landscape = landscape;
    // The orientation decides which side is the width, not the order of the numbers: page 300 200
    // is 200 wide and 300 high, and with landscape it is 300 wide and 200 high.
    FTemplate->PageWidth = landscape ? std::max(width, height) : std::min(width, height);
    FTemplate->PageHeight = landscape ? std::min(width, height) : std::max(width, height);
    // At least 20 mm must remain each way; on upright A4 the left and right margins may add up to
    // 190.
    if (FTemplate->MarginLeft + FTemplate->MarginRight > FTemplate->PageWidth - 20 ||
        FTemplate->MarginTop + FTemplate->MarginBottom > FTemplate->PageHeight - 20) {
      reader.Fail("the margins leave no room on the page");
    }
  }

  void ParseBand(const TLineReader& reader, const std::vector<TToken>& tokens, int lineNo) {
    if (tokens.size() < 2) reader.Fail("write band KIND [DATASET] height H [newpage]");
    TfrBand band;
    band.Line = lineNo;
    if (!BandKindFromName(tokens[1].Text, band.Kind))
      reader.Fail("unknown band \"" + Utf8TextExcerpt(tokens[1].Text) + "\"");
    // Keeps each kind to one band, so the first that FindBand meets is the only one.
    if (FTemplate->FindBand(band.Kind)) reader.Fail("a second " + tokens[1].Text + " band");
    std::size_t i = 2;
    if (band.Kind == TfrBandKind::MasterData) {
      static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
      // The word height here means that the name was left out, as in band masterdata height 6.
      // Without this test it would be taken for the dataset, and the error would complain about
      // the 6.
      if (i >= tokens.size() || tokens[i].Text == "height" || !name.match(QString::fromStdString(tokens[i].Text)).hasMatch()) {
        reader.Fail("a masterdata band names its dataset");
      }
      band.DataSet = tokens[i++].Text;
    }
    bool heightSeen = false;
    while (i < tokens.size()) {
      const std::string& word = tokens[i].Text;
      if (word == "height") {
        band.Height = reader.Number(tokens, i + 1, "band height");
        heightSeen = true;
        i += 2;
      } else if (word == "newpage" && band.Kind == TfrBandKind::MasterData) {
        // For other kinds of band the word falls through to the unknown setting error.
        band.NewPagePerRow = true;
        ++i;
      } else {
        reader.Fail("unknown band setting \"" + Utf8TextExcerpt(word) + "\"");
      }
    }
    if (!heightSeen || band.Height <= 0) reader.Fail("a band needs a height above 0");
    const double body = FTemplate->PageHeight - FTemplate->MarginTop - FTemplate->MarginBottom;
    // Looks at this band alone; the room it shares with others is checked in CheckBodyBandsFit.
    if (band.Height > body + Tolerance) reader.Fail("the band is taller than the page leaves room for");
    FTemplate->Bands.push_back(std::move(band));
  }

  // Tokens 1 to 4 are the position and size, and those from 5 on are settings in any order. The
  // object is added to the last band only after every check has passed.
  void ParseObject(const TLineReader& reader, const std::vector<TToken>& tokens, const std::string& keyword,
                   const std::string* line, std::size_t colon, int lineNo) {
    TfrTemplateObject object;
    object.Line = lineNo;
    TfrPageObject& shape = object.Shape;
    shape.Kind = keyword == "text" ? TfrObjectKind::Text : keyword == "line" ? TfrObjectKind::Line : TfrObjectKind::Rectangle;
    shape.FontSize = FTemplate->DefaultFontSize;
    const char* names[4] = {"x", "y", "width", "height"};
    if (shape.Kind == TfrObjectKind::Line) {
      names[0] = "x1", names[1] = "y1", names[2] = "x2", names[3] = "y2";
    }
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = reader.Number(tokens, 1 + k, names[k]);
    shape.X = v[0];
    shape.Y = v[1];
    if (shape.Kind == TfrObjectKind::Line) {
      shape.Width = v[2] - v[0];
      shape.Height = v[3] - v[1];
    } else {
      shape.Width = v[2];
      shape.Height = v[3];
    }
    std::size_t i = 5;
    while (i < tokens.size()) {
      const std::string& word = tokens[i].Text;
      // A setting of the other kind ends as unknown: a text refuses width, and a line or rectangle
      // refuses bold.
      const bool isText = shape.Kind == TfrObjectKind::Text;
      if (word == "size" && isText) {
        shape.FontSize = FontSize(reader, tokens, i + 1);
        i += 2;
      } else if (word == "bold" && isText) {
        shape.Bold = true, ++i;
      } else if (word == "left" && isText) {
        shape.Align = TfrHAlign::Left, ++i;
      } else if (word == "center" && isText) {
        shape.Align = TfrHAlign::Center, ++i;
      } else if (word == "right" && isText) {
        shape.Align = TfrHAlign::Right, ++i;
      } else if (word == "frame" && isText) {
        shape.Frame = true, ++i;
      } else if (word == "width" && !isText) {
        shape.LineWidth = reader.Number(tokens, i + 1, "line width");
        if (shape.LineWidth <= 0 || shape.LineWidth > 10) reader.Fail("a line width must lie above 0 and up to 10 mm");
        i += 2;
      } else if (word == "visible") {
        // The condition takes one to four tokens after the word visible, so ParseVisibility
        // returns the index of the next setting.
        i = ParseVisibility(reader, tokens, i + 1, object.Visibility);
      } else {
        reader.Fail("unknown setting \"" + Utf8TextExcerpt(word) + "\" for a " + keyword);
      }
    }
    if (shape.Kind == TfrObjectKind::Text) {
      if (line == nullptr) reader.Fail("a text object ends with \": \" and its content");
      std::string content = line->substr(colon + 1);
      // Only one blank after the colon is dropped; further ones are kept as part of the text.
      // Empty content is allowed and gives no parts.
      if (!content.empty() && content.front() == ' ') content.erase(0, 1);
      object.Parts = ParseContent(QString::fromUtf8(content));
      if (shape.Width <= 0 || shape.Height <= 0) reader.Fail("a text object needs a width and a height");
    } else if (shape.Kind == TfrObjectKind::Rectangle && (shape.Width <= 0 || shape.Height <= 0)) {
      reader.Fail("a rectangle needs a width and a height");
    }
    const TfrBand& band = FTemplate->Bands.back();
    // Positions count from the left margin and the band's top. On a 215.9 mm page with side
    // margins of 10 this is 195.9, which the error shows as 195.90.
    const double bodyWidth = FTemplate->PageWidth - FTemplate->MarginLeft - FTemplate->MarginRight;
    // A line drawn leftwards or upwards has its start as the far end, so the larger of both ends
    // is tested: for X 50 and Width -40 that is 50, not 10.
    const double right = std::max(shape.X, shape.X + shape.Width);
    const double bottom = std::max(shape.Y, shape.Y + shape.Height);
    if (shape.X + shape.Width < -Tolerance || shape.Y + shape.Height < -Tolerance || right > bodyWidth + Tolerance ||
        bottom > band.Height + Tolerance) {
      reader.Fail("the " + keyword + " does not fit in its band (" + std::to_string(bodyWidth).substr(0, 6) +
                  " mm wide between the margins)");
    }
    FTemplate->Bands.back().Objects.push_back(std::move(object));
  }

  // Reads [not] FIELD [= "text"] from token i on. The = must stand apart by blanks:
  // ds."Paid"="yes" is a single token, which FieldRef refuses.
  std::size_t ParseVisibility(const TLineReader& reader, const std::vector<TToken>& tokens, std::size_t i,
                              TfrVisibility& visibility) const {
    if (visibility.Bound) reader.Fail("visible is given twice");
    visibility.Bound = true;
    if (i < tokens.size() && tokens[i].Text == "not" && !tokens[i].Quoted) {
      visibility.Negated = true;
      ++i;
    }
    if (i >= tokens.size()) reader.Fail("visible names a field");
    visibility.Field = reader.FieldRef(tokens[i].Text);
    visibility.Field.Field = Utf8ToAnsi(visibility.Field.Field);
    ++i;
    if (i < tokens.size() && tokens[i].Text == "=" && !tokens[i].Quoted) {
      if (i + 1 >= tokens.size() || !tokens[i + 1].Quoted) reader.Fail("visible ... = is followed by a quoted text");
      // Converted in the same way as the field name above.
      visibility.EqualsText = Utf8ToAnsi(tokens[i + 1].Text);
      i += 2;
    }
    return i;
  }

  std::unique_ptr<TfrTemplate> FTemplate = std::make_unique<TfrTemplate>();
  bool FPageSeen = false;
};

}  // namespace

// The result points into Bands and is null when the template has no band of that kind.
const TfrBand* TfrTemplate::FindBand(TfrBandKind kind) const {
  for (const TfrBand& band : Bands) {
    if (band.Kind == kind) return &band;
  }
  return nullptr;
}

// Bands and their objects are kept in file order, so this is the first line or rectangle in the
// file. Lines count from 1, which leaves 0 to mean that there is none.
int TfrTemplate::FirstShapeLine() const {
  for (const TfrBand& band : Bands) {
    for (const TfrTemplateObject& object : band.Objects) {
      if (object.Shape.Kind != TfrObjectKind::Text) return object.Line;
    }
  }
  return 0;
}

// Each call makes a parser of its own, so nothing carries over from one template to the next, and
// a refusal leaves no half-read template behind.
std::unique_ptr<TfrTemplate> ParseTemplate(const std::string& text, const std::string& fileName) {
  return TParser(fileName).Parse(text);
}

}  // namespace kestrova
