/*
 * Runs the DSL module: switches its power, sends it one request at a time through the parser and
 * keeps the list of connections. poll picks the next request and started notes it in operation_;
 * data_received and process_line route the reply by that value, and on_finished ends the request
 * or chains the next. check looks after power, restarts and events. lock_ covers the line data,
 * the connections and the passthrough text, which other threads use too. update needs two passes,
 * first to make the connections and then to update them.
 */
#include "qv/zel/dsl/manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/held_lock.h"
#include "qv/zel/dsl/line_status.h"
#include "qv/zel/dsl/virtual_interface.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/read_line.h"
#include "qv/zel/root_services.h"

namespace qv::zel::dsl {

namespace {

constexpr char const* connection_count_key = "dsl-conn-count";
constexpr char const* no_connections = "-1";
// The boot loaders after 2.33 power the module themselves.
constexpr unsigned powering_loader_major = 2;
constexpr unsigned powering_loader_minor = 33;

constexpr char const* entry_name = "DSL";
constexpr char const* entry_device = "xxx";   // until a connection gives it one

constexpr char const* tftpd = "/bin/tftpd";
constexpr char const* tftpd_start = "/bin/tftpd 10.255.255.254 10.255.255.253 &";
constexpr char const* mac_command = "cat /proc/nvram/BaseMacAddr";
constexpr char const* statistics_command = "adsl info --show";
constexpr char const* dns_command = "cat /var/fyi/sys/dns_";
constexpr char const* flashing_line = "Flashing root file system and kernel";
constexpr char const* who = "DSL";
constexpr int factory_lan_mac = 0;   // factory MAC address number of the LAN
constexpr int no_dns_index = -1;

// "%02x" of six bytes with the separator between them.
std::string mac_text(unsigned char const* mac, char separator) {
    // Six bytes of two digits, five separators and the closing null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x%c%02x%c%02x%c%02x%c%02x%c%02x", mac[0], separator,
                  mac[1], separator, mac[2], separator, mac[3], separator, mac[4], separator,
                  mac[5]);
    return text;
}

}  // namespace

// Both ends of the link share the first three bytes and differ in the tail.
std::string link_address(unsigned char const (&tail)[3]) {
    unsigned char const mac[6] = {maker_oui[0], maker_oui[1], maker_oui[2],
                                  tail[0],      tail[1],      tail[2]};
    return mac_text(mac, ':');
}

manager::manager(arena& a) : manager(a, a.shared_loop()) {}

manager::manager(arena& a, lum::async::core& loop)
    : arena_(a),
      loop_(loop),
      parser_(loop, *this),
      connection_count_(a.config, connection_count_key, no_connections),
      make_connection_(make_connection),
      notifier_(std::make_unique<recording_notifier>()),
      line_(a.config) {
    loop_.insert_client(*this);
    if (a.factory.IsBootloaderNewerThan(powering_loader_major, powering_loader_minor)) {
        std::cout << "DSL: bootloader started the DSL module" << std::endl;
        // With powered_ set here, module_power_on later finds the module on and neither powers it
        // nor starts the parser a second time.
        powered_ = true;
        parser_.start();
    }
    auto& registry = a.interface_registry;
    for (int n = 0; n < max_connections; ++n) {
        int const id = interface::DSL_FIRST + n;
        // The entries are registered up front and inactive; a connection takes one with
        // claim_interface, which leaves its slot null.
        slots_[static_cast<std::size_t>(n)] = registry.register_interface(
            id, entry_name, entry_device, interface::interface_class::wan, false);
        registry.set_active(id, false);
    }
}

manager::~manager() {
    // Leaving the loop comes first, before the sockets and connections that its calls would use
    // are taken apart.
    loop_.remove_client(*this);
    syslog_socket_.close();
    local_log_.close();
    lum::os::mutex_guard g(lock_);
    // The loop below deletes just the entries found in their slots, so the connections go first:
    // one that hands its entry back through release_interface still gets it deleted.
    connections_.clear();
    for (int n = 0; n < max_connections; ++n)
        if (slots_[static_cast<std::size_t>(n)])
            arena_.interface_registry.delete_interface(interface::DSL_FIRST + n);
}

