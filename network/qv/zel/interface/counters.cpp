#include "qv/zel/interface/counters.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "qv/zel/read_line.h"

namespace qv::zel::interface {

namespace {

// Fields after the name: received bytes and packets, then after six
// more the transmitted bytes and packets.
constexpr std::size_t rx_bytes_field = 0;
constexpr std::size_t rx_packets_field = 1;
constexpr std::size_t tx_bytes_field = 8;
constexpr std::size_t tx_packets_field = 9;

std::string trimmed(std::string const& text) {
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::uint32_t> field(std::vector<std::string> const& fields, std::size_t i) {
    if (i >= fields.size())
        return std::nullopt;
    // The kernel's counters are 64-bit now; the low 32 bits keep the steps.
    return static_cast<std::uint32_t>(std::strtoull(fields[i].c_str(), nullptr, 10));
}

}  // namespace

bool find_device_counters(std::string text, std::string const& device, device_counters& out) {
    std::string line;
    while (read_line(text, line)) {
        auto const colon = line.find(':');
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != device)
            continue;
        std::istringstream rest(line.substr(colon + 1));
        std::vector<std::string> fields;
        for (std::string f; rest >> f;)
            fields.push_back(f);
        out.rx_bytes = field(fields, rx_bytes_field);
        out.rx_packets = field(fields, rx_packets_field);
        out.tx_bytes = field(fields, tx_bytes_field);
        out.tx_packets = field(fields, tx_packets_field);
        return true;
    }
    return false;
}

}  // namespace qv::zel::interface
