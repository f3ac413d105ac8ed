/*
 * Checks how expression trees become byte records and are read back, in the current layout and in
 * an older one. A tree is parsed or built by hand, packed into a vector, unpacked and compared
 * with its source; for the older layout it is first converted to an older shape and converted back
 * after reading. Other tests feed in damaged, random or too deep input and expect an engine error
 * instead of a tree. Nodes come from a shared pool, so trees are held in TExpTokenTree, and the
 * in-use count shows whether a refusal gave back what it had taken.
 */
#include "db/support/expr/exp_token_packing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expr_test_support.h"
#include "platform/base/byte_order.h"

using expr_test::AllOptions;
using expr_test::Parse;
using expr_test::Prefix;
using expr_test::Raised;
using kestrova::TExpTokenTree;

namespace {

// Builds a constant without the parser, so that its text and value are known exactly. With the
// text "1" its current record is 111 bytes long, and each further character adds one.
TExpTokenTree IntegerConstant(const std::string& text, int32_t value) {
  TExpTokenTree node = kestrova::NewExpToken();
  node->NodeClass = enCONST;
  node->Text = text;
  node->DataType = dtInteger;
  node->SetDataSize(4);
  std::memcpy(node->ValueBuffer.get(), &value, 4);
  return node;
}

// The item at position: its length, and the position after it.
int32_t ItemAt(const std::vector<uint8_t>& buffer, int32_t& position) {
  // An item is a four-byte little-endian length followed by that many bytes. For the text "abc" at
  // position 0 the length is 3 and position moves to 7. Position must stand on a length, since
  // value bytes taken for one would send the walk astray.
  const int32_t length = kestrova::GetLittleEndian<int32_t>(buffer.data() + position);
  position += 4 + length;
  return length;
}

// The value of item `index` (from 1) of the record at offset, read as a 32-bit integer.
int32_t RecordItem(const std::vector<uint8_t>& buffer, int32_t offset, int index) {
  // Items vary in length, so the wanted one is found by walking over those before it; index 1
  // takes no step. The last four bytes skipped are the item's own length.
  int32_t position = offset;
  for (int i = 1; i < index; ++i) ItemAt(buffer, position);
  return kestrova::GetLittleEndian<int32_t>(buffer.data() + position + 4);
}

// Requires the unpacker to report the whole buffer as read, then puts the raw root into a
// TExpTokenTree, so the nodes are returned when the caller drops the tree.
TExpTokenTree UnpackedCurrent(const std::vector<uint8_t>& buffer) {
  TExpToken* root = nullptr;
  EXPECT_EQ(UnpackExpressionTokens(buffer.data(), static_cast<int32_t>(buffer.size()), root),
            static_cast<int32_t>(buffer.size()));
  return TExpTokenTree(root);
}

// Both layouts can carry each of these texts, because the round trip converts them all to the
// older shape. The sub-select in the last one is read by the fake statement's query.
const char* const WireTrees[] = {
    "x IN (1, 2, 3)",
    "x NOT IN ('a', b)",
    "x BETWEEN 1 AND b",
    "x NOT BETWEEN a AND b + 1",
    "SUBSTRING(Name FROM 2) = 'b'",
    "SUBSTRING(UPPER(Name) FROM 2 FOR 3) = 'b'",
    "IF(a > 1 THEN IF(b, 1, 2) ELSE UPPER(c)) = 1",
    "REPLACE('a' WITH LOWER(b) IN Name) LIKE 'x%'",
    "POS('a' IN Name) + OCCURS(b IN c) > TRIM(BOTH ' ' FROM d)",
    "CAST(x AS DECIMAL(10, 2)) = ROUND(y TO 2)",
    "CAST(x AS CHAR(10)) = ''",
    "NOT (EXTRACT(YEAR FROM d) = 2008 OR ABS(-n) <= 2.5) AND c IS NOT NULL",
    "SUM(a) > COUNT(*)",
    "x NOT LIKE 'a%' AND y IN (SELECT z FROM t)",
};

}  // namespace

