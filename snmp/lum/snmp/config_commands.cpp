// The table's shell commands: "/snmp" and "/snmp/expert" in the daemon.
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/snmp/config.h"
#include "lum/snmp/mib/scalar.h"
#include "lum/snmp/mib/sets.h"
#include "lum/snmp/mib/table.h"
#include "lum/snmp/text.h"

namespace lum::snmp {

namespace {

using command = void (config::*)(std::ostream&, lum::command::shell&, int, char**);

// Positions in the table's list of items.
enum items : std::size_t {
    // These values index items_ in config, whose 17 slots run from item_help at 0 to item_mib at
    // 16. A new position also needs that array enlarged.
    item_help,
    item_print,
    item_delete,
    item_save,
    item_location,
    item_contact,
    item_name,
    item_use_loopback,
    item_description,
    item_traps,
    item_rocomm,
    item_rwcomm,
    item_expert_help,
    item_add,
    item_insert,
    item_reconfig,
    item_mib,
};

// One command: its slot in items_, its name within its node, its handler, and whether it goes
// under the expert node. Two rows may share a label, as the two "help" rows do, because they go
// into different nodes. The exact type of `member` is what picks the shell overload of del, add
// and insert rather than the one that edits the table.
struct command_row {
    items position;
    char const* label;
    command member;
    bool expert;
};

// In the order they go into their nodes.
constexpr command_row command_rows[] = {
    {item_help, "help", &config::help, false},
    {item_print, "print", &config::print, false},
    {item_delete, "delete", &config::del, false},
    {item_save, "save", &config::save, false},
    {item_location, "location", &config::generic, false},
    {item_contact, "contact", &config::generic, false},
    {item_name, "name", &config::generic, false},
    {item_use_loopback, "use-loopback", &config::exec_use_loopback, false},
    {item_description, "description", &config::generic, false},
    {item_traps, "traps", &config::generic, false},
    {item_rocomm, "rocomm", &config::generic, false},
    {item_rwcomm, "rwcomm", &config::generic, false},
    {item_reconfig, "reconfig", &config::reconfig, false},
    {item_expert_help, "help", &config::exp_help, true},
    {item_add, "add", &config::add, true},
    {item_insert, "insert", &config::insert, true},
    {item_mib, "mib", &config::mib_vars, true},
};

// The value commands' keywords; only "traps" adds without replacing.
struct keyword_row {
    // Compared with the base name of argv[0] in generic(), so it must match the command's label in
    // command_rows.
    char const* command;
    char const* keyword;
    // When true, the first existing entry with this keyword is deleted before the new one is
    // appended, and -b is refused.
    bool replaces;
};
// Each label bound to config::generic needs a row here, since generic() returns without a word
// when it finds none.
constexpr keyword_row keyword_rows[] = {
    {"location", "syslocation", true},   {"contact", "syscontact", true},
    {"name", "sysname", true},           {"description", "sysdescr", true},
    {"rocomm", "rocommunity", true},     {"rwcomm", "rwcommunity", true},
    {"traps", "trap2sink", false},
};

// A minimum width: entry 7 is printed as "  7: " and entry 12 as " 12: ", which keeps the texts
// aligned.
constexpr int number_width = 3;   // print's entry numbers
// Also a minimum, padded on the left; a name of 30 characters or more is printed whole and touches
// the column before it.
constexpr int mib_name_width = 30;
constexpr int mib_names_per_line = 2;

// The summary is cut into pieces so that help() can leave out the lines of commands this table
// does not offer.
char const* const summary_head =
    "SNMP Configuration help:\n\n"
    " help        : Command help. Try 'help <command>' for detailed help.\n\n"
    " print       : Print the SNMP configuration table.\n"
    " delete      : Delete an entry from the table.\n";
char const* const summary_save = " save        : Save the configuration.\n";
char const* const summary_values =
    "\n location    : Set the system location details.\n"
    " contact     : Set the system contact details.\n"
    " use-loopback: Set the agent's address to be the loopback address.\n"
    " name        : Set the system name.\n";
char const* const summary_description = " description : Set the system name.\n";
char const* const summary_traps = " traps       : Set an address for trap sending.\n";
char const* const summary_communities =
    " rocomm      : Set the read-only community string.\n"
    " rwcomm      : Set the read-write community string.\n";
char const* const summary_tail = "\n Please remember to save any changes.\n\n";

char const* const expert_summary =
    "SNMP Configuration Expert help:\n\n"
    " help    : Command help. Try 'help <command>' for detailed help.\n\n"
    " add     : Add a raw entry to the end of the table.\n"
    " insert  : Insert a raw entry before an existing entry.\n\n";

// Shared ending for the topics whose value_tail is set; it closes the text with the blank line
// those topics lack.
char const* const value_help_tail =
    "\n If the -b option is not specified, the entry will be added to the\n"
    " bottom of the table.\n\n";

// What a table must have for a help topic to be shown. The conditions match those
// register_commands() uses to leave commands out, so a change to one needs the same change to the
// other.
enum class topic_needs { nothing, own_agent, description, communities };

struct topic_row {
    char const* topic;
    topic_needs needs;
    char const* text;
    bool value_tail;   // followed by value_help_tail
};

// Topics of the ordinary node only; the expert ones are handled in exp_help(). A name without a
// row, such as "help" itself, gets the invalid-command message and then the summary.
constexpr topic_row topic_rows[] = {
    {"print", topic_needs::nothing,
     "Print help\n\n print\n\n This command prints the current configuration table. Each entry\n"
     " is preceeded by its entry number.\n\n",
     false},
    {"delete", topic_needs::nothing,
     "Delete help\n\n delete <entry> \n \n This command deletes an entry from the table.\n"
     "  <entry> : The number of the entry to be deleted.\n\n",
     false},
    {"save", topic_needs::own_agent,
     "Save help\n\n save [<-n>]\n\n This command saves the current configuration. If the -n "
     "option\n is provided the save command will see if any changes have been\n made and not "
     "save the changes.\n\n",
     false},
    {"location", topic_needs::nothing,
     "Location help\n\n location [<-b entry_num>] <location details> \n\n This command adds a "
     "system location entry to the table.\n <-b entry-num>     : Insert this entry before "
     "entry-num.\n <location details> : Location details to be added.\n",
     true},
    {"contact", topic_needs::nothing,
     "Contact help\n\n contact [<-b entry_num>] <contact details> \n\n This command adds system "
     "contact details to the table.\n <-b entry-num>    : Insert this entry before entry-num.\n"
     " <contact details> : Contact details to be added.\n",
     true},
    {"use-loopback", topic_needs::nothing,
     "Use loopback help\n\n use-loopback [on | off]\n\n This command specifies that the UDP "
     "local address is to be the\n loopback interfaces' address\n\n",
     false},
    {"name", topic_needs::nothing,
     "Name help\n\n name [<-b entry_num>] <name> \n\n This command adds the name string to the "
     "table\n <-b entry-num> : Insert this entry before entry-num.\n <name>         : The "
     "system name.\n",
     true},
    {"description", topic_needs::description,
     "Description help\n\n description [<-b entry_num>] <description> \n\n This command adds "
     "the name string to the table\n <-b entry-num> : Insert this entry before entry-num.\n"
     " <description>  : The system's decsription..\n",
     true},
    {"traps", topic_needs::nothing,
     "Traps help\n\n traps [<-b entry_num>] <IP address> [<community> [<port>]]\n\n This command "
     "adds an address for traps sending to the table\n <-b entry_num> : Insert this entry "
     "before entry_num.\n <IP address>   : The address of the trap destination.\n <community>  "
     "  : An optional community string.\n <port>         : An optional port number.\n",
     true},
    {"rocomm", topic_needs::communities,
     "Read-only Community String help\n\n rocomm [<-b entry_num>] <community>\n\n This command "
     "adds a read-only community string to the table\n <-b entry_num> : Insert this entry "
     "before entry_num.\n <community>    : The community string.\n",
     true},
    {"rwcomm", topic_needs::communities,
     "Read-Write Community String help\n\n rwcomm [<-b entry_num>] <community>\n\n This "
     "command adds a read-write community string to the table\n <-b entry_num> : Insert this "
     "entry before entry_num.\n <community>    : The community string.\n",
     true},
    {"reconfig", topic_needs::nothing,
     "Reconfig help\n\n reconfig\n\n This command reinitialises the SNMP server with the "
     "configuration\n currently in the table.\n\n",
     false},
};

char const* const add_help =
    "Add help\n\n add <entry string> \n\n This command adds a new entry to the bottom of the "
    "table.\n  <entry string> : String to be added.\n                   Must be contained "
    "within \"double quotes\" \n \n";
char const* const insert_help =
    "Insert help\n\n insert <before> <entry string> \n\n This command inserts a new entry "
    "before an existing entry.\n  <before> : The number of the entry before which the new "
    "entry \n             is to be inserted\n  <entry string>  : String to be added.\n"
    "                    Must be contained within \"double quotes\" \n\n";

// The messages carry no line break; the code that prints them adds it.
char const* const permission_denied = "error: Permission denied.";
// (sic) the value commands' and use-loopback's refusal
char const* const permisssion_denied = "error: Permisssion denied.";
char const* const invalid_parameter = "error: Invalid parameter.";
char const* const no_room = "error: No room for entry.";

// Asks for the write right of the shell the command was typed in. Commands that change or save the
// table stop when it is missing, while print() still runs but hides the communities.
bool may_write(lum::command::shell& sh) { return sh.access_allowed(lum::acl::perm_write); }

// The digits of a decimal entry number, or -1.
int entry_number(char const* text) {
    // strtol leaves `end` at the first character it did not use, which is how text after the
    // digits is noticed.
    char* end = nullptr;
    long const n = std::strtol(text, &end, 10);
    // No digits, trailing text, a negative number and one too large for int all give -1: "12"
    // gives 12, while "12a", "" and "-3" give -1. The upper bound matters where long is wider than
    // int, as the cast below would otherwise change the value. Zero passes, so callers must still
    // check the range.
    if (end == text || *end || n < 0 || n > 0x7fffffff)
        return -1;
    return static_cast<int>(n);
}

// Works for any object with get_name(), so scalars and tables share it. It ends without a line
// break, which the caller has to write.
template <typename Object>
void list_names(std::ostream& out, std::vector<Object*> const& objects) {
    int n = 0;
    for (auto* o : objects) {
        // The break comes before the 1st, 3rd, 5th name and so on, so the caller's heading keeps a
        // line to itself. Three names give two lines, and an empty list writes nothing.
        if (n++ % mib_names_per_line == 0)
            out << '\n';
        out << std::setw(mib_name_width) << o->get_name();
    }
}

}  // namespace

// Works in two passes: first the offered commands are made in items_, then each node is created
// and filled from it. A failure on the expert node returns false but leaves the ordinary node and
// its commands in place.
bool config::register_commands(lum::command::shell& shell, std::string path,
                               lum::acl::acl* node_acl, lum::acl::acl* item_acl) {
    path_ = std::move(path);
    for (auto const& row : command_rows) {
        // A skipped command leaves its slot null, and the second pass takes a null slot to mean
        // "not offered".
        if (row.position == item_description && !description_command_)
            continue;
        if ((row.position == item_rocomm || row.position == item_rwcomm) && !communities_)
            continue;
        items_[row.position] = std::make_unique<lum::command::item_handler<config>>(
            row.label, *this, row.member, item_acl);
    }
    // Built from path_ because `path` has already been moved from.
    std::string const expert = path_ + "/expert";
    // The ordinary node comes first, as the expert node lies beneath it.
    for (bool in_expert : {false, true}) {
        std::string const& node = in_expert ? expert : path_;
        if (!shell.mknode(node.c_str(), true)) {
            std::cout << "lum::snmp::config: warning: cannot create command path: " << node
                      << std::endl;
            return false;
        }
        shell.set_node_acl(node.c_str(), node_acl);
        for (auto const& row : command_rows) {
            if (row.expert != in_expert || !items_[row.position])
                continue;
            // On the daemon's store the records are saved with the rest of that store, so the save
            // item is made but not put into the node.
            if (row.position == item_save && !owns_agent())
                continue;
            shell.insert(*items_[row.position], node.c_str());
        }
    }
    return true;
}

// With a known topic only that topic's text is shown. An unknown one, or one for a command this
// table lacks, gets an error line followed by the summary.
void config::help(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    // Looks at the table's settings, not at items_, so the answer does not depend on
    // register_commands() having run.
    auto offered = [&](topic_needs needs) {
        switch (needs) {
        case topic_needs::own_agent: return owns_agent();
        case topic_needs::description: return description_command_;
        case topic_needs::communities: return communities_;
        case topic_needs::nothing: break;
        }
        return true;
    };
    if (argc > 1) {
        for (auto const& row : topic_rows) {
            // A topic that is not offered is passed over like a name that does not match: on the
            // daemon's store "help save" ends as an invalid command.
            if (std::strcmp(row.topic, argv[1]) != 0 || !offered(row.needs))
                continue;
            out << row.text;
            if (row.value_tail)
                out << value_help_tail;
            return;
        }
        out << "help: invalid command: " << argv[1] << '\n';
    }
    out << summary_head;
    if (owns_agent())
        out << summary_save;
    out << summary_values;
    if (description_command_)
        out << summary_description;
    out << summary_traps;
    if (communities_)
        out << summary_communities;
    out << summary_tail;
}

// Unlike help(), this needs no table of topics or conditions, since the expert commands are the
// same for every table. An unknown topic falls through to the summary.
void config::exp_help(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "add") == 0) {
            out << add_help;
            return;
        }
        if (std::strcmp(argv[1], "insert") == 0) {
            out << insert_help;
            return;
        }
        out << "help: Invalid command.\n";
    }
    out << expert_summary;
}

