// Host build: the power-controller chip's model.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lum/platform/driver_model.h"
#include "lum/platform/power_chip_model.h"

namespace lum::platform {

namespace {

using power_chip_model::readback;

constexpr std::size_t command_size = 10;
constexpr std::size_t short_answer = 5;

// Shared by the driver-model callbacks and the power_chip_model functions. The lock guards all the
// other fields, and each entry point takes it once for its whole scope.
struct state {
    std::mutex lock;
    readback how = readback::equal;
    bool control_present = true;
    bool square_wave_present = true;
    // Writes to the control file, oldest first. The last one decides what a read answers, and the
    // list grows until reset().
    std::vector<std::string> commands;
    std::vector<std::string> square_wave;
};

// Built on first use and handed out unlocked: the caller takes the lock before touching a field,
// and must hold it when calling answer().
state& the_chip() {
    static state* s = new state;   // outlives every static user
    return *s;
}

// What a read of the control file answers, after the last command.
std::string answer(state const& s) {
    // Before any command the chip reads as ten zeros.
    std::string const last = s.commands.empty() ? std::string(command_size, '0') : s.commands.back();
    switch (s.how) {
    // "0123456789" is answered as "01234"; a command of five characters or fewer comes back whole.
    case readback::short_read: return last.substr(0, short_answer);
    // The answer must differ from the last command whatever that was, so ten zeros get the f's and
    // anything else gets zeros.
    case readback::different: return last == "0000000000" ? "ffffffffff" : "0000000000";
    case readback::equal:
    // The refusal for unopenable happens in open_path(); a file opened before the mode was set
    // still reads the last command.
    case readback::unopenable: break;
    }
    return last;
}

// One open of the control file, with its own read position. The text is not kept: each read asks
// answer() again, so a command written between two partial reads changes what the second one
// returns.
class open_control : public driver_model::open_file {
public:
    ssize_t read(void* buffer, std::size_t size) override {
        state& s = the_chip();
        std::lock_guard<std::mutex> g(s.lock);
        std::string const text = answer(s);
        if (offset_ >= text.size())
            return 0;
        std::size_t const n = std::min(size, text.size() - offset_);
        std::memcpy(buffer, text.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    // One write is one command, of any length. It leaves the read position alone, so a write
    // followed by a read on the same open starts at the first character.
    ssize_t write(void const* buffer, std::size_t size) override {
        state& s = the_chip();
        std::lock_guard<std::mutex> g(s.lock);
        std::string command(static_cast<char const*>(buffer), size);
        // Logged before the move below empties the string.
        driver_model::note("power chip <- %s", command.c_str());
        s.commands.push_back(std::move(command));
        return static_cast<ssize_t>(size);
    }

private:
    std::size_t offset_ = 0;
};

class open_square_wave : public driver_model::open_file {
public:
    ssize_t read(void*, std::size_t) override {
        errno = EINVAL;
        return -1;
    }
    ssize_t write(void const* buffer, std::size_t size) override {
        state& s = the_chip();
        std::lock_guard<std::mutex> g(s.lock);
        std::string text(static_cast<char const*>(buffer), size);
        driver_model::note("rtc square wave <- %s", text.c_str());
        s.square_wave.push_back(std::move(text));
        return static_cast<ssize_t>(size);
    }
};

bool owns(std::string const& path) {
    return path == power_chip_model::control_file || path == power_chip_model::square_wave_file;
}

// Presence is checked at the open only; files already open keep working after it is withdrawn. A
// path other than the control file counts as the square wave, so owns() must have accepted it
// first.
std::unique_ptr<driver_model::open_file> open_path(std::string const& path, int flags) {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    bool const control = path == power_chip_model::control_file;
    if (!(control ? s.control_present : s.square_wave_present)) {
        errno = ENOENT;
        return nullptr;
    }
    if (!control)
        return std::make_unique<open_square_wave>();
    // Read-only and read-write opens fail here, while a write-only open still succeeds and its
    // commands are recorded.
    if ((flags & O_ACCMODE) != O_WRONLY && s.how == readback::unopenable) {
        errno = EIO;
        return nullptr;
    }
    return std::make_unique<open_control>();
}

bool exists(std::string const& path) {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    return path == power_chip_model::control_file ? s.control_present : s.square_wave_present;
}

}  // namespace

driver_model::model const driver_model::power_chip{owns, open_path, exists};

namespace power_chip_model {

void reset() {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    s.how = readback::equal;
    s.control_present = s.square_wave_present = true;
    s.commands.clear();
    s.square_wave.clear();
}

void set_readback(readback how) {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    s.how = how;
}

void set_control_present(bool present) {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    s.control_present = present;
}

void set_square_wave_present(bool present) {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    s.square_wave_present = present;
}

// Returns a copy made under the lock, so later writes do not change it.
std::vector<std::string> commands() {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    return s.commands;
}

std::vector<std::string> square_wave_writes() {
    state& s = the_chip();
    std::lock_guard<std::mutex> g(s.lock);
    return s.square_wave;
}

}  // namespace power_chip_model

}  // namespace lum::platform
