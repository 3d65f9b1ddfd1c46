// What the interface registry reads of the kernel's interfaces, behind one
// seam: the kernel itself (interface requests on an IPv4 datagram socket
// and the tables under /proc/net, all in the device's own network
// namespace), or a table for what the kernel cannot be made to show: a
// failing request, a counter about to wrap.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lum/tcpip/address.h"

namespace qv::zel::interface {

using mac_address = std::array<unsigned char, 6>;

class probe {
public:
    // The requests of one evaluation, made on one socket.  Each answers
    // false when the request fails; a device name is cut to 15 characters.
    class requests {
    public:
        virtual ~requests() = default;
        virtual bool flags(std::string const& device, unsigned& flags) = 0;   // IFF_*
        virtual bool address(std::string const& device, lum::tcpip::address& out) = 0;
        virtual bool peer(std::string const& device, lum::tcpip::address& out) = 0;
        virtual bool netmask(std::string const& device, lum::tcpip::address& out) = 0;
        virtual bool hardware(std::string const& device, mac_address& out) = 0;
    };

    virtual ~probe() = default;
    // None when the socket cannot be opened.
    virtual std::unique_ptr<requests> open() const = 0;
    // The text of a kernel table under /proc/net ("dev", "route"); false
    // when it cannot be read.
    virtual bool table(char const* name, std::string& text) const = 0;
    // Whether the kernel holds tunnel parameters for the device (the
    // name cut to 15 characters): a GRE device that exists already.
    virtual bool tunnel(std::string const& device) const = 0;
};

// The kernel's own answers.
class kernel_probe : public probe {
public:
    std::unique_ptr<requests> open() const override;
    bool table(char const* name, std::string& text) const override;
    bool tunnel(std::string const& device) const override;
};

// The process's kernel probe.
probe const& kernel();

// Answers from its tables; a device it does not list fails every request,
// a table it does not hold cannot be read.  Change it only while nothing
// evaluates through it.
class table_probe : public probe {
public:
    struct device {
        std::optional<unsigned> flags;   // none: the request fails
        std::optional<lum::tcpip::address> address, peer, netmask;
        std::optional<mac_address> hardware;
    };

    std::map<std::string, device> devices;
    std::map<std::string, std::string> tables;   // "dev": the text of /proc/net/dev
    std::set<std::string> tunnels;               // devices with tunnel parameters
    bool socket_fails = false;

    std::unique_ptr<requests> open() const override;
    bool table(char const* name, std::string& text) const override;
    bool tunnel(std::string const& device) const override;
};

}  // namespace qv::zel::interface
