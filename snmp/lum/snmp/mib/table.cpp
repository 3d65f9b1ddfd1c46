/*
 * Connects Net-SNMP's table iterator to table_base objects, whose cells come from row sources. The
 * constructor registers the table and leaves the object's pointer with the library. For a request
 * the library walks the rows through the two data point callbacks, which fill in each row's index,
 * and then calls table_handle_req, which runs the virtual method for the mode, cell by cell. The
 * row number travels between these calls inside the context pointers, while the row count and
 * current index stay in table_handler, so a walk must begin with the first-row call.
 */
#include "lum/snmp/mib/table.h"

#include <cstdint>
#include <iostream>

#include "lum/snmp/mib/sets.h"
#include "lum/snmp/net_snmp.h"

namespace lum::snmp::mib {

namespace {

// The iterator's contexts carry the row number.  Row 0 would be a null
// context, which the library takes for none: they hold row + 1.
void* context_of(unsigned row) { return reinterpret_cast<void*>(std::uintptr_t{row} + 1); }
// Undoes context_of: row 0 travels as 1, row 4 as 5.
unsigned row_of(void* context) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context) - 1);
}

// The loop context comes back to the next step of the walk; the data context is what
// table_handle_req extracts to learn the row. Without a row the null answer ends the walk,
// whatever the contexts hold.
netsnmp_variable_list* table_first_data_point(void** loop_context, void** data_context,
                                              netsnmp_variable_list* index,
                                              netsnmp_iterator_info* info) {
    auto* object = static_cast<table_base*>(info->myvoid);
    unsigned row = 0;
    netsnmp_variable_list* answer = object->get_first_data_point(row, index);
    *loop_context = context_of(row);
    *data_context = context_of(row);
    return answer;
}

netsnmp_variable_list* table_next_data_point(void** loop_context, void** data_context,
                                             netsnmp_variable_list* index,
                                             netsnmp_iterator_info* info) {
    auto* object = static_cast<table_base*>(info->myvoid);
    // The walk's place is kept in the loop context alone: row 3 arrives as 4 and is read as 3, the
    // row source moves on to row 4, and 5 is stored.
    unsigned row = row_of(*loop_context);
    netsnmp_variable_list* answer = object->get_next_data_point(row, index);
    *loop_context = context_of(row);
    *data_context = context_of(row);
    return answer;
}

// The library's handler for every table of this layer.
int table_handle_req(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
                     netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    // The constructor stored a table_base*, so the cast must name exactly that type: a void*
    // cannot adjust a pointer to another class.
    auto* object = static_cast<table_base*>(handler->myvoid);
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed)
            continue;
        void* context = netsnmp_extract_iterator_context(request);
        netsnmp_table_request_info* cell = netsnmp_extract_table_info(request);
        if (!context || !cell)
            continue;   // no such row: the iterator has answered it
        unsigned const row = row_of(context);
        unsigned const column = cell->colnum;
        netsnmp_variable_list* variable = request->requestvb;
        int answer = no_error;
        // The mode holds for the whole list of requests. A set comes as several calls, one per
        // phase, and the iterator helper turns a get-next into a get on the row it found, so get
        // is the only reading mode here.
        switch (info->mode) {
        case mode_reserve1:
            answer = object->set_reserve1(row, column, variable);
            break;
        case mode_reserve2:
            answer = object->set_reserve2(row, column, variable);
            break;
        case mode_action:
            // Takes the request itself, because table<H> marks a refusal on it and still answers
            // no_error; the loop then goes on to the other requests.
            answer = object->set_action(row, column, info, request);
            break;
        case mode_commit:
            answer = object->set_commit(row, column, variable);
            break;
        case mode_free:
            answer = object->set_free(row, column, variable);
            break;
        case mode_undo:
            answer = object->set_undo(row, column, variable);
            break;
        case mode_get:
            answer = object->get_column(row, column, variable);
            break;
        default:
            return gen_err;
        }
        // The first error ends the call, and later requests in the list are not visited in this
        // phase.
        if (answer != no_error)
            return answer;
    }
    return no_error;
}

}  // namespace

