// The rewrite between the current shape of function and predicate nodes (an argument list) and
// the older shape that servers before 3.04 read (operands in Left, Right, Right.Right or Third,
// and the values of IN as a chain of Right links).
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/expression_functions.h"
#include "db/support/expr/expression_trees.h"

namespace {

[[noreturn]] void Refuse(const std::string& what) {
  RaiseError(QORVEX_REMOTEVERSION, {}, {}, {}, {}, {}, {},
             "The expression cannot be sent in the older layout: " + what);
}

// Where the arguments of a node go in the older shape.
enum class TOldShape {
  Unchanged,   // keeps its arguments: the older layout cannot carry a non-empty list
  First,       // Left = argument 0
  FirstSecond,  // Left = argument 0, Right = argument 1
  SecondFirst,  // Left = argument 1, Right = argument 0
  Three,       // Left = argument 0, Right = argument 1, Right.Right = argument 2
  Replace,     // Left = argument 2, Right = argument 0, Right.Right = argument 1
  IfThird,     // Left, Right, Third = arguments 0, 1, 2
  Chain,       // Left = argument 0, then the rest as a chain of Right links
};

TOldShape OldShapeOf(const TExpToken& node) {
  if (node.NodeClass == enFUNC) {
    if (IsAggregateOperator(node.Operator)) return TOldShape::First;
    switch (node.Operator) {
      case eoUPPER:
      case eoLOWER:
      case eoLENGTH:
      case eoABS:
        return TOldShape::First;
      case eoSUBSTRING:
      case eoCAST:
        return TOldShape::Three;
      case eoREPLACE:
        return TOldShape::Replace;
      case eoPOS:
      case eoOCCURS:
      case eoTRIMLEADING:
      case eoTRIMTRAILING:
      case eoTRIMBOTH:
        return TOldShape::SecondFirst;
      case eoROUND:
        return TOldShape::FirstSecond;
      case eoIF:
        return TOldShape::IfThird;
      default:
        if (node.Operator >= eoEXTRACTYEAR && node.Operator <= eoEXTRACTSECOND) return TOldShape::First;
        return TOldShape::Unchanged;
    }
  }
  if (node.NodeClass == enEXTBINARY) {
    switch (node.Operator) {
      case eoLIKE:
      case eoNOTLIKE:
      case eoSUBIN:
      case eoNOTSUBIN:
        return TOldShape::FirstSecond;
      case eoBETWEEN:
      case eoNOTBETWEEN:
        return TOldShape::Three;
      case eoIN:
      case eoNOTIN:
        return TOldShape::Chain;
      default:
        return TOldShape::Unchanged;
    }
  }
  return TOldShape::Unchanged;
}

// The number of leading arguments a shape carries; any non-nil argument past them is lost.
std::size_t CarriedArguments(TOldShape shape, std::size_t count) {
  switch (shape) {
    case TOldShape::First:
      return 1;
    case TOldShape::FirstSecond:
    case TOldShape::SecondFirst:
      return 2;
    case TOldShape::Three:
    case TOldShape::Replace:
    case TOldShape::IfThird:
      return 3;
    case TOldShape::Chain:
      return count;
    case TOldShape::Unchanged:
      return 0;
  }
  return 0;
}

TExpToken* ArgumentAt(const TExpToken& node, std::size_t index) {
  return node.GetArgumentExpToken(static_cast<int32_t>(index));
}

// Hangs second under first's Right. The reader takes whatever hangs there for the operand, so
// first must have no Right of its own even when there is no second to hang.
void HangUnder(TExpToken* first, TExpToken* second, const char* what) {
  if (first != nullptr && first->Right != nullptr) Refuse(what);
  if (second == nullptr) return;
  if (first == nullptr) Refuse(what);
  first->Right = second;
}

// Checks that the node's arguments fit the older shape, then moves them into the links. Nothing
// is moved before every check has passed, so a refusal leaves a tree that frees cleanly.
void MoveArgumentsToLinks(TExpToken& node) {
  const TOldShape shape = OldShapeOf(node);
  const std::size_t count = node.Arguments.size();
  for (std::size_t i = CarriedArguments(shape, count); i < count; ++i) {
    if (node.Arguments[i] != nullptr) Refuse("the function keeps an argument list");
  }
  if (node.Left != nullptr || node.Right != nullptr || node.Third != nullptr) Refuse("operands beside arguments");
  TExpToken* a0 = ArgumentAt(node, 0);
  TExpToken* a1 = ArgumentAt(node, 1);
  TExpToken* a2 = ArgumentAt(node, 2);
  switch (shape) {
    case TOldShape::Unchanged:
      break;
    case TOldShape::First:
      node.Left = a0;
      break;
    case TOldShape::FirstSecond:
      node.Left = a0;
      node.Right = a1;
      break;
    case TOldShape::SecondFirst:
      node.Left = a1;
      node.Right = a0;
      break;
    case TOldShape::Three:
      HangUnder(a1, a2, "the second operand has a right operand of its own");
      node.Left = a0;
      node.Right = a1;
      break;
    case TOldShape::Replace:
      HangUnder(a0, a1, "the search text has a right operand of its own");
      node.Left = a2;
      node.Right = a0;
      break;
    case TOldShape::IfThird:
      node.Left = a0;
      node.Right = a1;
      node.Third = a2;
      break;
    case TOldShape::Chain:
      for (std::size_t i = 1; i < count; ++i) {
        if (node.Arguments[i] == nullptr || node.Arguments[i]->Right != nullptr) {
          Refuse("a value of the list cannot be chained");
        }
      }
      for (std::size_t i = 1; i + 1 < count; ++i) node.Arguments[i]->Right = node.Arguments[i + 1];
      node.Left = a0;
      node.Right = a1;
      break;
  }
  node.Arguments.clear();
}

void ConvertToOld(TExpToken& node, int32_t depth) {
  if (depth > kestrova::MaxExpressionDepth) Refuse("the tree is too deep");
  for (TExpToken* child : {node.Left, node.Right, node.Third}) {
    if (child != nullptr) ConvertToOld(*child, depth + 1);
  }
  for (TExpToken* argument : node.Arguments) {
    if (argument != nullptr) ConvertToOld(*argument, depth + 1);
  }
  // A chain of Right links nests one level per value.
  if (OldShapeOf(node) == TOldShape::Chain &&
      depth + static_cast<int64_t>(node.Arguments.size()) > kestrova::MaxExpressionDepth) {
    Refuse("the list of values is too long");
  }
  if (!node.Arguments.empty()) MoveArgumentsToLinks(node);
}

// Takes the Right link out of a node: the link the older shape used to hang an operand there.
TExpToken* Unhang(TExpToken* node) {
  if (node == nullptr) return nullptr;
  TExpToken* hung = node->Right;
  node->Right = nullptr;
  return hung;
}

void ConvertFromOld(TExpToken& node) {
  const TOldShape shape = OldShapeOf(node);
  std::vector<TExpToken*> arguments;
  switch (shape) {
    case TOldShape::Unchanged:
      break;
    case TOldShape::First:
      arguments = {node.Left};
      break;
    case TOldShape::FirstSecond:
      arguments = {node.Left, node.Right};
      break;
    case TOldShape::SecondFirst:
      arguments = {node.Right, node.Left};
      break;
    case TOldShape::Three:
      arguments = {node.Left, node.Right};
      if (TExpToken* third = Unhang(node.Right)) arguments.push_back(third);
      break;
    case TOldShape::Replace: {
      TExpToken* replacement = Unhang(node.Right);
      arguments = {node.Right, replacement, node.Left};
      break;
    }
    case TOldShape::IfThird:
      arguments = {node.Left, node.Right, node.Third};
      break;
    case TOldShape::Chain:
      arguments = {node.Left};
      for (TExpToken* value = node.Right; value != nullptr;) {
        arguments.push_back(value);
        value = Unhang(value);
      }
      break;
  }
  if (shape != TOldShape::Unchanged) {
    while (!arguments.empty() && arguments.back() == nullptr) arguments.pop_back();
    node.Arguments = arguments;
    // Only the links the shape used are cleared: a link it has no place for stays where it is,
    // so that no node of a tree from a peer is lost.
    node.Left = nullptr;
    if (shape != TOldShape::First) node.Right = nullptr;
    if (shape == TOldShape::IfThird) node.Third = nullptr;
  }
  for (TExpToken* child : {node.Left, node.Right, node.Third}) {
    if (child != nullptr) ConvertFromOld(*child);
  }
  for (TExpToken* argument : node.Arguments) {
    if (argument != nullptr) ConvertFromOld(*argument);
  }
}

}  // namespace

TExpToken* ConvertToOldExpressionTokens(const TExpToken* root) {
  kestrova::TExpTokenTree copy(CopyExpressionTokens(root));
  if (copy) ConvertToOld(*copy, 1);
  return copy.release();
}

void ConvertFromOldExpressionTokens(TExpToken* root) {
  if (root != nullptr) ConvertFromOld(*root);
}
