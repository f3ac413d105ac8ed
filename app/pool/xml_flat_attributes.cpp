#include "app/pool/xml_flat_attributes.h"

#include <QSet>
#include <QStringView>

namespace kestrova {

namespace {

// The name of the added elements; the scanner knows them by their places, not by this name.
constexpr QStringView AddedElementName = u"_";
// Attributes of one tag that share an added element: the reader's checks of one element take
// time in the square of this, which is fixed; fewer elements take it less work in all.
constexpr int32_t AttributesPerAddedElement = 16;

bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Ends a name in a tag: white space, the markup characters around names, and quotes.
bool EndsName(QChar c) {
  return IsSpace(c) || c == u'>' || c == u'/' || c == u'<' || c == u'=' || c == u'"' || c == u'\'';
}

// Whether the literal of an entity declaration would put markup into the document when the entity
// is used: a "<" written plainly or as a character reference.
bool LiteralHoldsMarkup(QStringView literal) {
  for (qsizetype at = 0; at < literal.size(); ++at) {
    if (literal[at] == u'<') return true;
    if (literal[at] != u'&' || at + 1 >= literal.size() || literal[at + 1] != u'#') continue;
    qsizetype digits = at + 2;
    const bool hex = digits < literal.size() && literal[digits] == u'x';
    if (hex) ++digits;
    const qsizetype end = literal.indexOf(u';', digits);
    if (end < 0) return false;
    bool ok = false;
    const uint value = literal.mid(digits, end - digits).toUInt(&ok, hex ? 16 : 10);
    if (ok && value == u'<') return true;
  }
  return false;
}

class TFlattener {
 public:
  explicit TFlattener(const QString& in) : FIn(in) { FOut.Text.reserve(in.size() + in.size() / 4); }

  TFlatAttributesDocument Run() {
    while (FAt < FIn.size() && !FOut.Cut) {
      const qsizetype markup = FIn.indexOf(u'<', FAt);
      if (markup < 0) {
        CopyTo(FIn.size());
        break;
      }
      CopyTo(markup);
      const QStringView rest = QStringView(FIn).mid(FAt);
      if (rest.startsWith(u"<!--")) {
        CopyPast(u"-->", 4);
      } else if (rest.startsWith(u"<![CDATA[")) {
        CopyPast(u"]]>", 9);
      } else if (rest.startsWith(u"<?")) {
        CopyPast(u"?>", 2);
      } else if (rest.startsWith(u"<!")) {
        DocumentType();
      } else if (rest.startsWith(u"</")) {
        CopyPast(u">", 2);
      } else {
        StartTag();
      }
    }
    return std::move(FOut);
  }

 private:
  const QString& FIn;
  qsizetype FAt = 0;
  TFlatAttributesDocument FOut;

  void CopyTo(qsizetype end) {
    FOut.Text.append(QStringView(FIn).mid(FAt, end - FAt));
    FAt = end;
  }

  // Copies up to and including the closing text, looked for from FAt + skip; cuts at FAt when
  // there is none.
  void CopyPast(QStringView closing, qsizetype skip) {
    const qsizetype end = FIn.indexOf(closing, FAt + skip);
    if (end < 0) {
      FOut.Cut = true;
      return;
    }
    CopyTo(end + closing.size());
  }

  void SkipSpaces(qsizetype& at) const {
    while (at < FIn.size() && IsSpace(FIn[at])) ++at;
  }

  // The end of a quoted text starting at at (its closing quote's index + 1), or -1.
  qsizetype PastQuoted(qsizetype at) const {
    const qsizetype close = FIn.indexOf(FIn[at], at + 1);
    return close < 0 ? -1 : close + 1;
  }

  // A document type, with its internal subset: copied, but for attribute-list declarations.
  void DocumentType() {
    const qsizetype start = FAt;
    qsizetype at = FAt + 2;
    bool inSubset = false;
    while (at < FIn.size()) {
      const QChar c = FIn[at];
      if (c == u'"' || c == u'\'') {
        at = PastQuoted(at);
        if (at < 0) break;
      } else if (!inSubset && c == u'[') {
        inSubset = true;
        ++at;
      } else if (inSubset && c == u']') {
        inSubset = false;
        ++at;
      } else if (!inSubset && c == u'>') {
        CopyTo(at + 1);
        return;
      } else if (inSubset && c == u'<') {
        if (!Declaration(at)) break;
      } else {
        ++at;
      }
    }
    // Unterminated, or an entity that would bring markup: nothing from the document type on.
    FAt = start;
    FOut.Cut = true;
  }

