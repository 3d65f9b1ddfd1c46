// The system commands in shell sessions: passwd with its prompts, kill,
// reboot with its confirmation, and dir against ls and stat.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "support/device.h"

#include "capture.h"
#include "lum/acl/users.h"
#include "lum/command/shell.h"
#include "lum/command/system.h"
#include "lum/command/terminal/in.h"
#include "lum/configs/agent.h"

using lum::command::shell;
using lum::command::terminal::in;
using lum::test::capture;
using namespace lum::acl;

namespace {

std::string digest(char const* user, char const* password) {
    char out[33];
    encode_password(user, password, out);
    return out;
}

int reboots = 0;
// Takes the place of a real reboot: it counts and returns, and a reboot that returns is reported
// as failed.
void count_reboot() { ++reboots; }

std::string system_output(std::string const& command) { return lum::test::command_output(command); }

class System : public testing::Test {
protected:
    // Runs once for all tests of the suite, so the accounts are shared and a test has to put back
    // a password it changes. Groups come before the users are added to them, and the base path
    // before the agent that is opened on it.
    static void SetUpTestSuite() {
        // Never deleted, so the pointer given to initialise_config_agent() stays valid until the
        // process ends.
        static auto* store = [] {
            lum::configs::agent::make_base_path("/etc/config/zel");
            return new lum::configs::agent("/etc/config/zel", 3, 500, false, false, false);
        }();
        initialise_passwords("QV-Kestra");
        initialise_config_agent(store);
        create_group(200, "guest");
        create_group(201, "admin");
        add_user_to_group(200, 200);
        add_user_to_group(201, 201);
        std::list<unsigned> admins{201};
        set_password_permissions(201, true, admins);
        set_password_permissions(200, false, admins);
        create_user(200, "guest", digest("guest", "guestpw"), "Guest", "/", true);
        create_user(201, "admin", digest("admin", "secret"), "Admin", "/", true);
    }
    System() {
        proto.environ_set("PS1", "$ ");
        EXPECT_TRUE(lum::command::insert_passwd(proto, "/bin"));
        EXPECT_TRUE(lum::command::insert_dir(proto, "/bin"));
        EXPECT_TRUE(proto.insert(quick_reboot.item, "/bin"));
    }
    ~System() override { end(); }

    // A session of user uid, as a login leaves it.
    void start(unsigned uid) {
        // The session before must be gone before the capture is handed to the next one, or both
        // would write to out.
        end();
        input = std::make_shared<in>(512, "vt100");
        session = std::make_unique<shell>(proto);
        context ctx;
        ASSERT_TRUE(initialise_context(uid, ctx));
        // Set before execute(), as a copy of proto has no login and the session can run lines from
        // then on.
        session->set_auth_context(ctx);
        session->redirect(out);
        ASSERT_TRUE(session->execute(input, 100, 16384));
        ASSERT_TRUE(out.wait_for("$ "));
        out.take();
    }
    // Does nothing when there is no session, as in the first start() of a test and in tests that
    // never start one.
    void end() {
        if (session)
            session->terminate();
        session.reset();
    }
    // Types a command line and the answers to its questions; what the
    // command said, up to the next prompt.
    std::string dialogue(std::string const& keys) {
        // All keys go in at once; the answers wait in the input until the command asks for them.
        input->write(reinterpret_cast<unsigned char const*>(keys.data()), static_cast<int>(keys.size()));
        EXPECT_TRUE(out.wait_for("$ ")) << out.text();
        std::string said = out.take();
        // "dir\r" gives "dir\n", the error line and "$ ". The prompt is cut off here and the
        // echoed line in the return, which leaves the error line.
        said.erase(said.rfind("$ "));
        return said.substr(said.find('\n') + 1);   // after the echo of the line
    }
    static auth_responses login(char const* name, char const* password) {
        context ctx;
        return check_password("console", "", name, password, ctx, true);
    }
    static void restore(unsigned uid, char const* password) {
        context admin;
        ASSERT_TRUE(initialise_context(201, admin));
        ASSERT_TRUE(set_password(uid, password, admin));
    }

