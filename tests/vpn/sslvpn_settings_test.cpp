// The SSL VPN's records, OpenVPN's configuration written from them, the
// management port's answers and the profile import's settings.
#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "qv/zel/vpn/config_file.h"
#include "qv/zel/vpn/data.h"
#include "qv/zel/vpn/management.h"
#include "qv/zel/vpn/profile_import.h"

namespace {

using namespace qv::zel::vpn;

// Each call within a run gets its own numbered directory, so records stored by one test are not
// read by the next. The returned path is a base name inside that directory, not the directory
// itself.
std::string fresh_base() {
    static int n = 0;
    std::string const dir = "/tmp/sslvpn-store-" + std::to_string(++n);
    ::mkdir(dir.c_str(), 0700);
    return dir + "/zel";
}

// The fixture is built anew for each test. Members are constructed in the order declared, so the
// agent has to stay above the settings made from it.
struct Records : ::testing::Test {
    lum::configs::agent agent{fresh_base(), 3, 5000, true, false, true};
    data d{agent};
};

// Nothing has been stored yet, so update() has to supply each value itself, and finalise() then
// has to write those same values out.
TEST_F(Records, DefaultsAndEmptyRecords) {
    d.update();
    EXPECT_FALSE(d.enabled);
    EXPECT_FALSE(d.use_loopback);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.protocol, 0);
    EXPECT_EQ(d.layer, 1);
    EXPECT_FALSE(d.bridge_to_lan);
    EXPECT_EQ(d.keepalive_interval, 30);
    EXPECT_EQ(d.keepalive_timeout, 120);
    EXPECT_EQ(d.compression, 0);
    EXPECT_EQ(d.cipher, 2);
    EXPECT_EQ(d.tunnel_mtu, 1500);
    EXPECT_EQ(d.fragment, 0);
    EXPECT_EQ(d.reneg_seconds, 3600);
    EXPECT_TRUE(d.server_cert_check);   // a fresh configuration gets the check
    EXPECT_EQ(d.remote_port[0], 1194);
    EXPECT_EQ(d.remote_port[1], 1194);
    EXPECT_FALSE(d.user_auth);
    d.finalise();
    // The configuration goes into one record of key=value pairs joined by ';', without one at the
    // end. The port record below does end in ';', so the two texts are not built alike.
    EXPECT_STREQ(d.conf.peek(), "e=0;n=0;m=1;x=0;l=1;v=0;i=30;o=120;c=0;a=2;b=1500;g=0;h=3600;y=1");
    EXPECT_STREQ(d.remote_port_record.peek(), "a=1194;b=1194;");
    EXPECT_STREQ(d.user_auth_record.peek(), "e=0;u=;p=");
}

// When "y" is absent, the check is on only if the configuration looks unused: "e=0" and no first
// remote. "e=1", or a remote with "e=0", gives false. When "y" is present its value decides,
// whatever the other two say.
TEST_F(Records, TheServerCheckOfConfigurationsWrittenBeforeIt) {
    struct row {
        char const* conf;
        char const* remote0;
        bool check;
    };
    for (auto const& r : std::vector<row>{{"e=0", "", true},
                                          {"e=1", "", false},
                                          {"e=0", "vpn.example", false},
                                          {"e=1;y=1", "vpn.example", true},
                                          {"e=0;y=0", "", false}}) {
        d.conf.set(r.conf);
        d.remote_address_record[0].set(r.remote0);
        // Preset to the opposite of what is expected, so a row passes only if update() really
        // assigns the flag.
        d.server_cert_check = !r.check;
        d.update();
        EXPECT_EQ(d.server_cert_check, r.check) << r.conf << " remote " << r.remote0;
    }
}

