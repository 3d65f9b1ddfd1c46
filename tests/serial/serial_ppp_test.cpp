// The serial PPP endpoint: its options files (checked by Debian's pppd),
// chat scripts (run by Debian's chat), credentials and records, the
// refused user names and planted links, and pppd's supervision with the
// device's stand-in /bin/pppd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/callbacks/callbacks.h"
#include "lum/serial/message.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/processes.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/ppp/options.h"
#include "qv/zel/serial/service.h"

namespace ppp = qv::zel::serial::ppp;
using lum::test::eventually;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. The log helpers
// rely on this before the log exists; where the difference matters, use exists().
std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the path itself, so a link counts as existing even when its target is gone.
bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The same block appears in each expected options file, after the flag lines and before the
// connect and address lines.
constexpr char const* retries =
    "ipcp-max-configure 15\nipcp-max-failure 15\nipcp-restart 10\n"
    "lcp-max-configure 15\nlcp-max-failure 15\nlcp-restart 10\n";

// Debian's pppd reads the options and stops at the missing /dev/ppp (4);
// options it refuses end it with 2 first.
int debian_pppd_status(std::string const& text) {
    // mkstemp writes the chosen name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char path[] = "/tmp/ppp-options-XXXXXX";
    int const fd = ::mkstemp(path);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // nodetach keeps pppd in the foreground, so the status is its own. If the 20 seconds run out,
    // timeout exits with 124, which cannot be mistaken for the expected 4.
    std::string const command =
        std::string("timeout 20 /usr/sbin/pppd file ") + path + " dryrun nodetach >/dev/null 2>&1";
    int const status = std::system(command.c_str());
    ::unlink(path);
    // The result of system() is a wait status and has to be unpacked; a shell ended by a signal
    // counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The good answer is 4 and not 0, which holds only on a machine without /dev/ppp.
constexpr int pppd_no_kernel_ppp = 4;

}  // namespace

