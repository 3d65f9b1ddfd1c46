// TLS over sockets, served by a tcp_server and spoken to by openssl
// s_client: the versions offered, client certificates, handshakes that
// fail or never start, and a close from another thread.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lum/os/error.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/secure_context.h"
#include "lum/tcpip/socket.h"
#include "lum/tcpip/tcp_server.h"
#include "peers.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/threads.h"

namespace {

using lum::tcpip::address;
using lum::tcpip::secure_context;
using lum::tcpip::socket;
using clock_type = std::chrono::steady_clock;

// A handshake or a peer's answer that takes longer is a hang.
constexpr unsigned long patience_us = lum::test::patience_ms * 1000ul;

// Greets over TLS, echoes what the client sends first, and hangs up.
class tls_greeter : public lum::tcpip::tcp_server {
public:
    // The context is kept by reference and must outlive the server. The limit is in microseconds
    // and applies to the handshake, not to the talk that follows.
    tls_greeter(secure_context& context, unsigned long handshake_limit = patience_us)
        : tcp_server("tlsgreet", 5), context_(context), limit_(handshake_limit) {}
    // Has to stop here and not leave it to the base class: by the time the base destructor runs,
    // the lock, the lists and this accept() are already gone, while the listener might still use
    // them.
    ~tls_greeter() override { stop(); }

    // For the connections accepted from now on.
    void set_handshake_limit(unsigned long us) { limit_ = us; }

    // Returns a copy made under the lock, so the caller can look through it while the listener
    // goes on adding.
    std::vector<std::string> failures() {
        lum::os::mutex_guard g(lock_);
        return failures_;
    }
    int served() {
        lum::os::mutex_guard g(lock_);
        return served_;
    }

protected:
    void accept(int fd, address& peer) override {
        try {
            // Constructing the socket performs the handshake and throws if it fails or exceeds the
            // limit. After success the socket owns fd.
            socket s("tls", fd, context_, limit_);
            s.set_recv_timeout(patience_us);
            // The flush sends the greeting before the read below waits for the client. The stream
            // puts "\r\n" on the wire for this "\n", whereas write() sends the echo unchanged.
            s.output << "hello " << peer.get_address_str() << "\n" << std::flush;
            char buffer[256];
            int n = s.read(buffer, sizeof buffer);
            if (n > 0)
                s.write(buffer, n);
            // Taken after the network calls, so that a slow client does not block served() or
            // failures(). The count rises before s is destroyed and hangs up, so a client that has
            // seen the end of the connection has already been counted.
            lum::os::mutex_guard g(lock_);
            ++served_;
        } catch (lum::tcpip::error const& e) {
            ::close(fd);  // a failed adoption leaves the descriptor here
            // Here the descriptor is closed before the failure is recorded. A client can thus
            // notice the end first, which is why the tests wait for failures() with eventually().
            lum::os::mutex_guard g(lock_);
            failures_.push_back(e.where() + " / " + e.reason());
        }
    }
    // Nothing to close: accept() finishes with a connection before it returns.
    void close_all() override {}

private:
    secure_context& context_;
    // Atomic because a test changes it while the listener thread may be reading it.
    std::atomic<unsigned long> limit_;
    // Guards failures_ and served_, which the listener writes and the test thread reads.
    lum::os::mutex lock_;
    std::vector<std::string> failures_;
    int served_ = 0;
};

class SecureSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { creds = std::make_unique<lum::test::credentials>(); }
    static void TearDownTestSuite() { creds.reset(); }

