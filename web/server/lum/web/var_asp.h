// The general ASP functions every page can call: request variables,
// number lists, bit logic, string functions, the inclusion of another
// page, and form widgets that are input elements for users with write
// rights and plain text for everyone else.
//
// Texts that come from stored settings or from the request (list texts,
// values) are HTML-encoded (strict_process) or escaped before they reach
// the page; the names and the extra markup a page passes are its own.
#pragma once

#include <array>
#include <memory>

#include "lum/web/asp.h"
#include "lum/web/request.h"

namespace lum::web {

class server;

class var_asp {
public:
    var_asp() = default;
    var_asp(var_asp const&) = delete;
    var_asp& operator=(var_asp const&) = delete;

    // Creates the sixteen bindings and registers them with the server.
    void insert(server& s);

    bool var_check_handler(request& r, int argc, char const** argv);
    bool var_get_handler(request& r, int argc, char const** argv);
    bool var_set_handler(request& r, int argc, char const** argv);
    bool var_delete_handler(request& r, int argc, char const** argv);
    bool var_enum_handler(request& r, int argc, char const** argv);
    bool var_selector_handler(request& r, int argc, char const** argv);
    bool sec_selector_handler(request& r, int argc, char const** argv);
    bool text_selector_handler(request& r, int argc, char const** argv);
    bool sec_checkbox_handler(request& r, int argc, char const** argv);
    bool sec_textbox_handler(request& r, int argc, char const** argv);
    bool sec_textarea_handler(request& r, int argc, char const** argv);
    bool var_logic_handler(request& r, int argc, char const** argv);
    bool var_system_handler(request& r, int argc, char const** argv);
    // False, which ends the including page with its error block, when the
    // page cannot be opened, lies outside the document root or fails.
    bool var_include_handler(request& r, int argc, char const** argv);
    bool var_lib_handler(request& r, int argc, char const** argv);
    bool var_delim_handler(request& r, int argc, char const** argv);

private:
    static constexpr std::size_t FUNCTIONS = 16;
    std::array<std::unique_ptr<asp<var_asp>>, FUNCTIONS> bindings_;
};

}  // namespace lum::web
