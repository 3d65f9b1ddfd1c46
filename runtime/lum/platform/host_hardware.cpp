// Host build: the simulated board.  One model per process, guarded by one
// lock; descriptors are handles into it (far above real descriptors).
#include <fcntl.h>
#include <linux/serial.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "lum/platform/board_log.h"
#include "lum/platform/hardware.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/interrupted.h"
#include "lum/platform/mtd_device.h"
#include "lum/platform/mtd_model.h"

namespace lum::platform::hardware {

namespace {

using namespace sim;

constexpr std::size_t gpio_mode = 0xE600;
constexpr std::size_t gpio_data = 0xE608;
constexpr int first_handle = 0x40000000;
constexpr unsigned long tiocgserial = 0x541E;

enum class kind { memory, coprocessor, port, socket };

struct handle {
    kind what;
    std::string path;
    coprocessor_id board = coprocessor_id::main_board;
    unsigned port_type = 0;
};

struct failure_key {
    std::string path;
    unsigned long request;
    bool operator<(failure_key const& o) const {
        return path != o.path ? path < o.path : request < o.request;
    }
};

struct model {
    std::mutex lock;
    std::atomic<std::uint64_t> clock{0};
    // the window itself: handed out by map_physical, never freed
    std::uint32_t* window = new std::uint32_t[window_size / 4]();
    std::uint32_t inputs = 0xFFFFFFFFu;
    std::vector<register_write> writes;
    std::atomic<bool> yield_on_read{false};

    coprocessor boards[2];
    std::vector<interface_call> interface_calls;

    std::map<std::string, int> open_failures;
    std::map<failure_key, int> request_failures;
    int map_failure = 0;
    int socket_failure = 0;

    std::map<int, handle> handles;
    int next_handle = first_handle;

    model() { power_on(); }

