/*
 * Carries out the maintenance commands that a user types at the modem's shell. register_commands
 * gives the shell one item per command, and the item calls the matching method with the reply
 * stream and the typed words, the user's own starting at argv[1]. Saving, resetting, deleting the
 * debug log, switching the CGI streams and naming an interface pass may_write first; saving
 * without -f and resetting also wait for a yes through confirmed. The configuration and the
 * interface registry are reached through arena_, and the registry is used only under its mutex.
 * telnet and system run a child process on the user's terminal.
 */
#include "qv/zel/craft.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "lum/os/process_in_shell.h"
#include "lum/os/shell_quote.h"
#include "qv/zel/arena.h"
#include "qv/zel/process.h"
#include "qv/zel/service.h"
#include "webs/webs.h"

namespace qv::zel::craft {

namespace {

constexpr char const* permission_denied = "error: Permission denied.\n";
constexpr char const* debug_log = "/home/debuglog";
constexpr std::size_t memstats_piece = 63;
constexpr std::size_t log_piece = 1024;
// Printed in this order, so that the rotated, older lines come ahead of the current ones.
constexpr char const* log_files[] = {"/var/log/messages.0", "/var/log/messages"};

constexpr char const* general_help =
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
    "\n";

struct topic {
    char const* name;
    char const* text;
};

// Searched from the top by exact name. The list is separate from the entries of register_commands,
// so a command with no topic here, such as log, gets the general help.
constexpr topic topics[] = {
    {"save",
     "Save help:\n"
     "  save [-f]\n"
     "\n"
     " Saves every configuration change to persistent storage.  The save is\n"
     " global: it commits the changes made via the craft terminal, SNMP or\n"
     " the web.\n"},
    {"reboot",
     "Reboot help:\n"
     "  reboot [-f]\n"
     "\n"
     " Restarts the modem.  Changes that were not saved are lost, and all\n"
     " the hardware is reset.\n"
     "  -f  : Force the reboot without asking for confirmation.\n"},
    {"ifaces",
     "Interfaces help:\n"
     "  ifaces\n"
     "  ifaces -c [interface] [mode <off/static/dhcp] [ip <addr>] [netmask <addr>]\n"
     "\n"
     " Without options shows the state of the network interfaces; -c shows\n"
     " their configuration, and changes it with the options:\n"
     "  mode    : off, static or dhcp.\n"
     "  ip      : the interface's IP address (static mode).\n"
     "  netmask : the interface's netmask (static mode).\n"
     " Examples:\n"
     "   ifaces -c LAN mode static ip 10.10.10.10 netmask 255.255.255.0\n"
     "   ifaces -c WAN mode dhcp\n"
     " Remember to 'save' any changes.\n"},
    {"configreset",
     "Configuration reset help:\n"
     "  configreset\n"
     "\n"
     " Restores the default configuration.  The unit must be rebooted\n"
     " afterwards for the defaults to take effect.\n"},
    {"sms",
     "SMS help:\n"
     " sms <send/list/read/delete/memory>\n"
     "\n"
     "  sms send <number> <text> : Send the text to the number.\n"
     "  sms list                 : List the received messages.\n"
     "  sms read <index>         : Show one received message.\n"
     "  sms delete <index>       : Delete one received message.\n"
     "  sms memory               : Show how much message memory is used.\n"},
    {"telnet",
     "Telnet help:\n"
     " telnet [-8] [-E] [-L] [-e char] [-l user] [-r] host-name [port]\n"
     "\n"
     "  -8      : Use an 8-bit data path.\n"
     "  -E      : Have no escape character.\n"
     "  -L      : Use an 8-bit data path on output.\n"
     "  -e char : Use char as the escape character.\n"
     "  -l user : Log in on the remote host as user.\n"
     "  -r      : Behave like rlogin (escape character ~).\n"
     "  host-name [port] : The remote host, and its port (23 when not given).\n"},
};

// The denial is already printed when this returns false, so callers just return.
bool may_write(std::ostream& out, lum::command::shell& sh) {
    if (sh.access_allowed(lum::acl::perm_write))
        return true;
    out << permission_denied;
    return false;
}

// A y/N question; false for no, and for no answer in time ("No response. ").
bool confirmed(std::ostream& out, lum::command::shell& sh, char const* question) {
    // Flushed because the question has no newline and must be on the terminal before the wait
    // begins.
    out << question << std::flush;
    bool yes = false;
    // The limit, in microseconds, is read anew for each question. Without an answer the line stays
    // open and the caller's message follows on it: "No response. No changes saved."
    if (!lum::command::user_yes_no(out, sh, qv::zel::service::current_timing().answer_wait_us, yes)) {
        out << "No response. ";
        return false;
    }
    return yes;
}

}  // namespace

service::service(arena& a) : arena_(a) {}

// The items made by register_commands are freed here and were built on this object, so no shell
// may run them afterwards.
service::~service() = default;

void service::register_commands(lum::command::shell& sh, char const* base, char const* debug,
                                lum::acl::acl*, lum::acl::acl* second) {
    // A row holds the word, the method it runs, the directory it appears in and its access list.
    // cgistreams has a fixed place, /config, whatever base is.
    struct entry {
        char const* label;
        item::member function;
        char const* path;
        lum::acl::acl* list;
    } const entries[] = {
        {"help", &service::help, base, second},
        {"save", &service::commit, base, second},
        {"system", &service::system, debug, nullptr},
        {"log", &service::syslog, base, second},
        {"configreset", &service::configreset, base, second},
        {"cgistreams", &service::cgistreams, "/config", second},
        {"telnet", &service::telnet, base, second},
        {"ifaces", &service::ifaces, base, second},
    };
    // Each item has its own heap allocation, so its address stays the same while items_ grows. A
    // second call would add a second set, as nothing removes the first.
    for (auto const& e : entries) {
        items_.push_back(std::make_unique<item>(e.label, *this, e.function, e.list));
        sh.insert(*items_.back(), e.path);
    }
}

void service::cgistreams(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(out, sh) || argc < 2)
        return;
    // The call takes a disable flag, hence the reversed sense: "no" gives 1, another word gives 0.
    websCGIStreamsDisable(std::strcmp(argv[1], "no") == 0 ? 1 : 0);
}

