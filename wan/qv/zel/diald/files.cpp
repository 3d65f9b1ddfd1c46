/*
 * Builds the texts and path names that one dial-out link needs: diald's configuration, pppd's
 * options and the variables for the connect scripts. The functions only return strings and write
 * no file. The paths all derive from the short device name, so diald's configuration points to the
 * same options, variables and fifo files that the other functions name.
 */
#include "qv/zel/diald/files.h"

#include <sstream>

#include "lum/os/shell_quote.h"

namespace qv::zel::diald {

namespace {

constexpr int connect_timeout_margin = 10;   // seconds diald adds to a dial's time
constexpr int unbound_speed = 115200;
constexpr int seconds_per_minute = 60;

// Flow control 1 is RTS/CTS, 2 is XON/XOFF and 3 is both, so 3 passes both tests.
bool has_rts_cts(int flow) { return flow == 1 || flow == 3; }
bool has_xon_xoff(int flow) { return flow == 2 || flow == 3; }

}  // namespace

std::string config_path(std::string const& dev) { return "/tmp/diald." + dev; }
std::string options_path(std::string const& dev) { return "/tmp/pppd.dialout." + dev; }
std::string vars_path(std::string const& dev) { return "/var/run/diald.vars." + dev; }
std::string control_fifo_path(std::string const& dev) { return "/var/run/diald.fifo." + dev; }
std::string monitor_fifo_path(std::string const& dev) { return "/var/run/diald.monitor." + dev; }
std::string pid_file_path(std::string const& dev) { return "/var/run/diald.pid." + dev; }

bool plain_name(std::string const& name) {
    // The unsigned type matters: bytes above 0x7f would be negative in a signed char and be
    // refused as if they were control characters. An empty name passes.
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f || c == '"')
            return false;
    return true;
}

std::string diald_config_text(std::string const& device, data const& s, ppp_config const& ppp,
                              port_speed const& speed, bool backoff) {
    // "/dev/ttyS0" gives "ttyS0". Without a slash rfind returns npos, which plus 1 wraps to 0, so
    // the whole name is kept.
    std::string const dev = device.substr(device.rfind('/') + 1);
    std::ostringstream out;
    out << "modem\n-pidstring\nmode ppp\ndynamic\nreroute\n"
        << "pidfile " << pid_file_path(dev) << "\n"
        << "fifo " << control_fifo_path(dev) << "\n"
        << "local " << ppp.local << "\n"
        << "remote " << ppp.remote << "\n"
        << "device " << device << "\n";
    if (s.debug)
        out << "debug 16\n";
    // With a dial time of 60 diald waits 70 seconds, while the scripts are told 60 in TIMEOUT,
    // which leaves them time to end by themselves.
    out << "pppd-options file " << (ppp.options_file.empty() ? options_path(dev) : ppp.options_file)
        << "\n"
        << "connect-timeout " << s.dialing_timeout + connect_timeout_margin << "\n";
    if (ppp.connect.empty())
        out << "connect \"/bin/sh /etc/diald.connect " << vars_path(dev) << "\"\n";
    else
        out << "connect \"" << ppp.connect << "\"\n";
    if (ppp.disconnect.empty())
        out << "disconnect \"/bin/sh /etc/diald.disconnect " << vars_path(dev) << "\"\n";
    else
        out << "disconnect \"" << ppp.disconnect << "\"\n";
    // For a kind that is neither known nor unbound no speed line is written.
    if (speed.kind == port_speed::known) {
        out << "speed " << speed.line.speed << "\n";
        if (has_rts_cts(speed.line.flow_control))
            out << "crtscts\n";
        if (has_xon_xoff(speed.line.flow_control))
            out << "xonxoff\n";
    } else if (speed.kind == port_speed::unbound) {
        out << "speed " << unbound_speed << "\n";
    }
    // With the default times the wait between redials is 60 seconds, or 2700 once the caller asks
    // for backoff.
    out << "redial-timeout " << (backoff ? s.backoff_redial_time : s.redial_time) << "\n"
        << "redial-backoff-start 1\n"
        << "redial-backoff-limit " << s.backoff_redial_time << "\n";
    // Only dialling on demand has an idle limit, given in seconds: 15 minutes become 900.
    if (s.mode == DIAL_ON_DEMAND)
        out << "retry-count " << s.max_attempts << "\n"
            << "buffer-packets\n"
            << "set idle " << s.idle_minutes * seconds_per_minute << "\n"
            << "include /etc/diald.dynamic\n";
    else
        out << "-buffer-packets\n";
    return out.str();
}

std::string pppd_options_text(data const& s, ppp_config const& ppp) {
    std::ostringstream out;
    // Without credentials both names are written empty.
    out << "unit " << ppp.unit << "\n"
        << "name " << (ppp.credentials ? ppp.credentials->client : std::string()) << "\n"
        << "remotename " << (ppp.credentials ? ppp.credentials->server : std::string()) << "\n"
        << "ipcp-accept-local\nipcp-accept-remote\nmodem\n"
        << ppp.local << ":" << ppp.remote << "\n"
        << "ipcp-max-configure 15\nipcp-max-failure 15\nipcp-restart 10\n"
        << "lcp-max-configure 15\nlcp-max-failure 15\nlcp-restart 10\n";
    if (s.debug)
        out << "debug\n";
    return out.str();
}

std::string vars_text(std::string const& dev, data const& s) {
    std::ostringstream out;
    // The phone list is free text and is quoted so that spaces or quotes in it remain one value
    // for the shell.
    out << "FIFO=" << control_fifo_path(dev) << "\n"
        << "TIMEOUT=" << s.dialing_timeout << "\n"
        << "OPTS=" << (s.debug ? "-v" : "") << "\n"
        << "PHONELIST=" << lum::os::shell_quote(s.nums.peek()) << "\n";
    return out.str();
}

}  // namespace qv::zel::diald