    void power_on() {
        std::memset(window, 0, window_size);
        inputs = 0xFFFFFFFFu;
        writes.clear();
        clock = 0;
        for (int i = 0; i < 2; ++i) {
            coprocessor fresh;
            fresh.version = i == 0 ? 1 : 2;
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
    }

    int new_handle(handle h) {
        int fd = next_handle++;
        handles.emplace(fd, std::move(h));
        return fd;
    }

    handle* find(int fd) {
        auto it = handles.find(fd);
        return it == handles.end() ? nullptr : &it->second;
    }

    int failure(std::string const& path, unsigned long request) {
        auto it = request_failures.find({path, request});
        return it == request_failures.end() ? 0 : it->second;
    }
};

model& the_board() {
    static model* m = new model;  // outlives every static user
    return *m;
}

int fail(int error) {
    errno = error;
    return -1;
}

// The kernel's names of UART types, as TIOCGSERIAL numbers them.
unsigned uart_type(std::string const& name) {
    static const std::map<std::string, unsigned> types = {
        {"unknown", PORT_UNKNOWN}, {"8250", PORT_8250},     {"16450", PORT_16450},
        {"16550", PORT_16550},     {"16550A", PORT_16550A}, {"16650", PORT_16650},
        {"16750", PORT_16750},
    };
    auto it = types.find(name);
    return it == types.end() ? PORT_8250 : it->second;
}

// "/dev/ttyS1" -> the simulated status file and line 1.  False when the
// path names no port of the simulated drivers.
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
        if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        file = std::string(driver_files) + "/" + name;
        line = static_cast<unsigned>(std::stoul(digits));
        return true;
    }
    return false;
}

// The uart type of the port's line in its status file; false when the
// file has no such line.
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

// ---- co-processor requests

enum class shape { value_read, value_write, data_write, none };

struct request_kind {
    unsigned number;
    shape form;
    bool radio_only;
    bool application;   // served by the application, not the boot loader
};

constexpr request_kind request_kinds[] = {
    {0x00, shape::value_read, false, false},  {0x01, shape::value_read, false, false},
    {0x10, shape::value_write, false, true},  {0x11, shape::value_write, true, true},
    {0x20, shape::value_write, true, true},   {0x21, shape::value_read, true, true},
    {0x22, shape::none, true, true},          {0x30, shape::value_write, true, true},
    {0x31, shape::value_read, true, true},    {0x40, shape::value_read, true, true},
    {0x41, shape::value_read, true, true},    {0xF0, shape::value_write, true, false},
    {0xF1, shape::value_read, true, false},   {0xF2, shape::data_write, true, false},
    {0xF3, shape::none, true, false},         {0xF4, shape::none, true, false},
    {0x80, shape::data_write, true, true},    {0xFF, shape::data_write, true, false},
};

unsigned long request_number(request_kind const& k) {
    switch (k.form) {
    case shape::value_read: return 0x80050000u | k.number;
    case shape::value_write: return 0x40050000u | k.number;
    case shape::data_write: return 0x40250000u | k.number;
    case shape::none: break;
    }
    return k.number;
}

std::uint32_t get32(std::uint8_t const* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

int coprocessor_request(model& m, coprocessor_id id, unsigned long request, void* argument) {
    coprocessor& c = m.boards[static_cast<int>(id)];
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
    if (id == coprocessor_id::radio_board && !kind->application && kind->number >= 0xF0 &&
        kind->number != 0xFF && !boot_loader)
        return fail(EIO);

    auto* bytes = static_cast<std::uint8_t*>(argument);
    std::uint32_t value = kind->form == shape::value_write ? get32(bytes) : 0;
    std::vector<std::uint8_t> data;
    std::uint32_t count = 0;
    if (kind->form == shape::data_write) {
        data.assign(bytes, bytes + 37);
        count = get32(bytes);
        if (count > 32)
            return fail(EINVAL);
        value = count;
    }
    bool guarded = count == 4 && get32(bytes + 4) == coprocessor_guard;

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
        value = c.flash[a] | (c.flash[(a + 1) % flash_size] << 8);
        break;
    }
    case 0xF2:
        for (std::uint32_t i = 0; i < count; ++i)
            c.page_buffer[(c.address + i) % page_size] = bytes[4 + i];
        break;
    case 0xF3: {
        std::uint32_t page = (c.address % flash_size) / page_size * page_size;
        std::fill(c.flash.begin() + page, c.flash.begin() + page + page_size, 0xFF);
        break;
    }
    case 0xF4: {
        // flash cells only lose bits when written; the buffer clears itself
        std::uint32_t page = (c.address % flash_size) / page_size * page_size;
        for (std::size_t i = 0; i < page_size; ++i)
            c.flash[page + i] &= c.page_buffer[i];
        c.page_buffer.fill(0xFF);
        c.reprogrammed = true;
        break;
    }
    case 0x80:
        if (!guarded)
            return fail(EINVAL);
        c.application_valid = false;
        c.reprogrammed = false;
        c.mode = 1;
        break;
    case 0xFF:
        if (!guarded)
            return fail(EINVAL);
        if (!c.application_valid && c.reprogrammed) {
            c.application_valid = true;
            c.version = c.version_after_update;
        }
        c.mode = c.application_valid ? 2 : 1;
        c.page_buffer.fill(0xFF);
        break;
    }
    if (kind->form == shape::value_read) {
        std::memset(bytes, 0, 5);
        put32(bytes, value);
    }
    c.requests.push_back({m.clock.load(), kind->number, value, std::move(data), next_sequence()});
    note("%s request %02x value %u", board_path(id) + 5, kind->number, value);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- seam

int open(char const* path, int flags) {
    model& m = the_board();
    std::string p = path ? path : "";
    std::unique_lock<std::mutex> g(m.lock);
    if (auto it = m.open_failures.find(p); it != m.open_failures.end())
        return fail(it->second);
    if (mtd_model::descriptors::owns(p)) {
        g.unlock();
        return mtd_model::descriptors::open(flags);
    }
    if (p == "/dev/mem") {
        if ((flags & O_ACCMODE) != O_RDWR)
            return fail(EACCES);
        return m.new_handle({kind::memory, p});
    }
    for (coprocessor_id id : {coprocessor_id::main_board, coprocessor_id::radio_board}) {
        if (p != board_path(id))
            continue;
        coprocessor& c = m.boards[static_cast<int>(id)];
        if (!c.present)
            return fail(ENOENT);
        ++c.open_descriptors;
        ++c.opens;
        note("%s opened", p.c_str());
        return m.new_handle({kind::coprocessor, p, id});
    }
    std::string file;
    unsigned line = 0;
    if (port_line(p, file, line)) {
        g.unlock();
        unsigned type = 0;
        if (!read_port(file, line, type))
            return fail(ENODEV);
        g.lock();
        return m.new_handle({kind::port, p, coprocessor_id::main_board, type});
    }
    static const std::string proc = "/proc/tty/driver/";
    if (p.compare(0, proc.size(), proc) == 0) {
        g.unlock();
        std::string sim = std::string(driver_files) + "/" + p.substr(proc.size());
        return ::open(sim.c_str(), flags | O_CLOEXEC);
    }
    // not a device of the board: the host has none of it
    return fail(ENOENT);
}

int close(int fd) {
    if (mtd_model::descriptors::owns(fd))
        return mtd_model::descriptors::close(fd);
    model& m = the_board();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (handle* h = m.find(fd)) {
            if (h->what == kind::coprocessor) {
                --m.boards[static_cast<int>(h->board)].open_descriptors;
                note("%s closed", h->path.c_str());
            }
            m.handles.erase(fd);
            return 0;
        }
    }
    if (fd >= first_handle)
        return fail(EBADF);
    return ::close(fd);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
    model& m = the_board();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (m.find(fd))
            return fail(EINVAL);
    }
    if (fd >= first_handle)
        return fail(EBADF);
    return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