// Each early return first frees what was allocated before it. After any failure registration_
// stays null, so registered() is false, the name reads "NOT-SET" and the object is not in the set
// of tables.
table_base::table_base(char const* name, unsigned long const* oid, unsigned int oid_length,
                       unsigned char index_type, int min_column, int max_column, bool read_only) {
    auto* table_info = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    if (!table_info) {
        std::cout << "snmp::mib error, could not allocate table_info" << std::endl;
        return;
    }
    auto* iterator = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    if (!iterator) {
        std::cout << "snmp::mib error, could not allocate iinfo" << std::endl;
        std::free(table_info);
        return;
    }
    int const modes = read_only ? HANDLER_CAN_RONLY : HANDLER_CAN_RWRITE;
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration(name, table_handle_req, oid, oid_length, modes);
    if (!registration) {
        std::cout << "snmp::mib error, could not create handler registration " << std::endl;
        std::free(iterator);
        std::free(table_info);
        return;
    }
    // Has to come before the registration call, which puts the table and iterator handlers in
    // front: registration->handler would then no longer be the one that runs table_handle_req.
    registration->handler->myvoid = this;
    // The index types are a variable argument list ended by 0; here there is one.
    netsnmp_table_helper_add_indexes(table_info, index_type, 0);
    table_info->min_column = static_cast<unsigned>(min_column);
    table_info->max_column = static_cast<unsigned>(max_column);
    iterator->get_first_data_point = table_first_data_point;
    iterator->get_next_data_point = table_next_data_point;
    iterator->myvoid = this;
    iterator->table_reginfo = table_info;
    // The iterator's handler owns both records from here on.
    int const result = netsnmp_register_table_iterator2(registration, iterator);
    if (result != 0) {
        std::cout << "snmp::mib error, handle better, result = " << result << std::endl;
        return;
    }
    // Set before the insert, because the set's ordering calls get_name(), which reads the name
    // through registration_. The other way round the table would be sorted as "NOT-SET".
    registration_ = registration;
    tables.insert(this);
}

table_base::~table_base() {
    if (registration_)
        netsnmp_handler_registration_free(registration_);
    registration_ = nullptr;
}

char const* table_base::get_name() const {
    return registration_ ? registration_->handlerName : "NOT-SET";
}

// Turns the row source's answer, raw bytes from the three-argument overload, into the variable the
// iterator expects. The next-row version works the same way.
netsnmp_variable_list* table_base::get_first_data_point(unsigned& row,
                                                       netsnmp_variable_list* index) {
    unsigned char const* bytes = nullptr;
    unsigned length = 0;
    bool const found = get_first_data_point(row, bytes, length);
    return with_index(found, bytes, length, index);
}

netsnmp_variable_list* table_base::get_next_data_point(unsigned& row,
                                                      netsnmp_variable_list* index) {
    unsigned char const* bytes = nullptr;
    unsigned length = 0;
    bool const found = get_next_data_point(row, bytes, length);
    return with_index(found, bytes, length, index);
}

netsnmp_variable_list* table_base::with_index(bool row, unsigned char const* bytes,
                                              unsigned length, netsnmp_variable_list* index) {
    if (!row)
        return nullptr;
    // The library copies the bytes, so a row source may reuse one buffer for the following row, as
    // table_handler does with index_value_. The variable keeps the type it already has from the
    // registered index.
    set_var_value(index, bytes, length);
    return index;
}

int table_base::get_column(unsigned row, unsigned column, netsnmp_variable_list* value) {
    unsigned char type = 0;
    unsigned char const* data = nullptr;
    unsigned length = 0;
    if (!get_column(row, column, type, data, length))
        return gen_err;
    // The library answers 0 or a code of its own, no SNMP status.
    return set_var_typed_value(value, type, data, length) == 0 ? no_error : gen_err;
}

int table_base::set_var_value(netsnmp_variable_list* variable, unsigned char const* data,
                              unsigned length) {
    return snmp_set_var_value(variable, data, length);
}

int table_base::set_var_typed_value(netsnmp_variable_list* variable, unsigned char type,
                                    unsigned char const* data, unsigned length) {
    return set_typed_value(variable, type, data, length);
}

// Marks this one request; the others in the same call are unaffected.
void table_base::refuse(netsnmp_agent_request_info* info, netsnmp_request_info* request) {
    netsnmp_set_request_error(info, request, not_writable);
}

netsnmp_variable_list* table_base::variable_of(netsnmp_request_info* request) {
    return request->requestvb;
}

// ---------------------------------------------------------------- row sources

table_handler::table_handler(unsigned, unsigned last_column, unsigned rows)
    : last_column_(last_column), row_count_(rows) {}

bool table_handler::get_first_data_point(unsigned& row, unsigned char const*& index,
                                         unsigned& length) {
    // With the base rows() this assigns the count to itself; an override brings in a fresh one. A
    // count of 3 gives rows 0, 1 and 2 with indexes 1, 2 and 3.
    row_count_ = rows();
    if (row_count_ == 0)
        return false;
    row = 0;
    index_value_ = 1;
    index = reinterpret_cast<unsigned char const*>(&index_value_);
    length = sizeof index_value_;
    return true;
}

bool table_handler::get_next_data_point(unsigned& row, unsigned char const*& index,
                                        unsigned& length) {
    // Row is raised even when the walk ends: with 3 rows, row 2 becomes 3 and the answer is false.
    ++row;
    if (row >= row_count_)
        return false;
    index_value_ = static_cast<std::int32_t>(row + 1);
    index = reinterpret_cast<unsigned char const*>(&index_value_);
    length = sizeof index_value_;
    return true;
}

// The refusal makes set_action report notWritable and keeps set_column from reaching mib_commit.
bool table_handler::mib_set(unsigned, unsigned, void const*, unsigned) { return false; }
bool table_handler::mib_commit(unsigned, unsigned) { return true; }
bool table_handler::mib_undo() { return false; }
unsigned table_handler::columns() const { return last_column_; }
unsigned table_handler::rows() const { return row_count_; }

}  // namespace lum::snmp::mib
