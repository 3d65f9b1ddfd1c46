/*
 * Loads the name servers that a link's up script left in a file into that link's registry entry.
 * `update_dns` reads the text, `read_resolver` cuts it into lines and `take_line` picks an address
 * out of each. Reading and waiting come before the entry's lock is taken, so that lock covers just
 * the copying.
 */
#include "qv/zel/ppp/update_dns.h"

#include <arpa/inet.h>

#include <string_view>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/read_line.h"

namespace qv::zel::ppp {

namespace {

constexpr std::string_view keyword = "nameserver";
constexpr unsigned long retry_pause_us = 1000000;

// A function-local static is built on first use, so the order in which static objects start does
// not matter.
std::function<void(unsigned long)>& pause_function() {
    static std::function<void(unsigned long)> pause = [](unsigned long us) { lum::os::delay(us); };
    return pause;
}

void take_line(std::string const& line, resolver_servers& out) {
    if (line.empty() || line[0] == '#')
        return;
    auto const at = line.find(keyword);
    if (at == std::string::npos)
        return;
    std::string_view rest(line);
    rest.remove_prefix(at + keyword.size());
    auto const begin = rest.find_first_not_of(" \t");
    rest = begin == std::string_view::npos ? std::string_view() : rest.substr(begin);
    rest = rest.substr(0, rest.find_first_of(" \t#"));
    // `found` goes on counting past the two slots, so whoever reads it must bound it by 2 as well.
    int const n = out.found++;
    if (n >= 2)
        return;
    out.servers[n].invalidate();
    std::string const quad(rest);
    in_addr a;
    if (::inet_pton(AF_INET, quad.c_str(), &a) == 1)
        out.servers[n].set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
}

}  // namespace

resolver_servers read_resolver(std::string const& text) {
    resolver_servers out;
    std::string buffer = text;
    std::string line;
    while (read_line(buffer, line))
        take_line(line, out);
    return out;
}

void set_update_dns_pause(std::function<void(unsigned long)> pause) {
    pause_function() = std::move(pause);
}

void update_dns(interface::data* entry) {
    if (!entry)
        return;
    std::string const path = "/var/run/" + entry->device_name + ".resolv";
    std::string text;
    if (!interface::read_text(path.c_str(), text)) {
        pause_function()(retry_pause_us);
        if (!interface::read_text(path.c_str(), text)) {
            pause_function()(retry_pause_us);
            return;
        }
    }
    resolver_servers const found = read_resolver(text);
    lum::os::mutex_guard g(entry->lock);
    // An invalid address from a counted line is copied too and replaces the server held before.
    for (int i = 0; i < found.found && i < 2; ++i)
        entry->dns_servers[i] = found.servers[i];
}

}  // namespace qv::zel::ppp
