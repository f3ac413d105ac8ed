// TPropertyWriter, the filer that writes a component's stored properties (those it names in
// DefineProperties) to a tagged-value writer: each property with data as its name and its value,
// the whole ended by vaNull. One thread, with the writer.
#pragma once

#include <string>

#include "platform/io/filer.h"

class TComponent;

class TPropertyWriter : public TFiler {
 public:
  TPropertyWriter(TWriter& writer, TComponent* ancestor = nullptr) : TFiler(ancestor), FWriter(writer) {}

  // Writes every property the component defines with data, then the end of the list. A name
  // longer than 255 bytes, or a binary value larger than 2,147,483,647 bytes, raises EWriteError.
  void WriteProperties(TComponent& component);

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                            const TStreamProc& writeData, bool hasData) override;

 private:
  void WritePropName(const std::string& name);

  TWriter& FWriter;
};
