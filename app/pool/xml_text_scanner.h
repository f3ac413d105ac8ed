// The XML scanner of the configuration and team files: hands out every text part of a document
// with the name of the tag read last before it, normalised (outer white space removed, inner runs
// made one blank, references resolved, empty texts not reported), in Windows-1252. A document
// with an XML declaration is converted from its encoding ("¿" for a character Windows-1252 lacks);
// one without is Windows-1252 bytes. A byte-order mark (UTF-8, UTF-16 or UTF-32) names the encoding
// whatever the declaration says. Namespace prefixes are part of the names. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace kestrova {

using TXmlTextHandler = std::function<void(const std::string& tagName, const std::string& text)>;

// Why a document was not read to its end.
enum class TXmlFault {
  xfNone,
  xfUnknownEncoding,   // the declaration names an encoding (Detail, named at Line) the program does not know
  xfNotInEncoding,     // the bytes are not in the encoding (Detail) that the document names; the first
                       // byte that is not lies on Line
  xfNotWellFormed,     // the reader's reason (Detail) at Line
  xfEntityWithMarkup,  // the entity (Detail) declared at Line holds markup, which is not read
  xfTooMuchExpansion,  // entity references from Line on would expand past the program's bound
  xfTooDeep,           // the element at Line is nested deeper than the program's bound
  xfExternalEntity,    // a reference at Line reaches the external entity (Detail), which is not read
};

struct TXmlScanOutcome {
  TXmlFault Fault = TXmlFault::xfNone;
  std::string Detail;       // Windows-1252, of any length (quote it through TextExcerpt)
  int64_t Line = 0;         // from 1; 0 when there is no fault
  bool EncodingFromMark = false;  // xfNotInEncoding: a byte-order mark, not the declaration, named it
  std::string Root;         // the name of the first element the reader read; empty when none
  // False when the document certainly holds no element at all: it was looked at to its end and
  // holds no start tag. A document whose root was not read for any other reason may hold one.
  bool MayHoldElement = true;
  bool Complete() const { return Fault == TXmlFault::xfNone; }
};

// Calls onText for each text part in document order, keeping no more than textLimit characters of
// each (its start, normalised). A malformed document delivers the parts before the fault; a
// document whose declared encoding is unknown, or whose bytes are not in it, delivers none.
// Nothing outside the document is ever read: a reference to an external entity, or to an entity
// the document does not declare, ends the reading there. Takes time and memory linear in the
// document's length, whatever it holds.
TXmlScanOutcome ScanXmlDocument(const std::string& bytes, const TXmlTextHandler& onText,
                                size_t textLimit = std::numeric_limits<size_t>::max());

// The refusal of a document that ScanXmlDocument did not read to its end, as one sentence about
// subject ("The team file"), with every quoted part bounded: "The team file is not a well-formed
// XML document: ... (line 3)." and the like.
std::string XmlFaultMessage(const std::string& subject, const TXmlScanOutcome& outcome);

// The characters that the scanner's own passes have examined on this thread since it started,
// each time they examined one: the decoding checks, the line counts, the pre-pass of
// xml_flat_attributes.h and the text parts (not what Qt's reader does inside). Tests compare its
// growth over one reading with the document's length, as those passes must stay linear whatever a
// file holds.
int64_t XmlCharactersExamined();

// ScanXmlDocument for callers that need only whether the document was read to its end. rootName,
// when given, receives the name of the document's first element (empty when none was read).
bool ScanXmlTextParts(const std::string& bytes, const TXmlTextHandler& onText, std::string* rootName = nullptr);

}  // namespace kestrova
