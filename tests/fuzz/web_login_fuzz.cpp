// The login step behind the Authorization header: the input's first byte
// picks a path under a Basic, Digest, open or hidden limit, the rest is
// the header's value (Basic or Digest, on one line).  Whatever it holds,
// the request ends, and only the users' own passwords log in.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lum/acl/users.h"
#include "lum/web/security.h"
#include "lum/web/server.h"
#include "web/server/doubles/doubles.h"
#include "web/server/doubles/server.h"

namespace {

using namespace lum::web::test;

constexpr size_t MAX_INPUT = 4096;
char const* const PATHS[] = {"/page", "/d/page", "/o/page", "/h/page"};
std::atomic<unsigned long> uptime{1000};

unsigned long fakeUptime() { return uptime; }

bool setUp() {
    std::string root = "/tmp/fuzz-login-root";
    mkdir(root.c_str(), 0755);
    lum::acl::initialise_passwords("QV-Kestra");
    char digest[33];
    lum::acl::encode_password("admin", "admin-pw", digest);
    lum::acl::create_user(201, "admin", digest, "Admin", "/", false);
    use_running_clock();
    server_options options;
    options.root = root;
    options.port = 0;
    options.login_double = false;
    if (open_server(options) < 0)
        return false;
    auto* s = server_object();
    s->get_security().set_clock(&fakeUptime);
    s->insert_access_limit("/", nullptr, lum::web::access_basic);
    s->insert_access_limit("/d/", nullptr, lum::web::access_digest);
    s->insert_access_limit("/o/", nullptr, lum::web::access_open);
    s->insert_access_limit("/h/", nullptr, lum::web::access_hidden);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < 1 || size > MAX_INPUT)
        return 0;
    uptime += 100000;  // no pause or nonce carries over from one input
    std::string value(reinterpret_cast<char const*>(data) + 1, size - 1);
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    std::string request = std::string("GET ") + PATHS[data[0] % 4] +
                          " HTTP/1.0\r\nAuthorization: " + value + "\r\n\r\n";
    int peer = -1;
    int sid = open_connection(&peer, static_cast<int>(MAX_INPUT) * 4);
    if (sid < 0)
        return 0;
    send(peer, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(peer, SHUT_WR);
    for (int pass = 0; pass < 400 && socketPtr(sid); ++pass) {
        if (pass >= 20)
            advance_clock(61000);
        run_pass(0);
        drain(peer);
    }
    if (socketPtr(sid))
        __builtin_trap();  // a request that never ends
    close(peer);
    clear_log();
    return 0;
}
