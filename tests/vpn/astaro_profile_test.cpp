// The reader of exported SSL VPN client profiles, on profiles built byte
// by byte, and the files it leaves for the certificate stores and the
// SSL VPN.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qv/zel/Astaro/profile.h"
#include "qv/zel/process.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using namespace qv::zel::Astaro;
using lum::test::read_file;

bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string const header("\x04\x07\x04" "1234" "\x04\x04\x04\x08\x03", 12);

std::string le32(std::uint32_t n) {
    return {static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff),
            static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 24 & 0xff)};
}
std::string keyed(std::string const& key) { return le32(static_cast<std::uint32_t>(key.size())) + key; }
std::string small(std::string const& key, std::string const& v, char type = 10) {
    return std::string(1, type) + static_cast<char>(v.size()) + v + keyed(key);
}
std::string large(std::string const& key, std::string const& v) {
    return "\x01" + le32(static_cast<std::uint32_t>(v.size())) + v + keyed(key);
}
std::string integer(std::string const& key, std::uint32_t v) { return "\x06" + le32(v) + keyed(key); }
std::string byte(std::string const& key, unsigned char v) {
    return std::string("\x08") + static_cast<char>(v) + keyed(key);
}
std::string profile(std::vector<std::string> const& entries) {
    std::string out = header + le32(static_cast<std::uint32_t>(entries.size()));
    for (auto const& e : entries)
        out += e;
    return out;
}

std::map<std::string, std::string> parsed(std::string const& bytes) {
    std::map<std::string, std::string> entries;
    EXPECT_EQ(parse_profile(bytes, entries), parse_outcome::parsed);
    return entries;
}

TEST(AstaroEntries, EachTypeAndItsText) {
    auto const e = parsed(profile({small("a", "one"), large("b", "two"), small("c", "thr\xc3\xa9", 23),
                                   integer("d", 4000000000u), byte("t", 129), byte("f", 128),
                                   byte("z", 130)}));
    EXPECT_EQ(e.at("a"), "one");
    EXPECT_EQ(e.at("b"), "two");
    EXPECT_EQ(e.at("c"), "thr\xc3\xa9");
    EXPECT_EQ(e.at("d"), "4000000000");
    EXPECT_EQ(e.at("t"), "true");
    EXPECT_EQ(e.at("f"), "false");
    EXPECT_EQ(e.at("z"), "false");
    // A later key replaces an earlier one; a large and a small scalar agree.
    auto const d = parsed(profile({small("protocol", "udp"), large("protocol", "tcp")}));
    EXPECT_EQ(d.at("protocol"), "tcp");
    EXPECT_EQ(parsed(profile({large("k", "v")})), parsed(profile({small("k", "v")})));
    for (int t = 0; t < 256; ++t)
        EXPECT_EQ(ValidateVariableValueType(t), t == 1 || t == 6 || t == 8 || t == 10 || t == 23) << t;
}

TEST(AstaroEntries, RefusedProfiles) {
    std::string const good = profile({small("protocol", "udp")});
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        std::map<std::string, std::string> e;
        EXPECT_EQ(parse_profile(bad, e), parse_outcome::bad_header) << "byte " << i;
    }
    struct row {
        char const* what;
        std::string bytes;
    };
    std::string const key_entry = large("key", "0123456789");
    for (auto const& r : std::vector<row>{
             {"a type outside the five", profile({"\x02" + le32(1) + "x" + keyed("k")})},
             {"a value running past the end", profile({}) + "\x01" + le32(100) + "abc"},
             {"a value cut", profile({}) + key_entry.substr(0, 9)},
             {"a small value cut", profile({}) + "\x0a\x05" "ab"},
             {"a key length running past the end", profile({}) + "\x0a\x01" "a" + le32(0xffffffff) + "k"},
             {"a key cut", profile({key_entry}).substr(0, 16 + key_entry.size() - 2)},
             {"a key length cut", profile({}) + "\x0a\x01" "a" "\x03\x00"},
             {"an integer cut", profile({}) + "\x06\x01\x02"},
             {"a small integer without its byte", profile({}) + "\x08"},
         }) {
        std::map<std::string, std::string> e;
        // A copy of exactly the bytes, so AddressSanitizer sees an over-read.
        std::vector<char> exact(r.bytes.begin(), r.bytes.end());
        EXPECT_EQ(parse_profile(std::string_view(exact.data(), exact.size()), e), parse_outcome::bad_entry)
            << r.what;
    }
    std::map<std::string, std::string> e;
    EXPECT_EQ(parse_profile(header.substr(0, 11), e), parse_outcome::bad_header);
    EXPECT_EQ(parse_profile(header, e), parse_outcome::parsed);
    EXPECT_TRUE(e.empty());
}

