// The DSL module manager: on units whose factory data names the DSL
// module (module 9) the modem is a board of its own behind an internal
// Ethernet link.  The manager powers it, sets the link up, polls it over
// the command protocol (binary_parser), keeps the line status, drives the
// signal LED, relays the module's PPP syslog lines, raises the line and
// connection events, and owns the list of PVC connections.
//
// Poll cycle after a hello: the base MAC address once per process, the
// configuration (compared, and written when it differs), the version;
// then at every poll the line statistics, the network state and the DNS
// servers of each PPP connection that needs them.
//
// Threads.  The parser's notifications, the replies, the one-second timer
// and the syslog relay run on the shared event loop's thread ("core").
// The life-cycle calls run on the main or monitor thread; the web, SNMP
// and DNP3 threads call the state answers, get_mutex, update_state,
// config_change, command_passthrough and the connection list.
// Locks: the data lock (get_mutex, recursive) guards the connection
// list, the interface slots, the line data and the pass-through; it is
// never held while the loop's guard is taken (the loop thread may be
// waiting for it), so nothing that starts, stops or wakes the parser
// runs under it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/socket.h"
#include "qv/zel/dsl/binary_parser.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/data.h"
#include "qv/zel/dsl/notifier.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::dsl {

// The link's fixed Ethernet addresses: the maker's organisationally
// unique identifier (locally administered) and fe:fe:fd on the router's
// side, fe:fe:fa on the module's (what its firmware uses).
inline constexpr unsigned char maker_oui[3] = {0x02, 0x51, 0x56};
inline constexpr unsigned char router_link_tail[3] = {0xfe, 0xfe, 0xfd};
inline constexpr unsigned char module_link_tail[3] = {0xfe, 0xfe, 0xfa};
// "xx:xx:xx:xx:xx:xx" of the OUI and a tail.
std::string link_address(unsigned char const (&tail)[3]);

class manager : public lum::async::client, private parser_owner {
public:
    // What the outstanding request is for.
    enum operations : int {
        no_operation = 0,
        upgrade = 1,            // "tftp -g ..." of a module image
        mac_read = 2,           // "cat /proc/nvram/BaseMacAddr"
        mac_rewrite = 3,
        config_read = 4,        // 'r'
        config_write = 5,       // 'w'
        version_read = 6,       // 'v'
        line_statistics = 7,    // "adsl info --show"
        ppp_dns = 8,            // "cat /var/fyi/sys/dns_<name>"
        network_state = 9,      // 'n'
        passthrough = 10,
    };
    enum passthrough_states : int {
        passthrough_none = 0,
        passthrough_waiting = 1,    // for the next poll
        passthrough_running = 2,
        passthrough_finished = 3,
    };

    // Waits of callers and of the loop thread, in microseconds (tests
    // shorten them).
    struct timing {
        unsigned long passthrough_wait_us = 1000000;   // one of ten waits for output
        unsigned long update_wait_us = 2000000;        // update_state's wait for the poll
        unsigned long power_off_delay_us = 3000000;    // while the module writes its flash
        unsigned long tftpd_pause_us = 1000000;        // for the TFTP server to come up
    };

    static constexpr int max_connections = 8;
    static constexpr int timer_ms = 1000;              // the manager's own timer
    static constexpr int blink_ms = 200;
    static constexpr int command_timeout_ms = 10000;   // a command's reply
    static constexpr int upgrade_timeout_ms = 60000;
    static constexpr int syslog_port = 10514;
    static constexpr int restart_after_s = 90;         // unreachable while powered

    // On the arena's shared loop; a test may give another loop.
    explicit manager(arena& a);
    manager(arena& a, lum::async::core& loop);
    ~manager() override;
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    // ---- life cycle (main and monitor threads)
    void update(bool second);
    void finalise();
    void import();
    // False (with its line) when the module is not powered.
    bool post();
    void start();
    // The periodic check: power, restarts, connections, the events.
    void check();
    void interface_event(interface::data& entry, unsigned long bits);
    // Powers the module off and freezes everything until the next start.
    void shutdown_module();
    void status_logging(std::ostream& out);

    // ---- state answers (any thread)
    // 0 not powered, 2 unreachable or line down, 1 up.
    int error_state();
    // 0 not powered, 1 every enabled connection connected, 2 not.
    int connection_error_state();
    // The connections changed: the events run at the next check.
    void connection_state_change();

    // ---- the web pages, SNMP and DNP3
    lum::os::mutex& get_mutex() { return lock_; }
    // The line data; read and changed under get_mutex().
    data& get_data() { return line_; }
    // A fresh poll when the module is idle; waits up to 2 s for it.  Not
    // under get_mutex().
    void update_state();
    // Read, compare and rewrite the module's configuration at the next poll.
    void config_change();
    // Checks the module image at `path` (signature, digest), unpacks its
    // payload into "/tmp/dsl-upgrade.img" for the module to fetch, deletes
    // the upload and wakes the parser; false, the upload kept, on any
    // failure.  Runs on the caller's thread.
    bool perform_upgrade(char const* path);
    // Writes "/tmp/dsl-config", the document the settings call for;
    // false when it or "/etc/dsl-base" could not be opened.
    bool build_config();
    // Runs one command line on the module and copies its output to out;
    // busy, unavailable and error as "<name>: processor ..." lines.
    void command_passthrough(char const* name, std::string& command, std::ostream& out);
    int count_connections();
    // Under get_mutex(); none for n outside the list.
    connection* get_connection(int n);
    // A new connection, appended and started: its position, or -1 when
    // the list is full.  Its records take an index no connection holds;
    // the next save numbers them by position.
    int add_connection();
    // Destroys connection n (its entry released); the later ones move
    // down one place.
    void remove_connection(int n);

