// The digital I/O driver "/dev/zelgpio" as lum/platform/hardware.h reaches
// it: two requests on a 41-byte record whose first two 32-bit words are
// the input mask and the output mask (bit n is point n, 1 = closed), and
// a one-byte read that returns once per sampling period.
//
// Host build: the simulated board's model (host_gpio.cpp).  The inputs
// come from set_inputs(), or from the text of "/run/sim/gpio-inputs"
// (a mask, decimal or 0x hex) while that file exists.  Every output mask
// written is kept with the board clock and its place among the simulated
// hardware's records, and appended to board.log and
// "/run/sim/gpio-outputs".  The one-byte read moves the board clock by a
// sampling period; free-running it sleeps that long, stepped it waits
// until a test lets one pass through (pass()), immediate it returns at
// once (a test that runs the passes itself).  Open and request
// failures: lum::platform::hardware::sim::fail_open and fail_request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lum::platform::gpio_model {

inline constexpr char const* device = "/dev/zelgpio";
inline constexpr std::size_t record_size = 41;
// The request numbers carry the record's size, their direction bits the
// reverse of the data flow (as the driver defines them).
inline constexpr unsigned long set_outputs = 0x80291001ul;
inline constexpr unsigned long read_inputs = 0x40290F01ul;
inline constexpr std::uint64_t sampling_period_us = 200000;
inline constexpr char const* inputs_file = "/run/sim/gpio-inputs";
inline constexpr char const* outputs_file = "/run/sim/gpio-outputs";

// The record as the driver reads and writes it.
struct __attribute__((packed)) record {
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    std::uint8_t reserved[record_size - 2 * sizeof(std::uint32_t)] = {};
};
static_assert(sizeof(record) == record_size, "the request numbers carry the record's size");
static_assert(((set_outputs >> 16) & 0x3FFF) == record_size &&
                  ((read_inputs >> 16) & 0x3FFF) == record_size,
              "the request numbers carry the record's size");

// ---- host build: the simulated driver
// Inputs 0, outputs 0, nothing recorded, free-running, no pass waiting.
void reset();
void set_inputs(std::uint32_t mask);
std::uint32_t outputs();

struct output_write {
    std::uint64_t time;       // board clock, microseconds
    std::uint32_t mask;
    std::uint64_t sequence;   // place among all records of the simulated hardware
};
std::vector<output_write> output_writes();

enum class pacing { free_running, stepped, immediate };
// Leaving stepped lets a waiting read go.
void set_pacing(pacing p);
// Stepped: lets one read return and waits until the reader is back in
// the next read (or until `limit_ms` passed; false then).
bool pass(unsigned limit_ms = 30000);
// Waits until a reader waits in the read; false after `limit_ms`.
bool wait_for_reader(unsigned limit_ms = 30000);
// Reads that have returned.
std::uint64_t samples();
// Descriptors of the device open now, and opens so far.
int open_now();
unsigned opens();

// Internal to the host build (host_hardware.cpp).
void opened();
void closed();
int request(unsigned long number, void* argument);
long sample(void* buffer, std::size_t size);

}  // namespace lum::platform::gpio_model