TEST_F(Records, ValuesReadBackAndAbsentKeysKeepTheirs) {
    d.conf.set("e=1;n=1;m=2;x=1;l=0;v=1;i=90;o=120;c=2;a=5;b=0;g=1300;h=0;y=0");
    // The password holds what looks like two more settings, "ss=w" and "rd". It has to come back
    // whole, which works because "p" is the record's last key.
    d.user_auth_record.set("e=1;u=bob;p=pa;ss=w;rd");
    d.remote_port_record.set("a=1195;b=443;");
    d.update();
    EXPECT_TRUE(d.enabled && d.use_loopback && d.bridge_to_lan && d.user_auth);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.layer, 0);
    EXPECT_EQ(d.cipher, 5);
    EXPECT_EQ(d.fragment, 1300);
    EXPECT_EQ(d.user, "bob");
    EXPECT_EQ(d.password, "pa;ss=w;rd");   // the last setting runs to the end
    EXPECT_EQ(d.remote_port[0], 1195);
    EXPECT_EQ(d.remote_port[1], 443);
    // Saved: the time-out is raised to twice the interval.
    d.finalise();
    // With an interval of 90 the time-out must be at least 180, so the stored 120 becomes 180. The
    // earlier 30 and 120 needed no change, as 120 is above 60.
    EXPECT_STREQ(d.conf.peek(), "e=1;n=1;m=2;x=1;l=0;v=1;i=90;o=180;c=2;a=5;b=0;g=1300;h=0;y=0");
    EXPECT_STREQ(d.user_auth_record.peek(), "e=1;u=bob;p=pa;ss=w;rd");
    // "n" absent reads 0; the other absent keys keep their values.
    d.conf.set("e=1");
    // Reading a short record over settings already loaded is a merge, not a reset: mode stays 2
    // from the record before. The time-out stays 180, which shows that finalise() raised the field
    // as well as the record.
    d.update();
    EXPECT_FALSE(d.use_loopback);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.keepalive_timeout, 180);
    // an interval as large as an int: the time-out goes as far as it can
    d.keepalive_interval = INT_MAX;
    d.finalise();
    // Twice INT_MAX does not fit in an int, so the time-out stops at INT_MAX instead of wrapping
    // to a negative number.
    EXPECT_EQ(d.keepalive_timeout, INT_MAX);
}

// The same address object is reused throughout, so each call must overwrite all four octets. After
// -1 the mask still reads as the 24-bit one set before it, while 0 is a real length and clears it.
TEST(Masks, FromBits) {
    lum::tcpip::address mask("1.2.3.4");
    make_mask_from_int(24, mask);
    EXPECT_EQ(mask.get_address_str(), "255.255.255.0");
    make_mask_from_int(-1, mask);
    EXPECT_EQ(mask.get_address_str(), "255.255.255.0");
    make_mask_from_int(0, mask);
    EXPECT_EQ(mask.get_address_str(), "0.0.0.0");
    make_mask_from_int(32, mask);
    EXPECT_EQ(mask.get_address_str(), "255.255.255.255");
    // A length that ends inside an octet: eight bits fill the first with 255, and the ninth is the
    // top bit of the second, giving 128.
    make_mask_from_int(9, mask);
    EXPECT_EQ(mask.get_address_str(), "255.128.0.0");
}

// Both tables are indexed by the same state numbers, so a state added or moved must be changed in
// both. The wording differs by role: waiting is a wait for the server on a client, but
// "Connecting..." on a server.
TEST(StateTexts, BothTables) {
    EXPECT_STREQ(cli_state_text[waiting], "Waiting for server response.");
    EXPECT_STREQ(srv_state_text[waiting], "Connecting...");
    EXPECT_STREQ(cli_state_text[connected], "Connected.");
    EXPECT_STREQ(srv_state_text[connected], "Server running.");
    EXPECT_STREQ(cli_state_text[exiting], "Exiting...");
}

// ------------------------------------------------------------ the file

struct Config : Records {
    // Passed when a test gives no local address; the text then has no "local" line.
    lum::tcpip::address none;
    // update() runs while the remote is still empty, so the settings are those of a fresh
    // configuration, with the server check on. The remote is set afterwards, because the client
    // lines need one.
    void SetUp() override {
        d.update();
        d.remote_address_record[0].set("vpn.example");
    }
    // Without a store the text has no certificate lines, and without the check's line either, even
    // though the check is on here.
    std::string text(std::optional<store_files> store = std::nullopt,
                     lum::tcpip::address const* local = nullptr) {
        return config_text(d, store, local ? *local : none);
    }
};

// The part of the file that follows the management, login and certificate lines when the settings
// are at their defaults. Compression and fragment are 0 by default and so have no line here.
constexpr char const* tail_default =
    "keepalive 30 120\n"
    "script-security 2\n"
    "up /etc/ip-up\n"
    "down /etc/ip-down\n"
    "tun-mtu 1500\n"
    "reneg-sec 3600\n"
    "cipher BF-CBC\n";

