// Inside the access-control module: its one lock and the lookups that
// access lists print with.
#pragma once

#include <string>

#include "lum/os/mutex.h"

namespace lum::configs { class agent; }

namespace lum::acl::detail {

lum::os::mutex& module_lock();
// Empty when there is no such user or group.
std::string user_description(unsigned uid);
std::string group_description(unsigned gid);
// Where digests kept in the configuration live; null before it is given.
lum::configs::agent* config_agent();
// text and its NUL into out when they fit into size bytes; else an empty
// text and false.
bool copy_bounded(char const* text, char* out, int size);

}  // namespace lum::acl::detail