void config::print(std::ostream& out, lum::command::shell& sh, int, char**) {
    // The communities are the agent's passwords: the read-write one
    // drives the outputs.  Only a user who may change them sees them.
    bool const show_communities = may_write(sh);
    // Held while the list is taken and printed; the mutex is recursive, so records() may take it
    // again.
    lum::os::mutex_guard g(mutex_);
    auto const list = records();
    if (list.empty()) {
        out << "error: There are no entries in the table. The table is empty.\n";
        return;
    }
    // Stays set across an entry's continuation records, which carry entry number 0. A community
    // entry of 400 characters takes three records (195, 195, then 10 and the line break); without
    // this flag the last two would be printed after the first was hidden.
    bool hiding = false;
    for (auto const& r : list) {
        if (r.entry) {
            out << std::setw(number_width) << r.entry << ": ";
            hiding = false;
            if (!show_communities) {
                for (char const* keyword : {"rocommunity", "rwcommunity"}) {
                    // Looking at the first record is enough, since either keyword is far shorter
                    // than the 195 characters a record holds.
                    if (begins_with_word(r.value, keyword)) {
                        out << keyword << " (hidden)\n";
                        hiding = true;
                    }
                }
            }
        }
        // The line break is part of the stored text and comes with the entry's last record, so
        // none is added here. A hidden entry has already written its own.
        if (!hiding)
            out << r.value;
    }
}

