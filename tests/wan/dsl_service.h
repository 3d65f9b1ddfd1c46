// A DSL manager of the test's own on a service of its own: the unit is a
// Sarn (Brevo board, DSL module) whose factory data the test shapes, the
// service makes no manager itself (module id 0 to it), and the test's
// manager runs on a loop that the test turns (loop_driver) or on a
// threaded loop of its own.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "daemon/own_service.h"
#include "lum/platform/factory_model.h"
#include "lum/platform/hardware_sim.h"
#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/service.h"
#include "wan/dsl_support.h"

namespace lum::test::dsl {

namespace factory = lum::platform::factory_model;
namespace board = lum::platform::hardware::sim;

// The Sarn Rev2 unit with the given boot loader, seen by the service as
// a unit without a module.
inline own_service_options sarn_unit(std::string const& boot_loader = "B233") {
    own_service_options o;
    o.before = [boot_loader] {
        factory::load("/etc/sim/boards/sarn-rev2");
        factory::set_number(40, 0);
        factory::set_bootloader(boot_loader);
        board::reset();
    };
    return o;
}

// Short waits of the manager's callers.
inline qv::zel::dsl::manager::timing quick_manager_timing() {
    qv::zel::dsl::manager::timing t;
    t.passthrough_wait_us = 1000000;
    t.update_wait_us = 2000000;
    t.power_off_delay_us = 1000;
    t.tftpd_pause_us = 1000;
    return t;
}

// A connection double: what the manager tells it, and its settings (its
// records are registered, its interface entry never claimed).
class connection_double : public qv::zel::dsl::connection {
public:
    connection_double(qv::zel::arena& a, qv::zel::dsl::manager& m, int index)
        : connection(a, m, index), index(index) {}
    void update() override { ++updates; }
    void finalise(int position) override { finalised_at = position; }
    void start() override { ++starts; }
    void check() override { ++checks; }
    void interface_event(qv::zel::interface::data&, unsigned long bits) override {
        events.push_back(bits);
    }
    bool RequireRestart() override { return restart; }
    void process_line(qv::zel::dsl::line_kinds kind, int number, std::string const& line) override {
        lines.push_back(std::to_string(kind) + ":" + std::to_string(number) + ":" + line);
    }
    void request_ppp_dns_servers(std::string& name) override {
        name = dns_name;
        dns_name.clear();
    }
    void dsl_up() override { ++ups; }
    void dsl_down() override { ++downs; }
    bool connected() const override { return is_connected; }
    void status_logging(std::ostream& out) override {
        if (on)
            out << "STATUS: DSL: conn" << index << ": state " << (is_connected ? "up" : "down")
                << std::endl;
    }
    bool enabled() const override { return on; }
    void set_enabled(bool e) override { on = e; }
    int type() const override { return kind; }
    int vpi() const override { return path_vpi; }
    int vci() const override { return path_vci; }

