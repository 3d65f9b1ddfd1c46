/*
 * Exchanges requests and answers with the kernel over a raw netlink socket and keeps a table of
 * network links. send asks for a dump and recieve collects it; post sends a change and waits for
 * its acknowledgement. Each request puts its number in expected_, and take_datagram ignores
 * messages with another sender, port or number, so an exchange has to be finished before the next
 * begins. Link messages passing through recieve also update links_, which find_link searches.
 * Failures are thrown as error, except that attrib_add returns 0 when there is no room.
 */
#include "lum/tcpip/route_netlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "lum/tcpip/error.h"

namespace lum::tcpip {

namespace {

// Rounds up to a multiple of 4, the netlink alignment: 17 becomes 20 and 20 stays 20.
constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

sockaddr_nl kernel_address() {
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    return a;
}

}  // namespace

void container_delete_array::operator()(nlmsghdr* message) const {
    // take_datagram allocates its message copies as char arrays, so they have to be deleted as
    // such.
    delete[] reinterpret_cast<char*>(message);
}

// nlmsg_len starts at 0 and must be set before attrib_add, which appends behind that length.
ifaddr_request::ifaddr_request() {
    std::memset(&header, 0, sizeof header);
    std::memset(&message, 0, sizeof message);
    std::memset(attributes, 0, sizeof attributes);
}

route_netlink::route_netlink(int protocol, unsigned int groups) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW, protocol);
    if (fd_ < 0)
        throw error("route_netlink:open", errno);
    try {
        if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer_, sizeof send_buffer_) < 0)
            throw error("route_netlink:SO_SNDBUF", errno);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_) < 0)
            throw error("route_netlink:SO_RCVBUF", errno);
        local_.nl_family = AF_NETLINK;
        local_.nl_groups = groups;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local_), sizeof local_) < 0)
            throw error("route_netlink:bind", errno);
        // Reads the address back because the kernel chooses the port number, nl_pid, during bind;
        // take_datagram compares answers with it.
        socklen_t length = sizeof local_;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &length) < 0)
            throw error("route_netlink:getsockname", errno);
        if (length != sizeof local_)
            throw error("route_netlink:getsockname", std::string("Wrong address length"));
        if (local_.nl_family != AF_NETLINK)
            throw error("route_netlink:getsockname", std::string("Wrong address family"));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        close();
        throw;
    }
    // Only a starting value: send and post increment it first, so the first request carries this
    // number plus 1.
    sequence_ = static_cast<std::uint32_t>(std::time(nullptr));
}

route_netlink::~route_netlink() {
    close();
    // Chains are unlinked one entry at a time so long chains cannot
    // recurse deeply.
    for (auto& head : links_)
        while (head)
            head = std::move(head->next);
}

void route_netlink::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void route_netlink::send(int family, int type) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
        unsigned char pad[3];
    } request;
    // 16 bytes of header, 1 of body and 3 of padding; nlmsg_len tells the kernel this same size.
    static_assert(sizeof request == 20, "dump request layout");
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    // ROOT and MATCH together ask for a dump of all entries instead of a single one.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT | NLM_F_MATCH;
    request.header.nlmsg_seq = expected_ = ++sequence_;
    request.body.rtgen_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel = kernel_address();
    if (::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        throw error("route_netlink:send", errno);
}

// Waits for one datagram of at most receive_size bytes and returns its length. sender becomes the
// port number it came from, which is 0 for the kernel.
std::size_t route_netlink::read_datagram(char* buffer, std::uint32_t& sender, char const* where) {
    for (;;) {
        sockaddr_nl from{};
        iovec vector{buffer, receive_size};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw error(where, errno);
        }
        if (n == 0)
            throw error(where, std::string("EOF on netlink"));
        if (message.msg_namelen != sizeof from)
            throw error(where, std::string("Wrong sender address length"));
        sender = from.nl_pid;
        return static_cast<std::size_t>(n);
    }
}

// Walks the messages packed into one datagram. done means the awaited exchange has ended, more
// that another datagram is needed; a refusal by the kernel is thrown.
route_netlink::walk route_netlink::take_datagram(char const* data, std::size_t length,
                                                 std::uint32_t sender,
                                                 std::list<nlmsghdr*>* messages,
                                                 char const* where) {
    std::size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        auto* h = reinterpret_cast<nlmsghdr const*>(data + offset);
        std::size_t size = h->nlmsg_len;
        // A length shorter than a header or beyond the received bytes ends the walk, since the
        // next message could not be located.
        if (size < sizeof(nlmsghdr) || size > length - offset)
            break;
        if (sender == 0 && h->nlmsg_pid == local_.nl_pid && h->nlmsg_seq == expected_) {
            if (h->nlmsg_type == NLMSG_DONE)
                return walk::done;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (size < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    throw error(where, std::string("error truncated"));
                int code = reinterpret_cast<nlmsgerr const*>(NLMSG_DATA(h))->error;
                // Code 0 is the kernel's acknowledgement, not a refusal.
                if (code == 0)
                    return walk::done;
                // The kernel sends errno values negated: -17 is thrown as 17.
                throw error(where, -code);
            }
            if (messages) {
                // The datagram buffer is used again for the next read, so the caller gets a copy
                // of its own. In post, messages is null and such messages are passed over.
                char* copy = new char[size];
                std::memcpy(copy, h, size);
                messages->push_back(reinterpret_cast<nlmsghdr*>(copy));
                parse_links(const_cast<nlmsghdr*>(h));
            }
        }
        offset += align4(size);
        // Padding can lead past the end: 21 bytes at offset 0 of a 21-byte datagram give 24. The
        // unsigned length - offset in the loop test would then wrap to a huge number.
        if (offset > length)
            break;
    }
    return walk::more;
}

