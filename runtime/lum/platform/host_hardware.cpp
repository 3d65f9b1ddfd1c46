// Host build: the calls of lum/platform/hardware.h, answered by the
// simulated board (host_board_model.h).
#include <fcntl.h>
#include <linux/serial.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "lum/platform/gpio_model.h"
#include "lum/platform/hardware.h"
#include "lum/platform/host_board_model.h"
#include "lum/platform/interrupted.h"
#include "lum/platform/mtd_device.h"
#include "lum/platform/mtd_model.h"
#include "lum/platform/tty_sim.h"

namespace lum::platform::hardware {

using namespace sim;

namespace {
constexpr char const* boot_environment_device = "/dev/mtd0";
}

off_t seek(int fd, off_t offset) {
    // only the boot environment's partition is a real descriptor that moves
    if (fd >= first_handle || mtd_model::descriptors::owns(fd))
        return fail(ESPIPE);
    return ::lseek(fd, offset, SEEK_SET);
}

// Picks the model by path and returns its descriptor, or -1 with errno. The order matters: a
// failure set by fail_open() is looked up first and so overrides any device, and a path that no
// branch takes ends in ENOENT.
int open(char const* path, int flags) {
    board_model& m = the_board();
    std::string p = path ? path : "";
    std::unique_lock<std::mutex> g(m.lock);
    if (auto it = m.open_failures.find(p); it != m.open_failures.end())
        return fail(it->second);
    if (mtd_model::descriptors::owns(p)) {
        // The flash model has a lock and a descriptor table of its own, so the board's lock is
        // given up before the call.
        g.unlock();
        return mtd_model::descriptors::open(flags);
    }
    if (p == boot_environment_device) {
        // the partition file of the simulated unit, read only
        char const* file = std::getenv("LUM_SIM_MTD0");
        if (!file || !*file)
            return fail(ENOENT);
        // O_RDONLY is 0 and can't be tested as a bit, so the access mode is masked out and
        // compared.
        if ((flags & O_ACCMODE) != O_RDONLY)
            return fail(EACCES);
        g.unlock();
        return retry_interrupted([&] { return ::open(file, O_RDONLY | O_CLOEXEC); });
    }
    if (p == gpio_model::device) {
        gpio_model::opened();
        return m.new_handle({handle_kind::gpio, p});
    }
    if (p == "/dev/mem") {
        if ((flags & O_ACCMODE) != O_RDWR)
            return fail(EACCES);
        return m.new_handle({handle_kind::memory, p});
    }
    for (coprocessor_id id : {coprocessor_id::main_board, coprocessor_id::radio_board}) {
        if (p != board_path(id))
            continue;
        coprocessor& c = m.boards[static_cast<int>(id)];
        if (!c.present)
            return fail(ENOENT);
        // open_descriptors falls again in close(), while opens only grows here; the first shows
        // what is still held, the second how often the device was opened.
        ++c.open_descriptors;
        ++c.opens;
        note("%s opened", p.c_str());
        return m.new_handle({handle_kind::coprocessor, p, id});
    }
    std::string file;
    unsigned line = 0;
    if (port_line(p, file, line)) {
        // The board's lock is not held while the port's file is read. It is taken again because
        // new_handle() changes the handle table. The type is fixed at this moment: a later ioctl()
        // answers what was read here.
        g.unlock();
        unsigned type = 0;
        if (!read_port(file, line, type))
            return fail(ENODEV);
        g.lock();
        return m.new_handle({handle_kind::port, p, coprocessor_id::main_board, type});
    }
    static const std::string proc = "/proc/tty/driver/";
    if (p.compare(0, proc.size(), proc) == 0) {
        g.unlock();
        // with the live modem lines of the terminal seam's line model
        std::string driver = p.substr(proc.size());
        return tty::sim::open_driver_status(driver, std::string(driver_files) + "/" + driver, flags);
    }
    // not a device of the board: the host has none of it
    return fail(ENOENT);
}

// Tries the owners in turn: the flash model, the board's handles, then the host. The coprocessor's
// count and the I/O driver's are taken back before the entry is erased, since h points into it.
int close(int fd) {
    if (mtd_model::descriptors::owns(fd))
        return mtd_model::descriptors::close(fd);
    board_model& m = the_board();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (handle* h = m.find(fd)) {
            if (h->what == handle_kind::coprocessor) {
                --m.boards[static_cast<int>(h->board)].open_descriptors;
                note("%s closed", h->path.c_str());
            }
            if (h->what == handle_kind::gpio)
                gpio_model::closed();
            m.handles.erase(fd);
            return 0;
        }
    }
    // A number in the handle range that is no longer in the table was closed before; it is refused
    // here and does not reach the host's close().
    if (fd >= first_handle)
        return fail(EBADF);
    return ::close(fd);
}

