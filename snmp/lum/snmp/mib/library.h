// The agent library's types that the layer's interfaces name, declared
// without its headers (whose macros would reach every user of the layer).
// The sources include the library itself.
#pragma once

extern "C" {
struct variable_list;
typedef struct variable_list netsnmp_variable_list;
struct netsnmp_agent_request_info_s;
typedef struct netsnmp_agent_request_info_s netsnmp_agent_request_info;
struct netsnmp_request_info_s;
typedef struct netsnmp_request_info_s netsnmp_request_info;
struct netsnmp_handler_registration_s;
typedef struct netsnmp_handler_registration_s netsnmp_handler_registration;
struct netsnmp_mib_handler_s;
typedef struct netsnmp_mib_handler_s netsnmp_mib_handler;
}

namespace lum::snmp::mib {

// Request modes and error statuses of the library and of SNMP.
enum modes : int {
    mode_reserve1 = 0,
    mode_reserve2 = 1,
    mode_action = 2,
    mode_commit = 3,
    mode_free = 4,
    mode_undo = 5,
    mode_get = 0xA0,
};
enum errors : int {
    no_error = 0,
    gen_err = 5,
    wrong_type = 7,
    not_writable = 17,
};
// ASN types of the values this layer publishes.
enum asn_types : unsigned char {
    asn_integer = 2,
    asn_octet_str = 4,
    asn_object_id = 6,
    asn_ip_address = 0x40,
    asn_counter = 0x41,
    asn_timeticks = 0x43,
};

}  // namespace lum::snmp::mib
