#include "server.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "doubles.h"
#include "lum/web/cgi.h"
#include "lum/web/server.h"

namespace lum::web::test {
namespace {

constexpr int POOL_SIZE = 10240;

std::mutex lock;
std::vector<std::string> paths;
std::vector<std::string> guardedPrefixes;
std::string cgiPrefix;
std::string cgiRights;
std::vector<std::string> events;
std::string streamed;

void note(std::vector<std::string>& list, std::string text) {
    std::lock_guard<std::mutex> g(lock);
    list.push_back(std::move(text));
}

// In place of the login step: records the request and refuses guarded
// paths, as an access limit would.
int firstHandler(webs_t wp, char*, char*, void*, char*, char* path, char*) {
    note(paths, std::string(websGetVar(wp, "REQUEST_METHOD", "?")) + " " + path);
    std::vector<std::string> guarded;
    {
        std::lock_guard<std::mutex> g(lock);
        guarded = guardedPrefixes;
    }
    for (auto const& prefix : guarded) {
        if (std::strncmp(path, prefix.c_str(), prefix.size()) == 0) {
            websError(wp, 403, "%s", "Forbidden");
            return 1;
        }
    }
    std::string cgis, rights;
    {
        std::lock_guard<std::mutex> g(lock);
        cgis = cgiPrefix;
        rights = cgiRights;
    }
    // the rights are the double's, not the login step's (no limits here)
    websDeleteVar(wp, "AUTH_PERMS");
    websDeleteVar(wp, "AUTH_UID");
    websDeleteVar(wp, "AUTH_TOKEN");
    if (const char* token = websGetVar(wp, "HTTP_X_TEST_TOKEN", nullptr))
        websSetVar(wp, "AUTH_TOKEN", token);
    if (const char* asked = websGetVar(wp, "HTTP_X_TEST_PERMS", nullptr))
        websSetVar(wp, "AUTH_PERMS", asked);
    else if (!cgis.empty() && !rights.empty() && std::strncmp(path, cgis.c_str(), cgis.size()) == 0)
        websSetVar(wp, "AUTH_PERMS", rights.c_str());
    return 0;
}

void writeText(webs_t wp, std::string const& text) {
    websWriteBlock(wp, text.data(), static_cast<int>(text.size()));
}

// "/vars": every request variable, one "name=value" line each.
int varsHandler(webs_t wp, char*, char*, void*, char*, char*, char*) {
    writeText(wp, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n");
    for (sym_t* sp = symFirst(websRequestVars(wp)); sp; sp = symNext(wp->vars)) {
        const char* value = sp->content.type == VALUE_STRING && sp->content.value.string
                                ? sp->content.value.string
                                : "";
        writeText(wp, std::string(sp->name.value.string) + "=" + value + "\n");
    }
    websDone(wp, 200);
    return 1;
}

std::string fileText(const char* name) {
    std::string text;
    int fd = name ? open(name, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

typedef bool (*cgiRoutine)(webs_t wp, const char* bodyFile, char** args, char** env);

// A test CGI registered with the server.
class testCgi : public lum::web::cgi_base {
public:
    testCgi(lum::web::server& s, cgiRoutine routine) : cgi_base(s), routine_(routine) {}
    bool dispatch(lum::web::request& r, char const* bodyFile, int, char const** argv, int,
                  char const** envp) override {
        return routine_(r.record, bodyFile, const_cast<char**>(argv), const_cast<char**>(envp));
    }

private:
    cgiRoutine routine_;
};

std::unique_ptr<lum::web::server> web;
std::vector<std::unique_ptr<testCgi>> cgis;

// The CGI "echo": its arguments, the body file's bytes and its
// environment.
bool echoCgi(webs_t wp, const char* bodyFile, char** args, char** env) {
    std::string text = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n";
    for (char** a = args; *a; ++a)
        text += std::string("arg=") + *a + "\n";
    for (char** e = env; *e; ++e)
        text += std::string("env:") + *e + "\n";
    text += "body=" + fileText(bodyFile) + "\n";
    writeText(wp, text);
    websDone(wp, 200);
    return true;
}

// The CGI behind the stream handler: what the stream saw.
bool streamCgi(webs_t wp, const char* bodyFile, char**, char**) {
    std::string text = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n";
    for (auto const& e : stream_events())
        text += e + "\n";
    text += "streamed=" + stream_bytes() + "\n";
    text += "file=" + fileText(bodyFile) + "\n";
    writeText(wp, text);
    websDone(wp, 200);
    return true;
}

int streamArg;

void* streamOpen(webs_t) {
    note(events, "open");
    return &streamArg;
}

int streamWrite(void*, webs_t, char* buf, int len) {
    note(events, "write " + std::to_string(len));
    std::lock_guard<std::mutex> g(lock);
    streamed.append(buf, static_cast<size_t>(len));
    return len;
}

int streamClose(void*, webs_t) {
    note(events, "close");
    return 0;
}

void streamCleanup(void*) { note(events, "cleanup"); }

}  // namespace

int open_server(server_options const& options) {
    {
        std::lock_guard<std::mutex> g(lock);
        guardedPrefixes = options.guarded;
        cgiPrefix = options.cgi_prefix;
        cgiRights = options.cgi_rights;
    }
    clear_log();
    web = std::make_unique<lum::web::server>();
    web->set_debug(true);  // the core's trace and error lines reach log_lines()
    if (options.https)
        web->initialise_ssl_paths(options.tls_cert.c_str(),
                                  options.tls_key.empty() ? nullptr : options.tls_key.c_str(),
                                  options.tls_ca.empty() ? 0 : 1,
                                  options.tls_ca.empty() ? nullptr : options.tls_ca.c_str(),
                                  nullptr);
    try {
        web->open(options.port, options.retries, options.root.c_str(),
                  options.default_page.c_str(),
                  options.cgi_prefix.empty() ? nullptr : options.cgi_prefix.c_str(),
                  options.tmp_dir.c_str(), nullptr, POOL_SIZE);
    } catch (lum::web::error const&) {
        web.reset();
        return -1;
    }
    for (auto const& line : log_lines())
        if (line.find("webserver: no HTTP listener") != std::string::npos)
            return -1;
    web->set_realm(WEBS_DEFAULT_REALM);  // as an owner sets the product's name
    if (options.login_double)
        websUrlHandlerDefine("", nullptr, nullptr, firstHandler, URL_HANDLER_FIRST);
    websUrlHandlerDefine("/vars", nullptr, nullptr, varsHandler, 0);
    if (!options.cgi_prefix.empty()) {
        for (auto [name, routine] : {std::pair<const char*, cgiRoutine>{"echo", echoCgi},
                                     std::pair<const char*, cgiRoutine>{"stream", streamCgi}}) {
            cgis.push_back(std::make_unique<testCgi>(*web, routine));
            web->insert(*cgis.back(), name);
        }
        websCGIStreamDefineHandler((options.cgi_prefix + "/stream").c_str(), streamOpen,
                                   streamWrite, streamClose, streamCleanup);
    }
    return websGetPort();
}

lum::web::server* server_object() { return web.get(); }

int open_connection(int* peer, int buffer) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return -1;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    int sid = socketAlloc(nullptr, 0, websAccept, 0);
    if (sid < 0) {
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    socketPtr(sid)->fd = pair[0];
    if (pair[0] > socketHighestFd)
        socketHighestFd = pair[0];
    if (websAccept(sid, const_cast<char*>("127.0.0.1"), 0, -1) < 0) {
        socketFree(sid);
        close(pair[1]);
        return -1;
    }
    *peer = pair[1];
    return sid;
}

void drain(int fd) {
    char buf[65536];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

bool run_until_closed(int sid, int peer, int passes) {
    constexpr int QUIET_PASSES = 20;
    constexpr long long MINUTE_AND_A_SECOND_MS = 61000;
    for (int pass = 0; pass < passes && socketPtr(sid); ++pass) {
        if (pass >= QUIET_PASSES)
            advance_clock(MINUTE_AND_A_SECOND_MS);
        run_pass(0);
        drain(peer);
    }
    return !socketPtr(sid);
}

void run_pass(int wait_ms) {
    if (web)
        web->run_pass(wait_ms);
}

void close_server() {
    cgis.clear();
    if (web)
        web->close();
    web.reset();
}

std::vector<std::string> handled() {
    std::lock_guard<std::mutex> g(lock);
    return paths;
}

void clear_handled() {
    std::lock_guard<std::mutex> g(lock);
    paths.clear();
}

std::vector<std::string> stream_events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
}

std::string stream_bytes() {
    std::lock_guard<std::mutex> g(lock);
    return streamed;
}

void clear_stream() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
    streamed.clear();
}

}  // namespace lum::web::test