// Matches the first word exactly, case included, and ignores the rest. The three upper-case words
// are tried before the topics and do something instead of explaining a command; an unknown word
// ends at the general help.
void service::help(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    std::string const which = argc > 1 ? argv[1] : "";
    if (which == "MEMSTATS") {
        memstats(out, sh);
        return;
    }
    if (which == "PROCSTATS") {
        process_stats(out);
        return;
    }
    if (which == "DELDEBUG") {
        // Removing a file is a change: it takes the write right.
        if (!may_write(out, sh))
            return;
        ::unlink(debug_log);
        out << "Ok." << std::flush;
        return;
    }
    for (auto const& t : topics) {
        if (which == t.name) {
            out << t.text << std::flush;
            return;
        }
    }
    out << general_help << std::flush;
}

void service::memstats(std::ostream& out, lum::command::shell&) {
    // In memory: no file another user could have put in the way.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    if (!stream)
        return;
    ::malloc_info(0, stream);
    // Closed before the text is used: open_memstream brings text and size up to date only on a
    // flush or close. The buffer outlives the stream and has to be freed separately.
    std::fclose(stream);
    // Pieces of at most 63 bytes: a text of 150 bytes goes out as 63, 63 and 24.
    for (std::size_t at = 0; at < size; at += memstats_piece)
        out << std::string(text + at, std::min(memstats_piece, size - at));
    out << std::flush;
    std::free(text);
}

