// Host build: the digital I/O driver's model (lum/platform/gpio_model.h).
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lum/platform/board_log.h"
#include "lum/platform/gpio_model.h"
#include "lum/platform/hardware_sim.h"

namespace lum::platform::gpio_model {

namespace {

// Shared by the reading thread and the tests, and guarded by lock. Waiters on changed look at
// readers, samples, released and mode. In stepped pacing a read may finish only while released is
// greater than samples.
struct state {
    std::mutex lock;
    std::condition_variable changed;
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    std::vector<output_write> writes;
    pacing mode = pacing::free_running;
    std::uint64_t released = 0;   // passes let through
    std::uint64_t samples = 0;    // reads returned
    int readers = 0;              // waiting in the read now
    int open_now = 0;
    unsigned opens = 0;
};

state& the_driver() {
    static state* s = new state;   // outlives every static user
    return *s;
}

// The file's mask, when the file is there.
bool file_inputs(std::uint32_t& mask) {
    std::ifstream in(inputs_file);
    if (!in)
        return false;
    std::string text;
    std::getline(in, text);
    // Base 0 takes the notation from the text: 0x1f, 31 and 037 all give the same mask. Text
    // without a number gives 0, so an empty file still counts as present, with all inputs low.
    mask = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    return true;
}

void append_output(std::uint64_t time, std::uint32_t mask) {
    ::mkdir("/run/sim", 0755);
    // Opened and closed for each line, so a line is in the file as soon as the request returns,
    // and a file removed meanwhile is created again. Time 1500000 with mask 0x10 becomes "1.500000
    // 00000010".
    if (std::FILE* f = std::fopen(outputs_file, "ae")) {
        std::fprintf(f, "%.6f %08x\n", static_cast<double>(time) / 1e6, mask);
        std::fclose(f);
    }
}

}  // namespace

void reset() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    s.inputs = 0;
    s.outputs = 0;
    s.writes.clear();
    s.mode = pacing::free_running;
    // Drops passes that were released but not used. The counters samples, opens and open_now run
    // on across a reset, so callers should compare differences. The notify lets a reader held in
    // stepped pacing see the new mode and finish.
    s.released = s.samples;
    s.changed.notify_all();
}

void set_inputs(std::uint32_t mask) {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    s.inputs = mask;
}

std::uint32_t outputs() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    return s.outputs;
}

std::vector<output_write> output_writes() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    return s.writes;
}

void set_pacing(pacing p) {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    s.mode = p;
    s.released = s.samples;
    s.changed.notify_all();
}

bool wait_for_reader(unsigned limit_ms) {
    state& s = the_driver();
    std::unique_lock<std::mutex> g(s.lock);
    return s.changed.wait_for(g, std::chrono::milliseconds(limit_ms),
                              [&] { return s.readers > 0; });
}

// Lets exactly one stepped read finish and waits until the reader is back for the next. Each of
// the two waits has the full limit, so a call can take twice limit_ms.
bool pass(unsigned limit_ms) {
    state& s = the_driver();
    std::unique_lock<std::mutex> g(s.lock);
    auto const limit = std::chrono::milliseconds(limit_ms);
    if (!s.changed.wait_for(g, limit, [&] { return s.readers > 0; }))
        return false;
    // With 7 samples taken, target and released become 8. The waiting read sees 8 > 7, finishes
    // and makes samples 8; the next read sees 8 > 8 fail and waits.
    std::uint64_t const target = s.samples + 1;
    s.released = target;
    s.changed.notify_all();
    // back in the read after the pass that this one started
    return s.changed.wait_for(g, limit, [&] { return s.samples >= target && s.readers > 0; });
}

std::uint64_t samples() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    return s.samples;
}

int open_now() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    return s.open_now;
}

unsigned opens() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    return s.opens;
}

// The board's open() calls this with the board's lock held, so the order is board lock first, then
// this one. Code under this lock must not take the board's lock; now() and advance() work without
// it.
void opened() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.open_now;
    ++s.opens;
    hardware::sim::note("%s opened", device);
}

void closed() {
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    --s.open_now;
    hardware::sim::note("%s closed", device);
}

int request(unsigned long number, void* argument) {
    // The number is checked before the argument, so an unknown request with a null argument gives
    // ENOTTY, not EFAULT.
    if (number != set_outputs && number != read_inputs) {
        errno = ENOTTY;
        return -1;
    }
    if (!argument) {
        errno = EFAULT;
        return -1;
    }
    state& s = the_driver();
    std::lock_guard<std::mutex> g(s.lock);
    auto* bytes = static_cast<std::uint8_t*>(argument);
    if (number == set_outputs) {
        std::uint32_t mask;
        // The output mask is the second 32-bit word of the argument, which must therefore be at
        // least 8 bytes long. The memcpy copes with an argument of any alignment.
        std::memcpy(&mask, bytes + sizeof(std::uint32_t), sizeof mask);
        s.outputs = mask;
        std::uint64_t const time = hardware::sim::now();
        s.writes.push_back({time, mask, hardware::sim::next_sequence()});
        hardware::sim::note("%s outputs %08x", device, mask);
        append_output(time, mask);
        return 0;
    }
    std::uint32_t mask = s.inputs;
    // When the file is there its mask replaces the one from set_inputs(); without it, mask keeps
    // the value just loaded.
    file_inputs(mask);
    std::memcpy(bytes, &mask, sizeof mask);
    return 0;
}

long sample(void* buffer, std::size_t size) {
    if (size < 1) {
        errno = EINVAL;
        return -1;
    }
    state& s = the_driver();
    std::unique_lock<std::mutex> g(s.lock);
    ++s.readers;
    // a reader cancelled in the wait (its thread erased) waits no more
    struct leaving {
        state& s;
        // The guard is declared after g and so is destroyed before g unlocks. A pass() woken by
        // the new sample count thus no longer counts this reader as waiting and goes on until the
        // next read begins.
        ~leaving() { --s.readers; }
    } const reader{s};
    s.changed.notify_all();
    if (s.mode == pacing::stepped) {
        s.changed.wait(g, [&] { return s.mode != pacing::stepped || s.released > s.samples; });
    } else if (s.mode == pacing::free_running) {
        // Unlocked for the real sleep, so that inputs can be set and requests answered while a
        // read is pending.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(sampling_period_us));
        g.lock();
    }
    ++s.samples;
    // The simulated clock moves one period for each read in every pacing mode, so board time
    // follows the number of samples and not how long a stepped read was held.
    hardware::sim::advance(sampling_period_us);
    s.changed.notify_all();
    static_cast<std::uint8_t*>(buffer)[0] = 0;
    return 1;
}

}  // namespace lum::platform::gpio_model