    capture proto_out;
    shell proto{0, "/", proto_out};
    lum::command::reboot quick_reboot{count_reboot, 0};
    capture out;
    std::shared_ptr<in> input;
    std::unique_ptr<shell> session;
};

TEST_F(System, PasswdOwnAccountIsTheSessionsUser) {
    // The session's context carries the description "Admin" as its name;
    // the own account is found all the same.
    start(201);
    // For the own account the current password is asked first; an admin's "passwd guest" in the
    // next test goes straight to the new one.
    EXPECT_EQ(dialogue("passwd\rsecret\rn3wpass\rn3wpass\r"),
              "Changing password for admin.\nEnter current password: \nEnter new password: \n"
              "Retype password: \nPassword changed. Please remember to save your changes.\n");
    EXPECT_EQ(login("admin", "n3wpass"), accepted);
    EXPECT_EQ(dialogue("passwd admin\rsecret\r"),
              "Changing password for admin.\nEnter current password: \nerror: Password incorrect.\n");
    restore(201, "secret");
}

TEST_F(System, PasswdAnswers) {
    struct row {
        unsigned uid;   // of the session
        char const* keys;
        char const* said;
        char const* guest_password_after;
    } rows[] = {
        {201, "passwd guest\rabcd\rabcd\r",
         "Changing password for guest.\nEnter new password: \nRetype password: \n"
         "Password changed. Please remember to save your changes.\n",
         "abcd"},
        {201, "passwd guest\rabc\r",
         "Changing password for guest.\nEnter new password: \nerror: Password too short.\n", "guestpw"},
        {201, "passwd guest\r12345678901234567",   // ends at the 17th key
         "Changing password for guest.\nEnter new password: \nerror: Invalid password.\n", "guestpw"},
        {201, "passwd guest\rabcd\rabce\r",
         "Changing password for guest.\nEnter new password: \nRetype password: \n"
         "error: Passwords don't match.\n",
         "guestpw"},
        {201, "passwd nosuchuser\r", "error: unknown user.\n", "guestpw"},
        {201, "passwd -l\r", "Cannot lock your self\n", "guestpw"},
        {201, "passwd -l guest\r\r", "confirm locking account guest? (y/N)?\nn\nLocking guest aborted.\n",
         "guestpw"},
        {201, "passwd -l guest\ry\r",
         "confirm locking account guest? (y/N)?\nn\by\nUser guest locked. Please remember to save your changes.\n",
         nullptr},
        {200, "passwd admin\rabcd\rabcd\r",
         "Changing password for admin.\nEnter new password: \nRetype password: \nerror: Password change failed.\n",
         "guestpw"},
        {200, "passwd -l admin\ry\r", "confirm locking account admin? (y/N)?\nn\by\nLocking admin failed.\n",
         "guestpw"},
    };
    // The rows mark the limits: three characters are too short, four are enough, and the
    // seventeenth key ends the entry as invalid without a '\r'. An empty answer to the lock
    // question counts as n.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.keys);
        start(r.uid);
        EXPECT_EQ(dialogue(r.keys), r.said);
        // Null stands for a locked account, which is rejected even with its right password.
        if (r.guest_password_after)
            EXPECT_EQ(login("guest", r.guest_password_after), accepted);
        else
            EXPECT_EQ(login("guest", "guestpw"), rejected);
        EXPECT_EQ(login("admin", "secret"), accepted);
        // Also opens a locked account again, which the rows after the lock need: they expect guest
        // to log in with "guestpw".
        restore(200, "guestpw");
    }
}

