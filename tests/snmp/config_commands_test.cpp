// The "/snmp" shell commands on a table of the daemon's kind (the daemon's
// store, 15 records, communities on, no "description"), run by an admin
// and by a guest through the shell's own parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/snmp/config.h"
#include "shell/capture.h"

namespace {

using lum::test::capture;

// The two callers differ in the rights the table fixture below gives them: uid 0 gets 7 and uid
// 200 gets 5, which lacks the bit of value 2. The tests expect that missing bit to turn away
// changes, while print, help and a bare use-loopback still answer.
constexpr unsigned admin_uid = 0;
constexpr unsigned guest_uid = 200;
// Records are not entries: a text too long for one record takes several, so these 15 can be used
// up by 8 entries, as in the full-table test below.
constexpr int records = 15;

// The handler takes no argument and so has no way to reach a test's locals; it leaves its trace
// here instead. The vector outlives each test, so a test that counts calls must clear it first.
std::vector<std::string> reconfigs;
void count_reconfig() { reconfigs.push_back("reconfig"); }

// Gives every table a store path of its own, so records of one table cannot turn up in another.
// The counter is raised before use: the first path is /tmp/snmp-commands-1/zel, the next
// /tmp/snmp-commands-2/zel.
std::string fresh_base() {
    static int n = 0;
    return "/tmp/snmp-commands-" + std::to_string(++n) + "/zel";
}

// One complete setup: output, prototype shell, store, rights and the SNMP table with its commands
// registered. Entries are put in directly through add(), not through a command, so a test's
// starting state depends neither on the parser nor on the rights. The result of add() is not
// checked here; tests that rely on a certain fill have to check it themselves.
struct table {
    // Each entry must end with a line break, because the loop below cuts off its last character
    // before add(), which refuses texts containing one. An empty string would make size() - 1 wrap
    // around, and a text without the break would lose its last letter.
    explicit table(std::vector<std::string> const& entries = {}, bool description = false,
                   int max = records)
        : store(proto, "/config", fresh_base(), 3, 5000, true, false, true),
          snmp(store, "/tmp", ".1.3.6.1.4.1.53864.1.5", description, max, true) {
        // The entries are keyed by the same uids that run() puts into the auth context; a uid
        // without an entry here would test something other than admin or guest.
        rights.create_entry(lum::acl::tag_user, admin_uid, 7);
        rights.create_entry(lum::acl::tag_user, guest_uid, 5);
        // The commands go into proto, not into a session, because run() makes a new session from
        // proto for every line. The rights object is passed by address, so it has to live as long
        // as the commands can be run.
        snmp.register_commands(proto, "/snmp", &rights, &rights);
        // written as entry_texts() shows them, with their line breaks
        for (auto const& e : entries)
            snmp.add(std::string_view(e).substr(0, e.size() - 1));
    }

    // Runs one command line as the given user and returns just what that command printed. Each
    // call makes a new session, so the user of one call does not carry over to the next; what
    // persists between calls is the table and its store.
    std::string run(char const* line, unsigned uid = admin_uid) {
        lum::acl::context who;
        who.uid = uid;
        lum::command::shell session(proto);
        session.redirect(out);
        session.set_auth_context(who);
        // Drops text left from construction or an earlier step, so that the take() after execute()
        // returns this command's output alone.
        out.take();
        session.execute(line, true);
        return out.take();
    }

