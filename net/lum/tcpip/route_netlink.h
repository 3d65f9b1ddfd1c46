// One rtnetlink socket: dump requests, acknowledged requests, attribute
// helpers and a small table of the links seen in replies.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace lum::tcpip {

// Array-deletes a message copy made by route_netlink::recieve.
struct container_delete_array {
    void operator()(nlmsghdr* message) const;
};

// The request of the secondary-address operations: header, ifaddrmsg and
// room for the attributes, all zeroed.
struct ifaddr_request {
    ifaddr_request();
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[256];
};
static_assert(sizeof(ifaddr_request) == 280, "request layout");

class route_netlink {
public:
    static constexpr int attribute_slots = 20;
    static constexpr std::size_t receive_size = 16384;

    // Opens and binds the socket; lum::tcpip::error on failure.
    route_netlink(int protocol, unsigned int groups);
    ~route_netlink();
    route_netlink(route_netlink const&) = delete;
    route_netlink& operator=(route_netlink const&) = delete;

    // One dump request of the given type.
    void send(int family, int type);
    // The reply of the last dump request up to NLMSG_DONE: a heap copy of
    // every data message is appended (array-delete them).
    void recieve(std::list<nlmsghdr*>& messages);
    // Sends a complete request asking for an acknowledgement and waits
    // for it; a refusal raises the kernel's error.
    void post(nlmsghdr& request);

    // 1 when the attribute fitted into the message's `size` bytes, else 0
    // with the message unchanged.
    static int attrib_add(nlmsghdr& message, int size, int type, void const* data, int length);
    // Fills table[0..19] by attribute type from `length` bytes of attributes.
    static void parse_rta(rtattr** table, rtattr* first, int length);
    void parse_links(nlmsghdr* message);
    // Index of the named link in the table, -1 when unknown.
    int find_link(std::string const& name) const;

    // How one datagram ended the walk of a reply.
    enum class walk { more, done };
    // Walks one received datagram of `length` bytes from `sender` (port id)
    // as recieve() does (copies appended to `messages`) or, without a list,
    // as post() does.  `where` names the operation in raised errors.
    walk take_datagram(char const* data, std::size_t length, std::uint32_t sender,
                       std::list<nlmsghdr*>* messages, char const* where);

    std::uint32_t port_id() const { return local_.nl_pid; }
    std::uint32_t expected_sequence() const { return expected_; }

private:
    struct link_entry {
        std::unique_ptr<link_entry> next;
        int index = 0;
        int type = 0;
        int address_length = 0;   // payload of IFLA_ADDRESS, may exceed 8
        std::uint32_t flags = 0;
        unsigned char address[8] = {};
        char name[16] = {};
    };

    void close();
    // recvmsg into `buffer`, retried on EINTR; answers the sender's port id.
    std::size_t read_datagram(char* buffer, std::uint32_t& sender, char const* where);

    int fd_ = -1;
    sockaddr_nl local_{};
    std::uint32_t sequence_ = 0;
    std::uint32_t expected_ = 0;
    int send_buffer_ = 32768;      // bytes
    int receive_buffer_ = 32768;   // bytes
    std::unique_ptr<link_entry> links_[16];   // chain by index & 15
};

}  // namespace lum::tcpip