TEST_F(System, RebootAsksAndSaysWhenItDidNotHappen) {
    struct row {
        char const* keys;
        char const* said;
        int reboots;
    } rows[] = {
        {"reboot -x\r", "error: unknown option.\n", 0},
        {"reboot\rn\r", "Are you sure you want to REBOOT (y/N) ? n\bn\nReboot not performed.\n", 0},
        {"reboot\r\r", "Are you sure you want to REBOOT (y/N) ? n\nReboot not performed.\n", 0},
        {"reboot\ry\r", "Are you sure you want to REBOOT (y/N) ? n\by\nRebooting, please wait .......\nReboot failed.\n", 1},
        {"reboot -f\r", "Rebooting, please wait .......\nReboot failed.\n", 1},
        {"reboot -force -f\r", "Rebooting, please wait .......\nReboot failed.\n", 1},
    };
    // One session serves all rows, so a refused or failed reboot must leave it usable.
    start(201);
    for (auto const& r : rows) {
        reboots = 0;
        EXPECT_EQ(dialogue(r.keys), r.said) << r.keys;
        EXPECT_EQ(reboots, r.reboots) << r.keys;
    }
    // No answer at all (no session input): no reboot.
    reboots = 0;
    // The prototype has no terminal input, so the question ends unanswered, and that must not
    // count as yes. The text appears although the run is quiet.
    proto.execute("reboot", true);
    EXPECT_EQ(proto_out.take(), "Are you sure you want to REBOOT (y/N) ? n\nNo response. Reboot not performed.\n");
    EXPECT_EQ(reboots, 0);
}

TEST_F(System, KillEndsTheDaemonOrSignalsItsProcess) {
    // For kill(2) these two values mean every process within reach and the caller's own process
    // group. The command must not signal those but exit with code 5.
    for (int pid : {-1, 0}) {
        lum::command::cexit c(pid);
        // EXPECT_EXIT runs the command in a process of its own, so the test survives the exit.
        EXPECT_EXIT(c.cmd(proto_out, proto, 1, nullptr), testing::ExitedWithCode(5), "") << pid;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed fork() gives -1, and with that value the command would end the test process itself.
    ASSERT_GT(child, 0);
    lum::command::cexit c(child);
    char name[] = "kill";
    char* argv[] = {name, nullptr};
    c.cmd(proto_out, proto, 1, argv);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(System, DirAgreesWithLsAndStat) {
    ::mkdir("/tmp/dirtest", 0755);
    // The unnamed stream is closed at the end of the statement, so the 1234 bytes are written out
    // before dir reads the size.
    std::ofstream("/tmp/dirtest/a") << std::string(1234, 'x');
    std::ofstream("/tmp/dirtest/a-longer-name");
    ::mkdir("/tmp/dirtest/sub", 0755);
    ::symlink("/nonexistent", "/tmp/dirtest/dangling");

    start(201);
    std::string said = dialogue("dir /tmp/dirtest\r");
    std::istringstream lines(said);
    std::string line;
    std::getline(lines, line);
    // The -f keeps the order of the directory, which dir must match, and . and .. are listed as
    // well, so the total counts them too.
    std::string listed = system_output("ls -fa /tmp/dirtest");
    std::size_t count = std::count(listed.begin(), listed.end(), '\n');
    EXPECT_EQ(line, "/tmp/dirtest: total " + std::to_string(count));
    std::istringstream names(listed);
    std::string name;
    std::size_t const width = std::string("a-longer-name").size() + 1;
    while (std::getline(names, name)) {
        ASSERT_TRUE(std::getline(lines, line)) << name;
        // With -L links are followed, so the dangling one has no size: stat prints nothing and the
        // dashes are expected.
        std::string size = system_output("stat -L -c %s /tmp/dirtest/" + name + " 2>/dev/null");
        // The output of stat ends in a newline, hence the - 1. "1234\n" has size 5, which gives 10
        // - 4 = 6 blanks before "1234".
        std::string shown = size.empty() ? "   ------" : std::string(10 - (size.size() - 1), ' ') + size.substr(0, size.size() - 1);
        EXPECT_EQ(line, name + std::string(width - name.size(), ' ') + shown);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
    // A check that needs neither ls nor stat: "a", 13 blanks to fill 14 columns, then 1234 in ten.
    EXPECT_NE(said.find("a" + std::string(width - 1, ' ') + "      1234\n"), std::string::npos) << said;

    EXPECT_EQ(dialogue("dir\r"), "error: need to supply a path.\n");
    EXPECT_EQ(dialogue("dir /nonexistent\r"), "error: cannot read: /nonexistent\n");
}

}  // namespace
