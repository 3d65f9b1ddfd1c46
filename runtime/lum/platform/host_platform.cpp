// Host build: every call is recorded, none is made.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "lum/platform/platform.h"
#include "lum/platform/record.h"

namespace lum::platform {

namespace {
bool restart_exits = false;
}

void set_restart_exits(bool exits) { restart_exits = exits; }

void restart() { restart_by(""); }

void restart_by(std::string const& cause) {
    record("restart", cause);
    if (restart_exits) {
        std::cout << std::flush;
        std::fflush(nullptr);
        std::_Exit(restart_status);
    }
}

bool set_time_of_day(timespec const& when) {
    std::ostringstream s;
    s << when.tv_sec << "." << when.tv_nsec / 1000000;
    record("set_time_of_day", s.str());
    return true;
}

bool set_rtc(std::time_t when) {
    record("set_rtc", std::to_string(static_cast<long long>(when)));
    return true;
}

bool load_module(std::string const& name, std::string const& parameters) {
    record("load_module", parameters.empty() ? name : name + " " + parameters);
    return true;
}

}  // namespace lum::platform
