// Stored properties through DefineProperties: the property writer and reader, and a parameter
// collection as a property value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/currency.h"
#include "platform/base/exceptions.h"
#include "platform/data/component.h"
#include "platform/data/params.h"
#include "platform/data/params_streaming.h"
#include "platform/data/property_reader.h"
#include "platform/data/property_writer.h"
#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"
#include "platform/io/writer.h"

namespace {

// A component with a tagged property "Count" and a binary property "Blob", each stored only
// when it has a value.
class TStoring : public TComponent {
 public:
  explicit TStoring(TComponent* owner) : TComponent(owner) {}

  std::optional<std::int32_t> Count;
  // Stored when HasBlob is set.
  bool HasBlob = false;
  std::string Blob;
  // The ancestor each DefineProperties call was handed.
  std::vector<TComponent*> Ancestors;

  // Serves both directions: the filer passed in decides whether the reading or the writing
  // callback of a property runs. The last argument of each call says whether there is data, which
  // keeps the writing callback from dereferencing an empty Count.
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    Ancestors.push_back(filer.Ancestor());
    filer.DefineProperty(
        "Count", [this](TReader& reader) { Count = reader.ReadInteger(); },
        [this](TWriter& writer) { writer.WriteInteger(*Count); }, Count.has_value());
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& stream) {
          // The stream holds the blob alone, so its size is the length of the value. Zero bytes
          // still set HasBlob, which keeps an empty blob apart from a missing one.
          std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
          stream.ReadBuffer(bytes.data(), stream.Size());
          Blob = bytes;
          HasBlob = true;
        },
        [this](TStream& stream) { stream.WriteBuffer(Blob.data(), static_cast<std::int64_t>(Blob.size())); },
        HasBlob);
  }
};

// A property name as stored: its length in one byte, then its letters.
std::string PropName(const std::string& name) {
  // One byte holds lengths up to 255, so "Count" becomes the byte 5 and five letters.
  return static_cast<char>(name.size()) + name;
}

