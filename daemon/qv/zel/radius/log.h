// The RADIUS client's diagnostics: one line each on the standard error
// stream.  Never given a secret or a password.
#pragma once

namespace qv::zel::radius {

enum log_levels : int { log_debug_level = 0, log_info = 1, log_error = 2 };

// Where the lines go (null: the standard error stream); the fuzz entries
// drop them.
using log_sink = void (*)(char const* line);
void set_log_sink(log_sink sink);

void radlog(int level, char const* format, ...) __attribute__((format(printf, 2, 3)));
void log_debug(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv::zel::radius
