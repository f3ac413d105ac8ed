#include "app/pool/xml_flat_attributes.h"

#include <QHash>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <utility>

namespace kestrova {

namespace {

// The name of the added elements; the scanner knows them by their places, not by this name.
constexpr QStringView AddedElementName = u"_";
// Attributes of one tag that share an added element: the reader's checks of one element take
// time in the square of this, which is fixed; fewer elements take it less work in all.
constexpr int32_t AttributesPerAddedElement = 16;
// Past the largest character there is: a reference's digits stop adding up here.
constexpr int64_t BeyondCharacters = 0x110000;

// A part of the document that charges every character it examines to a count, so that a test can
// prove the pass linear by its work rather than by its time. It offers the operations of
// QStringView that the pass needs, under their names, and no way to read the characters around
// the count: a search written anew over it is charged as it reads.
class TCountedView {
 public:
  TCountedView(QStringView text, int64_t& examined) : FText(text), FExamined(&examined) {}

  qsizetype size() const { return FText.size(); }
  bool isEmpty() const { return FText.isEmpty(); }
  QChar operator[](qsizetype at) const {
    ++*FExamined;
    return FText[at];
  }
  // Charged up to the character found, or to the end when there is none.
  qsizetype indexOf(QChar c, qsizetype from = 0) const {
    const qsizetype found = FText.indexOf(c, from);
    Charge(from, found < 0 ? FText.size() : found + 1);
    return found;
  }
  qsizetype indexOf(QStringView text, qsizetype from = 0) const {
    const qsizetype found = FText.indexOf(text, from);
    Charge(from, found < 0 ? FText.size() : found + text.size());
    return found;
  }
  bool startsWith(QStringView text) const {
    Charge(0, std::min(text.size(), FText.size()));
    return FText.startsWith(text);
  }
  bool operator==(QStringView text) const {
    Charge(0, std::min(text.size(), FText.size()));
    return FText == text;
  }
  TCountedView sliced(qsizetype at) const { return {FText.sliced(at), *FExamined}; }
  TCountedView sliced(qsizetype at, qsizetype length) const { return {FText.sliced(at, length), *FExamined}; }
  TCountedView first(qsizetype length) const { return {FText.first(length), *FExamined}; }
  // The characters themselves, charged whole: for what copies, hashes or compares them.
  QStringView Read() const {
    Charge(0, FText.size());
    return FText;
  }

 private:
  void Charge(qsizetype from, qsizetype to) const {
    if (to > from) *FExamined += to - from;
  }

