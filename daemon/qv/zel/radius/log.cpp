#include "qv/zel/radius/log.h"

#include <cstdarg>
#include <cstdio>

namespace qv::zel::radius {

namespace {

void write_line(char const* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void radlog(int, char const* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void log_debug(char const* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

}  // namespace qv::zel::radius
