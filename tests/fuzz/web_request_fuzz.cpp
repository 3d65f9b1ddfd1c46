// The request path of the web server core: the input is what a client
// sends on one connection, then it closes its side.  Whatever the bytes,
// at most one request reaches the handler chain, and the request is over
// by the time-outs.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/server/doubles/doubles.h"
#include "web/server/doubles/server.h"

namespace {

using namespace lum::web::test;

constexpr size_t MAX_INPUT = 65536;
constexpr int PASSES = 400;  // room for a slow body and every retry

void makeRoot(std::string const& root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/status").c_str(), 0755);
    if (FILE* f = std::fopen((root + "/index.html").c_str(), "w")) {
        std::fputs("<html>index</html>\n", f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen((root + "/status/index.asp").c_str(), "w")) {
        std::fputs("status\n", f);
        std::fclose(f);
    }
}

bool setUp() {
    std::string root = "/tmp/fuzz-webroot";
    makeRoot(root);
    use_running_clock();  // a bounded wait ends at once
    server_options options;
    options.root = root;
    options.port = 0;
    options.default_page = "/status/index.asp";
    options.guarded = {"/private/"};
    return open_server(options) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size > MAX_INPUT)
        return 0;
    clear_handled();
    clear_stream();
    int peer = -1;
    int sid = open_connection(&peer, static_cast<int>(MAX_INPUT) * 2);
    if (sid < 0)
        return 0;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(peer, SHUT_WR);
    if (!run_until_closed(sid, peer, PASSES))
        __builtin_trap();  // a request that never ends
    if (handled().size() > 1)
        __builtin_trap();  // a second request on one connection
    close(peer);
    clear_log();  // keeps what one input allocates balanced
    return 0;
}