  QStringView FText;
  int64_t* FExamined;
};

// Whether a and b are the same characters of one text, not merely equal ones.
bool IsSamePart(QStringView a, QStringView b) { return a.data() == b.data() && a.size() == b.size(); }

bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Ends a name in a tag: white space, the markup characters around names, and quotes.
bool EndsName(QChar c) {
  return IsSpace(c) || c == u'>' || c == u'/' || c == u'<' || c == u'=' || c == u'"' || c == u'\'';
}

// Ends the name of an entity reference: its ";" or anything that cannot stand in a name.
bool EndsReferenceName(QChar c) { return c == u';' || c == u'&' || EndsName(c); }

int DigitValue(QChar c, bool hex) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (!hex) return -1;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// The character that the reference "&#...;" or "&#x...;" at at names, read in place: its digits
// end at the first character that is not one. -1 when no ";" closes the digits. past receives
// the index after what was read.
int64_t CharacterReference(const TCountedView& text, qsizetype at, qsizetype& past) {
  qsizetype k = at + 2;
  const bool hex = k < text.size() && text[k] == u'x';
  if (hex) ++k;
  const qsizetype digits = k;
  int64_t value = 0;
  for (; k < text.size() && DigitValue(text[k], hex) >= 0; ++k) {
    if (value < BeyondCharacters) value = value * (hex ? 16 : 10) + DigitValue(text[k], hex);
  }
  past = k;
  if (k == digits || k >= text.size() || text[k] != u';') return -1;
  past = k + 1;
  return value;
}

// Whether the literal of an entity declaration would put markup into the document when the entity
// is used: a "<" written plainly or as a character reference.
bool LiteralHoldsMarkup(const TCountedView& literal) {
  qsizetype at = 0;
  while (at < literal.size()) {
    if (literal[at] == u'<') return true;
    if (literal[at] == u'&' && at + 1 < literal.size() && literal[at + 1] == u'#') {
      qsizetype past = at;
      if (CharacterReference(literal, at, past) == u'<') return true;
      at = past;
    } else {
      ++at;
    }
  }
  return false;
}

bool IsPredefinedEntity(const TCountedView& name) {
  if (name.size() < 2 || name.size() > 4) return false;
  const QStringView text = name.Read();
  return text == u"lt" || text == u"gt" || text == u"amp" || text == u"apos" || text == u"quot";
}

// The literal with its character references replaced: the text of its entity where it is used,
// but for references to other entities, which are left as they are.
QString ReplacementText(const TCountedView& literal) {
  QString text;
  text.reserve(literal.size());
  qsizetype at = 0;
  for (qsizetype found = literal.indexOf(u'&'); found >= 0; found = literal.indexOf(u'&', at)) {
    text.append(literal.sliced(at, found - at).Read());
    at = found + 1;
    if (found + 1 >= literal.size() || literal[found + 1] != u'#') {
      text.append(u'&');
      continue;
    }
    const int64_t value = CharacterReference(literal, found, at);
    if (value >= 0 && value < BeyondCharacters) {
      const char32_t character = static_cast<char32_t>(value);
      text.append(QString::fromUcs4(&character, 1));
    } else {
      text.append(literal.sliced(found, at - found).Read());
    }
  }
  return text.append(literal.sliced(at).Read());
}

qsizetype LineEnds(const TCountedView& text) { return XmlLineEnds(text.Read()); }

class TFlattener {
 public:
  explicit TFlattener(const QString& in) : FIn(in, FExamined) {
    FOut.Text.reserve(in.size() + in.size() / 4);
  }

  TFlatAttributesDocument Run() {
    while (FAt < FIn.size() && !IsCut()) {
      const qsizetype markup = FIn.indexOf(u'<', FAt);
      if (!CopyText(markup < 0 ? FIn.size() : markup) || markup < 0) break;
      const TCountedView rest = FIn.sliced(FAt);
      if (rest.startsWith(u"<!--")) {
        CopyPast(u"-->", 4, u"a comment does not end");
      } else if (rest.startsWith(u"<![CDATA[")) {
        CopyPast(u"]]>", 9, u"a CDATA section does not end");
      } else if (rest.startsWith(u"<?")) {
        CopyPast(u"?>", 2, u"a processing instruction does not end");
      } else if (rest.startsWith(u"<!")) {
        Declarations(rest);
      } else if (rest.startsWith(u"</")) {
        --FDepth;
        CopyPast(u">", 2, u"an end tag does not end");
      } else {
        StartTag();
      }
    }
    FOut.CharactersExamined = FExamined;
    return std::move(FOut);
  }

 private:
  int64_t FExamined = 0;
  const TCountedView FIn;
  qsizetype FAt = 0;
  TFlatAttributesDocument FOut;
  bool FDocumentTypeSeen = false;
  struct TEntity {
    int64_t Expansion = 0;  // what one reference adds
    // The external entity that a reference reaches, itself or through the entities it refers to;
    // empty when none.
    QStringView External;
  };
  // The general entities the document type declares; the first declaration of a name is the one
  // that counts, for the reader as here.
  QHash<QStringView, TEntity> FEntities;
  // The parameter entities, first declarations only: true for an external one.
  QHash<QStringView, bool> FParameterEntities;
  // For each entity name that the text of a declared entity refers to, the entities that refer to
  // it: how an external entity's reach spreads once every declaration is known.
  QHash<QStringView, std::vector<QStringView>> FReferencedBy;
  // The texts, character references replaced, of the entities whose character references spell
  // other references; FReferencedBy holds views of them (a QString keeps its characters where
  // they are when the vector moves it).
  std::vector<QString> FSpelledTexts;
  int64_t FExpanded = 0;
  int32_t FDepth = 0;  // elements open; an end tag too many is the reader's to refuse