void manager::set_connection_maker(connection_maker maker) {
    // The new maker serves connections made from now on; those in the list stay as they are.
    lum::os::mutex_guard g(lock_);
    make_connection_ = std::move(maker);
}

void manager::set_notifier(std::unique_ptr<notifier> n) { notifier_ = std::move(n); }

// Null for a number out of range and also while a connection holds the entry.
interface::data* manager::slot(int n) {
    lum::os::mutex_guard g(lock_);
    return n >= 0 && n < max_connections ? slots_[static_cast<std::size_t>(n)] : nullptr;
}

// ---------------------------------------------------------------- life cycle

std::size_t manager::connection_limit() const {
    // Text that is no number reads as 0, and a count above max_connections is cut down to it.
    long const stored = std::strtol(connection_count_.peek(), nullptr, 10);
    if (stored <= 0)
        return 0;   // also the default "-1" and a record that is no number
    return static_cast<std::size_t>(std::min<long>(stored, max_connections));
}

void manager::update(bool second) {
    lum::os::mutex_guard g(lock_);
    line_.update();
    if (!second) {
        std::size_t const wanted = connection_limit();
        // Counting starts at the present size, so a repeated first pass adds just the missing
        // connections.
        for (std::size_t i = connections_.size(); i < wanted; ++i)
            connections_.push_back(make_connection_(arena_, *this, static_cast<int>(i)));
        return;
    }
    for (auto& c : connections_)
        c->update();
    // Runs after the connections are updated, since it compares their enabled flags and circuit
    // numbers.
    sanity_check();
}

void manager::finalise() {
    {
        lum::os::mutex_guard g(lock_);
        line_.finalise();
        // A connection is written under its place in the list, not its old index: when the middle
        // one of three has been removed, the last is finalised as 1. The numbers then run from 0
        // without gaps, as update makes them from the count.
        for (std::size_t i = 0; i < connections_.size(); ++i)
            connections_[i]->finalise(static_cast<int>(i));
        connection_count_.formatted_set("%d", static_cast<int>(connections_.size()));
        sanity_check();
    }
    // sanity_check may just have disabled a connection, so the bridge is judged after it.
    evaluate_bridge();
}

void manager::import() {
    lum::os::mutex_guard g(lock_);
    // The first pass's limit: connections past the eighth could never run.
    std::size_t const wanted = connection_limit();
    // Connections already in the list are kept and count towards the limit; the new ones are not
    // started here.
    while (connections_.size() < wanted)
        connections_.push_back(
            make_connection_(arena_, *this, static_cast<int>(connections_.size())));
}

bool manager::post() {
    if (!arena_.unit->ModulePower()) {
        std::cout << "DSL: POST failed - module not powered" << std::endl;
        return false;
    }
    return true;
}

void manager::setup_link() {
    lum::platform::load_module("qvveth", "");
    std::string const router = link_address(router_link_tail);
    std::string const module = link_address(module_link_tail);
    // The order matters: the bridge exists before its ports are added, and eth1 is down while its
    // hardware address changes. A forward delay of 0 lets the ports pass traffic at once. The /30
    // network has two host addresses, one for each end, and the fixed ARP entry makes the module
    // reachable without an ARP reply.
    std::string const commands[] = {
        "brctl addbr br1",
        "ifconfig eth1 down",
        "ifconfig eth1 hw ether " + router,
        "ifconfig eth1 0.0.0.0 promisc up",
        "ifconfig veth0 0.0.0.0 promisc up",
        "brctl addif br1 eth1",
        "brctl addif br1 veth0",
        "brctl setfd br1 0",
        "brctl setageing br1 0",
        "ifconfig br1 up",
        "ifconfig veth0.c 10.255.255.254/30",
        "arp -s 10.255.255.253 " + module,
    };
    for (auto const& c : commands)
        command_.start(c.c_str());
}

