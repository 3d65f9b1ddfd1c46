// Text from outside (stored labels, names, posted values) made safe for
// any place in a page: every byte but letters, digits, '&', '#' and ';'
// becomes a decimal character reference ("&#60;" for '<').
#pragma once

#include <string>

namespace lum::web {

std::string strict_process(std::string const& text);

}  // namespace lum::web