  bool IsCut() const { return FOut.Cut != TFlatCut::fcNone; }

  void Cut(TFlatCut kind, QStringView reason, qsizetype where) {
    FOut.Cut = kind;
    FOut.Reason = reason.toString();
    FOut.CutLine = 1 + LineEnds(FIn.first(where));
  }

  void CopyTo(qsizetype end) {
    FOut.Text.append(FIn.sliced(FAt, end - FAt).Read());
    FAt = end;
  }

  // Copies the text up to end, adding up what its entity references expand to; stops before the
  // reference that is refused (see CountReferences), and returns false there.
  bool CopyText(qsizetype end) {
    qsizetype stop = end;
    const bool sound = CountReferences(FAt, end, stop);
    CopyTo(stop);
    return sound;
  }

  // Adds up the expansions of the references in [from, end). False, cut with stop at the
  // reference, at the first one that reaches an external entity or passes the limit.
  bool CountReferences(qsizetype from, qsizetype end, qsizetype& stop) {
    qsizetype at = from;
    while (at < end) {
      const qsizetype found = FIn.sliced(at, end - at).indexOf(u'&');
      if (found < 0) break;
      const qsizetype reference = at + found;
      qsizetype past = reference + 1;
      while (past < end && !EndsReferenceName(FIn[past])) ++past;
      if (past < end && FIn[past] == u';') {
        const TEntity entity = FEntities.value(FIn.sliced(reference + 1, past - reference - 1).Read());
        stop = reference;
        if (!entity.External.isEmpty()) {
          Cut(TFlatCut::fcExternalEntity, entity.External, reference);
          return false;
        }
        FExpanded += entity.Expansion;
        if (FExpanded > XmlExpandedTextLimit) {
          Cut(TFlatCut::fcTooMuchExpansion, {}, reference);
          return false;
        }
      }
      at = past;
    }
    stop = end;
    return true;
  }

  // Copies up to and including the closing text, looked for from FAt + skip; cuts at FAt when
  // there is none.
  void CopyPast(QStringView closing, qsizetype skip, QStringView unclosed) {
    const qsizetype end = FIn.indexOf(closing, FAt + skip);
    if (end < 0) return Cut(TFlatCut::fcNotWellFormed, unclosed, FAt);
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

  // "<!" that begins neither a comment nor a CDATA section: the document type, which may come once
  // and only before the root element.
  void Declarations(const TCountedView& rest) {
    if (FOut.HasElement) {
      return Cut(TFlatCut::fcNotWellFormed,
                 rest.startsWith(u"<!DOCTYPE") ? u"a document type declaration stands after the root element's start"
                                               : u"'<!' begins no comment or CDATA section",
                 FAt);
    }
    if (FDocumentTypeSeen) return Cut(TFlatCut::fcNotWellFormed, u"a second document type declaration", FAt);
    FDocumentTypeSeen = true;
    DocumentType();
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
        SpreadExternalReach();
        return;
      } else if (inSubset && c == u'<') {
        if (!Declaration(at)) break;
      } else if (inSubset && c == u'%') {
        if (!ParameterEntityReference(at)) break;
      } else {
        ++at;
      }
    }
    // Unterminated, or an entity that would bring markup: nothing from the document type on.
    if (!IsCut()) Cut(TFlatCut::fcNotWellFormed, u"the document type declaration does not end", start);
    FAt = start;
  }

