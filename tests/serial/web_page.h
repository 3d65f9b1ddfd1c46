// One page's request for the serial pages' ASP functions, made directly:
// the web server core's allocator and tables, a request record with the
// login's rights (and, for a change, a POST with the login's token), and
// the page's script engine, whose result is the answer.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "lum/web/request.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace serialtest {

using words = std::vector<char const*>;

// How the request reaches the function.
struct login {
    char const* rights = "rwx";
    bool posted_with_token = true;   // a POST carrying the login's token
};

inline constexpr login admin{};
inline constexpr login guest{"r-x", true};
inline constexpr login forged{"rwx", false};   // a GET from another site's page

class web_page {
public:
    explicit web_page(login const& who = admin) {
        bopen(nullptr, pool, B_USE_MALLOC);
        symSubOpen();
        wp_ = websAlloc(-1);
        websSetVar(wp_, "AUTH_PERMS", who.rights);
        websSetVar(wp_, "AUTH_TOKEN", token);
        if (who.posted_with_token) {
            websSetVar(wp_, "REQUEST_METHOD", "POST");
            websSetVar(wp_, "csrf", token);
        } else {
            websSetVar(wp_, "REQUEST_METHOD", "GET");
        }
        eid_ = ejOpenEngine(wp_->vars, -1);
    }
    ~web_page() {
        ejCloseEngine(eid_);
        websFree(wp_);
        symSubClose();
        bclose();
    }
    web_page(web_page const&) = delete;
    web_page& operator=(web_page const&) = delete;

    // The answer of `function` (any bool (lum::web::request&, int, char
    // const**)) to the words; "(false)" appended when it returned false.
    template <typename F>
    std::string call(F function, words w) {
        std::ostringstream out;
        lum::web::request r(out, wp_, eid_);
        ejSetResult(eid_, "(none)");
        bool const done = function(r, static_cast<int>(w.size()), w.data());
        return std::string(ejGetResult(eid_)) + (done ? "" : "(false)");
    }

private:
    static constexpr int pool = 65536;
    static constexpr char const* token = "t0ken";
    webs_t wp_ = nullptr;
    int eid_ = -1;
};

}  // namespace serialtest
