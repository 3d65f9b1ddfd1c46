// Internal to the platform layer's host build: how the models of the
// drivers' files plug into lum/platform/driver_files.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace lum::platform::driver_model {

// One open file of a model.  Answers like read(2) and write(2).
class open_file {
public:
    virtual ~open_file() = default;
    virtual ssize_t read(void* buffer, std::size_t size) = 0;
    virtual ssize_t write(void const* buffer, std::size_t size) = 0;
};

struct model {
    // The path is this model's: it alone answers for it.
    bool (*owns)(std::string const& path);
    // The opened file, or null with errno set.
    std::unique_ptr<open_file> (*open)(std::string const& path, int flags);
    bool (*exists)(std::string const& path);
};

// host_watchdog.cpp, host_power_chip.cpp, host_sensor.cpp
extern model const watchdog;
extern model const power_chip;
extern model const sensor;

// A line in "devices.log" of $LUM_SIM_LOG.
void note(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lum::platform::driver_model
