// The console as a person at a serial terminal meets it: the test holds
// the far side of a pseudo-terminal and types.
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "lum/acl/acl.h"
#include "lum/acl/users.h"
#include "lum/command/console.h"
#include "lum/command/item.h"
#include "lum/command/login.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/configs/agent_commands.h"
#include "lum/configs/element.h"
#include "support/checks.h"
#include "support/terminal.h"

using lum::command::console;
using lum::command::shell;
using lum::test::terminal;

namespace {

// Every store in these tests opens this one location, which is how a value saved by one is read by
// the next.
char const* const base = "/etc/config/zel";

// The user name goes into the digest along with the password, so it must be the name the user is
// created with.
std::string digest(char const* user, char const* password) {
    char text[40];
    lum::acl::encode_password(user, password, text);
    return text;
}

// argv[1] numbered lines of 70 characters, then "end of big".
struct big_output {
    // Static, so the test can build the expected text from the same function that the command
    // prints with.
    static std::string line(int i) {
        char text[80];
        std::snprintf(text, sizeof text, "line %06d %s", i,
                      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVW");
        return text;
    }
    void run(std::ostream& out, shell&, int argc, char** argv) {
        // Without an argument 1000 lines are printed. Text that is not a number gives 0, which
        // leaves just the closing line.
        int const lines = argc > 1 ? std::atoi(argv[1]) : 1000;
        for (int i = 1; i <= lines; ++i)
            out << line(i) << "\n";
        out << "end of big" << std::endl;
    }
};

// What the daemon has at start-up: users whose digests live in the store,
// the store with its commands, the prototype shell.
struct device {
    // Members are declared in order of need: proto writes to log, the store is attached to proto,
    // and the commands work on the store.
    lum::test::capture log;
    shell proto{0, "/", log};
    big_output big;
    lum::command::item_handler<big_output> big_item{"big", big, &big_output::run, nullptr};
    std::unique_ptr<lum::configs::agent> store;
    std::unique_ptr<lum::configs::agent_commands> commands;
    std::unique_ptr<lum::configs::element> setting;
    lum::acl::acl admin_only;

    device() {
        lum::acl::initialise_passwords("QV-Kestra");
        // An earlier save left admin's changed password in the store.
        {
            // The block ends this store before the lasting one is opened on the same location.
            lum::configs::agent earlier(base, 3, 5000, true, false, true);
            lum::configs::element uid(earlier, "uid-201", "");
            uid.set(digest("admin", "s3cret").c_str());
            earlier.write(log, false, false);
        }
        store = std::make_unique<lum::configs::agent>(proto, "/config", base, 3, 5000, true,
                                                      false, true);
        commands = std::make_unique<lum::configs::agent_commands>(*store);
        // The store is handed over before the users are created, since users with a stored
        // password register an element in it.
        lum::acl::initialise_config_agent(store.get());
        lum::acl::create_user(0, "qvrootuser", "", "Superuser", "/", false);
        lum::acl::create_user(200, "guest", digest("guest", "visitor"), "Guest", "/", true);
        lum::acl::create_user(201, "admin", digest("admin", "factory"), "Admin", "/", true);
        for (unsigned id : {0u, 200u, 201u}) {
            lum::acl::create_group(id, id == 0 ? "root" : id == 200 ? "guest" : "admin");
            lum::acl::add_user_to_group(id, id);
        }
        // The guest's group 200 is left out, and that is what the refusals in the guest tests rest
        // on.
        for (unsigned gid : {0u, 201u, 202u})
            admin_only.create_entry(lum::acl::tag_group, gid, 7);
        // Comes after the users are created, so their password elements exist when the saved
        // values arrive. For admin, the digest of s3cret replaces that of factory.
        store->read(log, false);
        setting = std::make_unique<lum::configs::element>(*store, "console-test", "old");

        lum::acl::context root;
        lum::acl::initialise_context(0, root);
        // proto acts as uid 0 from here on. Its group 0 is on admin_only, so proto keeps its own
        // access to /config once the list is set.
        proto.set_auth_context(root);
        commands->set_command_acls(&admin_only);
        proto.set_node_acl("/config", &admin_only);
        proto.environ_set("PS1", "[\\u \\W] $ ");
        // The current directory is searched first, so a plain "version" works inside /config.
        proto.environ_set("PATH", ".:/bin");
        proto.insert(big_item, "/bin");
    }
};

// Made once and never destroyed: the user table keeps its password
// elements registered in the store until the process ends.
device& the_device() {
    static device* d = new device;
    return *d;
}

// Polls instead of checking once, because the session ends some time after the input that causes
// it.
bool closes(console& c) {
    return lum::test::eventually([&] { return c.is_closed(); });
}

class ConsoleTest : public ::testing::Test {
protected:
    // The last argument takes the place of a real wait after a failed login: it records the length
    // in microseconds and returns at once, so the tests do not sleep. It uses tty and pauses, so
    // the console must be gone before the fixture is.
    std::unique_ptr<console> open(int idle_limit = 1800, bool login_required = true) {
        return std::make_unique<console>(
            "console", "Test Router 3000", tty.slave(), tty.out(), d.proto, 110, 4096, 512,
            idle_limit, 1, login_required, [this](unsigned long us) {
                pauses.push_back(us);
                // typed while the console waits: dropped after the failure
                tty.type("junk\r");
            });
    }