    // With SIGPIPE ignored, writing to a peer that has gone gives an error to the caller and does
    // not kill the test program. Each test also takes a port of its own.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        port = lum::test::free_port();
    }

    // The server's credentials, PEM or PKCS#12.
    std::unique_ptr<secure_context> server_context(bool pkcs12 = false) {
        std::unique_ptr<secure_context> c;
        if (pkcs12) {
            c = std::make_unique<secure_context>("server", secure_context::sslv23_server,
                                                 secure_context::pkcs12, creds->server_p12.c_str());
            c->open();
        } else {
            c = std::make_unique<secure_context>("server", secure_context::sslv23_server,
                                                 secure_context::pem, creds->server_cert.c_str());
            c->open();
            // A PEM certificate file holds no key here, so it is loaded separately and after
            // open(). The PKCS#12 branch needs no such step.
            c->load_private_key(creds->server_key);
        }
        return c;
    }

    void start(tls_greeter& server) {
        // 0x7f000001 is 127.0.0.1.
        address here(0x7f000001ul, port);
        server.open(115, 16384, here, true, true);  // listening once it returns
    }

    // openssl s_client sends "ping\n"; its exit status, what it received
    // and its summary (protocol version and so on).
    struct talk {
        int status;
        std::string received, summary;
    };
    talk s_client(std::string const& options) {
        // Both files are overwritten by each call, so they are read into the result before another
        // client runs.
        std::string const out = creds->dir + "/client.out", err = creds->dir + "/client.err";
        // -ign_eof keeps the client reading after its "ping" input has ended; without it the
        // client could quit before the echo arrives. It therefore ends when the server hangs up,
        // or when timeout stops it. The received data and the -brief summary go to separate files,
        // so the data can be compared exactly.
        int status = lum::test::run("printf 'ping\\n' | timeout " +
                                    std::to_string(lum::test::patience_ms / 1000) +
                                    " openssl s_client -connect 127.0.0.1:" +
                                    std::to_string(port) + " -brief -ign_eof -CAfile " + creds->ca +
                                    " -verify_return_error " + options + " >" + out + " 2>" + err);
        return {status, lum::test::read_file(out), lum::test::read_file(err)};
    }

    static std::unique_ptr<lum::test::credentials> creds;
    unsigned short port = 0;
};

std::unique_ptr<lum::test::credentials> SecureSocket::creds;

TEST_F(SecureSocket, OpensslClientTalksTls12And13Only) {
    for (bool pkcs12 : {false, true}) {
        // Declared before the server that refers to it, and so destroyed after it.
        auto context = server_context(pkcs12);
        tls_greeter server(*context);
        start(server);
        // Without an option the two sides settle on the highest version they share, so the last
        // row expects TLS 1.3.
        struct {
            int line;
            char const* options;
            char const* version;
        } const cases[] = {
            {__LINE__, "-tls1_2", "Protocol version: TLSv1.2"},
            {__LINE__, "-tls1_3", "Protocol version: TLSv1.3"},
            {__LINE__, "", "Protocol version: TLSv1.3"},
        };
        for (auto const& c : cases) {
            talk t = s_client(c.options);
            EXPECT_EQ(t.status, 0) << "row " << c.line << " pkcs12 " << pkcs12 << "\n" << t.summary;
            EXPECT_EQ(t.received, "hello 127.0.0.1\r\nping\n") << "row " << c.line;
            EXPECT_NE(t.summary.find(c.version), std::string::npos) << "row " << c.line << "\n" << t.summary;
            EXPECT_NE(t.summary.find("Verification: OK"), std::string::npos) << "row " << c.line;
        }
        // older versions are not offered, whatever the client allows
        talk old = s_client("-tls1_1 -cipher DEFAULT@SECLEVEL=0");
        EXPECT_NE(old.status, 0) << old.summary;
        EXPECT_EQ(old.received, "");
        // Three good clients and not the fourth. No waiting is needed, since each is counted
        // before its connection is closed.
        EXPECT_EQ(server.served(), 3);
    }
}

TEST_F(SecureSocket, ClientCertificatesAreCheckedAgainstTheCaFile) {
    auto context = server_context();
    // Loaded before the server starts, so the first connection already asks for a certificate.
    context->load_peer_verification_certificate(creds->ca);
    tls_greeter server(*context);
    start(server);
    struct {
        int line;
        std::string options;
        bool accepted;
    } const cases[] = {
        {__LINE__, "", true},  // none shown: a server still talks
        {__LINE__, "-cert " + creds->client_cert + " -key " + creds->client_key, true},
        {__LINE__, "-cert " + creds->stranger_cert + " -key " + creds->stranger_key, false},
    };
    for (auto const& c : cases) {
        talk t = s_client(c.options);
        // Judged by the data and not by the exit status: in TLS 1.3 a client can finish its side
        // of the handshake before the server has rejected its certificate. The greeting, however,
        // is sent only after the server accepts.
        EXPECT_EQ(t.received == "hello 127.0.0.1\r\nping\n", c.accepted)
            << "row " << c.line << ": " << t.received << "\n" << t.summary;
    }
    // Just the stranger may be recorded; a failure for either of the other rows would make the
    // size 2.
    EXPECT_TRUE(lum::test::eventually([&] { return server.failures().size() == 1; }))
        << ::testing::PrintToString(server.failures());
}

