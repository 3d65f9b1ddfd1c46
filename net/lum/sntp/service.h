// The SNTP client: a thread that keeps the system clock in step with a
// list of time servers, and a one-shot synchronisation.
//
// The system clock runs in local time: the client sets it to the
// servers' UTC plus the configured zone offset, through the platform
// layer.  Its own waits run on the monotonic clock, so a step of the
// time of day neither shortens nor stretches them.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/sntp/packet.h"
#include "lum/tcpip/socket.h"

namespace lum::tcpip { class address; }
namespace lum::command {
class shell;
template <typename T> class item_handler;
}

namespace lum::sntp {

class service {
public:
    static constexpr int max_servers = 10;
    static constexpr int ntp_port = 123;

    service();
    virtual ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    void clear_ntp_servers();
    bool add_ntp_server(char const* name);
    bool add_ntp_server(lum::tcpip::address& server);
    // East of UTC positive.
    void set_timezone(int minutes);

    // interval: seconds between settings, above 0 (a smaller one is
    // refused: the cycle would poll without pause).  no_step: only small
    // corrections, never a step from the server's time.  relaxed: the
    // reply check that also takes stratum 15.
    bool start(int interval, bool unused, bool no_step, bool relaxed);
    // False when not running, or when the thread did not come to rest.
    bool stop();

    // One exchange with the first server, setting the clock from it.
    bool ntpdate();
    bool set_sys_clock() { return ntpdate(); }

    // The commands "conf", "sysdate", "ntpdate" and "ntpd" under path.
    void register_commands(lum::command::shell& sh, std::string path);
    void conf_cmd(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void sysdate_cmd(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void ntpdate_cmd(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void ntpd_cmd(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

    // Called after every setting of the clock with the new time (seconds
    // since 1970 in local time, as given to the system clock).
    virtual void set_external_clock(long t);

    int timezone_offset() const { return offset_; }   // seconds
    int server_count() const { return count_; }
    std::string const& server(int i) const { return servers_[i]; }
    int interval() const { return interval_; }
    bool running() const { return running_; }

protected:
    bool valid_ntp_packet(ntp_packet_small const& reply, bool relaxed) const;
    // The reply's offset applied when small; see poll_server.
    enum class processed { set, out_of_window, set_failed };
    processed process_ntp_packet(ntp_packet_small const& reply);
    // Sets the clock to the UTC stamp plus the zone offset.
    bool set_local_clock(timestamp utc);
    // The system clock as a UTC stamp.
    timestamp set_timestamp() const;
    bool poll_server(char const* host, bool apply);
    void ntpd_thread();

private:
    using handler = lum::command::item_handler<service>;
    void delete_commands();

    static constexpr int short_write = -3;
    // Sends a request to `server` on `s` and reads the first datagram from
    // the server's address and port within `timeout` microseconds, passing
    // over any from elsewhere: the read's result (-1 with EAGAIN after the
    // time-out), or short_write.  A reply that does not echo this
    // request's stamp comes back zeroed, which every check refuses.
    // Socket errors throw.
    int exchange(lum::tcpip::socket& s, lum::tcpip::address const& server, unsigned long timeout,
                 ntp_packet_small& reply);
    bool set_clock_utc(timespec utc);
    // Waits up to `seconds` on the condition; false when stopped.
    bool wait_while_running(unsigned long seconds);
    void run_cycle();

    handler* conf_ = nullptr;
    handler* sysdate_ = nullptr;
    handler* ntpdate_ = nullptr;
    handler* ntpd_ = nullptr;
    int interval_ = 0;   // seconds
    std::atomic<bool> running_{false};
    lum::tcpip::socket socket_;
    std::atomic<bool> idle_{false};   // the thread waits for start
    lum::os::event::condition condition_;
    lum::os::mutex mutex_;
    std::string servers_[max_servers];
    int count_ = 0;
    int offset_ = 0;     // seconds east of UTC
    bool no_step_ = false;
    bool relaxed_ = false;
    // Last: stopped first when the service goes.
    lum::os::thread<service> thread_;
};

}  // namespace lum::sntp