    // Waits for the whole invitation before typing, so the key press cannot come ahead of it.
    void press_return() {
        tty.expect("  Press return to login.\n\n");
        tty.type("\r");
    }

    void log_in(char const* name, char const* password) {
        press_return();
        tty.expect("\n\nlogin: ");
        tty.type(std::string(name) + "\r");
        // The name is echoed, the password is not: the next expect goes straight on to the prompt.
        tty.expect(std::string(name) + "\nPassword: ");
        tty.type(std::string(password) + "\r");
        tty.expect("] $ ");
    }

    // Runs a line and reads up to the next prompt.
    void leave(console& c) {
        tty.type("exit\r");
        tty.expect("exit\nFinished\n");
        EXPECT_TRUE(closes(c));
    }

    std::string run(std::string const& line) {
        tty.type(line + "\r");
        // The returned text runs up to and including the prompt, which is why the expected strings
        // in the tests end with it. If no line end is found, npos + 1 is 0 and the whole text is
        // returned.
        std::string seen = tty.expect(prompt);
        // the echo of the line comes first
        return seen.substr(seen.find('\n') + 1);
    }

    // One device serves the whole process, so store changes made by one test are still there in
    // the next. The terminal below is new for each test.
    device& d = the_device();
    terminal tty;
    std::string prompt = "] $ ";
    std::vector<unsigned long> pauses;
};

TEST_F(ConsoleTest, AUserFromTheStoreWorksAndLeaves) {
    auto c = open();
    EXPECT_EQ(tty.expect("  Press return to login.\n\n"),
              "\nTest Router 3000\ntsh, the command shell\n\n  Press return to login.\n\n");
    tty.type("\r");
    tty.expect("\n\nlogin: ");
    // the factory password no longer works: the store holds the new one
    tty.type("admin\r");
    tty.expect("Password: ");
    tty.type("factory\r");
    tty.expect("Login failed.\nlogin: ");
    tty.type("admin\r");
    tty.expect("Password: ");
    tty.type("s3cret\r");
    // Reaching the prompt also shows that the junk typed during the pause was not taken for a
    // name.
    EXPECT_EQ(tty.expect("] $ "), "\n\n[admin /] $ ");

    EXPECT_EQ(run("cd /config"), "[admin /config] $ ");
    // export prints PS1, whose value contains "] $ ", so the short default would end the read in
    // the middle of that output. The full prompt does not occur there.
    prompt = "[admin /config] $ ";
    EXPECT_EQ(run("ls"), "total 2\nc version\nc write\n[admin /config] $ ");
    EXPECT_EQ(run("export GREETING=hello"), "[admin /config] $ ");
    EXPECT_NE(run("export").find("\nGREETING=hello\n"), std::string::npos);
    EXPECT_EQ(run("whoami"), "admin\n[admin /config] $ ");
    EXPECT_EQ(run("h"),
              "1 cd /config\n2 ls\n3 export GREETING=hello\n4 export\n5 whoami\n6 h\n"
              "[admin /config] $ ");
    // Read from the store rather than fixed, because the number has moved on if this test runs
    // again in the same process.
    int const version = d.store->version();   // 1 from the earlier save at first
    EXPECT_EQ(run("/config/version"),
              "Version : " + std::to_string(version) + "\nSize    : 0\n[admin /config] $ ");
    // Taking the version into the value makes it differ from run to run, so the check at the end
    // cannot pass on an older save.
    d.setting->set(("new " + std::to_string(version)).c_str());
    EXPECT_EQ(run("/config/write"), "configuration successfully written.\n[admin /config] $ ");
    EXPECT_EQ(run("version"),
              "Version : " + std::to_string(version + 1) + "\nSize    : 0\n[admin /config] $ ");
    leave(*c);

    EXPECT_EQ(tty.transcript().find("s3cret"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(tty.transcript().find("factory"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(pauses, std::vector<unsigned long>{3000000});
    // The save is on flash: a fresh store reads it.
    lum::test::capture ignored;
    lum::configs::agent fresh(base, 3, 5000, false, false, true);
    // Registered before the read, so the saved value has an element to go to. "old" would remain
    // if nothing had been saved.
    lum::configs::element again(fresh, "console-test", "old");
    ASSERT_TRUE(fresh.read(ignored, false));
    EXPECT_EQ(again.peek(), "new " + std::to_string(version));
}

// Group 200 is missing from the list on /config and from the one on its commands. Running a
// command is refused by the shell itself, while cd and ls report the refusal under their own
// names.
TEST_F(ConsoleTest, AUserWithoutRightsIsRefused) {
    auto c = open();
    log_in("guest", "visitor");
    EXPECT_EQ(run("whoami"), "guest\n[guest /] $ ");
    EXPECT_EQ(run("/config/write"), "tsh: write: Permission denied\n[guest /] $ ");
    EXPECT_EQ(run("/config/version"), "tsh: version: Permission denied\n[guest /] $ ");
    EXPECT_EQ(run("cd /config"), "/bin/cd: /config: Permission denied\n[guest /] $ ");
    EXPECT_EQ(run("ls /config"), "/bin/ls: /config: Permission denied\n[guest /] $ ");
    leave(*c);
}

TEST_F(ConsoleTest, ThreeWrongPasswordsWithBackOff) {
    auto c = open();
    press_return();
    for (int i = 0; i < 3; ++i) {
        tty.expect("login: ");
        tty.type("admin\r");
        tty.expect("Password: ");
        tty.type("wrong\r");
        tty.expect("Login failed.\n");
    }
    tty.expect("Finished\n");
    EXPECT_TRUE(closes(*c));
    // The wait grows by 3 seconds with each failure, and the third failure still has its pause
    // before the session ends.
    EXPECT_EQ(pauses, (std::vector<unsigned long>{3000000, 6000000, 9000000}));
    // What was typed during each pause was thrown away, not read as a name.
    EXPECT_EQ(tty.transcript().find("junk"), std::string::npos) << tty.transcript();
}

TEST_F(ConsoleTest, ThreeEmptyNamesEndTheSession) {
    auto c = open();
    press_return();
    tty.expect("login: ");
    // A CR LF pair counts as one line end, so this is exactly three empty names. None of them
    // leads to a password prompt.
    tty.type("\r\n\r\n\r\n");
    std::string const rest = tty.expect("Finished\n");
    EXPECT_EQ(rest.find("Password"), std::string::npos);
    EXPECT_TRUE(closes(*c));
}

TEST_F(ConsoleTest, TypingTheNameAndTheLineEnds) {
    auto c = open();
    press_return();
    tty.expect("login: ");
    // backspace erases on the screen too; CR LF ends one line
    tty.type("ad\bdmin\r\n");
    // The erase is sent as backspace, space, backspace, which blanks the d on the screen before
    // the new one is typed.
    EXPECT_EQ(tty.expect("Password: "), "ad\b \bdmin\nPassword: ");
    // backspace in the password is silent
    tty.type("s3cx\bret\r");
    EXPECT_EQ(tty.expect("] $ "), "\n\n[admin /] $ ");
    leave(*c);

    // Name and password typed ahead in one go: still no echo of it.
    auto again = open();
    tty.expect("Press return to login.\n\n");
    // The password is already waiting when the name is read. It still does not show, because the
    // console does the echo itself, line by line, and not the terminal driver.
    tty.type("\radmin\rs3cret\r");
    EXPECT_EQ(tty.expect("] $ "), "\n\nlogin: admin\nPassword: \n\n[admin /] $ ");
    leave(*again);
}

// A terminal that drains slowly holds the session's output up; it loses
// none of it, and the session goes on afterwards.
TEST_F(ConsoleTest, ASlowTerminalGetsAllOfALargeOutput) {
    auto c = open();
    log_in("admin", "s3cret");
    int const lines = 2000;  // about 150 KB: many times what the terminal holds
    tty.type("big " + std::to_string(lines) + "\r");
    // Nothing reads the terminal until here, so the output backs up and the session is held in the
    // middle of it. The expect below then drains it.
    ASSERT_TRUE(tty.wait_until_stalled());
    std::string want = "big " + std::to_string(lines) + "\n";
    for (int i = 1; i <= lines; ++i)
        want += big_output::line(i) + "\n";
    want += "end of big\n[admin /] $ ";
    std::string const got = tty.expect("end of big\n[admin /] $ ");
    // Sizes are compared first, which makes a loss show up as two numbers. The content check is a
    // plain condition, so a mismatch does not print both long texts.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(run("whoami"), "admin\n[admin /] $ ");
    leave(*c);
}

TEST_F(ConsoleTest, IdleSessionIsClosed) {
    // An idle limit of 1 replaces the usual 1800, and nothing is typed after the login.
    auto c = open(1);
    log_in("admin", "s3cret");
    tty.expect("\nInactive session, closed.\nFinished\n");
    EXPECT_TRUE(closes(*c));
}

TEST_F(ConsoleTest, HangUpEndsTheSession) {
    auto at_login = open();
    press_return();
    tty.expect("login: ");
    tty.hang_up();
    EXPECT_TRUE(closes(*at_login));
}

TEST_F(ConsoleTest, HangUpInTheShellEndsTheSession) {
    auto c = open();
    log_in("admin", "s3cret");
    tty.hang_up();
    EXPECT_TRUE(closes(*c));
}

// The key press leads straight to the prompt, with an empty user name in it. No login means no
// groups, so the admin list still refuses /config.
TEST_F(ConsoleTest, WithoutLoginNoRights) {
    auto c = open(1800, false);
    press_return();
    EXPECT_EQ(tty.expect("] $ "), "\n[ /] $ ");
    EXPECT_EQ(run("whoami"), "\n[ /] $ ");
    EXPECT_EQ(run("/config/version"), "tsh: version: Permission denied\n[ /] $ ");
    leave(*c);
}

TEST_F(ConsoleTest, OwnerClosesAndTheTerminalIsRestored) {
    struct termios before {};
    ASSERT_EQ(tcgetattr(tty.slave(), &before), 0);
    auto c = open();
    // The invitation shows that the console is up, so the attributes read next are the ones it has
    // set.
    tty.expect("Press return to login.\n\n");
    struct termios raw {};
    ASSERT_EQ(tcgetattr(tty.slave(), &raw), 0);
    // With ECHO and ICANON off, the driver neither echoes nor collects lines. With IGNBRK as the
    // sole input flag, a carriage return arrives unchanged.
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(raw.c_iflag, tcflag_t(IGNBRK));
    // Destroying the console is what puts the saved attributes back.
    c.reset();
    struct termios after {};
    ASSERT_EQ(tcgetattr(tty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// A pipe is a valid descriptor but not a terminal, so reading its attributes fails. The console
// must then count as closed from the start, or its owner would wait for a session that never
// began.
TEST(ConsoleOnNoTerminal, ReportsClosedAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    lum::test::capture out;
    testing::internal::CaptureStdout();
    {
        console c("console", "banner", fds[0], out, the_device().proto, 110, 4096, 512, 1800,
                  1, true);
        EXPECT_TRUE(c.is_closed());
        EXPECT_TRUE(c.close_wait(30));
    }
    // Ends the capture and drops the text; the message that matters is expected on the console's
    // own stream.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.text(), "console: cannot get terminal attributes.\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ReadLine, Lines) {
    struct row {
        int line;
        std::string input;
        bool found;
        std::string taken;
        std::string left;
    } const rows[] = {
        {__LINE__, "abc", false, "", "abc"},
        {__LINE__, "abc\r\ndef", true, "abc", "def"},
        {__LINE__, "\n\rx", true, "", "x"},
        {__LINE__, "a\rb\n", true, "a", "b\n"},
        {__LINE__, "a\n\nb", true, "a", "\nb"},
        {__LINE__, std::string("\0\0ab\n", 5), true, "ab", ""},
        {__LINE__, std::string("x\n\0\0", 4), true, "x", std::string("\0\0", 2)},
    };
    for (auto const& r : rows) {
        std::string input = r.input;
        // A recognisable value, so the rows without a line end show that the output is left alone.
        std::string line = "untouched";
        EXPECT_EQ(lum::command::read_line(input, line), r.found) << "row at line " << r.line;
        EXPECT_EQ(line, r.found ? r.taken : "untouched") << "row at line " << r.line;
        EXPECT_EQ(input, r.found ? r.left : std::string(r.input).erase(0, r.input.find_first_not_of('\0')))
            << "row at line " << r.line;
    }
}

TEST(Wipe, OverwritesTheWholeBuffer) {
    std::string secret;
    // Reserving more than the text needs keeps the buffer in place through the assignment and the
    // erase.
    secret.reserve(64);
    secret = "s3cret-password";
    secret.erase(0, 7);   // what a line reader leaves behind the text
    char const* const buffer = secret.data();
    std::size_t const capacity = secret.capacity();
    lum::command::wipe(secret);
    EXPECT_TRUE(secret.empty());
    // The same address shows that the old buffer was cleared and not swapped for a new one.
    EXPECT_EQ(secret.data(), buffer);
    // Runs to the capacity and not the size, because erasing moves "password" to the front and can
    // leave old characters behind it.
    for (std::size_t i = 0; i < capacity; ++i)
        ASSERT_EQ(buffer[i], '\0') << "byte " << i;
}

}  // namespace
