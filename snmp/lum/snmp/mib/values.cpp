/*
 * Narrows integer types to a 32-bit word held in the object, and points at the library's own bytes
 * for the others.
 */
#include "lum/snmp/mib/values.h"

#include "lum/snmp/net_snmp.h"

namespace lum::snmp::mib {

request_value::request_value(netsnmp_variable_list const* variable) {
    switch (variable->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        word_ = static_cast<std::int32_t>(*variable->val.integer);
        data_ = &word_;
        length_ = sizeof word_;
        break;
    default:
        // No copy is made: the pointer is good only while the variable keeps its value.
        data_ = variable->val.string;
        length_ = static_cast<unsigned>(variable->val_len);
        break;
    }
}

int set_typed_value(netsnmp_variable_list* variable, unsigned char type,
                    unsigned char const* data, unsigned length) {
    return snmp_set_var_typed_value(variable, type, data, length);
}

}  // namespace lum::snmp::mib
