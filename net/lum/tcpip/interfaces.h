// The kernel's interfaces and their IPv4 addresses, read over rtnetlink,
// and secondary addresses added to or removed from an interface.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace lum::tcpip {

// One IPv4 address of an interface; addresses in network order.
struct iface_address {
    int index = 0;             // kernel index of the interface
    bool aliased = false;      // a /32 without broadcast: a secondary host address
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;     // 0 for a point-to-point address
    std::uint32_t broadcast = 0;   // 0 when there is none
};

class iface {
public:
    iface(std::string const& name, int index);

    std::string const& name() const { return name_; }
    int index() const { return index_; }

    unsigned char const* get_link_address() const { return link_address_; }
    int get_link_address_length() const { return link_address_length_; }
    int address_count() const { return static_cast<int>(addresses_.size()); }
    // The address at a position; lum::tcpip::error "invalid index" outside.
    std::uint32_t const& get_address(int i) const;
    std::uint32_t const& get_netmask(int i) const;
    std::uint32_t const& get_broadcast(int i) const;
    bool is_address_aliased(int i) const;
    // Of the first address that is not aliased.
    std::uint32_t const& get_local_address() const;
    std::uint32_t const& get_local_netmask() const;

    bool operator<(iface const& other) const { return name_ < other.name_; }
    bool operator==(std::string const& name) const { return name_ == name; }
    // Name, index and addresses; the link address stays as it was.
    iface& operator=(iface const& other);
    iface(iface const&) = default;

private:
    friend class interfaces;
    iface_address const& at(int i, char const* where) const;
    iface_address const* first_local() const;

    std::string name_;
    int index_;
    unsigned char link_address_[16] = {};
    int link_address_length_ = 0;   // 0 to 16
    std::vector<iface_address> addresses_;
};

struct container_delete {
    void operator()(iface* i) const { delete i; }
};

struct iface_eq_name {
    std::string name;
    bool operator()(iface const* i) const { return i && i->name() == name; }
};

struct iface_eq_index {
    int index;
    bool operator()(iface const* i) const { return i && i->index() == index; }
};

class interfaces {
public:
    interfaces() = default;
    virtual ~interfaces();
    interfaces(interfaces const&) = delete;
    interfaces& operator=(interfaces const&) = delete;

    // Replaces the list with the kernel's current interfaces; a failed
    // request raises lum::tcpip::error and leaves the list empty.
    void scan();
    void clean();
    iface* get(std::string const& name);
    iface* get(int index);
    int count() const { return static_cast<int>(list.size()); }

    // Adds or removes a secondary address (address and netmask as text,
    // resolved like any address); lum::tcpip::error on failure.
    void alias_insert(std::string const& name, std::string const& address,
                      std::string const& netmask);
    void alias_erase(std::string const& name, std::string const& address,
                     std::string const& netmask);

    // Rebuilds the list from link and address dump messages (what scan()
    // does with the kernel's answers).
    void build(std::list<nlmsghdr*> const& links, std::list<nlmsghdr*> const& addresses);

    // In the order of the kernel's link dump; owned.
    std::list<iface*> list;

private:
    void alias_request(int type, char const* where, std::string const& name,
                       std::string const& address, std::string const& netmask);
};

// Prefix length sent for a netmask in host order: 32 minus the position
// of its least significant set bit, 0 for 0.
int alias_prefix_length(std::uint32_t netmask_host_order);

}  // namespace lum::tcpip