// Only the flash takes writes; nothing of the host is written through here.
ssize_t write(int fd, void const* buffer, std::size_t size) {
    if (mtd_model::descriptors::owns(fd))
        return mtd_model::descriptors::write(fd, buffer, size);
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return fail(m.find(fd) ? EINVAL : EBADF);
}

int ioctl(int fd, unsigned long request, void* argument) {
    model& m = the_board();
    if (mtd_model::descriptors::owns(fd)) {
        {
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
    if (int e = m.failure(h->path, request))
        return fail(e);
    switch (h->what) {
    case kind::coprocessor: return coprocessor_request(m, h->board, request, argument);
    case kind::port:
        if (request != tiocgserial)
            return fail(ENOTTY);
        if (!argument)
            return fail(EFAULT);
        std::memset(argument, 0, sizeof(serial_struct));
        static_cast<serial_struct*>(argument)->type = static_cast<int>(h->port_type);
        return 0;
    default: return fail(ENOTTY);
    }
}

void* map_physical(int fd, std::uint64_t physical, std::size_t length) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    handle* h = m.find(fd);
    if (!h || h->what != kind::memory) {
        errno = EBADF;
        return nullptr;
    }
    if (m.map_failure) {
        errno = m.map_failure;
        return nullptr;
    }
    if (physical != window_base || length > window_size) {
        // nothing but the register window is modelled
        errno = ENXIO;
        return nullptr;
    }
    return m.window;
}

std::uint32_t read_register(void* window, std::size_t offset) {
    model& m = the_board();
    std::uint32_t v;
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (window != m.window || offset >= window_size || offset % 4)
            std::abort();  // a wild register access is a fault of the caller
        v = m.window[offset / 4];
        if (offset == gpio_data) {
            std::uint32_t outputs = m.window[gpio_mode / 4];
            v = (v & outputs) | (m.inputs & ~outputs);
        }
    }
    if (m.yield_on_read)
        std::this_thread::yield();
    return v;
}

