/*
 * Reads the kernel's links and addresses over rtnetlink into a list of owned iface objects, and
 * asks the kernel to add or remove an IPv4 address. scan() fetches two dumps, links first, and
 * build() joins them by interface index. Adding or removing an address uses a separate exchange
 * and leaves the list as it was, so its effect shows only after another scan(). Pointers returned
 * by get() last until the next clean(), which scan(), build() and the destructor all run.
 */
#include "lum/tcpip/interfaces.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "lum/tcpip/address.h"
#include "lum/tcpip/error.h"
#include "lum/tcpip/route_netlink.h"

namespace lum::tcpip {

namespace {

// Owns the message copies of one exchange, whatever way it ends.
struct message_list {
    std::list<nlmsghdr*> messages;
    ~message_list() {
        std::for_each(messages.begin(), messages.end(), container_delete_array());
    }
};

// Turns a prefix length into a mask in network order: 24 gives 1 << 8 = 256, less one is 255,
// inverted 0xffffff00. Zero is handled apart because shifting a 32-bit value by 32 is undefined;
// 32 and above give all ones.
std::uint32_t prefix_mask(unsigned prefix) {
    std::uint32_t host = prefix == 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
    return htonl(host);
}

}  // namespace

iface::iface(std::string const& name, int index) : name_(name), index_(index) {}

iface& iface::operator=(iface const& other) {
    name_ = other.name_;
    index_ = other.index_;
    addresses_ = other.addresses_;
    return *this;
}

// Bounds check shared by the indexed getters; each passes its own label so that the error tells
// which one was called.
iface_address const& iface::at(int i, char const* where) const {
    if (i < 0 || i >= address_count())
        throw error(where, std::string("invalid index"));
    return addresses_[static_cast<std::size_t>(i)];
}

std::uint32_t const& iface::get_address(int i) const { return at(i, "iface::get_address").address; }
std::uint32_t const& iface::get_netmask(int i) const { return at(i, "iface::get_netmask").netmask; }
std::uint32_t const& iface::get_broadcast(int i) const {
    return at(i, "iface::get_broadcast").broadcast;
}
bool iface::is_address_aliased(int i) const { return at(i, "iface::is_alias").aliased; }

// Null when there are no addresses or all are aliased; the two local getters turn that into an
// error.
iface_address const* iface::first_local() const {
    for (auto const& a : addresses_)
        if (!a.aliased)
            return &a;
    return nullptr;
}

std::uint32_t const& iface::get_local_address() const {
    if (auto const* a = first_local())
        return a->address;
    throw error("iface::get_local_address", std::string("no valid local address"));
}

std::uint32_t const& iface::get_local_netmask() const {
    if (auto const* a = first_local())
        return a->netmask;
    throw error("iface::get_local_netmask", std::string("no valid local mask"));
}

interfaces::~interfaces() { clean(); }

// The list holds raw pointers, so the objects are deleted before the list drops them.
void interfaces::clean() {
    std::for_each(list.begin(), list.end(), container_delete());
    list.clear();
}

iface* interfaces::get(std::string const& name) {
    auto i = std::find_if(list.begin(), list.end(), iface_eq_name{name});
    return i == list.end() ? nullptr : *i;
}

iface* interfaces::get(int index) {
    auto i = std::find_if(list.begin(), list.end(), iface_eq_index{index});
    return i == list.end() ? nullptr : *i;
}

void interfaces::scan() {
    clean();
    // Declared outside the block so the copies outlive the netlink object: build() reads them
    // after it is gone, and they are freed even if a request throws.
    message_list links, addresses;
    {
        route_netlink netlink(0, 0);
        netlink.send(AF_UNSPEC, RTM_GETLINK);
        netlink.recieve(links.messages);
        netlink.send(AF_UNSPEC, RTM_GETADDR);
        netlink.recieve(addresses.messages);
    }
    build(links.messages, addresses.messages);
}

void interfaces::build(std::list<nlmsghdr*> const& links, std::list<nlmsghdr*> const& addresses) {
    clean();
    rtattr* table[route_netlink::attribute_slots];
    for (nlmsghdr* l : links) {
        if (l->nlmsg_type != RTM_NEWLINK || l->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(l));
        // The length passed is what remains of the message after its fixed header, so parsing
        // stays inside this message.
        route_netlink::parse_rta(table, IFLA_RTA(info),
                                 static_cast<int>(l->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg))));
        rtattr* name = table[IFLA_IFNAME];
        if (!name)
            continue;
        // The name is cut at its terminator or at the end of the attribute, whichever comes first,
        // so an unterminated name is not overrun.
        auto* entry = new iface(
            std::string(static_cast<char const*>(RTA_DATA(name)),
                        ::strnlen(static_cast<char const*>(RTA_DATA(name)), RTA_PAYLOAD(name))),
            info->ifi_index);
        // Once in the list the entry is owned by it, so clean() frees it even if reading its
        // addresses throws.
        list.push_back(entry);
        if (rtattr* link = table[IFLA_ADDRESS]) {
            // Longer link addresses are cut to the buffer: one of 20 bytes keeps its first 16.
            std::size_t n = std::min<std::size_t>(RTA_PAYLOAD(link), sizeof entry->link_address_);
            entry->link_address_length_ = static_cast<int>(n);
            std::memcpy(entry->link_address_, RTA_DATA(link), n);
        }

