/*
 * Reads and edits line-based system settings files and keeps route rules as semicolon-separated
 * text in configuration elements. A getter scans a file with line_source and picks the lines it
 * knows; a setter of a single key hands rewrite a test for its own lines, and rewrite copies the
 * rest, appends the new text and swaps the file in through replace_file. The settings methods hold
 * mutex_ from start to end, so two calls on one object cannot interleave. read_line stands apart:
 * it takes no lock and keeps its place between calls in the process-wide buffer, used, next and
 * eof.
 */
#include "lum/tcpip/net_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "lum/os/write_all.h"

namespace lum::tcpip {

// Null until platform_constructor allocates it and again after platform_destructor; read_line
// answers -1 while it is null.
char* buffer = nullptr;
// Set when read returns 0. top_up then reads no further, until read_line clears the flag for a new
// file.
int eof = 0;

namespace {

constexpr std::size_t buffer_size = 512;
// One byte is held back so that read_line can end a line that fills the buffer: its terminator
// goes to index 511.
constexpr std::size_t read_size = buffer_size - 1;

char const rc_conf[] = "/etc/rc.conf";
char const resolv_conf[] = "/etc/resolv.conf";
char const dhclient_conf[] = "/etc/dhclient.conf";
// The interface name is appended to form a path, so callers check it with valid_interface_name
// first.
char const ifconfig_prefix[] = "/etc/ifconfig.";

char const* const timezone_names[] = {
    "Australia - ACT/NSW/VIC", "Australia - NT", "Australia - QLD", "Australia - SA",
    "Australia - Tas",         "Australia - WA", "New Zealand",
};

// read_line's place in the shared buffer.
std::size_t used = 0;   // bytes in the buffer
// Bytes before this index were handed out or skipped already; between calls it does not pass used.
std::size_t next = 0;   // where the next search starts

// A zero byte counts here, so read_line skips zero bytes in front of a line just as it skips blank
// lines. Its search for the end of a line stops only at "\r" or "\n".
bool is_eol(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// Fills the buffer behind what it holds; false on a read error.
bool top_up(int fd) {
    // Short reads are repeated, so after success the buffer is either full or eof is set.
    // read_line relies on this: without it a partial line could be neither finished nor recognised
    // as the last.
    while (used < read_size && !eof) {
        ssize_t n = ::read(fd, buffer + used, read_size - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            eof = 1;
        // At the end of the file n is 0 and this adds nothing.
        used += static_cast<std::size_t>(n);
    }
    std::memset(buffer + used, 0, buffer_size - used);
    return true;
}

// Whole lines of a file, of any length, read 511 bytes at a time.  A
// line keeps everything but its "\n".
class line_source {
public:
    explicit line_source(char const* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~line_source() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    line_source(line_source const&) = delete;
    line_source& operator=(line_source const&) = delete;

    bool is_open() const { return fd_ >= 0; }

    // Takes the text up to the first "\n" from pending_ and reads another chunk only when there is
    // none. Bytes behind the "\n" stay in pending_ for the next call.
    bool next(std::string& line) {
        for (;;) {
            if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
                line.assign(pending_, 0, nl);
                pending_.erase(0, nl + 1);
                scanned_ = 0;
                return true;
            }
            // None of these bytes is a "\n", so the next search starts at the new chunk and a long
            // line is not scanned again from its start.
            scanned_ = pending_.size();
            if (ended_) {
                if (pending_.empty())
                    return false;
                // The last line may lack its "\n". After the swap pending_ holds the caller's
                // previous text, which must be cleared or it would come back as one more line.
                line.swap(pending_);
                pending_.clear();
                scanned_ = 0;
                return true;
            }
            char chunk[read_size];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)   // a read error ends the file
                ended_ = true;
            else
                pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string pending_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

// Strips "\r" as well as blanks, so lines of files with "\r\n" endings compare equal to plain
// ones. Text of blanks alone gives an empty string.
std::string trimmed(std::string const& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool is_comment(std::string const& line) {
    std::size_t b = line.find_first_not_of(" \t");
    return b != std::string::npos && line[b] == '#';
}

// `key=...`: the line sets exactly this key.
bool sets_key(std::string const& line, char const* key) {
    if (is_comment(line))
        return false;
    // The whole text before the first "=" has to match: "dhclient_flags=x" does not set
    // "dhclient", and a line without "=" sets nothing.
    std::size_t eq = line.find('=');
    return eq != std::string::npos && trimmed(line.substr(0, eq)) == key;
}

// A resolv.conf "nameserver <address>" line.
bool is_nameserver(std::string const& line) {
    if (is_comment(line))
        return false;
    std::string t = trimmed(line);
    // The keyword has 10 characters and needs a blank behind it, so "nameservers x" fails. A bare
    // "nameserver" is 10 long after trimming and fails too, which lets get_dns_servers cut at 10.
    return t.compare(0, 10, "nameserver") == 0 && t.size() > 10 && (t[10] == ' ' || t[10] == '\t');
}

// Writes a file whole through "<path>.new": synced before the rename, so a
// power cut leaves the old or the new file, never a part.  `produce`
// writes the content; a failure removes the new file.
bool replace_file(std::string const& path, std::function<bool(int fd)> const& produce) {
    // The new file lies in the same directory because rename works only within one file system.
    std::string const fresh = path + ".new";
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = produce(fd) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when ok is already false; a
    // failing close also counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(fresh.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(fresh.c_str());
    return false;
}

// Copies every line of the file but the operation's own settings, then
// appends the new lines.  False, nothing changed, without the file.
bool rewrite(char const* path, std::function<bool(std::string const&)> const& own,
             std::string const& added) {
    // The old file stays open and is read through its descriptor while the new one is written. All
    // lines that own accepts are dropped, duplicates too, and the new setting ends up last:
    // setting hostname to "b" turns the lines hostname="a", dhclient=NO into dhclient=NO,
    // hostname="b". An empty added just removes the setting.
    line_source in(path);
    if (!in.is_open())
        return false;
    return replace_file(path, [&](int fd) {
        std::string line;
        while (in.next(line))
            if (!own(line) && !lum::os::write_all(fd, line + "\n"))
                return false;
        return lum::os::write_all(fd, added);
    });
}

// The quoted value of the first line that sets `key` in rc.conf.
bool quoted_value(char const* key, std::string& value) {
    line_source in(rc_conf);
    if (!in.is_open())
        return false;
    // The first line with the key decides. If its value is not in double quotes or is empty, the
    // result is false, value stays untouched and later lines are not looked at.
    std::string line;
    while (in.next(line)) {
        if (!sets_key(line, key))
            continue;
        std::string v = line.substr(line.find('=') + 1);
        if (!v.empty() && v.back() == '\r')
            v.pop_back();
        // The text "ab" with its quotes has size 4 and yields the 2 characters from index 1. A
        // bare pair of quotes has size 2 and counts as no value.
        if (v.size() > 2 && v.front() == '"' && v.back() == '"') {
            value = v.substr(1, v.size() - 2);
            return true;
        }
        return false;
    }
    return false;
}

// Safe inside the double quotes of a sourced shell file.
bool safe_name(char const* text, int limit) {
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(limit))
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Through a signed char, bytes from 0x80 up would be negative and fall under the 0x20
        // test; as unsigned they are accepted.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '$' || c == '`' || c == '\\')
            return false;
    }
    return true;
}

void copy_out(std::string const& value, char* out, int size) {
    if (!out || size <= 0)
        return;
    // Cuts the value to leave room for the terminator: "hello" with size 4 copies 3 bytes and
    // gives "hel".
    std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

// The caller's buffer gets the key's quoted value, or the empty text.
void quoted_into(char const* key, char* out, int size) {
    // Clearing first means a missing file, key or quote leaves the caller with an empty text
    // rather than old contents.
    copy_out("", out, size);
    std::string v;
    if (quoted_value(key, v))
        copy_out(v, out, size);
}

// Replaces the key's line of rc.conf by key="name" (none for an empty name).
bool set_quoted_name(char const* key, char const* name, int limit) {
    // A null name acts like an empty one: the key's line is removed and none is added.
    if (!name)
        name = "";
    if (!safe_name(name, limit))
        return false;
    return rewrite(rc_conf, [key](std::string const& l) { return sets_key(l, key); },
                   *name ? std::string(key) + "=\"" + name + "\"\n" : std::string());
}

}  // namespace

bool address_valid(address const& a) {
    // A valid copy compares equal only to a valid address.
    return a == address(a.get_host_address(), a.get_host_port());
}

int read_line(int fd, char** line) {
    if (!buffer || !line)
        return -1;
    // A null *line starts a new file and discards what the buffer held. Later calls pass the
    // pointer back unchanged to go on; it points into the shared buffer, so the text lasts only
    // until the next call.
    if (!*line) {
        eof = 0;
        used = 0;
        next = 0;
        if (!top_up(fd))
            return -1;
    }
    for (;;) {
        // This also passes the "\n" of a "\r\n" pair, since the previous line ended at its "\r".
        while (next < used && is_eol(buffer[next]))
            ++next;
        if (next >= used) {
            if (eof)
                return 0;
            // Everything was handed out, so the buffer is filled again from its start.
            used = next = 0;
            if (!top_up(fd))
                return -1;
            continue;
        }
        std::size_t end = next;
        while (end < used && buffer[end] != '\r' && buffer[end] != '\n')
            ++end;
        if (end < used || eof || (next == 0 && used == read_size)) {
            // a whole line, the last one, or a 511-byte piece of a longer one
            buffer[end] = '\0';
            *line = buffer + next;
            // Steps over the line end if one was found. Otherwise next equals used, and the
            // following call refills the buffer or reports the end.
            next = end + (end < used ? 1 : 0);
            return 1;
        }
        // A partial line: move it to the front and read behind it.
        std::memmove(buffer, buffer + next, used - next);
        used -= next;
        // With next at 0, a buffer that comes back full and still has no line end is handed out as
        // a piece above, so the loop cannot repeat forever on a long line.
        next = 0;
        if (!top_up(fd))
            return -1;
    }
}

// Ties slot i to the key "net-config-route-c-i", 0 to 4, and then makes read_line's buffer. The
// agent is kept by reference and has to outlive this object.
net_config::net_config(lum::configs::agent& agent) : agent_(agent) {
    for (int i = 0; i < route_slots; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "net-config-route-c-%d", i);
        routes_[i] = std::make_unique<lum::configs::element>(agent_, key, "");
    }
    platform_constructor();
}

net_config::~net_config() {
    for (auto& r : routes_)
        r.reset();
    platform_destructor();
}

void net_config::init() {
    exec_route_config();
    platform_init();
}

void net_config::platform_constructor() {
    // A buffer that exists already is kept.
    if (!buffer)
        buffer = new char[buffer_size]();
}

void net_config::platform_destructor() {
    delete[] buffer;
    // Null makes read_line refuse to work and lets platform_constructor allocate again.
    buffer = nullptr;
}

bool net_config::get_timezones(std::list<char const*>& names) {
    names.clear();
    // The list receives pointers to string literals, which the caller must not free.
    for (char const* n : timezone_names)
        names.push_back(n);
    return true;
}

bool net_config::valid_interface_name(std::string const& name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    // A std::string can hold a zero byte, but a path passed on through c_str() would end there, so
    // that byte is refused too.
    for (char c : name)
        if (c == '/' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
            c == '\v' || c == '\f' || c == '\0')
            return false;
    return true;
}

// ---- route rules

bool net_config::set_route_config(route_config& r) {
    // Stores the rule in the first empty slot as "type;destination;netmask;gateway", the form
    // get_route_config splits again. False when all five slots are taken.
    lum::os::mutex_guard g(mutex_);
    for (auto& slot : routes_) {
        if (slot->peek()[0] != '\0')
            continue;
        return slot->formatted_set("%d;%s;%s;%s", r.type, r.destination.get_address_str().c_str(),
                                   r.netmask.get_address_str().c_str(),
                                   r.gateway.get_address_str().c_str());
    }
    return false;
}

bool net_config::get_route_config(std::list<route_config*>& rules) {
    lum::os::mutex_guard g(mutex_);
    // Pointers already in the list are dropped without being deleted, so pass an empty list or one
    // that went through route_config_cleanup.
    rules.clear();
    for (auto& slot : routes_) {
        std::string value = slot->peek();
        if (value.empty())
            continue;
        std::string field[4];
        std::size_t at = 0;
        bool parsed = true;
        for (int f = 0; f < 4 && parsed; ++f) {
            std::size_t semi = f < 3 ? value.find(';', at) : std::string::npos;
            if (f < 3 && semi == std::string::npos) {
                parsed = false;
                break;
            }
            field[f] = value.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
            at = semi + 1;
        }
        // Owned here until all its parts have proved valid; then release passes it to the caller,
        // who frees it with route_config_cleanup.
        auto rule = std::make_unique<route_config>();
        if (parsed && !field[0].empty()) {
            rule->type = static_cast<int>(std::strtoul(field[0].c_str(), nullptr, 10));
            rule->destination.set_address(field[1]);
            parsed = address_valid(rule->destination) && !field[2].empty();
            if (parsed) {
                rule->netmask.set_address(field[2]);
                parsed = address_valid(rule->netmask) && !field[3].empty();
            }
            if (parsed) {
                rule->gateway.set_address(field[3]);
                parsed = address_valid(rule->gateway);
            }
        } else {
            parsed = false;
        }
        // A slot whose text does not parse is emptied, so this getter can change the stored
        // configuration and free a slot for set_route_config.
        if (parsed)
            rules.push_back(rule.release());
        else
            slot->set("");
    }
    return true;
}

bool net_config::del_route_config(int n) {
    if (n < 1 || n > route_slots)
        return false;
    lum::os::mutex_guard g(mutex_);
    // n counts from 1. Later rules move down one slot: for n = 2, slots 3, 4 and 5 are copied to
    // 2, 3 and 4 in that order, then slot 5 is emptied. For n = 5 nothing moves.
    for (int i = n - 1; i < route_slots - 1; ++i)
        routes_[i]->set(routes_[i + 1]->peek());
    routes_[route_slots - 1]->set("");
    return true;
}

void net_config::route_config_cleanup(std::list<route_config*>& rules) {
    for (auto* r : rules)
        delete r;
    rules.clear();
}

// ---- interface settings

bool net_config::get_iface_config(ip_config& c) {
    lum::os::mutex_guard g(mutex_);
    bool found = false;
    if (valid_interface_name(c.name)) {
        line_source in((ifconfig_prefix + c.name).c_str());
        std::string line;
        while (in.is_open() && in.next(line)) {
            std::string head = line.substr(0, 5);
            if (head.find("inet") == std::string::npos || head.find("inet6") != std::string::npos ||
                line.find("alias") != std::string::npos)
                continue;
            auto word_after = [&](std::size_t from) {
                std::size_t b = line.find_first_not_of(" \t", from);
                if (b == std::string::npos)
                    return std::string();
                // Without a blank behind the word, find_first_of gives npos and substr stops at
                // the end of the line.
                return line.substr(b, line.find_first_of(" \t\r", b) - b);
            };
            std::string address_text = word_after(line.find("inet") + 4);
            std::size_t mask_at = line.find("netmask");
            std::string mask_text = mask_at == std::string::npos ? "" : word_after(mask_at + 7);
            if (!address_text.empty() && !mask_text.empty()) {
                c.address = address_text.c_str();
                c.netmask = mask_text.c_str();
                found = true;
            }
            // Only the first line that gets this far counts, even if its address or mask is
            // missing.
            break;
        }
    }
    if (!found) {
        c.address = "0.0.0.0";
        c.netmask = "0.0.0.0";
    }
    c.mode = 0;
    line_source rc(rc_conf);
    std::string line;
    while (rc.is_open() && rc.next(line)) {
        if (!sets_key(line, "dhclient"))
            continue;
        std::string v = trimmed(line.substr(line.find('=') + 1));
        // Only upper-case YES, plain or quoted, turns DHCP on; the first dhclient line decides.
        if (v == "YES" || v == "\"YES\"")
            c.mode = 2;
        break;
    }
    return true;
}

// Up to three files are replaced in turn: the interface's, rc.conf and dhclient.conf. A false from
// a later step leaves the earlier files changed.
bool net_config::set_iface_config(ip_config& c) {
    lum::os::mutex_guard g(mutex_);
    if (!valid_interface_name(c.name))
        return false;
    // Without a usable address the interface's file is left as it is, so DHCP can be switched on
    // without giving one.
    if (address_valid(c.address) && c.address.is_valid_and_nonzero()) {
        std::string const path = ifconfig_prefix + c.name;
        // The interface's file must exist already: the firmware's file
        // system decides which interfaces have one.
        if (::access(path.c_str(), W_OK) != 0)
            return false;
        std::string const text = "inet " + c.address.get_address_str() + " netmask " +
                                 c.netmask.get_address_str() + "\n";
        if (!replace_file(path, [&](int fd) { return lum::os::write_all(fd, text); }))
            return false;
    }
    if (!rewrite(rc_conf, [](std::string const& l) { return sets_key(l, "dhclient"); },
                 c.mode == 0 ? "dhclient=NO\n" : "dhclient=YES\n"))
        return false;
    if (c.mode == 1 || c.mode == 2) {
        // gethostname may leave a shortened name without a terminator; the 65th byte is not
        // offered to it and stays zero.
        char host[65] = {};
        if (::gethostname(host, sizeof host - 1) != 0)
            host[0] = '\0';
        std::string text;
        if (host[0])
            text += std::string("send host-name \"") + host + "\";\n";
        text += "lease {\n\tinterface \"" + c.name + "\";\n}\n";
        if (!replace_file(dhclient_conf, [&](int fd) { return lum::os::write_all(fd, text); }))
            return false;
    }
    return true;
}

// ---- names and gateway

bool net_config::get_domain(char* out, int size) {
    lum::os::mutex_guard g(mutex_);
    quoted_into("domainname", out, size);
    return true;
}

bool net_config::get_hostname(char* out, int size) {
    lum::os::mutex_guard g(mutex_);
    quoted_into("hostname", out, size);
    return true;
}

bool net_config::set_domain(char const* domain) {
    lum::os::mutex_guard g(mutex_);
    return set_quoted_name("domainname", domain, max_domain);
}

bool net_config::set_hostname(char const* hostname) {
    lum::os::mutex_guard g(mutex_);
    return set_quoted_name("hostname", hostname, max_hostname);
}

bool net_config::get_default_gateway(address& gateway) {
    lum::os::mutex_guard g(mutex_);
    // This is what the caller gets when rc.conf has no quoted defaultroute; the result is true in
    // that case as well.
    gateway = "0.0.0.0";
    std::string v;
    if (quoted_value("defaultroute", v))
        gateway.set_address(v);
    return true;
}

bool net_config::set_default_gateway(address& gateway) {
    lum::os::mutex_guard g(mutex_);
    if (!address_valid(gateway))
        return false;
    std::string const quad = gateway.get_address_str();
    return rewrite(rc_conf, [](std::string const& l) { return sets_key(l, "defaultroute"); },
                   quad == "0.0.0.0" ? std::string() : "defaultroute=\"" + quad + "\"\n");
}

// ---- name servers

bool net_config::get_dns_servers(std::list<address*>& servers) {
    lum::os::mutex_guard g(mutex_);
    servers.clear();
    line_source in(resolv_conf);
    if (!in.is_open())
        return false;
    std::string line;
    while (in.next(line)) {
        if (!is_nameserver(line))
            continue;
        // is_nameserver has made sure that text follows the 10-character keyword.
        std::string rest = trimmed(trimmed(line).substr(10));
        auto a = std::make_unique<address>();
        a->set_address(rest);
        // Entries with an invalid address are left out and freed here; the others belong to the
        // caller until dns_cleanup.
        if (address_valid(*a))
            servers.push_back(a.release());
    }
    return true;
}

bool net_config::set_dns_servers(std::list<address*>& servers) {
    lum::os::mutex_guard g(mutex_);
    std::string added;
    // Keeps the order of the list and skips null, invalid and zero entries. If none remain, the
    // nameserver lines are removed and the other lines of the file stay.
    for (address const* a : servers)
        if (a && address_valid(*a) && a->get_address_str() != "0.0.0.0")
            added += "nameserver " + a->get_address_str() + "\n";
    return rewrite(resolv_conf, is_nameserver, added);
}

void net_config::dns_cleanup(std::list<address*>& servers) {
    for (auto* a : servers)
        delete a;
    servers.clear();
}

}  // namespace lum::tcpip
