/*
 * Turns the text of the kernel's routing table into route records and picks the default route at a
 * given metric. The search cuts the table into lines, and each line is split into words whose
 * numbers are parsed strictly; a line that fails any check is skipped and the search goes on.
 * Nothing is kept between calls.
 */
#include "qv/zel/router/route_table.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv::zel::router {

namespace {

constexpr int hexadecimal = 16;
constexpr int decimal = 10;
// Fields after the device name: destination, gateway, flags, refcnt, use, metric.
constexpr std::size_t destination_field = 0;
constexpr std::size_t gateway_field = 1;
constexpr std::size_t flags_field = 2;
constexpr std::size_t metric_field = 5;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks count as one separator, so no word is empty. The words point into the line and
// last only as long as its text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && blank(line[at]))
            ++at;
        std::size_t const begin = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        if (at > begin)
            out.push_back(line.substr(begin, at - begin));
    }
    return out;
}

// The whole word as a number of the base (no sign), within 32 bits.
bool number(std::string_view word, int base, unsigned long& out) {
    // strtoul would accept a sign and turn "-1" into a huge value, so signs are refused first.
    if (word.empty() || word.size() > 10 || word[0] == '-' || word[0] == '+')
        return false;
    std::string const text(word);
    char* end = nullptr;
    errno = 0;
    unsigned long const n = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || n > 0xffffffffUL)
        return false;
    out = n;
    return true;
}

// The kernel writes the address word in its own byte order, which on
// every board this runs on is little-endian: the bytes reversed give the
// host-order address.
unsigned long reversed(unsigned long word) {
    return ((word & 0xffUL) << 24) | ((word & 0xff00UL) << 8) | ((word >> 8) & 0xff00UL) |
           ((word >> 24) & 0xffUL);
}

}  // namespace

std::optional<kernel_route> read_route_line(std::string_view line) {
    if (line.find("Iface") != std::string_view::npos)
        return std::nullopt;
    auto const w = words(line);
    // Seven words are needed: the device and the fields up to the metric. Further ones are
    // ignored.
    if (w.size() < 1 + metric_field + 1)
        return std::nullopt;
    kernel_route r;
    r.device = std::string(w[0]);
    unsigned long destination, gateway, flags, metric;
    if (!number(w[1 + destination_field], hexadecimal, destination) ||
        !number(w[1 + gateway_field], hexadecimal, gateway) ||
        !number(w[1 + flags_field], hexadecimal, flags) ||
        !number(w[1 + metric_field], decimal, metric))
        return std::nullopt;
    r.destination = reversed(destination);
    r.gateway = reversed(gateway);
    r.flags = flags;
    r.metric = static_cast<long>(metric);
    return r;
}

std::optional<current_default> find_default_route(std::string_view table, long metric) {
    std::size_t at = 0;
    for (;;) {
        std::size_t const end = table.find('\n', at);
        // Text after the last newline may be a line cut short, whose metric could read 10 instead
        // of 100.
        if (end == std::string_view::npos)
            return std::nullopt;
        auto const r = read_route_line(table.substr(at, end - at));
        at = end + 1;
        // A destination of 0 alone is not enough: a default route at another metric, or one that
        // is down, is passed over.
        if (!r || r->destination != 0 || r->metric != metric || !(r->flags & ROUTE_UP))
            continue;
        current_default d;
        d.device = r->device;
        // Without the gateway flag the route leads straight out of the device, and the gateway is
        // set from the line all the same.
        d.device_only = !(r->flags & ROUTE_GATEWAY);
        d.gateway.set_address(r->gateway);
        return d;
    }
}

}  // namespace qv::zel::router