TEST(AstaroConfig, LinesInTheOrderOfTheKeys) {
    auto const text = [](std::vector<std::string> const& entries) {
        return config_text(parsed(profile(entries)));
    };
    EXPECT_EQ(text({small("password", "pw"), small("username", "bob"), byte("compression", 129),
                    small("authentication_algorithm", "SHA1"), small("encryption_algorithm", "AES-128-CBC"),
                    integer("server_port", 1443), small("server_address", "vpn.example"),
                    small("protocol", "tcp"), large("key", "K"), large("certificate", "C"),
                    large("ca_cert", "A"), small("unused", "x")}),
              "ca /tmp/ca.crt.astaro\ncert /tmp/client.crt.astaro\nkey /tmp/client.key.astaro\n"
              "proto tcp\nremote vpn.example 1443\ncipher AES-128-CBC\nauth SHA1\ncomp-lzo\n"
              "auth-user-pass /tmp/openVPN.auth.astaro\n");
    EXPECT_EQ(text({small("server_address", "192.0.2.2")}), "remote 192.0.2.2\n");
    EXPECT_EQ(text({small("username", "bob")}), "");
    EXPECT_EQ(text({byte("compression", 128)}), "");
    EXPECT_EQ(text({small("compression", "true")}), "comp-lzo\n");
}

