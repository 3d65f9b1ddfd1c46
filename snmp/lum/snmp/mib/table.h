// A table published to SNMP: rows and columns from a row source derived
// from table_handler, one INTEGER index.
//
// Rows are numbered from 0 in the program and carry the index row + 1 on
// the wire.  Every get and get-next walks the rows from the first (the
// row count is read once, at the first row, for the whole walk), which
// suits the small tables of this system.  Made, served and kept as
// scalars are (scalar.h): on the agent thread, for the agent's life.
#pragma once

#include <cstdint>

#include "lum/snmp/mib/library.h"
#include "lum/snmp/mib/values.h"

namespace lum::snmp::mib {

class table_base {
public:
    table_base(char const* name, unsigned long const* oid, unsigned int oid_length,
               unsigned char index_type, int min_column, int max_column, bool read_only);
    // Frees the library's registration record (the agent is not told).
    virtual ~table_base();
    table_base(table_base const&) = delete;
    table_base& operator=(table_base const&) = delete;

    virtual unsigned columns() const = 0;
    virtual unsigned rows() const = 0;
    // The cell's type, bytes and length; true when it has a value.  The
    // bytes must stay valid until the library has copied them.
    virtual bool get_column(unsigned row, unsigned column, unsigned char& type,
                            unsigned char const*& data, unsigned& length) = 0;
    virtual bool set_column(unsigned row, unsigned column, void const* data, unsigned length) = 0;
    // True while a row exists; `index` and `length` give its index bytes.
    virtual bool get_first_data_point(unsigned& row, unsigned char const*& index,
                                      unsigned& length) = 0;
    virtual bool get_next_data_point(unsigned& row, unsigned char const*& index,
                                     unsigned& length) = 0;
    // The set modes; each answers an SNMP error status (0: none).
    virtual int set_reserve1(unsigned row, unsigned column, netsnmp_variable_list* value) = 0;
    virtual int set_reserve2(unsigned row, unsigned column, netsnmp_variable_list* value) = 0;
    virtual int set_free(unsigned row, unsigned column, netsnmp_variable_list* value) = 0;
    virtual int set_action(unsigned row, unsigned column, netsnmp_agent_request_info* info,
                           netsnmp_request_info* request) = 0;
    virtual int set_commit(unsigned row, unsigned column, netsnmp_variable_list* value) = 0;
    virtual int set_undo(unsigned row, unsigned column, netsnmp_variable_list* value) = 0;

    // For the library's iterator: the row's index into `index`; null
    // when there is no (further) row.
    virtual netsnmp_variable_list* get_first_data_point(unsigned& row, netsnmp_variable_list* index);
    virtual netsnmp_variable_list* get_next_data_point(unsigned& row, netsnmp_variable_list* index);
    // The cell into `value`: genErr without a value, else the library's
    // result.
    virtual int get_column(unsigned row, unsigned column, netsnmp_variable_list* value);

    // The registration's name, "NOT-SET" without one.
    char const* get_name() const;
    int set_var_value(netsnmp_variable_list* variable, unsigned char const* data, unsigned length);
    int set_var_typed_value(netsnmp_variable_list* variable, unsigned char type,
                            unsigned char const* data, unsigned length);
    bool registered() const { return registration_ != nullptr; }

protected:
    // A set the row source refused: notWritable on the request.
    static void refuse(netsnmp_agent_request_info* info, netsnmp_request_info* request);
    static netsnmp_variable_list* variable_of(netsnmp_request_info* request);

private:
    // The index bytes of a row that exists into `index`; null without one.
    netsnmp_variable_list* with_index(bool row, unsigned char const* bytes, unsigned length,
                                      netsnmp_variable_list* index);

    netsnmp_handler_registration* registration_ = nullptr;
};

// The base of the application's row sources.
class table_handler {
public:
    // The first column is not kept.
    table_handler(unsigned first_column, unsigned last_column, unsigned rows);
    virtual ~table_handler() = default;

    // Reads rows() and keeps it for the walk; row 0 with index 1.
    virtual bool get_first_data_point(unsigned& row, unsigned char const*& index, unsigned& length);
    virtual bool get_next_data_point(unsigned& row, unsigned char const*& index, unsigned& length);
    virtual bool get_column(unsigned row, unsigned column, unsigned char& type,
                            unsigned char const*& data, unsigned& length) = 0;
    // Nothing is writable unless a row source says so.
    virtual bool mib_set(unsigned row, unsigned column, void const* data, unsigned length);
    virtual bool mib_commit(unsigned row, unsigned column);
    virtual bool mib_undo();
    virtual unsigned columns() const;
    // A row source whose row count changes overrides this; the new count
    // counts from the next walk.
    virtual unsigned rows() const;

private:
    unsigned last_column_;
    unsigned row_count_;
    std::int32_t index_value_ = 0;   // the index last handed out
};

// A table over the row source H (not owned; it must outlive the table).
template <typename H>
class table : public table_base {
public:
    table(H& handler, char const* name, unsigned long const* oid, unsigned int oid_length,
          int index_type, int min_column, int max_column, bool read_only)
        : table_base(name, oid, oid_length, static_cast<unsigned char>(index_type), min_column,
                     max_column, read_only),
          handler_(handler) {}

    using table_base::get_column;
    using table_base::get_first_data_point;
    using table_base::get_next_data_point;

    unsigned columns() const override { return handler_.columns(); }
    unsigned rows() const override { return handler_.rows(); }
    bool get_column(unsigned row, unsigned column, unsigned char& type, unsigned char const*& data,
                    unsigned& length) override {
        return handler_.get_column(row, column, type, data, length);
    }
    bool get_first_data_point(unsigned& row, unsigned char const*& index,
                              unsigned& length) override {
        return handler_.get_first_data_point(row, index, length);
    }
    bool get_next_data_point(unsigned& row, unsigned char const*& index,
                             unsigned& length) override {
        return handler_.get_next_data_point(row, index, length);
    }
    bool set_column(unsigned row, unsigned column, void const* data, unsigned length) override {
        return handler_.mib_set(row, column, data, length) && handler_.mib_commit(row, column);
    }
    int set_reserve1(unsigned, unsigned, netsnmp_variable_list*) override { return no_error; }
    int set_reserve2(unsigned, unsigned, netsnmp_variable_list*) override { return no_error; }
    int set_free(unsigned, unsigned, netsnmp_variable_list*) override { return no_error; }
    int set_action(unsigned row, unsigned column, netsnmp_agent_request_info* info,
                   netsnmp_request_info* request) override {
        request_value const value(variable_of(request));
        if (!handler_.mib_set(row, column, value.data(), value.length()))
            refuse(info, request);
        return no_error;
    }
    int set_commit(unsigned row, unsigned column, netsnmp_variable_list*) override {
        return handler_.mib_commit(row, column) ? no_error : gen_err;
    }
    int set_undo(unsigned, unsigned, netsnmp_variable_list*) override {
        return handler_.mib_undo() ? no_error : gen_err;
    }

private:
    H& handler_;
};

}  // namespace lum::snmp::mib
