// The view page code gets of the HTTP request being served: its
// variables and rights, the result of the ASP call, and the answer.
// Built on the stack by each entry point of the server; never kept.
#pragma once

#include <ostream>
#include <string>

#include "lum/acl/acl.h"

struct websRec;

namespace lum::web {

// Whether a form-encoded query ("a=1&b%20c=2") has a field of that name
// (compared after decoding).
bool query_has_field(char const* query, char const* name);

// The text as an escaping set_result gives it to the page, for an answer
// kept between calls.
std::string escaped_result(std::string const& text);

class request {
public:
    // eid: the script engine of the page being evaluated; -1 in CGI,
    // form and URL calls.
    request(std::ostream& out, websRec* record, int eid) : out(out), record(record), eid(eid) {}
    request(request const&) = delete;
    request& operator=(request const&) = delete;

    // A request variable (form field, header or CGI variable), else dflt,
    // else "".
    char const* get_var(char const* name, char const* dflt = nullptr) const;
    bool test_var(char const* name) const;
    // Whether the request's form (its query or its form body) has a field
    // of that name; headers and server variables do not count.
    bool is_form_field(char const* name) const;
    void set_var(char const* name, char const* value);

    // The rights the login step recorded in "AUTH_PERMS" ("rwx", '-' for
    // a right not held): every requested bit must be held.  A missing or
    // malformed value holds none.
    bool access_allowed(lum::acl::permissions wanted) const;
    bool is_secure() const;

    // The value the page's script sees for the current ASP call.  With
    // escape the text can stand in an element or a quoted attribute:
    // '<', '>', '"' and '\'' become character references ('&' is kept,
    // so entities such as "&nbsp;" pass).
    void set_result(char const* text, bool escape);
    void set_result(std::string const& text, bool escape);
    void set_result(int value);
    void set_result(unsigned long value);
    void set_result(unsigned long long value);

    void done(int code);
    void redirect(char const* url);
    void error(int code, char const* text);
    // "200 OK" with no caching and the given type ("text/plain" when none).
    void header(char const* type);
    // The file's bytes into the response; nothing when it cannot be opened.
    void copy(char const* file);
    // What still waits in the connection's input into the file (created
    // for the owner only, or emptied); false only when it cannot be made.
    bool dump_input_to_file(char const* file);
    int get_fd() const;
    void close_fd();

    std::ostream& out;
    websRec* record;  // not owned
    int eid;
};

}  // namespace lum::web
