/*
 * Writes reports to standard output, flushed by std::endl so that they show even if the program
 * stops right after, and returns 0 from each function; the string overloads hand over to the ones
 * taking a character pointer.
 */
#include "qv/reporters.h"

#include <iostream>

namespace qv {

int __qv_assert_failed(char const* file, unsigned line, char const* function) {
    std::cout << "ASSERT FAILED: \t" << file << ":" << line << " " << function << "(...)"
              << std::endl;
    return 0;
}

int __qv_warning_failed(char const* message) {
    std::cout << "Warning: " << message << std::endl;
    return 0;
}

// The place is accepted for the caller's sake but not printed.
int __qv_warning_failed(std::string const& message, char const*, unsigned, char const*) {
    return __qv_warning_failed(message.c_str());
}

int __qv_debug_msg(char const* message, char const* file, unsigned line, char const* function) {
    std::cout << "Debug: \t" << message << "\n\t" << file << ":" << line << " " << function
              << "(...)" << std::endl;
    return 0;
}

int __qv_debug_msg(std::string const& message, char const* file, unsigned line,
                   char const* function) {
    return __qv_debug_msg(message.c_str(), file, line, function);
}

}  // namespace qv
