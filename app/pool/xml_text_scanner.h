// The XML scanner of the configuration and team files: hands out every text part of a document
// with the name of the tag read last before it, normalised (outer white space removed, inner runs
// made one blank, references resolved, empty texts not reported), in Windows-1252. A document
// with an XML declaration is converted from its encoding ("¿" for a character Windows-1252 lacks);
// one without is Windows-1252 bytes. A byte-order mark (UTF-8, UTF-16 or UTF-32) names the encoding
// whatever the declaration says. Namespace prefixes are part of the names. Any thread.
#pragma once

#include <functional>
#include <string>

namespace kestrova {

// Calls onText for each text part in document order. Returns true when the document was read to
// its end without an error; a malformed document delivers the parts before the error. A document
// whose declared encoding is unknown, or whose bytes are not in it, delivers none. rootName, when
// given, receives the name of the document's first element (empty when none was read). Takes time
// linear in the document's length, whatever it holds.
bool ScanXmlTextParts(const std::string& bytes,
                      const std::function<void(const std::string& tagName, const std::string& text)>& onText,
                      std::string* rootName = nullptr);

}  // namespace kestrova
