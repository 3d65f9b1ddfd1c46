// End points of the networking library: raw socket addresses, IPv4
// addresses with ports, local socket paths and host names.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <ostream>
#include <string>

namespace lum::tcpip {

// Address family of a socket or an address; handed unchanged to the
// operating system as the socket domain.
enum connections : int {
    local = 1,  // Unix domain
    ipv4 = 2,
};

// A copy of any socket address.  Socket operations take addresses as
// address_base, so every concrete address can be passed.
class address_base {
public:
    address_base() = default;  // no bytes
    // An uninitialised holder of the family's size (local, ipv4), to
    // receive a peer's or sender's address; other families get no bytes.
    explicit address_base(connections family);
    // Copies through the other's virtual getters, so a concrete address
    // keeps its socket address exactly.
    address_base(address_base const& other);
    // Goes through this object's own set_address: assigning into an
    // address accepts IPv4 only.
    address_base& operator=(address_base const& other);
    virtual ~address_base();

    virtual void set_address(int family, sockaddr const* address, unsigned length);
    virtual sockaddr const* get_sockaddr() const;
    virtual unsigned get_sockaddr_len() const;
    virtual int get_sockaddr_type() const;

private:
    std::unique_ptr<unsigned char[]> bytes_;
    unsigned length_ = 0;
    int family_ = 0;
};

// An IPv4 address and port with a validity flag.  Stored in network
// order; every number taken or answered is in host order.
class address : public address_base {
public:
    address();  // not valid, 0.0.0.0, port 0
    address(unsigned long host, unsigned short port);  // valid
    address(char const* text);
    address(std::string const& text);
    address(address const& other);
    address& operator=(address const& other);
    address& operator=(address_base const& other);
    address& operator=(char const* text);

    // Text: a strict dotted quad or a host name, optionally followed by
    // ':' and a decimal port.  Valid only when an IPv4 address was found;
    // the port is always replaced (0 without one).
    void set_address(char const* text);
    void set_address(std::string const& text);
    void set_address(unsigned long host);  // valid; port unchanged
    void set_address(unsigned int host);
    // IPv4 (16 bytes or more): copied and valid; otherwise not valid,
    // the stored address unchanged.
    void set_address(int family, sockaddr const* address, unsigned length) override;

    void set_port(int port);  // low 16 bits; validity unchanged
    // Leading blanks skipped, reading stops at the first non-digit.
    void set_port(char const* text);
    void invalidate();

    unsigned long get_host_address() const;
    unsigned short get_host_port() const;
    bool is_valid() const { return valid_; }
    bool is_valid_and_nonzero() const;
    bool operator==(address const& other) const;
    bool operator!=(address const& other) const { return !(*this == other); }

    std::string get_address_str() const;   // dotted quad, whatever the validity
    std::string get_addr_port_str() const; // with ":port" when the port is not 0
    std::string get_port_str() const;      // empty for port 0
    // The address cut to its first `prefix` bits; empty beyond 0..32.
    std::string get_network_id_str(int prefix) const;

    sockaddr const* get_sockaddr() const override;
    unsigned get_sockaddr_len() const override;
    int get_sockaddr_type() const override;

private:
    bool valid_ = false;
    sockaddr_in in_{};
};

// A local socket named by a path.
class address_local : public address_base {
public:
    address_local();  // empty path
    using address_base::set_address;
    // Refuses (false, address unchanged) a path that does not fit the
    // path field with its NUL: a cut path would name another socket.
    bool set_address(char const* path);
    ~address_local() override = default;

    sockaddr const* get_sockaddr() const override;
    unsigned get_sockaddr_len() const override;
    int get_sockaddr_type() const override;

private:
    sockaddr_un un_{};
};

// A host name (or address text) and a port, resolved only when asked.
class FQDNAddress {
public:
    FQDNAddress() = default;
    FQDNAddress(std::string const& host, unsigned short port);
    FQDNAddress(char const* host, unsigned short port);

    void SetHost(std::string const& host);  // stored without surrounding blanks
    void SetHost(char const* host);
    void SetPort(unsigned short port);
    std::string const& GetHost() const { return host_; }
    unsigned short GetPort() const { return port_; }
    std::string GetHostPort() const;  // "host:port", or the host for port 0
    // Resolves the host text (a ':' and port in it are honoured); a port
    // other than 0 replaces the text's.  Failure shows as an invalid out.
    void GetAddress(address& out) const;
    bool ValidHost() const;
    bool ValidHostPort() const;

    // writes the host only
    friend std::ostream& operator<<(std::ostream& out, FQDNAddress const& a);

private:
    std::string host_;
    unsigned short port_ = 0;
};

// Prefix length of a netmask: its leading one bits.
int get_prefix(address const& netmask);

std::ostream& operator<<(std::ostream& out, address const& a);       // address[:port]

}  // namespace lum::tcpip
