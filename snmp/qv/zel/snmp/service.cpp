/*
 * Assembles the application's SNMP objects from the running services. The constructors gather a
 * set of sources (strings, callbacks and pointers), then initialise_oids fills the shared
 * identifier builders, and last initialise_mib_vars creates the scalars and tables. That order
 * matters, because a scalar or table is given the pointer and length its builder holds at that
 * moment, which before filling are null and 0. A null serial, GPIO or DSL pointer leaves out that
 * group of objects. The arena constructor makes its own serial and DSL adapters, while the other
 * constructor takes its sources ready made.
 */
#include "qv/zel/snmp/service.h"

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/root_services.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/snmp/dsl_manager_source.h"
#include "qv/zel/snmp/oid_builder.h"

namespace qv::zel::snmp {

namespace mib = lum::snmp::mib;

namespace {

// Names for the last constructor argument of the scalars and tables, where a bare true or false
// would be easy to misread.
constexpr bool read_only = true;
constexpr bool read_write = false;

// What initialise_oids fills, in order.
struct oid_row {
    // A reference, so that filling a row's builder fills the global one; builders cannot be
    // copied.
    oid_builder& builder;
    // The list does not own its numbers. They live as long as the rows array in initialise_oids,
    // so a copied row must not outlast it.
    std::initializer_list<unsigned long> suffix;
};

// The two callbacks keep a reference to the datastore and read it on each call, so it must outlive
// the service. The serial, gpio and dsl pointers are borrowed, and gpio and dsl may be null.
sources sources_of(arena& a, serial_ports* serial, dsl_source* dsl) {
    sources s;
    s.base_oid = a.branding.get_snmp_base_oid();
    s.model_name = a.branding.get_model_name();
    s.serial_number = a.factory.serial_number;
    datastore& d = a.root.get_datastore();
    s.post_result = [&d] { return d.post_result.load(); };
    s.temperature = [&d] { return d.temperature.load(); };
    s.serial = serial;
    s.gpio = a.gpio.get();
    s.dsl = dsl;
    return s;
}

// The serial service's ports: function, connection and counters.
class service_ports : public serial_ports {
public:
    explicit service_ports(serial::service& s) : s_(s) {}
    unsigned count() override { return s_.port_count(); }
    bool status(unsigned port, serial_port_status& out) override {
        // An unknown port leaves out untouched; past this test the call succeeds even if the port
        // has no configuration or stubs.
        if (port >= s_.port_count())
            return false;
        auto& c = s_.get_controller();
        int const n = static_cast<int>(port);
        // Clears what the caller had in out, because each block below is skipped when its object
        // is missing.
        out = serial_port_status{};
        if (lum::serial::port_config* config = c.get_port_config(n))
            out.function = config->configured_function;
        if (lum::serial::network_stub* net = c.get_network_stub(n)) {
            lum::serial::network_data const d = net->get_status();
            // An active link takes precedence: state, peer and start time then all come from the
            // link_ fields. Mixing the two sets would pair one connection's peer with the other's
            // time.
            bool const link = d.link_active;
            out.state = link ? d.link_state : d.state;
            bool const up = out.state == lum::serial::connection_up;
            lum::tcpip::address const& peer = link ? d.link_peer : d.peer;
            // Peer and duration are given only for a connection that is up; in other states both
            // are 0, so a stale address does not show.
            out.peer = up ? static_cast<std::uint32_t>(peer.get_host_address()) : 0;
            unsigned long const since = link ? d.link_since : d.connected_since;
            // Both times are on the system's uptime clock: a connection made at 1000 and read at
            // 1060 gives 60 seconds.
            out.connected_seconds = up ? lum::os::uptime() - since : 0;
        }
        if (lum::serial::serial_stub* line = c.get_serial_stub(n)) {
            auto const& p = line->settings();
            // The counters are loaded one by one while traffic may go on, so they need not belong
            // to the same instant.
            out.sent = p.bytes_sent.load();
            out.received = p.bytes_received.load();
            // The error counters are cut to 32 bits here, so get_column can pass them on without
            // wrapping them again.
            out.framing = static_cast<std::uint32_t>(p.frame_errors.load());
            out.overrun = static_cast<std::uint32_t>(p.overruns.load());
            out.parity = static_cast<std::uint32_t>(p.parity_errors.load());
            out.breaks = static_cast<std::uint32_t>(p.breaks.load());
        }
        return true;
    }

private:
    serial::service& s_;
};

}  // namespace

// sources_of is given raw pointers to the two adapters, so both must exist first. Members are
// initialised in the order the class declares them, not the order written here, so own_serial_ and
// own_dsl_ must stay declared ahead of sources_. Without a DSL manager own_dsl_ is null and no DSL
// objects are made.
service::service(arena& a)
    : own_serial_(std::make_unique<service_ports>(a.serial)),
      own_dsl_(a.dsl ? std::make_unique<dsl_manager_source>(*a.dsl) : nullptr),
      sources_(sources_of(a, own_serial_.get(), own_dsl_.get())) {
    model_name_ = sources_.model_name;
    initialise_oids();
    initialise_mib_vars();
}

// The service does not take ownership of the serial, gpio and dsl objects that s points to; the
// caller must keep them alive as long as the service.
service::service(sources s) : sources_(std::move(s)) {
    model_name_ = sources_.model_name;
    initialise_oids();
    initialise_mib_vars();
}

// Writes to program-wide builders, so creating a second service replaces the identifiers for the
// whole process. The groups are filled even when their source is absent, so a nonzero length does
// not prove that the object was created.
void service::initialise_oids() {
    // Each suffix is appended to the base identifier: with a base ending in .1.5, {6, 15} gives
    // one ending in .1.5.6.15. Changing a number here moves the object for managers that already
    // poll it.
    oid_row const rows[] = {
        {config_model_oid, {1, 1}},
        {config_serial_oid, {1, 2}},
        {config_firmware_oid, {1, 3}},
        {status_post_oid, {2, 1}},
        {status_temp_oid, {2, 2}},
        {wireless_oper_mode_oid, {3, 1}},
        {wireless_net_reg_oid, {3, 2}},
        {wireless_rf_level_oid, {3, 3}},
        {wireless_provider_oid, {3, 4}},
        {wireless_location_oid, {3, 5}},
        {wireless_cell_oid, {3, 6}},
        {wireless_pkt_state_oid, {3, 15, 1}},
        {wireless_pkt_curr_uptime_oid, {3, 15, 2}},
        {wireless_pkt_total_uptime_oid, {3, 15, 3}},
        {wireless_csd_state_oid, {3, 16, 1}},
        {wireless_csd_sessions_oid, {3, 16, 2}},
        {wireless_csd_curr_uptime_oid, {3, 16, 3}},
        {wireless_csd_total_uptime_oid, {3, 16, 4}},
        {serial_server_table_oid, {4, 1}},
        {gpio_inputs_table_oid, {gpio_inputs_table_suffix[0], gpio_inputs_table_suffix[1]}},
        {gpio_outputs_table_oid, {gpio_outputs_table_suffix[0], gpio_outputs_table_suffix[1]}},
        {dsl_line_up_oid, {6, 1}},
        {dsl_line_state_oid, {6, 2}},
        {dsl_sync_down_oid, {6, 3}},
        {dsl_sync_up_oid, {6, 4}},
        {dsl_conn_global_oid, {6, 14}},
        {dsl_connection_table_oid, {6, 15}},
        {trap_wls_state_change_oid, {20, 0, 1}},
        {trap_temp_state_change_oid, {20, 0, 2}},
        {trap_dsl_state_change_oid, {20, 0, 3}},
        {trap_gpio_input_oid, {20, 0, 10}},
        {trap_gpio_output_oid, {20, 0, 11}},
    };
    // The suffix is passed as pointer and length, and set_dotted copies the numbers, so nothing
    // refers to rows afterwards.
    for (auto const& r : rows)
        r.builder.set_dotted(sources_.base_oid, r.suffix.begin(),
                             static_cast<unsigned int>(r.suffix.size()));
}

void service::initialise_mib_vars() {
    // The value comes in as a non-const reference, so a temporary will not compile; the callers
    // below pass members of the service.
    auto text = [](std::string& value, char const* name, oid_builder const& o) {
        return std::make_unique<text_scalar>(value, name, o.get(), o.length(), read_only);
    };
    // Takes the std::function itself by reference, which is why the DSL callbacks below are first
    // stored in members.
    auto integer = [](std::function<int()>& value, char const* name, oid_builder const& o) {
        return std::make_unique<integer_scalar>(value, name, o.get(), o.length(), read_only);
    };
    model_ = text(model_name_, "modelName", config_model_oid);
    serial_number_ = text(sources_.serial_number, "serialNum", config_serial_oid);
    app_version_ = text(version_text_, "appVersion", config_firmware_oid);
    post_ = integer(sources_.post_result, "statusPOST", status_post_oid);
    temperature_ = integer(sources_.temperature, "statusTemp", status_temp_oid);

    // The row handler is made before the table, which is constructed from a reference to it. The
    // same pairing is used for the GPIO and DSL tables.
    if (sources_.serial) {
        serial_rows_ = std::make_unique<serial_server_handler>(*sources_.serial);
        serial_table_ = std::make_unique<mib::table<serial_server_handler>>(
            *serial_rows_, "serialTable", serial_server_table_oid.get(),
            serial_server_table_oid.length(), mib::asn_integer,
            serial_server_handler::first_column, serial_server_handler::last_column, read_only);
    }

    if (gpio::service* io = sources_.gpio) {
        input_rows_ = std::make_unique<gpio_inputs_table_handler>(*io);
        input_table_ = std::make_unique<mib::table<gpio_inputs_table_handler>>(
            *input_rows_, "gpioInpTable", gpio_inputs_table_oid.get(),
            gpio_inputs_table_oid.length(), mib::asn_integer, gpio_table_handler::first_column,
            gpio_table_handler::last_column, read_only);
        output_rows_ = std::make_unique<gpio_outputs_table_handler>(*io);
        // The one writable table: its handler overrides mib_set and mib_commit, which the inputs
        // handler does not.
        output_table_ = std::make_unique<mib::table<gpio_outputs_table_handler>>(
            *output_rows_, "gpioOutTable", gpio_outputs_table_oid.get(),
            gpio_outputs_table_oid.length(), mib::asn_integer, gpio_table_handler::first_column,
            gpio_table_handler::last_column, read_write);
    }

    if (dsl_source* dsl = sources_.dsl) {
        // The callbacks capture the source pointer by value, not the local variable, so they still
        // work after this method returns. Each call asks the source again, and the flags become 1
        // or 0 for INTEGER.
        dsl_line_up_ = [dsl] { return dsl->line_up() ? 1 : 0; };
        dsl_status_ = [dsl] { return dsl->status(); };
        dsl_sync_down_ = [dsl] { return dsl->sync_down(); };
        dsl_sync_up_ = [dsl] { return dsl->sync_up(); };
        dsl_connections_up_ = [dsl] { return dsl->connections_up() ? 1 : 0; };
        dsl_showtime_ = integer(dsl_line_up_, "dslShowtime", dsl_line_up_oid);
        // status() returns a new string each time, so there is no lasting std::string to hand to a
        // text_scalar; this scalar is built on the callback instead.
        dsl_status_scalar_ = std::make_unique<copy_scalar>(dsl_status_, "dslStatus",
                                                           dsl_line_state_oid.get(),
                                                           dsl_line_state_oid.length(), read_only);
        dsl_sync_down_scalar_ = integer(dsl_sync_down_, "dslSyncDown", dsl_sync_down_oid);
        dsl_sync_up_scalar_ = integer(dsl_sync_up_, "dslSyncUp", dsl_sync_up_oid);
        dsl_global_state_ = integer(dsl_connections_up_, "dslConnGlobalState", dsl_conn_global_oid);
        // The handler asks the source for its row count on each call, so connections added or
        // removed later need no new table.
        dsl_rows_ = std::make_unique<dsl_connection_table_handler>(*dsl);
        dsl_table_ = std::make_unique<mib::table<dsl_connection_table_handler>>(
            *dsl_rows_, "dslConnTable", dsl_connection_table_oid.get(),
            dsl_connection_table_oid.length(), mib::asn_integer,
            dsl_connection_table_handler::first_column, dsl_connection_table_handler::last_column,
            read_only);
    }
}

}  // namespace qv::zel::snmp
