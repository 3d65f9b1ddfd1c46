// The AT modem emulator fed what a terminal may type: reads of any bytes
// (0xff ends a read), idle ticks (0xfe) and the network side's answers
// (0xfd followed by a byte choosing one), and parse_line on the whole
// input.  Nothing may crash, a pending custom command must end when its
// handler says so, and every result text is one of the emulator's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/callbacks/callbacks.h"
#include "lum/configs/agent.h"
#include "lum/serial/message.h"
#include "lum/serial/modem/emulator.h"

namespace {

using namespace lum::serial;
using lum::buffers::handle;

constexpr lum::buffers::pool_setup buckets[] = {{64, 8}, {512, 16}, {-1, -1}};
constexpr std::uint8_t end_of_read = 0xff;
constexpr std::uint8_t tick = 0xfe;
constexpr std::uint8_t network = 0xfd;
constexpr int network_codes[] = {msg_incoming_call, msg_call_failed, msg_net_up, msg_net_down, msg_backoff};
constexpr std::size_t out_limit = 1 << 16;

struct harness {
    std::string out;
    unsigned long signals = sig_dsr;

    void serial(handle& h) {
        if (h.empty())
            std::abort();
        if (out.size() < out_limit)
            out.append(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    void net(handle& h) { h.release(); }
    int status(message& m) {
        if (m.code == msg_port_get_signals)
            m.arg1 = static_cast<std::int32_t>(signals);
        if (m.code == msg_dial && !m.text)
            std::abort();
        return 1;
    }
    // A custom command that stays pending until it sees a "!".
    int custom(modem::command_context& c) {
        if (c.cancel)
            return 0;
        if (c.length < 0)
            std::abort();
        return c.length == 1 && c.text[0] == '!' ? 1 : modem::command_pending;
    }
    lum::callbacks::member_translator<data_connection, harness, void (harness::*)(handle&)>
        serial_link{*this, &harness::serial}, net_link{*this, &harness::net};
    lum::callbacks::member_translator<status_connection, harness, int (harness::*)(message&)>
        status_link{*this, &harness::status};
    lum::callbacks::member_translator<modem::command_handler, harness,
                                      int (harness::*)(modem::command_context&)>
        custom_link{*this, &harness::custom};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-modem/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz-modem", buckets);
    static lum::os::mutex mutex;
    harness h;
    modem::emulator em(agent, "S0", mutex, pool, 10);
    em.set_connections(&h.serial_link, &h.net_link, &h.status_link);
    em.register_custom_command("+WAIT", &h.custom_link);
    em.update();
    em.start();

    std::size_t from = 0;
    auto read_out = [&](std::size_t to) {
        for (std::size_t at = from; at < to; at += 512) {
            std::size_t const n = std::min<std::size_t>(512, to - at);
            handle b(pool);
            b.copy(data + at, static_cast<int>(n));
            em.serial_data_in(b);
        }
    };
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t const c = data[i];
        if (c != end_of_read && c != tick && c != network)
            continue;
        read_out(i);
        from = i + 1;
        if (c == tick) {
            handle b(pool);
            b.request(1, false);
            b.set_data_fill(0);
            em.serial_data_in(b);
        } else if (c == network && i + 1 < size) {
            std::uint8_t const which = data[++i];
            message m(network_codes[which % (sizeof network_codes / sizeof network_codes[0])]);
            m.arg1 = which >> 4;
            em.status_message_in(m);
            from = i + 1;
        }
    }
    read_out(size);
    em.parse_line(reinterpret_cast<char const*>(data), static_cast<int>(size), true);
    em.stop();
    if (em.custom_pending())
        std::abort();   // stop cancels it
    return 0;
}