// Checks the right, then the options, then asks, so a mistyped option is refused before the
// question appears. A successful save prints nothing.
void service::commit(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(out, sh))
        return;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        // Only the first two characters count, so "-force" works like "-f".
        if (std::strncmp(argv[i], "-f", 2) != 0) {
            out << "error: unknown option." << std::endl;
            return;
        }
        force = true;
    }
    if (!force && !confirmed(out, sh, "Save change(s) to persistent storage (y/N) ? ")) {
        out << "No changes saved." << std::endl;
        return;
    }
    if (!arena_.root.write_config())
        out << "error: the configuration was not saved." << std::endl;
}

// Checks no right itself and its item has no access list. The debug directory it is registered in
// is what restricts it, so it must stay there.
void service::system(std::ostream& out, lum::command::shell& sh, int, char**) {
    lum::os::process_in_shell(out, sh, "sh", true);
}

void service::syslog(std::ostream& out, lum::command::shell&, int, char**) {
    char piece[log_piece];
    for (char const* path : log_files) {
        // A file that is not there is skipped, so before the first rotation the current log is
        // still printed.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n;
        // Both the end of the file (0) and a read error (-1) stop this file only; the loop goes on
        // to the next.
        while ((n = ::read(fd, piece, sizeof piece)) > 0)
            out.write(piece, n);
        ::close(fd);
    }
    out << std::flush;
}

// There is no -f here: the question cannot be skipped, and arguments are ignored.
void service::configreset(std::ostream& out, lum::command::shell& sh, int, char**) {
    if (!may_write(out, sh))
        return;
    if (!confirmed(out, sh, "Are you sure you want to clear all configuration (y/N) ? ")) {
        out << "Configuration reset not performed." << std::endl;
        return;
    }
    arena_.root.reset_config();
    // Set after the reset, so nothing the reset does to the datastore can undo it.
    arena_.root.get_datastore().restart_needed = true;
    out << "Configuration reset complete. Please reboot the modem." << std::endl;
}

// For "telnet -l admin host1" the fixed start is followed by three quoted words, and a word like
// "a;b" stays one argument instead of starting a second command. SHELL is /bin/false because
// telnet clients start $SHELL for their "!" command, which would otherwise open a local shell.
std::string service::telnet_command(int argc, char** argv) {
    // Every argument one word that the shell takes literally.
    std::string command = "export SHELL=/bin/false; /bin/telnet";
    for (int i = 1; i < argc; ++i)
        command += " " + lum::os::shell_quote(argv[i]);
    return command;
}

void service::telnet(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    lum::os::process_in_shell(out, sh, telnet_command(argc, argv).c_str(), false);
}


// ---------------------------------------------------------------- ifaces

namespace {

// The registry's ids that "ifaces" offers when a name matches none.
constexpr int offered_ids_last = interface::SSL_VPN;

char const* mode_text(std::uint32_t mode) {
    switch (mode) {
    case interface::MODE_OFF: return "off";
    case interface::MODE_STATIC: return "static";
    case interface::MODE_DHCP: return "dhcp";
    default: return "unk";
    }
}

// A dotted quad other than 0.0.0.0, else none.
bool nonzero_address(std::string const& text, lum::tcpip::address& out) {
    in_addr a;
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1 || a.s_addr == 0)
        return false;
    out.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
    return true;
}

// Sets one option of the interface; false after printing why not.
bool set_option(std::ostream& out, interface::data& e, std::string const& option,
                std::string const& value) {
    if (option == "mode") {
        static char const* const modes[] = {"off", "static", "dhcp"};
        // The mode numbers index the table, so MODE_OFF, MODE_STATIC and MODE_DHCP must be 0, 1
        // and 2, in the order of the words.
        for (std::uint32_t m = interface::MODE_OFF; m <= interface::MODE_DHCP; ++m)
            if (value == modes[m]) {
                e.mode = m;
                return true;
            }
        out << "error: valid modes are: off static dhcp\n";
        return false;
    }
    if (option == "ip" || option == "netmask") {
        lum::tcpip::address a;
        if (!nonzero_address(value, a)) {
            out << (option == "ip" ? "error: invalid IP address\n" : "error: invalid netmask.\n");
            return false;
        }
        (option == "ip" ? e.address : e.netmask) = a;
        return true;
    }
    out << "error: valid options are: mode ip netmask\n";
    return false;
}

