// The test driver: the web server serving a directory over HTTP through
// the object layer, with the test doubles of the login layer and one test
// ASP function, "repeat(text, count)" (never monitor).
//
//   web_server_driver --root DIR [--port N] [--retries N] [--page PAGE]
//                     [--cgi PREFIX] [--guard PREFIX]... [--ready FILE]
//                     [--https CERT KEY] [--basic PREFIX USER PASSWORD] [--log]
//
// --https also serves port 443 with the certificate and key files;
// --basic puts PREFIX behind a Basic login of the one user USER (the
// real login step then decides, in place of the login double).
// --ready names a file that receives the port once the server listens.
// SIGTERM or SIGINT stops it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "doubles/doubles.h"
#include "doubles/server.h"
#include "lum/acl/users.h"
#include "lum/web/asp.h"
#include "lum/web/server.h"
#include "support/device.h"

namespace {

volatile std::sig_atomic_t running = 1;

void stop(int) { running = 0; }

constexpr int LOOP_WAIT_MS = 2000;

// "repeat(text, count)": the text count times.
class repeater {
public:
    bool repeat(lum::web::request& r, int argc, char const** argv) {
        std::string out;
        int count = argc > 1 ? std::atoi(argv[1]) : 1;
        for (int i = 0; i < count; ++i)
            out += argv[0];
        r.set_result(out, false);
        return true;
    }
};

int usage() {
    std::cerr << "usage: web_server_driver --root DIR [--port N] [--retries N] [--page PAGE]"
                 " [--cgi PREFIX] [--guard PREFIX]... [--ready FILE] [--https CERT KEY]"
                 " [--basic PREFIX USER PASSWORD] [--log]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lum::test::ensure_inside_device(argc, argv);
    lum::web::test::server_options options;
    const char* ready = nullptr;
    std::string basic_prefix, basic_user, basic_password;
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool more = i + 1 < argc;
        if (arg == "--root" && more) options.root = argv[++i];
        else if (arg == "--port" && more) options.port = std::atoi(argv[++i]);
        else if (arg == "--retries" && more) options.retries = std::atoi(argv[++i]);
        else if (arg == "--page" && more) options.default_page = argv[++i];
        else if (arg == "--cgi" && more) options.cgi_prefix = argv[++i];
        else if (arg == "--guard" && more) options.guarded.push_back(argv[++i]);
        else if (arg == "--ready" && more) ready = argv[++i];
        else if (arg == "--log") echo = true;
        else if (arg == "--https" && i + 2 < argc) {
            options.https = true;
            options.tls_cert = argv[++i];
            options.tls_key = argv[++i];
        } else if (arg == "--basic" && i + 3 < argc) {
            basic_prefix = argv[++i];
            basic_user = argv[++i];
            basic_password = argv[++i];
            options.login_double = false;
        }
        else return usage();
    }
    if (options.root.empty())
        return usage();
    lum::web::test::set_capture(false);  // a long run keeps no lines
    lum::web::test::set_echo(echo);
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::signal(SIGPIPE, SIG_IGN);
    int port = lum::web::test::open_server(options);
    if (port < 0) {
        std::cerr << "web_server_driver: cannot listen on port " << options.port << "\n";
        return 1;
    }
    // lines that are neither kept nor shown are not made
    if (!echo)
        lum::web::test::server_object()->set_debug(false);
    if (!basic_prefix.empty()) {
        lum::acl::initialise_passwords("QV-Kestra");
        char digest[33];
        lum::acl::encode_password(basic_user.c_str(), basic_password.c_str(), digest);
        lum::acl::create_user(201, basic_user, digest, basic_user, "/", false);
        lum::web::test::server_object()->insert_access_limit(basic_prefix, nullptr,
                                                             lum::web::access_basic);
    }
    repeater object;
    lum::web::asp<repeater> repeat(*lum::web::test::server_object(), object, &repeater::repeat);
    lum::web::test::server_object()->insert(repeat, "repeat");
    if (ready) {
        if (FILE* f = std::fopen(ready, "w")) {
            std::fprintf(f, "%d\n", port);
            std::fclose(f);
        }
    }
    while (running)
        lum::web::test::run_pass(LOOP_WAIT_MS);
    lum::web::test::close_server();
    return 0;
}
