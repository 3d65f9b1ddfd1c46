// Telnet access as a client meets it: bytes on the wire in, bytes out.
// The server runs on this device's port 23; the clients are plain TCP
// sockets and, as the real peer, the Debian telnet client under expect.
#include "lum/tcpip/telnet_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lum/acl/users.h"
#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/os/delay.h"
#include "peers.h"
#include "support/device.h"
#include "../shell/capture.h"

using lum::command::item_handler;
using lum::command::shell;
using lum::tcpip::telnet_decoder;
using lum::tcpip::telnet_server;
using namespace std::chrono;

namespace {

// How long a stuck session (a back-off, a hung command) would hold: far
// beyond the patience.
constexpr unsigned long stuck_us = 10ul * lum::test::patience_ms * 1000;

constexpr unsigned short port = 23;
constexpr char IAC = '\xff';
char const* const banner = "Test Router 3000";

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// In the terms of the decoder table below, the server opens with DONT ECHO and WILL ECHO, and
// do_echo is the client's DO ECHO in answer.
std::string const opening = bytes({255, 254, 1, 255, 251, 1});
std::string const do_echo = bytes({255, 253, 1});

std::string hex(std::string const& s) {
    std::ostringstream out;
    // The unsigned char keeps 255 as FF, where a signed one would be widened to FFFFFFFF. `b`
    // holds two digits, a space and the NUL. Tests compare in this form because raw control bytes
    // could not be read in a failure message.
    for (unsigned char c : s) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        out << b;
    }
    return out.str();
}

std::string digest(char const* user, char const* password) {
    char text[40];
    lum::acl::encode_password(user, password, text);
    return text;
}

// Answers every question with "not yet".
struct undecided : lum::acl::external_database {
    std::atomic<int> asked{0};
    lum::acl::auth_responses check_password(std::string&, std::string&,
                                            lum::acl::context&) override {
        ++asked;
        return lum::acl::busy;
    }
};

// A client on a plain socket, from a chosen loopback address.
class client {
public:
    explicit client(char const* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind");
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        local_port_ = ntohs(a.sin_port);
    }
    ~client() { ::close(fd_); }
    client(client const&) = delete;
    client& operator=(client const&) = delete;

    unsigned short local_port() const { return local_port_; }

