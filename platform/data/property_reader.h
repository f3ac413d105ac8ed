// TPropertyReader, the filer that reads back what TPropertyWriter wrote: for each property name
// in the stream it asks the component's DefineProperties for that property's read routine. One
// thread, with the reader.
#pragma once

#include <string>

#include "platform/io/filer.h"

class TComponent;

class TPropertyReader : public TFiler {
 public:
  TPropertyReader(TReader& reader, TComponent* ancestor = nullptr) : TFiler(ancestor), FReader(reader) {}

  // Reads properties up to the end of the list. A name the component does not define raises
  // EReadError "Property <name> does not exist"; a stream that ends early or a binary value
  // longer than the stream raises EReadError, without allocating for the length first.
  void ReadProperties(TComponent& component);

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

 private:
  std::string ReadPropName();

  TReader& FReader;
  // The property met in the stream, and whether DefineProperties named it.
  std::string FPropName;
  bool FFound = false;
};
