/*
 * Converts between text, numbers and socket addresses. Text runs through trimmed, lookup and
 * decimal into an IPv4 address, whose fields stay in network order and are converted at the
 * getters and setters. address_base carries raw bytes and copies through virtual calls, which is
 * how a sender received into a plain base object becomes an address. FQDNAddress keeps the text
 * and resolves it through address on request, so asking it for validity can wait on the resolver.
 */
#include "lum/tcpip/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace lum::tcpip {

namespace {

// isspace is undefined for negative values, which a plain char above 0x7f can have; hence the
// cast.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Blanks inside stay: "  a b " gives "a b". Text of blanks alone gives an empty string, as the
// second loop stops at begin.
std::string trimmed(std::string const& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Unsigned decimal after leading blanks, up to the first non-digit; the
// arithmetic wraps, which keeps the low 16 bits exact.
unsigned decimal(char const* text) {
    while (*text && blank(*text))
        ++text;
    // 70000 comes back whole and becomes port 4464 in set_port, which keeps the low 16 bits.
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<unsigned>(*text - '0');
    return value;
}

// The host's IPv4 address in network order.  Numeric input must be a
// strict dotted quad: the resolver would also take inet_aton's
// shorthands ("10.1", "1234", "0x7f.1", octal "010"), which name other
// hosts than the text seems to.
bool lookup(std::string const& host, in_addr& out) {
    if (host.empty())
        return false;
    if (inet_pton(AF_INET, host.c_str(), &out) == 1)
        return true;
    // The value is thrown away; being accepted here is enough to refuse the text, since a strict
    // quad has already returned above.
    in_addr shorthand;
    if (inet_aton(host.c_str(), &shorthand) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type given, the resolver does not list the same address again for each type.
    // The type has no other effect here, as only the address is used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return false;
    bool found = false;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            // The first IPv4 result wins. It is copied out, because the list is freed below.
            out = reinterpret_cast<sockaddr_in const*>(r->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(results);
    return found;
}

std::string dotted(in_addr a) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- base

address_base::address_base(connections family) : family_(family) {
    unsigned length = 0;
    if (family == local)
        length = sizeof(sockaddr_un);
    else if (family == ipv4)
        length = sizeof(sockaddr_in);
    if (length == 0)
        return;
    bytes_.reset(new unsigned char[length]());
    length_ = length;
    sa_family_t f = static_cast<sa_family_t>(family);
    // The family field opens the structure, so it is written at offset 0; the rest stays zero from
    // the allocation.
    std::memcpy(bytes_.get(), &f, sizeof f);
}

// During construction the virtual set_address resolves to the base's own, so bytes of any family
// are taken, unlike in an assignment to an address.
address_base::address_base(address_base const& other) { address_base::operator=(other); }

address_base& address_base::operator=(address_base const& other) {
    if (this != &other)
        set_address(other.get_sockaddr_type(), other.get_sockaddr(), other.get_sockaddr_len());
    return *this;
}

address_base::~address_base() = default;

void address_base::set_address(int family, sockaddr const* address, unsigned length) {
    if (!address)
        length = 0;
    // The buffer is kept when the size matches and replaced otherwise, so the source must not lie
    // inside this object's own buffer. length_ changes after the allocation: if new throws, buffer
    // and length still agree.
    if (length != length_) {
        bytes_.reset(length ? new unsigned char[length] : nullptr);
        length_ = length;
    }
    family_ = family;
    if (length)
        std::memcpy(bytes_.get(), address, length);
}

sockaddr const* address_base::get_sockaddr() const {
    return reinterpret_cast<sockaddr const*>(bytes_.get());
}

unsigned address_base::get_sockaddr_len() const { return length_; }

int address_base::get_sockaddr_type() const { return family_; }

// ---------------------------------------------------------------- IPv4

address::address() { in_.sin_family = AF_INET; }

address::address(unsigned long host, unsigned short port) : address() {
    valid_ = true;
    // The cast keeps the low 32 bits where long has 64. 0x7f000001 becomes 127.0.0.1.
    in_.sin_addr.s_addr = htonl(static_cast<uint32_t>(host));
    in_.sin_port = htons(port);
}

address::address(char const* text) : address() { set_address(text); }

address::address(std::string const& text) : address() { set_address(text.c_str()); }

// The base part stays empty on purpose of layout: the data lives in in_, and the overridden
// getters read it from there.
address::address(address const& other) : address_base(), valid_(other.valid_), in_(other.in_) {}

address& address::operator=(address const& other) {
    valid_ = other.valid_;
    in_ = other.in_;
    return *this;
}

address& address::operator=(address_base const& other) {
    // Ends in the override of set_address below, which refuses other families. This is the way
    // from a received address_base to an address.
    if (this != &other)
        set_address(other.get_sockaddr_type(), other.get_sockaddr(), other.get_sockaddr_len());
    return *this;
}

address& address::operator=(char const* text) {
    set_address(text);
    return *this;
}

void address::set_address(char const* text) {
    invalidate();
    if (!text)
        return;
    while (*text && blank(*text))
        ++text;
    if (!*text)
        return;
    std::string host = text;
    char const* port = nullptr;
    std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = text + colon + 1;
        host.resize(colon);
    }
    // Blanks around the host are dropped as the port reader drops them.
    in_addr found;
    if (!lookup(trimmed(host), found))
        return;
    in_.sin_addr = found;
    valid_ = true;
    if (port)
        set_port(static_cast<int>(decimal(port)));
}

void address::set_address(std::string const& text) { set_address(text.c_str()); }

void address::set_address(unsigned long host) {
    in_.sin_addr.s_addr = htonl(static_cast<uint32_t>(host));
    valid_ = true;
}

void address::set_address(unsigned int host) { set_address(static_cast<unsigned long>(host)); }

void address::set_address(int family, sockaddr const* address, unsigned length) {
    // The length test also guards the copy, which reads a whole sockaddr_in.
    if (family == AF_INET && address && length >= sizeof(sockaddr_in)) {
        std::memcpy(&in_, address, sizeof in_);
        in_.sin_family = AF_INET;
        valid_ = true;
    } else {
        valid_ = false;
    }
}

// Port 65616 becomes 80, and -1 becomes 65535.
void address::set_port(int port) { in_.sin_port = htons(static_cast<uint16_t>(port & 0xffff)); }

void address::set_port(char const* text) { set_port(static_cast<int>(text ? decimal(text) : 0)); }

void address::invalidate() {
    valid_ = false;
    in_ = sockaddr_in{};
    in_.sin_family = AF_INET;
}

unsigned long address::get_host_address() const { return ntohl(in_.sin_addr.s_addr); }

unsigned short address::get_host_port() const { return ntohs(in_.sin_port); }

bool address::is_valid_and_nonzero() const { return valid_ && in_.sin_addr.s_addr != 0; }

bool address::operator==(address const& other) const {
    return valid_ == other.valid_ && in_.sin_addr.s_addr == other.in_.sin_addr.s_addr &&
           in_.sin_port == other.in_.sin_port;
}

std::string address::get_address_str() const { return dotted(in_.sin_addr); }

std::string address::get_addr_port_str() const {
    std::string text = get_address_str();
    if (get_host_port() != 0)
        text += ":" + get_port_str();
    return text;
}

std::string address::get_port_str() const {
    unsigned short port = get_host_port();
    return port ? std::to_string(port) : std::string();
}

std::string address::get_network_id_str(int prefix) const {
    // As unsigned, a negative prefix turns into a huge number, so one test refuses both ends.
    unsigned bits = static_cast<unsigned>(prefix);
    if (bits > 32)
        return {};
    uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
    in_addr a;
    a.s_addr = htonl(static_cast<uint32_t>(get_host_address()) & mask);
    return dotted(a);
}

sockaddr const* address::get_sockaddr() const { return reinterpret_cast<sockaddr const*>(&in_); }

unsigned address::get_sockaddr_len() const { return sizeof in_; }

int address::get_sockaddr_type() const { return AF_INET; }

int get_prefix(address const& netmask) {
    uint32_t mask = static_cast<uint32_t>(netmask.get_host_address());
    int ones = 0;
    while (ones < 32 && (mask & (0x80000000u >> ones)))
        ++ones;
    return ones;
}

std::ostream& operator<<(std::ostream& out, address const& a) {
    return out << a.get_addr_port_str();
}

// ---------------------------------------------------------------- local

address_local::address_local() { un_.sun_family = AF_UNIX; }

bool address_local::set_address(char const* path) {
    if (!path)
        return false;
    std::size_t length = std::strlen(path);
    // The NUL needs a byte as well, so a path of exactly the field's size is refused; the copy
    // below includes it.
    if (length >= sizeof un_.sun_path)
        return false;
    std::memcpy(un_.sun_path, path, length + 1);
    return true;
}

sockaddr const* address_local::get_sockaddr() const {
    return reinterpret_cast<sockaddr const*>(&un_);
}

unsigned address_local::get_sockaddr_len() const { return sizeof un_; }

int address_local::get_sockaddr_type() const { return AF_UNIX; }

// ---------------------------------------------------------------- names

FQDNAddress::FQDNAddress(std::string const& host, unsigned short port)
    : host_(trimmed(host)), port_(port) {}

FQDNAddress::FQDNAddress(char const* host, unsigned short port)
    : FQDNAddress(std::string(host ? host : ""), port) {}

void FQDNAddress::SetHost(std::string const& host) { host_ = trimmed(host); }

void FQDNAddress::SetHost(char const* host) { SetHost(std::string(host ? host : "")); }

void FQDNAddress::SetPort(unsigned short port) { port_ = port; }

std::string FQDNAddress::GetHostPort() const {
    return port_ ? host_ + ":" + std::to_string(port_) : host_;
}

void FQDNAddress::GetAddress(address& out) const {
    // Replaces out even when the lookup fails. The port follows, because parsing sets its own:
    // "server:80" with port_ 443 ends as 443, with port_ 0 as 80.
    out = address(host_);
    if (port_)
        out.set_port(port_);
}

bool FQDNAddress::ValidHost() const {
    if (host_.empty())
        return false;
    address a;
    // Resolves anew on each call, so the answer can change and the call can take as long as a name
    // lookup.
    GetAddress(a);
    return a.is_valid_and_nonzero();
}

// The port is tested first, which spares the lookup when it is 0. A port written inside the host
// text does not count.
bool FQDNAddress::ValidHostPort() const { return port_ != 0 && ValidHost(); }

std::ostream& operator<<(std::ostream& out, FQDNAddress const& a) { return out << a.host_; }

}  // namespace lum::tcpip