// The attribute lets the compiler check the arguments against the format. It needs this separate
// declaration, as GCC does not accept it in that place on a definition.
std::string row(char const* format, ...) __attribute__((format(printf, 1, 2)));

std::string row(char const* format, ...) {
    // A status row at its minimum widths takes 80 characters with the newline, and 100 with two
    // 20-digit counters. Beyond 159 vsnprintf cuts the row, newline included.
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

}  // namespace

void service::ifaces(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    // Written once the registry is let go: a slow terminal must not hold
    // up the monitor thread.
    std::ostringstream reply;
    {
        lum::os::mutex_guard g(arena_.interface_registry.mutex());
        ifaces_reply(reply, sh, argc, argv);
    }
    out << reply.str() << std::flush;
}

void service::ifaces_reply(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    auto& registry = arena_.interface_registry;
    bool configuration = false;
    interface::data* chosen = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string const word = argv[i];
        if (word[0] == '-') {
            if (word.size() < 2 || word[1] != 'c') {
                out << "error: unknown option.\n";
                return;
            }
            configuration = true;
            continue;
        }
        // Asked only at a plain word, so viewing either table needs no write right, but naming an
        // interface does.
        if (!may_write(out, sh))
            return;
        if (!chosen) {
            chosen = registry.find_and_update_interface(word.c_str(), false);
            if (!chosen) {
                out << "error: no match for interface " << word << "\n"
                    << "       valid intefaces are: ";
                for (auto const& [id, e] : registry.get_data())
                    if (id <= offered_ids_last && e->configurable)
                        out << e->display_name << " ";
                out << "\n";
                return;
            }
            continue;
        }
        if (i + 1 >= argc) {
            out << "error: " << word << " needs a paramter.\n";
            return;
        }
        // Advancing i here consumes the value, so one that begins with a dash is not read as an
        // option. Each pair is stored at once: when a later pair is refused, the earlier ones stay
        // set and no table is printed.
        if (!set_option(out, *chosen, word, argv[++i]))
            return;
    }

    // Shows the fields that set_option writes, so a change made by this same command is already
    // visible.
    if (configuration) {
        out << "Network Interface Configuration\n"
            << "Iface  Mode   IP Address      Netmask\n";
        for (auto const& [id, e] : registry.get_data())
            if (e->configurable)
                out << row("%-6s %-6s %-15s %-15s \n", e->display_name.c_str(),
                           mode_text(e->mode), e->address.get_address_str().c_str(),
                           e->netmask.get_address_str().c_str());
        return;
    }
    // Shows the applied mode and live addresses instead of the settings, so it can differ from the
    // -c table for the same interface.
    out << "Network Interface Status\n"
        << "Iface      Mode   State   IP Address      Netmask         Bytes Rx   Bytes Tx\n";
    for (auto const& [id, e] : registry.get_data()) {
        if (!e->active)
            continue;
        // Has to come before the row is built, which reads the totals it refreshes.
        e->UpdateCounters();
        out << row("%-10s %-6s  %-4s   %-15s %-15s %-10llu %-10llu\n", e->display_name.c_str(),
                   e->configurable ? mode_text(e->applied_mode) : "----",
                   e->state == interface::UP ? "up" : "down",
                   e->live_address.get_address_str().c_str(),
                   e->live_netmask.get_address_str().c_str(),
                   static_cast<unsigned long long>(e->rx_bytes.total),
                   static_cast<unsigned long long>(e->tx_bytes.total));
    }
}

}  // namespace qv::zel::craft
