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

void drain(int fd) {
    char buf[65536];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size > MAX_INPUT)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return 0;
    int buffer = static_cast<int>(MAX_INPUT) * 2;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    clear_handled();
    clear_stream();
    int sid = socketAlloc(nullptr, 0, websAccept, 0);
    if (sid < 0) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    socketPtr(sid)->fd = pair[0];
    if (pair[0] > socketHighestFd)
        socketHighestFd = pair[0];
    if (websAccept(sid, const_cast<char*>("127.0.0.1"), 0, -1) < 0) {
        socketFree(sid);
        close(pair[1]);
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    // the connection's passes, then enough time for every time-out and retry
    for (int pass = 0; pass < 400 && socketPtr(sid); ++pass) {
        if (pass >= 20)
            advance_clock(61000);
        run_pass(0);
        drain(pair[1]);
    }
    if (socketPtr(sid))
        __builtin_trap();  // a request that never ends
    if (handled().size() > 1)
        __builtin_trap();  // a second request on one connection
    close(pair[1]);
    clear_log();  // keeps what one input allocates balanced
    return 0;
}
