/*
 * Pins which operand types each operator and cast accepts, and which type, subtype, size and scale
 * the result gets. The check functions give the verdict and the result functions are separate from
 * them, so the table test asks for a result only after a pair has been accepted. UpdateBinaryToken
 * brings the results together: it reads the operator in a node and the types of two operands, and
 * writes type, size and scale into the node.
 */
#include "db/support/expr/expression_type_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the rule table: an operator, the type and subtype of both operands, and what is
// expected. The rows fill the fields by position, so a change of field order has to be carried
// through all of them.
struct TBinaryCase {
  TExpOperator Op;
  TDataType Left;
  TDataSubType LeftSub;
  TDataType Right;
  TDataSubType RightSub;
  // When false, the two result fields of the row are not compared with anything.
  bool Accepted;
  TDataType Result;
  TDataSubType ResultSub;
};

// The types that the loops below try as an operand or as the source of a cast. The list is kept by
// hand, so a new data type is covered there only once it is added here.
const std::vector<TDataType> AllTypes{dtUnknown, dtString, dtDate,  dtBlob,      dtBoolean, dtSmallInt,
                                      dtInteger, dtFloat,  dtBCD,   dtBytes,     dtTime,    dtTimeStamp,
                                      dtWord,    dtVarBytes, dtLargeInt};

}  // namespace

