/*
 * Turns settings into the text of the daemons' files, and dhcpd's leases text into table rows,
 * without opening a file or taking a lock; the caller does both. For dhcpd,
 * validate_dhcpd_settings has to run before dhcpd_conf_text, because it corrects the lease times
 * the text is computed from. In the other direction read_dhcp_leases reduces the lease records to
 * one row per address and lease_rows formats them. User text passes through the quoting of its
 * target syntax on the way out: dhcpd_quoted, inadyn_word or html_escaped.
 */
#include "qv/zel/services/generators.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qv/reporters.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/services/validate_mac_address.h"

namespace qv::zel::services {

namespace {

// Lease times are held in minutes and dhcpd takes seconds: 60 minutes are written as 3600.
constexpr int seconds_per_minute = 60;
constexpr int all_classes_end = -1;
constexpr int last_provider = 3;
constexpr int update_period_seconds = 3600;

// The cast matters where char is signed: byte 0xC3 would be -61, below 0x20, and every UTF-8
// letter would count as a control character.
bool control_character(char c) {
    unsigned char const u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string dotted(unsigned long host) {
    lum::tcpip::address a(host, 0);
    return a.get_address_str();
}

bool name_character(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

// The attributes are markup and go out as given; the text alone is escaped.
void append_cell(std::string& out, char const* attributes, std::string const& text) {
    out += " <td ";
    out += attributes;
    out += ">";
    out += html_escaped(text);
}

// The text between the first and the last double quote of the line after
// its first word; the word itself when it is not quoted.
std::string quoted_text(std::string const& line, std::string const& second_word) {
    // Works on the whole line because the words were split at blanks: for client-hostname "my pc";
    // the second word is just "my with its opening quote, while first to last quote gives my pc.
    std::size_t const open = line.find('"');
    std::size_t const close = line.rfind('"');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return line.substr(open + 1, close - open - 1);
    std::string w = second_word;
    if (!w.empty() && w.back() == ';')
        w.pop_back();
    return w;
}

// The format includes the semicolon that ends the statement, so the caller passes the time word
// with it still attached. timegm reads the fields as UTC, where mktime would apply the local zone.
// Text that does not parse gives 0.
std::time_t utc_time(std::string const& text) {
    std::tm t{};
    char const* end = strptime(text.c_str(), "%Y/%m/%d %H:%M:%S;", &t);
    if (!end)
        return 0;
    return timegm(&t);
}

}  // namespace

// The negative last entry ends the list; build_zebra_config walks it until it meets a value below
// 0, so a new class goes before it.
int const interested_classes[] = {0, 1, 2, 4, all_classes_end};

bool validate_dhcpd_settings(dhcpd_data& s, lum::tcpip::address const& lan_address,
                             lum::tcpip::address const& lan_netmask) {
    // Cleared first, so that each early return below leaves the settings marked invalid.
    s.config_valid = false;
    if (!s.range_start.is_valid_and_nonzero() || !s.range_end.is_valid_and_nonzero())
        return false;
    unsigned long const mask = lan_netmask.get_host_address();
    unsigned long const net = lan_address.get_host_address() & mask;
    if ((s.range_start.get_host_address() & mask) != net ||
        (s.range_end.get_host_address() & mask) != net)
        return false;
    // The default is settled before the maximum, which is compared with it: a default of 60 with a
    // maximum of 30 ends as 60 and 60.
    if (s.default_lease <= 0)
        s.default_lease = dhcpd_data::minutes_when_unset;
    if (s.max_lease <= 0 || s.max_lease < s.default_lease)
        s.max_lease = s.default_lease;
    s.config_valid = true;
    return true;
}

std::string dhcpd_quoted(std::string const& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string dhcpd_conf_text(dhcpd_data const& s, std::vector<fixed_host> const& hosts,
                            lum::tcpip::address const& lan_address,
                            lum::tcpip::address const& lan_netmask, std::string const& domain) {
    // Addresses are handled as host-order numbers, so that the network and broadcast addresses
    // come from plain bit operations.
    unsigned long const l = lan_address.get_host_address();
    unsigned long const m = lan_netmask.get_host_address();
    std::string t;
    t += "default-lease-time " + std::to_string(s.default_lease * seconds_per_minute) + ";\n";
    t += "max-lease-time " + std::to_string(s.max_lease * seconds_per_minute) + ";\n";
    t += "option subnet-mask " + dotted(m) + ";\n";
    t += "option broadcast-address " + dotted(((l & m) | ~m) & 0xffffffffUL) + ";\n";
    t += "option routers " + dotted(l) + ";\n";
    t += "option domain-name-servers " + dotted(l) + ";\n";
    t += "option domain-name " + dhcpd_quoted(domain) + ";\n";
    t += "subnet " + dotted(l & m) + " netmask " + dotted(m) + " {\n\n";
    t += "range dynamic-bootp " + s.range_start.get_address_str() + " " +
         s.range_end.get_address_str() + ";\n}\n";
    for (auto const& h : hosts) {
        std::string mac = h.mac;
        // A restored record can carry any text: only a checked MAC and a
        // valid address reach the file.
        if (!validate_mac_address(mac) || !h.address.is_valid_and_nonzero())
            continue;
        // The list position keeps the host names distinct, as dhcpd needs: position 3 becomes
        // fixed3.
        t += "host fixed" + std::to_string(h.position) + " {\n";
        t += "hardware ethernet " + mac + ";\n";
        t += "fixed-address " + h.address.get_address_str() + ";\n";
        t += "}\n";
    }
    return t;
}

std::string ripd_conf_text(zebra_data const& s, std::vector<std::string> const& devices) {
    std::string t = "router rip\n";
    t += "  version " + std::to_string(s.rip_version) + "\n";
    t += "  redistribute kernel\n";
    t += "  redistribute static\n";
    for (auto const& d : devices)
        t += "  network " + d + "\n";
    // ripd takes passive-interface in its router section only: after an
    // interface section the line is refused and the interface stays active.
    if (s.passive)
        for (auto const& d : devices)
            t += "passive-interface " + d + "\n";
    for (auto const& d : devices) {
        t += "  interface " + d + "\n";
        t += "    no ip rip authentication mode\n";
    }
    return t;
}

// Copies the line in one pass and hands each name to lookup in upper case. In "network $lan/24"
// the name ends at the slash, so lookup gets LAN and "/24" follows its answer. The answer is not
// scanned again, so a "$" in it stays. A "$" with no name character after it produces no output.
std::string substitute_line(std::string const& line,
                            std::function<std::string(std::string const&)> const& lookup) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '$') {
            out += line[i++];
            continue;
        }
        ++i;
        std::string name;
        while (i < line.size() && name_character(static_cast<unsigned char>(line[i])))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        if (!name.empty())
            out += lookup(name);
    }
    return out;
}

char const* inadyn_system(int provider) {
    switch (provider) {
    case 1: return "default@dyndns.org";
    case 2: return "default@no-ip.com";
    case 3: return "default@freedns.afraid.org";
    default: return "";
    }
}

std::string inadyn_command() {
    return std::string("/bin/inadyn --input_file ") + inadyn_options_file + " &";
}

std::string inadyn_word(std::string const& value) {
    std::string w;
    for (char const c : value) {
        if (c == ' ' || c == '\t' || c == '#' || c == '\\')
            w += '\\';
        w += c;
    }
    return w;
}

// Everything is checked before the first option is written, so the result is either a complete
// file or empty, which the caller takes as a reason not to start inadyn.
std::string inadyn_options(dyndns_data const& s, std::string* refusal) {
    if (s.provider < 0 || s.provider > last_provider) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "build_inadyn_cmdline");
        return "";
    }
    // The value is a reference into the settings, so the array must not outlive them.
    struct account_option {
        char const* option;
        char const* what;
        std::string const& value;
    };
    account_option const account[] = {
        {"-u", "user name", s.user}, {"-p", "password", s.password}, {"-a", "host name", s.host}};
    for (auto const& a : account) {
        // The file holds one option per line, so a newline inside a value would end it and begin
        // another option.
        if (std::any_of(a.value.begin(), a.value.end(), control_character)) {
            if (refusal)
                *refusal = std::string("DYNDNS: the ") + a.what +
                           " holds a control character; inadyn not started";
            return "";
        }
    }
    std::string o = "--syslog\n--update_period_sec " + std::to_string(update_period_seconds) + "\n";
    // Provider 0 passes the range check and leaves this option out; 1 to 3 have a name in
    // inadyn_system.
    if (s.provider != 0)
        o += std::string("--dyndns_system ") + inadyn_system(s.provider) + "\n";
    // An option without its value would take the next option as one.
    for (auto const& a : account)
        if (!a.value.empty())
            o += std::string(a.option) + " " + inadyn_word(a.value) + "\n";
    return o;
}

