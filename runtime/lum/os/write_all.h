// Writing a whole buffer to a descriptor, however the kernel splits it.
#pragma once

#include <cstddef>
#include <string>

namespace lum::os {

// All of it or false (errno tells why); interrupted writes go on.
bool write_all(int fd, void const* data, std::size_t size);

inline bool write_all(int fd, std::string const& text) {
    return write_all(fd, text.data(), text.size());
}

}  // namespace lum::os
