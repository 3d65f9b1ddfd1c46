// The web server with the real login step in front, the device's users
// (digests in the realm "QV-Kestra", changeable ones kept in a store),
// an uptime the test moves, a count of the password checks, and clients
// that speak Basic and Digest from chosen loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <string>

#include "fixture.h"
#include "lum/acl/users.h"
#include "lum/callbacks/callbacks.h"
#include "lum/configs/agent.h"
#include "lum/md5/md5.h"
#include "lum/web/security.h"
#include "lum/web/server.h"

namespace lum::web::test {

// Hashes the text in one go and returns it as hex digits. The buffer has room for 32 digits and
// the closing NUL.
inline std::string md5_hex(std::string const& text) {
    lum::md5::sum s;
    s.append(text.data(), static_cast<int>(text.size()));
    char out[33];
    s.finish(out, sizeof out);
    return out;
}

// Packs three bytes into 24 bits and cuts them into four groups of six: "a:b" gives the indexes
// 24, 19, 41, 34 and so "YTpi". A shorter tail is padded with "=": "a" becomes "YQ==" and "ab"
// becomes "YWI=". Empty input gives an empty string.
inline std::string base64(std::string const& in) {
    static char const table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Without the casts a byte from 0x80 up could be negative, and its sign bits would spill
        // over the other groups.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 |
                     (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += table[(v >> k) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Returns a complete header line with its line end, ready to be joined with others for get_from.
inline std::string basic(std::string const& user, std::string const& password) {
    return "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
}

// The value of a parameter of a challenge line (quoted or not).
inline std::string challenge_param(std::string const& line, std::string const& name) {
    size_t at = line.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    // Skips the name, the equals sign and the opening quote; the value runs up to the next quote.
    size_t start = at + name.size() + 2;
    return line.substr(start, line.find('"', start) - start);
}

// Counts the password checks the access-control layer makes.
struct check_counter {
    // Takes the arguments the notification passes only to fit its signature; the count is all that
    // is kept.
    void note(lum::acl::auth_responses, std::string&, std::string&, std::string&) { ++count; }
    std::atomic<int> count{0};
};

class login_server : public web_server {
protected:
    // Part of each stored digest. It must be the realm given to initialise_passwords, or correct
    // passwords would no longer match.
    static constexpr char const* REALM = "QV-Kestra";

    // Built on first use and not deleted, because the access-control layer is given its address
    // and keeps using it across tests. The base path is made before the agent is opened on it.
    static lum::configs::agent& store() {
        static lum::configs::agent* a = [] {
            lum::configs::agent::make_base_path("/etc/config/zel");
            return new lum::configs::agent("/etc/config/zel", 3, 5000, false, false, true);
        }();
        return *a;
    }

    // The HA1 of HTTP Digest. Users are created with this value in place of the password, and it
    // serves for Basic logins as well.
    static std::string digest(std::string const& user, std::string const& password) {
        return md5_hex(user + ":" + REALM + ":" + password);
    }

    // Runs once for the suite, so these users and groups are shared by its tests. Users and groups
    // are created before one is added to the other.
    static void SetUpTestSuite() {
        lum::acl::initialise_passwords(REALM);
        lum::acl::initialise_config_agent(&store());
        lum::acl::create_user(0, "qvrootuser", digest("qvrootuser", "root-pw"), "Superuser", "/",
                              false);
        lum::acl::create_user(200, "guest", digest("guest", "guest-pw"), "Guest", "/", false);
        lum::acl::create_user(201, "admin", digest("admin", "admin-pw"), "Admin", "/", false);
        lum::acl::create_group(0, "qvrootuser");
        lum::acl::create_group(200, "guest");
        lum::acl::create_group(201, "admin");
        lum::acl::add_user_to_group(0, 0);
        lum::acl::add_user_to_group(200, 200);
        lum::acl::add_user_to_group(201, 201);
        lum::acl::set_password_permissions(201, true, {});
        lum::acl::set_password_permissions(200, true, {201});
        // Sixteen more guests: u1 has uid 301 and password "pw-u1", and u16 has uid 316.
        for (unsigned i = 1; i <= 16; ++i) {
            std::string name = "u" + std::to_string(i);
            lum::acl::create_user(300 + i, name, digest(name, "pw-" + name), name, "/", false);
            lum::acl::add_user_to_group(300 + i, 200);
        }
        // The entries name groups, not users, so a user gains rights through membership alone.
        rights().create_entry(lum::acl::tag_group, 201, 7);
        rights().create_entry(lum::acl::tag_group, 200, lum::acl::perm_read);
    }

    // The server gets the address of this list in start_with, so it has to outlive each test's
    // server.
    static lum::acl::acl& rights() {
        static lum::acl::acl a;
        return a;
    }

    // Static because set_clock takes a plain function pointer, which can't reach into a fixture
    // object.
    static inline std::atomic<unsigned long> uptime_{100000};
    static unsigned long fake_uptime() { return uptime_; }

    void SetUp() override {
        web_server::SetUp();
        // Set after the base SetUp, to put the real login step in front of the server in place of
        // the double.
        login_double_ = false;
        // A static keeps its value between tests, so time moved by one test would otherwise carry
        // over into the next.
        uptime_ = 100000;
        counter_.count = 0;
        lum::acl::attach_notification_callback(&notice_);
        lum::acl::attach_external_database(nullptr);
    }
    void TearDown() override {
        web_server::TearDown();
        // notice_ dies with this fixture, so its address must not stay registered with the
        // access-control layer.
        lum::acl::attach_notification_callback(nullptr);
        lum::acl::attach_external_database(nullptr);
    }

    // Starts the server with these limits on the probe's paths.
    void start_with(std::map<std::string, lum::web::access_types> const& limits,
                    std::function<void()> more = {}) {
        start(false, [&] {
            auto& sec = server_object()->get_security();
            sec.set_clock(&fake_uptime);
            for (auto const& [url, type] : limits)
                server_object()->insert_access_limit(url, &rights(), type);
            // Calling an empty std::function would throw.
            if (more)
                more();
        });
    }

    // A fresh user whose password can change (kept in the store), in
    // the admin group or the guest group.
    std::string fresh_user(std::string const& password, bool admin, unsigned* uid_out = nullptr) {
        // Counts on across tests, since users made earlier still exist. Starting at 400 keeps
        // clear of 301 to 316.
        static unsigned next = 400;
        unsigned uid = next++;
        std::string name = "f" + std::to_string(uid);
        lum::acl::create_user(uid, name, digest(name, password), name, "/", true);
        lum::acl::add_user_to_group(uid, admin ? 201 : 200);
        if (uid_out)
            *uid_out = uid;
        return name;
    }

    // A GET from a chosen loopback address, with extra header lines.
    std::string get_from(std::string const& client, std::string const& path,
                         std::string const& headers = "") {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, client.c_str(), &local.sin_addr);
        // Binding before connecting sets the source address the server sees. The port is left at
        // zero, so the system picks a free one.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The final empty line ends the header block. HTTP/1.0 without keep-alive lets the server
        // close the connection, and that is what ends read_to_end.
        send_all(fd, "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
        std::string out = read_to_end(fd);
        ::close(fd);
        return out;
    }
    std::string get(std::string const& path, std::string const& headers = "") {
        return get_from("127.0.0.1", path, headers);
    }

    // A Digest header answering the challenge of a 401 reply for user
    // and password (the HA1 given directly when ha1 is set).
    std::string digest_header(std::string const& reply, std::string const& user,
                              std::string const& password, std::string const& uri,
                              std::string const& ha1_given = "") {
        std::string line = header_line(reply, "WWW-Authenticate");
        std::string nonce = challenge_param(line, "nonce"), opaque = challenge_param(line, "opaque");
        std::string realm = challenge_param(line, "realm");
        // A given HA1 replaces user, realm and password in the hash, so a test can answer from a
        // stored digest alone.
        std::string ha1 = ha1_given.empty() ? md5_hex(user + ":" + realm + ":" + password) : ha1_given;
        // The method is fixed to GET, matching what get_from sends; uri must be the path that is
        // then requested.
        std::string ha2 = md5_hex("GET:" + uri);
        // The count, client nonce and qop hashed here must equal those written in the header
        // below, since the server computes the same hash from the header.
        std::string response = md5_hex(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + ha2);
        return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm +
               "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", qop=auth, nc=00000001, "
               "cnonce=\"c0ffee\", response=\"" + response + "\", opaque=\"" + opaque + "\"\r\n";
    }

    int checks() const { return counter_.count; }

    // Declared before notice_, which is built with a reference to it; members are initialised in
    // order of declaration.
    check_counter counter_;
    lum::callbacks::member_translator_4<lum::acl::auth_responses, std::string&, std::string&,
                                        std::string&, check_counter,
                                        decltype(&check_counter::note)>
        notice_{counter_, &check_counter::note};
};

}  // namespace lum::web::test
