// net/if.h before the kernel's header, which then leaves its own out.
#include <net/if.h>
#include <linux/if_tunnel.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv/zel/interface/file_text.h"
#include "qv/zel/interface/probe.h"

namespace qv::zel::interface {

namespace {

// Answers a batch of requests over one socket, which it owns. Copying is deleted because two
// owners would close the same descriptor twice.
class socket_requests : public probe::requests {
public:
    explicit socket_requests(int fd) : fd_(fd) {}
    ~socket_requests() override { ::close(fd_); }
    socket_requests(socket_requests const&) = delete;
    socket_requests& operator=(socket_requests const&) = delete;

    bool flags(std::string const& device, unsigned& flags) override {
        ifreq r = request(device);
        if (!ask(SIOCGIFFLAGS, r))
            return false;
        // The field is a signed short: without the cast through unsigned short, 0x8000 would widen
        // to 0xffff8000 and set bits the kernel never reported.
        flags = static_cast<unsigned short>(r.ifr_flags);
        return true;
    }
    bool address(std::string const& device, lum::tcpip::address& out) override {
        ifreq r = request(device);
        return ask(SIOCGIFADDR, r) && take(r.ifr_addr, out);
    }
    bool peer(std::string const& device, lum::tcpip::address& out) override {
        ifreq r = request(device);
        return ask(SIOCGIFDSTADDR, r) && take(r.ifr_dstaddr, out);
    }
    bool netmask(std::string const& device, lum::tcpip::address& out) override {
        ifreq r = request(device);
        return ask(SIOCGIFNETMASK, r) && take(r.ifr_netmask, out);
    }
    bool hardware(std::string const& device, mac_address& out) override {
        ifreq r = request(device);
        if (!ask(SIOCGIFHWADDR, r))
            return false;
        std::memcpy(out.data(), r.ifr_hwaddr.sa_data, out.size());
        return true;
    }

private:
    // The kernel finds the device by this name. Zeroing and copying at most IFNAMSIZ - 1
    // characters keep it terminated; a longer name is cut.
    static ifreq request(std::string const& device) {
        ifreq r;
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.ifr_name, device.c_str(), IFNAMSIZ - 1);
        return r;
    }
    bool ask(unsigned long what, ifreq& r) const {
        int result;
        do
            result = ::ioctl(fd_, what, &r);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }
    static bool take(sockaddr const& from, lum::tcpip::address& out) {
        if (from.sa_family != AF_INET)
            return false;
        sockaddr_in in;
        std::memcpy(&in, &from, sizeof in);
        out.set_address(static_cast<unsigned long>(ntohl(in.sin_addr.s_addr)));
        return true;
    }

    int fd_;
};

}  // namespace

// The returned object closes the socket when it goes. Null means no socket could be made, and
// evaluate_interface then ends its pass with the stored readings unchanged.
std::unique_ptr<probe::requests> kernel_probe::open() const {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    return std::make_unique<socket_requests>(fd);
}

bool kernel_probe::table(char const* name, std::string& text) const {
    // The name is a file under /proc/net: "route" reads /proc/net/route.
    return read_text((std::string("/proc/net/") + name).c_str(), text);
}

// The parameters only give the kernel somewhere to write; whether the request succeeds is the
// answer. Failure to get the raw socket, which needs the CAP_NET_RAW privilege, also reads as
// false.
bool kernel_probe::tunnel(std::string const& device) const {
    int const fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0)
        return false;
    ip_tunnel_parm parameters;
    std::memset(&parameters, 0, sizeof parameters);
    ifreq r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.ifr_name, device.c_str(), IFNAMSIZ - 1);
    r.ifr_ifru.ifru_data = reinterpret_cast<char*>(&parameters);
    bool const found = ::ioctl(fd, SIOCGETTUNNEL, &r) == 0;
    ::close(fd);
    return found;
}

probe const& kernel() {
    // Built at the first call and kept until the program ends, so registries may hold a plain
    // pointer to it.
    static kernel_probe const instance;
    return instance;
}

}  // namespace qv::zel::interface
