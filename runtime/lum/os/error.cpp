#include "lum/os/error.h"

#include <cstring>

namespace lum::os {

std::string error_text(int error_number) {
    char buf[128];
    // GNU strerror_r may answer a static text instead of filling buf
    return ::strerror_r(error_number, buf, sizeof buf);
}

}  // namespace lum::os