// The size functions and the packers must agree on one node. Of the 113 bytes the text item takes
// 4 + 3 and the other items 106; the older layout needs 8 bytes less for the same node.
TEST(ExpTokenPacking, ARecordsSizeInBothLayouts) {
  TExpTokenTree node = IntegerConstant("abc", 42);
  EXPECT_EQ(node->GetTotalPackSize(), 113);
  EXPECT_EQ(node->OldGetTotalPackSize(), 105);
  std::vector<uint8_t> buffer;
  EXPECT_EQ(PackExpressionTokens(node.get(), buffer), 113);
  EXPECT_EQ(buffer.size(), 113u);
  // Packing into a vector that is already filled replaces its contents: the size falls from 113 to
  // 105 rather than growing to 218.
  EXPECT_EQ(OldPackExpressionTokens(node.get(), buffer), 105);
  EXPECT_EQ(buffer.size(), 105u);
  // The value item: after text, class, operator, level, column name, field number, data size.
  int32_t position = 0;
  // Seven steps leave position on the length of item 8, so the value itself starts four bytes
  // further on.
  for (int i = 1; i < 8; ++i) ItemAt(buffer, position);
  EXPECT_EQ(kestrova::GetLittleEndian<int32_t>(buffer.data() + position), 4);
  EXPECT_EQ(kestrova::GetLittleEndian<int32_t>(buffer.data() + position + 4), 42);
}

TEST(ExpTokenPacking, NilRootAndNilBuffer) {
  std::vector<uint8_t> buffer{1, 2};
  EXPECT_EQ(PackExpressionTokens(nullptr, buffer), 0);
  EXPECT_TRUE(buffer.empty());
  // Root starts at a marker, which tells a root left alone from one set to null. Empty input is no
  // error: the result is 0 and the caller's pointer stays as it was.
  TExpToken marker;
  TExpToken* root = &marker;
  EXPECT_EQ(UnpackExpressionTokens(nullptr, 10, root), 0);
  EXPECT_EQ(root, &marker);
  EXPECT_EQ(OldUnpackExpressionTokens(buffer.data(), 0, root), 0);
  EXPECT_EQ(root, &marker);
}

TEST(ExpTokenPacking, ArgumentsFollowTheirNodeInOrder) {
  TExpTokenTree node = kestrova::NewExpToken();
  node->NodeClass = enFUNC;
  node->Operator = eoCOALESCE;
  // Releasing the two constants hands them to the node's list; from here they are freed together
  // with the tree in node.
  node->Arguments = {IntegerConstant("1", 1).release(), IntegerConstant("22", 22).release()};
  std::vector<uint8_t> buffer;
  const int32_t size = PackExpressionTokens(node.get(), buffer);
  // Items 15 and 16 hold the offsets of the left and right operands, 17 the argument count and 18
  // the offset of the first argument. An offset of 0 can mean "none" because the root's own record
  // lies there.
  const int32_t recordSize = node->GetTotalPackSize();
  EXPECT_EQ(RecordItem(buffer, 0, 15), 0) << "no left operand";
  EXPECT_EQ(RecordItem(buffer, 0, 16), 0) << "no right operand";
  EXPECT_EQ(RecordItem(buffer, 0, 17), 2);
  EXPECT_EQ(RecordItem(buffer, 0, 18), recordSize) << "the arguments start right after the node";
  EXPECT_EQ(size, recordSize + 111 + 112);
  TExpTokenTree back = UnpackedCurrent(buffer);
  EXPECT_EQ(Prefix(back.get()), "COALESCE(1, 22)");
  EXPECT_TRUE(CompareExpressionTokens(back.get(), node.get()));

  TExpTokenTree empty = kestrova::NewExpToken();
  empty->NodeClass = enFUNC;
  empty->Operator = eoLASTAUTOINC;
  PackExpressionTokens(empty.get(), buffer);
  EXPECT_EQ(RecordItem(buffer, 0, 17), 0);
  EXPECT_EQ(RecordItem(buffer, 0, 18), 0);
  EXPECT_EQ(UnpackedCurrent(buffer)->GetArgumentCount(), 0);
}

