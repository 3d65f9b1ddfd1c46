// The value of a request's variable as a handler receives it: integers
// and counters as 32-bit copies (the library holds them in a long), other
// types as the library's bytes.
#pragma once

#include <cstdint>

#include "lum/snmp/mib/library.h"

namespace lum::snmp::mib {

class request_value {
public:
    explicit request_value(netsnmp_variable_list const* variable);
    void const* data() const { return data_; }
    unsigned length() const { return length_; }

private:
    std::int32_t word_ = 0;
    void const* data_ = nullptr;
    unsigned length_ = 0;
};

// Stores data of `type` into the variable binding; the library's result.
int set_typed_value(netsnmp_variable_list* variable, unsigned char type,
                    unsigned char const* data, unsigned length);

}  // namespace lum::snmp::mib
