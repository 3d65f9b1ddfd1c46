// HTTPS on port 443 against real clients (openssl s_client, curl -k,
// testssl.sh, python3's ssl module): protocols, the same answers as over
// HTTP, key files, a failed set-up that leaves HTTP alone, silent and
// aborted clients, stalls inside a request, and redirects.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

constexpr int HTTPS_PORT = 443;

std::string sh(std::string const& command) { return lum::test::command_output(command); }

// Certificates made once per program: RSA 2048, EC P-256, a key that
// matches neither, and a file holding a certificate and its key.
struct certificates {
    std::string dir = "/tmp/https-test-certs";
    certificates() {
        sh("rm -rf " + dir + " && mkdir -p " + dir);
        auto make = [&](std::string const& name, std::string const& key_args) {
            sh("openssl req -x509 -newkey " + key_args + " -nodes -days 2 -subj /CN=device -keyout " +
               dir + "/" + name + ".key -out " + dir + "/" + name + ".crt 2>&1");
        };
        make("rsa", "rsa:2048");
        make("ec", "ec -pkeyopt ec_paramgen_curve:P-256");
        sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir +
           "/other.key 2>&1");
        sh("cat " + dir + "/rsa.crt " + dir + "/rsa.key > " + dir + "/both.pem");
        sh("cp " + dir + "/rsa.crt " + dir + "/ca.crt");
    }
    std::string path(std::string const& name) const { return dir + "/" + name; }
};

certificates const& certs() {
    static certificates c;
    return c;
}