// These are whole-text comparisons, so the order of the directives is tested along with their
// presence.
TEST_F(Config, ModeProtocolAndLayer) {
    EXPECT_EQ(text(), std::string("client\nremote vpn.example 1194\nproto udp\ndev tun\nsyslog\n"
                                  "management 127.0.0.1 4927\n") + tail_default);
    struct row {
        int mode, protocol, layer;
        char const* head;
    };
    // TCP is named by role: tcp-client with a connect-retry line in mode 1, tcp-server without one
    // in mode 2. Mode 2 writes neither "client" nor the remote, although one is set. Layer 1 gives
    // tun; 0 and the unlisted 5 both give tap0.
    for (auto const& r : std::vector<row>{
             {1, 1, 1, "client\nremote vpn.example 1194\nproto tcp-client\nconnect-retry 30\ndev tun\n"},
             {1, 0, 0, "client\nremote vpn.example 1194\nproto udp\ndev tap0\n"},
             {2, 1, 1, "proto tcp-server\ndev tun\n"},
             {2, 0, 5, "proto udp\ndev tap0\n"}}) {
        d.mode = r.mode;
        d.protocol = r.protocol;
        d.layer = r.layer;
        EXPECT_EQ(text(), std::string(r.head) + "syslog\nmanagement 127.0.0.1 4927\n" + tail_default)
            << r.mode << r.protocol << r.layer;
    }
    d.mode = 1;
    d.layer = 1;
    d.protocol = 0;
    d.remote_address_record[1].set("192.0.2.9");
    d.remote_port[1] = 443;
    lum::tcpip::address local("10.1.1.1");
    // The first 80 characters end right after "dev": 7 + 24 + 21 + 15 + 10 + 3. Changing the
    // length of any line before it means changing this number.
    EXPECT_EQ(text(std::nullopt, &local).substr(0, 80),
              "client\nremote vpn.example 1194\nremote 192.0.2.9 443\nlocal 10.1.1.1\nproto udp\n"
              "dev");
}

TEST_F(Config, TheStoreForms) {
    // Switched off first so that the certificate lines can be compared alone; the check would add
    // a line after them.
    d.server_cert_check = false;
    // The members in order are the PKCS#12 path, a flag, then the CA, certificate and key paths.
    // An empty path stands for a file the store does not have.
    store_files pem{"", false, "/etc/config/ca.crt.0", "/etc/config/client.crt.0", "/etc/config/client.key.0"};
    store_files p12{"/etc/config/client.p12.1", false, "", "", ""};
    store_files ca_only{"/etc/config/client.p12.2", true, "/etc/config/ca.crt.2", "", ""};
    store_files no_key{"", false, "/etc/config/ca.crt.3", "/etc/config/client.crt.3", ""};
    // a PKCS#12 store with the PEM files that cert-parser leaves at the import
    store_files p12_pem{"/etc/config/client.p12.1", false, "/etc/config/ca.crt.1",
                        "/etc/config/client.crt.1", "/etc/config/client.key.1"};
    std::string const mgmt = "management 127.0.0.1 4927\n";
    // Cuts out what lies between the management line and "keepalive". User authentication is off
    // in this test, so only the store's lines and the server check can appear there.
    auto const lines = [&](store_files const& f) {
        std::string const t = text(f);
        auto const from = t.find(mgmt) + mgmt.size();
        return t.substr(from, t.find("keepalive") - from);
    };
    EXPECT_EQ(lines(pem), "ca /etc/config/ca.crt.0\ncert /etc/config/client.crt.0\nkey /etc/config/client.key.0\n");
    EXPECT_EQ(lines(p12), "pkcs12 /etc/config/client.p12.1\n");
    // This store has a PKCS#12 path as well, but with its flag set and only a CA beside it, the
    // text names the CA alone.
    EXPECT_EQ(lines(ca_only), "ca /etc/config/ca.crt.2\n");
    EXPECT_EQ(lines(no_key), "ca /etc/config/ca.crt.3\ncert /etc/config/client.crt.3\n");
    // When the CA, certificate and key are all there, they are written and the PKCS#12 file is
    // left out, so the client is not given the same identity twice.
    EXPECT_EQ(lines(p12_pem), "ca /etc/config/ca.crt.1\ncert /etc/config/client.crt.1\nkey /etc/config/client.key.1\n");
    d.server_cert_check = true;
    EXPECT_EQ(lines(p12), "pkcs12 /etc/config/client.p12.1\nns-cert-type server\n");
    // No such store: neither the files nor the check.
    EXPECT_EQ(text().find("ns-cert-type"), std::string::npos);
}

