/*
 * Checks query parameters from parsing to native buffers. ParseSQL turns named markers into
 * question marks and appends a parameter for each marker; values then arrive through typed
 * setters, variants, other parameter lists or dataset fields, and leave through GetData in the
 * byte form of their data type. Much of the checking concerns three pieces of state that change
 * together: the data type, the null state and the bound flag. Helpers build expected bytes and
 * watch for writes beyond the announced size. The field tests use an in-memory dataset that has to
 * be in edit mode before a field takes a value.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "field_test_data_set.h"
#include "platform/base/bcd.h"
#include "platform/data/component.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_factory.h"
#include "platform/data/string_field.h"
#include "test_support/bcd_record.h"

using kestrova::test_support::MakeBcd;

namespace {

std::vector<std::string> NamesOf(const TParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name());
  return names;
}

// Gives the text of an EDatabaseError; other exception types pass through and fail the test, and
// "(no error)" shows that nothing was raised.
std::string DatabaseMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// One text to parse, the text expected back, and the parameter names in marker order. A question
// mark already in the input counts as a marker with an empty name.
struct ParseCase {
  const char* input;
  const char* output;
  std::vector<std::string> names;
};

}  // namespace

TEST(ParamsParseSQL, MarkersBecomePositionalOutsideLiteralsAndComments) {
  // Colons are taken in pairs from the left: in ":::a" the first two stay as they are and the
  // third starts the marker, giving "::?". Bytes above 127 may be part of a name, and a name may
  // start with a digit. A marker with an empty or unterminated quoted name is left in the text.
  const ParseCase cases[] = {
      {"", "", {}},
      {"SELECT * FROM T", "SELECT * FROM T", {}},
      {"SELECT * FROM T WHERE A = :A", "SELECT * FROM T WHERE A = ?", {"A"}},
      {"a=:x AND b=:y_2", "a=? AND b=?", {"x", "y_2"}},
      {":first", "?", {"first"}},
      {"(:a,:b)", "(?,?)", {"a", "b"}},
      {":1x", "?", {"1x"}},
      {"x = :\xE9t\xE9", "x = ?", {"\xE9t\xE9"}},
      // Literals, with doubled quotes inside.
      {"WHERE N = ':no' AND M = :yes", "WHERE N = ':no' AND M = ?", {"yes"}},
      {"WHERE N = 'it'':s :no' OR :p", "WHERE N = 'it'':s :no' OR ?", {"p"}},
      {"WHERE N = \":no\"\":no\" OR :p", "WHERE N = \":no\"\":no\" OR ?", {"p"}},
      {"'a' :p 'b'", "'a' ? 'b'", {"p"}},
      {"''''||:p", "''''||?", {"p"}},
      // Bracketed names are one token to the engine.
      {"SELECT [a:b] FROM T WHERE [c] = :c", "SELECT [a:b] FROM T WHERE [c] = ?", {"c"}},
      // Comments.
      {"/* :no */ :p", "/* :no */ ?", {"p"}},
      {"/* ' */ :p", "/* ' */ ?", {"p"}},
      {"-- :no\n:p", "-- :no\n?", {"p"}},
      {"-- don't\n:p", "-- don't\n?", {"p"}},
      {"a - -:p", "a - -?", {"p"}},
      // Double colons and lone colons.
      {"a::b", "a::b", {}},
      {":::a", "::?", {"a"}},
      {"a : b", "a : b", {}},
      {"a:", "a:", {}},
      // Quoted names.
      {"x = :\"my param\"", "x = ?", {"my param"}},
      {"x = :\"a\"\"b\" + 1", "x = ? + 1", {"a\"b"}},
      {"x = :\"\"", "x = :\"\"", {}},
      {"x = :\"open :no", "x = :\"open :no", {}},
      // Unterminated literals and comments run to the end of the text.
      {"'open :no", "'open :no", {}},
      {"[open :no", "[open :no", {}},
      {"/* open :no", "/* open :no", {}},
      {"-- to the end :no", "-- to the end :no", {}},
      // A positional marker already in the text keeps its place.
      {"a = ? AND b = :b", "a = ? AND b = ?", {"", "b"}},
      {"a = '?'", "a = '?'", {}},
      // A repeated name is one parameter per marker.
      {"a = :x OR b = :X OR c = :x", "a = ? OR b = ? OR c = ?", {"x", "X", "x"}},
  };
  // Parsing gives a parameter its name and position only. The type stays unknown and the value
  // null until something is assigned.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.input, true), c.output);
    EXPECT_EQ(NamesOf(params), c.names);
    for (int i = 0; i < params.Count(); ++i) {
      EXPECT_EQ(params[i].DataType(), ftUnknown);
      EXPECT_EQ(params[i].ParamType(), ptInput);
      EXPECT_TRUE(params[i].IsNull());
      EXPECT_EQ(params[i].Index(), i);
    }
    // With false as the second argument the text is converted in the same way, but no parameters
    // are added.
    TParams untouched;
    EXPECT_EQ(untouched.ParseSQL(c.input, false), c.output);
    EXPECT_EQ(untouched.Count(), 0);
  }
}

