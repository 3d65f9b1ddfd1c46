/*
 * Reads a page's word as a number, a null one as 0.
 */
#include "lum/web/item_words.h"

#include <cstdlib>

namespace lum::web {

unsigned long word_number(char const* word) { return word ? std::strtoul(word, nullptr, 10) : 0; }

}  // namespace lum::web
