// ASP pages served through the object layer: pages written into the test
// web root, a test object whose ASP functions and CGIs the pages call,
// and requests that name the rights the login step would record.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "lum/os/error.h"
#include "lum/web/asp.h"
#include "lum/web/cgi.h"
#include "lum/web/server.h"

namespace lum::web::test {

// The test object: its ASP functions and a CGI.
class test_object {
public:
    // "echo": its argument as the result, escaped; "raw": unescaped.
    bool echo(request& r, int, char const** argv) {
        r.set_result(argv[0], true);
        return true;
    }
    bool raw(request& r, int, char const** argv) {
        r.set_result(argv[0], false);
        return true;
    }
    // "stream": its arguments through the request's output stream.
    bool stream(request& r, int argc, char const** argv) {
        for (int i = 0; i < argc; ++i)
            r.out << "[" << argv[i] << "]";
        return true;
    }
    bool refuse(request&, int, char const**) { return false; }
    bool throws(request& r, int, char const** argv) {
        r.out << "before-throw ";
        if (std::string(argv[0]) == "os")
            throw lum::os::error("probe", "thrown on purpose");
        throw std::runtime_error("thrown on purpose");
    }
    // "finish": completes the request from inside the page.
    bool finish(request& r, int, char const**) {
        r.out << "finished by the function";
        r.done(200);
        return true;
    }
    // The CGI: its name, arguments and the body file's bytes.
    bool cgi(request& r, char const* body_file, int argc, char const** argv, int, char const**) {
        ++calls;  // before the answer, which the test may see at once
        r.header("text/plain");
        r.out << "cgi " << name << " argc=" << argc;
        for (int i = 1; i < argc; ++i)
            r.out << " " << argv[i];
        r.out << "\n";
        r.copy(body_file);
        r.done(200);
        return true;
    }

    std::string name = "probe";
    std::atomic<int> calls{0};
};

class pages : public web_server {
protected:
    void before_close() override {
        cgis_.clear();
        asps_.clear();
    }

    // Starts the server with the probe's functions registered.
    void serve() {
        start(false, [this] {
            auto* s = server_object();
            add(*s, "echo", &test_object::echo);
            add(*s, "raw", &test_object::raw);
            add(*s, "stream", &test_object::stream);
            add(*s, "refuse", &test_object::refuse);
            add(*s, "throws", &test_object::throws);
            add(*s, "finish", &test_object::finish);
            if (before_)
                before_(*s);
        });
    }

    void add(lum::web::server& s, const char* name, asp<test_object>::member m) {
        asps_.push_back(std::make_unique<asp<test_object>>(s, probe_, m));
        s.insert(*asps_.back(), name);
    }

    lum::web::cgi<test_object>& add_cgi(lum::web::server& s, std::string const& name, test_object& object) {
        cgis_.push_back(std::make_unique<lum::web::cgi<test_object>>(s, object, &test_object::cgi));
        s.insert(*cgis_.back(), name);
        return *cgis_.back();
    }

    void page(std::string const& name, std::string const& text) { write_file(root_ + "/" + name, text); }

    // The whole reply to a GET, with the rights the login would record.
    std::string fetch(std::string const& target, std::string const& perms = "") {
        std::string headers = perms.empty() ? "" : "X-Test-Perms: " + perms + "\r\n";
        return exchange("GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
    }

    std::string body(std::string const& target, std::string const& perms = "") {
        return body_of(fetch(target, perms));
    }

    // The body of the reply to a form POST, with the rights and the
    // anti-forgery token the login would record.
    std::string post(std::string const& target, std::string const& perms, std::string const& token,
                     std::string const& form) {
        return body_of(exchange("POST " + target + " HTTP/1.0\r\nX-Test-Perms: " + perms +
                                "\r\nX-Test-Token: " + token +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                                form));
    }

    test_object probe_;
    std::function<void(lum::web::server&)> before_;
    std::vector<std::unique_ptr<asp<test_object>>> asps_;
    std::vector<std::unique_ptr<lum::web::cgi<test_object>>> cgis_;
};

inline bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace lum::web::test