void config::del(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh)) {
        out << permission_denied << '\n';
        return;
    }
    if (argc < 2) {
        out << "error: delete needs an argument.\n       Try 'help delete'\n";
        return;
    }
    // Covers the count, the range check and the deletion, so the number still means the same entry
    // when it is deleted.
    lum::os::mutex_guard g(mutex_);
    int const entries = true_entries();
    if (entries == 0) {
        out << "error: there are no entries in the table.\n";
        return;
    }
    int const n = entry_number(argv[1]);
    // The -1 that entry_number() gives for malformed text is caught by the lower bound.
    if (n < 1 || n > entries) {
        out << "error: invalid entry number, valid range is 1 .. " << entries << '\n';
        return;
    }
    // Entry numbers are positions, so those after `n` drop by one. To delete entries 3 and 5,
    // delete 5 first.
    del(n);
}

void config::save(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh)) {
        out << permission_denied << '\n';
        return;
    }
    // Every argument is checked before anything is done, so a bad option after -n stops the
    // command too.
    bool dry = false;
    for (int i = 1; i < argc; ++i) {
        // Only the first two characters are compared, so any argument beginning with "-n" selects
        // the check without saving.
        if (std::strncmp(argv[i], "-n", 2) != 0) {
            out << "error: invalid option:" << argv[i] << '\n';
            return;
        }
        dry = true;
    }
    lum::os::mutex_guard g(mutex_);
    if (dry) {
        // modified() wants a stream; what it writes there is dropped and only the one-line verdict
        // reaches the user.
        std::ostringstream ignored;
        out << (agent_.modified(false, ignored) ? "Configuration modified.\n"
                                                : "Configuration not modified.\n");
        return;
    }
    out << (agent_.write(out, false, false) ? "Configuration saved.\n"
                                            : "Configuration save failed.\n");
}

