// The Modbus TCP gateway's cost over the serial line it serves.  The
// transaction is FC 3 for 10 registers (8 bytes out, 25 back: 34.4 ms of
// wire time at 9600 8N1) with a libmodbus RTU slave behind a cable paced
// at 9600 baud (bench/support/pty_pacer.h):
//   PacedDirect   a libmodbus RTU master straight on the paced line (a)
//   PacedGateway  a libmodbus TCP master through the gateway on
//                 127.0.0.1 (b); counter overhead = (b - a) / a, goal 5 %
//   Unpaced*      transactions per second through the gateway with the
//                 cable unpaced, against libmodbus TCP to its own TCP
//                 server on the loopback
// The gateway is the controller as the serial service builds it: port S0
// with function 5, RTU framing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/pty.h"
#include "../support/pty_pacer.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/serial/controller.h"
#include "serial/modbus_peers.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr long paced_rate = 9600;
constexpr long unpaced_rate = 1000000000;   // 10 ns a byte: the ptys' own pace
constexpr int paced_transactions = 60;
constexpr int unpaced_seconds = 3;
constexpr int registers = 10;
constexpr int gateway_port = 502;
constexpr int anchor_port = 1502;

using lum::bench::pty;

// Two ptys joined by a cable of the rate: the near end's device for the
// master or the gateway, the far end's for the slave.
struct cable {
    explicit cable(long rate) : pacer(near.master, far.master, rate) {}
    pty near, far;
    lum::bench::pty_pacer pacer;
};

class gateway {
public:
    explicit gateway(std::string const& device)
        : agent_("/tmp/modbus-bench/zel", 3, 5000, true, false, true), c_(agent_) {
        c_.add_port("S0", device);
        c_.initialise_function("S0", lum::serial::function_modbus);
        agent_.get("ss-port-config-S0")->set("f=5");
        agent_.get("async-port-S0")->set("e=1;b=9600");
        agent_.get("serser-modbus-net-S0")->set("p=1");
        c_.update();
        c_.start(lum::tcpip::address("127.0.0.1"));
    }

private:
    lum::configs::agent agent_;
    lum::serial::controller c_;
};

// Seconds per transaction over `n`, or transactions until `seconds`.
double mean_transaction_s(modbus_t* master, int n) {
    std::uint16_t regs[registers];
    for (int i = 0; i < 3; ++i)   // warm up
        modbus_read_registers(master, 0, registers, regs);
    auto const start = steady::now();
    for (int i = 0; i < n; ++i)
        if (modbus_read_registers(master, 0, registers, regs) != registers)
            throw std::runtime_error("a transaction failed");
    return std::chrono::duration<double>(steady::now() - start).count() / n;
}

double per_second(modbus_t* master, int seconds) {
    std::uint16_t regs[registers];
    long done = 0;
    auto const start = steady::now();
    auto const end = start + std::chrono::seconds(seconds);
    while (steady::now() < end)
        if (modbus_read_registers(master, 0, registers, regs) == registers)
            ++done;
    return static_cast<double>(done) / std::chrono::duration<double>(steady::now() - start).count();
}

modbus_t* tcp_master(int port) {
    modbus_t* m = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(m, serialtest::rtu_slave::unit);
    modbus_set_response_timeout(m, 3, 0);
    for (int i = 0; i < 500; ++i) {
        if (modbus_connect(m) == 0)
            return m;
        ::usleep(10000);
    }
    throw std::runtime_error("no Modbus TCP server");
}

void finish(modbus_t* m) {
    modbus_close(m);
    modbus_free(m);
}

double direct_s = 0;

void PacedDirect(benchmark::State& state) {
    for (auto _ : state) {
        cable line(paced_rate);
        serialtest::rtu_slave slave(line.far.device);
        modbus_t* m = modbus_new_rtu(line.near.device.c_str(), paced_rate, 'N', 8, 1);
        modbus_set_slave(m, serialtest::rtu_slave::unit);
        if (modbus_connect(m) != 0)
            throw std::runtime_error("the line");
        direct_s = mean_transaction_s(m, paced_transactions);
        finish(m);
        state.SetIterationTime(direct_s);
    }
    state.counters["ms_per_transaction"] = direct_s * 1000;
}
BENCHMARK(PacedDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void PacedGateway(benchmark::State& state) {
    double t = 0;
    for (auto _ : state) {
        cable line(paced_rate);
        serialtest::rtu_slave slave(line.far.device);
        gateway g(line.near.device);
        modbus_t* m = tcp_master(gateway_port);
        t = mean_transaction_s(m, paced_transactions);
        finish(m);
        state.SetIterationTime(t);
    }
    state.counters["ms_per_transaction"] = t * 1000;
    if (direct_s > 0)
        state.counters["overhead_percent"] = (t - direct_s) / direct_s * 100;
}
BENCHMARK(PacedGateway)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void UnpacedGateway(benchmark::State& state) {
    double rate = 0;
    for (auto _ : state) {
        cable line(unpaced_rate);
        serialtest::rtu_slave slave(line.far.device);
        gateway g(line.near.device);
        modbus_t* m = tcp_master(gateway_port);
        rate = per_second(m, unpaced_seconds);
        finish(m);
        state.SetIterationTime(unpaced_seconds);
    }
    state.counters["transactions_per_s"] = rate;
}
BENCHMARK(UnpacedGateway)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void UnpacedLibmodbusTcp(benchmark::State& state) {
    double rate = 0;
    for (auto _ : state) {
        modbus_t* server = modbus_new_tcp("127.0.0.1", anchor_port);
        modbus_mapping_t* map = modbus_mapping_new(0, 0, 100, 0);
        int const listener = modbus_tcp_listen(server, 1);
        std::thread serve([&] {
            int s = listener;
            modbus_tcp_accept(server, &s);
            std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            for (;;) {
                int const n = modbus_receive(server, query);
                if (n < 0)
                    break;
                if (n > 0)
                    modbus_reply(server, query, n, map);
            }
        });
        modbus_t* m = tcp_master(anchor_port);
        rate = per_second(m, unpaced_seconds);
        finish(m);
        serve.join();
        ::close(listener);
        modbus_close(server);
        modbus_free(server);
        modbus_mapping_free(map);
        state.SetIterationTime(unpaced_seconds);
    }
    state.counters["transactions_per_s"] = rate;
}
BENCHMARK(UnpacedLibmodbusTcp)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