  // A parameter entity reference between the declarations at at. An external one is refused: the
  // declarations it stands for are not read, and the reader would then pass over every later
  // declaration and drop the references to them.
  bool ParameterEntityReference(qsizetype& at) {
    qsizetype past = at + 1;
    while (past < FIn.size() && !EndsReferenceName(FIn[past])) ++past;
    const QStringView name = FIn.sliced(at + 1, past - at - 1).Read();
    if (past < FIn.size() && FIn[past] == u';' && FParameterEntities.value(name, false)) {
      Cut(TFlatCut::fcExternalEntity, name, at);
      return false;
    }
    at = past;
    return true;
  }

  // Once every declaration is known: an entity whose text refers to one that reaches an external
  // entity reaches it too. Each entity is marked once, so this is linear in the declarations.
  void SpreadExternalReach() {
    std::vector<QStringView> reached;
    if (!FReferencedBy.isEmpty()) {
      for (auto it = FEntities.cbegin(); it != FEntities.cend(); ++it)
        if (!it->External.isEmpty()) reached.push_back(it.key());
    }
    while (!reached.empty()) {
      const QStringView name = reached.back();
      reached.pop_back();
      const auto referrers = FReferencedBy.constFind(name);
      if (referrers == FReferencedBy.cend()) continue;
      const QStringView external = FEntities.value(name).External;
      for (const QStringView referrer : *referrers) {
        TEntity& entity = FEntities[referrer];
        if (!entity.External.isEmpty()) continue;
        entity.External = external;
        reached.push_back(referrer);
      }
    }
    FReferencedBy.clear();
    FSpelledTexts.clear();
  }

  // Notes an entity declared with an external identifier (SYSTEM or PUBLIC, with NDATA or not)
  // unless its name is declared already. Declaring one is harmless: only a reference is refused.
  void DeclareExternal(QStringView name, bool parameter) {
    if (parameter) {
      if (!FParameterEntities.contains(name)) FParameterEntities.insert(name, true);
    } else if (!FEntities.contains(name)) {
      FEntities.insert(name, TEntity{0, name});
    }
  }

  // Notes an internal entity with its literal unless its name is declared already.
  void DeclareInternal(QStringView name, bool parameter, const TCountedView& literal) {
    if (parameter) {
      if (!FParameterEntities.contains(name)) FParameterEntities.insert(name, false);
      return;
    }
    if (FEntities.contains(name)) return;
    FEntities.insert(name, TEntity{ReadEntityLiteral(name, literal), {}});
  }

  // Reads the literal of the internal entity name once: returns the most characters one reference
  // to it adds (the literal's length, or the most any entity may expand to when it refers to other
  // entities, directly or through "&#38;", which becomes a reference where the entity is used), and
  // notes the entities it refers to.
  int64_t ReadEntityLiteral(QStringView name, const TCountedView& literal) {
    bool refers = false;
    bool spells = false;
    for (qsizetype at = literal.indexOf(u'&'); at >= 0; at = literal.indexOf(u'&', at + 1)) {
      if (at + 1 < literal.size() && literal[at + 1] == u'#') {
        qsizetype past = at;
        if (CharacterReference(literal, at, past) == u'&') spells = true;
        at = past - 1;
        continue;
      }
      qsizetype end = at + 1;
      while (end < literal.size() && !EndsReferenceName(literal[end])) ++end;
      const TCountedView referenced = literal.sliced(at + 1, end - at - 1);
      if (!IsPredefinedEntity(referenced)) {
        refers = true;
        NoteReference(referenced, name);
      }
      at = end - 1;
    }
    if (spells) {
      FSpelledTexts.push_back(ReplacementText(literal));
      NoteReferencesIn(TCountedView(FSpelledTexts.back(), FExamined), name);
    }
    return refers || spells ? XmlEntityCharacterLimit : std::min<int64_t>(literal.size(), XmlEntityCharacterLimit);
  }

