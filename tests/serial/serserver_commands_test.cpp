// The thread-based serial server's nine commands at a console session on
// a pseudo-terminal, typed by an admin and by a guest, who may read but
// not change: command line -> what the terminal shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "lum/acl/acl.h"
#include "lum/acl/users.h"
#include "lum/command/console.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/serserver/config.h"
#include "serserver_rig.h"
#include "support/terminal.h"

namespace {

using namespace serservertest;
using lum::command::console;
using lum::command::shell;
using lum::test::terminal;
namespace ss = lum::serserver;

// Types the serial server's commands at a console on a pseudo-terminal and compares the text that
// comes back with tables of expected answers. CommandsTest builds a configuration with two lines
// and a shell carrying its commands; a session logs one user in on that shell, and run() returns
// what a typed line printed. The accounts and the access list live once for the process, while the
// configuration belongs to one test. Rows of a table share that configuration, so a row starts
// from the state the rows before it left. The last test calls the commands directly.
constexpr unsigned admin_uid = 201;
constexpr unsigned guest_uid = 200;

// encode_password gets the account name beside the password but not the size of the buffer, so its
// text and terminator have to fit in 40 bytes.
std::string digest(char const* user, char const* password) {
    char text[40];
    lum::acl::encode_password(user, password, text);
    return text;
}

// The users, made once: the user table keeps its elements in the store.
struct users {
    // The user table is given this object's address, so it must stay in place for as long as
    // accounts are looked up.
    lum::configs::agent store{"/tmp/serserver-users/zel", 3, 5000, true, false, true};
    lum::acl::acl rights;
    users() {
        // Passwords and store are set up first, because the digest() and create_user() calls below
        // depend on them.
        lum::acl::initialise_passwords("QV-Kestra");
        lum::acl::initialise_config_agent(&store);
        lum::acl::create_user(0, "qvrootuser", "", "Superuser", "/", false);
        lum::acl::create_user(guest_uid, "guest", digest("guest", "visitor"), "Guest", "/", true);
        lum::acl::create_user(admin_uid, "admin", digest("admin", "s3cret"), "Admin", "/", true);
        // Gives each user a group of the same number, since the rights below are granted to
        // groups: 201 becomes group "admin" with user 201 in it.
        for (unsigned id : {0u, guest_uid, admin_uid}) {
            lum::acl::create_group(id, id == 0 ? "root" : id == guest_uid ? "guest" : "admin");
            lum::acl::add_user_to_group(id, id);
        }
        // 7 and 5 differ in the write bit alone: 7 - 2 = 5.
        rights.create_entry(lum::acl::tag_group, 0, 7);
        rights.create_entry(lum::acl::tag_group, admin_uid, 7);
        rights.create_entry(lum::acl::tag_group, guest_uid, 5);  // no write
    }
};

// Made at the first call and never deleted, so the store and the rights outlive the fixtures that
// point to them.
users& the_users() {
    static users* u = new users;
    return *u;
}

// A console session of one user on the configuration's commands.
class session {
public:
    // Waits for each question before typing its answer. The first prompt is consumed here, so the
    // next one run() sees belongs to its own command.
    session(shell& proto, char const* user, char const* password)
        : console_("console", "Serial Server Test", tty_.slave(), tty_.out(), proto, 110, 4096,
                   512, 1800, 1, true, [](unsigned long) {}) {
        tty_.expect("  Press return to login.\n\n");
        tty_.type("\r");
        tty_.expect("login: ");
        tty_.type(std::string(user) + "\r");
        tty_.expect("Password: ");
        tty_.type(std::string(password) + "\r");
        tty_.expect(prompt);
    }
    // Waits for the shell's farewell before closing the console. The members go afterwards in
    // reverse order, so the terminal outlives the console that uses it.
    ~session() {
        tty_.type("exit\r");
        tty_.expect("Finished\n");
        console_.close();
    }
    // What the line printed, between its echo and the next prompt.
    std::string run(std::string const& line) {
        tty_.type(line + "\r");
        std::string seen = tty_.expect(prompt);
        // Drops the echoed command line. Without a newline, npos + 1 wraps to 0 and the whole text
        // stays.
        seen = seen.substr(seen.find('\n') + 1);
        // Cuts at the last bracket, where the prompt begins, because a help page may contain
        // brackets itself: "ok\n[admin /] $ " gives "ok\n". With no bracket nothing is cut.
        return seen.substr(0, seen.rfind('[') == std::string::npos ? seen.size() : seen.rfind('['));
    }

private:
    // The end of the PS1 set by the fixture, the same for both users and any directory. It has to
    // change together with PS1 and must not occur in a command's output, or run() would return
    // early.
    static constexpr char const* prompt = "] $ ";
    // Declared before console_, whose initialiser already asks it for the slave side and the
    // output.
    terminal tty_;
    console console_;
};

class CommandsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { make_lines(); }

