// One page's request for calling a page group's handler directly: the web
// server core's allocator and tables, a request record with the login's
// rights, and the page's script engine.  The call's answer is the
// engine's result.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "lum/web/request.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::test {

class page_call {
public:
    explicit page_call(char const* rights = "rwx") {
        bopen(nullptr, pool, B_USE_MALLOC);
        symSubOpen();
        wp_ = websAlloc(-1);
        websSetVar(wp_, "AUTH_PERMS", rights);
        eid_ = ejOpenEngine(wp_->vars, -1);
    }
    ~page_call() {
        ejCloseEngine(eid_);
        websFree(wp_);
        symSubClose();
        bclose();
    }
    page_call(page_call const&) = delete;
    page_call& operator=(page_call const&) = delete;

    // handler(request, argc, argv) with the arguments; its boolean in done.
    template <typename Handler>
    std::string call(Handler handler, std::vector<char const*> args, bool* done = nullptr) {
        std::ostringstream out;
        lum::web::request r(out, wp_, eid_);
        ejSetResult(eid_, "(none)");
        bool const d = handler(r, static_cast<int>(args.size()), args.data());
        if (done)
            *done = d;
        return ejGetResult(eid_);
    }

    // A form field of the posted page.
    void set_var(char const* name, char const* value) { websSetVar(wp_, name, value); }

private:
    static constexpr int pool = 65536;
    webs_t wp_ = nullptr;
    int eid_ = -1;
};

}  // namespace lum::test