TEST(ExpressionTypeRules, BinaryPairsResultsAndSubtypes) {
  // Order matters in many rows. A whole number may stand on either side of a date in a sum, but
  // only on the right in a subtraction, and a timestamp minus a date is accepted while a date
  // minus a timestamp is not. In mixed arithmetic FLOAT wins over BCD, and BCD over the integers.
  // Money survives on either side of * and +, but for - and / only as the left operand, and an
  // sbAutoInc left operand drops it.
  const TBinaryCase cases[] = {
      // NULL on the left is refused, on the right accepted wherever the left is.
      {eoEQ, dtUnknown, sbNone, dtInteger, sbNone, false, dtBoolean, sbNone},
      {eoEQ, dtInteger, sbNone, dtUnknown, sbNone, true, dtBoolean, sbNone},
      {eoGT, dtBoolean, sbNone, dtUnknown, sbNone, false, dtBoolean, sbNone},
      {eoEQ, dtBoolean, sbNone, dtBoolean, sbNone, true, dtBoolean, sbNone},
      {eoLT, dtBytes, sbNone, dtBytes, sbNone, false, dtBoolean, sbNone},
      {eoNE, dtBytes, sbNone, dtBytes, sbNone, true, dtBoolean, sbNone},
      {eoEQ, dtVarBytes, sbNone, dtVarBytes, sbNone, false, dtBoolean, sbNone},
      // Memos compare with strings; other BLOBs only with NULL.
      {eoEQ, dtBlob, sbMemo, dtString, sbNone, true, dtBoolean, sbNone},
      {eoLE, dtString, sbNone, dtBlob, sbMemo, true, dtBoolean, sbNone},
      {eoEQ, dtString, sbNone, dtBlob, sbGraphic, false, dtBoolean, sbNone},
      {eoEQ, dtBlob, sbBinary, dtBlob, sbBinary, false, dtBoolean, sbNone},
      {eoEQ, dtBlob, sbFormattedMemo, dtUnknown, sbNone, true, dtBoolean, sbNone},
      {eoEQ, dtDate, sbNone, dtTimeStamp, sbNone, true, dtBoolean, sbNone},
      {eoEQ, dtDate, sbNone, dtTime, sbNone, false, dtBoolean, sbNone},
      {eoEQ, dtTime, sbNone, dtTime, sbNone, true, dtBoolean, sbNone},
      {eoGE, dtWord, sbNone, dtBCD, sbNone, true, dtBoolean, sbNone},
      {eoEQ, dtInteger, sbNone, dtString, sbNone, false, dtBoolean, sbNone},
      {eoAND, dtBoolean, sbNone, dtBoolean, sbNone, true, dtBoolean, sbNone},
      {eoOR, dtBoolean, sbNone, dtUnknown, sbNone, true, dtBoolean, sbNone},
      {eoAND, dtInteger, sbNone, dtBoolean, sbNone, false, dtBoolean, sbNone},
      // Concatenation and arithmetic.
      {eoADD, dtString, sbNone, dtString, sbNone, true, dtString, sbNone},
      {eoADD, dtString, sbNone, dtBlob, sbMemo, true, dtBlob, sbMemo},
      {eoADD, dtBlob, sbMemo, dtString, sbNone, true, dtBlob, sbMemo},
      {eoADD, dtBlob, sbGraphic, dtString, sbNone, false, dtBlob, sbMemo},
      {eoADD, dtBlob, sbGraphic, dtUnknown, sbNone, true, dtUnknown, sbMemo},
      {eoSUB, dtBlob, sbMemo, dtUnknown, sbNone, false, dtUnknown, sbNone},
      {eoADD, dtString, sbNone, dtInteger, sbNone, false, dtUnknown, sbNone},
      {eoADD, dtDate, sbNone, dtInteger, sbNone, true, dtDate, sbNone},
      {eoADD, dtSmallInt, sbNone, dtTimeStamp, sbNone, true, dtTimeStamp, sbNone},
      {eoADD, dtLargeInt, sbNone, dtTime, sbNone, true, dtTime, sbNone},
      {eoADD, dtFloat, sbNone, dtDate, sbNone, false, dtUnknown, sbNone},
      {eoADD, dtDate, sbNone, dtDate, sbNone, false, dtUnknown, sbNone},
      {eoSUB, dtDate, sbNone, dtDate, sbNone, true, dtInteger, sbNone},
      {eoSUB, dtTime, sbNone, dtTime, sbNone, true, dtInteger, sbNone},
      {eoSUB, dtTimeStamp, sbNone, dtTimeStamp, sbNone, true, dtFloat, sbNone},
      {eoSUB, dtTimeStamp, sbNone, dtTime, sbNone, true, dtInteger, sbNone},
      {eoSUB, dtTimeStamp, sbNone, dtDate, sbNone, true, dtInteger, sbNone},
      {eoSUB, dtDate, sbNone, dtTimeStamp, sbNone, false, dtUnknown, sbNone},
      {eoSUB, dtInteger, sbNone, dtDate, sbNone, false, dtUnknown, sbNone},
      {eoSUB, dtDate, sbNone, dtWord, sbNone, true, dtDate, sbNone},
      {eoMUL, dtSmallInt, sbNone, dtWord, sbNone, true, dtInteger, sbNone},
      {eoMUL, dtInteger, sbNone, dtLargeInt, sbNone, true, dtLargeInt, sbNone},
      {eoMUL, dtBCD, sbNone, dtFloat, sbNone, true, dtFloat, sbNone},
      {eoMUL, dtLargeInt, sbNone, dtBCD, sbNone, true, dtBCD, sbNone},
      {eoMUL, dtDate, sbNone, dtInteger, sbNone, false, dtUnknown, sbNone},
      {eoDIV, dtInteger, sbNone, dtInteger, sbNone, true, dtFloat, sbNone},
      {eoDIV, dtLargeInt, sbNone, dtBCD, sbNone, true, dtBCD, sbNone},
      {eoDIV, dtBCD, sbNone, dtInteger, sbNone, true, dtBCD, sbNone},
      {eoDIV, dtInteger, sbNone, dtUnknown, sbNone, true, dtUnknown, sbNone},
      {eoMOD, dtInteger, sbNone, dtInteger, sbNone, false, dtUnknown, sbNone},
      {eoREM, dtInteger, sbNone, dtUnknown, sbNone, false, dtUnknown, sbNone},
      {eoADD, dtBoolean, sbNone, dtBoolean, sbNone, false, dtUnknown, sbNone},
      // Money.
      {eoMUL, dtFloat, sbMoney, dtInteger, sbNone, true, dtFloat, sbMoney},
      {eoMUL, dtInteger, sbNone, dtFloat, sbMoney, true, dtFloat, sbMoney},
      {eoADD, dtInteger, sbNone, dtFloat, sbMoney, true, dtFloat, sbMoney},
      {eoSUB, dtInteger, sbNone, dtFloat, sbMoney, true, dtFloat, sbNone},
      {eoDIV, dtInteger, sbNone, dtFloat, sbMoney, true, dtFloat, sbNone},
      {eoDIV, dtFloat, sbMoney, dtInteger, sbNone, true, dtFloat, sbMoney},
      {eoMUL, dtInteger, sbAutoInc, dtFloat, sbMoney, true, dtFloat, sbNone},
      {eoEQ, dtFloat, sbMoney, dtFloat, sbMoney, true, dtBoolean, sbNone},
  };
  for (const auto& c : cases) {
    // Names the row by its numbers in a failure message, since the loop goes on to the next row
    // after a failed expectation.
    SCOPED_TRACE(testing::Message() << "op " << int(c.Op) << " " << int(c.Left) << "/" << int(c.LeftSub) << " "
                                    << int(c.Right) << "/" << int(c.RightSub));
    EXPECT_EQ(CheckBinaryTypes(c.Op, c.Left, c.LeftSub, c.Right, c.RightSub), c.Accepted);
    if (!c.Accepted) continue;
    // The type is worked out without the subtypes, which matter only to the verdict and to the
    // result's subtype. So a graphic BLOB plus NULL has the unknown type but the memo subtype.
    EXPECT_EQ(GetBinaryResultDataType(c.Op, c.Left, c.Right), c.Result);
    EXPECT_EQ(GetBinaryResultSubType(c.Op, c.Left, c.LeftSub, c.Right, c.RightSub), c.ResultSub);
  }
}

