// What the DNP3 endpoint and the MIB read of the DSL manager.  Until the
// DSL module link is built this is only its shape: the arena's DSL
// pointer stays null (no DSL points), and tests give their own.
#pragma once

#include <atomic>
#include <string>

namespace qv::zel::dsl {

// What a DSL alarm reports.
enum events : int { line_state = 0, connection_state = 1 };

class manager {
public:
    virtual ~manager() = default;
    // 0 while the DSL connection is up.
    virtual int connection_error_state() const = 0;

    // Read by other threads without the manager's lock.
    std::atomic<bool> line_up{false};
    std::atomic<int> sync_down{0};
    std::atomic<int> sync_up{0};
    std::atomic<bool> connection_up{false};
};

}  // namespace qv::zel::dsl
