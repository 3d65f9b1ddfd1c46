/*
 * Answers and changes the RADIUS login settings one named item at a time. A read copies the
 * settings and turns the chosen field into text. A write first parses and checks the page's text
 * and only then hands the database a small change function, so a refused value leaves the settings
 * as they were. The two handlers check the argument count, pass the item and value on, and set
 * what comes back as the call's result.
 */
#include "qv/zel/security/radius_page.h"

#include "qv/zel/web/page_input.h"

#include <string>

namespace qv::zel::security {

namespace {

// Unsigned decimal; what is not a number reads as 0.
unsigned long page_number(std::string_view v) {
    // Reading stops at the first character that is no digit, so "18x" gives 18, while "-5" or an
    // empty text gives 0.
    unsigned long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n > 0xFFFFFFFFul)
            return 0xFFFFFFFFul;
    }
    return n;
}

// A host name as the page may give it, filtered and cut as every page's.
std::string host_name(std::string_view v) {
    // The filter works in place, so it gets a copy it may write to.
    std::string text(v);
    return web::trim_and_filter(text.data(), static_cast<int>(server_text_limit), web::filter_name);
}

}  // namespace

std::string sec_get(radius_database const& db, std::string_view item) {
    radius_data const d = db.settings();
    if (item == "enabled")
        return d.enabled ? "1" : "0";
    if (item == "server")
        return d.server;
    if (item == "server-port")
        return std::to_string(d.port);
    // sec_set takes an empty value as no change, so a page that sends this answer back leaves the
    // secret alone.
    if (item == "shared-sec")
        return "";
    if (item == "def-group")
        return std::to_string(d.default_group);
    return std::to_string(page_refused);
}

int sec_set(radius_database& db, std::string_view item, std::string_view value) {
    if (item == "enabled") {
        bool const on = page_number(value) != 0;
        db.change([&](radius_data& d) { d.enabled = on; });
    } else if (item == "server") {
        std::string const server = host_name(value);
        db.change([&](radius_data& d) { d.server = server; });
    } else if (item == "server-port") {
        unsigned long const port = page_number(value);
        // Text with no leading digit reads as 0 and so is refused here too.
        if (port < 1 || port > 65535)
            return page_refused;
        db.change([&](radius_data& d) { d.port = static_cast<int>(port); });
    } else if (item == "shared-sec") {
        // the stored record ends with the secret: a line end would end it
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return page_refused;
        if (value.empty())
            return 0;  // the page sends nothing to keep the secret
        // A longer secret is cut without an error: of 60 characters the first 50 are stored and
        // the answer is 0.
        std::string const secret(value.substr(0, secret_text_limit));
        db.change([&](radius_data& d) { d.secret = secret; });
    } else if (item == "def-group") {
        unsigned long const group = page_number(value);
        if (!radius_data::valid_group(static_cast<long>(group)))
            return page_refused;
        db.change([&](radius_data& d) { d.default_group = static_cast<unsigned>(group); });
    } else {
        return page_refused;
    }
    return 0;
}

bool sec_get_handler(radius_database const& db, lum::web::request& r, int argc, char const** argv) {
    if (argc < 2) {
        r.set_result(page_too_few);
        return true;
    }
    r.set_result(sec_get(db, argv[1]), true);
    return true;
}

bool sec_set_handler(radius_database& db, lum::web::request& r, int argc, char const** argv) {
    if (argc < 3) {
        r.set_result(page_too_few);
        return true;
    }
    r.set_result(sec_set(db, argv[1], argv[2]));
    return true;
}

}  // namespace qv::zel::security