TEST(ExpressionTypeRules, NullIsNeverALeftOperandAndVarBytesNeverAnOperand) {
  for (TExpOperator op : {eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoAND, eoOR, eoADD, eoSUB, eoMUL, eoDIV}) {
    // Runs the two fixed rules over the whole type list, so they also hold for pairs that the
    // table above leaves out. The subtype stays sbNone throughout.
    for (TDataType right : AllTypes) {
      EXPECT_FALSE(CheckBinaryTypes(op, dtUnknown, sbNone, right, sbNone)) << int(op) << " " << int(right);
      EXPECT_FALSE(CheckBinaryTypes(op, dtVarBytes, sbNone, right, sbNone)) << int(op) << " " << int(right);
      // Here the loop's type is the left operand, in spite of its name, and VARBYTES the right
      // one.
      EXPECT_FALSE(CheckBinaryTypes(op, right, sbNone, dtVarBytes, sbNone)) << int(op) << " " << int(right);
    }
  }
}

TEST(ExpressionTypeRules, UnaryOperators) {
  EXPECT_TRUE(CheckUnaryTypes(eoPLUS, dtWord));
  EXPECT_FALSE(CheckUnaryTypes(eoMINUS, dtWord));
  // Unlike on the left of a binary operator, NULL is accepted as the operand of a unary minus.
  EXPECT_TRUE(CheckUnaryTypes(eoMINUS, dtUnknown));
  EXPECT_TRUE(CheckUnaryTypes(eoMINUS, dtTime));
  EXPECT_FALSE(CheckUnaryTypes(eoMINUS, dtString));
  EXPECT_TRUE(CheckUnaryTypes(eoNOT, dtBoolean));
  EXPECT_FALSE(CheckUnaryTypes(eoNOT, dtInteger));
  // A binary operator is refused here even for a type it could work on.
  EXPECT_FALSE(CheckUnaryTypes(eoADD, dtInteger));
  EXPECT_EQ(GetUnaryResultDataType(eoMINUS, dtBCD), dtBCD);
  // Minus hands on the type and the subtype of its operand, so negated money is still money. NOT,
  // checked last, drops the subtype.
  EXPECT_EQ(GetUnaryResultSubType(eoMINUS, dtFloat, sbMoney), sbMoney);
  EXPECT_EQ(GetUnaryResultDataType(eoNOTBLANK, dtBoolean), dtBoolean);
  EXPECT_EQ(GetUnaryResultSubType(eoNOT, dtBoolean, sbMoney), sbNone);
}

