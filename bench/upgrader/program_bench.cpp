// The upgrader programming images of 1 MiB and 32 MiB into the flash
// model, each run in a process of its own:
//   peak_rss_kib   the process's peak resident set (goal: the two sizes
//                  within 1 MiB of each other; the image streams through
//                  one block buffer)
//   dd_s, vs_dd    `dd bs=64k` of the same payload into a file (less
//                  dd's own start), and the upgrader's time (check and
//                  programming) over it
//   feed_gap_s     the longest board-clock time between two watchdog
//                  feeds (the chip's erase and write times move it)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "lum/platform/hardware_sim.h"
#include "lum/platform/mtd_model.h"
#include "lum/platform/watchdog_model.h"
#include "lum/upgrader/program.h"
#include "support/device.h"

namespace {

namespace mtd = lum::platform::mtd_model;
using steady = std::chrono::steady_clock;

constexpr char const* folder = "/tmp/upgrader-bench";

std::string image_of(std::size_t size) {
    std::string image = std::string(folder) + "/fw-" + std::to_string(size) + ".img";
    std::string payload = image + ".payload";
    std::string helper = lum::test::source_dir() + "/tests/upgrader/make_image.py";
    std::string command = "mkdir -p " + std::string(folder) + " && [ -f " + image +
                          " ] || { /usr/bin/python3 " + helper + " random:" + std::to_string(size) +
                          ":1 " + image + " && tail -c +129 " + image + " > " + payload + "; }";
    if (std::system(command.c_str()) != 0)
        std::abort();
    return image;
}

// The longest board-clock time between two feeds of the watchdog model.
double longest_feed_gap_s() {
    auto feeds = lum::platform::watchdog_model::feed_records();
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < feeds.size(); ++i)
        longest = std::max(longest, feeds[i].time - feeds[i - 1].time);
    return static_cast<double>(longest) / 1e6;
}

struct outcome {
    double seconds = 0;        // check and programming
    double feed_gap_s = 0;
    long peak_rss_kib = 0;
    bool done = false;
};

// In a child process of its own, so that its peak is its own.
outcome program_once(std::string const& image, std::size_t size) {
    int result[2];
    if (::pipe(result) != 0)
        std::abort();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        lum::platform::hardware::sim::reset();
        lum::platform::watchdog_model::reset();
        std::string flash = std::string(folder) + "/mtd1";
        ::unlink(flash.c_str());
        mtd::use_file(flash, (size / lum::upgrader::block_size + 1) * lum::upgrader::block_size);
        std::ostringstream console;
        lum::upgrader::options o;
        o.pause = [](unsigned long) {};
        o.console_output = [] {};
        lum::upgrader::program p(console, o);
        // in the program's order: the check, the stop (recorded only: no
        // booted device here) that opens the watchdog, the programming
        auto t0 = steady::now();
        bool done = p.validate_image(image.c_str()) == lum::upgrader::done;
        auto checked = steady::now();
        p.kill_processes();
        auto t1 = steady::now();
        done = done && p.program_image() == lum::upgrader::done;
        outcome out;
        out.seconds = std::chrono::duration<double>(checked - t0 + (steady::now() - t1)).count();
        out.done = done;
        out.feed_gap_s = longest_feed_gap_s();
        (void)!::write(result[1], &out, sizeof out);
        ::_exit(0);
    }
    ::close(result[1]);
    outcome out;
    if (::read(result[0], &out, sizeof out) != sizeof out)
        out.done = false;
    ::close(result[0]);
    rusage usage{};
    ::wait4(child, nullptr, 0, &usage);
    out.peak_rss_kib = usage.ru_maxrss;
    return out;
}

double seconds_of(std::string const& command) {
    auto t0 = steady::now();
    if (std::system(command.c_str()) != 0)
        std::abort();
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// dd's copy of the payload, without the cost of starting it (a copy of
// nothing).
double dd_seconds(std::string const& image) {
    std::string const out = std::string(" of=") + folder + "/dd.out bs=64k status=none";
    double copy = seconds_of("dd if=" + image + ".payload" + out);
    double start = seconds_of("dd if=/dev/null" + out);
    return std::max(copy - start, 1e-6);
}

void Program(benchmark::State& state) {
    if (std::getenv("LUM_SIM_BOOTED")) {
        state.SkipWithError("not in a booted device: its processes would be signalled");
        return;
    }
    auto const size = static_cast<std::size_t>(state.range(0)) << 20;
    std::string image = image_of(size);
    double program_s = 0, dd_s = 0, gap = 0;
    long peak = 0;
    for (auto _ : state) {
        outcome o = program_once(image, size);
        if (!o.done) {
            state.SkipWithError("programming failed");
            return;
        }
        double d = dd_seconds(image);
        state.SetIterationTime(o.seconds);
        program_s += o.seconds;
        dd_s += d;
        gap = std::max(gap, o.feed_gap_s);
        peak = std::max(peak, o.peak_rss_kib);
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    state.counters["dd_s"] = dd_s / n;
    state.counters["vs_dd"] = program_s / dd_s;
    state.counters["feed_gap_s"] = gap;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(Program)->Arg(1)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);
