// The e-mail service: sends a short system e-mail to every enabled
// recipient of its list when a component reports an event.  It keeps the
// SMTP settings and the list in the store, writes msmtp's configuration
// "/etc/config/msmtprc" (mode 0600: it holds the SMTP password in the
// clear, as msmtp needs it), and sends each message through a message
// file and a script in /tmp that the launcher runs in the background.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/email/data.h"
#include "qv/zel/email/distribution_entry.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::email {

inline constexpr char const* msmtprc_path = "/etc/config/msmtprc";
inline constexpr char const* temp_pattern = "/tmp/email.XXXXXX";

class service {
public:
    // The clocks the messages and the rate limiter read: the time of day
    // and the seconds since boot.
    struct clock {
        std::function<std::time_t()> now;
        std::function<unsigned long()> uptime;
    };

    explicit service(arena& a);
    virtual ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // Reads both records and the list (pass 1 makes the list's records,
    // pass 2 parses them), then rewrites msmtprc.
    void update(bool second);
    // Writes both records and the list back, then rewrites msmtprc.
    void finalise();
    void import();

    // Subject: the host name, " - " and text; body: the status text.
    void system_event(std::string const& text);
    // "Hostname: ", "Uptime: " and "System time: " lines.
    void header_string(std::string& body);
    // The header lines, the temperature, the DSL line and connections,
    // and the LAN and VPN status lines.
    void populate_status_email(std::string& body);
    // One message to every valid and enabled recipient, when the
    // datastore's e-mail limiter lets another event go.
    void generate_email(std::string const& subject, std::string const& body);
    // False (with a line) when the file could not be written.
    bool make_config_file();

    // ---- the e-mail page
    mail_settings get_settings();
    template <typename F>
    void change(F f) {
        lum::os::mutex_guard g(lock_);
        f(settings_);
    }
    // Its entries are used under recipients().mutex().
    config_vector<distribution_entry>& recipients() { return data_.recipients; }

    // ---- tests
    void set_clock(clock c);

private:
    std::string date_line();
    void send_one(mail_settings const& s, std::string const& label, std::string const& address,
                  std::string const& date, std::string const& subject, std::string const& body);

    arena& arena_;
    process process_;
    data data_;
    lum::os::mutex lock_;    // guards settings_ and clock_
    mail_settings settings_;
    clock clock_;
};

}  // namespace qv::zel::email