TEST_F(Config, UserAuthenticationCiphersCompressionAndZeros) {
    d.user_auth = true;
    d.user = "bob";
    d.password = "p;w";
    EXPECT_NE(text().find("management 127.0.0.1 4927\nauth-user-pass /tmp/ov-pass.txt\nkeepalive"),
              std::string::npos);
    // The configuration names only a file for the login; the user and password go into this
    // separate text, one per line. A ';' needs no escaping here, unlike in the settings record.
    EXPECT_EQ(credentials_text(d), "bob\np;w\n");
    d.user_auth = false;
    // The position in this list is the stored cipher number. 6 and 7 have no cipher of their own
    // and give BF-CBC, the same as the default 2.
    char const* names[] = {"DES-CBC", "DES-EDE3-CBC", "BF-CBC", "AES-128-CBC",
                           "AES-192-CBC", "AES-256-CBC", "BF-CBC", "BF-CBC"};
    for (int c = 0; c < 8; ++c) {
        d.cipher = c;
        std::string const t = text();
        // The cipher line is the last of the file, so everything from the last "cipher " to the
        // end must be exactly that one line.
        EXPECT_EQ(t.substr(t.rfind("cipher ")), std::string("cipher ") + names[c] + "\n") << c;
    }
    d.cipher = 2;
    d.compression = 1;
    EXPECT_NE(text().find("down /etc/ip-down\ncomp-lzo\ntun-mtu"), std::string::npos);
    d.compression = 2;
    EXPECT_NE(text().find("down /etc/ip-down\ncomp-lzo\ncomp-noadapt\ntun-mtu"), std::string::npos);
    d.compression = 0;
    d.tunnel_mtu = 0;
    d.reneg_seconds = 0;
    d.fragment = 1300;
    // Zero means the directive is left out, not written with a 0: tun-mtu, reneg-sec and comp-lzo
    // are all gone, and fragment stands directly between the down script and the cipher.
    EXPECT_NE(text().find("down /etc/ip-down\nfragment 1300\ncipher BF-CBC\n"), std::string::npos);
}

// The file is read line by line and split at blanks, so a newline in a remote would begin another
// directive and a space another argument. Such a remote is dropped whole; no shortened form of it
// is written.
TEST_F(Config, RemotesThatWouldAddDirectivesAreNotWritten) {
    for (char const* bad : {"vpn.example\nscript-security 2\nup /tmp/x", "vpn example", "vpn\texample",
                            "vpn.example\r", "vpn\x7f"}) {
        d.remote_address_record[0].set(bad);
        EXPECT_FALSE(d.remote_usable(0));
        std::string const t = text();
        EXPECT_EQ(t.find("remote"), std::string::npos) << t;
        EXPECT_EQ(t.find("/tmp/x"), std::string::npos);
    }
    d.remote_address_record[0].set("vpn.example");
    // A good name is not enough: port 0 makes the remote unusable too.
    d.remote_port[0] = 0;
    EXPECT_FALSE(d.remote_usable(0));
}

// ------------------------------------------------------------ the port

TEST(ManagementRecords, StateNames) {
    struct row {
        char const* line;
        int state;
    };
    // A state record is a number, a comma, a name and another comma. "1,CONNECTED" lacks the
    // second comma and "x1" is not a number, so both give -1. A well-formed record with a name not
    // in the list, or with none, counts as connecting.
    for (auto const& r : std::vector<row>{{"1703000000,CONNECTED,SUCCESS,10.8.0.6,192.0.2.2", connected},
                                          {"1,CONNECTING,,,", connecting},
                                          {"1,WAIT,,", waiting},
                                          {"1,AUTH,,", authenticating},
                                          {"1,GET_CONFIG,,", getting_config},
                                          {"1,ASSIGN_IP,,", assigning_ip},
                                          {"1,ADD_ROUTES,,", adding_routes},
                                          {"1,RECONNECTING,SIGUSR1,", reconnecting},
                                          {"1,EXITING,,", exiting},
                                          {"1,TCP_CONNECT,,", connecting},
                                          {"1,,x", connecting},
                                          {"END", -1},
                                          {">INFO:OpenVPN Management Interface", -1},
                                          {"x1,CONNECTED,", -1},
                                          {"1,CONNECTED", -1},
                                          {"", -1}})
        EXPECT_EQ(state_of_record(r.line), r.state) << r.line;
}