// Each row is checked twice: against the exact text, which fixes the order of lines, and by a real
// pppd, which shows that the text can be parsed.
TEST(SerialPppOptions, AreTheGoldenFilesAndDebiansPppdTakesThem) {
    lum::test::own_service_options o;
    // ASSERT in a lambda leaves only the lambda. A failing script marks the test as failed, but
    // does not stop the code that called the hook.
    o.before = [] { ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0); };
    lum::test::with_own_service(o, [](qv::zel::service& s) {
        auto& agent = s.get_arena().config;
        int master = -1;
        int slave = -1;
        char pty[64] = {};
        // The emulated row needs a terminal that really exists when pppd checks the file. The pair
        // stays open until the rows are done, because the slave's name disappears with its master.
        ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
        struct row {
            int line;
            int port;
            bool emulated;
            // Run after the common settings are made, so a row states only what differs from the
            // plain direct case.
            std::function<void(ppp::data&)> set;
            std::string expected;
        };
        std::string const emulated_device = pty;
        row const rows[] = {
            {__LINE__, 0, false, [](ppp::data&) {},
             std::string("/dev/ttyAM0\n19200\nlocal\nnoccp\nnovj\nnovjccomp\nipcp-accept-local\n"
                         "ipcp-accept-remote\n") +
                 retries + "10.100.101.1:10.100.101.2\nms-dns 10.100.101.1\nunit 30\n"},
            {__LINE__, 1, false,
             [](ppp::data& d) {
                 // Here this end asks the caller to log in: the file gets "require-pap" and the
                 // name serial1. Neither the user nor the password may appear in the text.
                 d.authentication = ppp::auth_pap;
                 d.user = "alice";
                 d.password = "secret";
             },
             std::string("/dev/ttyAM0\n19200\nlocal\nnoccp\nnovj\nnovjccomp\nipcp-accept-local\n"
                         "ipcp-accept-remote\n") +
                 retries +
                 "10.100.102.1:10.100.102.2\nms-dns 10.100.102.1\nunit 31\nrequire-pap\n"
                 "name serial1\n"},
            {__LINE__, 0, false,
             [](ppp::data& d) {
                 // As the client the roles turn round: "name" is now the user, "remotename" is
                 // serial0, and no "require" line is written.
                 d.authentication = ppp::auth_chap;
                 d.authenticate_as_client = true;
                 d.user = "bob";
                 // Fixing both addresses removes the two ipcp-accept lines, so the peer cannot
                 // propose others.
                 d.specify_local = d.specify_remote = true;
                 d.proxy_arp = d.debug = true;
             },
             std::string("/dev/ttyAM0\n19200\nlocal\nnoccp\nnovj\nnovjccomp\ndebug\nproxyarp\n") +
                 retries +
                 "10.100.101.1:10.100.101.2\nms-dns 10.100.101.1\nunit 30\n"
                 "remotename serial0\nname bob\n"},
            {__LINE__, 0, false,
             [](ppp::data& d) {
                 // Modem mode brings "modem" in place of "local" and the dial-in script. The cable
                 // setting is switched on as well, to show that modem mode wins: /tmp/chat.serial0
                 // is not mentioned.
                 d.ppp_mode = ppp::ppp_mode_modem;
                 d.direct_cable = 2;
             },
             std::string("/dev/ttyAM0\n19200\nmodem\nnoccp\nnovj\nnovjccomp\nipcp-accept-local\n"
                         "ipcp-accept-remote\n") +
                 retries +
                 "connect \"/bin/chat -v -f /etc/chat-dial-in\"\n10.100.101.1:10.100.101.2\n"
                 "ms-dns 10.100.101.1\nunit 30\n"},
            {__LINE__, 0, false, [](ppp::data& d) { d.direct_cable = ppp::dcc_answer; },
             std::string("/dev/ttyAM0\n19200\nlocal\nnoccp\nnovj\nnovjccomp\nipcp-accept-local\n"
                         "ipcp-accept-remote\n") +
                 retries +
                 "connect 'chat -f /tmp/chat.serial0'\n10.100.101.1:10.100.101.2\n"
                 "ms-dns 10.100.101.1\nunit 30\n"},
            {__LINE__, 0, true, [](ppp::data&) {},
             emulated_device + "\n19200\nlocal\nnoccp\nnovj\nnovjccomp\nipcp-accept-local\n"
                               "ipcp-accept-remote\n" +
                 retries + "10.100.101.1:10.100.101.2\nms-dns 10.100.101.1\nunit 30\n"},
        };
        for (row const& r : rows) {
            SCOPED_TRACE("row of line " + std::to_string(r.line));
            ppp::data d(agent, r.port + 10);   // records of their own
            // The addresses are set here, so the expected text does not depend on what the records
            // contain.
            d.local = r.port == 0 ? "10.100.101.1" : "10.100.102.1";
            d.remote = r.port == 0 ? "10.100.101.2" : "10.100.102.2";
            r.set(d);
            ppp::line l;
            l.emulated = r.emulated;
            l.device = r.emulated ? emulated_device : "/dev/ttyAM0";
            l.baud_rate = 19200;
            // The port number is passed apart from the record number: a row with port 1 uses
            // record 11, but still yields unit 31 and the name serial1.
            std::string const text = ppp::options_text(r.port, l, d);
            EXPECT_EQ(text, r.expected);
            EXPECT_EQ(debian_pppd_status(text), pppd_no_kernel_ppp) << text;
        }
        // The flow-control lines follow the stored setting.
        ppp::data d(agent, 12);
        // The setting behaves like two bits: 1 gives crtscts, 2 gives xonxoff, and 3 gives both in
        // that order.
        for (auto [flow, lines] : {std::pair{1, "crtscts\n"}, std::pair{2, "xonxoff\n"},
                                   std::pair{3, "crtscts\nxonxoff\n"}}) {
            ppp::line l;
            l.device = "/dev/ttyAM0";
            l.baud_rate = 115200;
            l.flow_control = flow;
            std::string const text = ppp::options_text(0, l, d);
            // Device, rate and flow lines all stand before "local", so the comparison covers just
            // those. Should "local" be missing, find returns npos, the whole text is compared, and
            // the check fails.
            EXPECT_EQ(text.substr(0, text.find("local\n")),
                      std::string("/dev/ttyAM0\n115200\n") + lines);
            EXPECT_EQ(debian_pppd_status(text), pppd_no_kernel_ppp) << text;
        }
        ::close(master);
        ::close(slave);
    });
}

