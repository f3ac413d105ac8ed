#include "app/data/message_with_reason.h"

namespace kestrova {

// Out of line and built by appending: g++ 12, inlining a chain of "+" that begins with a string
// made from a constant, reports copies past the string's own object that never happen.
std::string WithReason(std::string_view message, std::string_view reason) {
  std::string text;
  text.reserve(message.size() + reason.size() + 3);
  text.append(message).append("\n[").append(reason).append("]");
  return text;
}

}  // namespace kestrova
