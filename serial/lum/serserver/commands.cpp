// The shell commands of the thread-based serial server.
#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "lum/command/shell.h"
#include "lum/serserver/bauds.h"
#include "lum/serserver/config.h"
#include "lum/serserver/help.h"

namespace lum::serserver {

namespace {

// Widths pad but do not cut. A first pair takes 15 + 3 + 18 = 36 columns, so the second pair of
// each line starts at the same place as long as the value before it fits.
constexpr int label_width = 15;
constexpr int value_width = 18;
constexpr int option_key_width = 12;
constexpr int option_value_width = 10;
constexpr unsigned long largest_port = 65535;

// Seven spaces, the length of "error: ", so that further lines stand under the message text.
char const* const indent = "       ";

// Prints the refusal itself, so a caller only has to return. The commands ask before they take the
// mutex or change a setting, and reading commands do not ask.
bool may_write(lum::command::shell& sh, std::ostream& out) {
    if (sh.access_allowed(lum::acl::perm_write))
        return true;
    out << "error: Permission denied." << std::endl;
    return false;
}

// Text that does not start with a number gives 0, and anything after the digits is ignored:
// "9600x" is 9600. Where a range matters, the caller has to check it.
int number(char const* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// Makes "Yes", "y" and "YES" alike. An empty word gives the terminating null, which matches none
// of the letters tested for. The cast is needed because tolower is not defined for negative
// characters.
char first(char const* word) { return static_cast<char>(std::tolower(static_cast<unsigned char>(word[0]))); }

// "label : value", the label right-aligned and the value left-aligned
// when another pair follows on the line.
std::string pair(std::string const& label, std::string const& value, bool more = false) {
    // A stream of its own keeps the alignment settings from leaking into the caller's output.
    std::ostringstream line;
    line << std::right << std::setw(label_width) << label << " : ";
    if (more)
        line << std::left << std::setw(value_width) << value;
    else
        line << value;
    return line.str();
}

char const* parity_text(int parity) {
    return parity == parity_odd ? "odd" : parity == parity_even ? "even" : "none";
}

char const* flow_text(int flow) {
    switch (flow) {
    case flow_rts_cts: return "RTS/CTS";
    case flow_xon_xoff: return "XON/XOFF";
    case flow_both: return "RTS/CTS,XON/XOFF";
    default: return "none";
    }
}

// Waiting and listening look the same to the user; print_status still tells them apart, as it
// shows attempts for the first only.
char const* state_text(int state) {
    switch (state) {
    case net_trying: return "trying...";
    case net_waiting:
    case net_listening: return "waiting...";
    case net_connected: return "connected";
    default: return "not connected";
    }
}

// Called with the mutex held. The settings are shown for each server, the connection part only for
// one that is not stopped.
void print_status(server& s, std::ostream& out) {
    out << "SERIAL SERVER '" << s.name << "'\n"
        << pair("Enabled", s.enabled ? "yes" : "no") << "\n\n"
        << "Serial Port Setup\n"
        << pair("Baud", std::to_string(s.baud), true) << pair("Bits", std::to_string(s.bits))
        << "\n"
        << pair("Stop Bits", std::to_string(s.stop), true) << pair("Parity", parity_text(s.parity))
        << "\n"
        << pair("Flow Control", flow_text(s.flow)) << "\n\n"
        << "Network Setup\n"
        << pair("Type", s.listen ? "Listen" : "Client") << "\n"
        << pair("IP Address", s.address.get_address_str(), true)
        << pair("IP Port", std::to_string(s.address.get_host_port())) << "\n\n"
        << "Connection Information\n";
    if (s.run_state == run_stopped) {
        out << pair("Server", "stopped") << "\n\n";
        return;
    }
    out << pair("Server", "started") << "\n";
    // Read once, so that the network line and the traffic lines below go by the same state.
    int const state = s.network_state;
    // The second column depends on the state: attempts while a connection is being sought,
    // restarts once there is one, nothing otherwise.
    if (state == net_trying || state == net_waiting)
        out << pair("Network", state_text(state), true)
            << pair("Attempts", std::to_string(s.attempts)) << "\n";
    else if (state == net_connected)
        out << pair("Network", state_text(state), true)
            << pair("Restarts", std::to_string(s.restarts)) << "\n";
    else
        out << pair("Network", state_text(state)) << "\n";
    if (state == net_connected) {
        // The peer is shown for a listening server only; for a client the address set up above
        // already names the other end.
        if (s.listen && s.get_service()) {
            lum::tcpip::address const peer = s.get_service()->peer();
            out << pair("From", peer.get_address_str(), true)
                << pair("Port", std::to_string(peer.get_host_port())) << "\n";
        }
        out << pair("Ser bytes rx", std::to_string(s.serial_bytes), true)
            << pair("Net bytes rx", std::to_string(s.network_bytes)) << "\n";
    }
}

void print_options(server& s, std::ostream& out) {
    struct row {
        char const* key;
        std::string value;
        char const* description;
    } const rows[] = {
        {"tba", std::to_string(s.retry_time), "Time between attempts when connecting"},
        {"accept-new", s.accept_new ? "yes" : "no", "If listen, a new cnct takes over from old."},
        {"vmin", std::to_string(s.minimum_bytes), "Min bytes from serial port"},
        {"vtime", std::to_string(s.inter_byte_time), "Interbyte timeout (in 0.1s)"},
    };
    out << "SERIAL SERVER '" << s.name << "'\n" << "Key        Value     Description\n";
    // A local table of rows holds copies of the values as text, so numbers and yes/no settings
    // share one print loop.
    for (row const& r : rows)
        out << std::left << std::setw(option_key_width) << r.key << std::setw(option_value_width)
            << r.value << r.description << "\n";
    // std::left stays set on a stream, unlike setw, so right alignment is put back for whoever
    // writes to it next.
    out << std::right << std::flush;
}

}  // namespace

// The match is exact, upper and lower case included, and disabled servers count as absent. On
// failure the error and the valid names are already printed, so a caller just returns on null. The
// server stays owned by the vector; the commands here look it up and use it under the mutex.
server* get_serserver(char const* name, std::vector<std::unique_ptr<server>> const& servers,
                      std::ostream& out) {
    for (auto const& s : servers)
        if (!s->disabled && s->name == name)
            return s.get();
    out << "error: Invalid argument.\n" << indent << "Valid serial server names are: ";
    for (auto const& s : servers)
        if (!s->disabled)
            out << s->name << " ";
    out << std::endl;
    return nullptr;
}

// True means the server is started, the user has been told, and the caller must leave the settings
// alone. An unknown or disabled name gives false without a message, because the get_serserver call
// that follows reports it.
bool run_check(char const* name, std::vector<std::unique_ptr<server>> const& servers,
               std::ostream& out) {
    for (auto const& s : servers) {
        if (s->name != name)
            continue;
        if (s->disabled || s->run_state != run_started)
            return false;
        out << "error: Server " << name << " is currently started.\n"
            << indent << "Use 'enable " << name << " no' to stop the server before editing settings."
            << std::endl;
        return true;
    }
    return false;
}

void config::register_commands(lum::command::shell& shell, std::string path,
                               lum::acl::acl* node_acl, lum::acl::acl* item_acl) {
    struct entry {
        char const* label;
        command::member member;
    } const entries[] = {
        {"help", &config::help},       {"status", &config::status}, {"enable", &config::enable},
        {"serial", &config::serial},   {"net", &config::net},       {"clear", &config::clear},
        {"save", &config::save},       {"restart", &config::restart},
        {"options", &config::options},
    };
    // Destroys the commands of an earlier registration before the new ones are made.
    commands_.clear();
    for (entry const& e : entries) {
        // Saving makes sense only for a store that belongs to this object; the help text is given
        // the same flag.
        if (e.member == &config::save && !owns_store_)
            continue;
        commands_.push_back(std::make_unique<command>(e.label, *this, e.member, item_acl));
    }
    // If the node cannot be made, the command objects exist but are not entered into the shell.
    if (!shell.mknode(path.c_str(), true))
        return;
    shell.set_node_acl(path.c_str(), node_acl);
    // commands_ keeps ownership and the shell is handed references, so the objects have to stay
    // alive while they are registered.
    for (auto& c : commands_)
        shell.insert(*c, path.c_str());
}

void config::help(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    // Without an argument the topic is the empty string.
    out << help_text(argc > 1 ? argv[1] : "", owns_store_) << std::flush;
}

void config::status(std::ostream& out, lum::command::shell&, int, char**) {
    // Held for the whole listing, so a command that changes settings cannot slip in between two
    // servers.
    lum::os::mutex_guard g(mutex_);
    bool first_one = true;
    for (auto& s : servers_) {
        if (s->disabled)
            continue;
        if (!first_one)
            out << "\n";
        first_one = false;
        print_status(*s, out);
    }
    out << std::flush;
}

// Acts on changes: "yes" starts a server only if it was not enabled before, and "no" stops it only
// if it is started. A failed start is reported, but the server stays enabled.
void config::enable(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    // argc counts the command word too: "enable name y" is 3.
    if (argc < 3) {
        out << "error: Insufficient arguments.\n" << indent << "Try 'help enable'" << std::endl;
        return;
    }
    server* s = get_serserver(argv[1], servers_, out);
    if (!s)
        return;
    char const answer = first(argv[2]);
    if (answer != 'y' && answer != 'n') {
        out << "error: Invalid argument.\n"
            << indent << "Must be 'y' for yes or 'n' for no.\n"
            << indent << "Try 'help enable'." << std::endl;
        return;
    }
    // Remembered before the assignment, as the start below depends on the old value.
    bool const was = s->enabled;
    s->enabled = answer == 'y';
    if (s->enabled && !was) {
        if (!s->make_service(waits_).start())
            out << "error: Couldn't start serial server " << s->name << "\n"
                << indent << "Verify network and serial settings." << std::endl;
    } else if (!s->enabled && s->run_state == run_started) {
        s->get_service()->stop();
    }
    update_elements();
}

// Takes either a rate alone (argc 3) or all five line settings (argc 7). Everything is read into
// locals and checked first, so a refused command leaves the server as it was.
void config::serial(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    // Comes before the count of arguments, so the user of a started server is told to stop it
    // first, whatever else is wrong with the line.
    if (argc >= 2 && run_check(argv[1], servers_, out))
        return;
    if (argc != 3 && argc != 7) {
        out << "error: Insufficient arguments.\n" << indent << "Try 'help serial'." << std::endl;
        return;
    }
    server* s = get_serserver(argv[1], servers_, out);
    if (!s)
        return;
    char const* const try_help = "       Try 'help serial'.\n";
    int const rate = number(argv[2]);
    // Refuses rates outside the table, and also 0 and text that is not a number, as these look up
    // to 0 too.
    if (get_baud(rate) == 0) {
        out << "error: Invalid baud rate.\n" << try_help << std::flush;
        return;
    }
    // The short form does not keep the old values: a rate alone also sets 8 data bits, 1 stop bit,
    // no parity and no flow control.
    int bits = 8, stop = 1, parity = parity_none, flow = flow_none;
    if (argc == 7) {
        bits = number(argv[3]);
        stop = number(argv[4]);
        char const p = first(argv[5]);
        char const f = first(argv[6]);
        if (bits < 5 || bits > 8) {
            out << "error: Invalid argument.\n"
                << indent << "Valid range for bits is 5 to 8.\n" << try_help << std::flush;
            return;
        }
        if (stop < 1 || stop > 2) {
            out << "error: Invalid argument.\n"
                << indent << "Valid range for stop is 1 to 2.\n" << try_help << std::flush;
            return;
        }
        if (p != 'n' && p != 'o' && p != 'e') {
            out << "error: Invalid argument.\n"
                << indent << "Parity must be 'n' for none, 'e' for even or 'o' for odd.\n"
                << try_help << std::flush;
            return;
        }
        if (f != 'n' && f != 'h' && f != 's' && f != 'b') {
            out << "error: Invalid argument.\n"
                << indent << "Flow control must be 'n' for none or "
                << "'h' for RTS/CTS, 's' for XON/XOFF or 'b' for both.\n"
                << try_help << std::flush;
            return;
        }
        parity = p == 'o' ? parity_odd : p == 'e' ? parity_even : parity_none;
        flow = f == 'h' ? flow_rts_cts : f == 's' ? flow_xon_xoff : f == 'b' ? flow_both : flow_none;
    }
    s->baud = rate;
    // The rate and its speed code describe the same setting and have to change together.
    s->speed_code = get_baud(rate);
    s->bits = bits;
    s->stop = stop;
    s->parity = parity;
    s->flow = flow;
    update_elements();
}

// Like serial(), checks every argument before the first assignment, so an error leaves type,
// address and port unchanged.
void config::net(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    if (argc >= 2 && run_check(argv[1], servers_, out))
        return;
    if (argc != 5) {
        out << "error: Insufficient arguments.\n" << indent << "Try 'help net'." << std::endl;
        return;
    }
    server* s = get_serserver(argv[1], servers_, out);
    if (!s)
        return;
    char const* const try_help = "       Try 'help net'\n";
    char const type = first(argv[2]);
    if (type != 'l' && type != 'c') {
        out << "error: Invalid argument.\n"
            << indent << "Type must be 'c' for Client or 'l' for Listen\n" << try_help << std::flush;
        return;
    }
    // A dotted quad only: a host name would be looked up from the shell.
    in_addr parsed{};
    if (::inet_pton(AF_INET, argv[3], &parsed) != 1) {
        out << "error: Invalid argument.\n"
            << indent << "IP address must be in decimal dotted notation.\n" << try_help << std::flush;
        return;
    }
    // strtoul turns "-1" into the largest unsigned long, so the single test against the upper
    // limit refuses it as well.
    unsigned long const port = std::strtoul(argv[4], nullptr, 10);
    if (port > largest_port) {
        out << "error: Invalid argument.\n"
            << indent << "Valid range for IP port is 0 to " << largest_port << ".\n"
            << try_help << std::flush;
        return;
    }
    s->listen = type == 'l';
    s->address = lum::tcpip::address(static_cast<unsigned long>(ntohl(parsed.s_addr)),
                                     static_cast<unsigned short>(port));
    update_elements();
}

// Puts the line and network settings back to their defaults and disables the server. The values
// set through options() are not touched.
void config::clear(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    if (argc < 2) {
        out << "error: You must specify a serial server.\n" << indent << "Try 'help clear'" << std::endl;
        return;
    }
    // A started server is not cleared; the user has to disable it first.
    if (run_check(argv[1], servers_, out))
        return;
    server* s = get_serserver(argv[1], servers_, out);
    if (!s) {
        out << indent << "Try 'help clear'" << std::endl;
        return;
    }
    if (s->get_service() && s->run_state == run_started)
        s->get_service()->stop();
    s->baud = default_baud;
    s->speed_code = get_baud(default_baud);
    s->bits = 8;
    s->stop = 1;
    s->parity = parity_none;
    s->flow = flow_none;
    s->enabled = false;
    s->listen = false;
    s->address = lum::tcpip::address(0ul, 0);
    update_elements();
}

void config::save(std::ostream& out, lum::command::shell& sh, int, char**) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    // What the store prints while writing goes to the process's standard output; the shell user
    // sees only the result line.
    if (store_->write(std::cout, false, false))
        out << "Settings written sucessfully." << std::endl;
    else
        out << "Error writing settings." << std::endl;
}

void config::restart(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!may_write(sh, out))
        return;
    lum::os::mutex_guard g(mutex_);
    if (argc < 2) {
        out << "error: You must specify a serial server to restart." << std::endl;
        return;
    }
    server* s = get_serserver(argv[1], servers_, out);
    if (!s)
        return;
    // Only a restart that worked is counted; the status shows the count while the server is
    // connected.
    if (restart_server(*s))
        ++s->restarts;
    else
        out << "error: Couldn't restart serial server " << s->name << std::endl;
}