TEST(SerialPppOptions, TheDirectCableScriptsAndDebiansChat) {
    // In a chat script each pair is a text to wait for and a text to send; "\c" leaves out the
    // carriage return that chat would otherwise add.
    EXPECT_EQ(ppp::chat_script_text(ppp::dcc_answer), "TIMEOUT 60\nCLIENT CLIENTSERVER\\c\n");
    // The calling side first sends CLIENT without waiting for anything. The dashes hold what to do
    // on a timeout: send CLIENT again and wait once more. That makes four sends and four waits of
    // one second each.
    EXPECT_EQ(ppp::chat_script_text(2),
              "TIMEOUT 1\n'' CLIENT\\c CLIENTSERVER-CLIENT\\c-CLIENTSERVER-CLIENT\\c-CLIENTSERVER-"
              "CLIENT\\c-CLIENTSERVER\n");

    // Answering: the far end says CLIENT and is told CLIENTSERVER.
    char script[] = "/tmp/chat-XXXXXX";
    int const fd = ::mkstemp(script);
    std::string const text = ppp::chat_script_text(ppp::dcc_answer);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw mode is essential. Otherwise the terminal would echo CLIENT back to the master, and
    // would hold it back from chat because no newline follows.
    termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    // The child makes only plain system calls between fork and exec, and leaves with _exit so that
    // a failed exec does not run the test program's exit handlers. 127 then shows up in the status
    // check.
    pid_t const chat = ::fork();
    if (chat == 0) {
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::execl("/usr/sbin/chat", "chat", "-f", script, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    // The bytes wait in the terminal if chat is not reading yet. The parent has closed its slave
    // by now, so once chat ends a read on the master fails instead of blocking.
    ASSERT_EQ(::write(master, "CLIENT", 6), 6);
    std::string got;
    // The answer may arrive in pieces, so it is gathered across reads until the whole word is
    // there.
    ASSERT_TRUE(eventually([&] {
        char buf[64];
        ssize_t const n = ::read(master, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got.find("CLIENTSERVER") != std::string::npos;
    }));
    int status = 0;
    ASSERT_EQ(::waitpid(chat, &status, 0), chat);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Equality rather than a search, so that an echoed CLIENT in front of the answer would be
    // noticed.
    EXPECT_EQ(got, "CLIENTSERVER");
    ::close(master);
    ::unlink(script);
}

// The flags are 2 for PAP in either role and 1 for CHAP, plus 16 for CHAP as the client, giving
// 17. Mode 3 is neither of the two: it still enables the entry, with flag 1, and the client role
// adds nothing.
TEST(SerialPppOptions, CredentialsPerModeAndUserNames) {
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        struct row {
            int line;
            int mode;
            bool client;
            bool enabled;
            int flags;
        };
        row const rows[] = {
            {__LINE__, ppp::auth_none, false, false, 0}, {__LINE__, ppp::auth_pap, false, true, 2},
            {__LINE__, ppp::auth_pap, true, true, 2},    {__LINE__, ppp::auth_chap, false, true, 1},
            {__LINE__, ppp::auth_chap, true, true, 17},  {__LINE__, 3, true, true, 1},
        };
        for (row const& r : rows) {
            SCOPED_TRACE("row of line " + std::to_string(r.line));
            ppp::data d(s.get_arena().config, 3);
            d.authentication = r.mode;
            d.user = "carol";
            d.password = "pw";
            // A fresh entry for each row, so that nothing filled in by the row before can satisfy
            // the checks.
            qv::zel::ppp::password_entry e;
            ppp::fill_credentials(e, d, 3, r.client);
            EXPECT_EQ(e.enabled, r.enabled);
            EXPECT_EQ(e.flags, r.flags);
            // For a disabled entry only the switch and the flags are fixed here; its names and
            // secret are left open.
            if (r.enabled) {
                EXPECT_EQ(e.client, "carol");
                EXPECT_EQ(e.server, "serial3");
                EXPECT_EQ(e.secret, "pw");
            }
        }
        // These characters have a meaning in an options file. A newline would start another
        // option, "#" a comment, and blanks, quotes and backslashes change how the words are
        // split. Carriage return and 0x7f are control characters.
        for (char const* bad : {"a b", "a\nconnect /bin/sh", "a\r", "a\"b", "a#b", "a'b", "a\\b",
                                "a\tb", "a\x7f"})
            EXPECT_FALSE(ppp::valid_user_name(bad)) << bad;
        // The empty name is valid, and so are "/", "@" and ";", which domain and mail-style names
        // or the records may contain.
        for (char const* good : {"", "bob", "DOMAIN/bob", "bob@example.net", "a;b"})
            EXPECT_TRUE(ppp::valid_user_name(good)) << good;
    });
}

TEST(SerialPppData, RecordsReadAndWrite) {
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        auto& agent = s.get_arena().config;
        struct row {
            int line;
            char const* record;
            bool specify_local;
            bool specify_remote;
        };
        // The first two rows hold the same pairs in a different order and expect different flags,
        // so the order inside a record is part of what is tested. Keep the texts exactly as they
        // are.
        row const rows[] = {
            {__LINE__, "m=0;e=0", false, false}, {__LINE__, "e=0;m=0", true, false},
            {__LINE__, "s=5", false, false},     {__LINE__, "s=0", false, true},
            {__LINE__, "e=3;f=1", true, true},
        };
        for (row const& r : rows) {
            SCOPED_TRACE("row of line " + std::to_string(r.line));
            ppp::data d(agent, 9);
            // set() supplies the record's text and update() is what brings the fields into line
            // with it, so the fields are looked at only after both.
            ASSERT_TRUE(d.params.set(r.record));
            d.update();
            EXPECT_EQ(d.specify_local, r.specify_local);
            EXPECT_EQ(d.specify_remote, r.specify_remote);
        }
        // Through a save and a fresh read of the store.
        ppp::data& d = s.get_arena().serial.get_ppp_endpoint(0)->settings;
        // Port 0's default addresses, read before anything is changed. The remote one is left
        // alone and must turn up again in the saved record.
        EXPECT_EQ(d.local.get_address_str(), "10.100.101.1");
        EXPECT_EQ(d.remote.get_address_str(), "10.100.101.2");
        d.user = "dave";
        // The password contains the record's own separators. It is stored unescaped, as
        // "u=dave;p=x;p=y;u=z", so the reader has to take everything after the first ";p=" as the
        // password, and the password has to stay last.
        d.password = "x;p=y;u=z";
        d.authentication = ppp::auth_chap;
        d.direct_cable = 2;
        d.ppp_mode = 1;
        d.local = "192.0.2.1";
        // Saving turns the fields into record text. In the result below, a=2 is CHAP, q=1 the PPP
        // mode and d=2 the direct cable setting.
        ASSERT_TRUE(s.write_config());
        EXPECT_STREQ(d.params.get(), "l=192.0.2.1;r=10.100.101.2;p=0;a=2;c=0;q=1;d=2;e=0;f=0;z=0");
        EXPECT_STREQ(d.userpass.get(), "u=dave;p=x;p=y;u=z");
        // The fields are overwritten so that the values found after read_config() can only have
        // come from the store.
        d.user = d.password = "";
        d.authentication = d.direct_cable = d.ppp_mode = 0;
        d.local = "10.0.0.1";
        s.read_config();
        EXPECT_EQ(d.user, "dave");
        EXPECT_EQ(d.password, "x;p=y;u=z");
        EXPECT_EQ(d.authentication, ppp::auth_chap);
        EXPECT_EQ(d.direct_cable, 2);
        EXPECT_EQ(d.ppp_mode, 1);
        EXPECT_EQ(d.local.get_address_str(), "192.0.2.1");
    });
}

