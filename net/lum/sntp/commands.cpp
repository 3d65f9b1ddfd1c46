// The SNTP client's shell commands: conf, sysdate, ntpdate, ntpd.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <iomanip>

#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/sntp/service.h"

namespace lum::sntp {

namespace {

// Prints the system clock in local time, as in "05/03/2024 07:08:09". The fill character stays set
// on a stream, unlike the width, so it is put back to a space for whatever is printed next.
void date_line(std::ostream& out) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    out << std::setfill('0') << std::setw(2) << t.tm_mday << "/" << std::setw(2) << t.tm_mon + 1
        << "/" << std::setw(2) << t.tm_year + 1900 << " " << std::setw(2) << t.tm_hour << ":"
        << std::setw(2) << t.tm_min << ":" << std::setw(2) << t.tm_sec << std::endl
        << std::setfill(' ');
}

}  // namespace

void service::delete_commands() {
    // Nulling each pointer makes a second call harmless, since deleting null does nothing.
    for (handler** h : {&conf_, &sysdate_, &ntpdate_, &ntpd_}) {
        delete *h;
        *h = nullptr;
    }
}

void service::register_commands(lum::command::shell& sh, std::string path) {
    // Frees the handlers of an earlier registration before their pointers are overwritten.
    delete_commands();
    conf_ = new handler("conf", *this, &service::conf_cmd, nullptr);
    sysdate_ = new handler("sysdate", *this, &service::sysdate_cmd, nullptr);
    ntpdate_ = new handler("ntpdate", *this, &service::ntpdate_cmd, nullptr);
    ntpd_ = new handler("ntpd", *this, &service::ntpd_cmd, nullptr);
    // On this early return the four handlers exist but are not inserted; the next delete_commands
    // frees them.
    if (!sh.mknode(path.c_str(), true))
        return;
    for (handler* h : {conf_, sysdate_, ntpdate_, ntpd_})
        sh.insert(*h, path.c_str());
}

// Arguments are taken from the last to the first, so where two conflict
// the first on the line wins.
void service::conf_cmd(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    // For example "conf a -default b" adds b, clears the list and then adds a.
    for (int i = argc - 1; i >= 1; --i) {
        char const* a = argv[i];
        if (a[0] == '-') {
            // Matches by prefix; other words starting with a dash are skipped without a message.
            if (std::strncmp(a + 1, "default", 7) == 0)
                clear_ntp_servers();
            continue;
        }
        add_ntp_server(a);
    }
    out << " timeoffset : " << offset_ << std::endl;
    out << "ntp servers : ";
    for (int i = 0; i < count_; ++i)
        out << servers_[i] << " ";
    out << std::endl;
}

void service::sysdate_cmd(std::ostream& out, lum::command::shell&, int, char**) { date_line(out); }

void service::ntpdate_cmd(std::ostream& out, lum::command::shell&, int, char**) {
    if (ntpdate()) {
        out << "ntpdate : setting time = ";
        date_line(out);
    } else {
        out << "ntpdate : failed!" << std::endl;
    }
}

void service::ntpd_cmd(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    int interval = 128;
    bool stopping = false;
    // Read backwards, the leftmost word decides: "ntpd --stop 64" stops, while "ntpd 64 --stop"
    // starts with 64.
    for (int i = argc - 1; i >= 1; --i) {
        char const* a = argv[i];
        if (std::strcmp(a, "--stop") == 0) {
            stopping = true;
        } else if (a[0] != '-') {
            // A word that is not a number gives 0, which is passed to start() as it is; a success
            // then prints nothing, because the message below needs an interval above 0.
            interval = std::atoi(a);
            stopping = false;
        }
    }
    bool const ok = stopping ? stop() : start(interval, true, false, false);
    if (!ok)
        out << "ntpd : unable to " << (stopping ? "stop" : "start") << " ntpd thread" << std::endl;
    else if (!stopping && interval > 0)
        out << "ntpd : started with interval = " << interval_ << " seconds!" << std::endl;
}

}  // namespace lum::sntp
