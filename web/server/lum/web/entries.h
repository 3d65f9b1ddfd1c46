// The state the core's callbacks (entries.cpp) share with the server:
// where CGI scratch files go, and where the trace and error lines go.
#pragma once

#include <ostream>
#include <string>

namespace lum::web::entries {

// Scratch files are the prefix followed by a number ("/tmp/cgi1700000000").
void set_scratch_prefix(std::string const& prefix);
// Off, or the stream the core's trace and error lines go to.
void set_debug(bool on, std::ostream* out);

}  // namespace lum::web::entries
