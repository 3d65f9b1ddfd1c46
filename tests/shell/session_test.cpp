// A shell session as its front end runs it: the reader thread "ship" reads
// lines from the terminal input and runs them until the session ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "capture.h"
#include "lum/command/node.h"
#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/delay.h"

using lum::command::item_handler;
using lum::command::shell;
using lum::command::terminal::in;
using lum::test::capture;
using namespace std::chrono;

namespace {

// The text goes in as raw bytes, and callers put the '\r' that enters a line into it themselves.
void type(in& input, std::string const& text) {
    input.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
}

// Polls, because the session ends on its own thread some time after type() has returned.
bool ended(shell& sh) {
    return lum::test::eventually([&] { return sh.terminated(); });
}

// A command that blocks holds far beyond the patience; a question waits
// for its answer for the patience.
constexpr unsigned long blocked_us = 10ul * lum::test::patience_ms * 1000;
constexpr unsigned long answer_us = lum::test::patience_ms * 1000ul;

// Commands that end the session in each way a command can, or that ask the
// user something.
struct commands {
    // The ask commands leave their answers in text, yes and number. The session's thread writes
    // them, so a test reads them only after the next prompt shows that the command has returned.
    std::string text;
    bool answer_ok = false;
    bool yes = true;
    int number = 5;
    unsigned long number_wait_us = answer_us;
    // Set on the session's thread and polled on the test's, hence atomic.
    std::atomic<bool> sleeping{false};

    void throw_text(std::ostream&, shell&, int, char**) { throw "boom"; }
    void throw_string(std::ostream&, shell&, int, char**) { throw std::string("bang"); }
    void throw_code(std::ostream&, shell&, int, char**) { throw lum::command::shell_exit{3}; }
    // An int is none of the types thrown above, so the session reports it with the fixed 'UHE'
    // text.
    void throw_other(std::ostream&, shell&, int, char**) { throw 42; }
    void sleep_long(std::ostream&, shell&, int, char**) {
        // Set before the delay, so that a test which sees it knows the command has begun.
        sleeping = true;
        lum::os::delay(blocked_us);
    }
    void wait_key(std::ostream&, shell& sh, int, char**) {
        sleeping = true;
        sh.get_char(0);
    }
    // The text is cleared first because one commands object serves all sessions of a test, and an
    // old answer could pass for a new one.
    void ask_hidden(std::ostream& out, shell& sh, int, char**) {
        text.clear();
        answer_ok = lum::command::user_string(out, sh, answer_us, text, false, 8);
    }
    // The limit is 3 here: of "abcd" the fourth key goes past it, which ends the question with a
    // false result and no '\r'.
    void ask_shown(std::ostream& out, shell& sh, int, char**) {
        text.clear();
        answer_ok = lum::command::user_string(out, sh, answer_us, text, true, 3);
    }
    void ask_yes_no(std::ostream& out, shell& sh, int, char**) {
        answer_ok = lum::command::user_yes_no(out, sh, answer_us, yes);
    }
    void ask_number(std::ostream& out, shell& sh, int, char**) {
        answer_ok = lum::command::user_number(out, sh, number_wait_us, number, 1, 255);
    }
};

// Holds one prototype with the commands in /bin, and the sessions copied from it. Members are
// destroyed in reverse order, so sessions, declared last, goes before the handlers and the
// commands object that its shells run.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        proto.environ_set("PS1", "$ ");
        for (auto* h : {&h1, &h2, &h3, &h4, &h5, &h6, &h7, &h8, &h9, &h10})
            proto.insert(*h, "/bin");
    }
    ~SessionTest() override {
        // Ends the sessions while the other members still exist. A test may have destroyed a shell
        // already, which leaves sh null.
        for (auto& s : sessions)
            if (s.sh)
                s.sh->terminate();
    }

    struct session {
        // Declared first and so destroyed last: the shell writes to it.
        std::unique_ptr<capture> out;
        std::shared_ptr<in> input;
        std::unique_ptr<shell> sh;
    };

    // Types a command and waits until it runs; false when it never did.
    bool run_until_waiting(session& s, char const* command) {
        // Cleared before typing, or the true left by the command before would end the wait at
        // once.
        c.sleeping = false;
        type(*s.input, command);
        return lum::test::eventually([&] { return c.sleeping.load(); });
    }

    // Starts a session on a copy of proto and swallows its first prompt, so that the output a test
    // then sees begins with the echo of what it typed. The reference stays valid when more
    // sessions are started, since a list does not move its elements.
    session& start() {
        sessions.push_back({std::make_unique<capture>(), std::make_shared<in>(512, "vt100"),
                            std::make_unique<shell>(proto)});
        session& s = sessions.back();
        s.sh->redirect(*s.out);
        EXPECT_TRUE(s.sh->execute(s.input, 100, 16384));
        EXPECT_TRUE(s.out->wait_for("$ "));
        s.out->take();
        return s;
    }

    capture proto_out;
    shell proto{0, "/", proto_out};
    commands c;
    item_handler<commands> h1{"text", c, &commands::throw_text, nullptr};
    item_handler<commands> h2{"string", c, &commands::throw_string, nullptr};
    item_handler<commands> h3{"code", c, &commands::throw_code, nullptr};
    item_handler<commands> h4{"other", c, &commands::throw_other, nullptr};
    item_handler<commands> h5{"sleep", c, &commands::sleep_long, nullptr};
    item_handler<commands> h6{"key", c, &commands::wait_key, nullptr};
    item_handler<commands> h7{"hidden", c, &commands::ask_hidden, nullptr};
    item_handler<commands> h8{"shown", c, &commands::ask_shown, nullptr};
    item_handler<commands> h9{"yesno", c, &commands::ask_yes_no, nullptr};
    item_handler<commands> h10{"number", c, &commands::ask_number, nullptr};
    std::list<session> sessions;
};