    // ---- the connections' calls (under the data lock)
    // The DSL entry of the preferred slot when free, else the first free
    // one; none when all are claimed.
    interface::data* claim_interface(int slot);
    // Puts a claimed DSL entry back: the sub-interface down, its DHCP
    // client stopped, the entry off and inactive.
    void release_interface(interface::data* entry);
    // Creates the sub-interface "veth0.<n>".
    void add_virtual_interface(int n);
    // Enabled Ethernet-framed connections (PPPoE, MER, bridged) among the
    // first n of the list.
    int count_ether_connects(int n);

    // ---- the line (event-loop thread)
    void dsl_up();
    void dsl_down();

    // ---- for tests
    binary_parser& get_parser() { return parser_; }
    void set_connection_maker(connection_maker maker);
    // The default records the events (recording_notifier).
    void set_notifier(std::unique_ptr<notifier> n);
    notifier& get_notifier() { return *notifier_; }
    void set_timing(timing const& t) { timing_ = t; }
    operations current_operation() const { return operation_; }
    bool powered() const { return powered_; }
    bool is_shut_down() const { return shut_down_; }
    int unreachable_seconds() const { return unreachable_seconds_; }
    // The DSL entry in the slot (40 + slot), or none while a connection
    // holds it.
    interface::data* slot(int n);

    // ---- the loop's calls: the one-second timer and the syslog relay
    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

private:
    // The parser's calls.
    void notify(parser_notifications what) override;
    void data_received(std::string& payload) override;

    void setup_link();
    void open_relay();
    void module_power_on();
    void module_power_off();
    void module_power_restart();

    void on_hello();
    void poll();
    void on_finished();
    void process_line(std::string& line);
    void process_version_line(std::string& payload);
    void process_adsl_stats_line(std::string& line);
    void process_upgrade_line(std::string& line);
    void process_mac_line(std::string& line);
    void process_passthrough_line(std::string& line);
    // The module's configuration: the read's frames into
    // "/tmp/dsl-config-now" (the first truncates, the others append), the
    // compare with the built document, and the write's reply.
    void process_config_read(std::string& payload);
    void config_compare();
    void process_config_write_line(std::string& line);
    // The next connection whose PPP DNS servers are to be read; empty
    // for none.
    std::string need_ppp_dns();
    void sanity_check();
    void evaluate_bridge();
    void handle_events();
    void relay(std::string const& datagram);
    void stop_tftpd(bool verbose);
    // Starts the request; no_operation when it could not be sent.
    void started(bool sent, operations op);
    void set_led(unsigned char mode);
    void blink(int sync_down, bool all_up);
    std::size_t connection_limit() const;
    int unused_index() const;

    // ---- resources
    arena& arena_;
    lum::async::core& loop_;
    binary_parser parser_;
    std::vector<std::unique_ptr<connection>> connections_;   // in index order
    lum::configs::element connection_count_;                  // "dsl-conn-count"
    std::array<interface::data*, max_connections> slots_{};   // none while claimed
    connection_maker make_connection_;
    std::unique_ptr<notifier> notifier_;
    timing timing_;

    // ---- flags shared between threads
    std::atomic<bool> shut_down_{false};
    std::atomic<bool> config_check_wanted_{false};
    std::atomic<bool> restart_wanted_{false};
    std::string pending_image_;                 // under the loop's guard
    bool version_read_ = false;                 // loop thread
    bool mac_compared_ = false;                 // loop thread, once per process
    std::atomic<bool> event_pending_{false};
    std::uint32_t check_count_ = 0;             // monitor thread
    std::atomic<operations> operation_{no_operation};
    int line_count_ = 0;                        // loop thread
    int dns_index_ = -1;                        // loop thread; -1 none
    process command_;
    std::atomic<bool> powered_{false};
    std::atomic<int> unreachable_seconds_{0};
    std::string line_buffer_;                   // reply text not split into lines yet
    bool blink_toggle_ = false;                 // loop thread
    int blink_step_ = 0;
    std::string passthrough_text_;              // under the data lock
    passthrough_states passthrough_state_ = passthrough_none;   // under the data lock
    bool print_sync_rates_ = false;             // loop thread
    lum::os::event::condition passthrough_condition_;
    lum::tcpip::socket syslog_socket_{"sysskt"};
    lum::tcpip::socket local_log_;
    std::atomic<bool> update_waiting_{false};
    lum::os::event::condition update_condition_;
    lum::os::mutex update_lock_;
    lum::os::mutex lock_;                       // the data lock
    data line_;
};

}  // namespace qv::zel::dsl