TEST(ManagementRecords, PiecesAndLineEnds) {
    int state = initialising;
    // The reader reports through this variable, so the variable must outlive it.
    management_reader reader(state);
    // A line split across reads waits for its end.
    EXPECT_FALSE(reader.take(">INFO:hello\r\n1703000000,CONNEC", 30, query::state));
    EXPECT_EQ(state, initialising);
    // The two pieces join to "1703000000,CONNECTED,SUCCESS,,". A lone carriage return is enough to
    // end the line, and true tells the caller that the connection has just come up.
    EXPECT_TRUE(reader.take("TED,SUCCESS,,\r", 14, query::state));
    EXPECT_EQ(state, connected);
    // Connected again: not a new connection.
    std::string const again = "\n1,CONNECTED,,\nEND\n";
    // The leading newline is the second half of the "\r\n" begun in the previous read and must not
    // upset the next line. The state was already connected, so the result is false.
    EXPECT_FALSE(reader.take(again.data(), again.size(), query::state));
    std::string const wait = "1,WAIT,,\rEND\r";
    EXPECT_FALSE(reader.take(wait.data(), wait.size(), query::state));
    EXPECT_EQ(state, waiting);
    // A state record in a status answer is not taken.
    std::string const status = "OpenVPN CLIENT LIST\nHEADER,CLIENT_LIST,Common Name\n1,CONNECTED,,\n"
                               "CLIENT_LIST,c\nHEADER,ROUTING_TABLE\nEND\n";
    reader.client_list_phase = 0;
    // The kind of query decides how lines are read: the same "1,CONNECTED,," that counts in a
    // state answer leaves the state at waiting here.
    reader.take(status.data(), status.size(), query::status);
    EXPECT_EQ(state, waiting);
    EXPECT_EQ(reader.client_list_phase, 2);
}

// ------------------------------------------------------------ the import