// In the first row pwd is typed after exit and must leave no trace, so the expected text is empty.
TEST_F(SessionTest, EveryWayOutEndsTheSession) {
    struct row {
        int line;
        char const* input;
        char const* said;
    } const rows[] = {
        {__LINE__, "exit\rpwd\r", ""},
        {__LINE__, "text\r", "tsh: terminating: boom\n"},
        {__LINE__, "string\r", "tsh: terminating: bang\n"},
        {__LINE__, "code\r", "tsh: terminating: code: 3\n"},
        {__LINE__, "other\r", "tsh: terminating, error code is 'UHE'.\n"},
        {__LINE__, "\x04", ""},
    };
    for (auto const& r : rows) {
        session& s = start();
        type(*s.input, r.input);
        ASSERT_TRUE(ended(*s.sh)) << "row at line " << r.line;
        s.sh->terminate();
        std::string said = s.out->take();
        // the echo of the typed line comes first
        std::size_t const echo_end = said.find('\n');
        // For "text\r" the output starts with "text\n", so echo_end is 4 and five characters go.
        // The '\x04' row has no typed line, and its output is compared whole.
        if (r.input[0] != '\x04')
            said.erase(0, echo_end + 1);
        EXPECT_EQ(said, r.said) << "row at line " << r.line;
        EXPECT_FALSE(s.sh->execute(s.input, 100, 16384)) << "a session is not restarted";
    }
}

TEST_F(SessionTest, TerminateEndsARunningCommandInBoundedTime) {
    for (char const* command : {"sleep\r", "key\r"}) {
        session& s = start();
        s.sh->set_terminate_grace(200000);
        ASSERT_TRUE(run_until_waiting(s, command)) << command;
        auto const t0 = steady_clock::now();
        s.sh->terminate();
        // Sitting out the sleep would take ten times this limit, so terminate() has to give up on
        // the command long before it is done.
        EXPECT_LT(steady_clock::now() - t0, milliseconds(lum::test::patience_ms)) << command;
        EXPECT_TRUE(s.sh->terminated());
        // a session ended under a waiting command is no failure of it
        EXPECT_EQ(s.out->text().find("UHE"), std::string::npos) << command;
    }
}

// The session's front end may let go of the terminal input before the
// shell goes: the shell still ends its input and its reader on it.
TEST_F(SessionTest, TheInputLastsAsLongAsTheShellNeedsIt) {
    for (char const* running : {"", "key\r"}) {
        session& s = start();
        s.sh->set_terminate_grace(200000);
        if (*running) {
            ASSERT_TRUE(run_until_waiting(s, running));
        }
        std::weak_ptr<in> const input = s.input;
        s.input.reset();
        EXPECT_FALSE(input.expired()) << "the shell holds it";
        // No terminate() comes first: the destructor alone has to end the session, even with
        // get_char() waiting. A reader that still held the input would keep it from expiring.
        s.sh.reset();
        EXPECT_TRUE(input.expired()) << "and lets it go with its session";
    }
}