void write_register(void* window, std::size_t offset, std::uint32_t value) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (window != m.window || offset >= window_size || offset % 4)
        std::abort();
    m.window[offset / 4] = value;
    m.writes.push_back(
        {m.clock.load(), offset, value, static_cast<long>(::gettid()), next_sequence()});
    note("register %04zx = %08x", offset, value);
}

int raw_socket(int) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.socket_failure)
        return fail(m.socket_failure);
    return m.new_handle({kind::socket, "socket"});
}

int interface_request(int socket, char const* interface, unsigned long request, void* data,
                      std::size_t size) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    handle* h = m.find(socket);
    if (!h || h->what != kind::socket)
        return fail(EBADF);
    std::string name(interface, strnlen(interface, 15));
    auto* bytes = static_cast<std::uint8_t*>(data);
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
    if (name != "eth1")
        return fail(ENODEV);
    return 0;
}

namespace {
std::atomic<unsigned long> delay_divisor{1000};
}

void delay(unsigned long us) {
    model& m = the_board();
    // a share of the time, so that threads still overlap as they would
    unsigned long const divisor = delay_divisor;
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min(us / divisor, 2000000ul / divisor)));
    m.clock += us;
}

// ---------------------------------------------------------------- sim

namespace sim {

std::uint64_t next_sequence() {
    static std::atomic<std::uint64_t> count{0};
    return ++count;
}

void note(char const* format, ...) {
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    static std::FILE* log = [] {
        char const* dir = std::getenv("LUM_SIM_LOG");
        std::FILE* f = dir ? std::fopen((std::string(dir) + "/board.log").c_str(), "ae") : nullptr;
        if (f)
            std::setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    if (!log)
        return;
    std::fprintf(log, "%10.6f ", static_cast<double>(now()) / 1e6);
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
}

void set_delay_divisor(unsigned long divisor) { delay_divisor = divisor ? divisor : 1; }

void reset() {
    delay_divisor = 1000;
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.power_on();
    note("power on");
}

std::uint64_t now() { return the_board().clock.load(); }

void advance(std::uint64_t us) { the_board().clock += us; }

std::vector<register_write> register_writes() {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.writes;
}

std::uint32_t register_value(std::size_t offset) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return offset < window_size ? m.window[offset / 4] : 0;
}

void set_register(std::size_t offset, std::uint32_t value) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    if (offset < window_size)
        m.window[offset / 4] = value;
}

void drive_input(unsigned pin, bool high) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    std::uint32_t bit = 1u << (pin & 31);
    m.inputs = high ? (m.inputs | bit) : (m.inputs & ~bit);
    note("input %u driven %s", pin, high ? "high" : "low");
}

std::vector<pin_state> pin_history(unsigned pin) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    std::uint32_t bit = 1u << (pin & 31);
    bool output = false, high = false;
    std::vector<pin_state> out;
    for (auto const& w : m.writes) {
        bool o = output, h = high;
        if (w.offset == gpio_mode)
            o = w.value & bit;
        else if (w.offset == gpio_data)
            h = w.value & bit;
        else
            continue;
        if (o != output || h != high)
            out.push_back({w.time, o, h});
        output = o;
        high = h;
    }
    return out;
}

void set_yield_on_read(bool yield) { the_board().yield_on_read = yield; }

coprocessor coprocessor_state(coprocessor_id which) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.boards[static_cast<int>(which)];
}

void change_coprocessor(coprocessor_id which, std::function<void(coprocessor&)> const& change) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    change(m.boards[static_cast<int>(which)]);
}

std::vector<interface_call> interface_requests() {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return m.interface_calls;
}

void fail_open(std::string const& path, int error) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.open_failures[path] = error;
}

void fail_map(int error) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.map_failure = error;
}

void fail_request(std::string const& path, unsigned long request, int error) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.request_failures[{path, request}] = error;
}

void fail_socket(int error) {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    m.socket_failure = error;
}

int open_descriptors() {
    model& m = the_board();
    std::lock_guard<std::mutex> g(m.lock);
    return static_cast<int>(m.handles.size());
}

}  // namespace sim

}  // namespace lum::platform::hardware