// Copies the handle's kind under the lock and then works without it, because the sampling read can
// block for long and would stop every other board call. The handle may be closed meanwhile; the
// copy stays valid.
ssize_t read(int fd, void* buffer, std::size_t size) {
    board_model& m = the_board();
    bool model = false;
    handle_kind kind = handle_kind::memory;
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (handle* h = m.find(fd)) {
            model = true;
            kind = h->what;
        }
    }
    if (!model && fd >= first_handle)
        return fail(EBADF);
    // A descriptor below the handle range that the board does not know is a real one, such as the
    // boot environment's file.
    if (!model)
        return retry_interrupted([&] { return ::read(fd, buffer, size); });
    if (kind != handle_kind::gpio)
        return fail(EINVAL);
    // the sampling wait, without the board's lock
    return gpio_model::sample(buffer, size);
}

// Only the flash takes writes; nothing of the host is written through here.
ssize_t write(int fd, void const* buffer, std::size_t size) {
    if (mtd_model::descriptors::owns(fd))
        return mtd_model::descriptors::write(fd, buffer, size);
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    // A handle that exists but takes no writes gives EINVAL; an unknown number gives EBADF, even
    // if it is a real descriptor of the host.
    return fail(m.find(fd) ? EINVAL : EBADF);
}

int ioctl(int fd, unsigned long request, void* argument) {
    board_model& m = the_board();
    if (mtd_model::descriptors::owns(fd)) {
        {
            // Failures set for the flash are kept by the board under the device's path, so they
            // are looked up here, before the flash model sees the request. It then records nothing
            // for a request refused this way.
            std::lock_guard<std::mutex> g(m.lock);
            if (int e = m.failure(mtd_model::device, request))
                return fail(e);
        }
        return mtd_model::descriptors::ioctl(fd, request, argument);
    }
    std::lock_guard<std::mutex> g(m.lock);
    handle* h = m.find(fd);
    if (!h)
        return fail(EBADF);
    // Asked before the request is passed on, so a set failure leaves the device's state as it was.
    if (int e = m.failure(h->path, request))
        return fail(e);
    switch (h->what) {
    case handle_kind::coprocessor: return m.coprocessor_request(h->board, request, argument);
    case handle_kind::gpio: return gpio_model::request(request, argument);
    case handle_kind::port:
        if (request != tiocgserial)
            return fail(ENOTTY);
        if (!argument)
            return fail(EFAULT);
        // Only the type is modelled; the caller reads zero in the other fields of serial_struct.
        std::memset(argument, 0, sizeof(serial_struct));
        static_cast<serial_struct*>(argument)->type = static_cast<int>(h->port_type);
        return 0;
    default: return fail(ENOTTY);
    }
}

// Returns the board's own register array, not a new mapping, so all callers share one window and
// nothing has to be unmapped. Failure is a null pointer with errno, not MAP_FAILED.
void* map_physical(int fd, std::uint64_t physical, std::size_t length) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    handle* h = m.find(fd);
    if (!h || h->what != handle_kind::memory) {
        errno = EBADF;
        return nullptr;
    }
    if (m.map_failure) {
        errno = m.map_failure;
        return nullptr;
    }
    // The mapping must start exactly at the window's base. A shorter length is accepted, but the
    // register calls check against the whole window.
    if (physical != window_base || length > window_size) {
        // nothing but the register window is modelled
        errno = ENXIO;
        return nullptr;
    }
    return m.window;
}

