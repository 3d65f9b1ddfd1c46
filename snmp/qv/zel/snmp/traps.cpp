#include "qv/zel/snmp/traps.h"

#include <array>

#include "qv/zel/gpio/point.h"
#include "qv/zel/snmp/oid_builder.h"

namespace qv::zel::snmp {

namespace {

// The builder's identifier for a trap; false while it is empty.  The
// length is read first: a builder publishes it after its contents.
bool identify(lum::snmp::mib::trap& t, char const* name, oid_builder const& o) {
    unsigned int const length = o.length();
    if (length == 0)
        return false;
    t.set(name, o.get(), length);
    return true;
}

// The columns of a point's row that "gpioTrap" carries.
constexpr unsigned long table_entry = 1;
constexpr unsigned long column_number = 1;
constexpr unsigned long column_state = 3;
constexpr unsigned long column_toggles = 4;

bool add(lum::snmp::mib::trap& t, oid_builder const& o, long value) {
    unsigned int const length = o.length();
    return length != 0 && t.add_integer_var(o.get(), length, value);
}

}  // namespace

bool make_temp_trap(lum::snmp::mib::trap& t, int temperature) {
    return identify(t, "tempTrap", trap_temp_state_change_oid) &&
           add(t, status_temp_oid, temperature);
}

bool make_dsl_trap(lum::snmp::mib::trap& t, bool line_up, long sync_down, long sync_up,
                   bool all_up) {
    return identify(t, "dslTrap", trap_dsl_state_change_oid) &&
           add(t, dsl_line_up_oid, line_up ? 1 : 0) && add(t, dsl_sync_down_oid, sync_down) &&
           add(t, dsl_sync_up_oid, sync_up) && add(t, dsl_conn_global_oid, all_up ? 1 : 0);
}

bool make_gpio_trap(lum::snmp::mib::trap& t, gpio::point const& p, int index) {
    bool const input = p.type == gpio::input;
    oid_builder const& table = input ? gpio_inputs_table_oid : gpio_outputs_table_oid;
    // Lengths first: a builder publishes its length after its contents.
    unsigned int const table_length = table.length();
    if (table_length == 0 ||
        !identify(t, "gpioTrap", input ? trap_gpio_input_oid : trap_gpio_output_oid))
        return false;
    // The table's identifier, the entry and the column; the trap copies
    // each binding's name.
    std::array<unsigned long, oid_builder::most_ids + 2> cell{};
    for (unsigned int i = 0; i < table_length; ++i)
        cell[i] = table.get()[i];
    cell[table_length] = table_entry;
    unsigned int const length = table_length + 2;
    unsigned long& column = cell[table_length + 1];
    column = column_number;
    t.add_integer_var(cell.data(), length, index + 1);
    column = column_state;
    t.add_integer_var(cell.data(), length, p.state ? 1 : 0);
    column = column_toggles;
    t.add_integer_var(cell.data(), length, static_cast<unsigned long>(p.toggles.load()));
    return true;
}

bool send_temp_trap(int temperature) {
    lum::snmp::mib::trap t;
    if (!make_temp_trap(t, temperature))
        return false;
    t.send();
    return true;
}

bool send_dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) {
    lum::snmp::mib::trap t;
    if (!make_dsl_trap(t, line_up, sync_down, sync_up, all_up))
        return false;
    t.send();
    return true;
}

bool send_gpio_trap(gpio::point const& p, int index) {
    lum::snmp::mib::trap t;
    if (!make_gpio_trap(t, p, index))
        return false;
    t.send();
    return true;
}

}  // namespace qv::zel::snmp