  // Notes the entities that the references of text ("&name;", character references and the
  // predefined entities aside) name as referred to by referrer.
  void NoteReferencesIn(const TCountedView& text, QStringView referrer) {
    for (qsizetype at = text.indexOf(u'&'); at >= 0; at = text.indexOf(u'&', at + 1)) {
      qsizetype end = at + 1;
      while (end < text.size() && !EndsReferenceName(text[end])) ++end;
      const TCountedView referenced = text.sliced(at + 1, end - at - 1);
      const bool character = !referenced.isEmpty() && referenced[0] == u'#';
      if (!character && !IsPredefinedEntity(referenced)) NoteReference(referenced, referrer);
      at = end - 1;
    }
  }

  // referrer is the name as its declaration holds it: the same part of the document for every
  // reference in its text.
  void NoteReference(const TCountedView& referenced, QStringView referrer) {
    if (referenced.isEmpty()) return;
    std::vector<QStringView>& referrers = FReferencedBy[referenced.Read()];
    // A name referred to again and again by one entity is noted once. Telling the referrer by its
    // place rather than by its characters keeps a long name referring many times linear.
    if (referrers.empty() || !IsSamePart(referrers.back(), referrer)) referrers.push_back(referrer);
  }

  // The name an entity declaration at at declares (after "%" for a parameter entity), with the
  // index after it.
  QStringView EntityName(qsizetype at, qsizetype& past, bool& parameter) const {
    qsizetype k = at + 8;  // past "<!ENTITY"
    SkipSpaces(k);
    parameter = k < FIn.size() && FIn[k] == u'%';
    if (parameter) {
      ++k;
      SkipSpaces(k);
    }
    const qsizetype nameStart = k;
    while (k < FIn.size() && !EndsName(FIn[k])) ++k;
    past = k;
    SkipSpaces(past);
    return FIn.sliced(nameStart, k - nameStart).Read();
  }

  // One markup declaration of the internal subset at at; false when it does not end or is refused.
  bool Declaration(qsizetype& at) {
    const TCountedView rest = FIn.sliced(at);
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
    QStringView name;
    bool parameter = false;
    qsizetype literalAt = -1;  // where the value of an internal entity begins
    if (entity) {
      name = EntityName(at, literalAt, parameter);
      const TCountedView identifier = FIn.sliced(literalAt);
      if (identifier.startsWith(u"SYSTEM") || identifier.startsWith(u"PUBLIC")) DeclareExternal(name, parameter);
    }
    ++at;
    while (at < FIn.size() && FIn[at] != u'>') {
      if (FIn[at] == u'"' || FIn[at] == u'\'') {
        const qsizetype past = PastQuoted(at);
        if (past < 0) return false;
        const TCountedView literal = FIn.sliced(at + 1, past - at - 2);
        if (entity && LiteralHoldsMarkup(literal)) {
          Cut(TFlatCut::fcEntityWithMarkup, name, declarationStart);
          return false;
        }
        if (entity && at == literalAt) DeclareInternal(name, parameter, literal);
        at = past;
      } else {
        ++at;
      }
    }
    if (at >= FIn.size()) return false;
    ++at;
    if (attributeList) {
      // Everything before the declaration is copied, the declaration itself is left out but for
      // its line ends. A carriage return just before it ended a line of its own: a blank keeps the
      // line feeds from joining it as one line end.
      CopyTo(declarationStart);
      const qsizetype lineEnds = LineEnds(FIn.sliced(declarationStart, at - declarationStart));
      if (lineEnds > 0 && FOut.Text.endsWith(u'\r')) FOut.Text.append(u' ');
      FOut.Text.append(QString(lineEnds, u'\n'));
      FAt = at;
    }
    return true;
  }