// Serves location, contact, name, description, traps, rocomm and rwcomm, telling them apart by the
// name they were called with. The arguments are joined into one entry, so "location Hall 3" stores
// "syslocation Hall 3". Nothing in the table changes until the options, the text and the room have
// all been checked.
void config::generic(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh)) {
        out << permisssion_denied << '\n';
        return;
    }
    // The rows hold bare command names, so any leading path in argv[0] has to go first.
    char const* const name = lum::command::shell::basename(argv[0]);
    keyword_row const* kind = nullptr;
    for (auto const& row : keyword_rows)
        if (std::strcmp(row.command, name) == 0)
            kind = &row;
    if (!kind)
        return;
    bool inserting = false;
    int before = 0;   // with -b; out of range (0, not a number) adds nothing
    int i = 1;
    // Options are taken only ahead of the value. A first word such as "-5" is therefore refused as
    // an unknown option, but a dash in a later word is plain text. If -b is repeated, the last one
    // counts.
    while (i < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "-b") != 0) {
            out << "error: unknown option\n";
            return;
        }
        if (i + 1 >= argc) {
            out << "error: You must specify an entry number.\n";
            return;
        }
        inserting = true;
        before = entry_number(argv[i + 1]);
        i += 2;
    }
    if (i >= argc) {
        out << "error: you must specify a string to be added.\n";
        return;
    }
    std::string line = kind->keyword;
    for (; i < argc; ++i) {
        // A line break inside a value would close the entry early and turn the rest into another
        // line of snmpd.conf.
        if (has_control_character(argv[i])) {
            out << invalid_parameter << '\n';
            return;
        }
        line += ' ';
        line += argv[i];
    }
    // Deleting the old entry first could shift the number the user gave, so -b works only for a
    // keyword that does not replace, which is "traps".
    if (inserting && kind->replaces) {
        out << "error: you insert an entry that is automatically deleted first.\n";
        return;
    }
    // Held to the end, so no other thread can use the room between the check, the deletion and the
    // addition.
    lum::os::mutex_guard g(mutex_);
    // Room first, counting what the replaced entry frees: a user's entry
    // is never given up for one that does not fit.
    int const old = kind->replaces ? find_keyword(kind->keyword) : -1;
    // On a full table, replacing a one-record entry by another one-record line passes because one
    // record is counted as freed. A line that needs two is refused and the old entry stays.
    if (!fits(line, old > 0 ? span_of(old) : 0)) {
        out << no_room << '\n';
        return;
    }
    // Only the first entry with the keyword goes; a second one, added through the expert commands,
    // would remain. The new entry goes to the end, not to the old one's place.
    if (old > 0)
        del(old);
    // An entry number out of range adds nothing, as before.
    if (inserting)
        insert(before, std::string_view(line));
    else
        add(std::string_view(line));
}