namespace {

// The shared loop's time, moved by the test.  The loop reads it once a
// cycle, and once more when it runs again after a pause: time moved while
// it is paused, or before it has read the time after one, is not counted.
class manual_clock : public lum::async::clock_source {
public:
    // The count of reads is how the test follows the loop: one read stands for one cycle. Both
    // values are atomic because the loop and the test use them from different threads.
    std::uint32_t wall_ms() override {
        ++reads_;
        return now_;
    }
    // Derived from the same number, so the two clocks cannot drift apart; it grows only at whole
    // thousands of milliseconds.
    unsigned long uptime_s() override { return now_ / 1000; }
    std::uint32_t now() const { return now_; }
    unsigned long reads() const { return reads_; }

    // Until the loop has read the time more than `seen` times (a wake can
    // be lost while the loop resumes, so it is repeated).
    void await_reads(lum::async::core& loop, unsigned long seen) {
        // The result is dropped: if the bound is reached, this returns quietly and the caller's
        // own condition is what fails.
        lum::test::eventually([&] {
            loop.wake();
            return reads_ > seen;
        }, settle_bound_ms);
    }
    // Moves the time and waits until the cycle that counted the move has
    // ended (the loop has read the time twice since), so that each move is
    // one step.
    void advance(lum::async::core& loop, std::uint32_t ms) {
        now_ += ms;
        // With reads_ at 7 this waits until it exceeds 8. Read 8 picks up the new time, and read 9
        // begins the next cycle, so the one that handled the move is over.
        await_reads(loop, reads_ + 1);
    }

private:
    static constexpr int settle_bound_ms = lum::test::patience_ms;
    // Unsigned, so the differences that the tests take between two times stay right even across a
    // wrap.
    std::atomic<std::uint32_t> now_{1000};
    std::atomic<unsigned long> reads_{0};
};

// The shared loop keeps using this clock, so it is made once and deliberately not destroyed at
// exit. Its time runs on from one test to the next, which is why the tests compare differences and
// not absolute times.
manual_clock& the_clock() {
    static manual_clock* c = new manual_clock;
    return *c;
}

// A bound only, never a pace: on a loaded machine the stand-in's start
// (its options check by Debian's pppd) and its end can take many seconds.
constexpr int ample_ms = 60000;

// Moves the loop's time a step at a time until the condition holds.
template <typename Condition>
bool step_until(lum::async::core& loop, std::uint32_t step_ms, Condition done,
                int wait_ms = ample_ms) {
    return eventually(
        [&] {
            // The condition is looked at before the time moves, so one that already holds costs no
            // time. It may be noticed up to one step late, and the time checks below allow for
            // that by taking a step off the limit.
            if (done())
                return true;
            the_clock().advance(loop, step_ms);
            return false;
        },
        wait_ms);
}

constexpr char const* options0 = "/tmp/options.serial0";
// The process is looked up by this command line, so it has to agree with the one the endpoint uses
// to start pppd for port 0.
constexpr char const* command0 = "/bin/pppd file /tmp/options.serial0";

lum::test::own_service_options with_lines_and_clock(std::function<void()> more = {}) {
    lum::test::own_service_options o;
    // The hook runs after this function has returned, so it keeps its own copy of the extra step.
    // That step comes last on purpose: a link it plants at the options' path would otherwise be
    // removed by the unlink above it.
    o.before = [more] {
        ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        qv::zel::arena::set_shared_loop_clock(&the_clock());
        ::unlink(options0);
        // What an earlier scenario left running goes.
        while (int pid = qv::zel::check_process(command0)) {
            ::kill(pid, SIGKILL);
            // Waits until the process is gone, since the next lookup could otherwise find the same
            // one again.
            eventually([pid] { return ::kill(pid, 0) != 0; });
        }
        if (more)
            more();
    };
    return o;
}

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
std::size_t count(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Read anew at each call. The log can already hold lines of an earlier scenario, so a test that
// needs a new line compares counts from before and after.
std::string commands() { return read_file("/var/log/sim/commands.log"); }
bool pppd_runs() { return qv::zel::check_process(command0) > 0; }

// Port 0 runs the function from now on.
void apply(qv::zel::service& s, int function) {
    auto& serial = s.get_arena().serial;
    // Setting the field alone is only a pending change, like a page's unsaved one; finalise() puts
    // it to work.
    serial.get_controller().get_port_config(0)->configured_function = function;
    serial.finalise();
}

using states = ppp::endpoint::states;

}  // namespace

// The loop's delays are stepped by hand, while the start and end of a real process are awaited in
// real time. The two kinds of wait must not be mixed up: no amount of stepping makes the process
// start faster.
TEST(SerialPppEndpoint, DirectModeSupervisesTheStandIn) {
    lum::test::with_own_service(with_lines_and_clock(), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        auto& loop = a.shared_loop();
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        apply(s, qv::zel::serial::service::function_ppp_server);
        EXPECT_EQ(e.mode(), ppp::endpoint::modes::direct);
        // A page's unsaved change does not change the running mode.
        a.serial.get_controller().get_port_config(0)->configured_function =
            qv::zel::serial::service::function_ppp_dial_out;
        EXPECT_EQ(e.mode(), ppp::endpoint::modes::direct);

        ASSERT_TRUE(step_until(loop, 1, [&] { return e.state() == states::launched; }));
        // The settings are the defaults, without authentication, so no login entry is active.
        EXPECT_FALSE(e.credentials().enabled);
        std::string const options = read_file(options0);
        EXPECT_EQ(options.substr(0, options.find('\n')), "/dev/ttyAM0");
        struct stat st;
        ASSERT_EQ(::stat(options0, &st), 0);
        // The mask drops the file type and keeps the permission bits, which must match exactly:
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_TRUE(eventually(pppd_runs, ample_ms));

        // Five seconds on, it runs; the registry sees the stand-in's ppp30.
        std::uint32_t const launched = the_clock().now();
        ASSERT_TRUE(step_until(loop, 250, [&] { return e.state() != states::launched; }));
        // The limit is 4750 ms, five seconds less one step of 250. Only a lower bound is checked,
        // so a slow machine does not fail the test.
        EXPECT_GE(the_clock().now() - launched, 5000u - 250u);
        ASSERT_TRUE(step_until(loop, 500, [&] { return e.state() == states::link_up; }, 60000))
            << commands();

        // It ends: terminated, then started again 10 s later.
        ::kill(qv::zel::check_process(command0), SIGKILL);
        ASSERT_TRUE(eventually([] { return !pppd_runs(); }));
        // The lost process is noticed by a check on the loop's time, so time has to be moved for
        // it.
        ASSERT_TRUE(step_until(loop, 500, [&] { return e.state() == states::waiting; }));
        std::uint32_t const ended = the_clock().now();
        ASSERT_TRUE(step_until(loop, 500, [&] { return e.state() == states::launched; }));
        // At least 9500 ms, the ten-second delay less one step. An immediate restart would fail
        // here.
        EXPECT_GE(the_clock().now() - ended, 10000u - 500u);
        ASSERT_TRUE(eventually(pppd_runs, ample_ms));

        // Stopped: SIGTERM, which the stand-in answers by ending.
        std::size_t const ends = count(commands(), " end");
        apply(s, lum::serial::function_none);
        ASSERT_TRUE(eventually([] { return !pppd_runs(); }, ample_ms));
        // Exactly one new end line shows that the process handled SIGTERM itself. SIGKILL cannot
        // be caught and would have left none.
        EXPECT_EQ(count(commands(), " end"), ends + 1) << commands();
    });
}