TEST(ParamsParseSQL, TextWithoutColonOrQuestionMarkComesBackUnchanged) {
  // Against the simplest model: without ':' or '?' nothing can be a marker.
  std::mt19937 random(7);
  // Mostly characters that open, close or continue literals, bracketed names, comments and
  // markers, so that short random texts often hold unfinished ones.
  const std::string alphabet = "ab1_ '\"[]/*-\n\t:?\xE9";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    TParams params;
    std::string parsed = params.ParseSQL(text, true);
    std::size_t questionMarks = 0;
    for (char c : parsed) questionMarks += c == '?';
    // Every marker became one "?"; the text outside markers is kept.
    EXPECT_LE(static_cast<std::size_t>(params.Count()), questionMarks) << text;
    if (text.find_first_of(":?") == std::string::npos) {
      EXPECT_EQ(parsed, text);
      EXPECT_EQ(params.Count(), 0);
    }
    // Question marks may be present here: a positional marker is written back as itself, so only a
    // colon can lead to a changed text.
    if (text.find(':') == std::string::npos) {
      EXPECT_EQ(parsed, text);
    }
  }
}

// Parsing does not clear the list. A caller that parses a new text into a used list has to clear
// it first to be rid of the old parameters.
TEST(ParamsParseSQL, AppendsToTheParametersAlreadyThere) {
  TParams params;
  params.CreateParam(ftInteger, "Old", ptInput);
  params.ParseSQL("x = :New", true);
  EXPECT_EQ(NamesOf(params), (std::vector<std::string>{"Old", "New"}));
}

TEST(Params, ParamByNameIgnoresCaseAndNamesTheMissingParameter) {
  TParams params;
  // The bytes 0xC9 and 0xE9 must match as the two cases of one letter, so the comparison has to
  // fold more than ASCII.
  params.CreateParam(ftInteger, "Pool\xC9", ptInput);
  params.CreateParam(ftString, "Name", ptInput);
  EXPECT_EQ(&params.ParamByName("pool\xE9"), &params[0]);
  EXPECT_EQ(&params.ParamByName("NAME"), &params[1]);
  // The whole name has to match, not its beginning. FindParam answers a miss with null, where
  // ParamByName raises.
  EXPECT_EQ(params.FindParam("Nam"), nullptr);
  EXPECT_EQ(DatabaseMessageOf([&] { params.ParamByName("Missing"); }), "Parameter 'Missing' not found");

  TComponent owner(nullptr);
  owner.SetName("Query1");
  // The owner's component name becomes the prefix of the message, as the next check shows.
  TParams owned(&owner);
  EXPECT_EQ(DatabaseMessageOf([&] { owned.ParamByName("x"); }), "Query1: Parameter 'x' not found");
  EXPECT_THROW(params.Items(2), EListError);
  EXPECT_THROW(params.Items(-1), EListError);
}

