// The maintenance commands in shell sessions of the service: every help
// topic, save and configreset with their answers and options and the
// rights they need, the system log, the telnet client's arguments (the
// real /bin/sh between us and a stand-in for /bin/telnet), and the root
// shell with Ctrl-C.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/command/terminal/in.h"
#include "lum/os/process.h"
#include "qv/zel/craft.h"
#include "support/checks.h"

namespace {

using lum::test::eventually;
using lum::test::read_file;
using lum::test::run_as;
using lum::test::with_own_service;

// User ids for the sessions: root gets the system shell, admin may write the configuration, and
// guest is refused where the write right is needed.
constexpr unsigned root = 0, guest = 200, admin = 201;
// Just the end of the prompt, so that a wait does not depend on what stands between its brackets.
constexpr char const* prompt = "] $ ";

// A session of the service's shell with terminal input, as the console
// or telnet runs it.
class session {
public:
    // The rights and the output have to be in place before execute() starts the shell. The first
    // prompt is then awaited and thrown away, so that a test's first until() cannot match it.
    session(qv::zel::service& s, unsigned uid) : sh_(s.get_arena().shell) {
        lum::acl::context ctx;
        lum::acl::initialise_context(uid, ctx);
        sh_.set_auth_context(ctx);
        sh_.redirect(out_);
        EXPECT_TRUE(sh_.execute(input_, 100, 16384));
        EXPECT_TRUE(out_.wait_for(prompt));
        out_.take();
    }
    ~session() { sh_.terminate(); }

