// The XML scanner of the configuration and team files: hands out every text part of a document
// with the name of the tag read last before it, normalised (outer white space removed, inner runs
// made one blank, references resolved, empty texts not reported), in Windows-1252. A document
// with an XML declaration is converted from its encoding ("¿" for a character Windows-1252 lacks);
// one without is Windows-1252 bytes. Any thread.
#pragma once

#include <functional>
#include <string>

namespace kestrova {

// Calls onText for each text part in document order. Returns true when the document was read to
// its end without an error; a malformed document delivers the parts before the error.
bool ScanXmlTextParts(const std::string& bytes,
                      const std::function<void(const std::string& tagName, const std::string& text)>& onText);

}  // namespace kestrova