void manager::start() {
    setup_link();
    // Undoes an earlier shutdown_module; while the flag is set, check and module_power_restart do
    // nothing.
    shut_down_ = false;
    bool enabled;
    {
        // The flag is copied so that the lock is not held by this method over the power calls,
        // which may delay.
        lum::os::mutex_guard g(lock_);
        enabled = line_.enabled;
    }
    // The off branch matters too: a module that the boot loader started is switched off here when
    // the settings disable it.
    if (enabled)
        module_power_on();
    else
        module_power_off();
    set_timeout(timer_ms);
    open_relay();
    {
        lum::os::mutex_guard g(lock_);
        for (auto& c : connections_)
            c->start();
    }
    // Comes after the connections have started, so the bridge follows their state at that point.
    evaluate_bridge();
}

void manager::open_relay() {
    // The guard keeps the loop off the sockets while they are replaced, and closing them first
    // lets start run more than once. The two halves are tried separately, so a failure of one
    // leaves the other open.
    lum::async::core::guard g(loop_);
    syslog_socket_.close();
    local_log_.close();
    // Without the relay the module is still polled: a failure here is
    // reported and start-up goes on.
    try {
        syslog_socket_.open(lum::tcpip::ipv4, lum::tcpip::udp);
        syslog_socket_.set_nonblocking(true);
        // Address 0 takes datagrams sent to any local address of the router.
        syslog_socket_.bind(lum::tcpip::address(0ul, syslog_port));
    } catch (lum::tcpip::error const& e) {
        syslog_socket_.close();
        std::cout << "DSL: module syslog relay unavailable: " << e.reason() << std::endl;
    }
    try {
        local_log_.open(lum::tcpip::local, lum::tcpip::udp);
        local_log_.set_nonblocking(true);
        lum::tcpip::address_local log;
        log.set_address("/dev/log");
        // Connected for real, so that a missing receiver shows now.
        if (::connect(local_log_.get_fd(), log.get_sockaddr(), log.get_sockaddr_len()) != 0)
            throw lum::tcpip::error("connect /dev/log");
    } catch (lum::tcpip::error const& e) {
        local_log_.close();
        std::cout << "DSL: module syslog relay unavailable: " << e.reason() << std::endl;
    }
}

void manager::check() {
    if (shut_down_)
        return;
    bool enabled;
    {
        lum::os::mutex_guard g(lock_);
        enabled = line_.enabled;
    }
    // A power change ends this check: the restart, the connections and the events wait for the
    // next one, so a module just switched on is not restarted in the same call.
    if (enabled != powered_) {
        if (enabled)
            module_power_on();
        else
            module_power_off();
        return;
    }
    {
        lum::os::mutex_guard g(lock_);
        for (auto& c : connections_)
            if (c->RequireRestart())
                restart_wanted_ = true;
    }
    // Reading and clearing in one step keeps a request made just afterwards for the next check,
    // and several requests before it give one restart. A failed configuration read or write also
    // sets this flag.
    if (restart_wanted_.exchange(false)) {
        module_power_restart();
        unreachable_seconds_ = 0;
    }
    {
        lum::os::mutex_guard g(lock_);
        for (auto& c : connections_)
            c->check();
    }
    constexpr std::uint32_t events_every = 5;
    // Events are handled at once when one is pending, otherwise at counts 0, 5, 10 and so on.
    // Checks that returned early above are not counted.
    if (event_pending_.exchange(false) || check_count_ % events_every == 0)
        handle_events();
    ++check_count_;
}

void manager::interface_event(interface::data& entry, unsigned long bits) {
    if (entry.id < interface::DSL_FIRST || entry.id > interface::DSL_LAST)
        return;
    {
        // The event goes to every connection without matching the entry here; the lock is dropped
        // again before connection_state_change.
        lum::os::mutex_guard g(lock_);
        for (auto& c : connections_)
            c->interface_event(entry, bits);
    }
    connection_state_change();
}