    // A new base path for each test keeps records saved by one from being read by another.
    CommandsTest() : c(fresh_base().c_str(), 3, 5000, true) {
        the_users();
        c.set_timing(quick());
        // The order of adding fixes the indexes: S0 is get_params(0), S1 is get_params(1), and
        // error messages list them in that order.
        c.add_serial_port("S0", "/dev/ttyS0", 50);
        c.add_serial_port("S1", "/dev/ttyS1", 50);
        lum::acl::context root;
        // The shell the sessions start from runs as uid 0. The guest's refusals show that the
        // rights of the user who logged in are what count.
        lum::acl::initialise_context(0, root);
        proto.set_auth_context(root);
        proto.environ_set("PS1", "[\\u \\W] $ ");
        c.register_commands(proto, "/serial", &the_users().rights, &the_users().rights);
    }

    std::ostringstream log;
    shell proto{0, "/", log};
    // Declared last and so destroyed first, before the shell that holds its commands.
    ss::config c;
};

std::string const general_help =
    "Serial Server help:\n\n"
    " help       : Command help. Try 'help <command>' for detailed help.\n\n"
    " status     : Display status of serial servers.\n\n"
    " enable     : Enable or disable a serial server.\n"
    " serial     : Edit serial port settings of a serial server.\n"
    " net        : Edit network settings of a serial server.\n"
    " options    : Set the options of a serial server.\n"
    " clear      : Clear the settings of a serial server.\n"
    " save       : Save serial server settings to persistent storage.\n"
    "\n restart    : restart a serial server.\n"
    "\n Please remember to save any changes.\n\n";

// The settings of a port nobody has touched. A full listing puts one more empty line between two
// servers, which is why a stopped S0 ahead of this text ends in three newlines and a started one
// in two.
std::string const s1_stopped =
    "SERIAL SERVER 'S1'\n"
    "        Enabled : no\n\n"
    "Serial Port Setup\n"
    "           Baud : 19200                        Bits : 8\n"
    "      Stop Bits : 1                          Parity : none\n"
    "   Flow Control : none\n\n"
    "Network Setup\n"
    "           Type : Client\n"
    "     IP Address : 0.0.0.0                   IP Port : 0\n\n"
    "Connection Information\n"
    "         Server : stopped\n\n";

std::string const names = "error: Invalid argument.\n       Valid serial server names are: S0 S1 \n";
// The answer of serial, net and clear while the server runs. The options command is not held back
// by this: its rows succeed on a started S0.
std::string const started =
    "error: Server S0 is currently started.\n"
    "       Use 'enable S0 no' to stop the server before editing settings.\n";
std::string const denied = "error: Permission denied.\n";

// Builds the table for S0. Keys are padded to 12 characters and values to 10, so "tba" gets nine
// spaces and "30" eight.
std::string options_table(char const* tba, char const* accept, char const* vmin, char const* vtime) {
    auto row = [](std::string key, std::string value, std::string text) {
        // resize() would also cut a longer text; "accept-new" has 10 characters and fits. The
        // parameters are copies, so the caller's strings keep their length.
        key.resize(12, ' ');
        value.resize(10, ' ');
        return key + value + text + "\n";
    };
    return "SERIAL SERVER 'S0'\nKey        Value     Description\n" +
           row("tba", tba, "Time between attempts when connecting") +
           row("accept-new", accept, "If listen, a new cnct takes over from old.") +
           row("vmin", vmin, "Min bytes from serial port") +
           row("vtime", vtime, "Interbyte timeout (in 0.1s)");
}

