// Reads tagged values from arbitrary bytes until the input ends. Every outcome other than the
// values or an EReadError (a crash, a sanitizer report, a huge allocation, a hang) is a fault.
#include <cstddef>
#include <cstdint>

#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  // A small buffer on odd sizes, so that values straddle refills.
  TReader reader(stream, size % 2 == 0 ? 4096 : 5);
  try {
    if (size >= 4 && data[0] == 'T') reader.ReadSignature();
    int step = 0;
    while (reader.Position() < static_cast<std::int64_t>(size)) {
      ++step;
      switch (reader.NextValue()) {
        case vaInt8:
        case vaInt16:
        case vaInt32:
          reader.ReadInteger();
          break;
        case vaInt64:
          reader.ReadInt64();
          break;
        case vaExtended:
          reader.ReadFloat();
          break;
        case vaString:
        case vaLString:
        case vaWString:
        case vaUTF8String:
          reader.ReadString();
          break;
        case vaFalse:
        case vaTrue:
          reader.ReadBoolean();
          break;
        case vaList:
          // Alternate between entering a list and skipping it whole.
          if (step % 2 == 0) {
            reader.ReadListBegin();
          } else {
            reader.SkipValue();
          }
          break;
        case vaNull:
          reader.EndOfList();
          reader.ReadListEnd();
          break;
        default:
          reader.SkipValue();
      }
    }
  } catch (const EReadError&) {
  }
  return 0;
}