    // Sends the bytes exactly as given. A line is entered only if the caller adds "\r", and an
    // empty string types nothing, which the tests use to let a question time out.
    void type(std::string const& keys) {
        input_->write(reinterpret_cast<unsigned char const*>(keys.data()),
                      static_cast<int>(keys.size()));
    }
    // What the session shows until `what` appears (at most ms).
    std::string until(std::string const& what, int ms = lum::test::patience_ms) {
        // A timeout marks the test as failed but does not end it, and what was captured is still
        // returned. Taking the text also removes it, so the next wait sees new output only.
        EXPECT_TRUE(out_.wait_for(what, ms)) << "waiting for " << what << " in " << out_.text();
        return out_.take();
    }
    // Types a line; what it showed up to the next prompt, without the echo.
    std::string run(std::string const& line) {
        type(line + "\r");
        std::string shown = until(prompt);
        // The terminal echoes the typed line first, so the text up to the first newline is cut.
        // Without a newline everything is returned, and in both cases the closing prompt stays in
        // the result.
        std::size_t const echo = shown.find('\n');
        return echo == std::string::npos ? shown : shown.substr(echo + 1);
    }

private:
    // Members are destroyed in reverse order, so the shell has to be declared last: it goes first,
    // while the capture and the input it uses still exist.
    lum::test::capture out_;
    std::shared_ptr<lum::command::terminal::in> input_ =
        std::make_shared<lum::command::terminal::in>(512, "vt100");
    lum::command::shell sh_;
};

// Counts the log lines that end with the command. The newline is part of the search, so "flatfsd
// -s" does not match a line with further arguments. The log keeps growing during a test, so
// callers compare the counts before and after.
int commands_logged(std::string const& command) {
    std::string const log = read_file(lum::test::sim_log_dir() + "/commands.log");
    int n = 0;
    for (auto at = log.find(command + "\n"); at != std::string::npos;
         at = log.find(command + "\n", at + 1))
        ++n;
    return n;
}

TEST(Craft, EveryHelpTopic) {
    with_own_service([](qv::zel::service& s) {
        // Kept for later: an unknown topic has to give this same text.
        std::string const general = run_as(s, admin, "help");
        EXPECT_EQ(general,
                  "Modem help:\n"
                  "\n"
                  " help    : Command help. Try 'help <command>' for detailed help.\n"
                  " ls      : List commands is this directory.\n"
                  " cd      : Change command directory.\n"
                  "\n"
                  " ifaces      : View status and configure network interfaces.\n"
                  " save        : Save the current configuration to persistent storage.\n"
                  " configreset : Restore the default modem configuration.\n"
                  " sms         : Send, receive and delete SMSs.\n"
                  " reboot      : Restart the modem.\n"
                  "\n"
                  " telnet      : telnet to a remote host.\n"
                  "\n"
                  " Use 'cd <directory name>' to change directory.\n"
                  "\n");
        // The first string must stand at the very start of the answer; the others may be anywhere
        // in it.
        struct row {
            int line;
            char const* topic;
            std::vector<char const*> lines;   // the text's first lines, and lines it holds
        } const rows[] = {
            {__LINE__, "save", {"Save help:\n  save [-f]\n"}},
            {__LINE__, "reboot",
             {"Reboot help:\n  reboot [-f]\n",
              "  -f  : Force the reboot without asking for confirmation.\n"}},
            {__LINE__, "ifaces",
             {"Interfaces help:\n  ifaces\n  ifaces -c [interface] [mode <off/static/dhcp] "
              "[ip <addr>] [netmask <addr>]\n",
              "   ifaces -c LAN mode static ip 10.10.10.10 netmask 255.255.255.0\n",
              "   ifaces -c WAN mode dhcp\n", " Remember to 'save' any changes.\n"}},
            {__LINE__, "configreset", {"Configuration reset help:\n  configreset\n"}},
            {__LINE__, "sms", {"SMS help:\n sms <send/list/read/delete/memory>\n"}},
            {__LINE__, "telnet",
             {"Telnet help:\n telnet [-8] [-E] [-L] [-e char] [-l user] [-r] host-name [port]\n",
              "  -8 ", "  -E ", "  -L ", "  -e char ", "  -l user ", "  -r "}},
        };
        for (auto const& r : rows) {
            // Both users must get the same help, as reading it needs no write right.
            for (unsigned uid : {admin, guest}) {
                std::string const text = run_as(s, uid, (std::string("help ") + r.topic).c_str());
                EXPECT_EQ(text.find(r.lines[0]), 0u) << text << "row at line " << r.line;
                for (char const* l : r.lines)
                    EXPECT_NE(text.find(l), std::string::npos) << l << " row at line " << r.line;
            }
        }
        EXPECT_EQ(run_as(s, guest, "help nothing-of-that-name"), general);
        EXPECT_EQ(run_as(s, admin, "help SAVE"), general) << "topics are exact words";

        // The allocator's statistics, in memory: no file left behind.
        std::string const memstats = run_as(s, admin, "help MEMSTATS");
        // Starts with the XML that glibc's malloc_info() writes; the closing tag below shows that
        // the text was not cut short.
        EXPECT_EQ(memstats.find("<malloc version="), 0u) << memstats;
        EXPECT_NE(memstats.find("</malloc>"), std::string::npos) << memstats;
        struct stat st;
        EXPECT_NE(::stat("/tmp/memstats", &st), 0);

        // The launcher's counters, once a command went through it.
        ASSERT_TRUE(s.write_config());
        std::string const procstats = run_as(s, guest, "help PROCSTATS");
        // Looks for the labels alone, since the numbers behind them depend on what the service has
        // run so far.
        for (char const* label : {"Connects : ", "Starts   : ", "Stops    : ", "Acks     : ",
                                  "Nacks    : ", "Errors   : ", "Directs  : "})
            EXPECT_NE(procstats.find(label), std::string::npos) << label << procstats;
    });
}

TEST(Craft, DeletingTheDebugLogNeedsTheWriteRight) {
    with_own_service([](qv::zel::service& s) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the command runs.
        std::ofstream("/home/debuglog") << "kept\n";
        // Guest goes first: the refusal is worth checking only while the file is still there to be
        // lost.
        EXPECT_EQ(run_as(s, guest, "help DELDEBUG"), "error: Permission denied.\n");
        EXPECT_EQ(read_file("/home/debuglog"), "kept\n");
        EXPECT_EQ(run_as(s, admin, "help DELDEBUG"), "Ok.");
        struct stat st;
        EXPECT_NE(::stat("/home/debuglog", &st), 0);
    });
}

