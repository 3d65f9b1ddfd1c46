// The application MIB's tables: serialTable, gpioInpTable, gpioOutTable
// and dslConnTable.  Rows count from 0 here and carry the index row + 1.
//
// A cell's bytes are handed to the agent library, which copies them
// before the next cell is asked for: computed values and texts live in
// a word or buffer per column, used by the agent thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lum/snmp/mib/table.h"
#include "qv/zel/snmp/sources.h"

namespace qv::zel::gpio {
class point;
}

namespace qv::zel::snmp {

// 32-bit values of the wire as SNMP wraps them: two's complement for
// INTEGER counters, modulo 2^32 for TimeTicks.
std::int32_t wrapped_integer(unsigned long long value);
std::uint32_t wrapped_ticks(unsigned long long hundredths);

class cell_words {
protected:
    // Points data at the column's word holding `value`.
    void hand_out(unsigned column, std::uint32_t value, unsigned char type, unsigned char& type_out,
                  unsigned char const*& data, unsigned& length);
    static constexpr unsigned most_columns = 12;
    std::array<std::uint32_t, most_columns> words_{};
};

class serial_server_handler : public lum::snmp::mib::table_handler, cell_words {
public:
    static constexpr unsigned first_column = 2, last_column = 11;
    explicit serial_server_handler(serial_ports& ports);
    bool get_column(unsigned row, unsigned column, unsigned char& type, unsigned char const*& data,
                    unsigned& length) override;

private:
    serial_ports& ports_;
};

// gpioInpTable and gpioOutTable: label, state, toggles, closed time.
class gpio_table_handler : public lum::snmp::mib::table_handler, cell_words {
public:
    static constexpr unsigned first_column = 2, last_column = 5;
    static constexpr unsigned label_column = 2, state_column = 3, toggles_column = 4,
                              closed_time_column = 5;
    gpio_table_handler(gpio::service& io, int type);
    bool get_column(unsigned row, unsigned column, unsigned char& type, unsigned char const*& data,
                    unsigned& length) override;

protected:
    gpio::point* point_at(unsigned row);
    gpio::service& io_;

private:
    int type_;
    std::string label_;   // the label handed out last, copied under the service's lock
};

class gpio_inputs_table_handler : public gpio_table_handler {
public:
    explicit gpio_inputs_table_handler(gpio::service& io);
};

// The state column is writable: action keeps the value as the output's
// pending state, commit makes it the wanted state the GPIO thread drives.
class gpio_outputs_table_handler : public gpio_table_handler {
public:
    explicit gpio_outputs_table_handler(gpio::service& io);
    bool mib_set(unsigned row, unsigned column, void const* data, unsigned length) override;
    bool mib_commit(unsigned row, unsigned column) override;
    bool mib_undo() override;
};

class dsl_connection_table_handler : public lum::snmp::mib::table_handler, cell_words {
public:
    static constexpr unsigned first_column = 2, last_column = 9;
    static constexpr int most_rows = 8;
    explicit dsl_connection_table_handler(dsl_source& dsl);
    bool get_column(unsigned row, unsigned column, unsigned char& type, unsigned char const*& data,
                    unsigned& length) override;
    unsigned rows() const override;

private:
    dsl_source& dsl_;
};

}  // namespace qv::zel::snmp
