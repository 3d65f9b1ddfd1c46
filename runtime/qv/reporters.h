// Assertion, warning and debug reporters: a short report on standard
// output, then the caller carries on with its own fallback.
#pragma once

#include <string>

namespace qv {

int __qv_assert_failed(char const* file, unsigned line, char const* function);
int __qv_warning_failed(char const* message);
int __qv_warning_failed(std::string const& message, char const* file, unsigned line,
                        char const* function);
int __qv_debug_msg(char const* message, char const* file, unsigned line, char const* function);
int __qv_debug_msg(std::string const& message, char const* file, unsigned line,
                   char const* function);

}  // namespace qv

// Reports and evaluates to false when the condition does not hold.
#define QV_ASSERT(cond) \
    ((cond) ? true : (::qv::__qv_assert_failed(__FILE__, __LINE__, __func__), false))