void manager::shutdown_module() {
    module_power_off();
    // Set after the power is off; from then on check does not switch the module back on, even if
    // the settings still enable it.
    shut_down_ = true;
    set_timeout(0);
}

int manager::count_connections() {
    lum::os::mutex_guard g(lock_);
    return static_cast<int>(connections_.size());
}

connection* manager::get_connection(int n) {
    lum::os::mutex_guard g(lock_);
    if (n < 0 || static_cast<std::size_t>(n) >= connections_.size())
        return nullptr;
    // The manager keeps ownership: the pointer ends with the connection, for example in
    // remove_connection.
    return connections_[static_cast<std::size_t>(n)].get();
}

// One above the highest index in use, so gaps are not filled: indexes 0 and 2 give 3. The caller
// holds the lock.
int manager::unused_index() const {
    int next = 0;
    for (auto const& c : connections_)
        next = std::max(next, c->index() + 1);
    return next;
}

int manager::add_connection() {
    lum::os::mutex_guard g(lock_);
    if (connections_.size() >= max_connections)
        return -1;
    connections_.push_back(make_connection_(arena_, *this, unused_index()));
    connections_.back()->start();
    // This is the place in the list, which get_connection and remove_connection take, not the
    // index: with indexes 0 and 2 present, the new connection has index 3 but place 2.
    return static_cast<int>(connections_.size()) - 1;
}

void manager::remove_connection(int n) {
    lum::os::mutex_guard g(lock_);
    if (n < 0 || static_cast<std::size_t>(n) >= connections_.size())
        return;
    // Later connections move down one place, so a place number kept from before may now mean
    // another connection.
    connections_.erase(connections_.begin() + n);
}

interface::data* manager::claim_interface(int slot) {
    lum::os::mutex_guard g(lock_);
    auto take = [this](int n) {
        interface::data* entry = slots_[static_cast<std::size_t>(n)];
        slots_[static_cast<std::size_t>(n)] = nullptr;
        return entry;
    };
    // The asked-for slot is a preference: when it is taken or out of range, the first free entry
    // is given instead, and null when none is left. A taken entry belongs to the caller until
    // release_interface.
    if (slot >= 0 && slot < max_connections && slots_[static_cast<std::size_t>(slot)])
        return take(slot);
    for (int n = 0; n < max_connections; ++n)
        if (slots_[static_cast<std::size_t>(n)])
            return take(n);
    return nullptr;
}

void manager::release_interface(interface::data* entry) {
    lum::os::mutex_guard g(lock_);
    int const n = entry ? static_cast<int>(entry->id) - interface::DSL_FIRST : -1;
    // A null entry gives -1 and fails here. A filled slot means that an entry is already there, so
    // a second release is refused before any command runs.
    if (n < 0 || n >= max_connections || slots_[static_cast<std::size_t>(n)]) {
        std::cout << "DSL: release of " << n << " failed." << std::endl;
        return;
    }
    // The device is brought down and its DHCP client ended before the entry can be claimed again.
    std::string const down = "ifconfig veth0." + std::to_string(n) + " down";
    command_.start(down.c_str());
    std::string const pid_file = "/var/run/dhcpcd-veth0." + std::to_string(n) + ".pid";
    if (kill_process_by_pid_file(pid_file.c_str(), true))
        std::remove(pid_file.c_str());
    slots_[static_cast<std::size_t>(n)] = entry;
    // The entry's own lock is taken inside lock_; code that needs both has to keep this order to
    // avoid a deadlock.
    lum::os::mutex_guard e(entry->lock);
    entry->mode = interface::MODE_OFF;
    entry->active = false;
}

// The qualified name picks the free function; without it the member would call itself.
void manager::add_virtual_interface(int n) { dsl::add_virtual_interface(n); }

int manager::count_ether_connects(int n) {
    lum::os::mutex_guard g(lock_);
    int count = 0;
    // Looks at the first n places only: with pppoe, a type not listed below and bridged, all
    // enabled, n = 2 gives 1 and n = 3 gives 2.
    for (std::size_t i = 0; i < connections_.size() && static_cast<int>(i) < n; ++i) {
        auto const& c = *connections_[i];
        if (c.enabled() && (c.type() == pppoe || c.type() == mer || c.type() == bridged))
            ++count;
    }
    return count;
}