TEST(ExpTokenPacking, TreesRoundTripInBothLayoutsAndTheSourceStaysAsItWas) {
  for (const char* text : WireTrees) {
    SCOPED_TRACE(text);
    expr_test::TFakeStatement statement;
    // The copy made right after parsing is the yardstick for the source: converting to the older
    // shape must build a new tree and leave this one equal to the copy.
    TExpTokenTree tree = Parse(text, AllOptions(), &statement);
    TExpTokenTree before(CopyExpressionTokens(tree.get()));
    std::vector<uint8_t> buffer;
    PackExpressionTokens(tree.get(), buffer);
    TExpTokenTree current = UnpackedCurrent(buffer);
    EXPECT_TRUE(CompareExpressionTokens(current.get(), tree.get())) << Prefix(current.get());

    TExpTokenTree old(ConvertToOldExpressionTokens(tree.get()));
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), before.get())) << "the source tree is not rewritten";
    OldPackExpressionTokens(old.get(), buffer);
    TExpToken* root = nullptr;
    EXPECT_EQ(OldUnpackExpressionTokens(buffer.data(), static_cast<int32_t>(buffer.size()), root),
              static_cast<int32_t>(buffer.size()));
    TExpTokenTree unpacked(root);
    // This comparison has to come before the next call, which rewrites the unpacked tree in place
    // and so ends its likeness to old.
    EXPECT_TRUE(CompareExpressionTokens(unpacked.get(), old.get()));
    ConvertFromOldExpressionTokens(unpacked.get());
    // The printed forms are compared as well as the trees, since a failure here shows both
    // expressions while a failed tree comparison only reports false.
    EXPECT_EQ(Prefix(unpacked.get()), Prefix(tree.get()));
    EXPECT_TRUE(CompareExpressionTokens(unpacked.get(), tree.get()));
  }
}

// In the older shape Left holds the tested value and Right the first list value, and each value
// links to the next through its own Right. REPLACE(a WITH b IN c) likewise puts c into Left and
// chains a and b.
TEST(ExpTokenPacking, TheOlderShapeChainsTheValuesOfIn) {
  TExpTokenTree tree = Parse("x IN (1, 2, 3)", AllOptions());
  TExpTokenTree old(ConvertToOldExpressionTokens(tree.get()));
  EXPECT_TRUE(old->Arguments.empty());
  EXPECT_EQ(Prefix(old->Left), "x");
  EXPECT_EQ(Prefix(old->Right), "1");
  EXPECT_EQ(Prefix(old->Right->Right), "2");
  EXPECT_EQ(Prefix(old->Right->Right->Right), "3");
  EXPECT_EQ(old->Right->Right->Right->Right, nullptr);
  TExpTokenTree replace = Parse("REPLACE(a WITH b IN c)", AllOptions());
  TExpTokenTree oldReplace(ConvertToOldExpressionTokens(replace.get()));
  EXPECT_EQ(Prefix(oldReplace->Left), "c");
  EXPECT_EQ(Prefix(oldReplace->Right), "a");
  EXPECT_EQ(Prefix(oldReplace->Right->Right), "b");
  ConvertFromOldExpressionTokens(old.get());
  EXPECT_EQ(Prefix(old.get()), "IN(x, 1, 2, 3)");
  // Converting back must cut the chain as well as fill the list. If the value 1 kept its Right,
  // the value 2 would be reachable both from there and from the argument list, and freeing the
  // tree would meet it twice.
  EXPECT_EQ(old->Right, nullptr);
  EXPECT_EQ(old->Arguments[1]->Right, nullptr);
}

