/*
 * Builds the networking exception from a caller's text or an errno value, and prints it.
 */
#include "lum/tcpip/error.h"

#include <cerrno>

#include "lum/os/error.h"

namespace lum::tcpip {

error::error(std::string const& where, std::string const& what)
    : where_what_error(where, what), code_(0) {}

error::error(std::string const& where, int code)
    : where_what_error(where, os::error_text(code)), code_(code) {}

// Reads errno on construction, so call it before anything else can change errno.
error::error(std::string const& where) : error(where, errno) {}

std::ostream& operator<<(std::ostream& out, error const& e) {
    return out << e.where() << ": " << e.reason() << " (" << e.code() << ")";
}

}  // namespace lum::tcpip
