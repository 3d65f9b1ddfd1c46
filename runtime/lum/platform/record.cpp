// The record of platform calls, shared by both backends.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "lum/platform/platform.h"
#include "lum/platform/record.h"

namespace lum::platform {

namespace {

// Keeps platform calls in memory for this process and, when LUM_SIM_LOG is set, appends them to a
// log file too; one mutex keeps both in the same order.
std::mutex record_lock;
std::vector<call>& calls() {
    static std::vector<call>* c = new std::vector<call>;
    return *c;
}

}  // namespace

void record(std::string name, std::string detail) {
    std::lock_guard<std::mutex> g(record_lock);
    // The log line must be written before the push_back below, which moves both strings away.
    if (char const* dir = std::getenv("LUM_SIM_LOG")) {
        std::ofstream log(std::string(dir) + "/platform.log", std::ios::app);
        log << name << " " << detail << " (pid " << ::getpid() << ")\n";
    }
    calls().push_back({std::move(name), std::move(detail)});
}

std::vector<call> recorded() {
    std::lock_guard<std::mutex> g(record_lock);
    return calls();
}

void clear_recorded() {
    std::lock_guard<std::mutex> g(record_lock);
    // Empties the memory list only; lines already in platform.log stay.
    calls().clear();
}

}  // namespace lum::platform