// The older shape borrows the Right link of an operand, which a + 1 already uses for its own 1.
// Such trees must raise QORVEX_REMOTEVERSION rather than lose a part, and the source must still
// equal its earlier copy after the error.
TEST(ExpTokenPacking, TreesTheOlderShapeCannotCarryAreRefused) {
  const char* const refused[] = {
      "x BETWEEN a + 1 AND b",          // argument 2 would overwrite a + 1's right operand
      "x IN (a + 1, 2)",                // the chain would overwrite it
      "x IN (1, a + 1)",                // a reader would take a + 1's operand for a value
      "SUBSTRING(x FROM a + 1) = 'b'",  // a reader would take 1 for the length
      "REPLACE(a || 'x' WITH b IN c)",
      "COALESCE(a, b) = 1",             // no argument lists in the older layout
      "IFNULL(a, 1, 2) = 1",
      "TEXTSEARCH('a' IN b)",
      "LASTAUTOINC('t') = 1",
  };
  for (const char* text : refused) {
    TExpTokenTree tree = Parse(text, AllOptions());
    TExpTokenTree before(CopyExpressionTokens(tree.get()));
    // The result is owned inside the lambda, so a conversion that wrongly succeeds fails only the
    // code check and does not leave nodes in use too.
    const auto raised = Raised([&] { TExpTokenTree old(ConvertToOldExpressionTokens(tree.get())); });
    EXPECT_EQ(raised.Code, QORVEX_REMOTEVERSION) << text;
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), before.get())) << text;
    std::vector<uint8_t> buffer;
    // Only the COALESCE text starts with a capital C, so it alone is also packed without
    // conversion, with its argument list still in place.
    if (text[0] == 'C') {
      EXPECT_EQ(Raised([&] { OldPackExpressionTokens(tree.get(), buffer); }).Code, QORVEX_REMOTEVERSION)
          << "argument lists cannot be packed in the older layout";
    }
  }
  std::string longList = "x IN (0";
  // The list gets MaxExpressionDepth values, from 0 up to one less than that number. Chained
  // through Right, each value lies one level below the one before, and with the IN node on top the
  // tree is one level too deep.
  for (int i = 1; i < kestrova::MaxExpressionDepth; ++i) longList += ", " + std::to_string(i);
  TExpTokenTree tree = Parse(longList + ")", AllOptions());
  EXPECT_EQ(Raised([&] { TExpTokenTree old(ConvertToOldExpressionTokens(tree.get())); }).Code,
            QORVEX_REMOTEVERSION);
}

