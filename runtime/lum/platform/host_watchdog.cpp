// Host build: the hardware watchdog's model.
#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "lum/platform/board_log.h"
#include "lum/platform/driver_model.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/record.h"
#include "lum/platform/watchdog_model.h"

namespace lum::platform {

namespace {

// Simulates the watchdog device with one process-wide state behind a mutex. The driver table's
// open_path arms it and returns a handle; writes through that handle are stored as feeds, and
// destroying it disarms only after a closing 'V'. The watchdog_model functions let a test read or
// change the same state. Time alone never triggers a restart: fire() has to be called.
struct state {
    std::mutex lock;
    bool present = true;
    bool armed = false;
    std::size_t opens = 0;
    std::size_t open_now = 0;
    std::vector<watchdog_model::feed> feeds;
};

state& the_watchdog() {
    static state* s = new state;   // outlives every static user
    return *s;
}

class open_watchdog : public driver_model::open_file {
public:
    ~open_watchdog() override {
        state& s = the_watchdog();
        std::lock_guard<std::mutex> g(s.lock);
        // The count drops on every close, but without the magic close the watchdog stays armed
        // with no handle left.
        --s.open_now;
        if (magic_close_) {
            s.armed = false;
            driver_model::note("watchdog disarmed (magic close)");
        }
    }

    ssize_t read(void*, std::size_t) override {
        errno = EINVAL;
        return -1;
    }

    ssize_t write(void const* buffer, std::size_t size) override {
        if (size == 0)
            return 0;
        state& s = the_watchdog();
        std::lock_guard<std::mutex> g(s.lock);
        s.feeds.push_back({hardware::sim::now(), hardware::sim::next_sequence()});
        // Only the last byte of the latest non-empty write counts: "V" then "x" leaves the
        // watchdog armed at close, while "xV" disarms it. An empty write returns earlier and keeps
        // the flag.
        magic_close_ = static_cast<char const*>(buffer)[size - 1] == 'V';
        driver_model::note("watchdog fed (%zu)", s.feeds.size());
        return static_cast<ssize_t>(size);
    }

private:
    bool magic_close_ = false;
};

bool owns(std::string const& path) { return path == watchdog_model::device; }

std::unique_ptr<driver_model::open_file> open_path(std::string const&, int flags) {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    // Absence is tested before the access mode, so a read-only open of an absent device gives
    // ENOENT, not EINVAL. Either refusal leaves the counts and the armed state alone.
    if (!s.present) {
        errno = ENOENT;
        return nullptr;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EINVAL;
        return nullptr;
    }
    ++s.opens;
    ++s.open_now;
    s.armed = true;
    driver_model::note("watchdog opened");
    return std::make_unique<open_watchdog>();
}

bool exists(std::string const&) {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.present;
}

}  // namespace

driver_model::model const driver_model::watchdog{owns, open_path, exists};

namespace watchdog_model {

// open_now is kept, because handles still open will each subtract one when destroyed; zeroing it
// here would make the unsigned count wrap.
void reset() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    s.present = true;
    s.armed = false;
    s.opens = 0;
    s.feeds.clear();
}

void set_present(bool present) {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    s.present = present;
}

bool armed() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.armed;
}

std::size_t opens() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.opens;
}

std::size_t feeds() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.feeds.size();
}

std::vector<feed> feed_records() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.feeds;
}

std::size_t open_now() {
    state& s = the_watchdog();
    std::lock_guard<std::mutex> g(s.lock);
    return s.open_now;
}

// The inner block releases the lock before restart_by, which may end the process. The armed state
// is not cleared, so if the call returns, a second fire() restarts again.
bool fire() {
    {
        state& s = the_watchdog();
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.armed)
            return false;
        driver_model::note("watchdog fired");
    }
    restart_by("watchdog");
    return true;
}

}  // namespace watchdog_model

}  // namespace lum::platform
