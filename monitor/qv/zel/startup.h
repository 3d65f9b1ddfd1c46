// The parts of `main` that decide something: the command line, the banner
// and what an exception that ends start-up prints.
#pragma once

#include <exception>
#include <ostream>
#include <string>

namespace qv::zel {

inline constexpr char const* default_web_root = "/web";

// Every argument from argv[0] on that begins with "-w" takes the next one
// as the web root (default "/web").  False, with the message printed on
// out, when such an argument is the last.
bool parse_web_root(int argc, char** argv, std::string& web_root, std::ostream& out);

void print_banner(std::ostream& out, char const* product_full_name);

// Prints what ended start-up and answers the exit status (1).
int report_startup_failure(std::exception_ptr failure, std::ostream& out);

}  // namespace qv::zel
