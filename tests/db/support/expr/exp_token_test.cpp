/*
 * Checks expression nodes, the pool they come from and the functions that copy, compare and free
 * whole trees. The node tests use local variables, since links between nodes are plain pointers
 * that do not own their targets. The pool tests use either a pool of their own or the process-wide
 * one, which is created by InitializeSupportFunctions and emptied by ExitSupportFunctions. Several
 * checks rely on the process-wide count of nodes in use, so a tree or node left over earlier would
 * make them fail.
 */
#include "db/support/expr/exp_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/os_layer.h"

using expr_test::AllOptions;
using expr_test::Parse;
using expr_test::Prefix;

// Buffer sizes are multiples of 256: a data size of 300 is rounded up to 512, while 4 fits into
// what is there. Size 0 frees the buffer, so code must not touch ValueBuffer until a later size
// allocates a new, zeroed one.
TEST(ExpToken, ValueBufferGrowsInStepsAndSetDataSizeZeroFreesIt) {
  TExpToken node;
  EXPECT_EQ(node.ValueBufferSize, 256);
  node.ValueBuffer[0] = 7;
  node.SetDataSize(300);
  EXPECT_EQ(node.ValueBufferSize, 512);
  EXPECT_EQ(node.ValueBuffer[0], 7) << "growing keeps the contents";
  EXPECT_EQ(node.ValueBuffer[511], 0);
  node.SetDataSize(4);
  EXPECT_EQ(node.ValueBufferSize, 512) << "never shrinks";
  node.SetDataSize(0);
  EXPECT_EQ(node.ValueBufferSize, 0);
  EXPECT_EQ(node.ValueBuffer, nullptr);
  node.SetDataSize(4);
  EXPECT_EQ(node.ValueBufferSize, 256);
  EXPECT_EQ(node.ValueBuffer[0], 0);
}