TEST(Craft, SaveAsksUnlessForced) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        constexpr char const* question = "Save change(s) to persistent storage (y/N) ? ";
        // The rows fix how input is judged. "yn" counts as no, so the whole answer matters and not
        // its first letter; "y" without Enter is no answer at all. "-fx" is taken as -f, but "-f
        // -x" is refused, so a valid option does not excuse a later one.
        struct row {
            int line;
            unsigned uid;
            char const* command;
            char const* answer;   // null: no question is asked
            char const* then;     // what follows ("" when saved)
            bool saved;
        } const rows[] = {
            {__LINE__, admin, "save", "y\r", "", true},
            {__LINE__, admin, "save", "Y\r", "", true},
            {__LINE__, admin, "save", "yn\r", "No changes saved.\n", false},
            {__LINE__, admin, "save", "n\r", "No changes saved.\n", false},
            {__LINE__, admin, "save", "\r", "No changes saved.\n", false},   // N is the default
            {__LINE__, admin, "save", "", "No response. No changes saved.\n", false},
            {__LINE__, admin, "save", "y", "No response. No changes saved.\n", false},
            {__LINE__, admin, "save -x", nullptr, "error: unknown option.\n", false},
            {__LINE__, admin, "save -f -x", nullptr, "error: unknown option.\n", false},
            {__LINE__, admin, "save f", nullptr, "error: unknown option.\n", false},
            {__LINE__, admin, "save -f", nullptr, "", true},
            {__LINE__, admin, "save -fx", nullptr, "", true},
            {__LINE__, admin, "save -f -force", nullptr, "", true},
            {__LINE__, guest, "save", nullptr, "error: Permission denied.\n", false},
            {__LINE__, guest, "save -f", nullptr, "error: Permission denied.\n", false},
        };
        // A new session for each row, so that half-typed input such as the lone "y" cannot leak
        // into the next command.
        for (auto const& r : rows) {
            session sn(s, r.uid);
            int const before = commands_logged("flatfsd -s");
            sn.type(std::string(r.command) + "\r");
            std::string shown;
            // Null and empty differ: null means no question may appear, so waiting for one would
            // fail, while empty waits for the question and then leaves it unanswered.
            if (r.answer) {
                // Kept and joined with the later output, because until() removes what it returns
                // and the check for the question needs to find it.
                shown = sn.until(question);
                sn.type(r.answer);   // none: the question times out
            }
            shown += sn.until(prompt);
            EXPECT_EQ(shown.find(question) != std::string::npos, r.answer != nullptr)
                << shown << "row at line " << r.line;
            // The reply must fill the space between a line break and the "[" of the next prompt.
            // After a refusal that is "\nNo changes saved.\n[", and after a save "\n[", so any
            // extra output fails.
            EXPECT_NE(shown.find(std::string("\n") + r.then + "["), std::string::npos)
                << shown << "row at line " << r.line;
            // The command must have run exactly once for a save and not at all otherwise, whatever
            // the session displayed.
            EXPECT_EQ(commands_logged("flatfsd -s") - before, r.saved ? 1 : 0)
                << "row at line " << r.line;
        }
    });
}

TEST(Craft, ConfigurationReset) {
    struct row {
        int line;
        unsigned uid;
        char const* answer;   // null: no question
        char const* shown;
        bool reset;
    } const rows[] = {
        {__LINE__, admin, "y\r", "Configuration reset complete. Please reboot the modem.\n", true},
        {__LINE__, admin, "n\r", "Configuration reset not performed.\n", false},
        {__LINE__, admin, "", "No response. Configuration reset not performed.\n", false},
        {__LINE__, guest, nullptr, "error: Permission denied.\n", false},
    };
    // Unlike the save test, each row gets its own service: a reset leaves that service marked for
    // restart and unwilling to write, which would spoil the following rows.
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        with_own_service([&](qv::zel::service& s) {
            s.read_config();
            session sn(s, r.uid);
            // Taken before the command is typed, so that runs logged by earlier rows drop out of
            // the difference.
            int const before = commands_logged("flatfsd -w");
            sn.type("configreset\r");
            if (r.answer) {
                sn.until("Are you sure you want to clear all configuration (y/N) ? ");
                sn.type(r.answer);
            }
            std::string const shown = sn.until(prompt);
            EXPECT_NE(shown.find(r.shown), std::string::npos) << shown;
            EXPECT_EQ(commands_logged("flatfsd -w") - before, r.reset ? 1 : 0);
            // The restart mark has to follow the outcome: set by a completed reset, and left clear
            // by "n", by silence and by the refusal to guest.
            EXPECT_EQ(s.get_datastore().restart_needed, r.reset);
            // The service still runs after a reset, so a later write from it has to fail;
            // otherwise it could store its old values over the cleared ones.
            if (r.reset) {
                EXPECT_FALSE(s.write_config()) << "nothing brings the old configuration back";
            }
        });
    }
}

