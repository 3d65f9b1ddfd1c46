/*
 * Builds an object identifier from dotted text plus a numeric suffix and publishes it for
 * lock-free readers in other threads. set_dotted does all parsing in a local vector and touches
 * the shared array only once the result is complete. The builders defined at the end are
 * program-wide, and service::initialise_oids has a row for each of them.
 */
#include "qv/zel/snmp/oid_builder.h"

#include <cstdlib>
#include <vector>

namespace qv::zel::snmp {

void oid_builder::set_dotted(std::string const& dotted_prefix, unsigned long const* suffix,
                      unsigned int suffix_length) {
    std::vector<unsigned long> ids;
    char const* p = dotted_prefix.c_str();
    while (*p) {
        // Dots are only separators, so a leading one is harmless: ".1.3.6" yields 1, 3, 6.
        if (*p == '.') {
            ++p;
            continue;
        }
        char* end = nullptr;
        ids.push_back(std::strtoul(p, &end, 10));
        if (end == p)
            break;
        p = end;
    }
    ids.insert(ids.end(), suffix, suffix + suffix_length);
    // ids_ has room for 32 numbers; a longer identifier loses its tail, so the suffix is what gets
    // cut first.
    if (ids.size() > most_ids)
        ids.resize(most_ids);
    // withdrawn first, so no reader takes a length over ids being rewritten
    length_.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids_[i] = ids[i];
    oid_.store(ids_, std::memory_order_release);
    // The release store pairs with the acquire load in length(), making the numbers written above
    // visible to a reader that sees this length.
    length_.store(static_cast<unsigned int>(ids.size()), std::memory_order_release);
}

// Only the length and pointer are reset; the old numbers stay in ids_ until the next set_dotted
// overwrites them.
void oid_builder::clear() {
    length_.store(0, std::memory_order_release);
    oid_.store(nullptr, std::memory_order_release);
}

oid_builder config_model_oid;
oid_builder config_serial_oid;
oid_builder config_firmware_oid;
oid_builder status_post_oid;
oid_builder status_temp_oid;
oid_builder wireless_oper_mode_oid;
oid_builder wireless_net_reg_oid;
oid_builder wireless_rf_level_oid;
oid_builder wireless_provider_oid;
oid_builder wireless_location_oid;
oid_builder wireless_cell_oid;
oid_builder wireless_pkt_state_oid;
oid_builder wireless_pkt_curr_uptime_oid;
oid_builder wireless_pkt_total_uptime_oid;
oid_builder wireless_csd_state_oid;
oid_builder wireless_csd_sessions_oid;
oid_builder wireless_csd_curr_uptime_oid;
oid_builder wireless_csd_total_uptime_oid;
oid_builder serial_server_table_oid;
oid_builder gpio_inputs_table_oid;
oid_builder gpio_outputs_table_oid;
oid_builder dsl_line_up_oid;
oid_builder dsl_line_state_oid;
oid_builder dsl_sync_down_oid;
oid_builder dsl_sync_up_oid;
oid_builder dsl_conn_global_oid;
oid_builder dsl_connection_table_oid;
oid_builder trap_wls_state_change_oid;
oid_builder trap_temp_state_change_oid;
oid_builder trap_dsl_state_change_oid;
oid_builder trap_gpio_input_oid;
oid_builder trap_gpio_output_oid;

}  // namespace qv::zel::snmp
