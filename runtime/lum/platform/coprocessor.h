// The request set of the co-processor drivers ("/dev/varnikmb",
// "/dev/varnik3g"): ioctls of type 0 whose low byte names the request.
// Value requests carry a 5-byte argument (a 32-bit little-endian value
// and a spare byte), data requests a 37-byte record (a 32-bit count and
// at most 32 bytes), the rest none.  Both the board's protocol classes and
// the simulated board of the host build speak it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lum/os/mutex.h"

namespace lum::platform::coprocessor {

namespace requests {
inline constexpr unsigned version = 0x00;
inline constexpr unsigned mode = 0x01;              // 1 boot loader, 2 application
inline constexpr unsigned led_mode = 0x10;
inline constexpr unsigned led_details = 0x11;
inline constexpr unsigned module_power = 0x20;
inline constexpr unsigned module_power_state = 0x21;
inline constexpr unsigned module_reset = 0x22;
inline constexpr unsigned select_sim = 0x30;
inline constexpr unsigned selected_sim = 0x31;
inline constexpr unsigned sim_switch = 0x40;
inline constexpr unsigned sim_switch_stored = 0x41;
inline constexpr unsigned programming_address = 0xF0;
inline constexpr unsigned read_word = 0xF1;
inline constexpr unsigned write_temp_data = 0xF2;
inline constexpr unsigned erase_page = 0xF3;
inline constexpr unsigned write_page = 0xF4;
inline constexpr unsigned invalidate_application = 0x80;
inline constexpr unsigned reset = 0xFF;
}  // namespace requests

inline constexpr std::size_t value_size = 5;
inline constexpr std::size_t data_record_size = 37;
inline constexpr std::uint32_t max_data = 32;

// The full request numbers.
constexpr unsigned long read_request(unsigned n) { return 0x80050000u | n; }
constexpr unsigned long write_request(unsigned n) { return 0x40050000u | n; }
constexpr unsigned long data_request(unsigned n) { return 0x40250000u | n; }
constexpr unsigned long plain_request(unsigned n) { return n; }

// One driver descriptor.  Requests and close are serialised, so a close
// on one thread never sends another thread's request to a reused
// descriptor.  Every request answers whether the driver accepted it.
class driver {
public:
    explicit driver(char const* path) : path_(path) {}
    ~driver() { Close(); }
    driver(driver const&) = delete;
    driver& operator=(driver const&) = delete;

    // Opens the device read-write (closing a descriptor still open);
    // false when it cannot.
    bool Open();
    bool IsOpen();
    // True when a descriptor was closed without error.
    bool Close();

    bool Read(unsigned request, std::uint32_t& value);
    bool Write(unsigned request, std::uint32_t value);
    // Sends exactly `count` bytes (at most max_data); the rest of the
    // record is zero.
    bool WriteData(unsigned request, unsigned char const* bytes, std::uint32_t count);
    bool Command(unsigned request);

    char const* Path() const { return path_; }

private:
    bool Send(unsigned long number, void* argument);

    char const* path_;
    int fd_ = -1;             // -1 while closed
    lum::os::mutex lock_{false};
};

}  // namespace lum::platform::coprocessor
