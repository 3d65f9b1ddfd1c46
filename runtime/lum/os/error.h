#pragma once

#include "lum/where_what_error.h"

namespace lum::os {

// Raised by the operating-system layer when a system call fails.
class error : public where_what_error {
public:
    using where_what_error::where_what_error;
};

// The system's text for an error number.
std::string error_text(int error_number);

}  // namespace lum::os