class https : public web_server {
protected:
    void serve(std::string const& cert, std::string const& key, bool fake_clock = false) {
        https_ = true;
        tls_cert_ = certs().path(cert);
        tls_key_ = key.empty() ? "" : certs().path(key);
        tls_ca_ = certs().path("ca.crt");
        start(fake_clock);
    }
    std::string s_client(std::string const& options, std::string const& request) {
        return sh("printf '" + request + "' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                  std::to_string(HTTPS_PORT) + " " + options + " -ign_eof 2>&1");
    }
    std::string curl_https(std::string const& args, std::string const& path) {
        return curl("-k " + args + " 'https://127.0.0.1" + path + "'");
    }
    // A python3 TLS client: handshake, then the given bytes, then what
    // the server sent until it closed ("CLOSED" after it).
    std::string python_tls(std::string const& bytes) {
        std::string script = "/tmp/https-client.py";
        std::ofstream(script) << "import socket, ssl, sys\n"
                                 "c = ssl.create_default_context()\n"
                                 "c.check_hostname = False\n"
                                 "c.verify_mode = ssl.CERT_NONE\n"
                                 "s = c.wrap_socket(socket.create_connection(('127.0.0.1', 443)),\n"
                                 "                  suppress_ragged_eofs=False)\n"
                                 "s.sendall(sys.argv[1].encode().decode('unicode_escape')"
                                 ".encode('latin-1'))\n"
                                 "out = b''\n"
                                 "try:\n"
                                 "    while True:\n"
                                 "        d = s.recv(4096)\n"
                                 "        if not d: break\n"
                                 "        out += d\n"
                                 "except (ssl.SSLError, OSError) as e:\n"
                                 "    out += ('ERROR ' + type(e).__name__).encode()\n"
                                 "print(out.decode(errors='replace') + 'CLOSED')\n";
        return sh("timeout 300 python3 " + script + " '" + bytes + "' 2>&1");
    }
};

bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(https, tls_1_2_and_1_3_are_spoken_and_1_1_is_refused) {
    serve("rsa.crt", "rsa.key");
    for (std::string version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        std::string out = s_client(version, "GET /t HTTP/1.0\\r\\n\\r\\n");
        EXPECT_TRUE(has(out, "probed")) << out;
        EXPECT_TRUE(has(out, version == "-tls1_2" ? "TLSv1.2" : "TLSv1.3")) << out;
    }
    std::string old = s_client("-tls1_1 -cipher DEFAULT@SECLEVEL=0", "GET /t HTTP/1.0\\r\\n\\r\\n");
    EXPECT_FALSE(has(old, "probed")) << old;
    // HTTP goes on beside it
    EXPECT_EQ(status_of(exchange("GET /t HTTP/1.0\r\n\r\n")), 200);
}

TEST_F(https, an_ec_key_works_too) {
    serve("ec.crt", "ec.key");
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
}

TEST_F(https, answers_are_those_of_http_and_the_request_knows_it_is_secure) {
    serve("rsa.crt", "rsa.key");
    for (std::string path : {"/index.html", "/status/index.asp", "/nothing-here"}) {
        SCOPED_TRACE(path);
        std::string plain = curl("-i " + url(path));
        std::string secure = curl_https("-i", path);
        auto strip = [](std::string r) {  // the Date lines differ
            size_t at;
            while ((at = r.find("Date: ")) != std::string::npos)
                r.erase(at, r.find("\r\n", at) + 2 - at);
            return r;
        };
        EXPECT_EQ(strip(secure), strip(plain));
    }
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
    EXPECT_EQ(last_probe()["var:SESSION_SECURE"], "1");
    curl(url("/t"));
    EXPECT_EQ(last_probe()["var:SESSION_SECURE"], "0");
}

TEST_F(https, the_key_is_read_from_the_certificate_file_when_no_key_file_is_set) {
    serve("both.pem", "");
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
}

TEST_F(https, a_key_that_does_not_match_leaves_no_listener_and_http_working) {
    serve("rsa.crt", "other.key");
    bool said = false;
    for (auto const& line : log_lines())
        said = said || (has(line, "webserver: HTTPS off: SSL: Check of private key file <") &&
                        has(line, "other.key> FAILED!"));
    EXPECT_TRUE(said);
    EXPECT_THROW(connect_to(HTTPS_PORT), std::runtime_error);
    EXPECT_EQ(status_of(exchange("GET /t HTTP/1.0\r\n\r\n")), 200);
}

TEST_F(https, a_missing_ca_file_turns_https_off_with_a_line) {
    https_ = true;
    tls_cert_ = certs().path("rsa.crt");
    tls_key_ = certs().path("rsa.key");
    tls_ca_ = certs().path("no-such-ca.crt");
    start();
    bool said = false;
    for (auto const& line : log_lines())
        said = said || has(line, "webserver: HTTPS off: SSL: Unable to set cert verification");
    EXPECT_TRUE(said);
    EXPECT_THROW(connect_to(HTTPS_PORT), std::runtime_error);
}

TEST_F(https, a_silent_client_is_closed_at_60_seconds) {
    serve("rsa.crt", "rsa.key", true);
    int fd = connect_to(HTTPS_PORT);
    wait_passes();
    advance_clock(59000);
    wait_passes(10);
    EXPECT_FALSE(peer_closed(fd));
    advance_clock(1000);
    EXPECT_TRUE(lum::test::eventually([&] { return peer_closed(fd); }));
    EXPECT_EQ(read_to_end(fd, 1000), "");
    ::close(fd);
}

TEST_F(https, an_aborted_handshake_ends_without_an_answer) {
    serve("rsa.crt", "rsa.key");
    int fd = connect_to(HTTPS_PORT);
    // the first bytes of a ClientHello record, then the end
    send_all(fd, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    ::shutdown(fd, SHUT_WR);
    // at most the library's alert, never an HTTP answer
    EXPECT_EQ(read_to_end(fd).find("HTTP/1."), std::string::npos);
    ::close(fd);
    fd = connect_to(HTTPS_PORT);
    send_all(fd, "GET / HTTP/1.0\r\n\r\n");  // no TLS at all
    EXPECT_EQ(read_to_end(fd).find("HTTP/1."), std::string::npos);
    ::close(fd);
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
}

// A TLS client that sends part of a request and waits: the server keeps
// serving everyone else over HTTPS and HTTP, and the request timer closes
// the stalled one without an answer.
TEST_F(https, a_stalled_request_waits_alone_until_its_time_out) {
    serve("rsa.crt", "rsa.key", true);  // time stands still until moved
    struct row {
        int line;
        std::string sent;
    };
    std::vector<row> const rows = {
        {__LINE__, "GET /sty"},                                  // part of the request line
        {__LINE__, "GET /t HTTP/1.0\\r\\nX-Part: no line end"},   // a header without its line end
        {__LINE__, "GET /t HTTP/1.0\\r\\nHost: device\\r\\n"},     // whole lines, no blank line
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        int const before = probe_calls();
        std::string out;
        std::thread stalled([&] { out = python_tls(r.sent); });
        // the bytes are in once the server has read the request's end
        ASSERT_TRUE(lum::test::eventually([&] { return part_of_a_request_in(); }, 60000));
        wait_passes(20);
        EXPECT_EQ(curl_https("", "/t"), "probed\n");
        EXPECT_EQ(status_of(exchange("GET /t HTTP/1.0\r\n\r\n")), 200);
        EXPECT_EQ(open_requests(), 1);
        advance_clock(WEBS_TIMEOUT_MS);
        stalled.join();
        EXPECT_TRUE(has(out, "CLOSED")) << out;
        EXPECT_FALSE(has(out, "probed")) << out;
        EXPECT_EQ(probe_calls(), before + 2);
    }
}

// A client that asks for 32 MiB and stops reading: its answer waits in its
// connection while others are served; once it took nothing for the
// request's time it is closed, long before the 32 MiB are out.
TEST_F(https, a_client_that_stops_reading_waits_alone_until_its_time_out) {
    lum::test::command_output("head -c 33554432 /dev/zero > " + root_ + "/big.bin");
    serve("rsa.crt", "rsa.key", true);
    std::string const go = "/tmp/https-stalled.go";
    ::unlink(go.c_str());
    std::string script = "/tmp/https-stalled.py";
    std::ofstream(script) << "import os, socket, ssl, time\n"
                             "c = ssl.create_default_context()\n"
                             "c.check_hostname = False\n"
                             "c.verify_mode = ssl.CERT_NONE\n"
                             "raw = socket.socket()\n"
                             "raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                             "raw.connect(('127.0.0.1', 443))\n"
                             "s = c.wrap_socket(raw)\n"
                             "s.sendall(b'GET /big.bin HTTP/1.0\\r\\n\\r\\n')\n"
                             "while not os.path.exists('" + go + "'):\n"
                             "    time.sleep(0.05)\n"
                             "got = 0\n"
                             "try:\n"
                             "    while True:\n"
                             "        d = s.recv(65536)\n"
                             "        if not d: break\n"
                             "        got += len(d)\n"
                             "except (ssl.SSLError, OSError):\n"
                             "    pass\n"
                             "print(got)\n";
    std::string out;
    std::thread stalled([&] { out = sh("timeout 300 python3 " + script + " 2>&1"); });
    // the answer has begun and waits for the client
    ASSERT_TRUE(lum::test::eventually([&] { return waiting_output() > 0; }, 60000));
    wait_passes(20);
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
    EXPECT_EQ(status_of(exchange("GET /t HTTP/1.0\r\n\r\n")), 200);
    EXPECT_GT(waiting_output(), 0);
    advance_clock(WEBS_TIMEOUT_MS);
    EXPECT_TRUE(lum::test::eventually([&] { return open_requests() == 0 && waiting_output() == 0; },
                                      60000));
    std::ofstream(go) << "go\n";
    stalled.join();
    EXPECT_LT(std::atol(out.c_str()), 33554432L) << out;
    EXPECT_GT(std::atol(out.c_str()), 0L) << out;
    EXPECT_EQ(curl_https("", "/t"), "probed\n");
}

TEST_F(https, a_complete_answer_ends_with_a_close_alert) {
    serve("rsa.crt", "rsa.key");
    std::string out = python_tls("GET /t HTTP/1.0\\r\\n\\r\\n");
    // python reports a cut connection as an error; a close alert as the end
    EXPECT_TRUE(has(out, "probed\nCLOSED")) << out;
}

TEST_F(https, a_redirect_names_https) {
    serve("rsa.crt", "rsa.key");
    std::string out = curl_https("-i", "/status");
    EXPECT_TRUE(has(out, "Location: https://")) << out;
    out = curl("-i " + url("/status"));
    EXPECT_TRUE(has(out, "Location: http://")) << out;
}

TEST_F(https, testssl_finds_no_protocol_below_tls_1_2) {
    serve("rsa.crt", "rsa.key");
    std::string out = sh("timeout 250 testssl --quiet --color 0 --warnings off -p 127.0.0.1:443 2>&1");
    for (std::string old : {"SSLv2", "SSLv3", "TLS 1 ", "TLS 1.1"}) {
        SCOPED_TRACE(old);
        size_t at = out.find(" " + old);
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_TRUE(has(line, "not offered")) << line;
    }
    EXPECT_TRUE(has(out, "TLS 1.2    offered")) << out;
    EXPECT_TRUE(has(out, "TLS 1.3    offered")) << out;
}

}  // namespace
}  // namespace lum::web::test