TEST(Craft, TheLogShowsBothFilesOfTheReceiver) {
    with_own_service([](qv::zel::service& s) {
        ::mkdir("/var/log", 0755);
        ::unlink("/var/log/messages.0");
        ::unlink("/var/log/messages");
        EXPECT_EQ(run_as(s, guest, "log"), "") << "no files: nothing shown";
        std::string big(3000, 'x');   // more than one piece
        std::ofstream("/var/log/messages") << "Jan  1 00:00:01 router monitor: newer\n";
        EXPECT_EQ(run_as(s, guest, "log"), "Jan  1 00:00:01 router monitor: newer\n");
        // Written after the other file and yet expected first in the output, so the order has to
        // come from the file names and not from the time of writing.
        std::ofstream("/var/log/messages.0") << big << "\nJan  1 00:00:00 router monitor: older\n";
        // Equality over the whole text: a byte lost or doubled where two pieces meet would show,
        // as would a separator put between the files.
        EXPECT_EQ(run_as(s, admin, "log"), big +
                                               "\nJan  1 00:00:00 router monitor: older\n"
                                               "Jan  1 00:00:01 router monitor: newer\n");
    });
}

// A stand-in for the telnet client over the device's own, for as long as
// it lives: it records its arguments, NUL-separated, and SHELL.
class recording_telnet {
public:
    static constexpr char const* record = "/tmp/telnet-args";
    recording_telnet() {
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "printf 'SHELL=%s\\n' \"$SHELL\" > /tmp/telnet-args\n"
                                  "for a; do printf '%s\\0' \"$a\"; done >> /tmp/telnet-args\n"
                                  "echo telnet stand-in ran\n";
        ::chmod(script_, 0755);
        // Gives an allocated string with links resolved, or null if the device has no telnet. In
        // that case nothing is mounted and bound_ stays false.
        target_ = ::realpath("/bin/telnet", nullptr);
        // A bind mount covers the real program without changing it, but needs the right to mount.
        // Failure is only noted here; the test has to ask bound().
        bound_ = target_ && ::mount(script_, target_, nullptr, MS_BIND, nullptr) == 0;
    }
    // The unmount needs the path, so it comes before the string is freed. A mount that never
    // succeeded is not undone.
    ~recording_telnet() {
        if (bound_)
            ::umount2(target_, 0);
        std::free(target_);
        ::unlink(script_);
    }
    bool bound() const { return bound_; }
    // Skips the SHELL line, then cuts at each NUL, so an argument may itself hold spaces or
    // newlines. With "SHELL=/bin/false" the newline is at 16, "-l" starts at 17 and ends at the
    // NUL at 19, and the next argument starts at 20. An empty record gives an empty list, because
    // npos + 1 is 0.
    static std::vector<std::string> arguments() {
        std::string text = read_file(record);
        std::vector<std::string> args;
        std::size_t const first = text.find('\n');
        for (std::size_t at = first + 1, end; at < text.size(); at = end + 1) {
            end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
        }
        return args;
    }
    // Also tells a run without arguments from no run at all: both give an empty list above, but
    // only a real run leaves this line.
    static std::string shell() {
        std::string text = read_file(record);
        return text.substr(0, text.find('\n'));
    }

private:
    char const* script_ = "/tmp/telnet-stand-in";
    char* target_ = nullptr;
    bool bound_ = false;
};