void dhcp_lease::clear() {
    address = lum::tcpip::address(0UL, 0);
    mac.clear();
    host.clear();
    starts = ends = 0;
    active = true;
}

// Appends to out without clearing it. Runs of delimiters give no empty words, so a caller may rely
// on each word having at least one character.
void tokenise(std::string const& text, std::vector<std::string>& out, char const* delimiters) {
    std::size_t i = 0;
    while (i < text.size()) {
        i = text.find_first_not_of(delimiters, i);
        if (i == std::string::npos)
            break;
        std::size_t const end = text.find_first_of(delimiters, i);
        out.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? text.size() : end;
    }
}

// Reads line by line with one bit of state: outside a record, only a "lease" line with an address
// matters; inside, fields fill row until a "}" line decides whether it is kept. Unknown statements
// are skipped.
std::vector<dhcp_lease> read_dhcp_leases(std::string const& text) {
    std::vector<dhcp_lease> table;
    dhcp_lease row;
    bool inside = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The daemon may be in the middle of writing its last line, so text without a final
        // newline is left for the next read.
        std::size_t const end = text.find('\n', pos);
        if (end == std::string::npos)
            break;   // only complete lines
        std::string const line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> w;
        tokenise(line, w, " \t");
        if (w.empty())
            continue;
        if (!inside) {
            if (w[0] == "lease") {
                // One row object serves all records; without the reset, a record lacking a host
                // name would show the previous one's.
                row.clear();
                if (w.size() >= 2) {
                    // A dotted quad: a name would be looked up.
                    firewall::read_address(w[1], row.address);
                    inside = true;
                }
            }
            continue;
        }
        if (w[0] == "hardware" && w.size() >= 3 && w[1] == "ethernet") {
            // Words are split at blanks only, so the closing semicolon is still on the MAC and is
            // cut off here; the "free;" below is compared with it for the same reason.
            row.mac = w[2].substr(0, w[2].size() - 1);
        } else if (w[0] == "client-hostname" && w.size() >= 2) {
            row.host = quoted_text(line, w[1]);
        } else if (w[0] == "binding" && w.size() >= 3 && w[1] == "state") {
            if (w[2] == "free;")
                row.active = false;
        } else if ((w[0] == "starts" || w[0] == "ends") && w.size() >= 4) {
            // The word at index 1 is the weekday number; the date and the time follow it and are
            // joined again for utc_time.
            std::time_t const t = utc_time(w[2] + " " + w[3]);
            (w[0] == "starts" ? row.starts : row.ends) = t;
        } else if (w[0] == "}") {
            // A record is kept only if it was not marked free and has both an address and a MAC.
            if (row.active && row.address.is_valid_and_nonzero() && !row.mac.empty()) {
                bool found = false;
                for (auto& r : table) {
                    if (r.address == row.address) {
                        found = true;
                        // A strictly later end replaces the row in place, so the address keeps its
                        // position in the table; with equal ends the earlier record stays.
                        if (row.ends > r.ends)
                            r = row;
                        break;
                    }
                }
                if (!found)
                    table.push_back(row);
            }
            inside = false;
        }
    }
    return table;
}

// Each source character is translated once, so the "&" of an entity just written is not escaped
// again.
std::string html_escaped(std::string const& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string lease_rows(std::vector<dhcp_lease> const& leases, char const* attributes) {
    std::string out;
    for (auto const& r : leases) {
        out += "<tr>";
        append_cell(out, attributes, r.address.get_address_str());
        append_cell(out, attributes, r.mac);
        append_cell(out, attributes, r.host);
        std::tm t{};
        // Lease times were parsed as UTC; the conversion to the device's zone happens only here,
        // for display.
        localtime_r(&r.ends, &t);
        char when[64];
        // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
        std::snprintf(when, sizeof when, "%02d:%02d:%02d %02d/%02d/%04d", t.tm_hour, t.tm_min,
                      t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
        append_cell(out, attributes, when);
    }
    return out;
}

}  // namespace qv::zel::services