TEST_F(SessionTest, HistoryIsTheCallingSessionsOwn) {
    session& a = start();
    session& b = start();
    type(*a.input, "pwd\r");
    ASSERT_TRUE(a.out->wait_for("$ "));
    type(*b.input, "whoami\r");
    ASSERT_TRUE(b.out->wait_for("$ "));
    a.out->take();
    b.out->take();
    type(*a.input, "h\r");
    ASSERT_TRUE(a.out->wait_for("2 h\n$ "));   // the prompt comes after the list
    // The command h lists itself as number 2, so a line is recorded before it is run.
    EXPECT_EQ(a.out->take(), "h\n1 pwd\n2 h\n$ ");
    type(*b.input, "h\r");
    ASSERT_TRUE(b.out->wait_for("2 h\n$ "));
    EXPECT_EQ(b.out->take(), "h\n1 whoami\n2 h\n$ ");
    // A third session started later still finds the one h.
    session& third = start();
    type(*third.input, "h\r");
    ASSERT_TRUE(third.out->wait_for("1 h\n"));
    EXPECT_EQ(third.out->take().find("No such command"), std::string::npos);
}

// Backspace on an empty answer does nothing, as "\b\bx" gives "x", and the control key '\x01' is
// not taken into the text.
TEST_F(SessionTest, UserString) {
    struct row {
        int line;
        char const* command;
        char const* typed;
        bool ok;
        char const* text;
        char const* echo;
    } const rows[] = {
        // without echo, backspace still takes the last character back
        {__LINE__, "hidden\r", "ab\bc\r", true, "ac", "\n"},
        {__LINE__, "hidden\r", "\b\bx\r", true, "x", "\n"},
        {__LINE__, "shown\r", "ab\bc\r", true, "ac", "ab\bc\n"},
        {__LINE__, "shown\r", "abcd", false, "abcd", "abcd"},
        {__LINE__, "hidden\r", "q\x01\r", true, "q", "\n"},
    };
    for (auto const& r : rows) {
        session& s = start();
        type(*s.input, r.command);
        ASSERT_TRUE(s.out->wait_for("\n")) << "row at line " << r.line;
        s.out->take();
        type(*s.input, r.typed);
        ASSERT_TRUE(s.out->wait_for("$ ")) << "row at line " << r.line;
        EXPECT_EQ(c.answer_ok, r.ok) << "row at line " << r.line;
        EXPECT_EQ(c.text, r.text) << "row at line " << r.line;
        EXPECT_EQ(s.out->take(), std::string(r.echo) + "$ ") << "row at line " << r.line;
    }
}

TEST_F(SessionTest, YesNoAndNumber) {
    session& s = start();
    // The answer on offer, shown as y. Then n overwrites it, q is refused with a bell, and '\r'
    // accepts the n.
    c.yes = true;
    type(*s.input, "yesno\r");
    ASSERT_TRUE(s.out->wait_for("y"));
    type(*s.input, "nq\r");
    ASSERT_TRUE(s.out->wait_for("$ "));
    EXPECT_TRUE(c.answer_ok);
    EXPECT_FALSE(c.yes);
    EXPECT_EQ(s.out->take(), "yesno\ny\bn\a\n$ ");

    c.number = 5;
    type(*s.input, "number\r");
    ASSERT_TRUE(s.out->wait_for("5"));
    // The 2 turns 5 into 52; 3 would make 523, above 255, and rings the bell; backspace takes the
    // 2 away; x is no digit and rings again. So '\r' enters 5.
    type(*s.input, "23\bx\r");
    ASSERT_TRUE(s.out->wait_for("$ "));
    EXPECT_TRUE(c.answer_ok);
    EXPECT_EQ(c.number, 5);
    EXPECT_EQ(s.out->take(), "number\n5\b52\a\b\b5\a[78]\n$ ");

    // no key within the time-out
    c.number_wait_us = 300000;
    // No answer is typed after this line, so the prompt can come only when the 300000 microseconds
    // have run out.
    type(*s.input, "number\r");
    ASSERT_TRUE(s.out->wait_for("$ "));
    EXPECT_FALSE(c.answer_ok);
}

}  // namespace
