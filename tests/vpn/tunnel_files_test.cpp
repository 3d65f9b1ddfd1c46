// The PPTP/L2TP tunnels' records, their validation and the files made
// from them, checked by Debian's pppd where it can parse them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/pptp_l2tp/files.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"
#include "support/device.h"

namespace {

using namespace qv::zel::pptp_l2tp;
using lum::test::command_output;
using lum::test::read_file;

// The counter lasts for the process, so the first call returns /tmp/tunnel-store-1/zel and the
// next /tmp/tunnel-store-2/zel. This keeps one test's stored records out of another's. The parent
// directory is made here, while "zel" itself is left to whoever uses the path.
std::string fresh_base() {
    static int n = 0;
    std::string const dir = "/tmp/tunnel-store-" + std::to_string(++n);
    ::mkdir(dir.c_str(), 0700);
    return dir + "/zel";
}

TEST(TunnelRecords, ASavedTunnelReadsBackAndThePasswordKeepsItsSemicolons) {
    std::string const base = fresh_base();
    std::ostringstream out;
    {
        // The first agent lives in this block so that it is gone before the second one opens the
        // same base. What is read back must then come from storage and not from memory; `out` just
        // collects messages.
        lum::configs::agent agent(base, 3, 5000, true, false, true);
        tunnel_config t(agent, 1);
        t.name = "t1";
        t.type = L2TP;
        t.mtu = 1380;
        t.windows_server = true;
        t.host = "vpn.example.com";
        t.domain = "CORP";
        t.user = "bob";
        t.password = "p;w=x;";
        t.valid = t.enabled = true;
        // finalise() packs the plain fields into the three record strings, so it has to run before
        // the write. The password goes last in its record because it may hold ';': "p;w=x;" even
        // contains what looks like another setting.
        t.finalise();
        EXPECT_STREQ(t.user_password.peek(), "u=bob;p=p;w=x;");
        EXPECT_STREQ(t.other.peek(), "v=1;e=1;l=t1;t=1;m=1380;w=1");
        EXPECT_STREQ(t.host_domain.peek(), "h=vpn.example.com;d=CORP");
        ASSERT_TRUE(agent.write(out, false, false)) << out.str();
    }
    lum::configs::agent agent(base, 3, 5000, true, false, true);
    // The tunnel is tied to the agent before read() fills its records. The plain fields change
    // when update() parses those records.
    tunnel_config t(agent, 1);
    agent.read(out, false);
    t.update();
    EXPECT_EQ(t.password, "p;w=x;");
    EXPECT_EQ(t.user, "bob");
    EXPECT_EQ(t.name, "t1");
    EXPECT_EQ(t.type, L2TP);
    EXPECT_EQ(t.mtu, 1380);
    EXPECT_TRUE(t.windows_server && t.valid && t.enabled);
    EXPECT_EQ(t.host, "vpn.example.com");
    EXPECT_EQ(t.domain, "CORP");

    // A user is cut at its first ';' (the page refuses one: the walk
    // stops at the setting that follows, and the password is not read).
    t.user_password.set("u=bo;b;p=new");
    t.update();
    EXPECT_EQ(t.user, "bo");
    EXPECT_EQ(t.password, "p;w=x;");

    // Keys that are not there leave their fields.
    t.other.set("e=0");
    t.update();
    EXPECT_FALSE(t.enabled);
    EXPECT_EQ(t.name, "t1");
    EXPECT_EQ(t.mtu, 1380);
}

TEST(TunnelRecords, Validation) {
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    struct row {
        int line;
        char const *name, *host, *domain, *user, *password;
        // What validate() returns: 0 accepted, 1 no name, 2 a malformed name, 3 the host, 4 the
        // user or the domain, 5 an empty password. A bad domain shares 4 with a bad user, as "CO
        // RP" with user "bob" shows.
        int answer;
    } const rows[] = {
        {__LINE__, "", "192.0.2.1", "", "bob", "pw", 1},
        {__LINE__, "1t", "192.0.2.1", "", "bob", "pw", 2},
        {__LINE__, "t 1", "192.0.2.1", "", "bob", "pw", 2},
        {__LINE__, "t;1", "192.0.2.1", "", "bob", "pw", 2},
        {__LINE__, "Office_2-b.x", "192.0.2.1", "", "bob", "pw", 0},
        {__LINE__, "t1", "", "", "bob", "pw", 3},
        {__LINE__, "t1", "192.0.2.1", "", "", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "", "bob", "", 5},
        // what would reach a command line or add options
        {__LINE__, "t1", "192.0.2.1; touch /tmp/x", "", "bob", "pw", 3},
        {__LINE__, "t1", "192.0.2.1;x", "", "bob", "pw", 3},
        {__LINE__, "t1", "192.0.2.1\nplugin x.so", "", "bob", "pw", 3},
        {__LINE__, "t1", "host\"x", "", "bob", "pw", 3},
        {__LINE__, "t1", "192.0.2.1", "", "bob\nplugin x.so", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "", "bob smith", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "", "bob\t", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "", "b\"ob", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "CO RP", "bob", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "CORP\r", "bob", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "CORP;", "bob", "pw", 4},
        {__LINE__, "t1", "192.0.2.1", "CORP", "bob", "p w;\"x", 0},
    };
    for (auto const& r : rows) {
        // A new tunnel for each row, so no field or flag carries over from the row before.
        tunnel_config t(agent, 0);
        t.name = r.name;
        t.host = r.host;
        t.domain = r.domain;
        t.user = r.user;
        t.password = r.password;
        // Set beforehand so that the check below proves a refusal clears the flag, and does not
        // merely find it still false.
        t.valid = true;
        EXPECT_EQ(t.validate(), r.answer) << "row at line " << r.line;
        EXPECT_EQ(t.valid, r.answer == 0) << "row at line " << r.line;
    }
}

struct files : ::testing::Test {
    // The agent must stay declared before the tunnel: members are built in declaration order, and
    // the tunnel takes the agent in its constructor.
    lum::configs::agent agent{fresh_base(), 3, 5000, true, false, true};
    tunnel_config t{agent, 0};
    // Type, MTU, domain and the Windows flag keep their defaults here. The first expectations of
    // PptpOptions depend on that: a path with "pptp" and "mtu 1400".
    void SetUp() override {
        t.name = "t1";
        t.host = "192.0.2.1";
        t.user = "bob";
        t.password = "pw";
    }
};

TEST_F(files, PptpOptions) {
    EXPECT_EQ(options_path(t, 0), "/tmp/config/pptp.0");
    // The unit comes from the argument, not from the tunnel: the same tunnel gives "unit 20" here
    // and "unit 21" below.
    EXPECT_EQ(options_text(t, 20),
              "unit 20\nname bob\nremotename t1\nmtu 1400\nnoauth\n"
              "mppe-stateful\n+mppe-128\n+mppe-40\nip-up-script /tmp/pptp-up\nusepeerdns\n");
    t.windows_server = true;
    t.domain = "CORP";
    t.mtu = 1300;
    // The text holds two backslashes, CORP\\bob, because pppd takes a backslash in an options file
    // as an escape. It reads the name as CORP\bob.
    EXPECT_EQ(login_name(t), "CORP\\\\bob");
    // With the other methods refused, MS-CHAPv2 is what remains, and it can supply the keys that
    // require-mppe needs.
    EXPECT_EQ(options_text(t, 21),
              "unit 21\nname CORP\\\\bob\nremotename t1\nmtu 1300\nnoauth\n"
              "refuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\nrequire-mppe\n"
              "mppe-stateful\n+mppe-128\n+mppe-40\nip-up-script /tmp/pptp-up\nusepeerdns\n");
}

TEST_F(files, L2tpOptionsHaveNoMppeLines) {
    t.type = L2TP;
    t.windows_server = true;   // PPTP only
    EXPECT_EQ(options_path(t, 2), "/tmp/config/l2tp.2");
    // The type outweighs the Windows flag: the refuse and require-mppe lines are absent too. Both
    // tunnel types share the one up script.
    EXPECT_EQ(options_text(t, 22),
              "unit 22\nname bob\nremotename t1\nmtu 1400\nnoauth\nip-up-script /tmp/pptp-up\nusepeerdns\n");
}

TEST_F(files, TheUpScript) {
    // pppd passes the interface name as $1 and, with usepeerdns, the servers in DNS1 and DNS2. The
    // first echo uses '>' to empty an older resolver file; the later ones append to it.
    EXPECT_EQ(up_script_text(),
              "#!/bin/sh\n"
              "echo 1 > /tmp/ifev.$1\n"
              "echo \"\" > /var/run/$1.resolv\n"
              "if [ -n \"$DNS1\" ]; then echo \"nameserver $DNS1\" >> /var/run/$1.resolv; fi\n"
              "if [ -n \"$DNS2\" ]; then echo \"nameserver $DNS2\" >> /var/run/$1.resolv; fi\n"
              "sh /etc/ip-up\n");
    // Whatever waits at its name in /tmp is replaced, never followed.
    std::ofstream("/tmp/pptp-target") << "root's file\n";
    // symlink() fails if the name is taken, so a script left by an earlier run has to go first.
    std::remove(up_script_path);
    ASSERT_EQ(::symlink("/tmp/pptp-target", up_script_path), 0);
    ASSERT_TRUE(write_up_script());
    EXPECT_EQ(read_file("/tmp/pptp-target"), "root's file\n");
    struct stat st;
    // lstat() looks at the name itself. stat() would follow a link and report a regular file even
    // if the symlink were still there.
    ASSERT_EQ(::lstat(up_script_path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(up_script_path), up_script_text());

    // Run as pppd runs it: the marker, the resolver file, /etc/ip-up.
    std::remove("/tmp/ifev.ppp20");
    // An empty DNS2 fails its -n test, so one nameserver line is expected. The status checked is
    // that of the script's last command, sh /etc/ip-up.
    EXPECT_EQ(std::system("DNS1=10.0.0.1 DNS2= /tmp/pptp-up ppp20 /dev/pts/0 115200"), 0);
    EXPECT_EQ(read_file("/tmp/ifev.ppp20"), "1\n");
    // The leading blank line comes from the echo "" that starts the file.
    EXPECT_EQ(read_file("/var/run/ppp20.resolv"), "\nnameserver 10.0.0.1\n");
}

TEST(L2tpdConf, SectionsInIndexOrderAndTheListenAddress) {
    lum::tcpip::address none;
    // The gap in the indexes shows that names follow the given index and not the position: the
    // second entry becomes l2tp.2. Its pppoptfile must match what options_path() returns for an
    // L2TP tunnel of that index.
    EXPECT_EQ(l2tpd_conf_text(none, {{0, "192.0.2.1"}, {2, "lns.example.com"}}),
              "[global]\n"
              "[lac l2tp.0]\nlns=192.0.2.1\npppoptfile=/tmp/config/l2tp.0\n"
              "redial=yes\nredial timeout=30\nautodial=yes\n"
              "[lac l2tp.2]\nlns=lns.example.com\npppoptfile=/tmp/config/l2tp.2\n"
              "redial=yes\nredial timeout=30\nautodial=yes\n");
    lum::tcpip::address loopback;
    // The number has the first octet in its highest byte: 0x7f, 0, 0, 1 reads as 127.0.0.1.
    loopback.set_address(0x7f000001ul);
    EXPECT_EQ(l2tpd_conf_text(loopback, {}), "[global]\nlisten-addr=127.0.0.1\n");
    lum::tcpip::address zero;
    // An address explicitly set to zero gives no listen-addr line, just like one never set.
    zero.set_address(0ul);
    EXPECT_EQ(l2tpd_conf_text(zero, {}), "[global]\n");
}

TEST(GeneratedFiles, AreWrittenWithMode0700) {
    ::mkdir("/tmp/config", 0755);
    ::umask(0);
    // The old content is longer so that a write without truncation would leave its tail behind.
    // With the umask at 0 and the old mode at 0666, the 0700 checked below must come from the
    // writer itself.
    std::ofstream("/tmp/config/pptp.1") << "an older file that is longer than the new one\n";
    ::chmod("/tmp/config/pptp.1", 0666);
    ASSERT_TRUE(write_private_file("/tmp/config/pptp.1", "unit 21\n"));
    EXPECT_EQ(read_file("/tmp/config/pptp.1"), "unit 21\n");
    struct stat st;
    ASSERT_EQ(::stat("/tmp/config/pptp.1", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::umask(022);
}

// Debian's pppd reads its options before it looks for the kernel's PPP
// support: 4 ("no PPP support") means they parsed, 2 an option error.
int dryrun(std::string const& path, std::string* said = nullptr) {
    // The shell appends pppd's exit status to the captured text, after its messages from both
    // streams, so one string carries both.
    std::string const out = command_output("/usr/sbin/pppd pty /bin/cat file " + path +
                                           " dryrun 2>&1; echo \"rc=$?\"");
    if (said)
        *said = out;
    // The search runs from the end because pppd's own messages could contain "rc=" as well. For
    // "rc=4\n" the number starts three characters on and gives 4; without the marker the answer is
    // -1.
    auto const at = out.rfind("rc=");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 3));
}

TEST_F(files, DebiansPppdParsesEveryOptionsFile) {
    ::mkdir("/tmp/config", 0755);
    tunnel_config& plain = t;
    struct variant {
        char const* what;
        int type;
        bool windows;
        char const* domain;
    } const variants[] = {
        {"PPTP", PPTP, false, ""},
        {"PPTP for a Windows server", PPTP, true, ""},
        {"PPTP with a domain", PPTP, false, "CORP"},
        {"L2TP", L2TP, false, "CORP"},
    };
    for (auto const& v : variants) {
        // Each round sets all three varying fields, so a variant inherits nothing from the one
        // before, such as the Windows flag from the second row.
        plain.type = v.type;
        plain.windows_server = v.windows;
        plain.domain = v.domain;
        std::string said;
        ASSERT_TRUE(write_private_file("/tmp/dryrun.full", options_text(plain, 20)));
        EXPECT_EQ(dryrun("/tmp/dryrun.full", &said), 4) << v.what << ": " << said;
    }
    // The check itself: a line pppd does not know is an option error.
    ASSERT_TRUE(write_private_file("/tmp/dryrun.bad", "unit 20\nno-such-option\n"));
    // Without this case, a pppd that returned 4 whatever the file held would let the variants
    // above pass unnoticed.
    EXPECT_EQ(dryrun("/tmp/dryrun.bad"), 2);
}

}  // namespace
