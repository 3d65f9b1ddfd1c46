// Status messages as handlers and the network side send them to a serial
// stub (their numbers come from network peers: RFC 2217 requests, Modbus
// and DNP3 framings), interleaved with timer rounds, on a line of a
// pseudo-terminal.  Each input is a run of 9-byte steps: what to call and
// the message's code and arguments.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/async/core.h"
#include "lum/configs/agent.h"
#include "lum/serial/async/trace.h"
#include "lum/serial/serial_stub.h"

namespace {

using namespace lum::serial;
using lum::buffers::handle;

class quiet_controller : public serial_routing {
public:
    void serial_data_to_net(int, handle& h) override { h.release(); }
    int serial_status_message(int, message&) override { return 1; }
};

// Sends what it is told and never keeps a buffer.
class handler : public serial_handler {
public:
    void update() override {}
    void finalise() override {}
    void start() override {}
    void stop() override {}
    int status_message_in(message&) override { return 1; }
    void serial_data_in(handle& h) override { check(h); }
    void net_data_in(handle& h) override { serial_data_out(h); }
    static void check(handle& h) {
        if (h.empty())
            std::abort();   // no handler is ever given a handle without a buffer
    }
};

class filter : public filter_handler {
public:
    void update() override {}
    void finalise() override {}
    void start() override {}
    void stop() override {}
    void net_data_in(handle& h) override { serial_data_out(h); }
    void serial_data_in(handle& h) override {
        handler::check(h);
        h.set_flags(h.get_flags() | payload_flag);
    }
    int status_message_in(message&) override { return 1; }
};

struct world {
    lum::configs::agent agent{"/tmp/fuzz-store/zel", 3, 5000, true, false, true};
    lum::async::core loop{-1};
    quiet_controller controller;
    lum::buffers::pool_setup buckets[3] = {{64, 4}, {512, 8}, {-1, -1}};
    lum::buffers::pool pool{"fuzz", buckets};
    lum::os::mutex mutex;
    handler serial;
    filter framer;
    int far_end = -1;
    serial_stub stub{agent, controller, loop, pool, mutex, 0, "S0", "/tmp/fuzz-line"};

    world() {
        // millions of runs: no log of every line change
        ::unsetenv("LUM_SIM_LOG");
        lum::serial::async::set_trace_level(lum::serial::async::trace_level_off);
        int slave = -1;
        if (::openpty(&far_end, &slave, nullptr, nullptr, nullptr) != 0)
            std::abort();
        ::fcntl(far_end, F_SETFL, O_NONBLOCK);
        char name[64];
        ::ttyname_r(slave, name, sizeof name);
        ::close(slave);
        ::unlink("/tmp/fuzz-line");
        if (::symlink(name, "/tmp/fuzz-line") != 0)
            std::abort();
        stub.insert_custom_handler(1, serial);
        stub.insert_custom_filter(1, framer);
    }
};

std::int32_t word(std::uint8_t const* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static world* w = new world;
    serial_stub& stub = w->stub;
    stub.select_handler(1);
    stub.select_filter(1);
    stub.start();
    stub.timeout();   // the handler's start
    constexpr std::size_t step = 9;
    // longer runs find nothing new and only cost pseudo-terminal calls
    constexpr std::size_t most = 64 * step;
    size = std::min(size, most);
    for (std::size_t at = 0; at + step <= size; at += step) {
        std::uint8_t const what = data[at];
        // codes near the ones in use, or any
        int const code = (what & 0x80) ? word(data + at + 1) : 100 + data[at + 1] * 2 + (data[at + 2] & 1);
        message m(code);
        m.arg1 = word(data + at + 1);
        m.arg2 = word(data + at + 5);
        if (!(what & 0x80))
            m.arg1 = static_cast<std::int8_t>(data[at + 3]) * (data[at + 4] + 1);
        switch (what & 0x7) {
        case 0: stub.status_message(m); break;
        case 1: stub.status_message_in(m); break;
        case 2: stub.timeout(); break;
        case 3: {
            message baud(msg_baud_control);
            baud.arg1 = data[at + 1] % 5;
            baud.arg2 = m.arg2;
            stub.status_message_in(baud);
            break;
        }
        case 4: stub.set_parameter(data[at + 1] % 6, m.arg2); break;
        case 5: stub.select_filter(data[at + 1] & 1); break;
        case 6: stub.backoff(data[at + 1] & 1); break;
        default: {
            // network data for the device; the pool may be used up by now
            handle h(w->pool);
            h.request(static_cast<int>(step), false);
            if (!h.empty()) {
                std::memcpy(h[0], data + at, step);
                h.set_data_fill(static_cast<int>(step));
                stub.write(h);
                stub.writable();
            }
            break;
        }
        }
    }
    stub.stop();
    // what reached the far end
    char drain[4096];
    while (::read(w->far_end, drain, sizeof drain) > 0) {
    }
    stub.settings().baud_rate = lum::serial::async::default_baud_rate;
    return 0;
}
