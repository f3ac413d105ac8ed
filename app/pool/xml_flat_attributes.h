// The form in which the XML scanner hands a document to Qt's XML reader. That reader compares
// every attribute of an element with every other one, and every element with every attribute
// default of the document type, so one element with many attributes (a team file of 1 MiB can
// hold 140,000) costs time that grows with their square. Here a tag's attributes move, a few at a
// time, into empty elements added right after the start tag that held them, where the reader
// checks each group alone; attribute defaults are left out (they give no text). The text parts
// and their tag names are those of the original once the added elements are skipped, and every
// line ends where it did, so that the reader's line numbers are the original's.
//
// The same pass stops what the reader would let through or spend without bound: a document type
// declaration anywhere but before the root element, an entity whose text holds markup, references
// to entities that together expand to more than XmlExpandedTextLimit characters, and elements
// nested deeper than XmlDepthLimit (the reader's time grows faster than the depth). It also stops
// at a reference to an external entity, which the reader would drop without a word (nothing
// outside the document is ever read), and at an attribute named twice in one tag, where the
// reader would name the tag's last line rather than the attribute's. Any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace kestrova {

// The most characters that references to declared entities may add to one document: as much text
// again as the largest file the program reads holds.
inline constexpr int64_t XmlExpandedTextLimit = 1024 * 1024;

// The deepest elements may nest, the root being 1: far beyond the program's files, which need 2.
inline constexpr int32_t XmlDepthLimit = 256;

// The most characters one entity may expand to, its nested references included; the reader
// refuses a document with a larger one.
inline constexpr int32_t XmlEntityCharacterLimit = 4096;

// Why the form ends before the original did.
enum class TFlatCut {
  fcNone,
  fcNotWellFormed,     // the original is not well formed there (Reason says how)
  fcEntityWithMarkup,  // an entity's text holds markup, which would bring attributes past this form
  fcTooMuchExpansion,  // references from there on would expand past XmlExpandedTextLimit
  fcTooDeep,           // the element there would be nested deeper than XmlDepthLimit
  fcExternalEntity,    // a reference there reaches an external entity, directly or through others
};

struct TFlatAttributesDocument {
  QString Text;  // the document to read, without namespace processing
  // For each start tag of Text in document order that came from the original, how many added
  // elements follow it directly.
  std::vector<int32_t> AddedAfterTag;
  // When Cut is not fcNone, Text ends where the original is refused, and reading Text must fail.
  TFlatCut Cut = TFlatCut::fcNone;
  // fcNotWellFormed: what is wrong; fcEntityWithMarkup and fcExternalEntity: the entity's name
  QString Reason;
  int64_t CutLine = 0;  // the original's line (from 1) where Text ends, when cut
  // Whether the original holds a start tag before any cut: a document without one has no root.
  bool HasElement = false;
  // How many characters the pass examined, each time it examined one: what shows it linear.
  int64_t CharactersExamined = 0;
};

// Linear in the document's length, whatever it holds: every character is looked at a bounded
// number of times. A declared entity that is never referenced, external or not, is no fault.
TFlatAttributesDocument FlattenXmlAttributes(const QString& document);

// The line ends of text as XML reads them: a line feed, a carriage return with a line feed after
// it (one line end), and a carriage return alone, as older editors end lines.
qsizetype XmlLineEnds(QStringView text);

}  // namespace kestrova