// With a server name alone it lists the options; with an option and a value it changes one and
// then lists them all. There is no run_check here, so options can be changed on a started server.
void config::options(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (argc < 2) {
        out << "error: You must specify a serial server to change." << std::endl;
        return;
    }
    lum::os::mutex_guard g(mutex_);
    server* s = get_serserver(argv[1], servers_, out);
    if (!s)
        return;
    // An option without a value is neither form, so it is refused before anything is printed or
    // changed.
    if (argc == 3) {
        out << "error: Insufficient arguments.\n" << indent << "Try 'help option'" << std::endl;
        return;
    }
    if (argc >= 4) {
        // Asked for here and not at the top, since listing the options needs no write permission.
        if (!may_write(sh, out))
            return;
        std::string const option = argv[2];
        char const* value = argv[3];
        if (option == "tba") {
            int const t = number(value);
            // Values below 1, and text that is not a number, become 5.
            s->retry_time = t < 1 ? 5 : t;
        } else if (option == "accept-new") {
            if (value[0] == 'y')
                s->accept_new = true;
            else if (value[0] == 'n')
                s->accept_new = false;
            else {
                // Returns before update_elements and the listing, with the old value kept.
                out << "error: Valid options are 'y' or 'n'." << std::endl;
                return;
            }
        } else if (option == "vmin") {
            s->minimum_bytes = number(value);
        } else if (option == "vtime") {
            // Counted in tenths of a second: 5 is half a second.
            s->inter_byte_time = number(value);
        }
        update_elements();
    }
    print_options(*s, out);
}

}  // namespace lum::serserver
