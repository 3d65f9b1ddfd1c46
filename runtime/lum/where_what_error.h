// The shape shared by the library's exceptions: where it failed, and what.
#pragma once

#include <exception>
#include <ostream>
#include <string>

namespace lum {

class where_what_error : public std::exception {
public:
    where_what_error(std::string where, std::string what)
        : where_(std::move(where)), what_(std::move(what)) {}

    std::string const& where() const noexcept { return where_; }
    // The reason alone; a stream gets "where: what".
    char const* what() const noexcept override { return what_.c_str(); }
    std::string const& reason() const noexcept { return what_; }

private:
    std::string where_;
    std::string what_;
};

inline std::ostream& operator<<(std::ostream& out, where_what_error const& e) {
    return out << e.where() << ": " << e.reason();
}

}  // namespace lum
