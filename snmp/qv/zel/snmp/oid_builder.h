// The object identifiers of the application's own SNMP objects and
// notifications: the brand's prefix (".1.3.6.1.4.1.<enterprise>.1.5", or
// the OEM brand's ".1.200") followed by a suffix.  The globals below stay
// empty (length 0) until the application MIB fills them; a sender that
// finds length 0 sends nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace qv::zel::snmp {

class oid_builder {
public:
    oid_builder() = default;
    oid_builder(oid_builder const&) = delete;
    oid_builder& operator=(oid_builder const&) = delete;

    // The brand's base identifier (dotted, as the branding gives it)
    // followed by the suffix.
    template <typename Branding>
    void set(Branding const& branding, unsigned long const* suffix, unsigned int suffix_length) {
        set_dotted(branding.get_snmp_base_oid(), suffix, suffix_length);
    }
    void set_dotted(std::string const& dotted_prefix, unsigned long const* suffix,
                    unsigned int suffix_length);
    // Empty again.
    void clear();

    // Other threads (the digital I/O, monitor and DSL threads) read a
    // builder while the agent thread fills it: the length is published
    // last, so a reader that sees a length sees that many filled
    // sub-identifiers.  Read length() before get().
    unsigned long const* get() const { return oid_.load(std::memory_order_acquire); }
    unsigned int length() const { return length_.load(std::memory_order_acquire); }

    // Sub-identifiers a builder holds.
    static constexpr unsigned int most_ids = 32;

private:
    // Fixed storage: a filled builder never moves or frees what a reader
    // may hold.
    unsigned long ids_[most_ids] = {};
    std::atomic<unsigned long const*> oid_{nullptr};
    std::atomic<unsigned int> length_{0};
};

// The two digital I/O tables' suffixes: one notification buffer serves
// both, so they have one length.
inline constexpr unsigned long gpio_inputs_table_suffix[] = {5, 1};
inline constexpr unsigned long gpio_outputs_table_suffix[] = {5, 2};
static_assert(sizeof gpio_inputs_table_suffix == sizeof gpio_outputs_table_suffix,
              "the digital I/O tables' identifiers have one length");

extern oid_builder config_model_oid;
extern oid_builder config_serial_oid;
extern oid_builder config_firmware_oid;
extern oid_builder status_post_oid;
extern oid_builder status_temp_oid;
extern oid_builder wireless_oper_mode_oid;
extern oid_builder wireless_net_reg_oid;
extern oid_builder wireless_rf_level_oid;
extern oid_builder wireless_provider_oid;
extern oid_builder wireless_location_oid;
extern oid_builder wireless_cell_oid;
extern oid_builder wireless_pkt_state_oid;
extern oid_builder wireless_pkt_curr_uptime_oid;
extern oid_builder wireless_pkt_total_uptime_oid;
extern oid_builder wireless_csd_state_oid;
extern oid_builder wireless_csd_sessions_oid;
extern oid_builder wireless_csd_curr_uptime_oid;
extern oid_builder wireless_csd_total_uptime_oid;
extern oid_builder serial_server_table_oid;
extern oid_builder gpio_inputs_table_oid;
extern oid_builder gpio_outputs_table_oid;
extern oid_builder dsl_line_up_oid;
extern oid_builder dsl_line_state_oid;
extern oid_builder dsl_sync_down_oid;
extern oid_builder dsl_sync_up_oid;
extern oid_builder dsl_conn_global_oid;
extern oid_builder dsl_connection_table_oid;
extern oid_builder trap_wls_state_change_oid;
extern oid_builder trap_temp_state_change_oid;
extern oid_builder trap_dsl_state_change_oid;
extern oid_builder trap_gpio_input_oid;
extern oid_builder trap_gpio_output_oid;

}  // namespace qv::zel::snmp
