// The records of a port's function, its basic framer and its raw network
// pipe, as a configuration restore or an old store can bring them: each
// read, written back, and read again to the same settings (when the text
// written fits a record).  Input: the three texts, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/configs/agent.h"
#include "lum/serial/filter/basic_framer_data.h"
#include "lum/serial/port_config.h"
#include "lum/serial/raw/net_data.h"

namespace {

using namespace lum::serial;

constexpr std::size_t record_room = 196;

bool same(filter::basic_framer_data const& a, filter::basic_framer_data const& b) {
    return a.max_packet == b.max_packet && a.send_size == b.send_size &&
           a.timeout_ms == b.timeout_ms && a.match_mode == b.match_mode &&
           a.first_end == b.first_end && a.second_end == b.second_end && a.trailer == b.trailer &&
           a.debug == b.debug && a.end_characters == b.end_characters;
}

bool same(raw::net_data const& a, raw::net_data const& b) {
    return a.net_type == b.net_type && a.net_direction == b.net_direction &&
           a.use_loopback == b.use_loopback && a.listen == b.listen &&
           a.connect.GetHost() == b.connect.GetHost() && a.connect.GetPort() == b.connect.GetPort() &&
           a.reply_to_last == b.reply_to_last && a.connect_retry_s == b.connect_retry_s &&
           a.connect_failures == b.connect_failures && a.accept_new == b.accept_new &&
           a.keepalive_min == b.keepalive_min && a.nodelay == b.nodelay;
}

// Sets the text, reads it, writes it, reads the written text into the
// second object: both must agree when the written text fit.
template <typename T>
void round_trip(T& first, T& second, std::string const& text) {
    first.record.set(text.c_str());
    first.update();
    first.finalise();
    if (first.record.peek()[0] == '\0' || std::strlen(first.record.peek()) >= record_room)
        return;
    second.record.set(first.record.peek());
    second.update();
    if (!same(first, second))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz");
    static port_config function(agent, "S0", pool);
    static filter::basic_framer_data framer(agent, "S0"), framer_again(agent, "S1");
    static raw::net_data net(agent, "S0", 5001), net_again(agent, "S1", 5001);

    std::string const all(reinterpret_cast<char const*>(data), size);
    std::size_t const first = all.find('\0');
    std::size_t const second = first == std::string::npos ? first : all.find('\0', first + 1);
    std::string const texts[] = {all.substr(0, first),
                                 first == std::string::npos ? "" : all.substr(first + 1, second - first - 1),
                                 second == std::string::npos ? "" : all.substr(second + 1)};

    function.record.set(texts[0].c_str());
    function.update();
    int const f = function.configured_function;
    function.finalise();
    function.update();
    if (function.configured_function != f)
        std::abort();

    round_trip(framer, framer_again, texts[1]);
    round_trip(net, net_again, texts[2]);
    return 0;
}
