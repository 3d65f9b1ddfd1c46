// A flash as a unit leaves it when it saved these records: the store's
// first generation, built apart from the agent's own code.
#pragma once

#include <string>

#include "runtime/configs_files.h"

namespace lum::test {

inline void write_flash(configs_files::records records) {
    records.insert(records.begin(), {"config-control", "ver=1"});
    configs_files::put("/etc/config/zel.0", configs_files::compressed(configs_files::plain(records)));
}

}  // namespace lum::test