// Two markers with one name make two parameters. Lookup by name reaches only the first, so
// AssignValues is what fills both from a single source value.
TEST(Params, RepeatedNameFindsTheFirstAndAssignValuesFillsEvery) {
  TParams params;
  params.ParseSQL("a = :x OR b = :x", true);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(&params.ParamByName("x"), &params[0]);

  TParams values;
  values.CreateParam(ftUnknown, "X", ptInput).SetAsInteger(5);
  params.AssignValues(values);
  for (int i = 0; i < 2; ++i) {
    // The target keeps its own spelling "x" although the source parameter is called "X".
    EXPECT_EQ(params[i].Name(), "x");
    EXPECT_EQ(params[i].DataType(), ftInteger);
    EXPECT_EQ(params[i].AsInteger(), 5);
    EXPECT_TRUE(params[i].Bound());
  }
}

// Names decide what is copied. Taken receives value, type and direction from TAKEN; Kept and Other
// have no partner and stay as they were; Absent exists only in the source and is not added.
TEST(Params, AssignValuesCopiesSameNamedValuesOnly) {
  TParams target;
  target.ParseSQL("a = :Kept AND b = :Taken AND c = :Other", true);
  target.ParamByName("Kept").SetAsString("stays");
  TParams source;
  source.CreateParam(ftUnknown, "TAKEN", ptInputOutput).SetAsFloat(2.5);
  source.CreateParam(ftUnknown, "Absent", ptInput).SetAsInteger(1);
  target.AssignValues(source);
  EXPECT_EQ(target.ParamByName("Kept").AsString(), "stays");
  TParam& taken = target.ParamByName("taken");
  EXPECT_EQ(taken.Name(), "Taken");
  EXPECT_EQ(taken.DataType(), ftFloat);
  EXPECT_EQ(taken.ParamType(), ptInputOutput);
  EXPECT_EQ(taken.AsFloat(), 2.5);
  EXPECT_TRUE(target.ParamByName("Other").IsNull());
  EXPECT_FALSE(target.ParamByName("Other").Bound());
  EXPECT_EQ(target.FindParam("Absent"), nullptr);
}

TEST(Params, AssignCopiesEveryParameterAndIsEqualComparesThem) {
  TParams a;
  a.CreateParam(ftUnknown, "N", ptInput).SetAsInteger(3);
  a.CreateParam(ftUnknown, "S", ptInput).SetAsString("x");
  a.CreateParam(ftDate, "D", ptInput);
  TParams b;
  // Assign has to remove this parameter, since it replaces the list instead of merging into it.
  b.CreateParam(ftUnknown, "Gone", ptInput);
  b.Assign(a);
  EXPECT_EQ(NamesOf(b), (std::vector<std::string>{"N", "S", "D"}));
  EXPECT_TRUE(a.IsEqual(b));
  // The copies must belong to b: going through the parameter's collection leads back to the same
  // object.
  EXPECT_EQ(&b[0].Collection()->Items(0), &b[0]);

  b[1].SetAsString("y");
  EXPECT_FALSE(a.IsEqual(b));
  b[1].SetAsString("x");
  EXPECT_TRUE(a.IsEqual(b));
  b[1].SetValue(Variant(1));  // a number against a text: unequal, no conversion error
  EXPECT_FALSE(a.IsEqual(b));
  // Removing S moves D from position 2 to 1, and its Index has to follow.
  b.Delete(1);
  EXPECT_FALSE(a.IsEqual(b));
  EXPECT_EQ(b[1].Index(), 1);
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
}