TEST(SerialPppEndpoint, OneThatIgnoresSigtermIsKilledAtTheTenthCheck) {
    auto script = [] { std::ofstream("/run/sim/pppd.ppp30") << "ignore-term\n"; };
    lum::test::with_own_service(with_lines_and_clock(script), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        auto& loop = a.shared_loop();
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        apply(s, qv::zel::serial::service::function_ppp_server);
        std::size_t const ups = count(commands(), "pppd ppp30 up");
        ASSERT_TRUE(step_until(loop, 1, [&] { return e.state() == states::launched; }));
        ASSERT_TRUE(eventually([ups] { return count(commands(), "pppd ppp30 up") > ups; }, ample_ms));
        {
            // The guard holds the loop just for the call; the block ends here so that the loop can
            // run the checks that follow.
            lum::async::core::guard g(loop);   // as the network side stops it
            e.stop();
        }
        ASSERT_TRUE(eventually(
            [] { return commands().find("pppd ppp30 TERM ignored") != std::string::npos; }, ample_ms));
        // Each check counts down while it runs; only the tenth kills it.
        // Counted while the loop is held between passes, so that no second
        // check slips in between two looks.
        for (int left = ppp::endpoint::kill_checks - 1; left > 0; --left) {
            // With ten checks, left goes from 9 down to 1. For each value the test moves the time
            // by one check, looks again, and expects the process to be alive.
            ASSERT_TRUE(eventually([&] {
                unsigned long seen = 0;
                {
                    lum::async::core::guard g(loop);
                    // Smaller values are accepted here so that a skipped step ends the wait and is
                    // reported by the exact comparison below, instead of running into the time
                    // limit.
                    if (e.kill_countdown() <= left)
                        return true;
                    // Read under the same guard as the countdown, so that the wait below is for a
                    // read made after this very pause.
                    seen = the_clock().reads();
                }
                // Moved only once the loop runs again: its first read
                // after the pause starts its count afresh.
                the_clock().await_reads(loop, seen);
                the_clock().advance(loop, ppp::endpoint::check_ms);
                return false;
            }, ample_ms)) << "countdown " << e.kill_countdown() << ", state "
                          << static_cast<int>(e.state()) << ", running " << pppd_runs() << "\n"
                          << commands();
            EXPECT_EQ(e.kill_countdown(), left);
            EXPECT_TRUE(pppd_runs()) << "killed with " << left << " checks left";
        }
        // One more check takes the countdown from 1 to 0, and that is the one that kills.
        ASSERT_TRUE(step_until(loop, ppp::endpoint::check_ms, [] { return !pppd_runs(); }));
        EXPECT_EQ(e.kill_countdown(), 0);
        ::unlink("/run/sim/pppd.ppp30");
    });
}