TEST_F(SecureSocket, FailedAndSilentHandshakesEndInBoundedTime) {
    auto context = server_context();
    // 300000 microseconds is 0.3 seconds, short enough to wait out with the silent client below.
    tls_greeter server(*context, 300000);
    start(server);

    // not TLS at all: the handshake fails and says so
    socket plain("plain");
    plain.open(lum::tcpip::ipv4, lum::tcpip::tcp);
    plain.set_recv_timeout(patience_us);
    plain.connect(address(0x7f000001ul, port));
    plain.write("GET / HTTP/1.0\r\n\r\n");
    char buffer[256];
    // End of stream and an error both pass; a single byte received would not.
    EXPECT_LE(plain.read(buffer, sizeof buffer), 0) << "a failed handshake must not greet";
    ASSERT_TRUE(lum::test::eventually([&] { return server.failures().size() == 1; }));
    // rfind at position 0 tests for a prefix: the failure must come from the socket's
    // construction, whatever the reason.
    EXPECT_EQ(server.failures()[0].rfind("socket::socket(secure) / ", 0), 0u) << server.failures()[0];

    // a client that never speaks holds the listener only for the limit:
    // its handshake times out, and the next client is served
    socket silent("silent");
    silent.open(lum::tcpip::ipv4, lum::tcpip::tcp);
    // Connects and sends nothing, so the server's handshake has no first message to work on and
    // runs into the 0.3 seconds.
    silent.connect(address(0x7f000001ul, port));
    ASSERT_TRUE(lum::test::eventually([&] { return server.failures().size() == 2; }))
        << ::testing::PrintToString(server.failures());
    EXPECT_EQ(server.failures()[1], "socket::socket(secure) / " + lum::os::error_text(ETIMEDOUT));
    // Raised again before a real client comes, because starting openssl and completing a handshake
    // may take longer than 0.3 seconds on a slow device.
    server.set_handshake_limit(patience_us);
    talk t = s_client("");
    EXPECT_EQ(t.received, "hello 127.0.0.1\r\nping\n") << t.summary;
    // Still two: the client served last added no failure.
    EXPECT_EQ(server.failures().size(), 2u) << ::testing::PrintToString(server.failures());
}

TEST_F(SecureSocket, CloseFromAnotherThreadEndsATlsRead) {
    auto context = server_context();
    socket listener("listener");
    listener.open(lum::tcpip::ipv4, lum::tcpip::tcp);
    listener.bind(address(0x7f000001ul, port));
    // Listening before the client starts, so its connection cannot be refused for coming too
    // early.
    listener.listen(1);
    // sleep holds the client's input open for five seconds without sending anything. The handshake
    // completes, but no data follows, and the read below has to block.
    lum::test::child client("sleep 5 | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                            " -quiet -CAfile " + creds->ca + " >/dev/null 2>&1");
    listener.set_recv_timeout(patience_us);
    address peer;
    int fd = listener.accept(peer);
    ASSERT_GE(fd, 0);
    // The handshake runs on this thread, so TLS is already up when the reader starts.
    socket s("tls", fd, *context);
    auto reader = lum::test::start_blocked([&] {
        char c;
        // errno belongs to each thread, so it is cleared and collected inside the reader and
        // returned with the result; the test thread could not see it.
        errno = 0;
        int r = s.read(&c, 1);
        return std::make_pair(r, errno);
    });
    // The read must still be waiting at this point. Had it already returned, the close would have
    // had nothing to interrupt.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    s.close();
    // Bounds the wait, so a close that fails to wake the reader shows up as a failed check here.
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(lum::test::patience_ms)),
              std::future_status::ready);
    auto [r, e] = reader.get();
    // Ended with no data: as the close (-1, EBADF), or, when the peer's
    // answer to our close_notify got there first, as end of stream.
    EXPECT_TRUE((r == -1 && e == EBADF) || r == 0) << "read " << r << ", errno " << e;
}

}  // namespace
