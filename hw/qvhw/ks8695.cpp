#include "qvhw/ks8695.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/os/mutex.h"
#include "lum/platform/hardware.h"

namespace qvhw::ks8695 {

namespace hw = lum::platform::hardware;

namespace {

// The GPIO registers hold the bits of every pin, and the monitor thread,
// the reset responder, the DSL manager and the serial service all change
// pins: one lock for every read-modify-write of the window, whichever
// window object makes it (they all alias the same registers).
lum::os::mutex& register_lock() {
    static lum::os::mutex* m = new lum::os::mutex(false);
    return *m;
}

constexpr unsigned long set_wan_parameters_request = 0x89FF;  // SIOCDEVPRIVATE + 15

}  // namespace

ks8695::Guard::Guard() { register_lock().lock(); }
ks8695::Guard::~Guard() { register_lock().unlock(); }

ks8695::~ks8695() { Close(); }

bool ks8695::Init() {
    int fd = hw::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        std::cout << "ks8695: open mem failed: " << std::strerror(errno) << std::endl;
        return false;
    }
    fd_ = fd;
    void* base = hw::map_physical(fd, register_base, register_window_size);
    if (!base) {
        std::cout << "ks8695: Register Memory Map Failed." << std::endl;
        return false;
    }
    base_ = base;
    return true;
}

void ks8695::Close() {
    if (fd_ >= 0) {
        hw::close(fd_);
        fd_ = -1;
    }
}

std::uint32_t ks8695::Read(std::size_t offset) const {
    void* base = base_.load();
    return base ? hw::read_register(base, offset) : 0;
}

void ks8695::Change(std::size_t offset, std::uint32_t bits, bool set) {
    void* base = base_.load();
    if (!base)
        return;
    Guard g;
    std::uint32_t v = hw::read_register(base, offset);
    hw::write_register(base, offset, set ? (v | bits) : (v & ~bits));
}

void ks8695::LANPowerControl(unsigned mask, bool on) {
    constexpr std::uint32_t first = 0x100000, second = 0x10;
    // a set bit powers the port down
    std::uint32_t a = ((mask & 1) ? first : 0) | ((mask & 2) ? second : 0);
    std::uint32_t b = ((mask & 4) ? first : 0) | ((mask & 8) ? second : 0);
    if (a)
        Change(switch_power_a_register, a, !on);
    if (b)
        Change(switch_power_b_register, b, !on);
}

void ks8695::WANPowerControl(bool on) { Change(wan_power_register, 0x10, !on); }

bool ks8695::WANForce100FD() {
    int s = hw::raw_socket(255);
    if (s < 0)
        return false;
    // The Ethernet driver's own block; its layout is the driver's.
    unsigned char block[20] = {0x15, 0, 19, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int r = hw::interface_request(s, "eth1", set_wan_parameters_request, block, sizeof block);
    hw::close(s);
    if (r < 0) {
        std::cout << "ks8695: ioctl: set wan parameters: failed" << std::endl;
        return false;
    }
    return true;
}

void ks8695Gpio::Mode(bool output) { window_->Change(gpio_mode_register, Bit(), output); }

bool ks8695Gpio::Mode() const { return window_->Read(gpio_mode_register) & Bit(); }

void ks8695Gpio::State(bool high) { window_->Change(gpio_data_register, Bit(), high); }

bool ks8695Gpio::State() const { return window_->Read(gpio_data_register) & Bit(); }

void ks8695Gpio::SetFloating() {
    ks8695::Guard g;
    Mode(false);
    State(true);
}

}  // namespace qvhw::ks8695
