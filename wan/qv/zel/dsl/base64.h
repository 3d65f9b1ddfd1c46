// Base64 of a text for the module's document.
#pragma once

#include <string>

namespace qv::zel::dsl {

// Appends the standard base64 encoding of `text` (no line breaks, '='
// padding) to `out`.
void base64_encode(std::string& out, char const* text);

}  // namespace qv::zel::dsl