TEST(SerialPppEndpoint, UnsafeUserNamesAndPlantedLinksNeverReachPppd) {
    struct row {
        int line;
        char const* user;
    };
    row const rows[] = {{__LINE__, "a b"}, {__LINE__, "a\nconnect /bin/sh"}, {__LINE__, "a\rb"},
                        {__LINE__, "a\"b"}, {__LINE__, "a#b"}};
    // The message counts ports from 1, so port 0 appears as SERIAL 1.
    constexpr char const* refused = "SERIAL 1: error generating PPP config";
    for (row const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        // A service for each row. The counts of exactly 1 and 2 below rely on output that holds
        // this row's messages only.
        lum::test::with_own_service(with_lines_and_clock(), [&r](qv::zel::service& s) {
            auto& a = s.get_arena();
            lum::test::start_service(s);
            auto& loop = a.shared_loop();
            ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
            e.settings.authentication = ppp::auth_chap;
            // In the client role the user's name goes into the options file, so it is this role
            // that has to refuse a bad one.
            e.settings.authenticate_as_client = true;
            e.settings.user = r.user;
            apply(s, qv::zel::serial::service::function_ppp_server);
            auto refusals = [&] { return count(lum::test::service_output().text(), refused); };
            ASSERT_TRUE(step_until(loop, 1, [&] { return refusals() == 1; }));
            std::uint32_t const first = the_clock().now();
            // The hook removed any old file, so its absence shows that the name was refused before
            // anything was written.
            EXPECT_FALSE(exists(options0));
            // Tried again 10 s later, not at once.
            ASSERT_TRUE(step_until(loop, 500, [&] { return refusals() == 2; }));
            // The second refusal comes at least 9500 ms after the first, ten seconds less one
            // step.
            EXPECT_GE(the_clock().now() - first, 10000u - 500u);
            EXPECT_FALSE(pppd_runs());
            EXPECT_EQ(e.state(), states::waiting);
            // The endpoint would go on retrying every ten seconds; taking the function away ends
            // that.
            apply(s, lum::serial::function_none);
        });
    }

    // A link planted at the options' path is replaced, not followed.
    auto plant = [] {
        // The known content lets the test see whether anything was written through the link.
        std::ofstream("/tmp/victim") << "keep\n";
        ::symlink("/tmp/victim", options0);
    };
    lum::test::with_own_service(with_lines_and_clock(plant), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        apply(s, qv::zel::serial::service::function_ppp_server);
        ASSERT_TRUE(step_until(a.shared_loop(), 1, [&] { return e.state() == states::launched; }));
        struct stat st;
        // lstat, because stat would follow a surviving link and report the regular file behind it.
        ASSERT_EQ(::lstat(options0, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file("/tmp/victim"), "keep\n");
        // The stand-in answers to its name only once it handles SIGTERM.
        ASSERT_TRUE(eventually(pppd_runs, ample_ms));
        apply(s, lum::serial::function_none);
        ASSERT_TRUE(eventually([] { return !pppd_runs(); }, ample_ms));
    });
}

