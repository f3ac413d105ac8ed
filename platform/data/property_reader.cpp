/*
 * Reads a list of named properties into a component. For each stored name, ReadProperties passes
 * itself to the component's DefineProperties, and the definition whose name matches FPropName
 * reads the value and sets FFound. A name that no definition claims raises EReadError.
 */
#include "platform/data/property_reader.h"

#include <cstdint>

#include "platform/base/text.h"
#include "platform/data/component.h"
#include "platform/io/binary_value.h"
#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"
#include "platform/io/stream.h"

void TPropertyReader::ReadProperties(TComponent& component) {
  while (!FReader.EndOfList()) {
    FPropName = ReadPropName();
    FFound = false;
    component.DefineProperties(*this);
    if (!FFound) throw EReadError("Property " + FPropName + " does not exist");
  }
  FReader.ReadListEnd();
}

std::string TPropertyReader::ReadPropName() {
  std::uint8_t length = 0;
  FReader.Read(&length, 1);
  std::string name(length, '\0');
  FReader.Read(name.data(), length);
  return name;
}

void TPropertyReader::DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc&,
                                     bool) {
  // Once a definition has matched, later ones are ignored; a second read would consume the bytes
  // of the next property.
  if (FFound || !readData || !SameText(name, FPropName)) return;
  FFound = true;
  readData(FReader);
}

void TPropertyReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                           const TStreamProc&, bool) {
  if (FFound || !readData || !SameText(name, FPropName)) return;
  FFound = true;
  // The value is copied aside, so FReader has passed all of it even if readData stops early.
  TMemoryStream data;
  kestrova::ReadBinaryValue(FReader, data);
  data.SetPosition(0);
  readData(data);
}
