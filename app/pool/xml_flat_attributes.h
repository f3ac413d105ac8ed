// The form in which the XML scanner hands a document to Qt's XML reader. That reader compares
// every attribute of an element with every other one, and every element with every attribute
// default of the document type, so one element with many attributes (a team file of 1 MiB can
// hold 140,000) costs time that grows with their square. Here a tag's attributes move, a few at a
// time, into empty elements added right after the start tag that held them, where the reader
// checks each group alone; attribute defaults are left out (they give no text). The text parts
// and their tag names are those of the original once the added elements are skipped. Any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace kestrova {

struct TFlatAttributesDocument {
  QString Text;  // the document to read, without namespace processing
  // For each start tag of Text in document order that came from the original, how many added
  // elements follow it directly.
  std::vector<int32_t> AddedAfterTag;
  // The original is not well formed at the point where Text ends (or declares an entity whose
  // text holds markup, which would bring attributes past this form); reading Text must fail.
  bool Cut = false;
};

// Linear in the document's length, whatever it holds. An attribute named twice in one tag is put
// a second time into the added element of its second use, so that the reader refuses it as before.
TFlatAttributesDocument FlattenXmlAttributes(const QString& document);

}  // namespace kestrova