// A typed setter replaces the data type the parameter had and binds it. Clear then makes the value
// null but keeps the new type, so a null can still be passed on with its type.
TEST(Param, SettersSetTheDataTypeAndBound) {
  struct Case {
    std::function<void(TParam&)> set;
    TFieldType type;
  };
  const Case cases[] = {
      {[](TParam& p) { p.SetAsString("a"); }, ftString},
      {[](TParam& p) { p.SetAsInteger(1); }, ftInteger},
      {[](TParam& p) { p.SetAsSmallInt(1); }, ftSmallint},
      {[](TParam& p) { p.SetAsWord(1); }, ftWord},
      {[](TParam& p) { p.SetAsFloat(1); }, ftFloat},
      {[](TParam& p) { p.SetAsCurrency(Currency(1)); }, ftCurrency},
      {[](TParam& p) { p.SetAsBCD(Currency(1)); }, ftBCD},
      {[](TParam& p) { p.SetAsDate(1); }, ftDate},
      {[](TParam& p) { p.SetAsTime(0.5); }, ftTime},
      {[](TParam& p) { p.SetAsDateTime(1.5); }, ftDateTime},
      {[](TParam& p) { p.SetAsBoolean(true); }, ftBoolean},
      {[](TParam& p) { p.SetAsLargeInt(1); }, ftLargeint},
      {[](TParam& p) { p.SetAsMemo("m"); }, ftMemo},
      {[](TParam& p) { p.SetAsBlob("b"); }, ftBlob},
  };
  for (const Case& c : cases) {
    TParam param;
    // Start from a type that differs from nearly all the expected ones, so that a setter leaving
    // the type alone would be noticed.
    param.SetDataType(ftFloat);
    c.set(param);
    EXPECT_EQ(param.DataType(), c.type);
    EXPECT_TRUE(param.Bound());
    EXPECT_FALSE(param.IsNull());
    param.Clear();
    EXPECT_TRUE(param.IsNull());
    EXPECT_EQ(param.DataType(), c.type);
  }
  TParam fixed;
  // The exception to the rule above: SetAsString keeps ftFixedChar instead of changing it to
  // ftString.
  fixed.SetDataType(ftFixedChar);
  fixed.SetAsString("x");
  EXPECT_EQ(fixed.DataType(), ftFixedChar);
}

// SetValue derives the data type from the variant while the parameter has none. Null carries no
// type, so the parameter stays ftUnknown, yet it counts as bound.
TEST(Param, ValueGivesATypeOnlyToAnUntypedParameter) {
  struct Case {
    Variant value;
    TFieldType type;
  };
  const Case cases[] = {
      {Variant(int16_t{1}), ftSmallint},  {Variant(1), ftInteger},          {Variant(uint16_t{1}), ftWord},
      {Variant(int64_t{1}), ftLargeint},  {Variant(1.5), ftFloat},          {Variant(Currency(1)), ftCurrency},
      {Variant::FromDateTime(2), ftDateTime}, {Variant(true), ftBoolean},   {Variant("s"), ftString},
      {Null(), ftUnknown},
  };
  for (const Case& c : cases) {
    TParam param;
    param.SetValue(c.value);
    EXPECT_EQ(param.DataType(), c.type) << VarTypeAsText(VarType(c.value));
    EXPECT_TRUE(param.Bound());
  }
  TParam typed;
  typed.SetDataType(ftString);
  // The type set beforehand wins: the integer 12 goes in, the type stays ftString and the value
  // reads back as "12".
  typed.SetValue(Variant(12));
  EXPECT_EQ(typed.DataType(), ftString);
  EXPECT_EQ(typed.AsString(), "12");
  // An unassigned variant takes the binding away, whereas Null() in the table above leaves the
  // parameter bound.
  typed.SetValue(Variant());
  EXPECT_FALSE(typed.Bound());
  EXPECT_TRUE(typed.IsNull());
}

// Reading a null parameter raises no error in these forms, so callers must ask IsNull to tell a
// null from a real zero or an empty text.
TEST(Param, NullReadsAsZeroFalseAndEmpty) {
  TParam param;
  EXPECT_TRUE(param.IsNull());
  EXPECT_EQ(param.AsString(), "");
  EXPECT_EQ(param.AsInteger(), 0);
  EXPECT_EQ(param.AsLargeInt(), 0);
  EXPECT_EQ(param.AsFloat(), 0);
  EXPECT_EQ(param.AsCurrency(), Currency());
  EXPECT_EQ(param.AsDateTime(), 0);
  EXPECT_FALSE(param.AsBoolean());
}

TEST(Param, AssignCopiesNameAndValue) {
  TParam source;
  source.SetName("P");
  source.SetParamType(ptOutput);
  source.SetAsCurrency(Currency(2.5));
  TParam copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.IsEqual(source));
  EXPECT_EQ(copy.Name(), "P");
  EXPECT_EQ(copy.ParamType(), ptOutput);
  EXPECT_EQ(copy.AsCurrency(), Currency(2.5));
}