namespace {

// The far end of the device's console line, raw and non-blocking.
class far_end {
public:
    // Non-blocking, so that seen() can read until nothing is left. O_NOCTTY keeps the line from
    // becoming the test's controlling terminal.
    far_end() : fd_(::open("/dev/sim/ttyAM0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        // Raw mode stops this side from echoing the modem's answers back to it as if they had been
        // typed. If the open failed, these calls fail as well, and the test finds out through
        // ok().
        termios t;
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~far_end() { ::close(fd_); }
    bool ok() const { return fd_ >= 0; }
    void type(std::string const& text) {
        // ASSERT leaves only this function, so a caller goes on after a failed write.
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Takes in whatever has arrived and returns everything since the start. Nothing is ever
    // removed, so a text that was seen once stays seen, and a test has to wait for a different
    // text at each stage.
    std::string const& seen() {
        char buf[512];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            seen_.append(buf, static_cast<std::size_t>(n));
        return seen_;
    }
    bool saw(std::string const& what) { return seen().find(what) != std::string::npos; }

private:
    int fd_;
    std::string seen_;
};

}  // namespace

// The configured function is the modem; the dial string is what brings in the PPP endpoint, on a
// pseudo-terminal instead of the serial line.
TEST(SerialPppEndpoint, StarNinetyNineRunsPppdBehindTheModem) {
    lum::test::with_own_service(with_lines_and_clock(), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        auto& loop = a.shared_loop();
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        far_end terminal;
        ASSERT_TRUE(terminal.ok());
        apply(s, lum::serial::function_modem);
        // The command is repeated at each step, since one typed before the port is open and
        // listening may go unanswered.
        ASSERT_TRUE(step_until(loop, 50, [&] {
            terminal.type("AT\r");
            return terminal.saw("OK");
        }));
        terminal.type("ATD*99#\r");
        ASSERT_TRUE(step_until(loop, 10, [&] { return terminal.saw("CONNECT"); }));
        EXPECT_EQ(e.mode(), ppp::endpoint::modes::emulated);
        ASSERT_TRUE(step_until(loop, 10, [&] { return e.state() == states::launched; }));
        std::string const options = read_file(options0);
        // The first option names a pseudo-terminal: pppd must not be given /dev/ttyAM0, which the
        // modem is still using.
        EXPECT_EQ(options.substr(0, 9), "/dev/pts/") << options;
        ASSERT_TRUE(eventually(pppd_runs, ample_ms));
        ASSERT_TRUE(eventually([] { return commands().find("pppd ppp30 up /dev/pts/") != std::string::npos; },
                               ample_ms));

        // The terminal's bytes reach pppd and its answer comes back.
        terminal.type("~hello-ppp~");
        ASSERT_TRUE(step_until(loop, 10, [&] { return terminal.saw("~hello-ppp~"); }))
            << terminal.seen();

        // pppd ends: the modem reports the end of the call.
        ::kill(qv::zel::check_process(command0), SIGKILL);
        ASSERT_TRUE(step_until(loop, 100, [&] { return terminal.saw("NO CARRIER"); }, 30000))
            << terminal.seen();
        apply(s, lum::serial::function_none);
    });
}

TEST(SerialPppEndpoint, TheWayToThePtyHoldsEightKilobytes) {
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        // Held for the whole test body, so the loop cannot drain the buffer while it is being
        // filled, and the final count is exact.
        lum::async::core::guard g(a.shared_loop());
        lum::buffers::handle h(a.serial.get_controller().get_port_config(0)->pool);
        std::string const block(250, 'x');
        // 8192 is 32 blocks of 250 plus 192 bytes. The full buffer expected at the end therefore
        // means that block 33 is taken in part, and only what does not fit is dropped.
        for (int i = 0; i < 40; ++i) {   // 10000 bytes
            h.copy(block.data(), static_cast<int>(block.size()));
            e.serial_data_in(h);
            h.release();
        }
        EXPECT_EQ(e.buffered(), ppp::endpoint::serial_buffer_size);   // 1808 dropped
    });
}

namespace {

// The link states the endpoint reports; they still reach the port's
// network stub.
class link_reports {
public:
    struct report {
        int active;
        int state;
        lum::tcpip::address peer;
    };

    link_reports(ppp::endpoint& e, lum::async::core& loop)
        : endpoint_(e), loop_(loop), own_(e.status_connection_in_use()) {
        lum::async::core::guard g(loop_);
        endpoint_.set_connections(endpoint_.net_connection(), endpoint_.serial_connection(), &tap_);
    }
    // Puts the old connection back under the loop's guard, so that no message is on its way into
    // tap_ when it is destroyed.
    ~link_reports() {
        lum::async::core::guard g(loop_);
        endpoint_.set_connections(endpoint_.net_connection(), endpoint_.serial_connection(), own_);
    }
    // The endpoint holds the address of tap_, and tap_ refers to this object, so a copy would have
    // a callback that reports to the wrong place.
    link_reports(link_reports const&) = delete;
    link_reports& operator=(link_reports const&) = delete;

    // Returns a copy made under the lock, so the caller can walk through it while new reports are
    // being added.
    std::vector<report> all() const {
        std::lock_guard<std::mutex> g(lock_);
        return reports_;
    }
    std::size_t size() const { return all().size(); }

private:
    // Records link states only, but forwards every message and returns the old connection's
    // answer, or 0 where there was none. The lock is released before forwarding, so it is not held
    // during code outside this class.
    int pass(lum::serial::message& m) {
        if (m.code == lum::serial::msg_link_state) {
            std::lock_guard<std::mutex> g(lock_);
            reports_.push_back({m.arg1, m.arg2, m.address});
        }
        return own_ ? (*own_)(m) : 0;
    }

