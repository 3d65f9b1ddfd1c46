// dslConnTable's rows and dslConnGlobalState over a Sarn unit's own DSL
// manager, cell by cell as the agent hands them out: VPI, VCI, type,
// encapsulation, state, the current and total connect times in ticks on
// the source's clock, and the connection interface's address while the
// connection is not down.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "daemon/own_service.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/snmp/dsl_manager_source.h"
#include "qv/zel/snmp/row_sources.h"

namespace {

using qv::zel::snmp::dsl_connection_table_handler;

constexpr unsigned long clock_now = 50000;   // uptime seconds

struct cell {
    int line;
    unsigned column;
    std::uint32_t value;   // as handed out (an address in network order)
};

std::uint32_t cell_value(dsl_connection_table_handler& table, unsigned row, unsigned column) {
    unsigned char type = 0;
    unsigned char const* data = nullptr;
    unsigned length = 0;
    EXPECT_TRUE(table.get_column(row, column, type, data, length)) << "column " << column;
    std::uint32_t v = 0;
    if (data && length == sizeof v)
        std::memcpy(&v, data, sizeof v);
    return v;
}

TEST(DslConnectionRows, TheConnectionsFields) {
    lum::test::own_service_options o;
    o.factory_data = "/etc/sim/boards/sarn-rev2";
    lum::test::with_own_service(o, [](qv::zel::service& s) {
        s.read_config();
        qv::zel::dsl::manager* m = s.get_arena().dsl.get();
        ASSERT_TRUE(m);
        ASSERT_EQ(m->add_connection(), 0);
        ASSERT_EQ(m->add_connection(), 1);
        ASSERT_TRUE(m->get_connection(1)->entry());   // its DSL interface
        qv::zel::snmp::dsl_manager_source source(*m, [] { return clock_now; });
        dsl_connection_table_handler table(source);
        {
            lum::os::mutex_guard g(m->get_mutex());
            m->get_data().line_up = true;
            auto& c = m->get_connection(1)->get_data();
            c.vpi = 0;
            c.vci = 100;
            c.type = qv::zel::dsl::mer;
            c.encapsulation = 1;
            c.enabled = true;
            c.state = qv::zel::dsl::conn_connected;
            c.connect_time = clock_now - 90;
            c.total_uptime = 3600;
            qv::zel::interface::data& entry = *m->get_connection(1)->entry();
            lum::os::mutex_guard held(entry.lock);
            entry.live_address.set_address("10.64.1.2");
        }
        ASSERT_EQ(table.rows(), 2u);
        cell const connected[] = {
            {__LINE__, 2, 0},
            {__LINE__, 3, 100},
            {__LINE__, 4, qv::zel::dsl::mer},
            {__LINE__, 5, 1},
            {__LINE__, 6, 2},
            {__LINE__, 7, 9000},             // 90 s
            {__LINE__, 8, 369000},           // 3600 s before and 90 s now
            {__LINE__, 9, inet_addr("10.64.1.2")},
        };
        for (auto const& c : connected)
            EXPECT_EQ(cell_value(table, 1, c.column), c.value) << "row at line " << c.line;

        // the line up, connection 0 disabled: down, no times of its own, no address
        cell const down[] = {
            {__LINE__, 5, 0},
            {__LINE__, 6, 0},
            {__LINE__, 7, 0},
            {__LINE__, 8, 0},
            {__LINE__, 9, 0},
        };
        for (auto const& c : down)
            EXPECT_EQ(cell_value(table, 0, c.column), c.value) << "row at line " << c.line;

        // connecting: the stored total only, and the address it has
        {
            lum::os::mutex_guard g(m->get_mutex());
            m->get_connection(1)->get_data().state = qv::zel::dsl::conn_connecting;
        }
        EXPECT_EQ(cell_value(table, 1, 6), 1u);
        EXPECT_EQ(cell_value(table, 1, 7), 0u);
        EXPECT_EQ(cell_value(table, 1, 8), 360000u);
        EXPECT_EQ(cell_value(table, 1, 9), inet_addr("10.64.1.2"));

        // the global state: every enabled connection connected, as the
        // manager's evaluation found it
        ASSERT_EQ(m->connection_error_state(), 2);
        EXPECT_FALSE(source.connections_up());
        {
            lum::os::mutex_guard g(m->get_mutex());
            m->get_connection(1)->get_data().state = qv::zel::dsl::conn_connected;
        }
        ASSERT_EQ(m->connection_error_state(), 1);
        EXPECT_TRUE(source.connections_up());
    });
}

}  // namespace
