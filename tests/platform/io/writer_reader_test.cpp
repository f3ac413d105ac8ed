/*
 * Pins down the tagged binary format shared by TWriter and TReader, both as exact bytes and as
 * round trips. Bytes come from Written, which runs a callback against a writer over a memory
 * stream, or from a table; Input then wraps them in a stream for a TReader. ReadErrorOf does the
 * same for input that has to fail and hands back the message. The 80-bit float conversion is also
 * tested directly, without a stream. Later tests cover skipping, buffering, a stream that accepts
 * no bytes, and seeded random sequences and damage.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/io/filer.h"
#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"
#include "platform/io/writer.h"

using namespace std::string_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes head by value, so the caller's vector stays unchanged. The tail is a std::string because
// its bytes may include zeros, which survive only if the literal carries the s suffix.
Bytes Concat(Bytes head, const std::string& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Runs the callback against a fresh writer and returns what reached the stream. A small bufferSize
// makes the writer flush in the middle of the data.
Bytes Written(const std::function<void(TWriter&)>& write, int bufferSize = 4096) {
  TMemoryStream stream;
  {
    TWriter writer(stream, bufferSize);
    write(writer);
    // Flushed explicitly because a failure here throws, whereas the writer's destructor would
    // swallow it.
    writer.FlushBuffer();
  }
  const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
  // Without this check, a stream with no memory would put a null pointer into the range
  // constructor.
  return data == nullptr ? Bytes() : Bytes(data, data + stream.Size());
}

// A memory stream holding the bytes, positioned at the start.
struct Input {
  // Writing leaves the position at the end, hence the rewind. Declare an Input before its reader:
  // the reader's destructor still moves the stream's position, so the stream has to outlive it.
  explicit Input(const Bytes& bytes) {
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
  }
  TMemoryStream stream;
};

// Only EReadError is turned into text; an exception of another type escapes and fails the test.
// The closing text matches none of the expected messages, so a read that wrongly succeeds shows up
// as a mismatch.
std::string ReadErrorOf(const Bytes& bytes, const std::function<void(TReader&)>& read) {
  Input input(bytes);
  TReader reader(input.stream);
  try {
    read(reader);
  } catch (const EReadError& e) {
    return e.Message();
  }
  return "(no error)";
}

// Bit-exact comparison, so that -0 and 0 differ.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The 80-bit format has a 64-bit significand, while a double has 53 bits and a quadruple 113, so
// the digit count tells them apart.
constexpr bool Has80BitLongDouble = std::numeric_limits<long double>::digits == 64;

}  // namespace

// Tags 2, 3 and 4 announce one, two and four little-endian bytes, and the signed range picks the
// tag. 127 still fits one byte, but 128 would read back as -128 there, so it becomes 03 80 00. The
// table holds the values on both sides of each limit.
TEST(Writer, IntegersTakeTheSmallestOfThreeWidths) {
  struct Case {
    std::int32_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x02, 0x00}},
      {-1, {0x02, 0xFF}},
      {127, {0x02, 0x7F}},
      {-128, {0x02, 0x80}},
      {128, {0x03, 0x80, 0x00}},
      {-129, {0x03, 0x7F, 0xFF}},
      {251, {0x03, 0xFB, 0x00}},
      {32767, {0x03, 0xFF, 0x7F}},
      {-32768, {0x03, 0x00, 0x80}},
      {32768, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {-32769, {0x04, 0xFF, 0x7F, 0xFF, 0xFF}},
      {INT32_MAX, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {0x04, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    Bytes bytes = Written([&](TWriter& w) { w.WriteInteger(c.value); });
    EXPECT_EQ(bytes, c.bytes) << c.value;
    Input input(bytes);
    TReader reader(input.stream);
    EXPECT_EQ(reader.ReadInteger(), c.value);
    // The first reader has already read ahead, so the stream is rewound for a second reader with a
    // buffer of its own.
    input.stream.SetPosition(0);
    TReader asFloat(input.stream);
    EXPECT_EQ(asFloat.ReadFloat(), c.value);  // a float position accepts an integer
  }
}

// Small values share the tags of WriteInteger. 2^31 is the first positive value past the 32-bit
// range and gets tag 0x13 with eight bytes, while INT32_MIN still fits in four.
TEST(Writer, Int64UsesEightBytesOnlyBeyond32Bits) {
  EXPECT_EQ(Written([](TWriter& w) { w.WriteInt64(-5); }), (Bytes{0x02, 0xFB}));
  EXPECT_EQ(Written([](TWriter& w) { w.WriteInt64(INT32_MIN); }), (Bytes{0x04, 0x00, 0x00, 0x00, 0x80}));
  const Bytes big = {0x13, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Written([](TWriter& w) { w.WriteInt64(std::int64_t{1} << 31); }), big);
  // Without the s suffix the literal would end at its first zero byte and only the tag would be
  // appended.
  Input input(Concat(big, "\x13\x00\x00\x00\x00\x00\x00\x00\x80"s));
  TReader reader(input.stream);
  EXPECT_EQ(reader.ReadInt64(), std::int64_t{1} << 31);
  EXPECT_EQ(reader.ReadInt64(), INT64_MIN);
  // A 32-bit read refuses the 64-bit kind.
  EXPECT_EQ(ReadErrorOf(big, [](TReader& r) { r.ReadInteger(); }), "Invalid property value");
}

TEST(Writer, SignatureVersionBooleansAndLists) {
  Bytes bytes = Written([](TWriter& w) {
    w.WriteSignature();
    w.WriteInteger(251);
    w.WriteListBegin();
    w.WriteBoolean(false);
    w.WriteInteger(-1);
    w.WriteBoolean(true);
    w.WriteListEnd();
  });
  // Reads as four signature bytes, 03 FB 00 for 251, 01 to open the list, 08 for false, 02 FF for
  // -1, 09 for true and 00 to close the list.
  EXPECT_EQ(bytes, (Bytes{0x54, 0x50, 0x46, 0x30, 0x03, 0xFB, 0x00, 0x01, 0x08, 0x02, 0xFF, 0x09, 0x00}));
  Input input(bytes);
  TReader reader(input.stream);
  reader.ReadSignature();
  EXPECT_EQ(reader.ReadInteger(), 251);
  // NextValue only peeks at the tag, so the ReadListBegin after it still finds the tag in place.
  EXPECT_EQ(reader.NextValue(), vaList);
  reader.ReadListBegin();
  EXPECT_FALSE(reader.EndOfList());
  EXPECT_FALSE(reader.ReadBoolean());
  EXPECT_EQ(reader.ReadInteger(), -1);
  EXPECT_TRUE(reader.ReadBoolean());
  EXPECT_TRUE(reader.EndOfList());
  EXPECT_TRUE(reader.EndOfList());  // only looks
  reader.ReadListEnd();
  // Position counts the bytes consumed, not those buffered: 4 + 3 + 1 + 1 + 2 + 1 + 1 = 13.
  EXPECT_EQ(reader.Position(), 13);
}

// Pure ASCII up to 255 bytes takes tag 0x06 with a one-byte length, and from 256 on tag 0x0C with
// a four-byte length. One byte above 0x7F is enough to switch to tag 0x14, whose length counts
// UTF-8 bytes rather than characters.
TEST(Writer, StringsTakeTheShortLongOrUtf8Form) {
  const std::string ascii255(255, 'a');
  const std::string ascii256(256, 'b');
  const std::string cp1252 = "Caf\xE9 \x80 \xFF";  // é, the euro sign, ÿ
  // The same text as cp1252 in UTF-8: eight characters become twelve bytes, because the two
  // accented letters take two bytes each and the euro sign three. The length field therefore holds
  // 12.
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC \xC3\xBF";
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {0x06, 0x00}},
      {"KVX", {0x06, 0x03, 'K', 'V', 'X'}},
      {ascii255, Concat({0x06, 0xFF}, ascii255)},
      {ascii256, Concat({0x0C, 0x00, 0x01, 0x00, 0x00}, ascii256)},
      {cp1252, Concat({0x14, static_cast<std::uint8_t>(utf8.size()), 0x00, 0x00, 0x00}, utf8)},
      {"\x81", {0x14, 0x02, 0x00, 0x00, 0x00, 0xC2, 0x81}},  // undefined in Windows-1252, kept
  };
  for (const auto& c : cases) {
    Bytes bytes = Written([&](TWriter& w) { w.WriteString(c.text); });
    EXPECT_EQ(bytes, c.bytes) << c.text.size();
    Input input(bytes);
    TReader reader(input.stream);
    EXPECT_EQ(reader.ReadString(), c.text);
    EXPECT_EQ(reader.Position(), static_cast<std::int64_t>(bytes.size()));
  }
  // A long non-ASCII text is UTF-8 too, never the long form.
  std::string longAccented(300, '\xE9');
  EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(longAccented); })[0], 0x14);
}

// The length after tag 0x12 counts 16-bit units, so 7 stands for 14 bytes. These give six
// characters back, since the surrogate pair collapses into a single question mark and the lone
// surrogate gets one of its own.
TEST(Reader, WideAndUtf8StringsComeBackInWindows1252) {
  // "é€" + U+1F600 (a surrogate pair) + a lone high surrogate + "A" + U+0416 (Cyrillic Zhe).
  const Bytes wide = {0x12, 0x07, 0x00, 0x00, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D,
                      0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41, 0x00, 0x16, 0x04};
  Input input(Concat(wide, "\x14\x05\x00\x00\x00\xC3\xA9\xFF\xD0\x96"s));
  TReader reader(input.stream);
  EXPECT_EQ(reader.ReadString(), "\xE9\x80??A?");
  // The five bytes are C3 A9, FF and D0 96, which give one letter and two question marks.
  EXPECT_EQ(reader.ReadString(), "\xE9??");  // an ill-formed byte and a character without a code
}

// Ten little-endian bytes: eight of significand with its integer bit stored explicitly, then sign
// and exponent, biased by 0x3FFF. For example, 2.5 is 1.25 * 2^1, so the significand starts with
// 0xA0 and the exponent field is 0x4000. 45366.5 has the significand B1 36 80 and the exponent
// 0x3FFF + 15 = 0x400E.
TEST(Float, KnownBytePatternsOfDoubles) {
  struct Case {
    double value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80}},
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xBF}},
      {2.5, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0x40}},
      // 0.1 = 0x3FB999999999999A: significand 1.999999999999A, exponent -4.
      {0.1, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      // The largest double, (2 - 2^-52) * 2^1023.
      {DBL_MAX, {0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43}},
      // The smallest denormal double, 2^-1074, is a normal 80-bit number.
      {4.9406564584124654e-324, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
      // The largest denormal double, (1 - 2^-52) * 2^-1022.
      {2.2250738585072009e-308, {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C}},
      // A date-time: 2024-03-15 12:00 is day 45366.5.
      {45366.5, {0, 0, 0, 0, 0, 0x80, 0x36, 0xB1, 0x0E, 0x40}},
      {INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {-INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes bytes = Written([&](TWriter& w) { w.WriteFloat(c.value); });
    Bytes expected = c.bytes;
    // The table lists only the ten bytes of the number; the tag goes in front here.
    expected.insert(expected.begin(), 0x05);
    EXPECT_EQ(bytes, expected) << c.value;
    Input input(bytes);
    TReader reader(input.stream);
    // The cast back loses nothing because the value began as a double. Comparing bits also catches
    // a lost sign on -0.0, which == would miss.
    EXPECT_TRUE(SameBits(static_cast<double>(reader.ReadFloat()), c.value)) << c.value;
  }
}

TEST(Float, NaNsAndOddPatternsDecodeWithoutTrouble) {
  auto decode = [](Bytes bytes) {
    kestrova::Extended80Bytes raw;
    // The copy has no bounds check, so each pattern passed to decode must have exactly ten bytes.
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return kestrova::DecodeExtended80(raw);
  };
  kestrova::Extended80Bytes nan = kestrova::EncodeExtended80(std::numeric_limits<double>::quiet_NaN());
  // The mask drops the sign bit, which is not fixed for a NaN. The next two checks want the rest
  // of the exponent all ones and the top two significand bits set.
  EXPECT_EQ(nan[9] & 0x7F, 0x7F);
  EXPECT_EQ(nan[8], 0xFF);
  EXPECT_EQ(nan[7], 0xC0);
  EXPECT_TRUE(std::isnan(decode({1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F})));
  EXPECT_TRUE(std::isnan(decode({0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0xFF})));  // integer bit clear
  EXPECT_TRUE(std::isinf(decode({0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x7F})));  // pseudo-infinity
  // An exponent without its integer bit reads as the number its fields describe: 0.5.
  EXPECT_EQ(decode({0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F}), 0.5L);
  // A zero significand gives zero even though the exponent field, 0x1234, is not zero.
  EXPECT_EQ(decode({0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}), 0.0L);
  // Far beyond a double's range: a huge number (infinity where long double is a double).
  EXPECT_GT(decode({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F}), static_cast<long double>(DBL_MAX));
  // This is the smallest 80-bit denormal, 2^-16445, far below the smallest double, so the cast
  // rounds it to zero.
  EXPECT_EQ(static_cast<double>(decode({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})), 0.0);
}

TEST(Float, LongDoubleExtremesWhereLongDoubleIs80Bits) {
  // GTEST_SKIP returns from the test, so the cases below run only where long double has the 64-bit
  // significand they assume.
  if constexpr (!Has80BitLongDouble) GTEST_SKIP() << "long double is not the 80-bit format here";
  struct Case {
    long double value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0.1L, {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {std::numeric_limits<long double>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
      {std::numeric_limits<long double>::min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}},
      {std::numeric_limits<long double>::denorm_min(), {1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {-std::numeric_limits<long double>::min() / 2, {0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    kestrova::Extended80Bytes bytes = kestrova::EncodeExtended80(c.value);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes);
    EXPECT_EQ(kestrova::DecodeExtended80(bytes), c.value);
  }
  // On this machine the portable bytes are the processor's own.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // A 64-bit integer fits the significand exactly, and a scale between 2^-16000 and 2^15999
    // keeps nonzero results within the normal finite range.
    long double value =
        std::ldexp(static_cast<long double>(random()), static_cast<int>(random() % 32000) - 16000);
    if (i % 2) value = -value;
    kestrova::Extended80Bytes bytes = kestrova::EncodeExtended80(value);
    // Only ten bytes are compared, as the rest of a long double in memory is padding.
    EXPECT_EQ(std::memcmp(bytes.data(), &value, 10), 0) << i;
    EXPECT_EQ(kestrova::DecodeExtended80(bytes), value);
  }
}

// The message depends on the cause: a tag the call does not accept is an invalid property value, a
// bad signature an invalid stream format, and input that ends too early a stream read error.
// Lengths far beyond the data, or negative as signed numbers, count as input that ends early. The
// odd wide string announces two units, four bytes, but only three follow.
TEST(Reader, WrongTagsAndShortInputRaiseReadErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(TReader&)> read;
    std::string message;
  };
  auto signature = [](TReader& r) { r.ReadSignature(); };
  auto integer = [](TReader& r) { r.ReadInteger(); };
  auto text = [](TReader& r) { r.ReadString(); };
  auto listBegin = [](TReader& r) { r.ReadListBegin(); };
  auto listEnd = [](TReader& r) { r.ReadListEnd(); };
  const Case cases[] = {
      {"empty stream", {}, signature, "Stream read error"},
      {"short signature", {0x54, 0x50, 0x46}, signature, "Stream read error"},
      {"wrong signature", {0x54, 0x50, 0x46, 0x31}, signature, "Invalid stream format"},
      {"integer from a string", {0x06, 0x00}, integer, "Invalid property value"},
      {"integer from a float",
       {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F},
       integer,
       "Invalid property value"},
      {"integer cut short", {0x03, 0x01}, integer, "Stream read error"},
      {"nothing to read", {}, integer, "Stream read error"},
      {"float from a string", {0x06, 0x00}, [](TReader& r) { r.ReadFloat(); }, "Invalid property value"},
      {"float cut short", {0x05, 0, 0, 0}, [](TReader& r) { r.ReadFloat(); }, "Stream read error"},
      {"string from an integer", {0x02, 0x05}, text, "Invalid property value"},
      {"string from an identifier", {0x07, 0x01, 'a'}, text, "Invalid property value"},
      {"short string cut short", {0x06, 0x05, 'a', 'b'}, text, "Stream read error"},
      {"long string cut short", {0x0C, 0x05, 0, 0, 0, 'a'}, text, "Stream read error"},
      {"absurd long string", {0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, text, "Stream read error"},
      {"negative long string", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, text, "Stream read error"},
      {"absurd UTF-8 string", {0x14, 0x00, 0x00, 0x00, 0x40}, text, "Stream read error"},
      {"absurd wide string", {0x12, 0xFF, 0xFF, 0xFF, 0xFF}, text, "Stream read error"},
      {"odd wide string", {0x12, 0x02, 0, 0, 0, 'a', 0, 'b'}, text, "Stream read error"},
      {"length cut short", {0x0C, 0x01, 0x00}, text, "Stream read error"},
      {"list begin on an integer", {0x02, 0x01, 0x01, 0x00}, listBegin, "Invalid property value"},
      {"list end on a list", {0x01, 0x02, 0x07, 0x00}, listEnd, "Invalid property value"},
      {"list begin at the end", {}, listBegin, "Stream read error"},
      {"end of list at the end", {}, [](TReader& r) { r.EndOfList(); }, "Stream read error"},
      {"unknown tag skipped", {0x30}, [](TReader& r) { r.SkipValue(); }, "Invalid property value"},
      {"unterminated list skipped",
       {0x01, 0x02, 0x01},
       [](TReader& r) { r.SkipValue(); },
       "Stream read error"},
      {"collection item without list",
       {0x0E, 0x02, 0x01, 0x06},
       [](TReader& r) { r.SkipValue(); },
       "Invalid property value"},
      {"absurd binary skipped",
       {0x0A, 0x00, 0x00, 0x10, 0x00},
       [](TReader& r) { r.SkipValue(); },
       "Stream read error"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadErrorOf(c.bytes, c.read), c.message) << c.name;
}

TEST(Reader, AWrongListTagSkipsTheWholeValueFirst) {
  // Instead of a list begin: a list of an integer, a nested list and a string, then an integer.
  const Bytes bytes = {0x01, 0x02, 0x07, 0x01, 0x09, 0x00, 0x06, 0x01, 'x', 0x00, 0x02, 0x2A};
  Input input(bytes);
  TReader reader(input.stream);
  // The list begin takes one byte and the integer two, so ReadListEnd meets the nested list at
  // offset 3. Its three bytes, 01 09 00, are skipped before the exception, which leaves the reader
  // at 6, ready for the string.
  reader.ReadListBegin();
  reader.ReadInteger();
  EXPECT_THROW(reader.ReadListEnd(), EReadError);  // the nested list is skipped whole
  EXPECT_EQ(reader.Position(), 6);
  EXPECT_EQ(reader.ReadString(), "x");
  reader.ReadListEnd();
  EXPECT_EQ(reader.ReadInteger(), 42);
}

TEST(Reader, SkipValueSkipsEveryKind) {
  // The set runs until an empty string. The collection has two items, the first with an integer
  // before its list and the second without, and ends with its own zero byte.
  const Bytes values = {
      0x00,                                                                          // end of list
      0x02, 0x01, 0x03, 0x01, 0x02, 0x04, 1,    2,    3,    4,                       // integers
      0x05, 1,    2,    3,    4,    5,    6,    7,    8,    9,    10,                // extended
      0x06, 0x02, 'a',  'b',  0x07, 0x01, 'c',                                       // string, identifier
      0x08, 0x09, 0x0D,                                                              // false, true, nil
      0x0A, 0x02, 0,    0,    0,    0xAA, 0xBB,                                      // binary
      0x0B, 0x01, 'a',  0x02, 'b',  'c',  0x00,                                      // set
      0x0C, 0x01, 0,    0,    0,    'z',                                             // long string
      0x0E, 0x02, 0x05, 0x01, 0x01, 'P',  0x02, 0x07, 0x00, 0x01, 0x00, 0x00,        // collection
      0x0F, 1,    2,    3,    4,    0x10, 1,    2,    3,    4,    5,    6,    7, 8,  // single, currency
      0x11, 1,    2,    3,    4,    5,    6,    7,    8,                             // date
      0x12, 0x01, 0,    0,    0,    'w',  0,                                         // wide string
      0x13, 1,    2,    3,    4,    5,    6,    7,    8,                             // int64
      0x14, 0x01, 0,    0,    0,    'u',                                             // UTF-8
      0x15, 1,    2,    3,    4,    5,    6,    7,    8,                             // double
      0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00,                                // nested lists
  };
  Input input(Concat(values, "\x02\x63"));
  TReader reader(input.stream, 5);  // a small buffer: skips cross its refills
  // One call for each value in the table, with a whole list or collection counting as one, so the
  // count has to change with the table. The integer appended after it shows that the skips ended
  // on the right byte.
  for (int i = 0; i < 22; ++i) reader.SkipValue();
  EXPECT_EQ(reader.ReadInteger(), 0x63);
  EXPECT_THROW(reader.NextValue(), EReadError);
}

// One value of 400000 bytes, 200000 levels deep; a skip that called itself for each level could
// exhaust the stack.
TEST(Reader, DeeplyNestedListsAreSkippedWithoutRecursion) {
  Bytes bytes(200000, 0x01);
  bytes.insert(bytes.end(), 200000, 0x00);
  Input input(bytes);
  TReader reader(input.stream);
  reader.SkipValue();
  EXPECT_EQ(reader.Position(), 400000);
}

TEST(Reader, FlushBufferGivesBackTheBytesReadAhead) {
  Input input(Concat({0x02, 0x07}, "rest"));
  {
    TReader reader(input.stream);
    EXPECT_EQ(reader.ReadInteger(), 7);
    EXPECT_EQ(input.stream.Position(), 6);  // read ahead
  }
  // Leaving the scope destroyed the reader, and its four unread bytes went back: 6 - 4 = 2.
  EXPECT_EQ(input.stream.Position(), 2);
}

// A stream that takes nothing written to it.
class RefusingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  // Refuses by returning a count of zero instead of throwing, so the writer has to compare the
  // count with what it asked for.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

TEST(Writer, AStreamThatRefusesTheBytesIsReportedByFlushBuffer) {
  RefusingStream stream;
  TWriter writer(stream, 16);
  // Seven bytes with tag and length, which fit the 16-byte buffer, so the failure appears only at
  // the flush.
  writer.WriteString("small");
  EXPECT_THROW(writer.FlushBuffer(), EWriteError);
  EXPECT_THROW(writer.WriteString(std::string(40, 'x')), EWriteError);  // larger than the buffer
  writer.WriteBoolean(true);  // left for the destructor, which swallows the failure
}

// Random value sequences written through buffers of several sizes and read back.
TEST(WriterReader, RandomValueSequencesRoundTrip) {
  using Value = std::variant<std::int32_t, std::int64_t, double, std::string, bool>;
  // The fixed seed repeats the same sequences on each run, so a failure can be reproduced.
  std::mt19937_64 random(42);
  auto randomValue = [&]() -> Value {
    switch (random() % 5) {
      case 0: {
        // Half of the 32-bit values come from the limits of the three widths, which plain random
        // numbers would rarely hit.
        const std::int32_t edges[] = {-129, -128, 127, 128, 32767, 32768, -32769, INT32_MAX, INT32_MIN};
        return random() % 2 ? edges[random() % 9] : static_cast<std::int32_t>(random());
      }
      case 1:
        return static_cast<std::int64_t>(random());
      case 2: {
        double d;
        std::uint64_t bits = random();
        std::memcpy(&d, &bits, sizeof d);
        // Random bits also give denormals and infinities. NaNs are replaced because converting one
        // to long double and back may change its bits, which SameBits would report.
        return std::isnan(d) ? 0.25 : d;
      }
      case 3: {
        // Half of the strings may be up to 299 bytes long, so that some pass the 255-byte limit of
        // the short form; the others stay below 20.
        std::string s(random() % 2 ? random() % 300 : random() % 20, ' ');
        bool ascii = random() % 2;
        // Gives either printable ASCII, 0x20 to 0x7E, or arbitrary bytes, zero included.
        for (char& c : s) c = static_cast<char>(ascii ? 0x20 + random() % 0x5F : random() % 256);
        return s;
      }
      default:
        return random() % 2 == 0;
    }
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Value> values(random() % 40);
    for (auto& v : values) v = randomValue();
    auto write = [&](TWriter& w) {
      w.WriteSignature();
      w.WriteListBegin();
      for (const auto& v : values) {
        // A variant holds one alternative at a time, so exactly one of these tests writes the
        // value.
        if (auto* i = std::get_if<std::int32_t>(&v)) w.WriteInteger(*i);
        if (auto* l = std::get_if<std::int64_t>(&v)) w.WriteInt64(*l);
        if (auto* d = std::get_if<double>(&v)) w.WriteFloat(*d);
        if (auto* s = std::get_if<std::string>(&v)) w.WriteString(*s);
        if (auto* b = std::get_if<bool>(&v)) w.WriteBoolean(*b);
      }
      w.WriteListEnd();
    };
    const int bufferSizes[] = {1, 7, 64, 4096};
    Bytes bytes = Written(write, bufferSizes[round % 4]);
    // The buffer size must not affect the output. The callback can run twice because it draws no
    // random numbers itself.
    ASSERT_EQ(bytes, Written(write));
    Input input(bytes);
    // Dividing the round by 4 pairs each writer size with each reader size over 16 rounds; round
    // 6, for instance, writes through 64 bytes and reads through 7.
    TReader reader(input.stream, bufferSizes[(round / 4) % 4]);
    reader.ReadSignature();
    reader.ReadListBegin();
    for (const auto& v : values) {
      // An assertion that stops the test, since the reads after an early list end would be out of
      // step.
      ASSERT_FALSE(reader.EndOfList());
      if (auto* i = std::get_if<std::int32_t>(&v)) {
        EXPECT_EQ(reader.ReadInteger(), *i);
      } else if (auto* l = std::get_if<std::int64_t>(&v)) {
        EXPECT_EQ(reader.ReadInt64(), *l);
      } else if (auto* d = std::get_if<double>(&v)) {
        EXPECT_TRUE(SameBits(static_cast<double>(reader.ReadFloat()), *d));
      } else if (auto* s = std::get_if<std::string>(&v)) {
        EXPECT_EQ(reader.ReadString(), *s);
      } else {
        EXPECT_EQ(reader.ReadBoolean(), std::get<bool>(v));
      }
    }
    EXPECT_TRUE(reader.EndOfList());
    reader.ReadListEnd();
    EXPECT_EQ(reader.Position(), static_cast<std::int64_t>(bytes.size()));
  }
}

// Every truncation and random damage of a valid stream either reads or raises EReadError.
TEST(WriterReader, TruncatedAndCorruptStreamsOnlyRaiseReadErrors) {
  Bytes valid = Written([](TWriter& w) {
    w.WriteSignature();
    w.WriteInteger(251);
    w.WriteListBegin();
    w.WriteString("Name");
    w.WriteString(std::string(300, 'q'));
    w.WriteString("\xE9t\xE9");
    w.WriteFloat(0.1);
    w.WriteInteger(-40000);
    w.WriteBoolean(true);
    w.WriteListEnd();
  });
  // Picks the read call from the tag actually found, not from the one written, so a damaged tag
  // leads to another path instead of a certain mismatch. The loop ends on truncated data because
  // EndOfList raises an error at the end of the input.
  auto readAll = [](const Bytes& bytes) {
    Input input(bytes);
    TReader reader(input.stream, 8);
    reader.ReadSignature();
    reader.ReadInteger();
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
      switch (reader.NextValue()) {
        case vaExtended:
          reader.ReadFloat();
          break;
        case vaInt8:
        case vaInt16:
        case vaInt32:
          reader.ReadInteger();
          break;
        case vaFalse:
        case vaTrue:
          reader.ReadBoolean();
          break;
        case vaString:
        case vaLString:
        case vaUTF8String:
        case vaWString:
          reader.ReadString();
          break;
        default:
          // Takes the remaining kinds, nested lists among them; an unknown tag raises an error
          // here.
          reader.SkipValue();
      }
    }
    reader.ReadListEnd();
  };
  EXPECT_NO_THROW(readAll(valid));
  // Each proper prefix has to fail, the empty one included, because even the longest lacks the
  // byte that closes the list.
  for (std::size_t length = 0; length < valid.size(); ++length) {
    EXPECT_THROW(readAll(Bytes(valid.begin(), valid.begin() + length)), EReadError) << length;
  }
  std::mt19937 random(99);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = valid;
    // Replaces one to three bytes; a new byte may equal the old one, so a clean read is accepted
    // as well.
    for (int flips = 1 + random() % 3; flips > 0; --flips)
      damaged[random() % damaged.size()] = random() % 256;
    // Only EReadError is caught, so any other exception ends the test as a failure.
    try {
      readAll(damaged);
    } catch (const EReadError&) {
    }
  }
}