    void send(std::string const& data) {
        ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size()));
    }
    // Everything received up to and including `what`.
    std::string expect(std::string const& what, int ms = lum::test::patience_ms) {
        // The deadline holds for the whole search and not for each read, so a server that sends
        // byte by byte cannot stretch it.
        auto const deadline = steady_clock::now() + milliseconds(ms);
        for (;;) {
            std::size_t const at = seen_.find(what);
            if (at != std::string::npos) {
                std::string got = seen_.substr(0, at + what.size());
                // Everything up to the match is taken out, so the next call starts behind it. With
                // "ad, login: x" received and "login: " wanted, "ad, login: " is returned and "x"
                // stays. Tests use the returned text to show that nothing unexpected came before
                // the match.
                seen_.erase(0, at + what.size());
                return got;
            }
            if (!receive(deadline)) {
                ADD_FAILURE() << "no '" << what << "'; received '" << seen_ << "' (" << hex(seen_)
                              << ")" << (closed_ ? ", then the end" : "");
                return "";
            }
        }
    }
    // What arrives within ms, or until the server closes.
    std::string within(int ms) {
        // While the server keeps the connection open this takes the full time, since only the
        // deadline ends the loop. Text left over by an earlier expect is part of the result.
        auto const deadline = steady_clock::now() + milliseconds(ms);
        while (receive(deadline)) {
        }
        std::string got;
        got.swap(seen_);
        return got;
    }
    // Everything up to the server's close; fails when it does not close.
    std::string rest(int ms = lum::test::patience_ms) {
        std::string got = within(ms);
        EXPECT_TRUE(closed_) << "still open after '" << got << "'";
        return got;
    }
    bool closed() const { return closed_; }
    // Sends without reading until the server takes no more: its replies
    // and echo have filled both directions.  False when it kept taking.
    bool flood(std::string const& piece, std::size_t limit = 64u << 20) {
        std::size_t total = 0;
        while (total < limit) {
            ssize_t const n =
                ::send(fd_, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                total += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                return false;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                return true;  // no room for 300 ms: the server has stopped reading
        }
        return false;
    }

private:
    bool receive(steady_clock::time_point deadline) {
        if (closed_)
            return false;
        // Rounded down to whole milliseconds, so less than one counts as none. poll takes a
        // negative time as no limit at all, which is why the check below has to come before it.
        auto const left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        // An error such as a reset counts as the end too. closed_ then stays set, so later calls
        // return without touching the descriptor.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    unsigned short local_port_ = 0;
    std::string seen_;
    bool closed_ = false;
};

// The commands the sessions run.
struct commands {
    std::atomic<bool> hanging{false};

    void uid(std::ostream& out, shell& sh, int, char**) { out << "uid " << sh.context().uid << "\n"; }
    // The value of the next byte the shell's input gets.
    void key(std::ostream& out, shell& sh, int, char**) {
        out << "key " << sh.get_char(3000000) << "\n";
    }
    // argv[1] numbered lines of 70 characters.
    void big(std::ostream& out, shell&, int argc, char** argv) {
        int const lines = argc > 1 ? std::atoi(argv[1]) : 1000;
        for (int i = 1; i <= lines; ++i)
            out << big_line(i) << "\n";
        out << "end of big\n";
    }
    void hang(std::ostream&, shell&, int, char**) {
        hanging = true;
        lum::os::delay(stuck_us);
    }
    static std::string big_line(int i) {
        char text[80];
        std::snprintf(text, sizeof text, "line %06d %s", i,
                      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVW");
        return text;
    }
};

// Users as the daemon makes them; made once per program.
void make_users() {
    // The users belong to the process and not to the fixture, which is built anew for each test,
    // so only the first one may create them.
    static bool made = false;
    if (made)
        return;
    made = true;
    lum::acl::initialise_passwords("QV-Kestra");
    lum::acl::create_user(201, "admin", digest("admin", "s3cret"), "Admin", "/", false);
    lum::acl::create_group(201, "admin");
    lum::acl::add_user_to_group(201, 201);
}

class TelnetTest : public ::testing::Test {
protected:
    TelnetTest() {
        make_users();
        proto.environ_set("PS1", "[\\u] $ ");
        for (auto* h : {&h_uid, &h_key, &h_big, &h_hang})
            proto.insert(*h, "/bin");
        // Session time runs on two clocks. The tick is real and short, 10 ms, so that a change is
        // noticed soon. timing.clock answers `now`, in seconds, which moves only when a test adds
        // to it, so a login deadline is reached by one addition and without a wait.
        timing.tick_us = 10000;
        // Back-offs are written down, in microseconds, instead of slept. Session threads call this
        // while the test reads the list, hence the lock.
        timing.pause = [this](unsigned long us) {
            std::lock_guard<std::mutex> g(pause_lock);
            pauses.push_back(us);
        };
        timing.clock = [this] { return now.load(); };
        timing.close_limit_us = 1000000;
    }

    // Limits and timing are handed over here, so a test has to change them before it calls
    // start(). `now` is the exception: the clock reads it from the fixture at each call.
    void start(bool login_required = true, int idle_limit = 1800) {
        server = std::make_unique<telnet_server>("qvzel", banner, proto, 5, 115, 16384, 1024,
                                                 idle_limit, login_required);
        server->set_limits(limits);
        server->set_timing(timing);
        server->start(lum::tcpip::address(), 50000);
    }

    // Connects and answers the opening: the greeting follows.
    std::unique_ptr<client> greeted(char const* from = "127.0.0.1") {
        auto c = std::make_unique<client>(from);
        // expect returns all that came up to the match, so equality shows that the opening was the
        // first thing on the wire. The do_echo sent next is the telnet command that the greeting
        // waits for.
        EXPECT_EQ(hex(c->expect(opening)), hex(opening));
        c->send(do_echo);
        return c;
    }

    std::unique_ptr<client> logged_in(char const* from = "127.0.0.1") {
        auto c = greeted(from);
        c->expect("login: ");
        c->send("admin\r\n");
        c->expect("Password: ");
        c->send("s3cret\r\n");
        c->expect("[admin] $ ");
        return c;
    }

    // Runs a line; what it printed before the next prompt.
    std::string run(client& c, std::string const& line) {
        c.send(line + "\r\n");
        std::string const prompt = "[admin] $ ";
        std::string got = c.expect(prompt);
        // A failed expect returns an empty string, and min keeps the subtraction from wrapping
        // below zero. For the line "uid" the 10 characters of the prompt go here, then the echoed
        // line with its CR LF, 3 + 2 characters, is skipped below, and "uid 201" with its line end
        // is left.
        got.erase(got.size() - std::min(got.size(), prompt.size()));
        std::size_t const echo = got.find(line + "\r\n");
        return echo == std::string::npos ? got : got.substr(echo + line.size() + 2);
    }

    std::vector<unsigned long> pauses_seen() {
        std::lock_guard<std::mutex> g(pause_lock);
        return pauses;
    }

    bool reaped(std::size_t live) {
        return lum::test::eventually([&] { return server->session_names().size() == live; });
    }

    lum::test::capture proto_out;
    shell proto{0, "/", proto_out};
    commands cmds;
    item_handler<commands> h_uid{"uid", cmds, &commands::uid, nullptr};
    item_handler<commands> h_key{"key", cmds, &commands::key, nullptr};
    item_handler<commands> h_big{"big", cmds, &commands::big, nullptr};
    item_handler<commands> h_hang{"hang", cmds, &commands::hang, nullptr};
    telnet_server::limits limits;
    telnet_server::timing timing;
    std::mutex pause_lock;
    std::vector<unsigned long> pauses;
    std::atomic<unsigned long> now{1000};
    // Declared last and so destroyed first. Its threads use the shell, the commands, pause_lock,
    // pauses and now through the handlers and the two lambdas, so those must still exist while it
    // ends.
    std::unique_ptr<telnet_server> server;
};

// ---------------------------------------------------------------- decoder

TEST(TelnetDecoder, CommandsDataAndReplies) {
    struct row {
        char const* name;
        std::vector<std::string> reads;
        std::string data;
        std::string replies;
        bool seen;  // by the last read
    };
    // The reads of a row go to one decoder in turn. 255 starts a command, so a read of 255 alone
    // gives no data and no reply; with 253, 1 in the next read the DO ECHO is complete and is
    // answered. In the last row 13, 13, 10, 10 becomes 13, 13, 10, as only the LF right after a CR
    // is dropped.
    std::vector<row> const rows = {
        {"WONT ECHO then DO ECHO: one WILL ECHO", {bytes({255, 252, 1, 255, 253, 1})}, "",
         bytes({255, 251, 1}), true},
        {"DO ECHO twice: one WILL ECHO", {bytes({255, 253, 1, 255, 253, 1})}, "",
         bytes({255, 251, 1}), true},
        {"DONT ECHO twice: each gets WONT ECHO", {bytes({255, 254, 1, 255, 254, 1})}, "",
         bytes({255, 252, 1, 255, 252, 1}), true},
        {"WILL ECHO and WILL LINEMODE refused", {bytes({255, 251, 1, 255, 251, 34})}, "",
         bytes({255, 254, 1, 255, 254, 34}), true},
        {"DO LINEMODE refused", {bytes({255, 253, 34})}, "", bytes({255, 252, 34}), true},
        {"other options pass unanswered",
         {bytes({255, 251, 24, 255, 252, 3, 255, 253, 3, 255, 254, 24})}, "", "", true},
        {"IAC split across reads", {bytes({255}), bytes({253, 1})}, "", bytes({255, 251, 1}),
         true},
        {"option byte still to come", {bytes({'a', 255, 253})}, "a", "", false},
        {"IAC IAC is the data byte 255", {bytes({'x', 255, 255, 'y'})}, bytes({'x', 255, 'y'}),
         "", false},
        {"IAC IAC split across reads", {bytes({255}), bytes({255, 'z'})}, bytes({255, 'z'}), "",
         false},
        {"IAC IP dropped, the letter kept", {bytes({255, 244, 'a'})}, "a", "", true},
        {"sub-negotiation dropped, with IAC IAC inside",
         {bytes({255, 250, 24, 0, 255, 255, 'v', 't', 255, 240, 'k'})}, "k", "", true},
        {"sub-negotiation still open", {bytes({255, 250, 24, 'v', 't'})}, "", "", false},
        {"CR LF and CR NUL become CR", {bytes({'a', 13, 10, 'b', 13, 0, 'c'})},
         bytes({'a', 13, 'b', 13, 'c'}), "", false},
        {"CR LF split across reads", {bytes({'a', 13}), bytes({10, 'b'})}, bytes({'a', 13, 'b'}),
         "", false},
        {"CR CR and a lone LF stay", {bytes({13, 13, 10, 10})}, bytes({13, 13, 10}), "", false},
    };
    for (row const& r : rows) {
        // New for each row, since a decoder remembers an unfinished command, an open
        // sub-negotiation or a CR from one read to the next. data and replies grow over the reads,
        // while `seen` is overwritten and so tells about the last one.
        telnet_decoder d;
        std::string data, replies;
        bool seen = false;
        for (std::string const& read : r.reads)
            seen = d.feed(reinterpret_cast<unsigned char const*>(read.data()),
                          static_cast<int>(read.size()), data, replies);
        EXPECT_EQ(hex(data), hex(r.data)) << r.name;
        EXPECT_EQ(hex(replies), hex(r.replies)) << r.name;
        EXPECT_EQ(seen, r.seen) << r.name;
    }
}

// ---------------------------------------------------------------- sessions

TEST_F(TelnetTest, NegotiatesFirstAndGreetsOnceACommandCame) {
    start();
    client c;
    EXPECT_EQ(hex(c.expect(opening)), hex(opening)) << "nothing before the opening";
    // Typed before any telnet command. The letters must be neither echoed yet nor lost; they come
    // back behind the first login prompt.
    c.send("ad");
    EXPECT_EQ(c.within(200), "") << "no greeting without a telnet command";
    c.send(bytes({255, 252, 1, 255, 253, 1}));
    std::string const greeting = "Connected from 127.0.0.1:" + std::to_string(c.local_port()) +
                                 ".\r\n\r\n" + banner + "\r\ntsh, the command shell\r\n\r\n";
    EXPECT_EQ(hex(c.expect("login: ad")), hex(bytes({255, 251, 1}) + greeting + "login: ad"))
        << "one WILL ECHO, the greeting, then what was typed before it, echoed";
    c.send("min\r\n");
    EXPECT_EQ(c.expect("Password: "), "min\r\nPassword: ");
    c.send("s3cret\r\n");
    EXPECT_EQ(c.expect("[admin] $ "), "\r\n\r\n[admin] $ ") << "the password is not echoed";
}

TEST_F(TelnetTest, ShellSessionOverTheWire) {
    start();
    auto c = logged_in();
    EXPECT_EQ(run(*c, "uid"), "uid 201\r\n");

    // Enter as CR NUL and as CR LF: one line each, one prompt each.
    c->send("uid\r");
    // The NUL goes out in a send of its own, so it may reach the decoder in a later read than its
    // CR. It is built with a count because a string made from a literal would end at the NUL and
    // be empty.
    c->send(std::string(1, '\0'));
    c->send("uid\r\n");
    std::string const two = c->expect("[admin] $ ") + c->expect("[admin] $ ");
    EXPECT_EQ(c->within(100), "") << "no third prompt";
    EXPECT_EQ(two, "uid\r\nuid 201\r\n[admin] $ uid\r\nuid 201\r\n[admin] $ ");

    c->send("key\r\n");
    // Waiting for the echo makes sure that the command line was taken before the next bytes go
    // out. Two IAC are one data byte 255, and the command must print it as 255, not as the -1 that
    // a signed char would give.
    c->expect("key\r\n");
    c->send(std::string(2, IAC));
    EXPECT_EQ(c->expect("[admin] $ "), "key 255\r\n[admin] $ ");

    c->send("exit\r\n");
    EXPECT_EQ(c->rest(), "exit\r\nFinished\r\n");
    EXPECT_TRUE(reaped(0));
    EXPECT_EQ(server->accepted(), 1);
    // the count moves when the session's thread has finished closing
    EXPECT_TRUE(lum::test::eventually([&] { return server->closed() == 1; }));
}

TEST_F(TelnetTest, WithoutLoginTheShellHasNoRights) {
    start(false);
    auto c = greeted();
    c->expect("tsh, the command shell\r\n\r\n");
    c->expect("[] $ ");
    c->send("uid\r\n");
    EXPECT_EQ(c->expect("[] $ "), "uid\r\nuid " + std::to_string(lum::acl::no_id) + "\r\n[] $ ");
}

TEST_F(TelnetTest, LoginDialogueEnds) {
    struct row {
        char const* name;
        std::string typed;
        std::vector<std::string> shown;  // in order, before the end
        std::vector<unsigned long> pauses;
        bool login_time_passes;  // after what is shown
    };
    // The first row types three Enters, as CR LF, CR and CR LF, so three empty names. Three
    // attempts of either kind end the session, but only wrong passwords cost a pause: 3, 6 and 9
    // s, recorded in microseconds.
    std::vector<row> const rows = {
        {"three empty names", "\r\n\r\r\n", {"login: \r\nlogin: \r\nlogin: \r\nFinished\r\n"}, {},
         false},
        {"three wrong passwords",
         "admin\r\nx\r\nadmin\r\ny\r\nadmin\r\nz\r\n",
         {"Login failed.\r\nlogin: ", "Login failed.\r\nlogin: ", "Login failed.\r\nFinished\r\n"},
         {3000000, 6000000, 9000000}, false},
        {"silence at the prompt", "", {"login: "}, {}, true},
        {"a name and then silence", "adm", {"login: adm"}, {}, true},
    };
    start();
    for (row const& r : rows) {
        pauses.clear();
        auto c = greeted();
        c->send(r.typed);
        for (std::string const& s : r.shown)
            c->expect(s);
        if (r.login_time_passes) {
            // Shows that the session goes on waiting while the clock stands still, so the end that
            // follows comes from the deadline and not from something before it.
            EXPECT_EQ(c->within(50), "") << r.name << ": still waiting for the login";
            now += timing.login_limit;
            c->expect("Finished\r\n");
        }
        EXPECT_EQ(c->rest(), "") << r.name;
        EXPECT_EQ(pauses_seen(), r.pauses) << r.name;
    }
}

TEST_F(TelnetTest, SilentClientsLeave) {
    start(true, 5);
    client quiet;
    EXPECT_EQ(hex(quiet.expect(opening)), hex(opening));
    now += timing.login_limit;
    EXPECT_EQ(quiet.rest(), "") << "never greeted, dropped at the login's deadline";

    // This session is past its login, so it is the idle limit of 5 given to start() that ends it;
    // the test does not move `now` for it.
    auto c = logged_in();
    EXPECT_EQ(c->rest(), "\r\nInactive session, closed.\r\nFinished\r\n");
}

// Clients that type and type but never read hold their places only until
// the login's deadline, though the server's writes to them are stuck.
TEST_F(TelnetTest, FloodingClientsHoldNoPlacePastTheLoginDeadline) {
    start();
    std::vector<std::unique_ptr<client>> flooding;
    for (int i = 0; i < limits.max_sessions; ++i) {
        flooding.push_back(greeted());
        flooding.back()->expect("login: ");
    }
    // Letters are echoed, each DONT ECHO is answered.
    std::string piece(4096, 'a');
    // A piece is 4096 letters and 64 commands of 3 bytes, 4288 in all. The server has an answer
    // for each of them and the client reads none, so the server's writes get stuck, then it stops
    // reading, and flood finds no more room.
    for (int i = 0; i < 64; ++i)
        piece += bytes({255, 254, 1});
    for (auto& c : flooding)
        ASSERT_TRUE(c->flood(piece));
    EXPECT_EQ(client().rest(), "Too many telnet sessions, try again later.\r\n");
    now += timing.login_limit;
    EXPECT_TRUE(reaped(0)) << "the stuck sessions are still there";
    auto next = greeted();
    next->expect("login: ");
}

// One byte now and then: the login still works just before the deadline,
// and not after it, however the bytes keep coming.
TEST_F(TelnetTest, TricklingClientsHoldNoPlacePastTheLoginDeadline) {
    timing.tick_us = 100000;  // a silent tick is longer than the gaps between bytes
    start();
    // The echo of each byte is awaited before the clock moves on by 4, so the server has handled
    // one byte before the next is sent. A CR comes back as CR LF.
    auto trickle = [this](client& c, std::string const& text) {
        for (char ch : text) {
            c.send(std::string(1, ch));
            c.expect(ch == '\r' ? "\r\n" : std::string(1, ch));
            now += 4;
        }
    };
    auto in_time = greeted();
    in_time->expect("login: ");
    trickle(*in_time, "admin\r");   // 24 s
    in_time->expect("Password: ");
    // 24 s have gone already, so the clock now stands one second before the deadline, whatever the
    // limit is: 24 + limit - 25.
    now += timing.login_limit - 25;
    in_time->send("s3cret\r\n");
    in_time->expect("[admin] $ ");

    auto late = greeted();
    late->expect("login: ");
    trickle(*late, "administrator");  // 52 s
    trickle(*late, "xx");             // 60 s
    late->send("y");
    EXPECT_EQ(late->rest(), "Finished\r\n") << "nothing taken after the deadline";
}

TEST_F(TelnetTest, SessionCapRefusesAndNamesStayUnique) {
    limits.max_sessions = 2;
    start();
    auto first = logged_in();
    auto second = greeted();
    second->expect("login: ");
    EXPECT_EQ(server->session_names(), (std::vector<std::string>{"qvzel1", "qvzel2"}));

    client third;
    EXPECT_EQ(third.rest(), "Too many telnet sessions, try again later.\r\n");

    first->send("exit\r\n");
    first->rest();
    EXPECT_TRUE(reaped(1));
    auto fourth = greeted();
    fourth->expect("login: ");
    // The fourth session takes the number 1 that the first gave back, while the list keeps the
    // order of arrival. Waiting for reaped(1) above matters: until then the place is still taken
    // and the fourth client could be refused.
    EXPECT_EQ(server->session_names(), (std::vector<std::string>{"qvzel2", "qvzel1"}));
}

TEST_F(TelnetTest, FailedLoginsAreLimitedPerAddressOverTime) {
    // The clock starts at 1000. Client `a` fails three times at 1000 and `b` once at 1300: four in
    // the window, so the address is refused. At 1600 the first three are 600 s old and drop out.
    // `d` adds two to the one left and `e` one more, which makes four again. At 2200 none is left
    // and the login works.
    limits.peer_failures = 4;
    limits.peer_window = 600;
    start();
    auto fail = [](client& c, int times) {
        for (int i = 0; i < times; ++i) {
            c.expect("login: ");
            c.send("admin\r\nwrong\r\n");
        }
    };
    {
        auto a = greeted();
        fail(*a, 3);
        EXPECT_NE(a->rest().find("Login failed.\r\nFinished\r\n"), std::string::npos);
    }
    now += 300;
    {
        auto b = greeted();
        fail(*b, 1);
        EXPECT_EQ(b->rest(),
                  "admin\r\nPassword: \r\nLogin failed.\r\nlogin: \r\n"
                  "Too many failed logins from this address, try again later.\r\nFinished\r\n");
    }
    {
        client c;
        EXPECT_EQ(c.rest(), "Too many failed logins from this address, try again later.\r\n")
            << "refused before any negotiation";
    }
    {
        auto other = greeted("127.0.0.2");
        other->expect("login: ");
    }
    // The first three failures leave the window; one is left in it.
    now += 300;
    {
        auto d = greeted();
        fail(*d, 2);
        d->expect("Login failed.\r\nlogin: ");
        EXPECT_EQ(d->within(100), "") << "three failures in the window: not yet refused";
    }
    {
        auto e = greeted();
        fail(*e, 1);
        EXPECT_NE(e->rest().find("Too many failed logins"), std::string::npos);
    }
    now += 600;
    logged_in();
}

TEST_F(TelnetTest, CloseNeverWaitsOnAStuckSession) {
    // Back-off pauses of the server's own, long, and ended by close.
    timing.pause = nullptr;
    timing.backoff_us = stuck_us;
    timing.close_limit_us = 400000;
    start();
    // A local object that session threads call, so server->end() has to come before it is detached
    // and goes out of scope.
    undecided radius;
    lum::acl::attach_external_database(&radius);

    auto pausing = greeted();
    pausing->expect("login: ");
    pausing->send("admin\r\nwrong\r\n");
    pausing->expect("Password: ");

    auto asking = greeted();  // the authenticator never decides
    asking->expect("login: ");
    // The name is not one that make_users creates, so the question goes to `radius`. Polling
    // `asked` makes sure that the session has got there before end() is called.
    asking->send("somebody\r\nx\r\n");
    asking->expect("Password: ");
    EXPECT_TRUE(lum::test::eventually([&] { return radius.asked.load() > 0; }));

    auto working = logged_in();
    working->send("hang\r\n");
    EXPECT_TRUE(lum::test::eventually([&] { return cmds.hanging.load(); }));

    // The listener still serves while the others are stuck.
    auto late = greeted();
    EXPECT_NE(late->expect("login: "), "");

    // ended within the patience, far less than the stuck sessions would take
    auto const before = steady_clock::now();
    server->end();
    EXPECT_LT(steady_clock::now() - before, milliseconds(lum::test::patience_ms));
    for (client* c : {pausing.get(), asking.get(), working.get(), late.get()})
        c->rest();
    EXPECT_TRUE(server->session_names().empty());
    lum::acl::attach_external_database(nullptr);
}

TEST_F(TelnetTest, LargeOutputArrivesWhole) {
    start();
    auto c = logged_in();
    // Each line is 71 characters and CR LF, so 6000 lines make 438000 bytes, not counting the
    // echoed command and the last line.
    int const lines = 6000;  // about 430 KB
    c->send("big " + std::to_string(lines) + "\r\n");
    // The client reads late: the session's writes wait for room.
    lum::os::delay(300000);
    std::string const got = c->expect("end of big\r\n", 10000);
    std::string want = "big " + std::to_string(lines) + "\r\n";
    for (int i = 1; i <= lines; ++i)
        want += commands::big_line(i) + "\r\n";
    want += "end of big\r\n";
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// The Debian telnet client logs in, lists, takes a large output and leaves.
TEST_F(TelnetTest, RealTelnetClient) {
    // Drops the fixture's recorded pauses and hand-moved clock before start(), since the client
    // here is a separate program that runs in real time.
    timing = telnet_server::timing{};
    timing.tick_us = 100000;
    start();
    std::string const transcript = "/tmp/telnet-transcript.txt";
    int const lines = 3000;
    int const status = lum::test::run("expect -f " + lum::test::source_dir() +
                                      "/tests/net/telnet_login.exp 127.0.0.1 admin s3cret " +
                                      std::to_string(lines) + " " + transcript +
                                      " >/tmp/telnet-expect.log 2>&1");
    EXPECT_EQ(status, 0) << lum::test::read_file("/tmp/telnet-expect.log");
    std::string seen;
    for (char ch : lum::test::read_file(transcript))
        if (ch != '\r')
            seen += ch;
    std::size_t at = seen.find("end of big");
    ASSERT_NE(at, std::string::npos) << seen;
    std::size_t from = 0;
    for (int i = 1; i <= lines; ++i) {
        std::string const line = commands::big_line(i) + "\n";
        // The search starts behind the line found before, so the lines must come in order, though
        // other text may stand between them. The assertions below also keep each of them ahead of
        // "end of big".
        std::size_t const next = seen.find(line, from);
        ASSERT_NE(next, std::string::npos) << "line " << i << " missing";
        ASSERT_LT(next, at);
        from = next + line.size();
    }
    EXPECT_TRUE(reaped(0));
}

}  // namespace