namespace {

// The native bytes of a parameter, checked against its data size.
std::vector<unsigned char> NativeOf(const TParam& param) {
  // Eight filler bytes follow the announced size. An overrun into them changes a filler byte and
  // is reported; they are cut off before the buffer is returned for comparison.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(param.GetDataSize()) + 8, 0xCC);
  param.GetData(buffer.data());
  // Nothing is written past the data size.
  for (std::size_t i = static_cast<std::size_t>(param.GetDataSize()); i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 0xCC);
  buffer.resize(static_cast<std::size_t>(param.GetDataSize()));
  return buffer;
}

// The bytes of a value as it lies in memory, in the machine's own byte order. Name the type
// explicitly where the width matters: BytesOf<int16_t>(1) gives two bytes, a plain 1 would give
// the size of an int. T must be trivially copyable.
template <class T>
std::vector<unsigned char> BytesOf(T value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The 32-digit, four-decimal record of a parameter: the digits right-aligned.
std::vector<unsigned char> ParamBcdBytes(bool negative, const std::string& digits) {
  // The second argument joins the sign bit 0x80 with the number of decimals, so a negative value
  // gets 0x84. The digits "123456" are preceded by 26 zeros to make 32. More than 32 digits would
  // make the subtraction wrap round.
  return BytesOf(MakeBcd(32, (negative ? 0x80 : 0) | 4, std::string(32 - digits.size(), '0') + digits));
}

}  // namespace

TEST(Param, NativeBuffersRoundTripInTheEngineForms) {
  const TDateTime date = EncodeDate(2008, 3, 9);
  const TDateTime time = EncodeTime(13, 45, 7, 250);
  const int32_t day = 733110;  // 2008-03-09, 0001-01-01 being day 1
  // 13:45:07.250 is 49,507 seconds after midnight, which gives 49,507,250 milliseconds.
  const int32_t msecs = ((13 * 60 + 45) * 60 + 7) * 1000 + 250;
  struct Case {
    const char* what;
    std::function<void(TParam&)> set;
    std::vector<unsigned char> native;
  };
  // Strings include their terminating zero, so "ab" takes three bytes and an empty string one. A
  // boolean takes two bytes, and a currency travels as a double. INT64_MIN is there because its
  // magnitude has no positive int64_t counterpart, so negating it before taking the digits would
  // overflow. A date-time is the day number times 86,400,000 plus the milliseconds: day 1 with
  // 1,000 gives 86,401,000.
  const Case cases[] = {
      {"string", [](TParam& p) { p.SetAsString("ab"); }, {'a', 'b', 0}},
      {"empty string", [](TParam& p) { p.SetAsString(""); }, {0}},
      {"smallint", [](TParam& p) { p.SetAsSmallInt(-2); }, BytesOf<int16_t>(-2)},
      {"word", [](TParam& p) { p.SetAsWord(65535); }, BytesOf<uint16_t>(65535)},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, BytesOf<int16_t>(1)},
      {"integer", [](TParam& p) { p.SetAsInteger(-70000); }, BytesOf<int32_t>(-70000)},
      {"largeint", [](TParam& p) { p.SetAsLargeInt(int64_t{1} << 40); }, BytesOf<int64_t>(int64_t{1} << 40)},
      {"float", [](TParam& p) { p.SetAsFloat(-1.25); }, BytesOf<double>(-1.25)},
      {"currency", [](TParam& p) { p.SetAsCurrency(Currency(12.3456)); }, BytesOf<double>(12.3456)},
      {"bcd", [](TParam& p) { p.SetAsBCD(Currency::FromScaled(-123456)); }, ParamBcdBytes(true, "123456")},
      {"bcd extremes", [](TParam& p) { p.SetAsBCD(Currency::FromScaled(INT64_MIN)); },
       ParamBcdBytes(true, "9223372036854775808")},
      {"bcd zero", [](TParam& p) { p.SetAsBCD(Currency()); }, ParamBcdBytes(false, "")},
      {"date", [&](TParam& p) { p.SetAsDate(date); }, BytesOf<int32_t>(day)},
      {"time", [&](TParam& p) { p.SetAsTime(time); }, BytesOf<int32_t>(msecs)},
      {"date-time", [&](TParam& p) { p.SetAsDateTime(date + time); },
       BytesOf<double>(double(day) * 86'400'000 + msecs)},
      {"first day", [](TParam& p) { p.SetAsDateTime(TimeStampToDateTime(TTimeStamp{1000, 1})); },
       BytesOf<double>(86'401'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TParam param;
    c.set(param);
    EXPECT_EQ(param.GetDataSize(), static_cast<int>(c.native.size()));
    EXPECT_EQ(NativeOf(param), c.native);
    TParam back;
    // The buffer does not say what it holds, so the type has to be set before SetData can
    // interpret it.
    back.SetDataType(param.DataType());
    back.SetData(c.native.data());
    EXPECT_EQ(back.DataType(), param.DataType());
    EXPECT_TRUE(back.Bound());
    EXPECT_EQ(NativeOf(back), c.native);
    if (param.DataType() == ftDate || param.DataType() == ftDateTime) {
      EXPECT_EQ(back.AsDateTime(), param.AsDateTime());
    }
  }
}

TEST(Param, DateAndTimeFitTheEightByteBuffer) {
  for (TFieldType type : {ftDate, ftTime, ftDateTime}) {
    TParam param;
    param.SetDataType(type);
    // A full date and time goes into each of the three types, the last millisecond of a leap day.
    // Since the type is set first, ftDate and ftTime are not turned into ftDateTime.
    param.SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999)));
    EXPECT_LE(param.GetDataSize(), 8);
    unsigned char buffer[8] = {};
    param.GetData(buffer);
  }
}

