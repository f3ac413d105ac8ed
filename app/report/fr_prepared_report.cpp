/*
 * Turns a prepared report into lines of text and such text back into a report. Writing goes from
 * the pages to their objects, one line each, between a title line and a closing line that counts
 * the pages. Reading splits each line into tokens and acts on its first word; an object joins the
 * page opened last, so a page line has to come before its objects. The reader also keeps a running
 * measure of the page being filled, which is settled when the next page opens or the text ends.
 * The first rule broken raises an error with file name and line, so no partly read report gets
 * out.
 */
#include "app/report/fr_prepared_report.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "app/report/fr_page_limits.h"
#include "app/report/fr_report_error.h"
#include "platform/base/exceptions.h"
#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

// The first line of every prepared report; the number is the version of the layout below it.
constexpr std::string_view Signature = "kestrova prepared report 1";

// Objects may lie anywhere on a page of up to 2000 mm, lines running either way.
constexpr double PlaceLimit = 2000;

// ---- Writing ----

std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // the buffer cannot overflow. No terminator is written; the end comes from result.ptr.
  char buffer[32];
  // The shortest text that reads back to the very same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A quoted text: a quote, a backslash and every control character are escaped, so that any text
// stays on its one line and reads back as it was.
std::string Quoted(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  std::string out = "\"";
  for (const char c : utf8) {
    // Plain char may be signed. Without the cast the bytes of a multi-byte UTF-8 character would
    // count as below 0x20 and be escaped; as it is, they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for the backslash, the x, two digits and the terminator: a tab becomes \x09.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + '"';
}

const char* AlignName(TfrHAlign align) {
  switch (align) {
    case TfrHAlign::Center:
      return "center";
    case TfrHAlign::Right:
      return "right";
    case TfrHAlign::Left:
      break;
  }
  return "left";
}

std::string ObjectLine(const TfrPageObject& object) {
  // Indexed by TfrObjectKind, so the order must follow the enum, and the words must be those
  // ReadLine knows.
  static const char* const kinds[] = {"text", "line", "rect"};
  std::string line = kinds[static_cast<int>(object.Kind)];
  for (const double value : {object.X, object.Y, object.Width, object.Height}) line += ' ' + Number(value);
  if (object.Kind == TfrObjectKind::Text) {
    line += " size " + Number(object.FontSize);
    if (object.Bold) line += " bold";
    line += ' ';
    line += AlignName(object.Align);
    if (object.Frame) line += " frame";
  }
  line += " width " + Number(object.LineWidth);
  if (object.Kind == TfrObjectKind::Text) line += ' ' + Quoted(object.Text);
  return line;
}

// ---- Reading ----

struct TToken {
  std::string Text;  // a quoted token without its quotes, its escapes resolved
  // Keeps a quoted "bold" apart from the bare setting, and an empty quoted text apart from a
  // missing token.
  bool Quoted = false;
};

// Reads one text only: the line count and the report gathered are not reset between calls.
class TReader {
 public:
  explicit TReader(const std::string& fileName) : FFileName(fileName) {}

  TfrPreparedReport Read(const std::string& text) {
    std::size_t start = 0;
    bool ended = false;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      // Accepts files with CR LF line ends. A carriage return inside a written text is escaped, so
      // none of the content is lost here.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++FLine;
      if (ended) Fail("the file goes on after its end");
      if (FLine == 1) {
        if (line != Signature) {
          Fail("this is not a prepared report (its first line is not \"" + std::string(Signature) + "\")");
        }
      } else {
        ended = ReadLine(Tokenize(line));
      }
      // Every line ends with a line break: without it the last line may be a part of itself.
      if (end == text.size()) Fail("the file is cut short");
      // After the final line break start equals the size and the loop stops, so no empty line is
      // seen after "end".
      start = end + 1;
    }
    if (FLine == 0) Fail("the file is empty");
    if (!ended) Fail("the file is cut short (its last line \"end\" is missing)");
    // No page line follows the last page, so its closing check is made here.
    CheckPage();
    return std::move(FReport);
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) const { FailAt(FLine, reason); }
  [[noreturn]] void FailAt(int line, const std::string& reason) const {
    throw EfrReportError(FFileName + "(" + std::to_string(std::max(line, 1)) + "): " + reason);
  }

  // A page that the preview could not show at once is refused at the object that piles up the
  // page beyond what any report needs; see fr_page_limits.h.
  void CheckPage() {
    // Nothing is there to check when the first page line is read.
    if (FReport.Pages.empty()) return;
    if (const auto refusal = FFilling.Finish(FReport.Pages.back())) FailAt(refusal->Line, refusal->Reason);
  }

  // Blanks separate tokens, and several in a row count as one. Tabs do not separate.
  std::vector<TToken> Tokenize(std::string_view line) const {
    std::vector<TToken> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      TToken token;
      if (line[i] == '"') {
        token.Quoted = true;
        for (++i;; ++i) {
          if (i >= line.size()) Fail("a quoted text is not closed");
          if (line[i] == '"') break;
          if (line[i] != '\\') {
            token.Text += line[i];
          } else if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            token.Text += line[++i];
          } else {
            token.Text += Escaped(line.substr(i));
            // With the loop's own step this passes the four characters of \xHH: from 7 to 10, then
            // to 11.
            i += 3;
          }
        }
        ++i;
        if (i < line.size() && line[i] != ' ') Fail("a quoted text runs into what follows it");
      } else {
        while (i < line.size() && line[i] != ' ') {
          if (line[i] == '"') Fail("a quote inside a word");
          token.Text += line[i++];
        }
      }
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

  // The character of an escape "\xHH".
  char Escaped(std::string_view escape) const {
    unsigned value = 0;
    // The length is tested first, so nothing beyond the line is read. Both digits must be used up:
    // \x4G stops after the 4 and is refused.
    if (escape.size() < 4 || escape[1] != 'x' ||
        std::from_chars(escape.data() + 2, escape.data() + 4, value, 16).ptr != escape.data() + 4) {
      Fail("a quoted text holds an unknown escape");
    }
    return static_cast<char>(value);
  }

  // The index may lie past the last token; a value left out is then reported under the name in
  // what.
  double Number(const std::vector<TToken>& tokens, std::size_t index, const char* what, double low,
                double high) const {
    if (index >= tokens.size() || tokens[index].Quoted) Fail(std::string("expected a number for ") + what);
    const std::string& s = tokens[index].Text;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole token must be a number, so 12mm is refused. from_chars also accepts inf and nan,
    // and a nan would slip through the range check below, as its comparisons are all false.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
      Fail("\"" + Utf8TextExcerpt(s) + "\" is not a number (" + what + ")");
    }
    if (value < low || value > high) {
      Fail(std::string("the ") + what + " " + Utf8TextExcerpt(s) + " is out of range");
    }
    return value;
  }

  QString Text(const TToken& token, const char* what) const {
    if (!token.Quoted) Fail(std::string("the ") + what + " is written in quotes");
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString, so the result must be stored as one before
    // hasError is asked.
    QString text = decoder(QByteArrayView(token.Text.data(), static_cast<qsizetype>(token.Text.size())));
    if (decoder.hasError()) Fail(std::string("the ") + what + " is not UTF-8 text");
    return text;
  }

  // Returns true on the last line, "end".
  bool ReadLine(const std::vector<TToken>& tokens) {
    if (tokens.empty()) Fail("an empty line");
    const std::string& keyword = tokens.front().Text;
    if (tokens.front().Quoted) Fail("a line begins with a keyword");
    if (keyword == "report") {
      if (FTitleSeen || !FReport.Pages.empty()) Fail("the title comes once, before the first page");
      if (tokens.size() != 2) Fail("write report \"Title\"");
      FReport.Title = Text(tokens[1], "title");
      FTitleSeen = true;
    } else if (keyword == "page") {
      ReadPage(tokens);
    } else if (keyword == "text" || keyword == "line" || keyword == "rect") {
      if (FReport.Pages.empty()) Fail("an object before the first page");
      ReadObject(tokens, keyword);
    } else if (keyword == "end") {
      if (tokens.size() != 2) Fail("write end PAGES");
      const double pages = Number(tokens, 1, "page count", 1, 1e9);
      // Compared as doubles, so a fractional count such as 2.5 matches no number of pages. A file
      // that lost a page fails here even if its last line is intact.
      if (pages != static_cast<double>(FReport.Pages.size())) {
        Fail("the file ends after " + std::to_string(FReport.Pages.size()) + " pages of " +
             Utf8TextExcerpt(tokens[1].Text));
      }
      return true;
    } else {
      Fail("unknown keyword \"" + Utf8TextExcerpt(keyword) + "\"");
    }
    return false;
  }

  void ReadPage(const std::vector<TToken>& tokens) {
    if (tokens.size() != 5) Fail("write page WIDTH HEIGHT portrait|landscape \"Font family\"");
    TfrPreparedPage page;
    page.Width = Number(tokens, 1, "page width", 50, PlaceLimit);
    page.Height = Number(tokens, 2, "page height", 50, PlaceLimit);
    if (tokens[3].Quoted || (tokens[3].Text != "portrait" && tokens[3].Text != "landscape")) {
      Fail("a page is portrait or landscape");
    }
    page.Landscape = tokens[3].Text == "landscape";
    page.FontFamily = Text(tokens[4], "font family");
    // Must come before the new page is added and started: CheckPage looks at the last page in the
    // report, and FFilling still measures that one.
    CheckPage();
    FReport.Pages.push_back(std::move(page));
    FFilling.StartPage(static_cast<int>(FReport.Pages.size()));
  }

  void ReadObject(const std::vector<TToken>& tokens, const std::string& keyword) {
    TfrPageObject object;
    object.Kind = keyword == "text"   ? TfrObjectKind::Text
                  : keyword == "line" ? TfrObjectKind::Line
                                      : TfrObjectKind::Rectangle;
    const bool isText = object.Kind == TfrObjectKind::Text;
    const bool isLine = object.Kind == TfrObjectKind::Line;
    object.X = Number(tokens, 1, "x", 0, PlaceLimit);
    object.Y = Number(tokens, 2, "y", 0, PlaceLimit);
    // A line may run left or up: from (100, 50) to (40, 50) its width is -60. Boxes cannot be
    // negative.
    object.Width = Number(tokens, 3, "width", isLine ? -PlaceLimit : 0, PlaceLimit);
    object.Height = Number(tokens, 4, "height", isLine ? -PlaceLimit : 0, PlaceLimit);
    std::size_t i = 5;
    // Keeps a text's content out of the settings loop.
    const std::size_t settingsEnd = isText ? tokens.size() - 1 : tokens.size();
    if (isText && (tokens.size() <= i || !tokens.back().Quoted)) Fail("a text ends with its content in quotes");
    bool widthSeen = false;
    // Settings may come in any order. For size 10 left width 0.25 "Total" the index goes 5, 7, 8,
    // 10 and stops at the content. Settings not given keep the defaults of TfrPageObject.
    while (i < settingsEnd) {
      const std::string& word = tokens[i].Text;
      if (tokens[i].Quoted) Fail("a setting is a bare word");
      if (word == "size" && isText) {
        // If the number is missing, the next token is another word or the quoted content, and
        // Number refuses either.
        object.FontSize = Number(tokens, i + 1, "font size", 2, 200);
        i += 2;
      } else if (word == "bold" && isText) {
        object.Bold = true, ++i;
      } else if (word == "left" && isText) {
        object.Align = TfrHAlign::Left, ++i;
      } else if (word == "center" && isText) {
        object.Align = TfrHAlign::Center, ++i;
      } else if (word == "right" && isText) {
        object.Align = TfrHAlign::Right, ++i;
      } else if (word == "frame" && isText) {
        object.Frame = true, ++i;
      } else if (word == "width") {
        object.LineWidth = Number(tokens, i + 1, "line width", 0, 10);
        widthSeen = true;
        i += 2;
      } else {
        Fail("unknown setting \"" + Utf8TextExcerpt(word) + "\" for a " + keyword);
      }
    }
    if (!widthSeen) Fail("a " + keyword + " gives its line width");
    if (isText) object.Text = Text(tokens.back(), "content");
    // Measured before the move below empties the object, and before the page takes it in.
    if (const auto refusal = FFilling.Add(object, FLine)) FailAt(refusal->Line, refusal->Reason);
    FReport.Pages.back().Objects.push_back(std::move(object));
  }

  // A reference, so the name must outlive the reader.
  const std::string& FFileName;
  // Counted from 1; 0 until the first line is read.
  int FLine = 0;
  bool FTitleSeen = false;
  TfrPreparedReport FReport;
  TfrPageFilling FFilling;  // the last page
};

}  // namespace

std::string WritePreparedReport(const TfrPreparedReport& report) {
  std::string text(Signature);
  text += "\nreport " + Quoted(report.Title) + '\n';
  for (const TfrPreparedPage& page : report.Pages) {
    text += "page " + Number(page.Width) + ' ' + Number(page.Height) +
            (page.Landscape ? " landscape " : " portrait ") + Quoted(page.FontFamily) + '\n';
    for (const TfrPageObject& object : page.Objects) text += ObjectLine(object) + '\n';
  }
  // The page count lets the reader notice missing pages.
  text += "end " + std::to_string(report.Pages.size()) + '\n';
  return text;
}

TfrPreparedReport ReadPreparedReport(const std::string& text, const std::string& fileName) {
  // A new reader for each call, since its state serves a single text.
  return TReader(fileName).Read(text);
}

}  // namespace kestrova