// Without an argument it reports the setting and needs no write right; changing it does. Only the
// stored value changes here, and snmpd.conf is written again by a later build(), for example
// through reconfig.
void config::exec_use_loopback(std::ostream& out, lum::command::shell& sh, int argc,
                               char** argv) {
    if (argc == 1) {
        // The setting is stored as text and read as a number, so "0", an empty value or one
        // without leading digits shows as off.
        out << (std::strtol(use_loopback_value().c_str(), nullptr, 10) != 0 ? "on\n" : "off\n");
        return;
    }
    if (argc != 2)
        return;
    if (!may_write(sh)) {
        out << permisssion_denied << '\n';
        return;
    }
    if (std::strcmp(argv[1], "on") == 0)
        set_use_loopback_value("1");
    else if (std::strcmp(argv[1], "off") == 0)
        set_use_loopback_value("0");
    else
        out << invalid_parameter << '\n';
}

void config::reconfig(std::ostream& out, lum::command::shell&, int, char**) {
    // Tested before build(), so without a handler snmpd.conf is left as it was.
    if (!reconfig_handler_) {
        out << "error: not reconfig handler is registered.\n";
        return;
    }
    {
        // The block ends before the handler is called, so this function does not hold the table's
        // mutex while the agent re-reads its file.
        lum::os::mutex_guard g(mutex_);
        build(false);
    }
    reconfig_handler_();
}