  // One markup declaration of the internal subset at at; false when it does not end or is refused.
  bool Declaration(qsizetype& at) {
    const QStringView rest = QStringView(FIn).mid(at);
    if (rest.startsWith(u"<!--") || rest.startsWith(u"<?")) {
      const QStringView closing = rest.startsWith(u"<?") ? QStringView(u"?>") : QStringView(u"-->");
      const qsizetype end = FIn.indexOf(closing, at + 2);
      if (end < 0) return false;
      at = end + closing.size();
      return true;
    }
    const bool attributeList = rest.startsWith(u"<!ATTLIST");
    const bool entity = rest.startsWith(u"<!ENTITY");
    const qsizetype declarationStart = at;
    ++at;
    while (at < FIn.size() && FIn[at] != u'>') {
      if (FIn[at] == u'"' || FIn[at] == u'\'') {
        const qsizetype past = PastQuoted(at);
        if (past < 0) return false;
        if (entity && LiteralHoldsMarkup(QStringView(FIn).mid(at + 1, past - at - 2))) return false;
        at = past;
      } else {
        ++at;
      }
    }
    if (at >= FIn.size()) return false;
    ++at;
    if (attributeList) {
      // Everything before the declaration is copied, the declaration itself is left out.
      CopyTo(declarationStart);
      FAt = at;
    }
    return true;
  }

  // A start or empty-element tag: the tag without attributes, then one added element for each.
  void StartTag() {
    qsizetype at = FAt + 1;
    const qsizetype nameStart = at;
    while (at < FIn.size() && !EndsName(FIn[at])) ++at;
    const QStringView name = QStringView(FIn).mid(nameStart, at - nameStart);
    if (name.isEmpty()) return Cut();
    QString added;
    int32_t count = 0;
    int32_t inGroup = 0;
    QSet<QStringView> seen;
    while (true) {
      const qsizetype beforeSpace = at;
      SkipSpaces(at);
      if (at >= FIn.size()) return Cut();
      if (FIn[at] == u'>' || (FIn[at] == u'/' && at + 1 < FIn.size() && FIn[at + 1] == u'>')) break;
      // An attribute must follow white space.
      if (at == beforeSpace) return Cut();
      const qsizetype attributeStart = at;
      while (at < FIn.size() && !EndsName(FIn[at])) ++at;
      const QStringView attributeName = QStringView(FIn).mid(attributeStart, at - attributeStart);
      SkipSpaces(at);
      if (attributeName.isEmpty() || at >= FIn.size() || FIn[at] != u'=') return Cut();
      ++at;
      SkipSpaces(at);
      if (at >= FIn.size() || (FIn[at] != u'"' && FIn[at] != u'\'')) return Cut();
      const qsizetype valueEnd = PastQuoted(at);
      if (valueEnd < 0) return Cut();
      const QStringView attribute = QStringView(FIn).mid(attributeStart, valueEnd - attributeStart);
      if (inGroup == 0) {
        added.append(u'<').append(AddedElementName);
        ++count;
      }
      added.append(u' ').append(attribute);
      // Named twice: the reader sees the name twice in one element and refuses it.
      if (seen.contains(attributeName)) added.append(u' ').append(attribute);
      seen.insert(attributeName);
      if (++inGroup == AttributesPerAddedElement) {
        added.append(u"/>");
        inGroup = 0;
      }
      at = valueEnd;
    }
    if (inGroup > 0) added.append(u"/>");
    const bool empty = FIn[at] == u'/';
    FOut.Text.append(u'<').append(name).append(u'>').append(added);
    if (empty) FOut.Text.append(u"</").append(name).append(u'>');
    FOut.AddedAfterTag.push_back(count);
    FAt = at + (empty ? 2 : 1);
  }

  void Cut() { FOut.Cut = true; }
};

}  // namespace

TFlatAttributesDocument FlattenXmlAttributes(const QString& document) { return TFlattener(document).Run(); }

}  // namespace kestrova
