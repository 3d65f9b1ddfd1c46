// What the LAN services' tests share: a daemon control that records what
// the supervisors ask of it, and the event hub's receiver.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qv/zel/events/event_hub.h"
#include "qv/zel/services/daemon_control.h"
#include "support/device.h"

namespace lum::test::network {

// What the device's stand-ins and wrappers recorded.
inline std::string commands_log() { return sim_log_dir() + "/commands.log"; }

class recorded_control : public qv::zel::services::daemon_control {
public:
    struct book {
        std::vector<std::string> calls;   // "run CMD", "kill PREFIX", "usr2 PREFIX", "pidkill PATH"
        std::map<std::string, bool> alive;   // by prefix or pid file
    };
    explicit recorded_control(book& b) : book_(b) {}
    bool running(char const* prefix) override { return book_.alive[prefix]; }
    bool run(std::string const& command) override {
        book_.calls.push_back("run " + command);
        auto const space = command.find(' ');
        book_.alive[command.substr(0, space)] = true;
        return true;
    }
    void kill(char const* prefix, bool, char const*, bool) override {
        if (book_.alive[prefix])
            book_.calls.push_back(std::string("kill ") + prefix);
        book_.alive[prefix] = false;
    }
    bool running_by_pid_file(char const* path) override { return book_.alive[path]; }
    void kill_by_pid_file(char const* path, bool) override {
        book_.calls.push_back(std::string("pidkill ") + path);
        book_.alive[path] = false;
    }
    void signal_statistics(char const* prefix) override {
        book_.calls.push_back(std::string("usr2 ") + prefix);
    }

private:
    book& book_;
};

// Counts the triggers of one event.
class event_count : public qv::zel::events::ActionCallback {
public:
    void Action() override { ++count; }
    int count = 0;
};

}  // namespace lum::test::network
