// Host build: the temperature sensors' model.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "lum/platform/driver_model.h"
#include "lum/platform/sensor_model.h"

namespace lum::platform {

namespace {

// Sensors present on the bus, by address, with the text their input file holds. One default sensor
// is there from the start, and the lock guards the map.
struct state {
    std::mutex lock;
    std::map<unsigned, std::string> sensors = {
        {sensor_model::default_address, sensor_model::default_reading}};
};

state& the_sensors() {
    static state* s = new state;   // outlives every static user
    return *s;
}

// "/sys/bus/i2c/devices/0-0049/temp1_input" -> 0x49
std::optional<unsigned> address_of(std::string const& path) {
    unsigned address = 0;
    int used = 0;
    // The scan alone is too lenient: "0-49" also yields 0x49. Rebuilding the path from the address
    // and comparing admits just the one spelling that input_file() makes. The count stays 0 when
    // the text after the address does not match.
    if (std::sscanf(path.c_str(), "/sys/bus/i2c/devices/0-%4x/temp1_input%n", &address, &used) !=
            1 ||
        static_cast<std::size_t>(used) != path.size() || path != sensor_model::input_file(address))
        return std::nullopt;
    return address;
}

// The text as the file held it when opened.
class open_input : public driver_model::open_file {
public:
    // Holds its own copy, so set() or remove() during a read cannot mix two readings; a new open
    // sees the change.
    explicit open_input(std::string text) : text_(std::move(text)) {}
    ssize_t read(void* buffer, std::size_t size) override {
        if (offset_ >= text_.size())
            return 0;
        std::size_t const n = std::min(size, text_.size() - offset_);
        std::memcpy(buffer, text_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(void const*, std::size_t) override {
        errno = EACCES;
        return -1;
    }

private:
    std::string text_;
    std::size_t offset_ = 0;
};

// Judges the form of the path, not whether the sensor is there: a well-formed path of an absent
// sensor is owned, and open_path() then answers ENOENT.
bool owns(std::string const& path) { return address_of(path).has_value(); }

std::unique_ptr<driver_model::open_file> open_path(std::string const& path, int flags) {
    state& s = the_sensors();
    std::lock_guard<std::mutex> g(s.lock);
    // The address is taken without a check, so the path must be one that owns() accepted. The same
    // holds for exists().
    auto it = s.sensors.find(*address_of(path));
    if (it == s.sensors.end()) {
        errno = ENOENT;
        return nullptr;
    }
    // Tested after presence, so opening an absent sensor for writing reports ENOENT rather than
    // EACCES.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return nullptr;
    }
    return std::make_unique<open_input>(it->second);
}

bool exists(std::string const& path) {
    state& s = the_sensors();
    std::lock_guard<std::mutex> g(s.lock);
    return s.sensors.count(*address_of(path)) != 0;
}

}  // namespace

driver_model::model const driver_model::sensor{owns, open_path, exists};

namespace sensor_model {

// The address is padded to four lower-case hex digits, 0x49 becoming "0-0049". address_of()
// compares against this text, so both change together.
std::string input_file(unsigned address) {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/bus/i2c/devices/0-%04x/temp1_input", address);
    return path;
}

void reset() {
    state& s = the_sensors();
    std::lock_guard<std::mutex> g(s.lock);
    // Replaces the whole map: added sensors go, and a removed or altered default one returns.
    s.sensors = {{default_address, default_reading}};
}

void set(unsigned address, std::string const& text) {
    state& s = the_sensors();
    std::lock_guard<std::mutex> g(s.lock);
    s.sensors[address] = text;
}

void remove(unsigned address) {
    state& s = the_sensors();
    std::lock_guard<std::mutex> g(s.lock);
    s.sensors.erase(address);
}

}  // namespace sensor_model

}  // namespace lum::platform