void wire_reset_switch(unsigned pin) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.reset_pin = static_cast<int>(pin & 31);
}

// Reads a 32-bit register. The offset is in bytes and must be a multiple of 4: offset 8 is word 2
// of the array, offset 6 aborts.
std::uint32_t read_register(void* window, std::size_t offset) {
    board_model& m = the_board();
    std::uint32_t v;
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (window != m.window || offset >= window_size || offset % 4)
            std::abort();  // a wild register access is a fault of the caller
        v = m.window[offset / 4];
        if (offset == gpio_data) {
            std::uint32_t outputs = m.window[gpio_mode / 4];
            m.take_press();
            // Output pins read back what was written, the others read their input level. With
            // outputs 0x0F, data 0x05 and levels 0x32 the result is 0x05 | 0x30 = 0x35.
            v = (v & outputs) | (m.input_levels() & ~outputs);
        }
    }
    // Yielding after the lock is released lets another thread run between a caller's read and its
    // write of the changed value, which brings out read-modify-write races in tests.
    if (m.yield_on_read)
        std::this_thread::yield();
    return v;
}

void write_register(void* window, std::size_t offset, std::uint32_t value) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (window != m.window || offset >= window_size || offset % 4)
        std::abort();
    m.window[offset / 4] = value;
    // The log keeps the order of writes under the board's lock, with the simulated time and the
    // writing thread's id. pin_history() rebuilds the pins from it.
    m.writes.push_back(
        {m.clock.load(), offset, value, static_cast<long>(::gettid()), next_sequence()});
    note("register %04zx = %08x", offset, value);
    // Direction and data together decide what the pins drive, so a write to either one makes the
    // model look at the module's lines again.
    if (offset == gpio_mode || offset == gpio_data)
        m.module_lines_written();
}

int raw_socket(int) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.socket_failure)
        return fail(m.socket_failure);
    return m.new_handle({handle_kind::socket, "socket"});
}

int interface_request(int socket, char const* interface, unsigned long request, void* data,
                      std::size_t size) {
    board_model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    handle* h = m.find(socket);
    if (!h || h->what != handle_kind::socket)
        return fail(EBADF);
    // At most 15 characters are taken, the longest interface name Linux allows, so an unterminated
    // 16-byte field is not overrun.
    std::string name(interface, strnlen(interface, 15));
    auto* bytes = static_cast<std::uint8_t*>(data);
    // Recorded before the failure and name checks, so tests also see refused requests. data must
    // hold size readable bytes.
    m.interface_calls.push_back({name, request, {bytes, bytes + size}});
    std::ostringstream hex;
    for (std::size_t i = 0; i < size; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02x", bytes[i]);
        hex << b;
    }
    note("%s request %#lx:%s", name.c_str(), request, hex.str().c_str());
    if (int e = m.failure(name, request))
        return fail(e);
    // The WAN port's driver and the DSL module's virtual Ethernet device
    // (veth0 and its sub-interfaces veth0.N) take device requests.
    if (name != "eth1" && name != "veth0" && name.rfind("veth0.", 0) != 0)
        return fail(ENODEV);
    return 0;
}

// Sleeps for a scaled part of the time, then adds the full time to the clock. With divisor 1000,
// 50000 us sleeps 50 us and 5000000 us is capped at 2000 us, yet the clock gains 5000000.
void delay(unsigned long us) {
    board_model& m = the_board();
    // a share of the time, so that threads still overlap as they would
    unsigned long const divisor = m.delay_divisor;
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min(us / divisor, 2000000ul / divisor)));
    m.clock += us;
}

}  // namespace lum::platform::hardware