// The rows tell one story and cannot be reordered: S0 fails to start without network settings, is
// set up, started, refused edits, given options, restarted, stopped, edited again and saved.
TEST_F(CommandsTest, AnAdminEditsStartsAndSaves) {
    // Has to be free, since enabling S0 really opens a listener on it.
    unsigned short const port = lum::test::free_port();
    std::string const p = std::to_string(port);
    // Refused rows must leave nothing half applied: after "serial S0 1200 7 1 x n" the status row
    // still shows 9600 baud and 8 bits. Type and parity letters are taken in either case, as "L"
    // and "E" show. A tba of 0 is raised to 5, and an unknown option just prints the table.
    struct row {
        // Names the failing row, as the comparison itself sits on one line for the whole table.
        int line;
        std::string command;
        std::string shown;
    } const rows[] = {
        {__LINE__, "/serial/help", general_help},
        {__LINE__, "/serial/help nothing", general_help},
        {__LINE__, "/serial/enable S0", "error: Insufficient arguments.\n       Try 'help enable'\n"},
        {__LINE__, "/serial/enable S7 y", names},
        {__LINE__, "/serial/enable S0 maybe",
         "error: Invalid argument.\n       Must be 'y' for yes or 'n' for no.\n"
         "       Try 'help enable'.\n"},
        // no network settings: enabled, but it cannot start
        {__LINE__, "/serial/enable S0 y",
         "error: Couldn't start serial server S0\n       Verify network and serial settings.\n"},
        {__LINE__, "/serial/enable S0 n", ""},
        {__LINE__, "/serial/serial S0 9600", ""},
        {__LINE__, "/serial/serial S0 12000", "error: Invalid baud rate.\n       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S0 9600 7", "error: Insufficient arguments.\n       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S0 9600 9 1 n n",
         "error: Invalid argument.\n       Valid range for bits is 5 to 8.\n       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S0 9600 7 3 n n",
         "error: Invalid argument.\n       Valid range for stop is 1 to 2.\n       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S0 1200 7 1 x n",
         "error: Invalid argument.\n       Parity must be 'n' for none, 'e' for even or 'o' for odd.\n"
         "       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S0 1200 7 1 n z",
         "error: Invalid argument.\n       Flow control must be 'n' for none or 'h' for RTS/CTS, "
         "'s' for XON/XOFF or 'b' for both.\n       Try 'help serial'.\n"},
        {__LINE__, "/serial/serial S9 9600", names},
        {__LINE__, "/serial/net S0 l 127.0.0.1", "error: Insufficient arguments.\n       Try 'help net'.\n"},
        {__LINE__, "/serial/net S0 x 127.0.0.1 " + p,
         "error: Invalid argument.\n       Type must be 'c' for Client or 'l' for Listen\n"
         "       Try 'help net'\n"},
        {__LINE__, "/serial/net S0 l 127.0.1 " + p,
         "error: Invalid argument.\n       IP address must be in decimal dotted notation.\n"
         "       Try 'help net'\n"},
        {__LINE__, "/serial/net S0 l 0.0.0.0 65536",
         "error: Invalid argument.\n       Valid range for IP port is 0 to 65535.\n"
         "       Try 'help net'\n"},
        {__LINE__, "/serial/net S0 L 127.0.0.1 " + p, ""},
        {__LINE__, "/serial/enable S0 y", ""},
        {__LINE__, "/serial/serial S0 9600", started},
        {__LINE__, "/serial/net S0 c 127.0.0.1 1", started},
        {__LINE__, "/serial/clear S0", started},
        {__LINE__, "/serial/status",
         "SERIAL SERVER 'S0'\n"
         "        Enabled : yes\n\n"
         "Serial Port Setup\n"
         "           Baud : 9600                         Bits : 8\n"
         "      Stop Bits : 1                          Parity : none\n"
         "   Flow Control : none\n\n"
         "Network Setup\n"
         "           Type : Listen\n"
         "     IP Address : 127.0.0.1                 IP Port : " + p + "\n\n"
         "Connection Information\n"
         "         Server : started\n"
         "        Network : waiting...\n\n" + s1_stopped},
        {__LINE__, "/serial/options", "error: You must specify a serial server to change.\n"},
        {__LINE__, "/serial/options S0 tba", "error: Insufficient arguments.\n       Try 'help option'\n"},
        {__LINE__, "/serial/options S0", options_table("30", "no", "1", "0")},
        {__LINE__, "/serial/options S0 tba 0", options_table("5", "no", "1", "0")},
        {__LINE__, "/serial/options S0 accept-new maybe", "error: Valid options are 'y' or 'n'.\n"},
        {__LINE__, "/serial/options S0 accept-new y", options_table("5", "yes", "1", "0")},
        {__LINE__, "/serial/options S0 vmin 10", options_table("5", "yes", "10", "0")},
        {__LINE__, "/serial/options S0 vtime 5", options_table("5", "yes", "10", "5")},
        {__LINE__, "/serial/options S0 colour 5", options_table("5", "yes", "10", "5")},
        {__LINE__, "/serial/restart", "error: You must specify a serial server to restart.\n"},
        {__LINE__, "/serial/restart S0", ""},
        {__LINE__, "/serial/restart S1", "error: Couldn't restart serial server S1\n"},
        {__LINE__, "/serial/clear", "error: You must specify a serial server.\n       Try 'help clear'\n"},
        {__LINE__, "/serial/clear S7", names + "       Try 'help clear'\n"},
        {__LINE__, "/serial/enable S0 no", ""},
        {__LINE__, "/serial/serial S0 38400 7 2 E h", ""},
        {__LINE__, "/serial/save", "Settings written sucessfully.\n"},
    };
    session admin(proto, "admin", "s3cret");
    for (auto const& r : rows)
        EXPECT_EQ(admin.run(r.command), r.shown) << "row at line " << r.line;
    // Only the successful restart of S0 counts; the row for S1 fails because that server has no
    // network settings.
    EXPECT_EQ(c.get_params(0)->restarts, 1u);
    // From "serial S0 38400 7 2 E h": p=2 is even parity and f=1 is RTS/CTS. t and m come from the
    // vtime and vmin rows.
    EXPECT_STREQ(c.store().get("serserverS0ser")->get(), "b=38400;d=7;s=2;p=2;f=1;t=5;m=10");
    // e=0 after "enable S0 no", t=5 from the raised tba, a=1 from accept-new.
    EXPECT_STREQ(c.store().get("serserverS0global")->get(), "e=0;t=5;a=1");
    EXPECT_EQ(c.store().get("serserverS0net")->get(), "l=1;a=127.0.0.1;p=" + p);
    EXPECT_EQ(admin.run("/serial/clear S0"), "");
    // clear reaches the stored records without a save. It resets the line settings but keeps t and
    // m, which belong to the options.
    EXPECT_STREQ(c.store().get("serserverS0ser")->get(), "b=19200;d=8;s=1;p=0;f=0;t=5;m=10");
    // The std::string makes this compare text rather than two pointers.
    EXPECT_EQ(c.store().get("serserverS0net")->get(), std::string("l=0;a=0.0.0.0;p=0"));
}

