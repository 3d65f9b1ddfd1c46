#include "qv/zel/radius/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace qv::zel::radius {

int getport(char const* text, int default_port) {
    if (text && *text) {
        bool digits = true;
        long n = 0;
        for (char const* p = text; *p; ++p) {
            if (*p < '0' || *p > '9') {
                digits = false;
                break;
            }
            n = n * 10 + (*p - '0');
            // Stops before n can overflow on a long run of digits. 70000 leaves digits true, so it
            // ends at default_port without a service lookup.
            if (n > 65535)
                break;
        }
        if (digits && n > 0 && n <= 65535)
            return static_cast<int>(n);
        if (!digits) {
            servent result;
            servent* found = nullptr;
            char buffer[1024];
            if (::getservbyname_r(text, "udp", &result, buffer, sizeof buffer, &found) == 0 &&
                found)
                return ntohs(static_cast<std::uint16_t>(found->s_port));
        }
    }
    return default_port;
}

bool good_ipaddr(char const* text) {
    if (!text)
        return false;
    int parts = 0;
    char const* p = text;
    while (true) {
        int digits = 0, value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3)
                return false;
            ++p;
        }
        if (digits == 0 || value > 255)
            return false;
        ++parts;
        if (*p == '\0')
            return parts == 4;
        if (*p != '.' || parts == 4)
            return false;
        ++p;
    }
}

// Expects text that good_ipaddr has accepted: nothing is checked here, and a part above 255 would
// just lose its upper bits.
std::uint32_t ipstr2long(char const* text) {
    std::uint32_t address = 0;
    char const* p = text;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t part = 0;
        while (*p >= '0' && *p <= '9')
            part = part * 10 + static_cast<std::uint32_t>(*p++ - '0');
        address = (address << 8) | (part & 0xFF);
        if (*p == '.')
            ++p;
    }
    return address;
}

std::uint32_t get_ipaddr(char const* host) {
    if (!host || !*host)
        return 0;
    if (good_ipaddr(host))
        return ipstr2long(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return 0;
    std::uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

std::string ipaddr2str(std::uint32_t a) {
    char out[16];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF);
    return out;
}

}  // namespace qv::zel::radius