TEST(Craft, TelnetPassesEachArgumentAsOneWord) {
    recording_telnet telnet;
    // Fatal, since without the mount the rows below would start the device's real telnet client.
    ASSERT_TRUE(telnet.bound());
    // Several rows try to create this file through quotes, substitution, separators or a newline.
    // If it exists after a row, the shell has executed part of an argument.
    char const* const marker = "/tmp/telnet-marker";
    struct row {
        int line;
        std::vector<std::string> args;
    } const rows[] = {
        {__LINE__, {"a'b"}},
        {__LINE__, {"$(touch /tmp/telnet-marker)"}},
        {__LINE__, {"`touch /tmp/telnet-marker`"}},
        {__LINE__, {";touch /tmp/telnet-marker"}},
        {__LINE__, {"|touch /tmp/telnet-marker"}},
        {__LINE__, {"a\ntouch /tmp/telnet-marker"}},
        {__LINE__, {"*"}},
        {__LINE__, {"~"}},
        {__LINE__, {"-l", "admin user", "10.0.0.1", "2323"}},
        {__LINE__, {"'", "''", "\\", "$HOME", "!1", "{a,b}", "&", ">x"}},
        {__LINE__, {}},
    };
    // The marker and the record are removed before each row, so that neither can carry over a
    // result from the one before.
    for (auto const& r : rows) {
        ::unlink(marker);
        ::unlink(recording_telnet::record);
        // The command's own name is argv[0] and counts towards the size, so the row without
        // arguments passes a count of 1.
        std::vector<char*> argv{const_cast<char*>("telnet")};
        for (auto const& a : r.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        std::string const command =
            qv::zel::craft::service::telnet_command(static_cast<int>(argv.size()), argv.data());
        // A match at position 0 means the command begins this way. SHELL is exported before telnet
        // starts, so a client that opens a shell from that variable gets /bin/false.
        EXPECT_EQ(command.rfind("export SHELL=/bin/false; /bin/telnet", 0), 0u) << command;
        lum::os::process sh(false);
        // The record is read right after this without waiting, so the call has to return after the
        // command has ended.
        ASSERT_TRUE(sh.start(command.c_str(), false)) << "row at line " << r.line;
        // Whole lists are compared, so "admin user" must arrive as one word and "*" or "$HOME"
        // unexpanded.
        EXPECT_EQ(recording_telnet::arguments(), r.args) << "row at line " << r.line;
        EXPECT_EQ(recording_telnet::shell(), "SHELL=/bin/false") << "row at line " << r.line;
        struct stat st;
        EXPECT_NE(::stat(marker, &st), 0) << "an argument ran a command; row at line " << r.line;
    }
    // And from a session: the command's output reaches it.
    with_own_service([](qv::zel::service& s) {
        // Guest is enough: the telnet command needs no write right.
        session sn(s, guest);
        std::string const shown = sn.run("telnet 127.0.0.1 23");
        EXPECT_NE(shown.find("telnet stand-in ran"), std::string::npos) << shown;
        EXPECT_EQ(recording_telnet::arguments(), (std::vector<std::string>{"127.0.0.1", "23"}));
    });
}

TEST(Craft, SystemIsARootShellThatCtrlCInterrupts) {
    with_own_service([](qv::zel::service& s) {
        {
            // Even admin, who may save and reset, is refused here. The block ends this session
            // before root's begins.
            session sn(s, admin);
            std::string const shown = sn.run("system");
            EXPECT_NE(shown.find("Permission denied"), std::string::npos) << shown;
        }
        session sn(s, root);
        sn.type("system\r");
        // The echo of this line holds the unexpanded text, so "42 0" can come only from a shell
        // that ran it: 42 from the arithmetic and 0 from the user id.
        sn.type("echo $((6*7)) $(id -u)\r");
        sn.until("42 0");
        sn.type("sleep 30; echo slept\r");
        // Ctrl-C must reach a running sleep. Sent too early, it would hit the shell before the
        // command had started and prove nothing.
        ASSERT_TRUE(eventually([] {
            return lum::test::command_output("pgrep -x sleep") != "";
        }));
        // Byte 3 is what a terminal sends for Ctrl-C; no Enter follows it.
        sn.type("\x03");
        EXPECT_TRUE(eventually([] { return lum::test::command_output("pgrep -x sleep") == ""; }));
        // Leaves the root shell, after which the service's own prompt has to return.
        sn.type("exit\r");
        // Holds all that was shown since "42 0", including anything printed after the interrupt.
        // "slept" on a line of its own would mean that Ctrl-C ended just the sleep and the rest of
        // the line still ran.
        std::string const after = sn.until(prompt);
        // (the typed line's echo holds the word; the output would be a line of its own)
        EXPECT_EQ(after.find("\nslept"), std::string::npos) << after;
    });
}

}  // namespace