        for (nlmsghdr* a : addresses) {
            if (a->nlmsg_type != RTM_NEWADDR || a->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                continue;
            auto* am = static_cast<ifaddrmsg*>(NLMSG_DATA(a));
            if (static_cast<int>(am->ifa_index) != info->ifi_index)
                continue;
            // Overwrites the table that held the link's attributes, so everything needed from the
            // link must be taken before this loop.
            route_netlink::parse_rta(
                table, IFA_RTA(am), static_cast<int>(a->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg))));
            // On a point-to-point link IFA_LOCAL is the interface's own address and IFA_ADDRESS
            // the other end's; if one is absent, the other stands in for both.
            rtattr* local = table[IFA_LOCAL] ? table[IFA_LOCAL] : table[IFA_ADDRESS];
            rtattr* peer = table[IFA_ADDRESS] ? table[IFA_ADDRESS] : table[IFA_LOCAL];
            if (am->ifa_family != AF_INET)
                continue;
            iface_address record;
            record.index = static_cast<int>(am->ifa_index);
            if (local && RTA_PAYLOAD(local) >= 4) {
                std::memcpy(&record.address, RTA_DATA(local), 4);
                if (peer && RTA_PAYLOAD(peer) >= 4 && std::memcmp(RTA_DATA(peer), RTA_DATA(local), 4) == 0)
                    record.netmask = prefix_mask(am->ifa_prefixlen);
            }
            if (rtattr* b = table[IFA_BROADCAST]; b && RTA_PAYLOAD(b) >= 4)
                std::memcpy(&record.broadcast, RTA_DATA(b), 4);
            record.aliased = record.netmask == 0xffffffffu && record.broadcast == 0;
            entry->addresses_.push_back(record);
        }
    }
}

int alias_prefix_length(std::uint32_t mask) {
    if (mask == 0)
        return 0;
    return 32 - __builtin_ctz(mask);
}

// Common path of insert and erase, which differ only in message type and error label. The link
// dump is taken before find_link looks up the name, and its copies are freed at once.
void interfaces::alias_request(int type, char const* where, std::string const& name,
                               std::string const& address_text,
                               std::string const& netmask_text) {
    route_netlink netlink(0, 0);
    {
        message_list links;
        netlink.send(AF_UNSPEC, RTM_GETLINK);
        netlink.recieve(links.messages);
    }
    int index = netlink.find_link(name);
    if (index < 0)
        throw error(where, "interface '" + name + "' not found");

    address host(address_text);
    address mask(netmask_text);
    ifaddr_request request;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.message.ifa_family = AF_INET;
    // Global scope, as `ip addr add` gives: a host-scoped address would not
    // be used for traffic leaving the box.
    request.message.ifa_scope = RT_SCOPE_UNIVERSE;
    request.message.ifa_flags = 0;
    std::uint32_t raw = htonl(static_cast<std::uint32_t>(host.get_host_address()));
    route_netlink::attrib_add(request.header, sizeof request, IFA_LOCAL, &raw, 4);
    // The same address goes in both attributes, which build() later reads as an ordinary address
    // with a netmask, not a point-to-point one.
    route_netlink::attrib_add(request.header, sizeof request, IFA_ADDRESS, &raw, 4);
    request.message.ifa_prefixlen = static_cast<unsigned char>(
        alias_prefix_length(static_cast<std::uint32_t>(mask.get_host_address())));
    request.message.ifa_index = static_cast<unsigned>(index);
    netlink.post(request.header);
}

void interfaces::alias_insert(std::string const& name, std::string const& address,
                              std::string const& netmask) {
    alias_request(RTM_NEWADDR, "interfaces::alias_insert", name, address, netmask);
}

void interfaces::alias_erase(std::string const& name, std::string const& address,
                             std::string const& netmask) {
    alias_request(RTM_DELADDR, "interfaces::alias_erase", name, address, netmask);
}

}  // namespace lum::tcpip
