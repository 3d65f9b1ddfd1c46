/*
 * Simulates the board in memory: GPIO window, reset switch, module supply, serial port lines and
 * the two co-processors. power_on sets the starting state, and supply changes are then found by
 * comparing against the last level seen. Pin levels come from the window for outputs and from the
 * driven inputs for input pins, with a reset press laid over them. Co-processor requests pass
 * through a table that gives each its shape and the mode that serves it, then change that board's
 * registers or flash. The model's methods take no lock themselves and expect the caller to hold
 * it.
 */
#include "lum/platform/host_board_model.h"

#include <linux/serial.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include <cstdio>

#include "lum/bytes.h"
#include "lum/platform/coprocessor.h"
#include "lum/platform/factory_model.h"
#include "lum/platform/hardware.h"
#include "lum/platform/reset_switch_model.h"

namespace lum::platform::hardware {

using namespace sim;
using lum::bytes::get_le32;
using lum::bytes::put_le32;

namespace {

constexpr std::uint32_t dsl_module = 9;
constexpr std::uint32_t module_id_value = 40;   // the factory value's id
constexpr unsigned last_unpowering_loader = 233;   // "B233", version 2.33

// A boot loader after 2.33 on a DSL unit powers the module before the
// firmware runs.
bool boot_loader_powers_module() {
    std::uint32_t module = 0;
    std::string const text = factory_model::bootloader();
    if (!factory_model::number(module_id_value, module) || module != dsl_module ||
        text.empty() || text[0] != 'B')
        return false;
    unsigned number = 0;
    // Digits are read up to the first other character: "B234" gives 234 and answers true, "B233"
    // gives 233 and answers false, and a "B" without digits gives 0.
    for (std::size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    return number > last_unpowering_loader;
}

}  // namespace

// Also run by the constructor. The window is cleared in place because mappings already handed out
// point into it; handles, the reset pin and the delay divisor are left as they are.
void board_model::power_on() {
    std::memset(window, 0, window_size);
    if (boot_loader_powers_module()) {
        std::uint32_t const lines = 1u << module_line_a | 1u << module_line_b;
        // Register offsets are in bytes but the window is an array of 32-bit words, hence the
        // division by 4. `lines` is 0x3000, bits 13 and 12, set as outputs and driven high.
        window[gpio_mode / 4] = lines;
        window[gpio_data / 4] = lines;
    }
    // Taken after the module lines are set, so these hold each pin's state before the first
    // recorded write.
    boot_mode = window[gpio_mode / 4];
    boot_data = window[gpio_data / 4];
    inputs = 0xFFFFFFFFu;
    press_ends = 0;
    writes.clear();
    clock = 0;
    for (int i = 0; i < 2; ++i) {
        coprocessor fresh;
        fresh.version = i == 0 ? 1 : 2;
        // 0xFF bytes leave flash unchanged when a page is written, so bytes never loaded into the
        // buffer have no effect.
        fresh.page_buffer.fill(0xFF);
        fresh.flash.assign(flash_size, 0xFF);
        // descriptors stay open across a reset of the model
        fresh.open_descriptors = boards[i].open_descriptors;
        boards[i] = fresh;
    }
    interface_calls.clear();
    open_failures.clear();
    request_failures.clear();
    map_failure = socket_failure = 0;
    yield_on_read = false;
    // Must come last, since supply() depends on the window, the inputs and the press state set
    // above. Recording it here means the first later write is not mistaken for a change.
    module_supply = supply();
}

bool board_model::level(unsigned pin) const {
    std::uint32_t const bit = 1u << pin;
    bool const output = window[gpio_mode / 4] & bit;
    return output ? (window[gpio_data / 4] & bit) != 0 : (input_levels() & bit) != 0;
}

std::uint32_t board_model::input_levels() const {
    // The press is over once the clock reaches press_ends. Testing for a negative pin first also
    // keeps it out of the shift below.
    if (reset_pin < 0 || clock >= press_ends)
        return inputs;
    return inputs & ~(1u << reset_pin);
}

// The file is removed before its text is checked, so each request is taken once and a malformed
// one is not read again.
void board_model::take_press() {
    if (reset_pin < 0)
        return;
    std::ifstream in(reset_switch_model::press_file);
    if (!in)
        return;
    std::string text;
    std::getline(in, text);
    in.close();
    ::unlink(reset_switch_model::press_file);
    std::uint64_t hold = 0;
    if (!reset_switch_model::parse_press(text, hold)) {
        note("reset switch: no press of %.40s", text.c_str());
        return;
    }
    // A new press replaces the end of one still running; the times do not add up.
    press_ends = clock + hold;
    note("reset switch pressed for %.6f s", static_cast<double>(hold) / 1e6);
}

// Compares with the last supply seen, so writes that leave both lines' combined result alone do
// nothing. The new state is kept even when there is no file to tell.
void board_model::module_lines_written() {
    bool const now = supply();
    if (now == module_supply)
        return;
    module_supply = now;
    note("module supply %s", now ? "on" : "off");
    if (::access(module_supply_file, F_OK) != 0)
        return;
    // Written aside and renamed, so a reader sees either the old or the new content and never a
    // half-written file. If closing fails, the old file stays.
    std::string const temporary = std::string(module_supply_file) + ".new";
    if (std::FILE* f = std::fopen(temporary.c_str(), "we")) {
        std::fputs(now ? "1\n" : "0\n", f);
        if (std::fclose(f) == 0)
            std::rename(temporary.c_str(), module_supply_file);
    }
}

// Numbers only count up and are not reused, so a closed descriptor cannot come to mean a newer
// handle.
int board_model::new_handle(handle h) {
    int fd = next_handle++;
    handles.emplace(fd, std::move(h));
    return fd;
}

// The pointer stays valid while other handles are added or removed, as map entries do not move; it
// ends with its own entry.
handle* board_model::find(int fd) {
    auto it = handles.find(fd);
    return it == handles.end() ? nullptr : &it->second;
}

int board_model::failure(std::string const& path, unsigned long request) {
    auto it = request_failures.find({path, request});
    return it == request_failures.end() ? 0 : it->second;
}

board_model& the_board() {
    static board_model* m = new board_model;  // outlives every static user
    return *m;
}

int fail(int error) {
    errno = error;
    return -1;
}

namespace {

// The kernel's names of UART types, as TIOCGSERIAL numbers them.
unsigned uart_type(std::string const& name) {
    static const std::map<std::string, unsigned> types = {
        {"unknown", PORT_UNKNOWN}, {"8250", PORT_8250},     {"16450", PORT_16450},
        {"16550", PORT_16550},     {"16550A", PORT_16550A}, {"16650", PORT_16650},
        {"16750", PORT_16750},
    };
    auto it = types.find(name);
    // A name missing from the table counts as an 8250, not as unknown.
    return it == types.end() ? PORT_8250 : it->second;
}

}  // namespace

// `file` and `line` are set only when the answer is true. A bare prefix such as "/dev/ttyS" names
// no port.
bool port_line(std::string const& path, std::string& file, unsigned& line) {
    static const std::pair<char const*, char const*> drivers[] = {
        {"/dev/ttyAM", "serial_ks8695"},
        {"/dev/ttyS", "serial"},
    };
    for (auto const& [prefix, name] : drivers) {
        std::size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n)
            continue;
        std::string digits = path.substr(n);
        // At most four digits also keeps stoul well within range.
        if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        file = std::string(driver_files) + "/" + name;
        line = static_cast<unsigned>(std::stoul(digits));
        return true;
    }
    return false;
}

bool read_port(std::string const& file, unsigned line, unsigned& type) {
    std::ifstream in(file);
    std::string text;
    std::string label = std::to_string(line) + ":";
    while (std::getline(in, text)) {
        if (text.compare(0, label.size(), label) != 0)
            continue;
        std::size_t u = text.find("uart:");
        std::string name = "unknown";
        if (u != std::string::npos) {
            std::size_t end = text.find_first_of(" \t", u);
            // For "1: uart:16550A port:3F8", u is 3 and end is 14, so 14 - 3 - 5 = 6 characters
            // give "16550A". Without a uart field the type stays "unknown".
            name = text.substr(u + 5, end == std::string::npos ? std::string::npos : end - u - 5);
        }
        type = uart_type(name);
        return true;
    }
    return false;
}

char const* board_path(coprocessor_id id) {
    return id == coprocessor_id::main_board ? "/dev/varnikmb" : "/dev/varnik3g";
}

namespace {

// ---- co-processor requests

enum class shape { value_read, value_write, data_write, none };

// `form` decides whether an argument is required and how it is copied in or out; the two flags
// decide which board and which mode will serve the request.
struct request_kind {
    unsigned number;
    shape form;
    bool radio_only;
    bool application;   // served by the application, not the boot loader
};

namespace r = lum::platform::coprocessor::requests;

constexpr request_kind request_kinds[] = {
    {r::version, shape::value_read, false, false},
    {r::mode, shape::value_read, false, false},
    {r::led_mode, shape::value_write, false, true},
    {r::led_details, shape::value_write, true, true},
    {r::module_power, shape::value_write, true, true},
    {r::module_power_state, shape::value_read, true, true},
    {r::module_reset, shape::none, true, true},
    {r::select_sim, shape::value_write, true, true},
    {r::selected_sim, shape::value_read, true, true},
    {r::sim_switch, shape::value_read, true, true},
    {r::sim_switch_stored, shape::value_read, true, true},
    {r::programming_address, shape::value_write, true, false},
    {r::read_word, shape::value_read, true, false},
    {r::write_temp_data, shape::data_write, true, false},
    {r::erase_page, shape::none, true, false},
    {r::write_page, shape::none, true, false},
    {r::invalidate_application, shape::data_write, true, true},
    {r::reset, shape::data_write, true, false},
};

// The shape is part of the full number, so a known low byte sent with another shape matches
// nothing and gets ENOTTY.
unsigned long request_number(request_kind const& k) {
    using namespace lum::platform::coprocessor;
    switch (k.form) {
    case shape::value_read: return read_request(k.number);
    case shape::value_write: return write_request(k.number);
    case shape::data_write: return data_request(k.number);
    case shape::none: break;
    }
    return plain_request(k.number);
}

}  // namespace

// Checks run from unknown request to missing argument to set failures and mode, so an injected EIO
// is seen only by a request that is otherwise well formed. Returns 0, or -1 with errno set.
int board_model::coprocessor_request(coprocessor_id id, unsigned long request, void* argument) {
    coprocessor& c = boards[static_cast<int>(id)];
    request_kind const* kind = nullptr;
    for (auto const& k : request_kinds)
        if (request_number(k) == request)
            kind = &k;
    if (!kind || (kind->radio_only && id == coprocessor_id::main_board))
        return fail(ENOTTY);
    if (kind->form != shape::none && !argument)
        return fail(EFAULT);
    if (c.failing.count(kind->number))
        return fail(EIO);
    bool boot_loader = c.mode == 1;
    if (kind->application && boot_loader)
        return fail(EIO);
    // The programming requests need the boot loader, except reset (0xFF), which works in both
    // modes. Version and mode also answer in both.
    if (id == coprocessor_id::radio_board && !kind->application && kind->number >= 0xF0 &&
        kind->number != 0xFF && !boot_loader)
        return fail(EIO);

    auto* bytes = static_cast<std::uint8_t*>(argument);
    std::uint32_t value = kind->form == shape::value_write ? get_le32(bytes) : 0;
    std::vector<std::uint8_t> data;
    std::uint32_t count = 0;
    if (kind->form == shape::data_write) {
        // A data record is a four-byte count followed by data from byte 4. All 37 bytes are copied
        // whatever the count says, so the caller's buffer must be that long.
        data.assign(bytes, bytes + 37);
        count = get_le32(bytes);
        if (count > 32)
            return fail(EINVAL);
        value = count;
    }
    // `count` stays 0 for the other shapes, so `bytes`, which may be null there, is not read.
    bool guarded = count == 4 && get_le32(bytes + 4) == coprocessor_guard;

    switch (kind->number) {
    case 0x00: value = boot_loader ? c.boot_loader_version : c.version; break;
    case 0x01: value = c.mode; break;
    case 0x10: c.led_mode = value; break;
    case 0x11: c.led_details = value; break;
    case 0x20: c.module_power = value != 0; break;
    case 0x21: value = c.module_power ? 1 : 0; break;
    case 0x22: break;
    case 0x30:
        if (value > 1)
            return fail(EINVAL);
        c.sim = value;
        break;
    case 0x31: value = c.sim; break;
    case 0x40: value = c.sim_switch ? 1 : 0; break;
    case 0x41: value = c.sim_switch_stored ? 1 : 0; break;
    case 0xF0: c.address = value; break;
    case 0xF1: {
        std::uint32_t a = c.address % flash_size;
        // Low byte first: 0x34 followed by 0x12 reads as 0x1234. At address 8191 the second byte
        // comes from address 0.
        value = c.flash[a] | (c.flash[(a + 1) % flash_size] << 8);
        break;
    }
    case 0xF2:
        // Wraps within the page: 32 bytes at address 112 fill offsets 48 to 63, then 0 to 15. The
        // address itself does not advance.
        for (std::uint32_t i = 0; i < count; ++i)
            c.page_buffer[(c.address + i) % page_size] = bytes[4 + i];
        break;
    case 0xF3: {
        // Rounds down to the page start: address 200 gives 200 / 64 = 3, so the page begins at
        // 192.
        std::uint32_t page = (c.address % flash_size) / page_size * page_size;
        std::fill(c.flash.begin() + page, c.flash.begin() + page + page_size, 0xFF);
        break;
    }
    case 0xF4: {
        // flash cells only lose bits when written; the buffer clears itself
        std::uint32_t page = (c.address % flash_size) / page_size * page_size;
        // Writing 0x3C over an erased 0xFF stores 0x3C, but over 0xF0 it leaves 0x30, so a page
        // needs erasing first.
        for (std::size_t i = 0; i < page_size; ++i)
            c.flash[page + i] &= c.page_buffer[i];
        c.page_buffer.fill(0xFF);
        c.reprogrammed = true;
        break;
    }
    case 0x80:
        if (!guarded)
            return fail(EINVAL);
        // Drops the board into the boot loader. Clearing `reprogrammed` means pages written
        // earlier do not count towards making the application valid again.
        c.application_valid = false;
        c.reprogrammed = false;
        c.mode = 1;
        break;
    case 0xFF:
        if (!guarded)
            return fail(EINVAL);
        // One page write since the invalidation is enough to restore the application; the flash
        // content is not examined. Without one, the reset ends in the boot loader again.
        if (!c.application_valid && c.reprogrammed) {
            c.application_valid = true;
            c.version = c.version_after_update;
        }
        c.mode = c.application_valid ? 2 : 1;
        c.page_buffer.fill(0xFF);
        break;
    }
    if (kind->form == shape::value_read) {
        // Clears five bytes although the value takes four, so a read needs a buffer of at least
        // five.
        std::memset(bytes, 0, 5);
        put_le32(bytes, value);
    }
    // Reached only on success, so a refused request leaves no record. For data requests `value` is
    // the byte count.
    c.requests.push_back({clock.load(), kind->number, value, std::move(data), next_sequence()});
    note("%s request %02x value %u", board_path(id) + 5, kind->number, value);
    return 0;
}

}  // namespace lum::platform::hardware
