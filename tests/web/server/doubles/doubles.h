// Test doubles for what the object, script, login and HTTPS layers supply
// to the web server core: CGI launch and scratch names, the hooks and log
// line, the ASP table and page processor, the Digest challenge texts and
// the secure connection calls (no HTTPS here).  Never part of monitor.
#pragma once

#include <string>
#include <vector>

#include "webs/webs.h"

namespace lum::web::test {

// An in-process CGI: (request, body file, args, env); answers false to
// make the launch fail.
typedef bool (*cgi_routine)(webs_t wp, const char* body_file, char** args, char** env);

// Registers a CGI under the last segment of its program path.
void define_cgi(const char* name, cgi_routine routine);
void clear_cgis();

// Where scratch names are made ("/tmp/cgi" by default).
void set_scratch_prefix(const char* prefix);

// Log lines of zel_log and the trace and error hooks, in order.
std::vector<std::string> log_lines();
void clear_log();
void set_echo(bool on);  // also print them on standard error
void set_capture(bool on);  // keep them for log_lines() (on by default)

// Calls of the ASP page processor (it writes the page's bytes as they are).
int asp_requests();

// A clock the test moves: now is what it was set to; waits really last at
// most `step` milliseconds, so loops keep turning while time stands still.
void use_fake_clock(long long start_ms = 1000000, int step_ms = 5);
// A fake clock whose waits take no time and move it on by their length,
// so every bounded wait ends at once.
void use_running_clock(long long start_ms = 1000000);
void advance_clock(long long ms);
long long fake_now();
void use_system_clock();

}  // namespace lum::web::test
