// Host build: the state and behaviour of the simulated board that
// lum/platform/hardware.h reaches (host_hardware.cpp) and tests drive
// (hardware_sim.h, host_hardware_sim.cpp).  One model per process, guarded
// by one lock; descriptors are handles into it (far above real ones).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lum/platform/board_log.h"
#include "lum/platform/hardware_sim.h"

namespace lum::platform::hardware {

inline constexpr std::size_t gpio_mode = 0xE600;   // register offsets
inline constexpr std::size_t gpio_data = 0xE608;
inline constexpr int first_handle = 0x40000000;
inline constexpr unsigned long tiocgserial = 0x541E;

enum class handle_kind { memory, coprocessor, port, socket, gpio };

struct handle {
    handle_kind what;
    std::string path;
    sim::coprocessor_id board = sim::coprocessor_id::main_board;
    unsigned port_type = 0;   // a port's uart type
};

struct failure_key {
    std::string path;
    unsigned long request;
    bool operator<(failure_key const& o) const {
        return path != o.path ? path < o.path : request < o.request;
    }
};

struct board_model {
    std::mutex lock;
    std::atomic<std::uint64_t> clock{0};   // microseconds
    // the window itself: handed out by map_physical, never freed
    std::uint32_t* window = new std::uint32_t[sim::window_size / 4]();
    std::uint32_t inputs = 0xFFFFFFFFu;    // levels driven from outside
    // The reset switch's pin (wired by the hardware layer; -1: none), and
    // the board clock at which a press asked for through its file ends.
    int reset_pin = -1;
    std::uint64_t press_ends = 0;
    std::vector<sim::register_write> writes;
    std::atomic<bool> yield_on_read{false};

    sim::coprocessor boards[2];
    std::vector<sim::interface_call> interface_calls;

    std::map<std::string, int> open_failures;
    std::map<failure_key, int> request_failures;
    int map_failure = 0;
    int socket_failure = 0;

    std::map<int, handle> handles;
    int next_handle = first_handle;

    // the GPIO registers as the boot loader left them
    std::uint32_t boot_mode = 0;
    std::uint32_t boot_data = 0;
    // both module lines high, as last published
    bool module_supply = false;

    // the real time a delay() sleeps is its length divided by this
    std::atomic<unsigned long> delay_divisor{1000};

    board_model() { power_on(); }

    // The lock is held for all of these.
    void power_on();
    int new_handle(handle h);
    handle* find(int fd);
    // The error set for a request on the device of `path`, or 0.
    int failure(std::string const& path, unsigned long request);
    // The level of a pin as the data register reads it.
    bool level(unsigned pin) const;
    // The levels seen from outside: the driven ones, with the reset
    // switch low while a press lasts.
    std::uint32_t input_levels() const;
    // Takes a press asked for in reset_switch_model::press_file.
    void take_press();
    bool supply() const { return level(sim::module_line_a) && level(sim::module_line_b); }
    // After a write to the GPIO registers: a change of the supply goes
    // to the supply file.
    void module_lines_written();
    // A co-processor driver's request, answered as the driver would.
    int coprocessor_request(sim::coprocessor_id id, unsigned long request, void* argument);
};

board_model& the_board();

// errno = error; answers -1.
int fail(int error);

char const* board_path(sim::coprocessor_id id);

// "/dev/ttyS1" -> the simulated status file and line 1.  False when the
// path names no port of the simulated drivers.
bool port_line(std::string const& path, std::string& file, unsigned& line);
// The uart type of the port's line in its status file; false when the
// file has no such line.
bool read_port(std::string const& file, unsigned line, unsigned& type);

}  // namespace lum::platform::hardware