// ---------------------------------------------------------------- module power

void manager::module_power_on() {
    if (!powered_) {
        arena_.unit->PowerOnModule();
        parser_.start();
    }
    powered_ = true;
}

void manager::module_power_off() {
    if (powered_) {
        // The parser stops before the power goes, so it is not left talking to a dead module.
        parser_.stop();
        powered_ = false;
    }
    int state;
    {
        lum::os::mutex_guard g(lock_);
        state = line_.module_state;
    }
    // A module that writes its flash gets a moment to finish.
    if (state == upgrading || state == applying_config || operation_ == config_write)
        lum::os::delay(timing_.power_off_delay_us);
    // Called even when powered_ was already false, which brings the hardware to the off state at
    // start.
    arena_.unit->PowerOffModule();
}

void manager::module_power_restart() {
    if (shut_down_)
        return;
    parser_.stop();
    // Unlike module_power_on, this does not look at powered_, so the call reaches a module that is
    // already on.
    arena_.unit->PowerOnModule();
    parser_.start();
    powered_ = true;
}

// ---------------------------------------------------------------- the web's calls

void manager::update_state() {
    {
        lum::async::core::guard g(loop_);
        // With a request under way or the parser in error there is nothing to wait for here, and
        // the caller goes on with the data already held.
        if (operation_ != no_operation || parser_.error_state())
            return;
        // Held until the wait releases it, so the poll's end cannot come
        // before the wait.
        update_lock_.lock();
        update_waiting_ = true;
        parser_.wake_up();
    }
    // Waits until on_finished signals the end of the network state, or the time runs out. The loop
    // guard is gone by now, because the loop must run for that signal to come.
    update_condition_.wait(timing_.update_wait_us, &update_lock_);
    update_waiting_ = false;
    update_lock_.unlock();
}

void manager::config_change() {
    lum::async::core::guard g(loop_);
    // Set before the wake-up, so the poll that follows finds it.
    config_check_wanted_ = true;
    parser_.wake_up();
}


void manager::command_passthrough(char const* name, std::string& command, std::ostream& out) {
    constexpr int idle_waits = 10;
    lum::os::mutex_guard g(lock_);
    // A command moves from waiting (poll has not taken it) to running and finished, then back to
    // none. passthrough_text_ first carries the command and then its output, so there is room for
    // one caller at a time.
    if (passthrough_state_ == passthrough_waiting || passthrough_state_ == passthrough_running) {
        out << name << ": processor busy" << std::endl;
        return;
    }
    if (parser_.error_state()) {
        out << name << ": processor unavailable" << std::endl;
        return;
    }
    passthrough_text_ = command;
    passthrough_state_ = passthrough_waiting;
    {
        // The loop may be waiting for this lock while the guard waits for
        // the loop.
        held_lock::released r(lock_);
        parser_.wake_up();
    }
    int idle = 0;
    for (;;) {
        if (passthrough_state_ == passthrough_running ||
            passthrough_state_ == passthrough_finished) {
            std::string output;
            // The output is taken under the lock but written without it, so a slow stream does not
            // hold up the loop.
            output.swap(passthrough_text_);
            if (!output.empty()) {
                held_lock::released r(lock_);
                out << output << std::flush;
            }
        }
        // The state is none here when on_hello has reset it: the module started anew, and no end
        // of the command will come.
        if (passthrough_state_ == passthrough_finished || passthrough_state_ == passthrough_none)
            break;
        if (parser_.error_state()) {
            out << name << ": processor error" << std::endl;
            break;
        }
        // Ten timed-out waits in all end the command; waits that were signalled do not count, and
        // output in between does not set the count back.
        if (idle >= idle_waits)
            break;
        // Waited with the lock given up entirely, also when the caller
        // holds it too: the loop adds the output under it.
        if (!held_lock::wait_released(passthrough_condition_, lock_, timing_.passthrough_wait_us))
            ++idle;
    }
    passthrough_state_ = passthrough_none;
    passthrough_text_.clear();
}