// Compares only the beginning of each page, so the explanations further down may change freely. A
// guest asks, because help needs no write permission.
TEST_F(CommandsTest, HelpPagesStartWithTheirTitleAndUsage) {
    struct row {
        char const* command;
        std::string start;
    } const rows[] = {
        {"status", "Status help:\n\n status\n"},
        {"enable", "Enable Setting help:\n\n enable <server name> <y/n>\n"},
        {"serial", "Edit Serial Settings help:\n\n serial <server name> <baud rate> [<bits> <stop> "
                   "<parity> <flow>]\n"},
        {"net", "Edit Network Settings help:\n\n net <server name> <type> <ip> <port>\n"},
        {"clear", "Clear Settings help:\n\n clear <server name>\n"},
        {"save", "Save Settings help:\n\n save\n"},
        {"restart", "Retart Server help:\n\n restart <server name>\n"},
        {"options", "Options help:\n\n options <server name> [<option> <value>]\n"},
    };
    session guest(proto, "guest", "visitor");
    for (auto const& r : rows) {
        // substr() clamps to the length of the page, so a page that is too short fails the
        // comparison instead of throwing.
        std::string const shown = guest.run(std::string("/serial/help ") + r.command);
        EXPECT_EQ(shown.substr(0, r.start.size()), r.start) << r.command;
    }
}