// Needs a preceding send, whose number the answers must carry. Messages are appended to the list
// and belong to the caller, also those already there when an error is thrown.
void route_netlink::recieve(std::list<nlmsghdr*>& messages) {
    std::unique_ptr<char[]> buffer(new char[receive_size]);
    for (;;) {
        std::uint32_t sender = 0;
        std::size_t n = read_datagram(buffer.get(), sender, "route_netlink:recieve");
        if (take_datagram(buffer.get(), n, sender, &messages, "route_netlink:recieve") ==
            walk::done)
            return;
    }
}

void route_netlink::post(nlmsghdr& request) {
    request.nlmsg_seq = expected_ = ++sequence_;
    // Without this flag the kernel stays silent on success and the loop below would wait for an
    // answer that does not come.
    request.nlmsg_flags |= NLM_F_ACK;
    sockaddr_nl kernel = kernel_address();
    iovec vector{&request, request.nlmsg_len};
    msghdr message{};
    message.msg_name = &kernel;
    message.msg_namelen = sizeof kernel;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (::sendmsg(fd_, &message, 0) < 0)
        throw error("route_netlink:post", errno);
    std::unique_ptr<char[]> buffer(new char[receive_size]());
    for (;;) {
        std::uint32_t sender = 0;
        std::size_t n = read_datagram(buffer.get(), sender, "route_netlink:post");
        if (take_datagram(buffer.get(), n, sender, nullptr, "route_netlink:post") == walk::done)
            return;
    }
}

int route_netlink::attrib_add(nlmsghdr& message, int size, int type, void const* data,
                              int length) {
    std::size_t start = align4(message.nlmsg_len);
    std::size_t attribute = align4(static_cast<std::size_t>(length) + RTA_LENGTH(0));
    // size is the room of the whole buffer counted from the message header, not what is left. On 0
    // the message is unchanged.
    if (size < 0 || start + attribute > static_cast<std::size_t>(size))
        return 0;
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&message) + start);
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    rta->rta_type = static_cast<unsigned short>(type);
    std::memcpy(RTA_DATA(rta), data, static_cast<std::size_t>(length));
    // Counts the padding while rta_len does not: 5 data bytes added at length 24 give rta_len 9,
    // occupy 12 bytes and make the message 36 long.
    message.nlmsg_len = static_cast<std::uint32_t>(start + attribute);
    return 1;
}

// Files each attribute under its type; a repeated type keeps the last one, and types beyond the
// table are skipped. The entries point into the message and are valid only as long as it is.
void route_netlink::parse_rta(rtattr** table, rtattr* first, int length) {
    for (int i = 0; i < attribute_slots; ++i)
        table[i] = nullptr;
    auto* rta = first;
    while (length > 3) {
        if (rta->rta_len < sizeof(rtattr) || rta->rta_len > length)
            break;
        // The padding of the last attribute may be absent, so length can go negative, for example
        // 9 - 12 = -3. It is signed, which ends the loop.
        length -= static_cast<int>(RTA_ALIGN(rta->rta_len));
        if (rta->rta_type < attribute_slots)
            table[rta->rta_type] = rta;
        rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(rta) + RTA_ALIGN(rta->rta_len));
    }
}

void route_netlink::parse_links(nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return;
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
    rtattr* table[attribute_slots];
    parse_rta(table, IFLA_RTA(info),
              static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg))));
    if (!table[IFLA_IFNAME])
        return;

    // The low four bits of the index choose the chain, so links 1 and 17 share one. slot ends at
    // the matching entry or at the empty pointer closing the chain, where a new entry is hung in.
    std::unique_ptr<link_entry>* slot = &links_[info->ifi_index & 15];
    while (*slot && (*slot)->index != info->ifi_index)
        slot = &(*slot)->next;
    if (!*slot) {
        *slot = std::make_unique<link_entry>();
        (*slot)->index = info->ifi_index;
    }
    link_entry& e = **slot;
    e.type = info->ifi_type;
    e.flags = info->ifi_flags;
    std::memset(e.address, 0, sizeof e.address);
    if (rtattr* a = table[IFLA_ADDRESS]) {
        e.address_length = static_cast<int>(RTA_PAYLOAD(a));
        std::memcpy(e.address, RTA_DATA(a),
                    std::min<std::size_t>(RTA_PAYLOAD(a), sizeof e.address));
    } else {
        e.address_length = 0;
    }
    // Cleared first and filled with at most one byte less than its size, so the name always has a
    // terminator.
    std::memset(e.name, 0, sizeof e.name);
    std::size_t name_length = ::strnlen(static_cast<char const*>(RTA_DATA(table[IFLA_IFNAME])),
                                        RTA_PAYLOAD(table[IFLA_IFNAME]));
    std::memcpy(e.name, RTA_DATA(table[IFLA_IFNAME]),
                std::min(name_length, sizeof e.name - 1));
}

// Answers from links_ without asking the kernel, so a link is found only after recieve has seen
// its message; -1 means unknown.
int route_netlink::find_link(std::string const& name) const {
    for (auto const& head : links_)
        for (link_entry const* e = head.get(); e; e = e->next.get())
            if (name == e->name)
                return e->index;
    return -1;
}

}  // namespace lum::tcpip
