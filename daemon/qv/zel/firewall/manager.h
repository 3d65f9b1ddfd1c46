// The firewall manager as the local services use it.  Until the firewall
// is built this stands in: it keeps the registered access sets, which
// the firewall's rule builder will apply.
#pragma once

#include <mutex>
#include <vector>

#include "qv/zel/firewall/service_access.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::firewall {

class manager {
public:
    explicit manager(arena&) {}
    manager() = default;
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    // The set is not owned and lives as long as the daemon.
    void register_service_access(service_access* set) {
        std::lock_guard<std::mutex> g(lock_);
        sets_.push_back(set);
    }
    std::vector<service_access*> service_accesses() {
        std::lock_guard<std::mutex> g(lock_);
        return sets_;
    }

private:
    std::mutex lock_;
    std::vector<service_access*> sets_;
};

}  // namespace qv::zel::firewall
