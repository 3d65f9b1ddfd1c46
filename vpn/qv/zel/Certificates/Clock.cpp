/*
 * Gives the system time or a replacement set at run time; the replacement runs under clock_lock,
 * so it must not call either function here.
 */
#include "qv/zel/Certificates/Clock.h"

#include <mutex>

namespace qv::zel::Certificates {

namespace {

std::mutex clock_lock;
std::function<std::time_t()> clock_override;

}  // namespace

std::time_t WallClockNow() {
    std::lock_guard<std::mutex> g(clock_lock);
    return clock_override ? clock_override() : std::time(nullptr);
}

void SetWallClock(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> g(clock_lock);
    clock_override = std::move(clock);
}

}  // namespace qv::zel::Certificates
