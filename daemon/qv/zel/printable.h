// Outside text (a user name, a peer's address) made fit for a log line:
// a control character could end the line, move the operator's terminal or
// forge what follows, so each one, and the backslash that introduces the
// escapes, is written as an escape ("\x1b", "\\").  Other bytes, UTF-8
// included, stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace qv::zel {

std::string printable(std::string_view text);

}  // namespace qv::zel
