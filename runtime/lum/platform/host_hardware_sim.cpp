// Host build: what tests read and drive on the simulated board
// (lum/platform/hardware_sim.h).
#include "lum/platform/hardware_sim.h"

#include "lum/platform/host_board_model.h"

namespace lum::platform::hardware {

namespace sim {

// delay() divides by this value, so 0 is turned into 1, which means real time up to the cap of two
// seconds.
void set_delay_divisor(unsigned long divisor) { the_board().delay_divisor = divisor ? divisor : 1; }

// Also puts the divisor back to 1000, so a test that wants another one must set it after the
// reset.
void reset() {
    board_model& m = the_board();
    m.delay_divisor = 1000;
    std::lock_guard<std::mutex> g(m.lock);
    m.power_on();
    note("power on");
}

// Reads the clock without the board's lock, so the models can call it while a caller already holds
// that lock.
std::uint64_t now() { return the_board().clock.load(); }

void advance(std::uint64_t us) { the_board().clock += us; }

std::vector<register_write> register_writes() {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.writes;
}

std::uint32_t register_value(std::size_t offset) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return offset < window_size ? m.window[offset / 4] : 0;
}

// Sets the word directly: no entry in the write log and no look at the module's lines, unlike
// write_register(). An offset past the window is ignored.
void set_register(std::size_t offset, std::uint32_t value) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (offset < window_size)
        m.window[offset / 4] = value;
}

void drive_input(unsigned pin, bool high) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    std::uint32_t bit = 1u << (pin & 31);
    m.inputs = high ? (m.inputs | bit) : (m.inputs & ~bit);
    note("input %u driven %s", pin, high ? "high" : "low");
    // A changed input can matter to the module's lines just as a register write does.
    m.module_lines_written();
}

bool module_supply() {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.supply();
}

// Replays the write log for one pin, starting from its direction and data bit at boot. From input
// and low, setting the mode bit and then the data bit gives two entries; writing the same data
// again gives none.
std::vector<pin_state> pin_history(unsigned pin) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    std::uint32_t bit = 1u << (pin & 31);
    bool output = m.boot_mode & bit, high = m.boot_data & bit;
    std::vector<pin_state> out;
    for (auto const& w : m.writes) {
        bool o = output, h = high;
        if (w.offset == gpio_mode)
            o = w.value & bit;
        else if (w.offset == gpio_data)
            h = w.value & bit;
        else
            continue;
        // high follows the data bit even while the pin is an input, so an entry's level is what
        // was written and not what the pin reads.
        if (o != output || h != high)
            out.push_back({w.time, o, h});
        output = o;
        high = h;
    }
    return out;
}

void set_yield_on_read(bool yield) { the_board().yield_on_read = yield; }

coprocessor coprocessor_state(coprocessor_id which) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.boards[static_cast<int>(which)];
}

// change runs with the board's lock held, so it must not call functions that take this lock, such
// as coprocessor_state(); that would deadlock.
void change_coprocessor(coprocessor_id which, std::function<void(coprocessor&)> const& change) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    change(m.boards[static_cast<int>(which)]);
}

std::vector<interface_call> interface_requests() {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.interface_calls;
}

void fail_open(std::string const& path, int error) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.open_failures[path] = error;
}

void fail_map(int error) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    // map_physical() tests for a nonzero value, so 0 lifts the failure again.
    m.map_failure = error;
}

// path is the name the request is looked up by: the path a handle was opened with, the flash's
// device path, or the interface name for interface_request().
void fail_request(std::string const& path, unsigned long request, int error) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.request_failures[{path, request}] = error;
}

void fail_socket(int error) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.socket_failure = error;
}

// Counts the board's handles only. Flash descriptors live in their own model's table, and the boot
// environment's descriptor belongs to the host.
int open_descriptors() {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return static_cast<int>(m.handles.size());
}

}  // namespace sim

}  // namespace lum::platform::hardware
