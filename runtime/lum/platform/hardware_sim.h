// The simulated board behind lum/platform/hardware.h in the host build:
// what tests read and drive.  Host build only.
//
// - Register window: 64 KiB at 0x03FF0000 through "/dev/mem".  Every
//   write is recorded with the board clock; the GPIO data register reads
//   the written level of output pins and the driven level of input pins
//   (pulled up: high until a test drives it low).
// - Co-processors "/dev/varnikmb" (main board) and "/dev/varnik3g" (radio
//   board): version, mode, LED, module power, SIM and SIM switch
//   registers, and on the radio board a boot loader with a 64-byte page
//   buffer and an 8 KiB flash; every request is recorded.
// - Serial ports: "/dev/ttyS<n>" and "/dev/ttyAM<n>" exist when line n of
//   the simulated driver status file ("/etc/sim/proc/tty/driver/serial"
//   and ".../serial_ks8695") exists; TIOCGSERIAL reports the line's uart
//   type (0 for "unknown").  Opening "/proc/tty/driver/<name>" reads the
//   simulated file, with the live modem lines of the lines that the
//   terminal seam's line model has (lum/platform/tty_sim.h).
// - The module supply: lines A (GPIO 13) and B (12) of the boards that
//   carry a WAN module power it while both read high.  A DSL unit whose
//   boot loader is newer than 2.33 starts with both driven high (that
//   boot loader powers the module); every change of the supply is
//   written to module_supply_file ("1" or "0") when that file exists (the
//   simulated DSL module follows it).
// - The Ethernet driver's private request: recorded with its data block.
// - delay() sleeps a thousandth of the time, then moves the board clock.
// - The firmware partition "/dev/mtd1": lum/platform/mtd_model.h.
//
// Every record carries the board clock and its place in one count shared
// by all the models of the simulated hardware (`sequence`), so records of
// different models can be put in order.  Everything is also appended to
// "board.log" in $LUM_SIM_LOG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lum::platform::hardware::sim {

inline constexpr std::uint64_t window_base = 0x03FF0000;
inline constexpr std::size_t window_size = 0x10000;
inline constexpr char const* driver_files = "/etc/sim/proc/tty/driver";

// Back to power-on: registers zero (every pin an input), inputs high,
// co-processors at their defaults, nothing recorded, no failure set, the
// clock at 0.  Descriptors and mappings handed out stay usable.
void reset();

// The board clock in microseconds.
std::uint64_t now();
void advance(std::uint64_t microseconds);
// The real time a delay() sleeps: its length divided by this (1000 after
// reset()); a test of overlapping threads may want them slower.
void set_delay_divisor(unsigned long divisor);

// ---- register window

struct register_write {
    std::uint64_t time;    // board clock, microseconds
    std::size_t offset;    // into the window
    std::uint32_t value;   // as written
    long thread;           // the writer's thread id (gettid)
    std::uint64_t sequence;   // place among all records of the simulated hardware
};
std::vector<register_write> register_writes();
// The stored value (for the GPIO data register: the written bits).
std::uint32_t register_value(std::size_t offset);
void set_register(std::size_t offset, std::uint32_t value);

// The level an input pin sees from outside (the reset switch pressed is low).
void drive_input(unsigned pin, bool high);

struct pin_state {
    std::uint64_t time;   // when a write changed it
    bool output;          // mode bit
    bool high;            // written data bit
};
// The pin's mode and written level after every write that changed either.
std::vector<pin_state> pin_history(unsigned pin);

// Each register read gives up the processor before it answers, so that
// unguarded read-modify-write sequences of several threads overlap.
void set_yield_on_read(bool yield);

// ---- the module supply

inline constexpr unsigned module_line_a = 13;
inline constexpr unsigned module_line_b = 12;
inline constexpr char const* module_supply_file = "/run/sim/dsl-module.power";
// Both module lines read high.
bool module_supply();

// ---- co-processors

enum class coprocessor_id { main_board, radio_board };

struct request {
    std::uint64_t time;
    unsigned number;                  // the request's low byte
    std::uint32_t value;              // value written or answered
    std::vector<std::uint8_t> data;   // data requests: the whole record
    std::uint64_t sequence;           // place among all records
};

struct coprocessor {
    bool present = true;             // the driver's device exists
    std::uint32_t version = 0;       // reported while the application runs
    std::uint32_t mode = 2;          // 1 boot loader, 2 application
    std::uint32_t boot_loader_version = 0;  // reported by the boot loader
    std::uint32_t version_after_update = 2; // reported by reprogrammed firmware
    bool application_valid = true;
    bool reprogrammed = false;       // a page was written since the invalidation
    std::uint32_t led_mode = 0;
    std::uint32_t led_details = 0;
    bool module_power = false;
    std::uint32_t sim = 0;
    bool sim_switch = false;
    bool sim_switch_stored = false;
    std::uint32_t address = 0;                 // programming address
    std::array<std::uint8_t, 64> page_buffer{};  // 0xFF when clear
    std::vector<std::uint8_t> flash;           // 8 KiB, 0xFF when erased
    int open_descriptors = 0;
    unsigned opens = 0;
    std::vector<request> requests;
    std::set<unsigned> failing;      // request numbers that fail with EIO
};
inline constexpr std::size_t flash_size = 8192;
inline constexpr std::size_t page_size = 64;

coprocessor coprocessor_state(coprocessor_id which);
void change_coprocessor(coprocessor_id which, std::function<void(coprocessor&)> const& change);

// ---- Ethernet driver

struct interface_call {
    std::string interface;
    unsigned long request;
    std::vector<std::uint8_t> data;
};
std::vector<interface_call> interface_requests();

// ---- failures (errno values)

void fail_open(std::string const& path, int error);
void fail_map(int error);
// An ioctl on the device of `path` (or, for interface requests, the
// interface name) fails.
void fail_request(std::string const& path, unsigned long request, int error);
void fail_socket(int error);

// Model descriptors open now (window, co-processors, ports, sockets).
int open_descriptors();

}  // namespace lum::platform::hardware::sim
