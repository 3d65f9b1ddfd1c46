// Names of short-lived temporary files.
#pragma once

#include <string>

namespace qv::zel {

// Creates a new empty file "/tmp/qvzel.unique.<n>" (n counting up modulo
// 100000), exclusively and with mode 0600, and answers its name; a name
// that exists already is reported and passed over.  Empty when no file
// could be made.
std::string short_lived_unique_temp_file();

}  // namespace qv::zel