struct Files : ::testing::Test {
    std::string const upload = "/tmp/profile-upload";
    void SetUp() override { remove_outputs(); }
    void TearDown() override {
        remove_outputs();
        ::unlink(upload.c_str());
    }
    void write(std::string const& bytes) { std::ofstream(upload, std::ios::binary) << bytes; }
    static mode_t mode(char const* path) {
        struct stat st;
        return ::lstat(path, &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(Files, OutputsBytesAndModes) {
    std::string const key = "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n";
    std::string const ca("CA\r\nbytes\0x\0", 12);
    write(profile({large("ca_cert", ca), large("certificate", "CERT"),
                   large("key", key), small("server_address", "vpn.example"), small("username", "bob"),
                   small("password", "p;w")}));
    // Planted beforehand by someone else: replaced, never written through.
    ::symlink("/tmp/planted-target", key_output);
    ::umask(0);
    ASSERT_TRUE(ParseConfigFile(upload));
    ::umask(022);
    EXPECT_EQ(read_file(ca_output), ca);
    EXPECT_EQ(read_file(certificate_output), "CERT");
    EXPECT_EQ(read_file(key_output), key);
    EXPECT_EQ(read_file(credentials_output), "bob\np;w\n");
    EXPECT_FALSE(exists("/tmp/planted-target"));
    for (char const* path : {ca_output, certificate_output, key_output, credentials_output, config_output})
        EXPECT_EQ(mode(path), 0700u) << path;
    EXPECT_EQ(read_file(config_output),
              "ca /tmp/ca.crt.astaro\ncert /tmp/client.crt.astaro\nkey /tmp/client.key.astaro\n"
              "remote vpn.example\nauth-user-pass /tmp/openVPN.auth.astaro\n");
    // Every output goes at the end of an import, with what else is left.
    std::ofstream("/tmp/other.astaro") << "x";
    remove_outputs();
    for (char const* path : {ca_output, certificate_output, key_output, credentials_output, config_output,
                             "/tmp/other.astaro"})
        EXPECT_FALSE(exists(path)) << path;
}

TEST_F(Files, FailuresAnswerFalse) {
    EXPECT_FALSE(ParseConfigFile("/tmp/no-such-profile"));
    write(profile({small("protocol", "udp")}).substr(0, 10));
    EXPECT_FALSE(ParseConfigFile(upload));
    EXPECT_FALSE(exists(config_output));
    write(profile({small("protocol", "udp")}) + "\x02");
    EXPECT_FALSE(ParseConfigFile(upload));
    // "username" without "password": no line, no credentials file.
    write(profile({small("username", "bob")}));
    EXPECT_TRUE(ParseConfigFile(upload));
    EXPECT_EQ(read_file(config_output), "");
    EXPECT_FALSE(exists(credentials_output));
    // An output that cannot be made.
    remove_outputs();
    ::mkdir(ca_output, 0700);
    write(profile({large("ca_cert", "A")}));
    EXPECT_FALSE(ParseConfigFile(upload));
    ::rmdir(ca_output);
}

// Credentials the SSL VPN could not keep refuse the profile, with a
// message, before any output is written.
TEST_F(Files, CredentialsThatCannotBeKeptRefuseTheProfile) {
    struct row {
        int line;
        std::string user, password;
        char const* said;
    };
    for (auto const& r : std::vector<row>{
             {__LINE__, "a;b", "pw", "the user name holds a ';'"},
             {__LINE__, "b;p=own", "pw", "the user name holds a ';'"},
             {__LINE__, "bob\nca /tmp/x", "pw", "a line break or a NUL"},
             {__LINE__, "bob", "pw\rx", "a line break or a NUL"},
             {__LINE__, "bob", std::string(190, 'p'), "too long"},
         }) {
        SCOPED_TRACE(r.line);
        write(profile({large("ca_cert", "A"), small("server_address", "vpn.example"),
                       small("username", r.user), large("password", r.password)}));
        lum::test::captured_output out;
        EXPECT_FALSE(ParseConfigFile(upload));
        EXPECT_NE(out.text().find(std::string("Astaro Parser: Unable to keep the credentials: ")),
                  std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find(r.said), std::string::npos) << out.text();
        for (char const* path : {ca_output, credentials_output, config_output})
            EXPECT_FALSE(exists(path)) << path;
    }
    // A ';' in the password is kept: the record's password runs to its end.
    write(profile({small("username", "bob"), small("password", "p;w")}));
    EXPECT_TRUE(ParseConfigFile(upload));
    EXPECT_EQ(read_file(credentials_output), "bob\np;w\n");
}

TEST_F(Files, TheCertificatesMoveToTheUploadFolder) {
    std::system("rm -rf /tmp/ipsec");
    std::ofstream(certificate_output) << "C";
    std::ofstream(key_output) << "K";
    // No CA file: its mv fails, but it ran.
    EXPECT_TRUE(MoveAstaroCertificates());
    EXPECT_EQ(read_file("/tmp/ipsec/client.crt"), "C");
    EXPECT_EQ(read_file("/tmp/ipsec/client.key"), "K");
    EXPECT_FALSE(exists(certificate_output));
    EXPECT_FALSE(exists("/tmp/ipsec/ca.crt"));
    std::system("rm -rf /tmp/ipsec");
}

TEST_F(Files, ALauncherThatCannotRunTheMovesFailsThem) {
    // A spawner that takes the requests and never answers them.
    qv::zel::process_manager::set_timing({200000, 100000, 20000});
    ASSERT_EQ(std::system("socat UNIX-LISTEN:/tmp/proc-skt,fork,mode=600 OPEN:/dev/null & "
                          "echo $! > /tmp/silent-spawner.pid; for i in $(seq 3600); do [ -S /tmp/proc-skt ] && break; sleep 0.05; done"),
              0);
    // Until the launcher has found the spawner it runs the commands itself.
    EXPECT_TRUE(lum::test::eventually([] { return !MoveAstaroCertificates(); }));
    std::system("kill $(cat /tmp/silent-spawner.pid); rm -f /tmp/proc-skt /tmp/silent-spawner.pid");
}

}  // namespace
