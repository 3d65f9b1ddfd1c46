// The system pages' groups "internal" (identity and status, host name
// and name servers, reboot, ping and traceroute, the non-volatile log) and
// "alarms", each one table of items, and the configuration backup.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "lum/os/shell_quote.h"
#include "lum/platform/platform.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/processes.h"
#include "qv/zel/root_services.h"
#include "qv/zel/services/generators.h"
#include "qv/zel/temperature.h"
#include "qv/zel/texts.h"
#include "qv/zel/version.h"
#include "qv/zel/web/diagnostic_run.h"
#include "qv/zel/web/event_page.h"
#include "qv/zel/web/kept_file.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/service.h"

namespace qv::zel::web {

namespace {

using lum::web::request;

constexpr int result_missing_sub_item = -2;
constexpr int result_unknown_build = -3;
constexpr int result_unknown = -10;
constexpr int result_no_log_folder = -11;
constexpr int result_unknown_limiter = -13;
constexpr int result_unknown_limit = -15;
constexpr int result_unknown_nv_get = -16;
constexpr int result_unknown_temp = -20;
constexpr int result_unknown_nv_set = -22;

constexpr int name_limit = 32;            // host and domain names
// The system log on a page, escaped, stays well within what a page's
// script may hold (256 KiB); /cgi/syslog.txt serves it whole.
constexpr std::size_t sys_log_page_limit = 192 * 1024;
constexpr char const* sys_log_cut_note =
    "[older lines left out here: /cgi/syslog.txt has the whole log]\n";
constexpr std::size_t ping_piece = 128;   // of the diagnostic output
constexpr std::size_t hostname_cut = 17;

constexpr char const* syslog_files[] = {"/var/log/messages.0", "/var/log/messages"};
constexpr char const* log_folder = "/home/logs";
constexpr char const* nv_logger = "/bin/nvlogger";
constexpr char const* backup_suffix = ".ccd";
constexpr mode_t backup_mode = 0600;   // it holds every stored secret

constexpr int vpn_openvpn = 1, vpn_ipsec = 2, vpn_pptp = 4;

unsigned long unsigned_value(char const* text) { return std::strtoul(text, nullptr, 10); }
long signed_value(char const* text) { return std::strtol(text, nullptr, 10); }

// The bytes `c` takes once escaped for a page (request::set_result).
std::size_t escaped_size(char c) {
    switch (c) {
    case '<': case '>': return 4;
    case '"': case '\'': return 5;
    default: return 1;
    }
}

// The newest whole lines of the log that fit the page once escaped, after
// a line saying that older ones are left out; the log itself when it fits.
std::string newest_part(std::string const& log, std::size_t limit) {
    std::size_t size = 0;
    for (char c : log)
        size += escaped_size(c);
    if (size <= limit)
        return log;
    std::size_t room = limit - std::strlen(sys_log_cut_note);
    std::size_t start = log.size();
    while (start > 0 && escaped_size(log[start - 1]) <= room)
        room -= escaped_size(log[--start]);
    // from the first line that begins within what fits
    if (start > 0 && log[start - 1] != '\n') {
        std::size_t const line = log.find('\n', start);
        start = line == std::string::npos ? log.size() : line + 1;
    }
    return sys_log_cut_note + log.substr(start);
}

// The names of a folder's entries that do not begin with '.', in byte
// order; false when the folder cannot be opened.
bool folder_names(char const* folder, std::set<std::string>& names) {
    DIR* d = ::opendir(folder);
    if (!d)
        return false;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    ::closedir(d);
    return true;
}

std::string byte_count(unsigned long long bytes) {
    char text[32];
    format_byte_count(bytes, text, sizeof text);
    return text;
}

// The rows of the log-file table; rows and cells are left open, as the
// page's table expects.
std::string log_table(bool checkbox, char const* attributes) {
    std::set<std::string> names;
    if (!folder_names(log_folder, names))
        return {};
    std::string rows;
    for (auto const& name : names) {
        std::string const shown = services::html_escaped(name);
        std::vector<std::string> cells;
        cells.push_back("<a href='/logs/" + shown + "'>" + shown + "</a>");
        struct stat st{};
        bool const known = ::stat((std::string(log_folder) + "/" + name).c_str(), &st) == 0;
        cells.push_back(known ? byte_count(static_cast<unsigned long long>(st.st_size)) : "");
        char when[32] = "";
        if (known)
            ::ctime_r(&st.st_mtime, when);
        cells.push_back(when);
        if (checkbox)
            cells.push_back("<input type=checkbox name='" + shown + "' value=1>");
        rows += "<tr>";
        for (auto const& cell : cells)
            rows += std::string("<td") + (attributes ? attributes : "") + ">" + cell;
    }
    return rows;
}

std::string free_space(char const* folder) {
    struct statvfs vfs{};
    if (::statvfs(folder, &vfs) != 0)
        return {};
    return byte_count(static_cast<unsigned long long>(vfs.f_bavail) *
                      static_cast<unsigned long long>(vfs.f_bsize));
}

rate_limit* find_limiter(datastore& d, char const* name) {
    if (is(name, "snmp"))
        return &d.trap_limiter;
    if (is(name, "sms"))
        return &d.second_limiter;
    if (is(name, "email"))
        return &d.email_limiter;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the items

namespace {

// What the "internal" items work on.
struct internal_call {
    arena& a;
    datastore& d;
    diagnostic_run& diagnostics;
    std::function<unsigned long()> const& uptime_clock;   // empty: the system's
};

bool serial_number_get(internal_call& c, request& r, int, char const**) {
    return text_answer(r, c.a.factory.serial_number);
}

// "app" or "boot": the firmware's or the boot loader's version.
bool build_get(internal_call& c, request& r, int argc, char const** argv) {
    if (argc <= 2)
        return answer(r, result_missing_sub_item);
    if (is(argv[2], "app"))
        return text_answer(r, release);
    if (is(argv[2], "boot"))
        return text_answer(r, c.a.factory.BootloaderVersion());
    return answer(r, result_unknown_build);
}

bool model_get(internal_call& c, request& r, int, char const**) {
    return text_answer(r, c.a.branding.get_model_name());
}

bool reboot_needed_get(internal_call& c, request& r, int, char const**) {
    return answer(r, c.d.restart_needed ? 1 : 0);
}

bool timed_reboot_get(internal_call& c, request& r, int, char const**) {
    return answer(r, c.d.timed_reboot);
}

bool host_name_get(internal_call& c, request& r, int, char const**) {
    return text_answer(r, c.d.host_name);
}

bool domain_get(internal_call& c, request& r, int, char const**) {
    return text_answer(r, c.d.domain_name);
}

// Index 0 or 1.
bool name_server_get(internal_call& c, request& r, int, char const** argv) {
    unsigned long const index = unsigned_value(argv[2]);
    if (index > 1)
        return answer(r, result_unknown);
    return text_answer(r, tidy_ip(index == 0 ? c.d.name_server_1 : c.d.name_server_2));
}

// Whether the unit has that kind of VPN.
bool vpn_get(internal_call& c, request& r, int, char const** argv) {
    int bit = 0;
    if (is(argv[2], "has-openvpn"))
        bit = vpn_openvpn;
    else if (is(argv[2], "has-ipsec"))
        bit = vpn_ipsec;
    else if (is(argv[2], "has-pptp"))
        bit = vpn_pptp;
    else
        return answer(r, result_unknown);
    return answer(r, (c.d.vpn_mask & bit) ? 1 : 0);
}

bool temperature_get(internal_call& c, request& r, int argc, char const** argv) {
    datastore& d = c.d;
    char const* what = argv[2];
    if (is(what, "can"))
        return answer(r, d.temperature_sensor_present ? 1 : 0);
    if (is(what, "valid"))
        return answer(r, d.temperature_valid ? 1 : 0);
    if (is(what, "current"))
        return text_answer(r, temp_to_string(d.temperature));
    if (is(what, "min"))
        return text_answer(r, temp_to_string(d.temperature_min));
    if (is(what, "max"))
        return text_answer(r, temp_to_string(d.temperature_max));
    if (is(what, "event")) {
        if (!check_argc_min(r, argc, argv, "internal temp event", 4))
            return true;
        if (is(argv[3], "lower"))
            return answer(r, d.lower_temperature);
        if (is(argv[3], "upper"))
            return answer(r, d.upper_temperature);
        return event_get_handler(r, argc - 3, argv + 3, d.temperature_alarm);
    }
    return answer(r, result_unknown_temp);
}

bool uptime_get(internal_call& c, request& r, int, char const**) {
    char text[32];
    convert_time_to_str(c.uptime_clock ? c.uptime_clock() : lum::os::uptime(), text, sizeof text);
    return text_answer(r, text);
}

bool chew_whitespace_get(internal_call&, request& r, int, char const** argv) {
    return text_answer(r, chew_whitespace(argv[2]));
}

bool system_time_get(internal_call&, request& r, int, char const**) {
    std::time_t const now = lum::platform::time_of_day().tv_sec;
    std::tm t{};
    ::localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%04d", t.tm_hour, t.tm_min,
                  t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return text_answer(r, text);
}

// The page asks for the log on every view: it is read again, and its
// part cut and escaped again, only when one of the files changed.
bool system_log_get(internal_call&, request& r, int, char const**) {
    static kept_file logs[] = {kept_file(syslog_files[0]), kept_file(syslog_files[1])};
    static unsigned long shown_from[std::size(logs)] = {};
    static std::string shown;
    std::string const* texts[std::size(logs)];
    bool changed = false;
    for (std::size_t i = 0; i < std::size(logs); ++i) {
        texts[i] = &logs[i].text();
        changed = changed || logs[i].renewals() != shown_from[i];
        shown_from[i] = logs[i].renewals();
    }
    if (changed)
        shown = lum::web::escaped_result(newest_part(*texts[0] + *texts[1], sys_log_page_limit));
    r.set_result(shown, false);
    return true;
}

// "inprog" or "result" of the ping or traceroute.
bool ping_get(internal_call& c, request& r, int, char const** argv) {
    if (is(argv[2], "inprog"))
        return answer(r, c.diagnostics.in_progress() ? 1 : 0);
    if (is(argv[2], "result")) {
        c.diagnostics.note_end();
        return text_answer(r, whole_file(diagnostic_run::output_path, ping_piece));
    }
    return answer(r, result_unknown);
}

// A limiter's "period" or "ev-limit".
bool limiter_get(internal_call& c, request& r, int, char const** argv) {
    rate_limit* limiter = find_limiter(c.d, argv[2]);
    if (!limiter)
        return answer(r, result_unknown_limiter);
    if (is(argv[3], "period")) {
        r.set_result(static_cast<unsigned long>(limiter->period));
        return true;
    }
    if (is(argv[3], "ev-limit"))
        return answer(r, static_cast<int>(limiter->maximum));
    return answer(r, result_unknown_limit);
}

// The non-volatile log's settings, free space and file table.
bool nv_get(internal_call& c, request& r, int argc, char const** argv) {
    datastore& d = c.d;
    char const* what = argv[2];
    if (is(what, "enabled"))
        return answer(r, d.nv_log_enabled ? 1 : 0);
    if (is(what, "rotate-size"))
        return answer(r, d.nv_log_size_kb);
    if (is(what, "status-int"))
        return answer(r, d.status_log_interval_min);
    if (is(what, "free-space"))
        return text_answer(r, free_space(log_folder));
    if (is(what, "table")) {
        bool const checkbox = argc <= 3 || unsigned_value(argv[3]) != 0;
        char const* attributes = argc > 4 ? argv[4] : nullptr;
        // The rows are markup; the names in them are encoded.
        r.set_result(log_table(checkbox, attributes), false);
        return true;
    }
    return answer(r, result_unknown_nv_get);
}

// The counts hold the group and the item.
item_row<internal_call> const internal_get_items[] = {
    {"serial-num", 2, serial_number_get},
    {"build", 2, build_get},   // the sub-item's absence is its own answer
    {"model", 2, model_get},
    {"reboot-req", 2, reboot_needed_get},
    {"timed-reboot", 2, timed_reboot_get},
    {"hostname", 2, host_name_get},
    {"domain", 2, domain_get},
    {"dns", 3, name_server_get},
    {"vpn", 3, vpn_get},
    {"temp", 3, temperature_get},
    {"uptime", 2, uptime_get},
    {"chew-whitespace", 3, chew_whitespace_get},
    {"sys-time", 2, system_time_get},
    {"sys-log", 2, system_log_get},
    {"ping", 3, ping_get},
    {"limiter", 4, limiter_get},
    {"nv", 3, nv_get},
};

// A reboot after the delay (seconds), carried out by the monitor thread.
bool reboot_set(internal_call& c, request& r, int, char const** argv) {
    lum::os::mutex_guard g(c.a.root.request_mutex());
    c.d.reboot_request = true;
    c.d.reboot_delay = unsigned_value(argv[2]);
    return answer(r, 0);
}

bool timed_reboot_set(internal_call& c, request& r, int, char const** argv) {
    c.d.timed_reboot = static_cast<int>(unsigned_value(argv[2]));
    return answer(r, 0);
}

// "hostname" or "domain": trimmed and filtered to a name.
bool name_set(internal_call& c, request& r, int, char const** argv) {
    std::vector<char> name(argv[2], argv[2] + std::strlen(argv[2]) + 1);
    trim_and_filter(name.data(), name_limit, filter_name);
    (is(argv[1], "hostname") ? c.d.host_name : c.d.domain_name) = name.data();
    return answer(r, 0);
}

// Index 0 or 1 (another index changes nothing), then the address.
bool name_server_set(internal_call& c, request& r, int, char const** argv) {
    unsigned long const index = unsigned_value(argv[2]);
    if (index <= 1)
        (index == 0 ? c.d.name_server_1 : c.d.name_server_2).set_address(argv[3]);
    return answer(r, 0);
}

// "start" with the kind and the target, or "cancel".
bool ping_set(internal_call& c, request& r, int argc, char const** argv) {
    if (is(argv[2], "start")) {
        if (!check_argc_min(r, argc, argv, "internal ping start", 5))
            return true;
        c.diagnostics.start(argv[3], argv[4]);
        return answer(r, 0);
    }
    if (is(argv[2], "cancel")) {
        c.diagnostics.cancel();
        return answer(r, 0);
    }
    return answer(r, result_unknown);
}

bool limiter_set(internal_call& c, request& r, int, char const** argv) {
    rate_limit* limiter = find_limiter(c.d, argv[2]);
    if (!limiter)
        return answer(r, result_unknown_limiter);
    if (is(argv[3], "period"))
        limiter->period = static_cast<std::uint32_t>(unsigned_value(argv[4]));
    else if (is(argv[3], "ev-limit"))
        limiter->maximum = static_cast<std::uint32_t>(signed_value(argv[4]));
    else
        return answer(r, result_unknown_limit);
    return answer(r, 0);
}

// "event": the alarm's bounds ("lower", "upper") or its generator.
bool temperature_set(internal_call& c, request& r, int argc, char const** argv) {
    datastore& d = c.d;
    if (!is(argv[2], "event"))
        return answer(r, result_unknown);
    if (is(argv[3], "lower") || is(argv[3], "upper")) {
        if (!check_argc_min(r, argc, argv, "internal temp event", 5))
            return true;
        (is(argv[3], "lower") ? d.lower_temperature : d.upper_temperature) =
            static_cast<int>(signed_value(argv[4]));
        return answer(r, 0);
    }
    return event_set_handler(r, argc - 3, argv + 3, d.temperature_alarm);
}

// Rotation and deletion of the log files, and the log's settings.
bool nv_set(internal_call& c, request& r, int argc, char const** argv) {
    datastore& d = c.d;
    char const* what = argv[2];
    if (is(what, "rotate-now")) {
        if (int const pid = check_process(nv_logger))
            ::kill(pid, SIGUSR2);
        return answer(r, 0);
    }
    if (is(what, "delete")) {
        std::set<std::string> names;
        if (!folder_names(log_folder, names))
            return answer(r, result_no_log_folder);
        // Only the form's fields select: a header or a server variable
        // named like a file deletes nothing.
        for (auto const& name : names)
            if (r.is_form_field(name.c_str()))
                ::unlink((std::string(log_folder) + "/" + name).c_str());
        return answer(r, 0);
    }
    if (!is(what, "enabled") && !is(what, "rotate-size") && !is(what, "status-int"))
        return answer(r, result_unknown_nv_set);
    if (!check_argc_min(r, argc, argv, "internal nv", 4))
        return true;
    unsigned long const value = unsigned_value(argv[3]);
    if (is(what, "enabled"))
        d.nv_log_enabled = value != 0;
    else if (is(what, "rotate-size"))
        d.nv_log_size_kb = static_cast<int>(value);
    else
        d.status_log_interval_min = static_cast<int>(value);
    return answer(r, 0);
}

item_row<internal_call> const internal_set_items[] = {
    {"reboot", 3, reboot_set},
    {"timed-reboot", 3, timed_reboot_set},
    {"hostname", 3, name_set},
    {"domain", 3, name_set},
    {"dns", 4, name_server_set},
    {"ping", 3, ping_set},
    {"limiter", 5, limiter_set},
    {"temp", 4, temperature_set},
    {"nv", 3, nv_set},
};

// "alarms": the self test's result.
bool post_get(internal_call& c, request& r, int, char const**) {
    return answer(r, c.d.post_result ? 0 : 1);
}

item_row<internal_call> const alarms_get_items[] = {
    {"post", 2, post_get},
};

}  // namespace

// ---------------------------------------------------------------- zelGet and zelSet "internal"

bool service::internal_get_handler(request& r, int argc, char const** argv) {
    internal_call c{arena_, arena_.root.get_datastore(), diagnostics_, uptime_clock_};
    return answer_item(r, argc, argv, "internal", internal_get_items, c, result_unknown);
}

bool service::internal_set_handler(request& r, int argc, char const** argv) {
    internal_call c{arena_, arena_.root.get_datastore(), diagnostics_, uptime_clock_};
    return answer_item(r, argc, argv, "internal", internal_set_items, c, result_unknown);
}

// ---------------------------------------------------------------- zelGet "backup"

std::string service::backup_path(std::string const& name) const { return web_root_ + "/" + name; }

bool service::backup_handler(request& r, int, char const**) {
    if (!r.access_allowed(lum::acl::perm_write)) {
        r.set_result("Access denied", false);
        return true;
    }
    std::set<std::string> names;
    folder_names(web_root_.c_str(), names);
    for (auto const& name : names)
        if (is_backup_name(name))
            ::unlink(backup_path(name).c_str());

    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    std::string name(host, std::min(std::strlen(host), hostname_cut));
    std::time_t const now = lum::platform::time_of_day().tv_sec;
    std::tm t{};
    ::localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    name += stamp;
    name += backup_suffix;
    r.set_result(name, true);

    std::string const path = backup_path(name);
    // Made for the owner only before anything is in it.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, backup_mode);
    if (fd >= 0)
        ::close(fd);
    if (!arena_.root.export_config(path.c_str()))
        std::cout << "backup: configuration export failed: " << path << std::endl;
    ::chmod(path.c_str(), backup_mode);
    return true;
}

bool service::is_backup_name(std::string const& name) {
    std::size_t const at = name.find(backup_suffix);
    return at != std::string::npos && at + std::strlen(backup_suffix) == name.size();
}

// ---------------------------------------------------------------- the backup's download

int service::backup_guard::dispatch(request& r, char const*, char const*, char const*,
                                    char const* path, char const*) {
    // Backups lie at the root; a name of that form is refused wherever
    // it is asked for, so no spelling of the path ("//", "/./") gets by.
    char const* last = path ? std::strrchr(path, '/') : nullptr;
    if (!last || !is_backup_name(last + 1))
        return 0;
    if (r.access_allowed(lum::acl::perm_write))
        return 0;   // the static pages serve it
    r.error(403, "Access denied");
    return 1;
}

// ---------------------------------------------------------------- "alarms", "wls-3g"

bool service::alarms_get_handler(request& r, int argc, char const** argv) {
    internal_call c{arena_, arena_.root.get_datastore(), diagnostics_, uptime_clock_};
    return answer_item(r, argc, argv, "alarms", alarms_get_items, c, result_unknown);
}

bool service::wls_3g_get_handler(request& r, int, char const**) { return answer(r, 0); }
bool service::wls_3g_set_handler(request& r, int, char const**) { return answer(r, 0); }

}  // namespace qv::zel::web