TEST_F(Records, TheProfilesConfigurationIntoTheSettings) {
    struct row {
        char const* config;
        int protocol, cipher, compression, port;
        char const* remote;
        bool credentials;
    };
    d.update();
    // The rows run on the same settings, so what a row does not mention must keep the value of the
    // row before. The second has no port and keeps 1443; the third names an unlisted cipher and
    // keeps 3. The last has no line end, so its remote is not taken.
    for (auto const& r : std::vector<row>{
             {"proto udp\nremote vpn.example 1443\ncipher AES-256-CBC\n", 0, 5, 0, 1443, "vpn.example", false},
             {"proto tcp\nremote 192.0.2.2\ncipher AES-128-CBC\ncomp-lzo\n", 1, 3, 1, 1443, "192.0.2.2", false},
             {"cipher CAMELLIA-128-CBC\nauth SHA1\n", 1, 3, 1, 1443, "192.0.2.2", false},
             {"cipher DES-EDE3-CBC\nauth-user-pass /tmp/openVPN.auth.astaro\n", 1, 1, 1, 1443, "192.0.2.2", true},
             {"remote last.example 99", 1, 1, 1, 1443, "192.0.2.2", false}}) {
        // Set again for each row, so that an emptied user shows that this row's auth-user-pass
        // line cleared it.
        d.user = d.password = "old";
        d.server_cert_check = true;
        EXPECT_EQ(apply_profile_config(d, r.config), r.credentials) << r.config;
        EXPECT_EQ(d.protocol, r.protocol) << r.config;
        EXPECT_EQ(d.cipher, r.cipher) << r.config;
        EXPECT_EQ(d.compression, r.compression) << r.config;
        EXPECT_EQ(d.remote_port[0], r.port) << r.config;
        EXPECT_EQ(d.remote_address(0), r.remote) << r.config;
        EXPECT_EQ(d.user.empty(), r.credentials) << r.config;
        // A profile without an ns-cert-type line turns the check off, even though it was on
        // before.
        EXPECT_FALSE(d.server_cert_check) << r.config;
    }
    EXPECT_TRUE(apply_profile_config(d, "x\nns-cert-type server\n") == false && d.server_cert_check);

    // A null result means the credentials were taken; otherwise it is the text of the refusal.
    EXPECT_EQ(apply_profile_credentials(d, "alice\nsecret\n"), nullptr);
    EXPECT_TRUE(d.user_auth);
    EXPECT_EQ(d.user, "alice");
    EXPECT_EQ(d.password, "secret");
    d.user_auth = false;
    // A user without a password line is still accepted and stored, but user authentication is not
    // switched on.
    EXPECT_EQ(apply_profile_credentials(d, "carol\n"), nullptr);
    EXPECT_FALSE(d.user_auth);
    EXPECT_EQ(d.user, "carol");

    d.keepalive_interval = 90;
    d.layer = 0;
    d.bridge_to_lan = true;
    d.mode = 2;
    // Puts the link settings back to fixed values whatever they were: interval 90 becomes 30,
    // layer 0 becomes 1, and bridging goes off. It also enables the VPN and asks for a restart, so
    // the import takes effect.
    apply_profile_fixed(d, "client.example");
    EXPECT_STREQ(d.store_name_record.peek(), "client.example");
    EXPECT_TRUE(d.enabled && d.restart_request);
    EXPECT_FALSE(d.bridge_to_lan);
    EXPECT_EQ(d.layer, 1);
    EXPECT_EQ(d.mode, 2);   // kept
    EXPECT_EQ(d.keepalive_interval, 30);
    EXPECT_EQ(d.keepalive_timeout, 120);
    EXPECT_EQ(d.tunnel_mtu, 1500);
    EXPECT_EQ(d.fragment, 0);
    EXPECT_EQ(d.reneg_seconds, 3600);
}

// Imported credentials are either kept as they came, through the record
// and back, or refused: never a name cut at a ';' with the rest taken
// for the password.
TEST_F(Records, ImportedCredentialsReadBackAsWrittenOrAreRefused) {
    struct row {
        int line;
        std::string user, password;
        bool taken;
    };
    // The record's fixed text "e=1;u=;p=" takes 9 characters and "dave" 4, so 183 are left for the
    // password to fill 196. One more character must be refused.
    std::string const longest(196 - 9 - 4, 'x');
    // Only the user name is limited by ';'. Stored as "u=b;p=own;p=pw", the name "b;p=own" would
    // read back as user "b" with the password "own;p=pw". An '=' in the name does no harm.
    for (auto const& r : std::vector<row>{
             {__LINE__, "alice", "secret", true},
             {__LINE__, "bob", "p;w=x;p=y", true},   // the password runs to the record's end
             {__LINE__, "", "pw", true},
             {__LINE__, "a=b", "pw", true},
             {__LINE__, "dave", longest, true},
             {__LINE__, "a;b", "pw", false},
             {__LINE__, "b;p=own", "pw", false},
             {__LINE__, ";", "", false},
             {__LINE__, "dave", longest + "x", false},
         }) {
        SCOPED_TRACE(r.line);
        d.user = d.password = "";
        d.user_auth = false;
        char const* refusal =
            apply_profile_credentials(d, r.user + "\n" + r.password + "\n");
        EXPECT_EQ(refusal == nullptr, r.taken) << (refusal ? refusal : "");
        d.finalise();
        // Overwrites the fields between saving and loading, so the values compared below can only
        // have come from the record.
        d.user = d.password = "changed";
        d.update();
        // A refusal must leave nothing behind: the user, the password and the switch stay as they
        // were before the call.
        EXPECT_EQ(d.user, r.taken ? r.user : "");
        EXPECT_EQ(d.password, r.taken ? r.password : "");
        EXPECT_EQ(d.user_auth, r.taken);
    }
    // What can never come through the file's lines is refused as well.
    for (auto const& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"a\rb", "pw"}, {"alice", "p\rw"},
                                                          {std::string("a\0b", 3), "pw"}})
        EXPECT_NE(data::credentials_refusal(user, password), nullptr) << user << " " << password;
}

}  // namespace