TEST(ExpTokenPacking, MalformedBuffersAreRefusedWithoutLosingANode) {
  TExpTokenTree tree = Parse("IF(a > 1, SUBSTRING(b FROM 2 FOR 3), 'x') || c IN (1, 2)", AllOptions());
  std::vector<uint8_t> good;
  const int32_t size = PackExpressionTokens(tree.get(), good);
  // Taken while the parsed tree is alive, so its nodes are part of the expected count. The lambda
  // below reads this variable by reference and sees the later update.
  int64_t inUse = kestrova::ExpTokensInUse();
  auto refused = [&](std::vector<uint8_t> bytes, bool old = false) {
    TExpToken* root = nullptr;
    const auto raised = Raised([&] {
      if (old) {
        OldUnpackExpressionTokens(bytes.data(), static_cast<int32_t>(bytes.size()), root);
      } else {
        UnpackExpressionTokens(bytes.data(), static_cast<int32_t>(bytes.size()), root);
      }
    });
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(kestrova::ExpTokensInUse(), inUse) << bytes.size() << " " << raised.Message;
    // Only the error code decides the result, which lets each caller attach its own message; the
    // null root and the node count are checked on the spot.
    return raised.Code == QORVEX_REMOTEINVREQUEST;
  };
  // Cuts the buffer at every length from 1 to size - 1, so the end falls inside lengths, inside
  // values and between records. Length 0 is left out because empty input is accepted.
  for (int32_t cut = 1; cut < size; ++cut) {
    EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.begin() + cut))) << "truncated to " << cut;
  }
  std::vector<uint8_t> overlong = good;
  overlong.push_back(0);
  EXPECT_TRUE(refused(overlong));
  EXPECT_TRUE(refused(good, true)) << "a current tree read as an older one";

  // Changes a fresh copy of the good bytes: it walks to the given item of the record at offset and
  // overwrites the four bytes there, which are the item's length. The rest stays valid, so a
  // refusal comes from this one change.
  auto patched = [&](int32_t offset, int item, int32_t value) {
    std::vector<uint8_t> bytes = good;
    int32_t position = offset;
    for (int i = 1; i < item; ++i) ItemAt(bytes, position);
    kestrova::PutLittleEndian(bytes.data() + position, value);
    return bytes;
  };
  const int32_t second = tree->GetTotalPackSize();  // the record of the root's left operand
  EXPECT_TRUE(refused(patched(0, 1, 0x7FFFFFF0))) << "text past the end";
  EXPECT_TRUE(refused(patched(0, 1, -1))) << "negative length";
  EXPECT_TRUE(refused(patched(0, 7, 2))) << "data size of the wrong width";
  EXPECT_TRUE(refused(patched(0, 17, 0x10000000))) << "more arguments than bytes left";
  EXPECT_TRUE(refused(patched(0, 17, -1)));
  EXPECT_TRUE(refused(patched(0, 15, 1))) << "left operand offset out of place";
  EXPECT_TRUE(refused(patched(second, 16, 0))) << "a right operand without its offset leaves bytes over";

  // A column name over 255 characters, an unknown class and an unknown type.
  TExpTokenTree field = kestrova::NewExpToken();
  field->NodeClass = enFIELD;
  field->ColumnName = std::string(255, 'c');
  // The new field node is now in use as well, so the expected count is taken again before the next
  // refusals.
  inUse = kestrova::ExpTokensInUse();
  std::vector<uint8_t> bytes;
  PackExpressionTokens(field.get(), bytes);
  // A name of exactly 255 characters is still read, which puts the limit between this case and the
  // 256 built below.
  EXPECT_NE(UnpackedCurrent(bytes), nullptr);
  int32_t position = 0;
  for (int i = 1; i < 5; ++i) ItemAt(bytes, position);
  // Keeps the four items before the column name, writes a new name item with length 256, then
  // appends what followed the old item of 4 + 255 bytes. Patching the length alone would shift the
  // later items and be refused for another reason.
  std::vector<uint8_t> renamed(bytes.begin(), bytes.begin() + position);
  uint8_t length[4];
  kestrova::PutLittleEndian(length, int32_t{256});
  renamed.insert(renamed.end(), length, length + 4);
  renamed.insert(renamed.end(), 256, 'c');
  renamed.insert(renamed.end(), bytes.begin() + position + 4 + 255, bytes.end());
  EXPECT_TRUE(refused(renamed));
  std::vector<uint8_t> badClass = bytes;
  // The text is empty, so its item is just a length of 4 bytes. The class item follows with its
  // own 4 length bytes, which puts the class at index 8.
  badClass[4 + 4] = 13;
  EXPECT_TRUE(refused(badClass));
  std::vector<uint8_t> badOperator = bytes;
  // After the 4 bytes of the text item and the 5 of the class item come 4 length bytes, so the
  // operator is at index 13. Operators run from 0 to 72, which makes 73 the first unknown one.
  badOperator[4 + 5 + 4] = 73;
  EXPECT_TRUE(refused(badOperator));
}