TEST(Param, BytesAndBlobsCarryTheirBytes) {
  TParam varBytes;
  varBytes.SetDataType(ftVarBytes);
  varBytes.SetAsString(std::string("a\0b", 3));
  // Set again because a typed setter such as SetAsString may change the type; the value stays.
  varBytes.SetDataType(ftVarBytes);
  EXPECT_EQ(varBytes.GetDataSize(), 5);
  // Two bytes of length, low byte first, precede the data: 3, 0 and then the three bytes, five in
  // all. The explicit length given to std::string keeps the zero byte in the middle.
  EXPECT_EQ(NativeOf(varBytes), (std::vector<unsigned char>{3, 0, 'a', 0, 'b'}));
  TParam back;
  back.SetDataType(ftVarBytes);
  const unsigned char native[] = {2, 0, 0xFF, 0x00};
  back.SetData(native);
  EXPECT_EQ(back.AsBlob(), std::string("\xFF\0", 2));

  TParam blob;
  blob.SetAsBlob(std::string("x\0y", 3));
  EXPECT_EQ(blob.GetDataSize(), 3);
  EXPECT_EQ(NativeOf(blob), (std::vector<unsigned char>{'x', 0, 'y'}));
  // SetData receives only a pointer, and a blob's bytes, unlike those of ftVarBytes, carry no
  // length in front. The size could not be known, so the call is refused.
  EXPECT_THROW(blob.SetData(native), EDatabaseError);
}

TEST(Param, NativeValuesOutOfRangeOrWithoutFormAreRefused) {
  TParam smallint;
  // The setter accepts 40000 although a 16-bit signed value ends at 32767; the range is checked
  // only when the native bytes are written. The word below behaves the same way with -1.
  smallint.SetAsSmallInt(40000);
  unsigned char buffer[40] = {};
  EXPECT_THROW(smallint.GetData(buffer), ERangeError);
  TParam word;
  word.SetAsWord(-1);
  EXPECT_THROW(word.GetData(buffer), ERangeError);
  TParam integer;
  // With the type fixed first, the 64-bit variant does not make the parameter ftLargeint, so
  // 8,589,934,592 has to be refused as too large for 32 bits.
  integer.SetDataType(ftInteger);
  integer.SetValue(Variant(int64_t{1} << 33));
  EXPECT_THROW(integer.GetData(buffer), ERangeError);

  TParam untyped;
  untyped.SetName("U");
  // A size of zero is not an error in itself; only asking for the bytes raises, with the
  // parameter's name in the message.
  EXPECT_EQ(untyped.GetDataSize(), 0);
  EXPECT_EQ(DatabaseMessageOf([&] { untyped.GetData(buffer); }),
            "Parameter 'U' has a data type without a native form");
}