// Takes the whole entry from argv[1], keyword included, and ignores further arguments; that is why
// an entry with blanks must be quoted.
void config::add(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh)) {
        out << permission_denied << '\n';
        return;
    }
    if (argc < 2) {
        out << "error: add needs an entry string to add.\n       Try 'help add'\n";
        return;
    }
    // The table's own add() answers false both for a line break and for lack of room. Refusing
    // control characters first leaves lack of room as the reason for a false below.
    if (has_control_character(argv[1])) {
        out << invalid_parameter << '\n';
        return;
    }
    lum::os::mutex_guard g(mutex_);
    if (!add(std::string_view(argv[1])))
        out << no_room << '\n';
}

void config::insert(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh)) {
        out << permission_denied << '\n';
        return;
    }
    if (argc < 3) {
        out << "error: Insert needs arguments.\n       Try 'help insert'\n";
        return;
    }
    // Keeps the entry count, and so the checked position, valid until the insertion.
    lum::os::mutex_guard g(mutex_);
    int const entries = true_entries();
    int const before = entry_number(argv[1]);
    // An empty table has no valid position, so its first entry has to come from add.
    if (before < 1 || before > entries) {
        out << "error: Invalid entry to insert before.\n       Valid range is 1 ... " << entries
            << '\n';
        return;
    }
    if (has_control_character(argv[2])) {
        out << invalid_parameter << '\n';
        return;
    }
    // By this point the position and the text have been checked, and this settles the room. The
    // table's insert() reports all three failures as a plain false, so testing them here is what
    // allows a separate message for each.
    if (!fits(argv[2])) {
        out << "error: Not enough room in table.\n";
        return;
    }
    insert(before, std::string_view(argv[2]));
}

// Prints the names held in the scalar and table lists and does not touch the configuration table,
// so it takes no mutex.
void config::mib_vars(std::ostream& out, lum::command::shell&, int, char**) {
    out << "Scalar:";
    list_names(out, mib::scalars.list());
    out << "\nTables:";
    list_names(out, mib::tables.list());
    out << '\n';
}

}  // namespace lum::snmp