// Returns the raw bytes the property writer produces for the component. The buffer is flushed
// before the stream's memory is read, since bytes still held by the writer would be missing from
// the result.
std::string Stored(TComponent& component, TComponent* ancestor = nullptr) {
  TMemoryStream stream;
  {
    TWriter writer(stream);
    TPropertyWriter(writer, ancestor).WriteProperties(component);
    writer.FlushBuffer();
  }
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Writing leaves the position at the end of the stream, so it is set back to 0 before the reader
// starts; otherwise there would be nothing to read.
void Load(TComponent& component, const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  TReader reader(stream);
  TPropertyReader(reader).ReadProperties(component);
}

// Returns the message of the read error, or an empty text when loading succeeds. Other exceptions
// pass through and fail the test.
std::string ReadFailure(TComponent& component, const std::string& bytes) {
  try {
    Load(component, bytes);
  } catch (const EReadError& error) {
    return error.Message();
  }
  return {};
}

TEST(PropertyFiler, PropertiesWithDataRoundTripOthersAreLeftOut) {
  TStoring empty(nullptr);
  // With nothing to store, only the end of the list remains: a zero byte where the next name's
  // length would stand.
  EXPECT_EQ(Stored(empty), std::string(1, '\0'));

  TStoring source(nullptr);
  // 70000 does not fit 16 bits, so the value must be stored in a wider form.
  source.Count = 70000;
  source.HasBlob = true;
  // The explicit length 3 keeps the zero byte inside the text, which shows that the blob is
  // bounded by its length and not by a terminator.
  source.Blob = std::string("a\0b", 3) + std::string(100000, 'z');
  const std::string bytes = Stored(source);
  // The name as a length byte and its letters, then the tagged value.
  EXPECT_EQ(bytes.substr(0, 7), PropName("Count") + '\x04');
  TStoring copy(nullptr);
  Load(copy, bytes);
  EXPECT_EQ(copy.Count, 70000);
  EXPECT_TRUE(copy.HasBlob);
  EXPECT_EQ(copy.Blob, source.Blob);

  TStoring onlyBlob(nullptr);
  // Blob itself stays empty, so a value of no bytes has to survive the round trip.
  onlyBlob.HasBlob = true;
  TStoring blobCopy(nullptr);
  Load(blobCopy, Stored(onlyBlob));
  EXPECT_FALSE(blobCopy.Count.has_value());
  EXPECT_TRUE(blobCopy.HasBlob);
  EXPECT_EQ(blobCopy.Blob, "");
}

TEST(PropertyFiler, TheFilerCarriesTheAncestor) {
  TStoring ancestor(nullptr);
  TStoring component(nullptr);
  Stored(component, &ancestor);
  // One write makes exactly one DefineProperties call, and the ancestor must already be set on the
  // filer by then.
  ASSERT_EQ(component.Ancestors.size(), 1u);
  EXPECT_EQ(component.Ancestors[0], &ancestor);
}

TEST(PropertyFiler, MalformedStreamsRaiseReadErrors) {
  TStoring source(nullptr);
  source.Count = 5;
  source.HasBlob = true;
  source.Blob = "bytes";
  const std::string good = Stored(source);
  // A complete property with a valid value and an end byte, so only the name can be at fault.
  const std::string unknown = PropName("Size") + '\x02' + '\x01' + '\0';
  // A binary length far beyond the stream: refused at the stream's end, nothing allocated for it.
  const std::string hugeBlob = PropName("Blob") + '\x0A' + "\xFF\xFF\xFF\x7F" + "abc";
  // A well-formed one-letter text where the reader of Blob expects a binary value.
  const std::string blobAsText = PropName("Blob") + '\x06' + '\x01' + 'x' + '\0';
  // The last three rows are cut streams: one lacks only the final end byte, one stops after the
  // length byte and "Co", and one is empty.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {unknown, "Property Size does not exist"}, {hugeBlob, "Stream read error"},
      {blobAsText, "Invalid property value"},    {good.substr(0, good.size() - 1), "Stream read error"},
      {good.substr(0, 3), "Stream read error"},  {"", "Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new target for each case, so properties read before a failure do not reach the next one.
    TStoring target(nullptr);
    EXPECT_EQ(ReadFailure(target, c.bytes), c.message);
  }
}

// 256 is the first length beyond one byte. Cut to a byte it would become 0, which reads as the end
// of the list, so the writer has to raise instead.
TEST(PropertyFiler, ANameThatDoesNotFitALengthByteIsRefused) {
  class TLongName : public TComponent {
   public:
    using TComponent::TComponent;
    void DefineProperties(TFiler& filer) override {
      // The reading callback may be null because this component is only written.
      filer.DefineProperty(
          std::string(256, 'n'), nullptr, [](TWriter& writer) { writer.WriteInteger(1); }, true);
    }
  };
  TLongName component(nullptr);
  EXPECT_THROW(Stored(component), EWriteError);
}

// ---- Parameters as a property value

std::string ParamsBytes(const TParams& params) {
  TMemoryStream stream;
  {
    TWriter writer(stream);
    kestrova::WriteParamsData(writer, params);
    writer.FlushBuffer();
  }
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void ReadParams(const std::string& bytes, TParams& params) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  TReader reader(stream);
  kestrova::ReadParamsData(reader, params);
}

TEST(ParamsStreaming, EveryKindOfValueComesBackEqual) {
  TParams params;
  // The length 8 counts the embedded zero byte, and two bytes lie outside ASCII, so the text must
  // travel as plain bytes.
  params.CreateParam(ftString, "Text", ptInput).SetAsString(std::string("caf\xE9 \x81\0x", 8));
  params.CreateParam(ftInteger, "Int", ptInput).SetAsInteger(-123456);
  params.CreateParam(ftSmallint, "Small", ptInput).SetAsSmallInt(-5);
  params.CreateParam(ftWord, "Word", ptOutput).SetAsWord(65535);
  params.CreateParam(ftLargeint, "Large", ptInput).SetAsLargeInt(INT64_MIN);
  params.CreateParam(ftFloat, "Float", ptInput).SetAsFloat(0.1);
  // The scaled amount needs more digits than a double holds exactly, so passing through a double
  // would change it.
  params.CreateParam(ftCurrency, "Money", ptInput).SetAsCurrency(Currency::FromScaled(-922337203685477580));
  params.CreateParam(ftDateTime, "When", ptInput).SetAsDateTime(45000.25);
  params.CreateParam(ftBoolean, "Flag", ptInputOutput).SetAsBoolean(true);
  params.CreateParam(ftBlob, "Blob", ptInput).SetAsBlob(std::string(70000, '\x7F'));
  TParam& bytes = params.CreateParam(ftUnknown, "Bytes", ptInput);
  Variant array = VarArrayCreate({0, 2}, varByte);
  // Only the middle of the three bytes is set, which would expose a shifted copy.
  VarArrayLock(array)[1] = 0xEE;
  bytes.SetValue(array);
  params.CreateParam(ftInteger, "Null", ptInput).Clear();
  params.CreateParam(ftUnknown, "Unassigned", ptUnknown);
  TParam& unbound = params.CreateParam(ftInteger, "Unbound", ptInput);
  unbound.SetAsInteger(3);
  // Cleared after the value is set, so the parameter goes into the stream with a value but not
  // bound.
  unbound.SetBound(false);

  TParams copy;
  // A parameter that must disappear: reading replaces the collection and does not append to it.
  copy.CreateParam(ftString, "Old", ptInput);
  ReadParams(ParamsBytes(params), copy);
  ASSERT_EQ(copy.Count(), params.Count());
  for (int i = 0; i < params.Count(); ++i) {
    SCOPED_TRACE(params[i].Name());
    EXPECT_TRUE(copy[i].IsEqual(params[i]));
    // Checked beside IsEqual so that a value which returns with another type code is noticed.
    EXPECT_EQ(VarType(copy[i].Value()), VarType(params[i].Value()));
  }
  TParams none;
  TParams noneCopy;
  noneCopy.CreateParam(ftString, "Old", ptInput);
  ReadParams(ParamsBytes(none), noneCopy);
  EXPECT_EQ(noneCopy.Count(), 0);
}

TEST(ParamsStreaming, AMalformedCollectionLeavesTheParametersAsTheyWere) {
  TParams params;
  params.CreateParam(ftInteger, "A", ptInput).SetAsInteger(1);
  params.CreateParam(ftString, "B", ptInput).SetAsString("two");
  const std::string good = ParamsBytes(params);
  std::string badType = good;
  // The first parameter's data type (after the tags of the collection, its list and its
  // one-letter name) set beyond the last field type.
  ASSERT_EQ(badType.substr(2, 3), std::string("\x06\x01") + 'A');
  // Indexes 0 and 1 are the opening tags, 2 to 4 the name, 5 the tag of the data type and 6 its
  // value.
  badType[6] = '\x7F';
  std::vector<std::string> cases = {"", std::string(1, '\x01'), badType};
  // Each cut is shorter than the full stream, so none of them is a valid collection.
  for (std::size_t cut = 1; cut < good.size(); cut += 3) cases.push_back(good.substr(0, cut));
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    TParams target;
    target.CreateParam(ftString, "Kept", ptInput).SetAsString("kept");
    EXPECT_THROW(ReadParams(bytes, target), EReadError);
    // The old parameter must survive even when the failure comes late in the stream, so the target
    // may only change once everything has been read.
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target[0].AsString(), "kept");
  }
}

}  // namespace
