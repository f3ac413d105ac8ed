// The shape of a message that gives its reason beneath it: the message, then the reason in
// brackets on a line of its own ("Team Import failed!\n[line 4: ...]"), as the downloads and team
// imports show them. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

std::string WithReason(std::string_view message, std::string_view reason);

}  // namespace kestrova
