// Host build: the board's log and the count that orders the records of
// every model of the simulated hardware (lum/platform/board_log.h).
#include "lum/platform/board_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lum/platform/hardware_sim.h"

namespace lum::platform::hardware::sim {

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

}  // namespace lum::platform::hardware::sim
