// PPP over one serial port with the system's pppd, as the port's network
// handler 101:
// - direct (applied function 102): pppd on the port's own device, started
//   again 10 s after it ends while the function runs;
// - emulated (the modem emulator dialled "*99#"): pppd on a pty whose
//   master side this endpoint pumps to and from the serial side;
// - dial-out (applied function 103): the dial-on-demand supervisor runs
//   diald on the port, and the endpoint reports its link state.
// It keeps the link "ppp<n+30>" in the interface registry and one PPP
// credential with the secrets handler.
//
// Everything runs on the controller's loop thread, or under its guard.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lum/async/client.h"
#include "lum/serial/controller.h"
#include "lum/serial/handlers.h"
#include "qv/zel/diald/manager.h"
#include "qv/zel/ppp/password_entry.h"
#include "qv/zel/process.h"
#include "qv/zel/serial/ppp/data.h"

namespace qv::zel {
class arena;
namespace interface {
class data;
}
}  // namespace qv::zel

namespace qv::zel::serial::ppp {

class endpoint : public lum::serial::network_handler, public lum::async::client {
public:
    enum class states : int {
        initial = 0,       // dial-out stays here
        launched = 1,      // first check after 5 s
        running = 2,       // waiting for the link, checks every 3 s
        link_up = 3,
        terminating = 4,   // a check every second
        waiting = 6,       // to start pppd
    };
    enum class modes { direct, emulated, dial_out };

    // Periods of the supervision, in milliseconds.
    static constexpr int first_start_ms = 10;
    static constexpr int launch_check_ms = 5000;
    static constexpr int check_ms = 1000;
    static constexpr int link_check_ms = 3000;
    static constexpr int restart_ms = 10000;
    static constexpr int emulated_restart_ms = 10;
    static constexpr int kill_checks = 10;
    static constexpr std::size_t serial_buffer_size = 8192;
    static constexpr int read_buffer_size = 256;
    // Each command is bounded: a silent launcher holds up no port.
    static constexpr unsigned long command_limit_s = 5;

    endpoint(arena& a, lum::serial::controller& c, int port);
    ~endpoint() override;

    // ---- network handler
    void update() override;
    void finalise() override;
    void start() override;
    void stop() override;
    bool get_use_loopback() override { return false; }
    void net_data_in(lum::buffers::handle&, lum::tcpip::address*) override {}
    void serial_data_in(lum::buffers::handle& h) override;
    int status_message_in(lum::serial::message&) override { return 1; }
    bool connect(lum::serial::controller&, lum::tcpip::address&, lum::tcpip::address&,
                 unsigned long&) override {
        return false;
    }
    bool listen(lum::serial::controller&, lum::tcpip::address&) override { return false; }
    bool accept(lum::tcpip::address const&) override { return false; }

    // ---- event loop
    bool get_event_set(int& fd, int& events) override;
    bool readable() override;
    bool writable() override;
    bool errored() override;
    void timeout() override;

    std::uint64_t getBytes(bool tx);
    // The mode of the applied function.
    modes mode() const;
    // Takes its own clients (itself and the dial manager) off the loop.
    void leave_loop();

    data settings;
    diald::manager& dial_manager() { return *dial_; }
    interface::data* link() { return interface_; }
    zel::ppp::password_entry const& credentials() const { return credentials_; }
    states state() const { return state_; }
    bool active() const { return active_; }
    std::size_t buffered() const { return fill_; }
    int kill_countdown() const { return countdown_; }
    std::string const& command() const { return command_; }

private:
    void initiate_ppp();
    bool write_options(modes m, std::string const& device);
    void start_dial_out();
    void terminate_ppp();
    void update_net_state();
    // The link's registry entry says it is up (read under its lock).
    bool link_up();
    void signal_failure();
    void close_pty();
    bool open_pty(std::string& slave_name);
    void fail(char const* what);
    void enter(states s, int period_ms);
    int pppd_pid() const;

    arena& arena_;
    lum::serial::controller& controller_;
    int const port_;
    std::string const name_;      // "SERIAL <n+1>"
    std::string const command_;   // "/bin/pppd file /tmp/options.serial<n>"
    std::unique_ptr<diald::manager> dial_;
    int master_ = -1;
    int slave_ = -1;
    unsigned char buffer_[serial_buffer_size];
    std::size_t fill_ = 0;
    lum::buffers::handle spare_;   // the next read's buffer, once one is free
    process commands_;
    interface::data* interface_ = nullptr;
    zel::ppp::password_entry credentials_;
    std::atomic<bool> active_{false};
    std::atomic<int> countdown_{0};   // checks left before SIGKILL
    std::atomic<states> state_{states::initial};   // read by the pages and tests
};

}  // namespace qv::zel::serial::ppp