TEST(ExpressionTypeRules, Casts) {
  // The target type comes first and the source second. The rules are not symmetric: a BOOLEAN can
  // be made from a BCD value but not from a float, and can be turned into a SMALLINT but not into
  // an INTEGER.
  EXPECT_FALSE(CheckCastTypes(dtBoolean, dtFloat));
  EXPECT_TRUE(CheckCastTypes(dtBoolean, dtBCD));
  EXPECT_FALSE(CheckCastTypes(dtInteger, dtDate));
  EXPECT_FALSE(CheckCastTypes(dtInteger, dtBoolean));
  EXPECT_TRUE(CheckCastTypes(dtSmallInt, dtBoolean));
  EXPECT_TRUE(CheckCastTypes(dtDate, dtTimeStamp));
  EXPECT_FALSE(CheckCastTypes(dtDate, dtTime));
  EXPECT_FALSE(CheckCastTypes(dtTime, dtDate));
  EXPECT_TRUE(CheckCastTypes(dtTimeStamp, dtTime));
  EXPECT_TRUE(CheckCastTypes(dtLargeInt, dtVarBytes));
  // Strings and VARBYTES can be made from all the listed types, the unknown type of NULL included,
  // while the unknown type itself is no target for a cast.
  for (TDataType source : AllTypes) {
    EXPECT_TRUE(CheckCastTypes(dtString, source));
    EXPECT_TRUE(CheckCastTypes(dtVarBytes, source));
    EXPECT_FALSE(CheckCastTypes(dtUnknown, source));
  }
}

TEST(ExpressionTypeRules, ResultSizeAndScale) {
  // The three tokens are reused from step to step, so a step starts with whatever the earlier ones
  // left in them. Fields that are not set again, such as the operands' sizes, keep their old
  // values.
  TExpToken node, left, right;
  node.Operator = eoADD;
  left.DataType = right.DataType = dtString;
  // String sizes include the terminating zero: 11 and 21 stand for 10 and 20 characters, which
  // makes 30 characters and one zero, 31 in all.
  left.DataSize = 11;
  right.DataSize = 21;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtString);
  EXPECT_EQ(node.DataSize, 31) << "one terminating zero for both";

  left.DataType = right.DataType = dtBCD;
  // The sum takes the larger scale, 4. The operands still have the string sizes 11 and 21, so the
  // 34 bytes come from the BCD type and not from them.
  left.Scale = 2;
  right.Scale = 4;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtBCD);
  EXPECT_EQ(node.DataSize, 34);
  EXPECT_EQ(node.Scale, 4);

  // The operands keep their scales of 2 and 4 from the step before, yet an integer result must
  // come out with scale 0.
  left.DataType = dtSmallInt;
  right.DataType = dtWord;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtInteger);
  EXPECT_EQ(node.DataSize, 4);
  EXPECT_EQ(node.Scale, 0);

  node.Operator = eoEQ;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtBoolean);
  // A truth value takes two bytes, whatever the size of the operands compared.
  EXPECT_EQ(node.DataSize, 2);

  node.Operator = eoSUB;
  left.DataType = right.DataType = dtTimeStamp;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtFloat);
  EXPECT_EQ(node.DataSize, 8);

  node.Operator = eoMUL;
  left.DataType = dtInteger;
  right.DataType = dtUnknown;
  // Size 5 and scale 3 differ from what the step before left in the node, so finding them
  // afterwards shows that the update did not write them.
  node.SetDataSize(5);
  node.Scale = 3;
  UpdateBinaryToken(node, left, right);
  EXPECT_EQ(node.DataType, dtUnknown);
  EXPECT_EQ(node.DataSize, 5) << "a NULL result keeps its size and scale";
  EXPECT_EQ(node.Scale, 3);
}
