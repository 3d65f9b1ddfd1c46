// The application's own SNMP objects, under the brand's enterprise
// subtree: modelName, serialNum, appVersion, statusPOST, statusTemp,
// serialTable, and where the unit has them the digital I/O tables and the
// DSL scalars with dslConnTable.  Made once on the agent thread (its MIB
// hook) and kept for the life of the process; it also fills the
// notification identifiers the senders read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lum/snmp/mib/scalar.h"
#include "lum/snmp/mib/table.h"
#include "qv/zel/snmp/row_sources.h"
#include "qv/zel/snmp/sources.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::snmp {

// A text scalar: hands out the string's characters and its length.
class std_string_ro_handler {
public:
    static constexpr bool writable = false;
    explicit std_string_ro_handler(std::string& text) : text_(&text) {}
    void get(unsigned char const*& data, unsigned& length) { mib_get(data, length); }
    void mib_get(unsigned char const*& data, unsigned& length) {
        data = reinterpret_cast<unsigned char const*>(text_->data());
        length = static_cast<unsigned>(text_->size());
    }

private:
    std::string* text_;
};

// A text its owner replaces: copied (under the owner's lock, by the
// function) into a buffer that stays until the library has copied it.
class text_copy_handler {
public:
    static constexpr bool writable = false;
    explicit text_copy_handler(std::function<std::string()>& read) : read_(&read) {}
    void get(unsigned char const*& data, unsigned& length) {
        copy_ = (*read_)();
        data = reinterpret_cast<unsigned char const*>(copy_.data());
        length = static_cast<unsigned>(copy_.size());
    }

private:
    std::function<std::string()>* read_;
    std::string copy_;
};

// An integer its owner keeps (an atomic, a field behind a lock): read by
// the function at each request.
class reader_handler {
public:
    static constexpr bool writable = false;
    explicit reader_handler(std::function<int()>& read) : read_(&read) {}
    void get(unsigned char const*& data, unsigned& length) {
        word_ = (*read_)();
        data = reinterpret_cast<unsigned char const*>(&word_);
        length = sizeof word_;
    }

private:
    std::function<int()>* read_;
    std::int32_t word_ = 0;
};

class service {
public:
    // The daemon's: the arena's components.
    explicit service(arena& a);
    // On the given sources (tests).
    explicit service(sources s);
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // Fills every identifier of oid_builder.h with the brand's prefix.
    void initialise_oids();
    // Makes and registers the objects the unit has.
    void initialise_mib_vars();

    static constexpr char const* version = "1.5.5.1";

private:
    using text_scalar = lum::snmp::mib::scalar<std::string, lum::snmp::mib::asn_octet_str, true,
                                               std_string_ro_handler>;
    using integer_scalar = lum::snmp::mib::scalar<std::function<int()>, lum::snmp::mib::asn_integer,
                                                  true, reader_handler>;
    using copy_scalar = lum::snmp::mib::scalar<std::function<std::string()>,
                                               lum::snmp::mib::asn_octet_str, true,
                                               text_copy_handler>;

    // The adapters the arena constructor makes; none in tests.
    std::unique_ptr<serial_ports> own_serial_;
    std::unique_ptr<dsl_source> own_dsl_;
    sources sources_;
    std::string model_name_;
    std::unique_ptr<text_scalar> model_;
    std::unique_ptr<text_scalar> serial_number_;
    std::string version_text_ = version;
    std::unique_ptr<text_scalar> app_version_;
    std::unique_ptr<integer_scalar> post_;
    std::unique_ptr<integer_scalar> temperature_;
    std::unique_ptr<serial_server_handler> serial_rows_;
    std::unique_ptr<lum::snmp::mib::table<serial_server_handler>> serial_table_;
    std::unique_ptr<gpio_inputs_table_handler> input_rows_;
    std::unique_ptr<lum::snmp::mib::table<gpio_inputs_table_handler>> input_table_;
    std::unique_ptr<gpio_outputs_table_handler> output_rows_;
    std::unique_ptr<lum::snmp::mib::table<gpio_outputs_table_handler>> output_table_;
    std::function<int()> dsl_line_up_, dsl_sync_down_, dsl_sync_up_, dsl_connections_up_;
    std::function<std::string()> dsl_status_;
    std::unique_ptr<integer_scalar> dsl_showtime_;
    std::unique_ptr<copy_scalar> dsl_status_scalar_;
    std::unique_ptr<integer_scalar> dsl_sync_down_scalar_;
    std::unique_ptr<integer_scalar> dsl_sync_up_scalar_;
    std::unique_ptr<integer_scalar> dsl_global_state_;
    std::unique_ptr<dsl_connection_table_handler> dsl_rows_;
    std::unique_ptr<lum::snmp::mib::table<dsl_connection_table_handler>> dsl_table_;
};

}  // namespace qv::zel::snmp