  // A start or empty-element tag: the tag without attributes, then added elements that hold them,
  // a few to each. The line ends between the attributes stand between them in the added elements,
  // so that a fault the reader finds in an attribute is named at the attribute's own line.
  void StartTag() {
    qsizetype at = FAt + 1;
    const qsizetype nameStart = at;
    while (at < FIn.size() && !EndsName(FIn[at])) ++at;
    const QStringView name = FIn.sliced(nameStart, at - nameStart).Read();
    if (name.isEmpty()) return Cut(TFlatCut::fcNotWellFormed, u"'<' is not followed by a name", FAt);
    FOut.HasElement = true;
    QString added;
    int32_t count = 0;
    int32_t inGroup = 0;
    qsizetype lineEnds = 0;  // read since the last attribute written
    QSet<QStringView> seen;
    while (true) {
      const qsizetype beforeSpace = at;
      SkipSpaces(at);
      lineEnds += LineEnds(FIn.sliced(beforeSpace, at - beforeSpace));
      if (at >= FIn.size()) return Cut(TFlatCut::fcNotWellFormed, u"the document ends inside a tag", FAt);
      if (FIn[at] == u'>' || (FIn[at] == u'/' && at + 1 < FIn.size() && FIn[at + 1] == u'>')) break;
      if (at == beforeSpace)
        return Cut(TFlatCut::fcNotWellFormed, u"an attribute does not follow white space", at);
      const qsizetype attributeStart = at;
      while (at < FIn.size() && !EndsName(FIn[at])) ++at;
      const QStringView attributeName = FIn.sliced(attributeStart, at - attributeStart).Read();
      if (attributeName.isEmpty()) return Cut(TFlatCut::fcNotWellFormed, u"an attribute has no name", at);
      // Refused here, at its own line: the reader would find it only at the end of its element.
      if (seen.contains(attributeName))
        return Cut(TFlatCut::fcNotWellFormed, QStringLiteral("attribute '%1' redefined").arg(attributeName),
                   attributeStart);
      seen.insert(attributeName);
      SkipSpaces(at);
      if (at >= FIn.size() || FIn[at] != u'=')
        return Cut(TFlatCut::fcNotWellFormed, u"an attribute has no value", attributeStart);
      ++at;
      SkipSpaces(at);
      if (at >= FIn.size() || (FIn[at] != u'"' && FIn[at] != u'\''))
        return Cut(TFlatCut::fcNotWellFormed, u"an attribute value is not in quotes", attributeStart);
      const qsizetype valueEnd = PastQuoted(at);
      if (valueEnd < 0) return Cut(TFlatCut::fcNotWellFormed, u"an attribute value does not end", attributeStart);
      qsizetype stop = valueEnd;
      if (!CountReferences(at + 1, valueEnd - 1, stop)) return;
      if (inGroup == AttributesPerAddedElement) {
        added.append(u"/>");
        inGroup = 0;
      }
      if (inGroup == 0) {
        added.append(u'<').append(AddedElementName);
        ++count;
      }
      if (lineEnds > 0) added.append(QString(lineEnds, u'\n'));
      lineEnds = 0;
      added.append(u' ').append(FIn.sliced(attributeStart, valueEnd - attributeStart).Read());
      ++inGroup;
      at = valueEnd;
    }
    // The line ends after the last attribute close its added element; a tag without attributes
    // keeps them itself.
    const QString trailingLineEnds(lineEnds, u'\n');
    if (count > 0) added.append(trailingLineEnds).append(u"/>");
    const bool empty = FIn[at] == u'/';
    if (!empty && ++FDepth > XmlDepthLimit) return Cut(TFlatCut::fcTooDeep, {}, FAt);
    FOut.Text.append(u'<').append(name);
    if (count == 0) FOut.Text.append(trailingLineEnds);
    FOut.Text.append(u'>').append(added);
    if (empty) FOut.Text.append(u"</").append(name).append(u'>');
    FOut.AddedAfterTag.push_back(count);
    FAt = at + (empty ? 2 : 1);
  }
};

}  // namespace

TFlatAttributesDocument FlattenXmlAttributes(const QString& document) { return TFlattener(document).Run(); }

qsizetype XmlLineEnds(QStringView text) {
  qsizetype ends = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (text[at] == u'\r' || (text[at] == u'\n' && (at == 0 || text[at - 1] != u'\r'))) ++ends;
  }
  return ends;
}

}  // namespace kestrova