    ppp::endpoint& endpoint_;
    lum::async::core& loop_;
    lum::serial::status_connection const* own_;
    lum::callbacks::member_translator_1_w_ret<lum::serial::message&, int, link_reports,
                                              int (link_reports::*)(lum::serial::message&)>
        tap_{*this, &link_reports::pass};
    // Mutable because all() is const and still has to lock.
    mutable std::mutex lock_;
    std::vector<report> reports_;
};

// While it exists, the diald stand-in's dial stays in CONNECT.
constexpr char const* dial_hold = "/run/sim/diald.hold";
// Both values appear as the second argument of a link-state message and as link_state in the
// port's status.
constexpr int link_in_progress = 1;
constexpr int link_online = 2;

}  // namespace

// The hold file decides how far the dial gets: while it exists the link stays in progress, and
// removing it lets the call go through.
TEST(SerialPppEndpoint, DialOutHandsThePortToTheSupervisor) {
    auto script = [] {
        // Truncated, so that settings from an earlier scenario do not remain. The hold file itself
        // is created right after, still before the dialler starts.
        std::ofstream("/etc/sim/diald.conf", std::ios::trunc) << "hold=" << dial_hold << "\n";
        std::ofstream{dial_hold};
    };
    lum::test::with_own_service(with_lines_and_clock(script), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        lum::test::start_service(s);
        auto& loop = a.shared_loop();
        ppp::endpoint& e = *a.serial.get_ppp_endpoint(0);
        e.dial_manager().settings.mode = qv::zel::diald::ALWAYS_CONNECTED;
        e.dial_manager().settings.nums.set("0123456789");
        e.settings.authentication = ppp::auth_chap;
        e.settings.user = "erin";
        apply(s, qv::zel::serial::service::function_ppp_dial_out);
        EXPECT_EQ(e.mode(), ppp::endpoint::modes::dial_out);
        link_reports reports(e, a.serial.get_controller().get_loop());
        // Read from the port's network stub, behind the tap, so it also shows that the reports are
        // still passed on.
        auto status = [&] { return a.serial.get_controller().get_network_stub(0)->get_status(); };
        ASSERT_TRUE(step_until(loop, 100, [&] {
            return e.dial_manager().command() == "/bin/diald -f /tmp/diald.ttyAM0";
        }));
        // 17 is the value for CHAP as the client. The test does not set authenticate_as_client:
        // dialling out takes the client's role by itself.
        EXPECT_EQ(e.credentials().flags, 17);
        EXPECT_EQ(e.credentials().server, "serial0");

        // Dialling: (1, 1) once a second, with no peer.  Each second of
        // the loop's time brings one report, and only time brings them.
        auto last = [&] { return reports.all().back(); };
        ASSERT_TRUE(step_until(loop, 100, [&] {
            return reports.size() > 0 && last().active == 1 && last().state == link_in_progress;
        })) << commands();
        std::size_t const dialling = reports.size();
        constexpr std::size_t seconds = 3;
        for (std::size_t second = 1; second <= seconds; ++second) {
            the_clock().advance(loop, ppp::endpoint::check_ms);
            // The advance ends with the loop's cycle, but the report may be delivered a little
            // later, so it is awaited.
            ASSERT_TRUE(eventually([&] { return reports.size() >= dialling + second; }));
            auto const r = last();
            EXPECT_EQ(r.active, 1);
            EXPECT_EQ(r.state, link_in_progress);
            EXPECT_FALSE(r.peer.is_valid_and_nonzero());
            EXPECT_EQ(status().link_state, link_in_progress);
        }
        // Exactly three more reports after three seconds: an extra one would mean that something
        // other than time triggers them.
        EXPECT_EQ(reports.size(), dialling + seconds);

        // The modem answers: online, (1, 2) with the peer once the
        // registry has seen the stand-in's link (10.20.<unit>.1).
        ::unlink(dial_hold);
        // The third number is the unit, 30 for port 0.
        lum::tcpip::address const peer("10.20.30.1");
        ASSERT_TRUE(step_until(
            loop, 500, [&] { return last().state == link_online && last().peer == peer; }, 60000))
            << commands();
        ASSERT_NE(e.link(), nullptr);
        EXPECT_EQ(e.link()->live_gateway, peer);
        EXPECT_EQ(last().active, 1);
        std::vector<link_reports::report> const all = reports.all();
        // Starts at the last report from before the counted seconds, which is known to be a
        // dialling one. From there on none may be inactive, so the change to online has to come
        // without a drop in between.
        for (std::size_t n = dialling - 1; n < all.size(); ++n)
            EXPECT_TRUE(all[n].active == 1 &&
                        (all[n].state == link_in_progress || all[n].state == link_online))
                << "report " << n;
        EXPECT_TRUE(status().link_active);
        EXPECT_EQ(status().link_state, link_online);
        EXPECT_EQ(status().link_peer, peer);

        apply(s, lum::serial::function_none);
        // The manager can start again only once its dialler has ended, so this waits for the stop
        // to be complete.
        ASSERT_TRUE(step_until(loop, 500, [&] { return e.dial_manager().can_start(); }, 60000));
        // The hook that prepares a scenario clears away only old pppd processes, so any dialler
        // still there is ended here.
        qv::zel::kill_process("/bin/diald", true, "test", false);
    });
}