TEST(Param, BcdRecordsOfAnyPrecisionReadAsCurrency) {
  struct Case {
    TBcd bcd;
    // The expected currency in ten-thousandths: 12.3 is 123000.
    int64_t scaled;
  };
  // Rounding to four decimals looks at the fifth digit alone. 0.123455 has a 5 there and becomes
  // 0.1235. -0.123445 has a 4 and becomes -0.1234; rounding it in two steps, first to 0.12345,
  // would wrongly end at 0.1235.
  const Case cases[] = {
      {MakeBcd(3, 1, "123"), 123000},                                      // 12.3
      {MakeBcd(3, 0x81, "123"), -123000},                                  // -12.3
      {MakeBcd(6, 6, "123455"), 1235},                                     // 0.123455: halves away from zero
      {MakeBcd(6, 0x86, "123445"), -1234},                                 // the fifth decimal alone decides
      {MakeBcd(64, 0, std::string(60, '0') + "1234"), 12'340'000},         // any precision
      {MakeBcd(19, 4, "9223372036854775807"), INT64_MAX},
      {MakeBcd(2, 0x80, "00"), 0},                                         // a signed zero
  };
  for (const Case& c : cases) {
    TParam param;
    param.SetDataType(ftBCD);
    param.SetData(&c.bcd);
    EXPECT_EQ(param.DataType(), ftBCD);
    EXPECT_TRUE(param.Bound());
    EXPECT_EQ(param.AsBCD(), Currency::FromScaled(c.scaled)) << BcdToStr(c.bcd);
  }
  // A null parameter writes zero.
  TParam null;
  null.SetDataType(ftBCD);
  EXPECT_EQ(NativeOf(null), ParamBcdBytes(false, ""));
}

TEST(Param, BcdRecordsThatAreMalformedOrTooLargeAreRefused) {
  TParam param;
  param.SetDataType(ftBCD);
  // A known value set beforehand, so that the last check can tell whether a refused record has
  // overwritten it.
  param.SetAsBCD(Currency(1));
  // One record with 65 digits, one with three decimals in only two digits, and one with a colon
  // where a digit belongs. Bad form raises EConvertError, while a well-formed number that does not
  // fit raises ERangeError.
  const TBcd malformed[] = {MakeBcd(65, 0, "1"), MakeBcd(2, 3, "12"), MakeBcd(3, 0, "1:3")};
  for (const TBcd& bcd : malformed) EXPECT_THROW(param.SetData(&bcd), EConvertError);
  // The first is one ten-thousandth above the largest currency, whose scaled value is INT64_MAX.
  const TBcd tooLarge[] = {MakeBcd(19, 4, "9223372036854775808"), MakeBcd(40, 0, std::string(40, '9'))};
  for (const TBcd& bcd : tooLarge) EXPECT_THROW(param.SetData(&bcd), ERangeError);
  // The value the parameter had stays.
  EXPECT_EQ(param.AsBCD(), Currency(1));
}

namespace {

// Gives each test a new dataset and a way to put fields into it. The tests add their fields first,
// then call Open and Edit, because the dataset refuses field values outside its editing states.
class ParamFieldTest : public ::testing::Test {
 protected:
  // Creates a field and attaches it to the dataset. A negative size leaves the size the field was
  // created with. The field number is taken from the count before the field joins, so the first
  // one gets 1.
  TField& Add(TFieldType type, const std::string& name, int size = -1) {
    TField* field = CreateFieldOfType(type, Root, name);
    if (size >= 0) field->SetSize(size);
    field->SetFieldNo(DataSet->FieldCount() + 1);
    field->SetDataSet(DataSet);
    return *field;
  }

  // Must stay declared before DataSet, whose initializer uses it; members are initialized in order
  // of declaration.
  TComponent Root{nullptr};
  TestRecordDataSet* DataSet = CreateComponent<TestRecordDataSet>(Root);
};

}  // namespace

