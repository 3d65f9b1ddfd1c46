// The dial-on-demand supervisor's reading of diald's monitor FIFO: the
// bytes come in pieces of up to 63, as the supervisor reads them.
#include <cstdint>
#include <string>

#include "qv/zel/diald/monitor_parser.h"
#include "qv/zel/diald/types.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    qv::zel::diald::monitor_parser parser;
    std::size_t states = 0, messages = 0;
    qv::zel::diald::monitor_parser::handlers const to{
        [&](std::string const& name) {
            (void)qv::zel::diald::diald_state_description(qv::zel::diald::state_of_name(name));
            ++states;
        },
        [&](std::string const& line) { messages += line.find("CHAT ") != std::string::npos; }};
    constexpr std::size_t piece = 63;
    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t const n = size - at < piece ? size - at : piece;
        parser.feed(reinterpret_cast<char const*>(data) + at, n, to);
    }
    return static_cast<int>((states + messages) & 0);
}
