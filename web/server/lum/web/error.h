// The exception of the web object layer: where it failed, and what.
#pragma once

#include <string>

#include "lum/where_what_error.h"

namespace lum::web {

class error : public where_what_error {
public:
    error(std::string where, std::string what) : where_what_error(std::move(where), std::move(what)) {}
    explicit error(std::string where) : where_what_error(std::move(where), std::string()) {}
};

}  // namespace lum::web
