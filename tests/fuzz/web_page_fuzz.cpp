// The ASP page processor: page bytes (text with "<%" ... "%>" blocks) in
// a web root, requested once through a connected socket pair and served
// with the page library; the request must end, whatever the page does
// (the bounds end loops, deep nesting and pages that include themselves).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "web/server/doubles/doubles.h"
#include "web/server/doubles/server.h"

namespace {

using namespace lum::web::test;

constexpr size_t MAX_INPUT = 16384;
constexpr int PASSES = 100;  // a page still open after them never ends
const std::string ROOT = "/tmp/fuzz-pages";
const std::string REQUEST = "GET /p.asp?f=1 HTTP/1.0\r\n\r\n";

bool setUp() {
    mkdir(ROOT.c_str(), 0755);
    if (FILE* f = std::fopen((ROOT + "/inc.asp").c_str(), "w")) {
        std::fputs("[<% write(f); %>]", f);
        std::fclose(f);
    }
    use_running_clock();  // a bounded wait ends at once
    set_capture(false);
    server_options options;
    options.root = ROOT;
    options.port = 0;
    options.default_page = "/p.asp";
    return open_server(options) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size > MAX_INPUT)
        return 0;
    if (FILE* f = std::fopen((ROOT + "/p.asp").c_str(), "w")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    int peer = -1;
    int sid = open_connection(&peer, 1 << 20);
    if (sid < 0)
        return 0;
    send(peer, REQUEST.data(), REQUEST.size(), MSG_NOSIGNAL);
    if (!run_until_closed(sid, peer, PASSES))
        __builtin_trap();  // a request that never ends
    close(peer);
    return 0;
}