// Reading commands answer a guest as they do an admin, and options is refused only when it is
// given a value. The status row comes last to show that the refused rows changed no setting; it
// lists both servers although S1 was named.
TEST_F(CommandsTest, AGuestReadsButChangesNothing) {
    struct row {
        int line;
        char const* command;
        std::string shown;
    } const rows[] = {
        {__LINE__, "/serial/help", general_help},
        {__LINE__, "/serial/enable S0 y", denied},
        {__LINE__, "/serial/serial S0 9600", denied},
        {__LINE__, "/serial/net S0 l 0.0.0.0 4001", denied},
        {__LINE__, "/serial/clear S0", denied},
        {__LINE__, "/serial/save", denied},
        {__LINE__, "/serial/restart S0", denied},
        {__LINE__, "/serial/options S0", options_table("30", "no", "1", "0")},
        {__LINE__, "/serial/options S0 tba 60", denied},
        {__LINE__, "/serial/options S0 accept-new y", denied},
        {__LINE__, "/serial/status S1",
         "SERIAL SERVER 'S0'\n"
         "        Enabled : no\n\n"
         "Serial Port Setup\n"
         "           Baud : 19200                        Bits : 8\n"
         "      Stop Bits : 1                          Parity : none\n"
         "   Flow Control : none\n\n"
         "Network Setup\n"
         "           Type : Client\n"
         "     IP Address : 0.0.0.0                   IP Port : 0\n\n"
         "Connection Information\n"
         "         Server : stopped\n\n\n" + s1_stopped},
    };
    session guest(proto, "guest", "visitor");
    for (auto const& r : rows)
        EXPECT_EQ(guest.run(r.command), r.shown) << "row at line " << r.line;
    // Still the value from before "options S0 tba 60" was refused.
    EXPECT_EQ(c.get_params(0)->retry_time, 30);
    EXPECT_FALSE(c.get_params(0)->accept_new);
    EXPECT_STREQ(c.store().get("serserverS0global")->get(), "");
}

// Run directly: the status of a session, a store of someone else's, and
// the records read again.
TEST_F(CommandsTest, StatusOfASessionAndReadingTheRecords) {
    std::ostringstream out;
    char status[] = "status";
    char* argv[] = {status, nullptr};
    // Without any serial port, status prints nothing at all.
    ss::config empty(fresh_base().c_str(), 3, 5000, true);
    empty.status(out, proto, 1, argv);
    EXPECT_EQ(out.str(), "");

    // Opened before the server starts, because the constructor throws away input waiting on the
    // line.
    line_end line;
    ss::server& s = *c.get_params(0);
    unsigned short const port = lum::test::free_port();
    set_net(s, true, "0.0.0.0", port);
    ASSERT_TRUE(s.make_service(c.waits()).start());
    socat peer(tcp_to(port, "127.0.0.3"));
    ASSERT_TRUE(eventually([&] { return session_up(s); }));
    peer.send("abc");
    // Three bytes one way and five the other, so counters that were swapped would show in the
    // status.
    EXPECT_EQ(line.receive(3), "abc");
    line.send("12345");
    EXPECT_EQ(peer.receive(5), "12345");
    // A disabled port disappears from the listing, which the search for 'S1' below relies on.
    c.disable_serial_port("S1");
    c.status(out, proto, 1, argv);
    std::string const shown = out.str();
    // Stops before the number, since the system picks the peer's port.
    std::string const from = "           From : 127.0.0.3                    Port : ";
    EXPECT_NE(shown.find("         Server : started\n"
                         "        Network : connected                Restarts : 0\n" + from),
              std::string::npos) << shown;
    EXPECT_NE(shown.find("   Ser bytes rx : 5                    Net bytes rx : 3\n"),
              std::string::npos) << shown;
    EXPECT_EQ(shown.find("'S1'"), std::string::npos);
    s.get_service()->stop();

    // a retry time below 10 is read back as 10; help without "save" for a
    // store the configuration does not own
    s.retry_time = 5;
    // The value travels from the fields to the elements, from there to the file, and back through
    // read(), which applies the lower limit.
    c.update_elements();
    ASSERT_TRUE(c.store().write(out, false, false));
    c.read();
    EXPECT_EQ(s.retry_time, 10);
    // Uses the store that belongs to c, so c has to outlive it.
    ss::config borrowed(c.store());
    char help[] = "help";
    char save[] = "save";
    char* help_save[] = {help, save, nullptr};
    std::ostringstream page;
    // With save missing, "help save" falls back to the general page.
    borrowed.help(page, proto, 2, help_save);
    std::string without_save = general_help;
    std::size_t const at = without_save.find(" save ");
    // The first " save " is the start of the command's line; the count runs up to and including
    // its newline.
    without_save.erase(at, without_save.find('\n', at) + 1 - at);
    EXPECT_EQ(page.str(), without_save);
}

}  // namespace