// Setting entry 3 of an empty list makes it four entries long, with null in 0 to 2. Reading past
// the end or at -1 gives null too, so callers need no range check but must expect null.
TEST(ExpToken, ArgumentListExtendsWithNilEntries) {
  TExpToken node, argument;
  node.SetArgumentExpToken(3, &argument);
  ASSERT_EQ(node.GetArgumentCount(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(node.GetArgumentExpToken(i), nullptr);
  EXPECT_EQ(node.GetArgumentExpToken(3), &argument);
  EXPECT_EQ(node.GetArgumentExpToken(5), nullptr);
  EXPECT_EQ(node.GetArgumentExpToken(-1), nullptr);
}

TEST(ExpToken, CompareIgnoresTextFieldNumberAndNameCase) {
  TExpToken a, b;
  a.NodeClass = b.NodeClass = enFIELD;
  a.ColumnName = "Name";
  b.ColumnName = "NAME";
  a.Text = "x";
  b.FieldNumber = 9;
  a.DataType = b.DataType = dtString;
  EXPECT_TRUE(a.Compare(b));
  // DataSize is assigned directly, so the buffer stays the same and the size alone makes the nodes
  // differ.
  b.DataSize = 3;
  EXPECT_FALSE(a.Compare(b));

  TExpToken c, d;
  c.NodeClass = d.NodeClass = enCONST;
  c.DataType = d.DataType = dtInteger;
  c.SetDataSize(4);
  d.SetDataSize(4);
  c.ValueBuffer[0] = 1;
  d.ValueBuffer[0] = 1;
  EXPECT_TRUE(c.Compare(d));
  d.ValueBuffer[0] = 2;
  EXPECT_FALSE(c.Compare(d)) << "constants compare their value bytes";
  d.ValueBuffer[0] = 1;
  // The bytes are equal again at this point, so the null flag is the only difference left.
  d.IsNull = true;
  EXPECT_FALSE(c.Compare(d));
}

TEST(ExpToken, CopyTakesEveryFieldButOffsetsAndThird) {
  TExpToken source, left, third;
  source.Text = "abc";
  source.NodeClass = enFUNC;
  source.Operator = eoROUND;
  source.ColumnName = "c";
  source.DataType = dtBCD;
  // The value is 34 bytes long and its last byte, at index 33, is set, so a copy that stopped
  // short would show.
  source.SetDataSize(34);
  source.ValueBuffer[33] = 5;
  source.Scale = 2;
  source.Left = &left;
  source.Third = &third;
  source.Arguments = {&left};
  source.LeftOffset = 99;
  source.PackPosition = 7;
  TExpToken copy;
  copy.Copy(source);
  // This holds although the copy has no Third and other offsets, so Compare cannot be used to find
  // differences in those fields.
  EXPECT_TRUE(copy.Compare(source));
  EXPECT_EQ(copy.Text, "abc");
  EXPECT_EQ(copy.ValueBuffer[33], 5);
  EXPECT_EQ(copy.Left, &left);
  EXPECT_EQ(copy.Third, nullptr);
  EXPECT_EQ(copy.Arguments, source.Arguments) << "the same argument nodes, not copies";
  EXPECT_EQ(copy.LeftOffset, 0);
  EXPECT_EQ(copy.PackPosition, 0);
}

TEST(ExpTokenStack, KeepsAtMost256IdleNodesAndGivesTheLastReturnedFirstReset) {
  TExpTokenStack pool;
  std::vector<TExpToken*> nodes;
  for (int i = 0; i < 257; ++i) nodes.push_back(pool.GetNewExpTokenInstance());
  // The loop variable is a reference to the vector's entry, because returning a node sets the
  // pointer passed in to null.
  for (TExpToken*& node : nodes) {
    node->Text = "used";
    node->SetDataSize(1000);
    // A link to itself stands for any leftover link; a node handed out again must not carry it.
    node->Left = node;
    pool.ReturnExpTokenInstance(node);
    EXPECT_EQ(node, nullptr) << "the caller's pointer is cleared";
  }
  EXPECT_EQ(pool.IdleCount(), 256u) << "the 257th returned node is destroyed";

  TExpToken* last = pool.GetNewExpTokenInstance();
  // The address is kept in a second pointer, since last becomes null on return and could not be
  // compared afterwards.
  TExpToken* marker = last;
  last->Text = "last";
  pool.ReturnExpTokenInstance(last);
  TExpToken* again = pool.GetNewExpTokenInstance();
  EXPECT_EQ(again, marker) << "last in, first out";
  EXPECT_TRUE(again->Text.empty());
  EXPECT_EQ(again->Left, nullptr);
  EXPECT_EQ(again->ValueBufferSize, 256);
  EXPECT_EQ(again->RecordEstimate, -1);
  EXPECT_EQ(again->Cost, -1);
  pool.ReturnExpTokenInstance(again);
  // Returning a null pointer is allowed and adds nothing to the idle list.
  TExpToken* none = nullptr;
  pool.ReturnExpTokenInstance(none);
  pool.FreeAllExpTokens();
  EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST(ExpTokenStack, TheSupportLibrarysStartAndExitMakeAndFreeTheProcessPool) {
  InitializeSupportFunctions();
  TExpToken* node = GetNewExpTokenInstance();
  // The count is compared with 1 and not with an earlier reading, so it needs all nodes of earlier
  // tests to have been returned.
  EXPECT_EQ(kestrova::ExpTokensInUse(), 1);
  ReturnExpTokenInstance(node);
  EXPECT_EQ(kestrova::ExpTokensInUse(), 0);
  EXPECT_EQ(kestrova::IdleExpTokenCount(), 1u);
  ExitSupportFunctions();
  EXPECT_EQ(kestrova::IdleExpTokenCount(), 0u);
  // Without a pool nodes are still handed out and destroyed on return.
  TExpToken* late = GetNewExpTokenInstance();
  ReturnExpTokenInstance(late);
  EXPECT_EQ(late, nullptr);
}

// Four threads take and return nodes at the same time. Lost updates of the counters or the idle
// list would show up as a wrong count once all threads have been joined.
TEST(ExpTokenStack, ThreadsSharingTheProcessPoolLeaveItsCountsExact) {
  InitializeSupportFunctions();
  const int64_t inUseBefore = kestrova::ExpTokensInUse();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<TExpToken*> held;
      for (int round = 0; round < 2000; ++round) {
        // Each thread holds a changing number of nodes, so the idle list grows and shrinks.
        const std::size_t wanted = static_cast<std::size_t>((round * 7 + t) % 100);
        while (held.size() < wanted) held.push_back(GetNewExpTokenInstance());
        // Each return clears the vector's last entry, which is then removed. With t = 0 the wanted
        // number goes 0, 7, 14 up to 98 and then drops to 5, so 93 nodes go back at once.
        while (held.size() > wanted) {
          ReturnExpTokenInstance(held.back());
          held.pop_back();
        }
      }
      for (TExpToken*& node : held) ReturnExpTokenInstance(node);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kestrova::ExpTokensInUse(), inUseBefore);
  EXPECT_LE(kestrova::IdleExpTokenCount(), TExpTokenStack::Capacity);
  // Since 7 and 100 have no common factor, each thread reaches every number from 0 to 99 and so
  // holds 99 nodes at some point. Returned nodes are destroyed only when the list is full, so at
  // least that many remain.
  EXPECT_GE(kestrova::IdleExpTokenCount(), 99u) << "the last returned nodes are kept";
  ExitSupportFunctions();
  EXPECT_EQ(kestrova::IdleExpTokenCount(), 0u);
}

TEST(ExpressionTrees, CopyIsDeepAndComparesAlikeFreeReturnsEveryNode) {
  auto tree = Parse("IF(a > 1 THEN SUBSTRING(b FROM 2 FOR 3) ELSE 'x') || c IN (1, 2)", AllOptions());
  const int64_t inUse = kestrova::ExpTokensInUse();
  TExpToken* copy = CopyExpressionTokens(tree.get());
  // Doubling works as a check only because the parsed tree holds all the nodes in use at this
  // point.
  EXPECT_EQ(kestrova::ExpTokensInUse(), 2 * inUse);
  EXPECT_EQ(Prefix(copy), Prefix(tree.get()));
  EXPECT_TRUE(CompareExpressionTokens(copy, tree.get()));
  // Changing a value byte in the copy must not reach the source; if the two shared nodes, they
  // would still compare equal.
  copy->Arguments[1]->ValueBuffer[0] = 9;  // the constant 1 of the IN list
  EXPECT_FALSE(CompareExpressionTokens(copy, tree.get()));
  FreeExpressionTokens(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(kestrova::ExpTokensInUse(), inUse);
  EXPECT_TRUE(CompareExpressionTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareExpressionTokens(tree.get(), nullptr));
  EXPECT_EQ(CopyExpressionTokens(nullptr), nullptr);
}

TEST(ExpressionTrees, FreeingSkipsNilArgumentsAndWalksThirdAndVeryDeepChains) {
  TExpToken* root = GetNewExpTokenInstance();
  root->SetArgumentExpToken(2, GetNewExpTokenInstance());
  root->Third = GetNewExpTokenInstance();
  TExpToken* tail = root;
  // The inner assignment links the new node below the old tail, then tail moves down to it. A walk
  // that called itself once per level could run out of stack on 100000 levels.
  for (int i = 0; i < 100000; ++i) tail = tail->Left = GetNewExpTokenInstance();
  FreeExpressionTokens(root);
  // All 100003 nodes must be back: the root, the argument in entry 2, the one in Third and the
  // chain.
  EXPECT_EQ(kestrova::ExpTokensInUse(), 0);
}