    // The order of these members matters, since C++ constructs them as declared and destroys them
    // in reverse: proto needs out, store needs proto, and snmp needs store. Moving one above what
    // it refers to would hand out a reference to an object not yet built.
    capture out;
    lum::command::shell proto{0, "/", out};
    lum::configs::agent store;
    lum::acl::acl rights;
    lum::snmp::config snmp;
};

// Compared byte for byte, spacing and blank lines included. It is expected both as the answer to a
// plain help and after the "invalid command" line for an unknown topic. The reconfig command has a
// help topic but no line in this list.
std::string const summary =
    "SNMP Configuration help:\n\n"
    " help        : Command help. Try 'help <command>' for detailed help.\n\n"
    " print       : Print the SNMP configuration table.\n"
    " delete      : Delete an entry from the table.\n"
    "\n location    : Set the system location details.\n"
    " contact     : Set the system contact details.\n"
    " use-loopback: Set the agent's address to be the loopback address.\n"
    " name        : Set the system name.\n"
    " traps       : Set an address for trap sending.\n"
    " rocomm      : Set the read-only community string.\n"
    " rwcomm      : Set the read-write community string.\n"
    "\n Please remember to save any changes.\n\n";

// The expert folder has its own help with its own topics: add is known here and unknown to
// /snmp/help, and print the other way round. The line before the list for an unknown topic also
// differs, "help: Invalid command." without the topic's name.
std::string const expert_summary =
    "SNMP Configuration Expert help:\n\n"
    " help    : Command help. Try 'help <command>' for detailed help.\n\n"
    " add     : Add a raw entry to the end of the table.\n"
    " insert  : Insert a raw entry before an existing entry.\n\n";

// Shared ending of the topics whose command takes -b: location, contact, name, traps, rocomm,
// rwcomm and description. A change of wording here has to hold for all of them.
std::string const bottom =
    "\n If the -b option is not specified, the entry will be added to the\n"
    " bottom of the table.\n\n";

using entries = std::vector<std::string>;

// Each row gives the entries before, one command, its exact output and the entries after. Entry
// numbers start at 1. With one entry, "traps -b 1" puts the new one first, while -b 5, 0 or x
// print nothing and leave the table alone; delete and insert answer a bad number with the valid
// range instead. For location, "-b 1" is refused when entry 1 is the old location, since that
// entry would be removed before the new one could go in front of it.
TEST(SnmpCommands, CommandLinesAndTheTableAfter) {
    std::string const long_text(250, 'x');
    struct row {
        int line;
        entries before;
        char const* command;
        unsigned uid;
        std::string said;
        entries after;
    } const rows[] = {
        // replacing keywords move the new entry to the end
        {__LINE__, {"syslocation Old\n", "rocommunity ro\n"}, "/snmp/location Hall 3", admin_uid,
         "", {"rocommunity ro\n", "syslocation Hall 3\n"}},
        {__LINE__, {"syslocation Old\n"}, "/snmp/location -b 1 Hall", admin_uid,
         "error: you insert an entry that is automatically deleted first.\n",
         {"syslocation Old\n"}},
        {__LINE__, {}, "/snmp/contact \"Jo Bloggs\" 555", admin_uid, "",
         {"syscontact Jo Bloggs 555\n"}},
        {__LINE__, {}, "/snmp/name unit-7", admin_uid, "", {"sysname unit-7\n"}},
        {__LINE__, {}, "/snmp/rwcomm secret", admin_uid, "", {"rwcommunity secret\n"}},
        // traps add; -b inserts
        {__LINE__, {"trap2sink 10.0.0.1\n"}, "/snmp/traps 10.0.0.2 public 162", admin_uid, "",
         {"trap2sink 10.0.0.1\n", "trap2sink 10.0.0.2 public 162\n"}},
        {__LINE__, {"trap2sink 10.0.0.1\n"}, "/snmp/traps -b 1 10.0.0.2", admin_uid, "",
         {"trap2sink 10.0.0.2\n", "trap2sink 10.0.0.1\n"}},
        {__LINE__, {"trap2sink 10.0.0.1\n"}, "/snmp/traps -b 5 10.0.0.2", admin_uid, "",
         {"trap2sink 10.0.0.1\n"}},
        {__LINE__, {"trap2sink 10.0.0.1\n"}, "/snmp/traps -b 0 10.0.0.2", admin_uid, "",
         {"trap2sink 10.0.0.1\n"}},
        {__LINE__, {"trap2sink 10.0.0.1\n"}, "/snmp/traps -b x 10.0.0.2", admin_uid, "",
         {"trap2sink 10.0.0.1\n"}},
        {__LINE__, {}, "/snmp/traps -b", admin_uid, "error: You must specify an entry number.\n",
         {}},
        {__LINE__, {}, "/snmp/traps -x 10.0.0.2", admin_uid, "error: unknown option\n", {}},
        {__LINE__, {}, "/snmp/traps", admin_uid,
         "error: you must specify a string to be added.\n", {}},
        // delete
        {__LINE__, {"a\n", "b\n"}, "/snmp/delete 1", admin_uid, "", {"b\n"}},
        {__LINE__, {"a\n", "b\n"}, "/snmp/delete 0", admin_uid,
         "error: invalid entry number, valid range is 1 .. 2\n", {"a\n", "b\n"}},
        {__LINE__, {"a\n", "b\n"}, "/snmp/delete 3", admin_uid,
         "error: invalid entry number, valid range is 1 .. 2\n", {"a\n", "b\n"}},
        {__LINE__, {"a\n"}, "/snmp/delete", admin_uid,
         "error: delete needs an argument.\n       Try 'help delete'\n", {"a\n"}},
        {__LINE__, {}, "/snmp/delete 1", admin_uid, "error: there are no entries in the table.\n",
         {}},
        // use-loopback
        {__LINE__, {}, "/snmp/use-loopback", admin_uid, "off\n", {}},
        {__LINE__, {}, "/snmp/use-loopback maybe", admin_uid, "error: Invalid parameter.\n", {}},
        // expert
        {__LINE__, {"a\n"}, "/snmp/expert/add \"rocommunity6 x\"", admin_uid, "",
         {"a\n", "rocommunity6 x\n"}},
        {__LINE__, {"a\n"}, "/snmp/expert/add", admin_uid,
         "error: add needs an entry string to add.\n       Try 'help add'\n", {"a\n"}},
        {__LINE__, {"a\n", "b\n"}, "/snmp/expert/insert 2 \"c\"", admin_uid, "",
         {"a\n", "c\n", "b\n"}},
        {__LINE__, {"a\n", "b\n"}, "/snmp/expert/insert 3 \"c\"", admin_uid,
         "error: Invalid entry to insert before.\n       Valid range is 1 ... 2\n",
         {"a\n", "b\n"}},
        {__LINE__, {"a\n"}, "/snmp/expert/insert 1", admin_uid,
         "error: Insert needs arguments.\n       Try 'help insert'\n", {"a\n"}},
        {__LINE__, {}, "/snmp/reconfig", admin_uid, "error: not reconfig handler is registered.\n",
         {}},
        // guests: every change refused, with each command's own spelling
        {__LINE__, {"a\n"}, "/snmp/location Hall", guest_uid, "error: Permisssion denied.\n",
         {"a\n"}},
        {__LINE__, {"a\n"}, "/snmp/delete 1", guest_uid, "error: Permission denied.\n", {"a\n"}},
        {__LINE__, {"a\n"}, "/snmp/use-loopback on", guest_uid, "error: Permisssion denied.\n",
         {"a\n"}},
        {__LINE__, {"a\n"}, "/snmp/use-loopback", guest_uid, "off\n", {"a\n"}},
        {__LINE__, {"a\n"}, "/snmp/expert/add \"b\"", guest_uid, "error: Permission denied.\n",
         {"a\n"}},
        {__LINE__, {"a\n"}, "/snmp/expert/insert 1 \"b\"", guest_uid,
         "error: Permission denied.\n", {"a\n"}},
        // control characters never reach a record
        {__LINE__, {}, "/snmp/location \"Hall\x1brwcommunity x\"", admin_uid,
         "error: Invalid parameter.\n", {}},
        {__LINE__, {}, "/snmp/expert/add \"a\tb\"", admin_uid, "error: Invalid parameter.\n", {}},
        {__LINE__, {"a\n"}, "/snmp/expert/insert 1 \"b\x1b\"", admin_uid,
         "error: Invalid parameter.\n", {"a\n"}},
    };
    for (auto const& r : rows) {
        // A new table for every row keeps rows independent, so they can be reordered or added
        // without touching the others.
        table t(r.before);
        // The row's own __LINE__ goes into the message because every failure would otherwise point
        // at this one loop line.
        EXPECT_EQ(t.run(r.command, r.uid), r.said) << "row at line " << r.line;
        // Checked for refused commands too: an error message alone would not show that the table
        // stayed as it was.
        EXPECT_EQ(t.snmp.entry_texts(), r.after) << "row at line " << r.line;
    }
}

// Fills the table to the last record and checks that a replacement that does not fit loses
// nothing. An entry of 200 characters and its line break is 201, which is more than the 195 a
// record holds, so it takes two; seven of them take 14, and the old location takes the fifteenth.
TEST(SnmpCommands, AFullTableKeepsTheEntryItWouldReplace) {
    // 14 records used by 7 two-record entries and the old location.
    std::string const two_records(200, 'y');
    entries before(7, two_records + "\n");
    before.push_back("syslocation Old\n");
    table t(before);
    // Must hold before going on: with even one record free, the long location would fit and the
    // rest of the test would prove nothing.
    ASSERT_EQ(t.snmp.cfg_elements_used(), 15u);
    // 196 characters need two records; deleting the old one frees one
    std::string const line = "/snmp/location " + std::string(184, 'z');
    // "syslocation " has 12 characters, and 12 + 184 = 196, one more than a record holds.
    EXPECT_EQ(t.run(line.c_str()), "error: No room for entry.\n");
    // Compares the whole table, so the old location must still be there and in its old place, not
    // removed and added again elsewhere.
    EXPECT_EQ(t.snmp.entry_texts(), before);
    // one that fits where the old one was replaces it
    EXPECT_EQ(t.run("/snmp/location New"), "");
    // One record freed and one taken leaves the table full again, which the next three commands
    // depend on.
    EXPECT_EQ(t.snmp.entry_texts().back(), "syslocation New\n");
    EXPECT_EQ(t.run("/snmp/traps 10.0.0.9"), "error: No room for entry.\n");
    EXPECT_EQ(t.run("/snmp/expert/add \"x\""), "error: No room for entry.\n");
    // Entry 1 exists, so the number is valid and the refusal is for lack of room; insert words
    // this differently from add.
    EXPECT_EQ(t.run("/snmp/expert/insert 1 \"x\""), "error: Not enough room in table.\n");
}

// The middle entry spans two records, to show that print numbers entries and not records: the
// rwcommunity line starts in the fourth record but is printed as 3.
TEST(SnmpCommands, PrintShowsCommunitiesOnlyToWriters) {
    std::string const long_text(200, 'q');
    table t({"rocommunity harbow\n", "syslocation " + long_text + "\n", "rwcommunity mendolk\n"});
    std::string const location = "syslocation " + long_text + "\n";
    // The two substr() parts join to the unchanged text. The cut at 195 marks where the first
    // record ends, and no break or number may appear there.
    EXPECT_EQ(t.run("/snmp/print"), "  1: rocommunity harbow\n  2: " + location.substr(0, 195) +
                                        location.substr(195) + "  3: rwcommunity mendolk\n");
    // Just the community value gives way to "(hidden)"; the keyword, the numbering and the long
    // location stay the same for a guest.
    EXPECT_EQ(t.run("/snmp/print", guest_uid),
              "  1: rocommunity (hidden)\n  2: " + location + "  3: rwcommunity (hidden)\n");
    table empty;
    EXPECT_EQ(empty.run("/snmp/print"),
              "error: There are no entries in the table. The table is empty.\n");
}

// Fixes every help text exactly, odd spellings included, so correcting a word in the command's
// text means changing it here as well.
TEST(SnmpCommands, HelpTopicsByteForByte) {
    struct row {
        char const* command;
        std::string said;
    } const rows[] = {
        {"/snmp/help", summary},
        {"/snmp/help print",
         "Print help\n\n print\n\n This command prints the current configuration table. Each "
         "entry\n is preceeded by its entry number.\n\n"},
        {"/snmp/help delete",
         "Delete help\n\n delete <entry> \n \n This command deletes an entry from the table.\n"
         "  <entry> : The number of the entry to be deleted.\n\n"},
        {"/snmp/help location",
         "Location help\n\n location [<-b entry_num>] <location details> \n\n This command adds "
         "a system location entry to the table.\n <-b entry-num>     : Insert this entry before "
         "entry-num.\n <location details> : Location details to be added.\n" + bottom},
        {"/snmp/help contact",
         "Contact help\n\n contact [<-b entry_num>] <contact details> \n\n This command adds "
         "system contact details to the table.\n <-b entry-num>    : Insert this entry before "
         "entry-num.\n <contact details> : Contact details to be added.\n" + bottom},
        {"/snmp/help use-loopback",
         "Use loopback help\n\n use-loopback [on | off]\n\n This command specifies that the UDP "
         "local address is to be the\n loopback interfaces' address\n\n"},
        {"/snmp/help name",
         "Name help\n\n name [<-b entry_num>] <name> \n\n This command adds the name string to "
         "the table\n <-b entry-num> : Insert this entry before entry-num.\n <name>         : "
         "The system name.\n" + bottom},
        {"/snmp/help traps",
         "Traps help\n\n traps [<-b entry_num>] <IP address> [<community> [<port>]]\n\n This "
         "command adds an address for traps sending to the table\n <-b entry_num> : Insert this "
         "entry before entry_num.\n <IP address>   : The address of the trap destination.\n "
         "<community>    : An optional community string.\n <port>         : An optional port "
         "number.\n" + bottom},
        {"/snmp/help rocomm",
         "Read-only Community String help\n\n rocomm [<-b entry_num>] <community>\n\n This "
         "command adds a read-only community string to the table\n <-b entry_num> : Insert this "
         "entry before entry_num.\n <community>    : The community string.\n" + bottom},
        {"/snmp/help rwcomm",
         "Read-Write Community String help\n\n rwcomm [<-b entry_num>] <community>\n\n This "
         "command adds a read-write community string to the table\n <-b entry_num> : Insert "
         "this entry before entry_num.\n <community>    : The community string.\n" + bottom},
        {"/snmp/help reconfig",
         "Reconfig help\n\n reconfig\n\n This command reinitialises the SNMP server with the "
         "configuration\n currently in the table.\n\n"},
        // not offered by a table on the daemon's store
        {"/snmp/help save", "help: invalid command: save\n" + summary},
        {"/snmp/help description", "help: invalid command: description\n" + summary},
        {"/snmp/help add", "help: invalid command: add\n" + summary},
        {"/snmp/expert/help", expert_summary},
        {"/snmp/expert/help add",
         "Add help\n\n add <entry string> \n\n This command adds a new entry to the bottom of "
         "the table.\n  <entry string> : String to be added.\n                   Must be "
         "contained within \"double quotes\" \n \n"},
        {"/snmp/expert/help insert",
         "Insert help\n\n insert <before> <entry string> \n\n This command inserts a new entry "
         "before an existing entry.\n  <before> : The number of the entry before which the new "
         "entry \n             is to be inserted\n  <entry string>  : String to be added.\n"
         "                    Must be contained within \"double quotes\" \n\n"},
        {"/snmp/expert/help print", "help: Invalid command.\n" + expert_summary},
    };
    table t;
    for (auto const& r : rows) {
        EXPECT_EQ(t.run(r.command), r.said) << r.command;
        // Help needs no write right, so the guest must get the same bytes as the admin.
        EXPECT_EQ(t.run(r.command, guest_uid), r.said) << r.command << " as guest";
    }
    // with the description command, its topic (and its typo) and its line
    table d({}, true);
    // A second table built with the description flag on; the flag adds the topic, the summary line
    // and the command together.
    EXPECT_EQ(d.run("/snmp/help description"),
              "Description help\n\n description [<-b entry_num>] <description> \n\n This command "
              "adds the name string to the table\n <-b entry-num> : Insert this entry before "
              "entry-num.\n <description>  : The system's decsription..\n" + bottom);
    // Searching for both lines as one string also checks their order: description directly after
    // name.
    EXPECT_NE(d.run("/snmp/help").find(" name        : Set the system name.\n"
                                       " description : Set the system name.\n"),
              std::string::npos);
    EXPECT_EQ(d.run("/snmp/description A unit"), "");
    // The command is called description, but the entry is stored under the snmpd keyword sysdescr.
    EXPECT_EQ(d.snmp.entry_texts(), entries{"sysdescr A unit\n"});
    // the daemon's table has no such command
    EXPECT_EQ(t.run("/snmp/description A unit").find("sysdescr"), std::string::npos);
    // Covers all the help calls above as well as the refused description: none of them may add an
    // entry.
    EXPECT_TRUE(t.snmp.entry_texts().empty());
}

// Follows the loopback setting from the command to the stored value, "1" for on and "0" for off,
// then checks that reconfig reaches the registered handler.
TEST(SnmpCommands, UseLoopbackAndReconfig) {
    table t;
    EXPECT_EQ(t.run("/snmp/use-loopback on"), "");
    EXPECT_EQ(t.snmp.use_loopback_value(), "1");
    EXPECT_EQ(t.run("/snmp/use-loopback"), "on\n");
    // A second argument brings no error message. The value is not checked until after the plain
    // off that follows.
    EXPECT_EQ(t.run("/snmp/use-loopback on off"), "");
    EXPECT_EQ(t.run("/snmp/use-loopback off"), "");
    EXPECT_EQ(t.snmp.use_loopback_value(), "0");

    reconfigs.clear();
    t.snmp.register_reconfig_handler(count_reconfig);
    EXPECT_EQ(t.run("/snmp/location Hall", admin_uid), "");
    // Run as the guest on purpose: reconfig changes no entry and is expected to work without the
    // write right.
    EXPECT_EQ(t.run("/snmp/reconfig", guest_uid), "");
    // Two commands ran since the clear, and one call is expected: changing the location does not
    // reconfigure by itself.
    EXPECT_EQ(reconfigs.size(), 1u);
    // no default communities are set here, so the build added none
    EXPECT_EQ(t.snmp.entry_texts(),
              (entries{"syslocation Hall\n"}));
}

}  // namespace
