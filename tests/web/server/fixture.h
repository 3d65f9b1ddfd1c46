// The web server core served on its own thread, as the web thread "webs"
// serves it, with a document root of test files, a probe handler that
// records what the engine made of a request, and clients that speak raw
// bytes.  Only the server thread calls into the core; tests hand it work
// through `on_server`.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doubles/doubles.h"
#include "doubles/server.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/ports.h"

namespace lum::web::test {

// A connection to the server's port from a loopback address of its own
// (the whole of 127/8 is loopback), so the server sees that peer.
inline int connect_from(int port, char const* local) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, local, &from.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

inline int connect_to(int port) { return connect_from(port, "127.0.0.1"); }

inline void send_all(int fd, std::string const& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Everything the peer sends until it closes (or `limit_ms` pass quietly).
inline std::string read_to_end(int fd, int limit_ms = lum::test::patience_ms) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// True when the peer has closed (end of input or reset) by now.
inline bool peer_closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The status code of a response ("HTTP/1.x NNN ..."), 0 for none.
inline int status_of(std::string const& response) {
    if (response.compare(0, 5, "HTTP/") != 0)
        return 0;
    size_t blank = response.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(response.c_str() + blank + 1);
}

inline std::string body_of(std::string const& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// The value of a header line of a response, "" when it has none.
inline std::string header_line(std::string const& reply, std::string const& name) {
    size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}

inline void write_file(std::string const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class web_server : public ::testing::Test {
protected:
    // What the probe handler on "/t" saw: "path", "url", "query", "host",
    // "type", "flags", "port", "user", "password", "scheme" ... and
    // "var:NAME" for every request variable.
    using record = std::map<std::string, std::string>;

    void SetUp() override {
        char dir[] = "/tmp/webroot-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        base_ = dir;
        root_ = base_ + "/www";
        ::mkdir(root_.c_str(), 0755);
        ::mkdir((root_ + "/status").c_str(), 0755);
        write_file(root_ + "/index.html", "<html>index</html>\n");
        write_file(root_ + "/status/index.asp", "status page\n");
        write_file(base_ + "/secret", "OUTSIDE-SECRET\n");
        clear_handled();
        clear_stream();
        clear_log();
        instance_ = this;
    }

    void TearDown() override {
        stop();
        instance_ = nullptr;
        std::system(("rm -rf '" + base_ + "'").c_str());
    }

    // Opens the server on a free port (the fake clock first, when asked)
    // and starts its thread; `before` runs on this thread before the
    // server thread exists, for handler definitions.
    static constexpr int bind_tries = 5;

    void start(bool fake_clock = false, std::function<void()> before = {}) {
        if (fake_clock)
            use_fake_clock();
        server_options options;
        options.root = root_;
        options.port = lum::test::free_port();
        options.default_page = "/status/index.asp";
        options.guarded = guarded_;
        options.tmp_dir = tmp_dir_;
        options.cgi_rights = cgi_rights_;
        options.login_double = login_double_;
        options.https = https_;
        options.tls_cert = tls_cert_;
        options.tls_key = tls_key_;
        options.tls_ca = tls_ca_;
        port_ = open_server(options);
        // A port free a moment ago can be taken since as the local end of
        // a connection (an earlier test's clients): another one then.
        for (int tries = 1; port_ < 0 && tries < bind_tries; ++tries) {
            options.port = lum::test::free_port();
            port_ = open_server(options);
        }
        ASSERT_EQ(port_, options.port);
        websUrlHandlerDefine("/t", nullptr, nullptr, probe, 0);
        if (before)
            before();
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }

    void stop() {
        if (!thread_.joinable())
            return;
        running_ = false;
        thread_.join();
        before_close();
        close_server();
        use_system_clock();
    }

    // After the server thread ended, before the server closes: bindings
    // registered with it go here.
    virtual void before_close() {}

    // Runs `work` on the server thread and waits for it.
    void on_server(std::function<void()> work) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> g(tasks_lock_);
            tasks_.push_back([&] {
                work();
                done = true;
            });
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Waits until the server thread has made `n` more passes.
    void wait_passes(int n = 3) {
        long target = passes_ + n;
        while (passes_ < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Sends a request and answers what came back until the server closed.
    std::string exchange(std::string const& request, bool half_close = false) {
        int fd = connect_to(port_);
        send_all(fd, request);
        if (half_close)
            ::shutdown(fd, SHUT_WR);
        std::string out = read_to_end(fd);
        ::close(fd);
        return out;
    }

    // Sends `first`, lets the server read it, then sends `rest`; what came
    // back until the server closed.
    std::string exchange_in_two(std::string const& first, std::string const& rest) {
        int fd = connect_to(port_);
        send_all(fd, first);
        wait_passes();
        send_all(fd, rest);
        std::string out = read_to_end(fd);
        ::close(fd);
        return out;
    }

    // The server's URL of a path, quoted for a shell; what curl printed.
    std::string url(std::string const& path) {
        return "'http://127.0.0.1:" + std::to_string(port_) + path + "'";
    }
    std::string curl(std::string const& args) {
        return lum::test::command_output("curl -s --max-time 60 " + args + " 2>&1");
    }

    // Requests the engine holds now.
    int open_requests() {
        int n = 0;
        on_server([&] {
            for (int i = 0; i < websMax; ++i)
                n += webs[i] != nullptr;
        });
        return n;
    }
    // True while a request has part of its request line or header in and
    // waits for the rest.
    bool part_of_a_request_in() {
        bool in = false;
        on_server([&] {
            for (int i = 0; i < websMax; ++i) {
                webs_t wp = webs[i];
                socketRec* sp = wp ? socketPtr(wp->socketId) : nullptr;
                if (sp && (ringqLen(&sp->lineQueue) > 0 || wp->state == WEBS_STATE_HEADER))
                    in = true;
            }
        });
        return in;
    }
    // Bytes of answers that wait for their clients, in every connection.
    long long waiting_output() {
        long long n = 0;
        on_server([&] {
            for (int i = 0; i < socketMax; ++i)
                n += socketPending(i);
        });
        return n;
    }

    record last_probe() {
        std::lock_guard<std::mutex> g(probe_lock_);
        return probe_record_;
    }
    int probe_calls() { return probe_calls_; }

    std::string base_, root_;
    std::vector<std::string> guarded_;
    std::string tmp_dir_ = "/tmp";
    std::string cgi_rights_ = "rwx";
    bool login_double_ = true;
    bool https_ = false;
    std::string tls_cert_, tls_key_, tls_ca_;
    int port_ = 0;

private:
    static int probe(webs_t wp, char*, char*, void*, char* url, char* path, char* query) {
        web_server* self = instance_;
        record r;
        auto text = [](const char* s) { return std::string(s ? s : "(none)"); };
        r["url"] = text(url);
        r["path"] = text(path);
        r["query"] = text(query);
        r["host"] = text(wp->host);
        r["type"] = wp->mimeType;
        r["flags"] = std::to_string(wp->flags);
        r["port"] = std::to_string(wp->port);
        r["user"] = text(wp->user);
        r["password"] = text(wp->password);
        r["scheme"] = text(wp->authScheme);
        r["realm"] = text(wp->realm);
        r["nonce"] = text(wp->nonce);
        r["uri"] = text(wp->uri);
        r["response"] = text(wp->digestResponse);
        r["qop"] = text(wp->qop);
        r["nc"] = text(wp->nc);
        r["cnonce"] = text(wp->cnonce);
        r["opaque"] = text(wp->opaque);
        r["since"] = std::to_string(static_cast<long long>(wp->ifModifiedSince));
        for (sym_t* sp = symFirst(websRequestVars(wp)); sp; sp = symNext(wp->vars))
            r["var:" + std::string(sp->name.value.string)] =
                sp->content.type == VALUE_STRING && sp->content.value.string
                    ? sp->content.value.string
                    : "";
        {
            std::lock_guard<std::mutex> g(self->probe_lock_);
            self->probe_record_ = r;
        }
        ++self->probe_calls_;
        websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n\r\nprobed\n");
        websDone(wp, 200);
        return 1;
    }

    void loop() {
        while (running_) {
            run_pass(50);
            std::vector<std::function<void()>> work;
            {
                std::lock_guard<std::mutex> g(tasks_lock_);
                work.swap(tasks_);
            }
            for (auto& w : work)
                w();
            ++passes_;
        }
    }

    static inline web_server* instance_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<long> passes_{0};
    std::mutex tasks_lock_;
    std::vector<std::function<void()>> tasks_;
    std::mutex probe_lock_;
    record probe_record_;
    std::atomic<int> probe_calls_{0};
};

}  // namespace lum::web::test
