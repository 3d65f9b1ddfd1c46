/*
 * Picks the web root from the command line, prints the boot banner and turns the exception that
 * ended start-up into text and an exit status, in separate functions that share no state.
 */
#include "qv/zel/startup.h"

#include <cstring>

#include "lum/os/error.h"
#include "lum/tcpip/error.h"
#include "qv/zel/version.h"

namespace qv::zel {

namespace {

constexpr char const* prefix = "qv::brevo";

}  // namespace

bool parse_web_root(int argc, char** argv, std::string& web_root, std::ostream& out) {
    web_root = default_web_root;
    for (int i = 0; i < argc; ++i) {
        // Two characters are compared, so "-web" counts as the option too, and with "-w/srv" the
        // "/srv" is ignored and the next argument taken.
        if (std::strncmp(argv[i], "-w", 2) != 0)
            continue;
        if (i + 1 >= argc) {
            out << "error: the web option needs a path." << std::endl;
            return false;
        }
        // Stepping over the path keeps one that itself starts with "-w" from being read as an
        // option. With several options the last wins.
        web_root = argv[++i];
    }
    return true;
}

void print_banner(std::ostream& out, char const* product_full_name) {
    out << "INIT: " << product_full_name << std::endl
        << "INIT: firmware release " << release << " (" << release_date << ")" << std::endl
        << "INIT: management daemon starting" << std::endl;
}

int report_startup_failure(std::exception_ptr failure, std::ostream& out) {
    try {
        // Rethrowing lets the handlers below sort the failure by its type; the pointer must not be
        // null.
        std::rethrow_exception(failure);
    } catch (lum::tcpip::error const& e) {
        out << prefix << ": tcpip error: where=\"" << e.where() << "\" what=\"" << e.reason()
            << "\"" << std::endl;
    } catch (lum::os::error const& e) {
        out << prefix << ": os error: where=\"" << e.where() << "\" what=\"" << e.reason()
            << "\"" << std::endl;
    } catch (char const* text) {
        out << prefix << ": fault: " << text << std::endl
            << prefix << ": end: main if finishing" << std::endl;
    } catch (std::string const& text) {
        out << prefix << ": fault: " << text << std::endl
            << prefix << ": end: main if finishing" << std::endl;
    } catch (...) {
        out << prefix << ": unhandled exception in main" << std::endl;
    }
    return 1;
}

}  // namespace qv::zel
