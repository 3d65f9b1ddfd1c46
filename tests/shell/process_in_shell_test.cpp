// A command run under a pseudo-terminal from a shell session: its output
// reaches the session, the session's keys reach it, and it does not
// outlive the session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "lum/command/node.h"
#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/delay.h"
#include "lum/os/process_in_shell.h"
#include "support/checks.h"
#include "support/device.h"

using lum::command::item_handler;
using lum::command::shell;
using lum::command::terminal::in;
using lum::test::capture;
using lum::test::eventually;
using lum::test::read_file;

namespace {

void type(in& input, std::string const& text) {
    input.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
}

// The terminal writes line ends as CR LF.
std::string without_cr(std::string text) {
    std::string::size_type at;
    while ((at = text.find('\r')) != std::string::npos)
        text.erase(at, 1);
    return text;
}

// Neither the command nor its keeper is left behind.
bool no_child_left() {
    int status;
    return ::waitpid(-1, &status, WNOHANG | __WALL) < 0 && errno == ECHILD;
}

bool process_gone(std::string const& pid_file) {
    std::string pid = read_file(pid_file);
    if (pid.empty())
        return false;
    pid.pop_back();
    std::string const stat = read_file("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

std::atomic<int> own_interrupts{0};
void count_interrupt(int) { ++own_interrupts; }

// A session output whose first write takes long: the command fills the
// terminal and ends meanwhile.
class stalled_output : public std::streambuf {
public:
    explicit stalled_output(std::ostream& to) : to_(to) {}

protected:
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        if (!stalled_) {
            stalled_ = true;
            lum::os::delay(500000);
        }
        to_.write(s, n);
        return n;
    }
    int_type overflow(int_type c) override {
        char const ch = traits_type::to_char_type(c);
        if (c != traits_type::eof())
            xsputn(&ch, 1);
        return traits_type::not_eof(c);
    }
    int sync() override {
        to_.flush();
        return 0;
    }

private:
    std::ostream& to_;
    bool stalled_ = false;
};

// The command the session runs, and what came of it.
struct runner {
    std::string command;
    bool ctrl_c = false;
    bool stall = false;
    lum::os::relay_pacing pacing;
    std::atomic<int> result{-1};   // -1 while running

    void run(std::ostream& out, shell& sh, int, char**) {
        stalled_output buffer(out);
        std::ostream stalled(&buffer);
        result = lum::os::process_in_shell(stall ? stalled : out, sh, command.c_str(), ctrl_c,
                                           pacing)
                     ? 1
                     : 0;
    }
};

class ProcessInShellTest : public ::testing::Test {
protected:
    ProcessInShellTest() {
        // The daemon lets the kernel reap the children it does not wait for.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = SA_NOCLDWAIT;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, &saved_child_);
        proto.environ_set("PS1", "$ ");
        proto.insert(run_item, "/bin");
    }
    ~ProcessInShellTest() override {
        end();
        sigaction(SIGCHLD, &saved_child_, nullptr);
    }

    struct session_parts {
        std::unique_ptr<capture> out;
        std::shared_ptr<in> input;
        std::unique_ptr<shell> sh;
    };

    // The shell goes first: until it has ended it reads the input and
    // writes the output.
    void end() {
        if (session.sh)
            session.sh->terminate();
        session.sh.reset();
        session.input.reset();
        session.out.reset();
    }

    // Starts a session and runs command in it.
    void start(std::string const& command, bool ctrl_c) {
        end();
        r.command = command;
        r.ctrl_c = ctrl_c;
        r.result = -1;
        session.out = std::make_unique<capture>();
        session.input = std::make_shared<in>(512, "vt100");
        session.sh = std::make_unique<shell>(proto);
        session.sh->redirect(*session.out);
        ASSERT_TRUE(session.sh->execute(session.input, 100, 16384));
        ASSERT_TRUE(session.out->wait_for("$ "));
        session.out->take();
        type(*session.input, "run\r");
    }

    // What the command showed, once the prompt is back.
    std::string shown() {
        EXPECT_TRUE(session.out->wait_for("$ "));
        std::string const text = without_cr(session.out->take());
        std::string const echo = "run\n";
        EXPECT_EQ(text.compare(0, echo.size(), echo), 0) << text;
        return text.substr(echo.size());
    }

    struct sigaction saved_child_;
    capture proto_out;
    shell proto{0, "/", proto_out};
    runner r;
    item_handler<runner> run_item{"run", r, &runner::run, nullptr};
    session_parts session;
};

TEST_F(ProcessInShellTest, EveryLineWrittenBeforeTheEndArrives) {
    std::string thousand, long_lines;
    for (int i = 1; i <= 1000; ++i)
        thousand += std::to_string(i) + "\n";
    // seq's format is printf's for a double
    char const* const long_line = "line %03.0f of the ones that fill the terminal, and a bit more";
    for (int i = 1; i <= 280; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, long_line, double(i));
        long_lines += line + std::string("\n");
    }
    // 17 KiB in short bursts while the relay is stalled, so that all of it
    // is waiting in the terminal when the command has ended (one long
    // write would block on the full terminal and let the relay catch up).
    std::string const fill = "i=0; while [ $i -lt 280 ]; do seq -f '" + std::string(long_line) +
                             "' $((i+1)) $((i+10)); i=$((i+10)); sleep 0.005; done";
    struct row {
        int line;
        char const* command;
        bool stall;
        std::string said;
    } const rows[] = {
        {__LINE__, "seq 1000", false, thousand},
        {__LINE__, "i=0; while [ $i -lt 1000 ]; do i=$((i+1)); echo $i; done", false, thousand},
        {__LINE__, "seq 1000; printf 'and no line end'", false, thousand + "and no line end"},
        {__LINE__, "seq 1000; exit 3", false, thousand},
        {__LINE__, fill.c_str(), true, long_lines},
    };
    for (auto const& row : rows) {
        r.stall = row.stall;
        start(row.command, false);
        EXPECT_EQ(shown(), row.said + "$ ") << "row at line " << row.line;
        EXPECT_EQ(r.result, 1) << "row at line " << row.line;
        EXPECT_TRUE(no_child_left()) << "row at line " << row.line;
        session.sh->terminate();
    }
}

TEST_F(ProcessInShellTest, KeysReachTheCommandOrInterruptIt) {
    struct sigaction saved_int, counting {};
    counting.sa_handler = &count_interrupt;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGINT, &counting, &saved_int);
    own_interrupts = 0;
    ::unlink("/tmp/inner");
    struct row {
        int line;
        bool ctrl_c;
        char const* command;
        char const* typed;
        char const* said;   // the end of what the command showed
        bool group_interrupted;
    } const rows[] = {
        {__LINE__, true, "read line; echo \"got $line\"", "abc\r", "abc\ngot abc\n$ ", false},
        // the shell's child learns of Ctrl-C too: the whole group gets it
        {__LINE__, true,
         "sh -c 'trap \"echo INT > /tmp/inner; exit 3\" INT; echo ready; "
         "while :; do sleep 0.05; done'; echo the shell went on",
         "\x03", "ready\nTerminated by user\n$ ", true},
        // a command that lives on after Ctrl-C was not ended by it
        {__LINE__, true,
         "trap 'echo caught' INT; sh -c 'echo ready; exec sleep 3600'; sleep 0.3; echo done",
         "\x03", "caught\ndone\n$ ", false},
        // Ctrl-C is only a byte for a command without the interrupt
        {__LINE__, false, "stty raw -echo; echo ready; dd bs=1 count=1 2>/dev/null | od -An -tx1",
         "\x03", " 03\n$ ", false},
    };
    for (auto const& row : rows) {
        start(row.command, row.ctrl_c);
        if (std::string(row.command).find("ready") != std::string::npos) {
            ASSERT_TRUE(session.out->wait_for("ready")) << "row at line " << row.line;
        }
        type(*session.input, row.typed);
        std::string const said = shown();
        ASSERT_GE(said.size(), std::string(row.said).size())
            << "row at line " << row.line << ": " << said;
        EXPECT_EQ(said.substr(said.size() - std::string(row.said).size()), row.said)
            << "row at line " << row.line << ": " << said;
        EXPECT_EQ(said.find("Terminated by user") != std::string::npos, row.group_interrupted)
            << "row at line " << row.line;
        if (row.group_interrupted) {
            EXPECT_TRUE(eventually([] { return read_file("/tmp/inner") == "INT\n"; }))
                << "row at line " << row.line;
        }
        EXPECT_EQ(r.result, 1) << "row at line " << row.line;
        EXPECT_TRUE(no_child_left()) << "row at line " << row.line;
        session.sh->terminate();
    }
    struct sigaction now;
    sigaction(SIGINT, &saved_int, &now);
    EXPECT_EQ(now.sa_handler, &count_interrupt) << "SIGINT's disposition was changed";
    EXPECT_EQ(own_interrupts, 0) << "the interrupt reached the daemon";
}