// ---------------------------------------------------------------- the parser's calls

void manager::notify(parser_notifications what) {
    switch (what) {
    case hello_arrived: on_hello(); break;
    case connection_closed: break;   // the one-second timer watches the module
    case poll_due: poll(); break;
    case request_finished: on_finished(); break;
    }
}

void manager::on_hello() {
    // A hello means that the module has just come up, so its version and configuration are read
    // again, and a waiting passthrough caller is woken because its command is lost.
    version_read_ = false;
    {
        lum::os::mutex_guard g(lock_);
        line_.module_state = running;
        passthrough_state_ = passthrough_none;
        passthrough_condition_.signal();
    }
    config_check_wanted_ = true;
    stop_tftpd(true);
}

void manager::stop_tftpd(bool verbose) { kill_process(tftpd, true, who, verbose); }

// Callers send the request inside the argument list, so it has gone out before operation_ is set.
// After a failed send no reply is expected, and the manager counts as idle.
void manager::started(bool sent, operations op) { operation_ = sent ? op : no_operation; }

void manager::poll() {
    // An unfinished line of the last reply must not run into the first line of the next one.
    line_buffer_.clear();
    // One request is started per call, the first that applies: upgrade, MAC comparison,
    // configuration, passthrough, version, statistics. With no upgrade or command waiting, the
    // first polls after the first hello thus compare the MAC address, read the configuration, read
    // the version and then reach the statistics.
    if (!pending_image_.empty()) {
        std::cout << "DSL: applying module upgrade." << std::endl;
        stop_tftpd(true);
        command_.start(tftpd_start);
        // The server was started in the background, so it gets a moment before the module is told
        // to fetch from it.
        lum::os::delay(timing_.tftpd_pause_us);
        std::string const fetch = "tftp -g -t i -f " + pending_image_ + " 10.255.255.254";
        // Cleared before the request is sent, so a failed upgrade is not tried again by the next
        // poll.
        pending_image_.clear();
        // What line_count_ means depends on the request: here it counts the lines that announce
        // the flashing, and 0 at the end means failure.
        line_count_ = 0;
        started(parser_.cmd_execute(fetch.c_str(), upgrade_timeout_ms), upgrade);
        return;
    }
    if (!mac_compared_) {
        // Not reset by a hello, so the comparison is asked for once in the manager's life.
        mac_compared_ = true;
        line_count_ = 0;
        started(parser_.cmd_execute(mac_command, command_timeout_ms), mac_read);
        return;
    }
    if (config_check_wanted_.exchange(false)) {
        line_count_ = 0;
        started(parser_.cmd_read_config(), config_read);
        return;
    }
    std::string command;
    bool run = false;
    {
        lum::os::mutex_guard g(lock_);
        if (passthrough_state_ == passthrough_waiting) {
            command.swap(passthrough_text_);   // the text collects the output now
            passthrough_state_ = passthrough_running;
            run = true;
        }
    }
    if (run) {
        // Sent with lock_ released; the copy in command keeps the text apart from the output that
        // is now gathered.
        bool const sent = parser_.cmd_execute(command.c_str(), command_timeout_ms);
        started(sent, passthrough);
        if (!sent) {
            // No end of the request will be reported, so the waiting caller is released here
            // instead of sitting out its waits.
            lum::os::mutex_guard g(lock_);
            passthrough_state_ = passthrough_finished;
            passthrough_condition_.signal();
        }
        return;
    }
    if (!version_read_) {
        // Set whatever becomes of the request; the next hello clears it.
        version_read_ = true;
        started(parser_.cmd_version(), version_read);
        return;
    }
    line_count_ = 0;
    // Starts the regular chain, which on_finished continues with the network state and then the
    // DNS servers of the connections that want them.
    started(parser_.cmd_execute(statistics_command, command_timeout_ms), line_statistics);
}

