/*
 * Keeps the mail settings, writes the mailer's configuration file from them and sends the system
 * mails. update and finalise move the settings between store and memory, then rewrite that file so
 * that it follows them. system_event builds a status body and passes it to generate_email, which
 * asks the rate limiter, gathers the recipients and has send_one start a background script for
 * each. lock_ guards the settings and the clock, while the recipient list has a mutex of its own;
 * generate_email releases both before it sends.
 */
#include "qv/zel/email/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "lum/os/delay.h"
#include "lum/os/shell_quote.h"
#include "lum/os/write_all.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/root_services.h"
#include "qv/zel/temperature.h"
#include "qv/zel/texts.h"
#include "qv/zel/time/TimeController.h"

namespace qv::zel::email {

namespace {

constexpr mode_t msmtprc_mode = 0600;   // the SMTP password is in it
constexpr mode_t mail_file_mode = 0700;
constexpr int zone_text_size = 10;
constexpr int duration_text_size = 64;
// ctime_r needs room for 26 bytes: 24 characters, the line end and the zero byte.
constexpr int ctime_size = 26;

std::time_t system_now() { return std::time(nullptr); }

// ctime's text of the time, with its line end; "" when it cannot be made.
std::string ctime_text(std::time_t t) {
    char text[ctime_size] = "";
    return ::ctime_r(&t, text) ? std::string(text) : std::string();
}

// A file made from the pattern, exclusively; its path, or "" (fd -1).
std::string make_temp_file(int& fd) {
    std::string path = temp_pattern;
    // mkostemp fills in the pattern in place, so path holds the real name afterwards. O_CLOEXEC
    // keeps the descriptor out of programs started by other threads in the meantime.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::fchmod(fd, mail_file_mode);
    return path;
}

}  // namespace

service::service(arena& a)
    : arena_(a), data_(a.config), clock_{system_now, lum::os::uptime} {}

service::~service() = default;

void service::set_clock(clock c) {
    lum::os::mutex_guard g(lock_);
    clock_ = std::move(c);
}

mail_settings service::get_settings() {
    lum::os::mutex_guard g(lock_);
    return settings_;
}

void service::update(bool second) {
    data_.recipients.update(second);
    {
        lum::os::mutex_guard g(lock_);
        data_.read(settings_);
    }
    // Runs after the block has released lock_, so file work does not hold up callers of
    // get_settings.
    make_config_file();
}

void service::finalise() {
    {
        lum::os::mutex_guard g(lock_);
        data_.write(settings_);
    }
    data_.recipients.finalise();
    make_config_file();
}

void service::import() { data_.recipients.import(); }

bool service::make_config_file() {
    std::string const text = msmtprc_text(get_settings().smtp);
    // Empty text means the settings were refused. Returning before the open leaves the existing
    // file as it was, since O_TRUNC below would empty it.
    if (text.empty()) {
        std::cout << "EMAIL: " << msmtprc_path
                  << " not written: the SMTP host, user or password holds a line break"
                  << std::endl;
        return false;
    }
    // O_NOFOLLOW makes the open fail if the path is a symbolic link, so the password is not
    // written to wherever a link points.
    int fd = ::open(msmtprc_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    msmtprc_mode);
    if (fd < 0) {
        std::cout << "EMAIL: " << msmtprc_path << " cannot be created: " << std::strerror(errno)
                  << std::endl;
        return false;
    }
    // an older file may have been made with another mode
    bool const written = ::fchmod(fd, msmtprc_mode) == 0 && lum::os::write_all(fd, text);
    ::close(fd);
    if (!written)
        std::cout << "EMAIL: " << msmtprc_path << " cannot be written" << std::endl;
    return written;
}

// Assigns body instead of adding to it, so it has to come before anything that appends. Both times
// are read under one lock, so a set_clock cannot fall between them.
void service::header_string(std::string& body) {
    std::time_t now;
    unsigned long uptime;
    {
        lum::os::mutex_guard g(lock_);
        now = clock_.now();
        uptime = clock_.uptime();
    }
    char up[duration_text_size] = "";
    convert_time_to_str(uptime, up, sizeof up);
    body = "Hostname: " + arena_.root.get_datastore().host_name + "\n" + "Uptime: " + up + "\n" +
           "System time: " + ctime_text(now);
}

void service::populate_status_email(std::string& body) {
    header_string(body);
    datastore& store = arena_.root.get_datastore();
    if (store.temperature_sensor_present)
        body += "Temperature: " + temp_to_string(store.temperature) + "\n";
    arena_.root.dsl_status_as_string(body);
    // Each list gets a string of its own, so the text already in body stays whether the call
    // appends to its argument or replaces it.
    std::string lan;
    arena_.root.iface_status_as_string(lan, false, true);
    std::string vpn;
    arena_.root.iface_status_as_string(vpn, true, true);
    body += lan + vpn;
}

void service::system_event(std::string const& text) {
    std::string body;
    populate_status_email(body);
    generate_email(arena_.root.get_datastore().host_name + " - " + text, body);
}

std::string service::date_line() {
    std::time_t now;
    {
        lum::os::mutex_guard g(lock_);
        now = clock_.now();
    }
    std::string when = ctime_text(now);
    // pop_back on an empty string is undefined, so a failed ctime_text has to leave here.
    if (when.empty())
        return {};
    when.pop_back();   // ctime's line end
    char zone[zone_text_size] = "";
    arena_.time.ActualTimezoneStr(zone, zone_text_size);
    return when + " " + zone;
}

void service::generate_email(std::string const& subject, std::string const& body) {
    unsigned long up;
    {
        lum::os::mutex_guard g(lock_);
        up = clock_.uptime();
    }
    // The limiter is asked once for a mail, not once for each recipient. It works on uptime, which
    // a change of the system time does not move.
    if (!arena_.root.get_datastore().email_limiter.can_event_at(static_cast<std::uint32_t>(up)))
        return;
    mail_settings const s = get_settings();
    if (!plain_address(s.from)) {
        std::cout << "EMAIL: the sender address is not a plain address: nothing sent" << std::endl;
        return;
    }
    struct recipient {
        std::string label, address;
    };
    // Labels and addresses are copied while the mutex is held, because a save on another thread
    // may delete or move the records. The sending then works on the copies alone.
    std::vector<recipient> to;
    {
        auto& list = data_.recipients;
        lum::os::mutex_guard g(list.mutex());
        // size() takes the list's mutex again inside this guard, so the loop relies on a mutex
        // that one thread may lock twice.
        for (int i = 0; i < list.size(); ++i) {
            distribution_entry const* e = list[i];
            if (!e || !e->valid || !e->enabled)
                continue;
            if (!plain_address(e->address)) {
                std::cout << "EMAIL: recipient " << i + 1 << " is not a plain address: skipped"
                          << std::endl;
                continue;
            }
            to.push_back({e->label, e->address});
        }
    }
    // Made once, so that every recipient's copy carries the same date.
    std::string const date = date_line();
    for (auto const& r : to)
        send_one(s, r.label, r.address, date, subject, body);
}

void service::send_one(mail_settings const& s, std::string const& label,
                       std::string const& address, std::string const& date,
                       std::string const& subject, std::string const& body) {
    int script_fd = -1;
    int mail_fd = -1;
    std::string const script = make_temp_file(script_fd);
    std::string const mail = make_temp_file(mail_fd);
    // Both files are attempted before either is checked; if only one could be made, the steps
    // below still close and remove it.
    bool written = script_fd >= 0 && mail_fd >= 0;
    if (written) {
        message m{date, arena_.root.get_datastore().host_name, s.from, label, address, subject, body};
        written = lum::os::write_all(mail_fd, message_text(m)) &&
                  lum::os::write_all(script_fd, script_text(address, mail, script));
    }
    if (script_fd >= 0)
        ::close(script_fd);
    if (mail_fd >= 0)
        ::close(mail_fd);
    if (!written) {
        if (!script.empty())
            ::unlink(script.c_str());
        if (!mail.empty())
            ::unlink(mail.c_str());
        return;
    }
    // The ampersand puts the script in the background, so the shell does not wait for the mail to
    // go out. Both files stay on disk here, as the script may not have read them yet.
    std::string const command = "sh " + lum::os::shell_quote(script) + " &";
    process_.start(command.c_str());
}

}  // namespace qv::zel::email
