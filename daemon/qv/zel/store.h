// The daemon's configuration store: the agent with a seal.  Once sealed
// (after the stored configuration was wiped) it refuses to write its files
// again, whoever asks, so the configuration still in memory cannot bring
// the wiped one back before the unit restarts.
#pragma once

#include <atomic>

#include "lum/configs/agent.h"

namespace qv::zel {

class store : public lum::configs::agent {
public:
    // Where and how a store keeps its generations.
    struct layout {
        char const* base;    // files "<base>.0", "<base>.1", ...
        int files;           // generations kept in turn
        int record_limit;    // records a save may hold
        bool create_path;    // make the base's folders
        bool buffered;       // plain files written in blocks of records
        bool compressed;     // zlib files with magic and Adler-32
    };
    // The daemon's on the flash: "/etc/config/zel.0" .. ".2", compressed.
    static constexpr layout flash{"/etc/config/zel", 3, 5000, true, false, true};

    // Its commands go under `node` of `shell`.
    store(lum::command::shell& shell, std::string const& node, layout const& where)
        : lum::configs::agent(shell, node, where.base, where.files, where.record_limit,
                              where.create_path, where.buffered, where.compressed) {}

    void seal() { sealed_ = true; }
    bool sealed() const { return sealed_; }

protected:
    int do_open(char const* path, int flags, unsigned int mode) override;

private:
    std::atomic<bool> sealed_{false};
};

}  // namespace qv::zel
