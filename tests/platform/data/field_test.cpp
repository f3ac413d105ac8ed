/*
 * Drives the field classes through a small test dataset and checks what they store, what they read
 * back and what they refuse. Most tests follow one order: add fields while the dataset is closed,
 * open it, call Edit, then write, because an open dataset takes no new fields and values go into
 * the record being edited. The main test compares text written, native bytes and text read back
 * for a table of types. Others cover ranges, conversions, validation, old values, blobs and field
 * ownership. The last test works on BCD values directly, without a dataset.
 */
#include "platform/data/field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "field_test_data_set.h"
#include "platform/base/bcd.h"
#include "platform/data/bcd_field.h"
#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/bytes_field.h"
#include "platform/data/date_time_field.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_factory.h"
#include "platform/data/float_field.h"
#include "platform/data/integer_field.h"
#include "platform/data/large_int_field.h"
#include "platform/data/sql_time_stamp_field.h"
#include "platform/data/string_field.h"
#include "platform/data/wide_string_field.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives the bytes of a value as they lie in memory, so expected data follows the byte order of the
// machine running the test. T must be trivially copyable, as memcpy requires.
template <class T>
Bytes Raw(T value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty dataset.
// Root must be declared before DataSet, whose initializer uses it.
class FieldTest : public ::testing::Test {
 protected:
  // Creates a field owned by Root and joins it to the dataset, which must be closed at this point.
  // A size of -1 keeps the class's default. The number is taken before joining, while the count
  // still excludes this field, so the first field gets 1.
  TField& Add(TFieldType type, const std::string& name, int size = -1) {
    TField* field = CreateFieldOfType(type, Root, name);
    if (size >= 0) field->SetSize(size);
    field->SetFieldNo(DataSet->FieldCount() + 1);
    field->SetDataSet(DataSet);
    return *field;
  }

  TComponent Root{nullptr};
  // Owned by Root, so no test has to free it, though one does so early on purpose.
  TestRecordDataSet* DataSet = CreateComponent<TestRecordDataSet>(Root);
};

// Every field class: the text written, the native bytes the dataset receives, and the text
// read back from those bytes.
struct TNativeCase {
  TFieldType Type;
  // -1 leaves the size the class starts with, see Add.
  int Size;
  std::string Text;
  // Left empty where the bytes are not compared, as in the GUID row.
  Bytes Native;
  // Differs from Text where the field cuts or normalizes: "abcdef" in a size of 3 comes back as
  // "abc", and "f" as "False".
  std::string TextBack;
};

TEST_F(FieldTest, EveryFieldClassWritesAndReadsItsNativeBytes) {
  TBcd bcd{};
  bcd.Precision = 32;
  // The top bit is the sign and the low bits give the number of decimals. With 2 decimals the
  // final digits 0125 read as 1.25, made negative by the sign.
  bcd.SignAndPlaces = 0x80 | 2;
  bcd.Digits[14] = 0x01;  // digits 29, 30: "01"
  bcd.Digits[15] = 0x25;  // digits 31, 32: "25" -> -1.25
  Bytes bcdBytes(reinterpret_cast<unsigned char*>(&bcd), reinterpret_cast<unsigned char*>(&bcd) + sizeof bcd);
  TSQLTimeStamp stamp;
  stamp.Year = 2024;
  stamp.Month = 3;
  stamp.Day = 17;
  stamp.Hour = 12;
  stamp.Minute = 30;
  stamp.Second = 5;
  // Days are counted with 0001-01-01 as day 1. The ftDateTime row shows the same base: one second
  // into that day is 86,400,000 + 1,000 milliseconds.
  const int32_t day2024 = 738'962;  // 2024-03-17
  // Strings occupy their size plus a terminator, so size 5 gives six bytes. Fixed characters keep
  // trailing blanks in the record but lose them as text. A wide string of size 3 takes four 16-bit
  // units. ftVarBytes starts with a two-byte length, and ftTime counts milliseconds, so 1.5
  // seconds is 1500. Dates and times fill the rest of their eight bytes with zeros.
  const std::vector<TNativeCase> cases = {
      {ftString, 5, "abc", {'a', 'b', 'c', 0, 0, 0}, "abc"},
      {ftString, 3, "abcdef", {'a', 'b', 'c', 0}, "abc"},
      {ftFixedChar, 4, "ab  ", {'a', 'b', ' ', ' ', 0}, "ab"},
      {ftGuid, 38, "{00000000-0000-0000-0000-000000000001}", {}, "{00000000-0000-0000-0000-000000000001}"},
      {ftWideString, 3, "a\xE9", Concat(Concat(Raw<char16_t>(u'a'), Raw<char16_t>(u'\u00E9')), Bytes(4, 0)), "a\xE9"},
      {ftSmallint, -1, "-2", Raw<int16_t>(-2), "-2"},
      {ftWord, -1, "65535", Raw<uint16_t>(65535), "65535"},
      {ftInteger, -1, "-100000", Raw<int32_t>(-100000), "-100000"},
      {ftAutoInc, -1, "7", Raw<int32_t>(7), "7"},
      {ftLargeint, -1, "-5000000000", Raw<int64_t>(-5'000'000'000), "-5000000000"},
      {ftBoolean, -1, "True", Raw<uint16_t>(1), "True"},
      {ftBoolean, -1, "f", Raw<uint16_t>(0), "False"},
      {ftFloat, -1, "2.5", Raw<double>(2.5), "2.5"},
      {ftCurrency, -1, "12.3456", Raw<double>(12.3456), "12.3456"},
      {ftBCD, 2, "-1.25", bcdBytes, "-1.25"},
      {ftDate, -1, "2024-03-17", Concat(Raw<int32_t>(day2024), Bytes(4, 0)), "2024-03-17"},
      {ftTime, -1, "00:00:01.5", Concat(Raw<int32_t>(1500), Bytes(4, 0)), "00:00:01.500"},
      {ftDateTime, -1, "0001-01-01 00:00:01", Raw<double>(86'401'000.0), "0001-01-01 00:00:01"},
      {ftTimeStamp, -1, "2024-03-17 12:30:05", Raw(stamp), "2024-03-17 12:30:05"},
      {ftBytes, 4, std::string("\x01\x02", 2), {1, 2, 0, 0}, std::string("\x01\x02\x00\x00", 4)},
      {ftVarBytes, 4, std::string("\x01\x02\x03", 3), {3, 0, 1, 2, 3, 0}, std::string("\x01\x02\x03", 3)},
      {ftMemo, 0, "memo text", {'m', 'e', 'm', 'o', ' ', 't', 'e', 'x', 't'}, "memo text"},
      {ftBlob, 0, std::string("\x00\xFF", 2), {0, 0xFF}, std::string("\x00\xFF", 2)},
      {ftGraphic, 0, "GIF", {'G', 'I', 'F'}, "GIF"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TNativeCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ", type " + std::to_string(c.Type));
    // Fields from earlier rows stay in the dataset, so each row needs a name of its own.
    TField& field = Add(c.Type, "F" + std::to_string(i), c.Size);
    DataSet->Open();
    DataSet->Edit();
    EXPECT_TRUE(field.IsNull());
    EXPECT_TRUE(VarIsNull(field.Value()));
    EXPECT_EQ(field.AsString(), "");
    field.SetAsString(c.Text);
    if (!c.Native.empty()) {
      EXPECT_EQ(DataSet->Native(field), c.Native);
    }
    EXPECT_FALSE(field.IsNull());
    EXPECT_EQ(field.AsString(), c.TextBack);
    // Reading the native bytes alone gives the same value.
    Bytes native = DataSet->Native(field);
    // Emptying the record goes around the field, so a blob's own modified flag has to be reset by
    // hand before the field can be expected to read as null.
    DataSet->Current.clear();
    if (auto* blob = dynamic_cast<TBlobField*>(&field)) blob->SetModified(false);
    EXPECT_TRUE(field.IsNull());
    // Puts the bytes back without any text conversion, so the next check rests on decoding alone.
    DataSet->SetNative(field, native);
    EXPECT_EQ(field.AsString(), c.TextBack);
    // Value round trip.
    Variant value = field.Value();
    // Cleared first, so that only SetValue can have brought the text back.
    field.Clear();
    EXPECT_TRUE(field.IsNull());
    field.SetValue(value);
    EXPECT_EQ(field.AsString(), c.TextBack);
    field.SetValue(Null());
    EXPECT_TRUE(field.IsNull());
    // The next row can only add its field to a closed dataset.
    DataSet->Close();
  }
}

TEST_F(FieldTest, DefaultFieldsFollowTheirDefinitions) {
  DataSet->FieldDefs().Add("Name", ftString, 30, true);
  DataSet->FieldDefs().Add("Amount", ftBCD, 2);
  // Precision is set separately, as the size given to Add is the number of decimals.
  DataSet->FieldDefs().Items(1).SetPrecision(10);
  DataSet->FieldDefs().Add("Code", ftFixedChar, 3);
  DataSet->FieldDefs().Add("Notes", ftMemo);
  // A hidden column gets no field, so five definitions produce four fields.
  DataSet->FieldDefs().Add("Hidden", ftInteger).SetAttributes(TFieldAttributes{faHiddenCol});
  DataSet->CreateFields();
  ASSERT_EQ(DataSet->FieldCount(), 4);
  TField& name = DataSet->FieldByName("NAME");
  EXPECT_NE(dynamic_cast<TStringField*>(&name), nullptr);
  EXPECT_EQ(name.Size(), 30);
  // Thirty characters and the terminator.
  EXPECT_EQ(name.DataSize(), 31);
  EXPECT_TRUE(name.Required());
  EXPECT_EQ(name.FieldNo(), 1);
  EXPECT_TRUE(name.DefaultField());
  // Default fields belong to the dataset, while the persistent field further down belongs to Root.
  EXPECT_EQ(name.Owner(), DataSet);
  auto& amount = dynamic_cast<TBCDField&>(DataSet->FieldByName("Amount"));
  EXPECT_EQ(amount.Precision(), 10);
  EXPECT_EQ(amount.Size(), 2);
  EXPECT_EQ(DataSet->FieldByName("Code").DataType(), ftFixedChar);
  EXPECT_EQ(DataSet->FieldByName("Notes").DataType(), ftMemo);
  // Found by field number, which starts at 1: "Code" is the third definition.
  EXPECT_EQ(DataSet->FieldByNumber(3), &DataSet->FieldByName("Code"));
  EXPECT_EQ(DataSet->FindField("Hidden"), nullptr);
  try {
    DataSet->FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nope' not found");
  }

  // A persistent field survives DestroyFields; the default ones go.
  auto* persistent = CreateComponent<TIntegerField>(Root);
  persistent->SetFieldName("Kept");
  persistent->SetDataSet(DataSet);
  EXPECT_FALSE(persistent->DefaultField());
  DataSet->DestroyFields();
  ASSERT_EQ(DataSet->FieldCount(), 1);
  EXPECT_EQ(&DataSet->Fields()[0], persistent);
}

TEST_F(FieldTest, FieldListRefusesMissingAndDuplicateNames) {
  Add(ftInteger, "A");
  auto* other = CreateComponent<TIntegerField>(Root);
  EXPECT_THROW(other->SetDataSet(DataSet), EDatabaseError);  // no name
  // Differs from the existing "A" only in case, which is enough to clash.
  other->SetFieldName("a");
  try {
    other->SetDataSet(DataSet);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate field name 'a'");
  }
  EXPECT_EQ(DataSet->FieldCount(), 1);
  DataSet->Open();
  // The name is valid and unused now, so the open dataset is the only reason left to refuse. The
  // same call succeeds after Close.
  other->SetFieldName("B");
  EXPECT_THROW(other->SetDataSet(DataSet), EDatabaseError);  // open dataset
  DataSet->Close();
  other->SetDataSet(DataSet);
  EXPECT_EQ(DataSet->FieldCount(), 2);
  FreeComponent(other);  // leaves the list
  EXPECT_EQ(DataSet->FieldCount(), 1);
}

TEST_F(FieldTest, FieldsOutliveTheirDatasetWhenOwnedElsewhere) {
  auto* field = CreateComponent<TIntegerField>(Root);
  field->SetFieldName("A");
  field->SetDataSet(DataSet);
  // Root owns the field, so it survives. Freeing the dataset has to reset the field's pointer to
  // it, and later access then reports an error instead of using freed memory.
  FreeComponent(DataSet);
  EXPECT_EQ(field->DataSet(), nullptr);
  try {
    field->AsInteger();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'A' has no dataset");
  }
}

TEST_F(FieldTest, IntegerRangesAreChecked) {
  struct TCase {
    TFieldType Type;
    // 64 bits wide, so a row can hold values just outside the 16-bit and 32-bit ranges.
    int64_t Value;
    bool Accepted;
    std::string Message;
  };
  // Rows sit on the limits: 32767 is the last small integer accepted and 32768 the first refused.
  // The message quotes the value, the field and the range.
  const std::vector<TCase> cases = {
      {ftSmallint, 32767, true, ""},
      {ftSmallint, 32768, false, "32768 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
      {ftWord, -1, false, "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
      {ftInteger, 2147483648, false,
       "2147483648 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647"},
      {ftInteger, -2147483648, true, ""},
      {ftLargeint, INT64_MIN, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TField& field = Add(c.Type, "F");
    DataSet->Open();
    DataSet->Edit();
    if (c.Accepted) {
      field.SetAsLargeInt(c.Value);
      EXPECT_EQ(field.AsLargeInt(), c.Value);
    } else {
      try {
        field.SetAsLargeInt(c.Value);
        FAIL();
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
      // A refused value leaves the field as it was, here still null.
      EXPECT_TRUE(field.IsNull());
    }
    DataSet->Close();
    // Each row reuses the name "F", so the field must leave the dataset before the next one joins.
    FreeComponent(&field);
  }
  auto& limited = dynamic_cast<TIntegerField&>(Add(ftInteger, "L"));
  // Limits set on a field narrow the range of its type: 11 fits an integer but not 1 to 10.
  limited.SetMinValue(1);
  limited.SetMaxValue(10);
  DataSet->Open();
  DataSet->Edit();
  EXPECT_THROW(limited.SetAsInteger(11), EDatabaseError);
  // The even neighbour of 9.5 is 10, which equals the maximum and is still accepted.
  limited.SetAsFloat(9.5);  // rounds half to even
  EXPECT_EQ(limited.AsInteger(), 10);
}

TEST_F(FieldTest, ConversionsAndTheirFailures) {
  TField& text = Add(ftString, "S", 10);
  TField& number = Add(ftInteger, "I");
  TField& flag = Add(ftBoolean, "B");
  TField& when = Add(ftDate, "D");
  TField& amount = Add(ftBCD, "M", 2);
  DataSet->Open();
  DataSet->Edit();
  text.SetAsString("42");
  EXPECT_EQ(text.AsInteger(), 42);
  text.SetAsString("x");
  // A string field accepts any text and fails only when read as another type. The integer field
  // below refuses bad text as it is written, with an error naming the field.
  EXPECT_THROW(text.AsInteger(), EConvertError);
  EXPECT_THROW(text.AsFloat(), EConvertError);
  EXPECT_THROW(text.AsDateTime(), EConvertError);
  text.SetAsBoolean(true);
  EXPECT_EQ(text.AsString(), "T");
  EXPECT_TRUE(text.AsBoolean());
  try {
    number.SetAsString("abc");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value for field 'I'");
  }
  // Empty text means no value, so it clears the number instead of failing to convert.
  number.SetAsString("");
  EXPECT_TRUE(number.IsNull());
  try {
    number.AsBoolean();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot access field 'I' as type Boolean");
  }
  EXPECT_THROW(flag.SetAsString("maybe"), EDatabaseError);
  // Part of the word is enough, in any case: "tr" begins "True", while "maybe" begins neither
  // word.
  flag.SetAsString("tr");
  EXPECT_TRUE(flag.AsBoolean());
  EXPECT_THROW(when.SetAsString("17.3.2024"), EConvertError);
  // 0.75 of a day is 18:00, which the date field drops.
  when.SetAsDateTime(EncodeDate(2024, 3, 17) + 0.75);
  EXPECT_EQ(when.AsDateTime(), EncodeDate(2024, 3, 17));  // a date keeps the day
  // The double nearest to 1.005 lies slightly below it, so rounding its exact binary value would
  // give 1.00. The expected result follows the decimal reading.
  amount.SetAsFloat(1.005);
  EXPECT_EQ(amount.AsString(), "1.01");  // two decimals, halves away from zero
  // Currency is scaled by 10,000, so this is -12.3456. Two decimals make it -12.35, or -123500
  // scaled.
  amount.SetAsCurrency(Currency::FromScaled(-123456));
  EXPECT_EQ(amount.AsCurrency(), Currency::FromScaled(-123500));
  // AssignValue picks the accessor by the value's type.
  number.AssignValue(Variant(int64_t{12}));
  EXPECT_EQ(number.AsInteger(), 12);
  number.AssignValue(Variant("13"));
  EXPECT_EQ(number.AsInteger(), 13);
  number.AssignValue(Null());
  EXPECT_TRUE(number.IsNull());
  // Assign copies another field's value.
  number.Assign(&amount);
  EXPECT_EQ(number.AsInteger(), -12);
}

TEST_F(FieldTest, MalformedNativeDataIsRefused) {
  TField& bytes = Add(ftVarBytes, "V", 2);
  TField& time = Add(ftTime, "T");
  TField& amount = Add(ftBCD, "M", 2);
  DataSet->Open();
  // The bad length is not noticed here but when the field is read.
  DataSet->SetNative(bytes, {9, 0, 1, 2});  // length 9 in a 2-byte field
  EXPECT_THROW(bytes.AsString(), EDatabaseError);
  // Valid times end one millisecond before a full day, so this is the first value out of range.
  DataSet->SetNative(time, Concat(Raw<int32_t>(MSecsPerDay), Bytes(4, 0)));
  EXPECT_THROW(time.AsDateTime(), EConvertError);
  // Every half byte is 15, which is no decimal digit.
  Bytes bad(34, 0xFF);
  DataSet->SetNative(amount, bad);
  EXPECT_THROW(amount.AsCurrency(), EDatabaseError);
}

TEST_F(FieldTest, ReadOnlyRequiredAndValidation) {
  TField& name = Add(ftString, "Name", 10);
  TField& id = Add(ftInteger, "Id");
  DataSet->Open();
  DataSet->Edit();
  // Read-only is a matter of the single field: the dataset is in edit state and the other field
  // can still be changed.
  id.SetReadOnly(true);
  EXPECT_FALSE(id.CanModify());
  EXPECT_TRUE(name.CanModify());
  try {
    id.SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Id' cannot be modified");
  }
  name.SetRequired(true);
  // The missing-value message shows the display label in place of the field name. The check comes
  // with Post, not with SetRequired, and the failed Post leaves the record editable for the writes
  // below.
  name.SetDisplayLabel("Player name");
  try {
    DataSet->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Player name' must have a value");
  }
  // OnValidate sees the value being written and can refuse it.
  std::string seen;
  // The handler runs before the value is stored, yet AsString already returns the new one.
  // Throwing from it cancels the write, so the field keeps "good" and OnChange is not called.
  name.OnValidate = [&seen](TField& field) {
    seen = field.AsString();
    if (seen == "bad") DatabaseError("refused");
  };
  int changes = 0;
  name.OnChange = [&changes](TField&) { ++changes; };
  name.SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(DataSet->Modified());
  EXPECT_THROW(name.SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(name.AsString(), "good");
  EXPECT_EQ(changes, 1);
  // Passes this time because the required field has a value.
  DataSet->Post();
  DataSet->Close();
  name.SetSize(5);
  EXPECT_THROW(name.SetSize(-1), EDatabaseError);
}

TEST_F(FieldTest, OldValueReadsThroughTheTemporaryState) {
  TField& score = Add(ftInteger, "Score");
  DataSet->Open();
  DataSet->Edit();
  score.SetAsInteger(3);
  // Posting makes 3 the stored value, which the next Edit takes as the old one.
  DataSet->Post();
  DataSet->Edit();
  score.SetAsInteger(5);
  // Reading the old value switches the dataset's state for a moment. The checks after it make sure
  // that the current value and dsEdit are both back.
  EXPECT_EQ(score.OldValue().AsInteger(), 3);
  EXPECT_EQ(score.Value().AsInteger(), 5);
  EXPECT_EQ(DataSet->State(), dsEdit);
  EXPECT_EQ(score.CurValue().AsInteger(), 5);
  // Writes through a temporary state as well, and must return to dsEdit.
  score.SetNewValue(Variant(6));
  EXPECT_EQ(score.AsInteger(), 6);
  EXPECT_EQ(DataSet->State(), dsEdit);
}

TEST_F(FieldTest, BlobFieldsTrackModificationAndStreams) {
  auto& memo = dynamic_cast<TBlobField&>(Add(ftMemo, "Notes"));
  DataSet->Open();
  DataSet->Edit();
  EXPECT_TRUE(memo.IsNull());
  memo.SetAsString("hello");
  EXPECT_TRUE(memo.Modified());
  EXPECT_EQ(memo.BlobSize(), 5);
  EXPECT_EQ(memo.Value().AsString(), "hello");
  TMemoryStream out;
  memo.SaveToStream(out);
  EXPECT_EQ(out.Size(), 5);
  // Emptied so that the text found after loading can only come from the stream.
  memo.Clear();
  EXPECT_TRUE(memo.IsNull());
  // Saving moved the stream's position to its end, so it is set back to the start before loading.
  out.SetPosition(0);
  memo.LoadFromStream(out);
  EXPECT_EQ(memo.AsString(), "hello");
}

TEST_F(FieldTest, WideStringsConvertToWindows1252) {
  auto& wide = dynamic_cast<TWideStringField&>(Add(ftWideString, "W", 4));
  DataSet->Open();
  DataSet->Edit();
  // The field holds four units, so the fifth character is cut. Wide text keeps both special signs,
  // while the narrow text turns the euro into byte 80 and the CJK sign into a question mark.
  wide.SetAsWideString(u"\u20AC\u4E2Dxyz");  // the euro sign exists in Windows-1252, the CJK sign not
  EXPECT_EQ(wide.AsWideString(), u"\u20AC\u4E2Dxy");
  EXPECT_EQ(wide.AsString(), "\x80?xy");
}

TEST_F(FieldTest, StringsOfEverySizeRoundTripAndAreCutAtTheirSize) {
  // Sizes on both sides of the length that still moves through the stack.
  const int sizes[] = {1, 20, 254, 255, 256, 257, 1000, 8192};
  std::vector<TField*> fields;
  // The fields all share one record, so a write running past its field could reach a neighbour.
  for (const int size : sizes) fields.push_back(&Add(ftString, "S" + std::to_string(size), size));
  DataSet->Open();
  DataSet->Edit();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    // Each field gets its own letter, which makes bytes from another field visible.
    const std::string fits(static_cast<std::size_t>(sizes[i]), static_cast<char>('a' + i));
    fields[i]->SetAsString(fits);
    EXPECT_EQ(fields[i]->AsString(), fits);
    // Text that is too long is cut without an error.
    fields[i]->SetAsString(fits + "overflow");
    EXPECT_EQ(fields[i]->AsString(), fits);
    // A short value after a long one must not show the old tail.
    fields[i]->SetAsString("x");
    EXPECT_EQ(fields[i]->AsString(), "x");
  }
}

TEST(BcdTest, CurrencyRoundTripsAndRefusesOverflow) {
  TBcd bcd;
  // The amount is 12345.6789. Its nine digits get a leading zero to fill a precision of 10, packed
  // two to a byte as 01 23 45 67 89.
  ASSERT_TRUE(CurrToBCD(Currency::FromScaled(123456789), bcd, 10, 4));
  EXPECT_EQ(bcd.Precision, 10);
  EXPECT_EQ(bcd.SignAndPlaces, 4);
  EXPECT_EQ(bcd.Digits[0], 0x01);
  EXPECT_EQ(bcd.Digits[4], 0x89);
  Currency back;
  ASSERT_TRUE(BCDToCurr(bcd, back));
  EXPECT_EQ(back, Currency::FromScaled(123456789));
  EXPECT_EQ(BcdToStr(bcd), "12345.6789");
  // Eight digits with four decimals leave four for the whole part, and 12345 needs five, so the
  // conversion reports failure.
  EXPECT_FALSE(CurrToBCD(Currency::FromScaled(123456789), bcd, 8, 4));
  // The lowest 64-bit value has no positive counterpart in the same type, so converting it by
  // simple negation would overflow.
  ASSERT_TRUE(CurrToBCD(Currency::FromScaled(INT64_MIN), bcd, 32, 4));
  ASSERT_TRUE(BCDToCurr(bcd, back));
  EXPECT_EQ(back, Currency::FromScaled(INT64_MIN));
  ASSERT_TRUE(CurrToBCD(Currency::FromScaled(-4), bcd, 5, 2));  // -0.0004 rounds to zero
  // Exactly 2 means the sign bit is clear: a negative amount that rounds to zero must not become a
  // negative zero.
  EXPECT_EQ(bcd.SignAndPlaces, 2);
  EXPECT_DOUBLE_EQ(BcdToDouble(bcd), 0.0);
}

}  // namespace