void manager::on_finished() {
    switch (operation_.load()) {
    case upgrade:
        if (line_count_ <= 0)
            std::cout << "DSL: failed to apply module upgrade." << std::endl;
        stop_tftpd(false);
        operation_ = no_operation;
        return;
    case mac_read: {
        unsigned char mac[6];
        // Here 1 means that process_mac_line found a different address. If the factory address
        // cannot be read, the module keeps the one it has.
        if (line_count_ == 1 && arena_.factory.ReadMacAddress(factory_lan_mac, mac)) {
            // The redirection needs a shell, hence sh -c. The text is 58 characters long with its
            // closing null still to come, well within the array.
            char command[96];
            std::snprintf(command, sizeof command,
                          "sh -c \"echo '%02x %02x %02x %02x %02x %02x' > /proc/nvram/BaseMacAddr\"",
                          mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            started(parser_.cmd_execute(command, command_timeout_ms), mac_rewrite);
            return;
        }
        operation_ = no_operation;
        return;
    }
    case config_read:
        if (line_count_ == 1) {
            // operation_ is not cleared on this path; what happens next is up to the comparison.
            config_compare();
            return;
        }
        std::cout << "DSL: failed to extract configuration." << std::endl;
        {
            // A failed read asks for two things: check restarts the module, and a later poll reads
            // the configuration again.
            lum::os::mutex_guard g(lock_);
            config_check_wanted_ = true;
            restart_wanted_ = true;
        }
        operation_ = no_operation;
        return;
    case config_write:
        if (line_count_ <= 0) {
            std::cout << "DSL: failed to rewrite configuration." << std::endl;
            lum::os::mutex_guard g(lock_);
            config_check_wanted_ = true;
            restart_wanted_ = true;
        }
        operation_ = no_operation;
        return;
    case line_statistics:
        line_count_ = 0;
        started(parser_.cmd_network_state(), network_state);
        return;
    case network_state:
        // Signalled once the statistics and the network state are both in; update_state does not
        // wait for the DNS reads. Taking update_lock_ first holds the signal back until the caller
        // is really waiting.
        if (update_waiting_) {
            lum::os::mutex_guard u(update_lock_);
            update_condition_.signal();
        }
        // One before the first connection, since need_ppp_dns steps forward before it looks.
        dns_index_ = no_dns_index;
        [[fallthrough]];
    case ppp_dns: {
        // Each finished DNS read comes back here for the next connection, until an empty name ends
        // the round.
        std::string const name = need_ppp_dns();
        if (name.empty()) {
            operation_ = no_operation;
            return;
        }
        line_count_ = 0;
        started(parser_.cmd_execute((dns_command + name).c_str(), command_timeout_ms), ppp_dns);
        return;
    }
    case passthrough: {
        operation_ = no_operation;
        lum::os::mutex_guard g(lock_);
        passthrough_state_ = passthrough_finished;
        passthrough_condition_.signal();
        return;
    }
    default:
        operation_ = no_operation;
        return;
    }
}

void manager::data_received(std::string& payload) {
    // These two replies are handled as whole payloads; the others are gathered in line_buffer_ and
    // cut into lines, because a line may be spread over two payloads. Empty lines are skipped and
    // so not counted, which the line numbers of the statistics rely on.
    switch (operation_.load()) {
    case config_read: process_config_read(payload); return;
    case version_read: process_version_line(payload); return;
    default: break;
    }
    line_buffer_ += payload;
    std::string line;
    while (read_line(line_buffer_, line))
        if (!line.empty())
            process_line(line);
}

void manager::process_line(std::string& line) {
    switch (operation_.load()) {
    case upgrade: process_upgrade_line(line); return;
    case mac_read: process_mac_line(line); return;
    case config_write: process_config_write_line(line); return;
    case line_statistics: process_adsl_stats_line(line); return;
    case ppp_dns: {
        lum::os::mutex_guard g(lock_);
        // Checked again for each line, since remove_connection may have shortened the list after
        // the request was sent.
        if (dns_index_ >= 0 && static_cast<std::size_t>(dns_index_) < connections_.size())
            connections_[static_cast<std::size_t>(dns_index_)]->process_line(dns_line, line_count_,
                                                                            line);
        ++line_count_;
        return;
    }
    case network_state: {
        lum::os::mutex_guard g(lock_);
        // Each connection gets every line with its number, counted from 0, and picks out what
        // concerns it.
        for (auto& c : connections_)
            c->process_line(network_state_line, line_count_, line);
        ++line_count_;
        return;
    }
    case passthrough: process_passthrough_line(line); return;
    default: return;   // the MAC rewrite, the configuration read, the version
    }
}

void manager::process_upgrade_line(std::string& line) {
    if (line.find(flashing_line) == std::string::npos)
        return;
    std::cout << "DSL: module upgrade in progress." << std::endl;
    {
        // While this state stands, module_power_off waits before it cuts the power.
        lum::os::mutex_guard g(lock_);
        line_.module_state = upgrading;
    }
    dsl_down();
    // Tells on_finished that the flashing began; without it the upgrade is reported as failed.
    ++line_count_;
}

void manager::process_mac_line(std::string& line) {
    interface::data* lan = arena_.interface_registry.find_interface(interface::LAN);
    if (!lan)
        return;
    interface::mac_address mac;
    {
        // The address is copied so that the interface's lock is not held while texts are made and
        // compared.
        lum::os::mutex_guard g(lan->lock);
        mac = lan->live_mac;
    }
    std::string const expected = mac_text(mac.data(), ' ');
    // Compares the first 17 characters, as in "00 11 22 aa bb cc", so text behind them does not
    // matter and a shorter line counts as different. With no line at all the count stays 0 and
    // nothing is rewritten.
    if (line.compare(0, expected.size(), expected) != 0)
        line_count_ = 1;
}

void manager::process_passthrough_line(std::string& line) {
    lum::os::mutex_guard g(lock_);
    passthrough_text_ += line;
    // The line comes without its end, which is put back for the caller's stream.
    passthrough_text_ += '\n';
    passthrough_condition_.signal();
}


std::string manager::need_ppp_dns() {
    lum::os::mutex_guard g(lock_);
    auto const size = static_cast<int>(connections_.size());
    // The connection whose read has just ended is told so by line number -1 and an empty text. If
    // connections 0 and 2 want servers, the first call returns the name of 0, the second ends 0,
    // passes over 1 and returns that of 2, and the third ends 2 and returns nothing.
    if (dns_index_ >= 0 && dns_index_ < size)
        connections_[static_cast<std::size_t>(dns_index_)]->process_line(dns_line, -1, {});
    for (++dns_index_; dns_index_ < size; ++dns_index_) {
        std::string name;
        connections_[static_cast<std::size_t>(dns_index_)]->request_ppp_dns_servers(name);
        if (!name.empty())
            return name;
    }
    return {};
}

void manager::sanity_check() {
    lum::os::mutex_guard g(lock_);
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (!connections_[i]->enabled())
            continue;
        // Of enabled connections with the same VPI and VCI, the first in the list stays: with
        // 0/35, 8/35 and 0/35 the third is disabled. One disabled here is passed over later and
        // disables no other.
        for (std::size_t j = i + 1; j < connections_.size(); ++j)
            if (connections_[j]->enabled() && connections_[j]->vpi() == connections_[i]->vpi() &&
                connections_[j]->vci() == connections_[i]->vci())
                connections_[j]->set_enabled(false);
    }
}

void manager::evaluate_bridge() {
    constexpr char const* bridged_device = "veth0.f";
    lum::os::mutex_guard g(lock_);
    bool bridged_to_lan = false;
    for (auto& c : connections_)
        bridged_to_lan |= c->enabled() && c->type() == bridged;
    // Called with false as well, so the bridge is also told when the last enabled bridged
    // connection is gone.
    arena_.root.bridge_to_lan(bridged_device, bridged_to_lan);
}

}  // namespace qv::zel::dsl