    int index;
    bool on = false;
    int kind = qv::zel::dsl::pppoe;
    int path_vpi = qv::zel::dsl::default_vpi;
    int path_vci = qv::zel::dsl::default_vci;
    bool is_connected = false;
    bool restart = false;
    std::string dns_name;
    int updates = 0, starts = 0, checks = 0, ups = 0, downs = 0;
    int finalised_at = -1;
    std::vector<unsigned long> events;
    std::vector<std::string> lines;
};

// Makes doubles and keeps a pointer to each (owned by the manager's list).
struct doubles {
    std::vector<connection_double*> made;
    qv::zel::dsl::connection_maker maker() {
        return [this](qv::zel::arena& a, qv::zel::dsl::manager& m, int index) {
            auto c = std::make_unique<connection_double>(a, m, index);
            made.push_back(c.get());
            return c;
        };
    }
};

// The LED's mode after each change of the signal LED's pins (6 the
// first colour, 7 the second), with the board's time in milliseconds.
struct led_change {
    long ms;
    int mode;
    bool operator==(led_change const& o) const { return ms == o.ms && mode == o.mode; }
};
inline std::ostream& operator<<(std::ostream& out, led_change const& c) {
    return out << c.mode << "@" << c.ms;
}

inline std::vector<led_change> signal_led_changes(std::uint64_t from_us = 0) {
    constexpr std::size_t data_register = 0xE608;
    constexpr unsigned first_pin = 6, second_pin = 7;
    std::vector<led_change> out;
    int mode = -1;
    for (auto const& w : board::register_writes()) {
        if (w.offset != data_register)
            continue;
        bool const first = w.value >> first_pin & 1, second = w.value >> second_pin & 1;
        int const now = first && !second ? 3 : second && !first ? 2 : !first && !second ? 0 : 1;
        long const ms = static_cast<long>(w.time / 1000);
        if (now == mode)
            continue;
        mode = now;
        if (w.time < from_us)
            continue;
        // Two writes make one change: the last state at one time counts.
        if (!out.empty() && out.back().ms == ms)
            out.back().mode = now;
        else
            out.push_back({ms, now});
    }
    // a transient state undone at the same moment leaves no change
    std::vector<led_change> merged;
    for (auto const& c : out)
        if (merged.empty() || merged.back().mode != c.mode)
            merged.push_back(c);
    return merged;
}

// The simulated module holds the document the manager builds now, so
// that its first read compares equal and nothing is written.
inline void give_module_our_document(qv::zel::dsl::manager& m) {
    if (!m.build_config())
        return;
    std::ifstream in("/tmp/dsl-config", std::ios::binary);
    std::string const document((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    fake_module::get().set("\"config\": " + quoted(document));
}

inline constexpr char const* mac_read = "c:cat /proc/nvram/BaseMacAddr";
inline constexpr char const* statistics = "c:adsl info --show";
// The Sarn Rev2 board's factory MAC address 0.
inline constexpr char const* factory_mac0 = "02 00 5e 10 00 01";

// A manager of the test's own on a loop the test turns (the test's
// thread is its loop thread).
struct rig {
    using binary_parser = qv::zel::dsl::binary_parser;

    explicit rig(qv::zel::service& s) : arena(s.get_arena()), m(arena, loop.loop()) {
        loop.add(m.get_parser());
        loop.add(m);
        m.set_timing(quick_manager_timing());
    }
    ~rig() {
        loop.remove(m);
        loop.remove(m.get_parser());
    }

    binary_parser& parser() { return m.get_parser(); }

    // The module answers at once in loop time: whatever is under way on
    // the connection is finished before the loop time moves on.
    void answered() {
        loop.settle(
            [&] {
                auto const s = parser().state();
                return s == binary_parser::closed || s == binary_parser::ready;
            },
            300);
    }
    // Loop time passes in steps of 100 ms until `done`.
    template <typename F>
    bool run_until(F done, int loop_limit_ms = 60000) {
        for (int t = 0; t <= loop_limit_ms; t += 100) {
            answered();
            if (done())
                return true;
            loop.advance(100);
        }
        return done();
    }
    // Requests the module received since its reset.
    bool received(std::string const& key, std::size_t times = 1) {
        auto const r = fake.received();
        return static_cast<std::size_t>(std::count(r.begin(), r.end(), key)) >= times;
    }
    // Started, connected and greeted.  Unless the test says otherwise the
    // module holds the document the manager builds, so that no write (and
    // no restart of the module) comes between the polls.
    void start() {
        if (module_holds_our_document)
            give_module_our_document(m);
        m.start();
        ASSERT_TRUE(run_until([&] { return parser().state() == binary_parser::ready; }, 10000))
            << fake.status();
    }
    void set_lan_mac(std::string const& text) {
        auto* lan = arena.interface_registry.find_interface(qv::zel::interface::LAN);
        ASSERT_TRUE(lan);
        unsigned b[6];
        std::sscanf(text.c_str(), "%x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        lum::os::mutex_guard g(lan->lock);
        for (int i = 0; i < 6; ++i)
            lan->live_mac[static_cast<std::size_t>(i)] = static_cast<unsigned char>(b[i]);
    }

    // The connection list made of doubles at read pass 1, with the
    // stored count (none: the record left as it is).
    std::vector<connection_double*>& with_connections(char const* count) {
        m.set_connection_maker(made.maker());
        if (count)
            arena.config.get("dsl-conn-count")->set(count);
        m.update(false);
        return made.made;
    }

    bool module_holds_our_document = true;
    fake_module& fake = fake_module::get();
    loop_driver loop;
    qv::zel::arena& arena;
    doubles made;   // outlives the manager, which keeps its maker
    qv::zel::dsl::manager m;
};

inline void fresh_module() { fake_module::get().reset(); }

}  // namespace lum::test::dsl