TEST(ExpTokenPacking, RandomBytesAreRefusedOrReadWithoutLosingANode) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  TExpTokenTree tree = Parse("a = 1 AND b IN (2, 'x')", AllOptions());
  std::vector<uint8_t> good;
  PackExpressionTokens(tree.get(), good);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    for (bool old : {false, true}) {
      TExpToken* root = nullptr;
      const auto raised = Raised([&] {
        if (old) {
          OldUnpackExpressionTokens(bytes.data(), static_cast<int32_t>(bytes.size()), root);
        } else {
          UnpackExpressionTokens(bytes.data(), static_cast<int32_t>(bytes.size()), root);
        }
      });
      // A changed byte may land in a text or a value and leave the record readable, so success and
      // refusal are both accepted; another error code is not.
      EXPECT_TRUE(raised.Code == 0 || raised.Code == QORVEX_REMOTEINVREQUEST);
      // Returns the nodes of a tree that was read; after a refusal root is null. Nodes lost on the
      // way are caught by the leak listener when the test ends.
      FreeExpressionTokens(root);
    }
  }
}

TEST(ExpTokenPacking, DeepTreesAreRefusedByThePackerAndTheUnpacker) {
  // One level more than allowed. The chain is linked through Left only, so the number of nodes
  // equals the depth.
  const int depth = kestrova::MaxExpressionDepth + 1;
  std::vector<TExpToken*> chain;
  for (int i = 0; i < depth; ++i) {
    chain.push_back(GetNewExpTokenInstance());
    chain.back()->NodeClass = enUNARY;
    if (i > 0) chain[i - 1]->Left = chain.back();
  }
  TExpTokenTree root(chain.front());
  std::vector<uint8_t> buffer;
  EXPECT_EQ(Raised([&] { PackExpressionTokens(root.get(), buffer); }).Code, QORVEX_REMOTEINVREQUEST);
  // The same chain written record by record, as a peer could send it.
  const int32_t record = chain.front()->GetTotalPackSize();
  for (int i = 0; i < depth; ++i) {
    // The nodes are alike and so are their record sizes: with size r, node 0 points to r, node 1
    // to 2r, and the last one has 0 for no operand. Writing the records directly gets past the
    // packer, which has just refused this tree.
    chain[i]->LeftOffset = i + 1 < depth ? (i + 1) * record : 0;
    chain[i]->CopyToBuffer(buffer, i * record);
  }
  TExpToken* unpacked = nullptr;
  EXPECT_EQ(Raised([&] { UnpackExpressionTokens(buffer.data(), static_cast<int32_t>(buffer.size()), unpacked); })
                .Code,
            QORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(unpacked, nullptr);
  // One level less is read.
  chain[depth - 2]->Left = nullptr;
  // The last node was unlinked first, otherwise the tree would still point to a returned node. The
  // vector's own entry for it must not be used after this.
  TExpToken* last = chain[depth - 1];
  ReturnExpTokenInstance(last);
  PackExpressionTokens(root.get(), buffer);
  EXPECT_NE(UnpackedCurrent(buffer), nullptr);
}

TEST(ExpTokenPacking, TheInverseRewriteKeepsLinksTheShapeHasNoPlaceFor) {
  // An older-shape UPPER whose Right is set as well, as a peer may send it.
  TExpTokenTree upper = kestrova::NewExpToken();
  upper->NodeClass = enFUNC;
  upper->Operator = eoUPPER;
  upper->Left = IntegerConstant("1", 1).release();
  upper->Right = IntegerConstant("2", 2).release();
  upper->Third = IntegerConstant("3", 3).release();
  ConvertFromOldExpressionTokens(upper.get());
  // Prefix prints Right and Third before the arguments, which is why the 1 that moved out of Left
  // comes last.
  EXPECT_EQ(Prefix(upper.get()), "UPPER(2, 3, 1)") << "Left became argument 0; Right and Third stay";
  EXPECT_EQ(upper->Left, nullptr);
}