// AssignField overwrites name, type and value and binds the parameter, but leaves its direction
// alone.
TEST_F(ParamFieldTest, AssignFieldTakesNameTypeAndValue) {
  TField& name = Add(ftString, "PoolName", 20);
  TField& code = Add(ftFixedChar, "Code", 4);
  TField& amount = Add(ftBCD, "Amount", 2);
  TField& count = Add(ftInteger, "Entries");
  DataSet->Open();
  DataSet->Edit();
  name.SetAsString("Office");
  code.SetAsString("AB");
  amount.SetAsCurrency(Currency::FromScaled(-12500));

  struct Case {
    TField* field;
    TFieldType type;
    Variant value;
  };
  const Case cases[] = {
      {&name, ftString, Variant("Office")},
      {&code, ftFixedChar, Variant("AB")},
      {&amount, ftBCD, Variant(Currency::FromScaled(-12500))},
  };
  for (const Case& c : cases) {
    TParam param;
    // Each property starts out different from what the field will give, so a property that is not
    // copied shows up. ptInputOutput is the one expected to survive.
    param.SetName("Old");
    param.SetParamType(ptInputOutput);
    param.SetAsFloat(9);
    param.AssignField(c.field);
    EXPECT_EQ(param.Name(), c.field->FieldName());
    EXPECT_EQ(param.DataType(), c.type);
    EXPECT_EQ(param.ParamType(), ptInputOutput);
    EXPECT_TRUE(param.Bound());
    EXPECT_TRUE(VarSameValue(param.Value(), c.value)) << c.field->FieldName();
  }

  // A null field gives a null, bound parameter of the field's type.
  TParam entries;
  // Start with a text value, so that the null found below must have come from the field. Entries
  // was never given a value, and the dataset reports such a field as null.
  entries.SetAsString("x");
  entries.AssignField(&count);
  EXPECT_EQ(entries.Name(), "Entries");
  EXPECT_EQ(entries.DataType(), ftInteger);
  EXPECT_TRUE(entries.IsNull());
  EXPECT_TRUE(entries.Bound());

  // The BCD field's parameter hands on the record the field holds.
  TParam money;
  money.AssignField(&amount);
  // The amount -1.25 has the scaled value -12500, so the record ends in the digits 12500 with four
  // decimals, although the field was created with size 2.
  EXPECT_EQ(NativeOf(money), ParamBcdBytes(true, "12500"));
}

// Only the type comes from the field: its own value 3 is ignored in favour of the given 7, and the
// parameter keeps its name.
TEST_F(ParamFieldTest, AssignFieldValueTakesTheTypeAndTheGivenValueOnly) {
  TField& count = Add(ftSmallint, "Count");
  DataSet->Open();
  DataSet->Edit();
  count.SetAsInteger(3);

  TParam param;
  param.SetName("Kept");
  param.AssignFieldValue(&count, Variant(7));
  EXPECT_EQ(param.Name(), "Kept");
  EXPECT_EQ(param.DataType(), ftSmallint);
  EXPECT_EQ(param.AsInteger(), 7);
  EXPECT_TRUE(param.Bound());

  // Both kinds of empty variant leave the parameter bound here, unlike SetValue, where an
  // unassigned variant unbinds it.
  for (const Variant& none : {Null(), Variant()}) {
    param.SetAsString("x");
    param.AssignFieldValue(&count, none);
    EXPECT_EQ(param.DataType(), ftSmallint);
    EXPECT_TRUE(param.IsNull());
    EXPECT_TRUE(param.Bound());
  }

  // No field: nothing changes.
  TParam untouched;
  untouched.SetName("U");
  untouched.SetAsFloat(1.5);
  // SetAsFloat has just bound the parameter, so the flag is cleared afterwards; a call with no
  // field that still bound it would then be noticed.
  untouched.SetBound(false);
  untouched.AssignField(nullptr);
  untouched.AssignFieldValue(nullptr, Variant(2));
  EXPECT_EQ(untouched.Name(), "U");
  EXPECT_EQ(untouched.DataType(), ftFloat);
  EXPECT_EQ(untouched.AsFloat(), 1.5);
  EXPECT_FALSE(untouched.Bound());
}
