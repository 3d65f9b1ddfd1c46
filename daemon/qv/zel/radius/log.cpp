#include "qv/zel/radius/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lum/os/error_lines.h"

namespace qv::zel::radius {

namespace {

// The client runs on service threads (the web server's logins): never a
// wait on the terminal.
void standard_error(char const* line) {
    lum::os::error_lines().push(std::string(line) + "\n");
}

std::atomic<log_sink> sink{&standard_error};

void write_line(char const* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    sink.load()(line);
}

}  // namespace

void set_log_sink(log_sink s) {
    sink.store(s ? s : &standard_error);
}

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
