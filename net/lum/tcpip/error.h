// The one exception of the networking library.
#pragma once

#include <ostream>
#include <string>

#include "lum/where_what_error.h"

namespace lum::tcpip {

// Where it failed, what happened and the operating system's error number
// (0 when the failure is not the operating system's).  Thrown by value.
class error : public where_what_error {
public:
    error(std::string const& where, std::string const& what);
    // what = the system's text for code
    error(std::string const& where, int code);
    // code = the current errno
    explicit error(std::string const& where);

    int code() const noexcept { return code_; }

private:
    int code_;
};

// "where: what (code)"
std::ostream& operator<<(std::ostream& out, error const& e);

}  // namespace lum::tcpip