TEST_F(ProcessInShellTest, AnEndedSessionTerminatesTheCommandEveryInterval) {
    std::mutex m;
    std::vector<unsigned long> pauses;
    r.pacing.pause = [&](unsigned long us) {
        {
            std::lock_guard<std::mutex> g(m);
            pauses.push_back(us);
        }
        lum::os::delay(30000);
    };
    ::unlink("/tmp/terms");
    // Ends at the third SIGTERM.
    start("n=0; trap 'n=$((n+1)); echo $n >> /tmp/terms; [ $n -lt 3 ] || exit 0' TERM; "
          "echo ready; while :; do sleep 0.05; done",
          false);
    ASSERT_TRUE(session.out->wait_for("ready"));
    session.input->terminate();
    ASSERT_TRUE(eventually([&] { return r.result != -1; }));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(read_file("/tmp/terms"), "1\n2\n3\n");
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(pauses.size(), 3u);
    for (unsigned long us : pauses)
        EXPECT_EQ(us, 1000000u);
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessInShellTest, ACommandDeafToTheSessionsEndDiesWithItsThread) {
    r.pacing.pause = [](unsigned long) { lum::os::delay(30000); };
    ::unlink("/tmp/deaf");
    start("trap '' TERM; echo $$ > /tmp/deaf; echo ready; while :; do sleep 0.05; done", false);
    ASSERT_TRUE(session.out->wait_for("ready"));
    session.sh->set_terminate_grace(200000);
    session.sh->terminate();
    EXPECT_TRUE(eventually([] { return process_gone("/tmp/deaf"); }));
    EXPECT_TRUE(eventually(no_child_left));
}

TEST_F(ProcessInShellTest, LostStatusIsAFailure) {
    // The shell's parent, which waits for it on our behalf, is killed.
    r.pacing.pause = [](unsigned long) { lum::os::delay(30000); };
    start("kill -9 $PPID; echo ready; sleep 0.2", false);
    ASSERT_TRUE(eventually([&] { return r.result != -1; }));
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(eventually(no_child_left));
}

TEST(ProcessInShell, NoTerminalIsAFailure) {
    capture out;
    shell sh{0, "/", out};
    // No descriptor left for the terminal's two ends.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int const next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool const ran = lum::os::process_in_shell(out, sh, "echo ran > /tmp/ran", false);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ran);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(read_file("/tmp/ran"), "");
    EXPECT_TRUE(no_child_left());
}

}  // namespace
